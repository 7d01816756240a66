/*
 * Turns wire text into a record and back. Parse refuses control bytes and leaves the cutting to
 * Split; Text writes a separator after the type and after each field. Add cleans values but not
 * ids, so Split can read the result of Text only when the type and the ids are well formed.
 */
#include "fias/FiasRecord.h"

#include <algorithm>

namespace {

constexpr char Separator = '|';

bool IsControl(char c)
{
    // Where char is signed, a byte from 0x80 up would be negative and count as a control byte
    // without this cast.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

// Two characters that can name a record or a field: printable and not the
// separator.
bool IsId(std::string_view id)
{
    return id.size() == 2 && std::none_of(id.begin(), id.end(), [](char c) {
               return IsControl(c) || c == Separator || c == ' ' || static_cast<unsigned char>(c) >= 0x80;
           });
}

} // namespace

FiasRecord::FiasRecord(std::string type) : type_(std::move(type)) {}

std::optional<std::string> FiasRecord::Value(std::string_view id) const
{
    const auto field = std::find_if(fields_.begin(), fields_.end(), [&](const Field& f) { return f.first == id; });
    if (field == fields_.end())
        return std::nullopt;
    return field->second;
}

FiasRecord& FiasRecord::Add(std::string_view id, std::string_view value)
{
    std::string clean(value);
    std::replace_if(clean.begin(), clean.end(), [](char c) { return c == Separator || IsControl(c); }, ' ');
    fields_.emplace_back(std::string(id), std::move(clean));
    return *this;
}

std::string FiasRecord::Text() const
{
    std::string text = type_;
    text += Separator;
    for (const auto& [id, value] : fields_) {
        text += id;
        text += value;
        text += Separator;
    }
    return text;
}

std::optional<FiasRecord> FiasRecord::Parse(std::string_view text)
{
    if (std::any_of(text.begin(), text.end(), IsControl))
        return std::nullopt;
    return Split(text);
}

std::optional<FiasRecord> FiasRecord::Split(std::string_view text)
{
    // A text shorter than two characters fails IsId, so text[2] is read only when it exists. A
    // bare "LS" passes as a record without fields.
    if (!IsId(text.substr(0, 2)) || (text.size() > 2 && text[2] != Separator))
        return std::nullopt;
    FiasRecord record{std::string(text.substr(0, 2))};
    std::string_view rest = text.size() > 3 ? text.substr(3) : std::string_view{};
    while (!rest.empty()) {
        const std::size_t end = rest.find(Separator);
        const std::string_view field = rest.substr(0, end);
        // An empty field, as in "KR||RN415|", rejects the whole record, while "KR|RN|" gives RN an
        // empty value.
        if (!IsId(field.substr(0, 2)))
            return std::nullopt;
        record.fields_.emplace_back(std::string(field.substr(0, 2)), std::string(field.substr(2)));
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    return record;
}
