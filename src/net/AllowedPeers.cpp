/*
 * Parses a text list of IP addresses, skipping and reporting bad entries, and brings IPv4-mapped
 * IPv6 addresses to plain IPv4 so that both forms compare equal.
 */
#include "net/AllowedPeers.h"

namespace {

std::vector<std::string> SplitAddressList(const std::string& text)
{
    std::vector<std::string> items;
    std::string item;
    // The added comma ends the last item, so nothing is left over after the loop; "a;, b" gives
    // "a" and "b".
    for (const char c : text + ',') {
        if (c == ',' || c == ';' || c == ' ' || c == '\t') {
            if (!item.empty())
                items.push_back(std::move(item));
            // A moved-from string has an unspecified value, so it is emptied explicitly.
            item.clear();
        } else {
            item += c;
        }
    }
    return items;
}

} // namespace

asio::ip::address PlainAddress(const asio::ip::address& address)
{
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    return address;
}

std::optional<std::vector<asio::ip::address>> ParseAllowedPeers(const std::string& text,
                                                                const std::function<void(std::string_view)>& log)
{
    const std::vector<std::string> entries = SplitAddressList(text);
    // Blank text or bare separators count as no list, which differs from the empty vector returned
    // when no entry is valid.
    if (entries.empty())
        return std::nullopt;
    std::vector<asio::ip::address> allowed;
    for (const std::string& entry : entries) {
        std::error_code ec;
        const asio::ip::address address = asio::ip::make_address(entry, ec);
        if (!ec)
            allowed.push_back(PlainAddress(address));
        else if (log)
            log("AllowedPmsAddresses 中的\"" + entry +
                "\"不是有效的 IP 地址，已忽略 (not an IP address: ignored)");
    }
    if (allowed.empty() && log)
        log("AllowedPmsAddresses 中没有有效的地址，所有连接都将被拒绝 (no valid address: every connection is "
            "refused)");
    return allowed;
}
