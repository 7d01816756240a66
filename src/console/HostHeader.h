#pragma once

#include <string>
#include <string_view>
#include <vector>

// Whether a request's Host header names this server: "localhost", a
// loopback address, or one of names (the listening address, the address
// the connection came in on, the configured host name), with or without a
// port, in any case. An IPv6 address is written in brackets. Anything else,
// an empty Host included, is not.
bool IsConsoleHost(std::string_view host, const std::vector<std::string>& names);
