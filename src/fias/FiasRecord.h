#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// One record of the key-card link: a two-character type ("KR", "LS") and
// its fields in order, each a two-character id ("RN", "G#") and a value.
// On the wire: "KR|KTN|RN415|WSFRONT1|", without the STX and ETX around it.
// Values are bytes in the link's code page; this class never converts them.
class FiasRecord {
public:
    using Field = std::pair<std::string, std::string>;

    // Longest record text a peer has to accept.
    static constexpr std::size_t MaxSize = 2000;

    explicit FiasRecord(std::string type);

    const std::string& Type() const { return type_; }
    const std::vector<Field>& Fields() const { return fields_; }

    // The value of the first field with this id; empty when there is none.
    std::optional<std::string> Value(std::string_view id) const;
    bool Has(std::string_view id) const { return Value(id).has_value(); }

    // Appends a field. A '|' or a control byte in the value would end the
    // field or the frame early, so each becomes a blank.
    FiasRecord& Add(std::string_view id, std::string_view value);

    // The record as it is sent: type, then "|" and each field followed by
    // "|" ("LS|DA250314|TI101500|").
    std::string Text() const;

    // The record in a received text, or nothing when the text is not one:
    // a type that is not two printable characters followed by "|", a field
    // shorter than its id, or a control byte anywhere. A last field without
    // its closing "|" is taken as it is. Field ids are not checked against
    // any list: the caller ignores those it does not know.
    static std::optional<FiasRecord> Parse(std::string_view text);

    // The same split on the raw "|" bytes, but values are taken as they
    // are, control bytes and all: the caller still learns which record a
    // damaged one was (to answer it) and decides what to make of its bytes.
    static std::optional<FiasRecord> Split(std::string_view text);

    friend bool operator==(const FiasRecord&, const FiasRecord&) = default;

private:
    std::string type_;
    std::vector<Field> fields_;
};
