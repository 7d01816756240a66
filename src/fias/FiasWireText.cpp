/*
 * Converts records between UTF-8 and the link's code page, and makes text that cannot be read fit
 * for the log. Both directions work value by value, never across a '|', because in GBK that byte
 * may also be the second half of a character. Reading still returns a record when only its
 * contents are bad, so the caller must look at Readable and not just at Record.
 */
#include "fias/FiasWireText.h"

#include "common/Gbk.h"
#include "fias/FiasFields.h"

#include <algorithm>

namespace {

// For the log only: control bytes (a line end would start a false entry)
// and, in a text that is not UTF-8, every byte above ASCII become '?'.
std::string Printable(std::string text)
{
    // Judged on the whole text before anything is replaced: one invalid sequence turns every
    // non-ASCII byte into '?'.
    const bool utf8 = IsValidUtf8(text);
    std::replace_if(
        text.begin(), text.end(),
        [utf8](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return byte < 0x20 || byte == 0x7F || (!utf8 && byte >= 0x80);
        },
        '?');
    return text;
}

// A malformed record in the log shows this much of its text.
constexpr std::size_t MalformedShown = 60;

bool IsControl(char c)
{
    // Where char is signed, bytes from 0x80 up are negative and would pass as below 0x20 without
    // the cast.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

std::string GbkValue(std::string_view utf8)
{
    const std::string gbk = Utf8ToGbk(utf8);
    std::string value;
    value.reserve(gbk.size());
    for (std::size_t i = 0; i < gbk.size(); ++i) {
        const auto lead = static_cast<unsigned char>(gbk[i]);
        // A lead byte takes the next byte with it: 81 40 is copied as a pair, while 81 7C, whose
        // second byte is '|', becomes a single '?'.
        if (lead >= 0x81 && lead <= 0xFE && i + 1 < gbk.size()) {
            value += gbk[i + 1] == '|' ? std::string("?") : gbk.substr(i, 2);
            ++i;
        } else {
            value += gbk[i];
        }
    }
    return value;
}

} // namespace

std::string FiasWireText(const FiasRecord& record, FiasSettings::LinkCodePage codePage)
{
    if (codePage != FiasSettings::LinkCodePage::Gbk)
        return record.Text();
    std::string bytes = record.Type() + "|";
    for (const auto& [id, value] : record.Fields())
        bytes += id + GbkValue(value) + "|";
    return bytes;
}

std::string FiasGbkTextToUtf8(std::string_view gbk)
{
    std::string utf8;
    // Two GBK bytes of a common Chinese character become three in UTF-8; this is only a
    // reservation, not a limit.
    utf8.reserve(gbk.size() * 3 / 2);
    for (;;) {
        const std::size_t bar = gbk.find('|');
        utf8 += GbkToUtf8(gbk.substr(0, bar));
        // Without a further bar the substr above has already taken the rest of the text.
        if (bar == std::string_view::npos)
            return utf8;
        utf8 += '|';
        gbk.remove_prefix(bar + 1);
    }
}

FiasReceivedRecord FiasReadRecord(std::string_view text, FiasSettings::LinkCodePage codePage)
{
    FiasReceivedRecord received;
    const std::optional<FiasRecord> split = FiasRecord::Split(text);
    if (!split) {
        received.Shown = FiasCutText(Printable(std::string(text)), MalformedShown);
        return received;
    }
    // Looks at the raw text, type and field ids included. GBK lead bytes start at 0x81 and trail
    // bytes at 0x40, leaving out 0x7F, so no character is mistaken for a control byte.
    bool readable = std::none_of(text.begin(), text.end(), IsControl);
    FiasRecord record(split->Type());
    for (const auto& [id, value] : split->Fields()) {
        if (codePage == FiasSettings::LinkCodePage::Gbk) {
            record.Add(id, GbkToUtf8(value));
        } else if (IsValidUtf8(value)) {
            record.Add(id, value);
        } else {
            readable = false;
            // The field is kept in printable form so that the log can show the record.
            record.Add(id, Printable(value));
        }
    }
    received.Readable = readable;
    // Must be made before the record is moved out below.
    if (!readable)
        received.Shown = FiasCutText(record.Text(), MalformedShown);
    received.Record = std::move(record);
    return received;
}
