#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// A decimal whole number as requests and drivers write it: an optional sign
// followed by digits, within the signed 32-bit range. Anything else, blanks
// and the empty text included, is no number.
std::optional<std::int32_t> ParseWholeNumber(std::string_view text);
