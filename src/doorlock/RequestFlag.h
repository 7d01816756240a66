#pragma once

#include <string_view>

// A flag text of a request: true for a whole number other than zero or the
// word "True" in any letter case; false for anything else, empty included.
bool ParseRequestFlag(std::string_view text);
