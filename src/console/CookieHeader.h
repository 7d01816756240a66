#pragma once

#include <string>
#include <string_view>

// The value of the cookie name in a request's Cookie header ("a=1; b=2"),
// or empty when it has none. The first of several with that name counts;
// a quoted value loses its quotes.
std::string CookieValue(std::string_view header, std::string_view name);
