/*
 * Asks the system for a socket's own address or its peer's, both through QueryEndpoint, which is
 * handed the system call to use.
 */
#include "net/SocketEndpoint.h"

#include <sys/socket.h>

namespace {

using AddressQuery = int (*)(int, sockaddr*, socklen_t*);

std::optional<asio::ip::tcp::endpoint> QueryEndpoint(int fd, AddressQuery query)
{
    asio::ip::tcp::endpoint endpoint;
    socklen_t length = static_cast<socklen_t>(endpoint.capacity());
    if (query(fd, endpoint.data(), &length) != 0 || length > endpoint.capacity())
        return std::nullopt;
    // A Unix socket, for instance, has an address that a TCP endpoint cannot represent, so it
    // yields nothing.
    const sa_family_t family = endpoint.data()->sa_family;
    if (family != AF_INET && family != AF_INET6)
        return std::nullopt;
    endpoint.resize(length);
    return endpoint;
}

} // namespace

std::optional<asio::ip::tcp::endpoint> LocalEndpoint(int fd)
{
    return QueryEndpoint(fd, ::getsockname);
}

std::optional<asio::ip::tcp::endpoint> RemoteEndpoint(int fd)
{
    return QueryEndpoint(fd, ::getpeername);
}
