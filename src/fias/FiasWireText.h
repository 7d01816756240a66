#pragma once

#include "fias/FiasRecord.h"
#include "fias/FiasSettings.h"

#include <optional>
#include <string>
#include <string_view>

// A record's text as it goes on a link of the code page: on a GBK link each
// value is converted on its own, and a character whose GBK form holds a '|'
// byte (as a trail byte) becomes '?', so that it cannot split its field.
std::string FiasWireText(const FiasRecord& record, FiasSettings::LinkCodePage codePage);

// A received GBK record text in UTF-8. It is split on its raw '|' bytes
// first and each part converted on its own (a byte that is no GBK
// character becomes '?'), so that a lead byte just before a separator can
// never swallow it.
std::string FiasGbkTextToUtf8(std::string_view gbk);

// A received record's text read in the link's code page: the record in
// UTF-8, and whether it may be carried out. The text is split on its raw
// '|' bytes first and each value converted after, so a GBK lead byte
// before '|' cannot take the separator into a character; bytes that are
// no GBK character become '?'. On a UTF-8 link a value that is not UTF-8,
// and on either link a control byte, make the record unreadable.
struct FiasReceivedRecord {
    std::optional<FiasRecord> Record;  // nothing: the text is no record at all
    bool Readable = false;
    // For the log when the record is not readable (or none): printable and
    // cut short.
    std::string Shown;
};
FiasReceivedRecord FiasReadRecord(std::string_view text, FiasSettings::LinkCodePage codePage);
