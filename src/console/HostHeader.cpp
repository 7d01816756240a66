#include "console/HostHeader.h"

#include "common/TextCompare.h"

#include <arpa/inet.h>

#include <algorithm>

namespace {

// The host part of "host[:port]" or "[v6][:port]"; nothing when the port
// is no number.
std::string_view HostPart(std::string_view host)
{
    std::string_view port;
    if (host.starts_with('[')) {
        const std::size_t close = host.find(']');
        if (close == std::string_view::npos)
            return {};
        port = host.substr(close + 1);
        if (!port.empty() && !port.starts_with(':'))
            return {};
        host = host.substr(1, close - 1);
    } else if (const std::size_t colon = host.find(':'); colon != std::string_view::npos) {
        port = host.substr(colon);
        host = host.substr(0, colon);
    }
    if (!port.empty()) {
        port.remove_prefix(1);
        if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return {};
    }
    return host;
}

// The address written in text, in one canonical form; empty when it is
// none.
std::string CanonicalAddress(std::string_view text)
{
    const std::string address(text);
    unsigned char bytes[16];
    char out[INET6_ADDRSTRLEN] = {};
    if (::inet_pton(AF_INET, address.c_str(), bytes) == 1)
        return ::inet_ntop(AF_INET, bytes, out, sizeof out) ? out : "";
    if (::inet_pton(AF_INET6, address.c_str(), bytes) == 1)
        return ::inet_ntop(AF_INET6, bytes, out, sizeof out) ? out : "";
    return {};
}

bool LoopbackAddress(std::string_view text)
{
    const std::string address(text);
    unsigned char bytes[16];
    if (::inet_pton(AF_INET, address.c_str(), bytes) == 1)
        return bytes[0] == 127;
    return CanonicalAddress(text) == "::1";
}

} // namespace

bool IsConsoleHost(std::string_view host, const std::vector<std::string>& names)
{
    const std::string_view name = TrimBlanks(HostPart(TrimBlanks(host)));
    // Only what a host name or an address is made of: a NUL would cut the
    // text short where an address is parsed.
    const auto hostCharacter = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
               c == ':';
    };
    if (name.empty() || !std::all_of(name.begin(), name.end(), hostCharacter))
        return false;
    if (EqualsIgnoringCase(name, "localhost") || LoopbackAddress(name))
        return true;
    const std::string address = CanonicalAddress(name);
    for (const std::string& allowed : names) {
        if (allowed.empty())
            continue;
        if (address.empty() ? EqualsIgnoringCase(name, allowed) : address == CanonicalAddress(allowed))
            return true;
    }
    return false;
}
