#pragma once

#include <string_view>

// A flag text of a request: true for a number other than zero, written as
// the float conversion reads it (blanks around it, sign, fraction,
// exponent: "1", " 1", "1.0", "-2", "1e0"), or for the word "True" in any
// letter case; false for anything else, "False" and empty text included.
bool ParseRequestFlag(std::string_view text);
