/*
 * Parses the address without throwing, then tests it.
 */
#include "console/LoopbackPeer.h"

#include <asio/ip/address.hpp>

bool IsLoopbackPeer(const std::string& address)
{
    std::error_code ec;
    const asio::ip::address peer = asio::ip::make_address(address, ec);
    if (ec)
        return false;
    if (peer.is_v6() && peer.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, peer.to_v6()).is_loopback();
    return peer.is_loopback();
}
