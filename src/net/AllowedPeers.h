#pragma once

#include <asio/ip/address.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The address as one family: an IPv4 peer on an IPv6 socket as IPv4.
asio::ip::address PlainAddress(const asio::ip::address& address);

// The peers a PMS listener admits, from a list of IP addresses separated by
// commas, semicolons or blanks ([Sys] AllowedPmsAddresses). Nothing when
// the list is empty: every peer may connect. An entry that is not an
// address is logged and allows nothing, so a list with no valid entry
// refuses every peer rather than admitting all of them.
std::optional<std::vector<asio::ip::address>> ParseAllowedPeers(const std::string& text,
                                                                const std::function<void(std::string_view)>& log);
