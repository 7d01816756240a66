/*
 * Opens the listening socket and hands out connections from it. The constructor resolves the host,
 * tries its addresses in turn and keeps the first that can be bound and listened on, together with
 * the address and port the system really gave it. Accept then waits for a peer and wraps its
 * socket in a FiasConnection, which owns it from there.
 */
#include "client/FiasListener.h"

#include "client/PmsErrors.h"
#include "net/ConnectBefore.h"
#include "net/SocketWait.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace {

// "address:port" of a socket address, with brackets around an IPv6 one.
std::string AddressText(const sockaddr* address, socklen_t length)
{
    // The numeric flags keep getnameinfo from looking up names, which could block.
    char host[NI_MAXHOST];
    char service[NI_MAXSERV];
    if (::getnameinfo(address, length, host, sizeof host, service, sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) !=
        0)
        return "?";
    const std::string h(host);
    return (h.find(':') != std::string::npos ? "[" + h + "]" : h) + ":" + service;
}

} // namespace

FiasListener::FiasListener(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout)
{
    AddressList addresses;
    try {
        addresses = ResolveBefore(host, port, true, SocketClock::now() + timeout);
    } catch (const ConnectError& e) {
        throw PmsConnectionError("cannot find " + host + ": " + e.what());
    }

    std::string error = "no address";
    for (const addrinfo* a = addresses.get(); a; a = a->ai_next) {
        auto fd = std::make_unique<FileDescriptor>(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, 0));
        if (fd->Get() < 0) {
            // The text is copied before continue destroys fd, as closing it may change errno. If
            // every address fails, the message tells of the last one.
            error = std::strerror(errno);
            continue;
        }
        const int on = 1;
        ::setsockopt(fd->Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (::bind(fd->Get(), a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd->Get(), 4) != 0) {
            error = std::strerror(errno);
            continue;
        }
        // Asks the socket for its address, because with port 0 the system picks the port only at
        // bind.
        sockaddr_storage bound{};
        socklen_t length = sizeof bound;
        ::getsockname(fd->Get(), reinterpret_cast<sockaddr*>(&bound), &length);
        address_ = AddressText(reinterpret_cast<const sockaddr*>(&bound), length);
        port_ = static_cast<std::uint16_t>(std::stoi(address_.substr(address_.rfind(':') + 1)));
        socket_ = std::move(fd);
        return;
    }
    throw PmsConnectionError("cannot listen on " + host + ":" + std::to_string(port) + ": " + error);
}

std::unique_ptr<FiasConnection> FiasListener::Accept(std::chrono::milliseconds timeout,
                                                     FiasSettings::LinkCodePage codePage)
{
    // Fixed once, so failed accepts do not lengthen the wait.
    const auto deadline = SocketClock::now() + timeout;
    for (;;) {
        if (!WaitForSocket(socket_->Get(), POLLIN, deadline))
            throw PmsConnectionError("nobody connected to " + address_ + " within " +
                                     std::to_string(timeout.count()) + " ms");
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        // An accepted socket does not inherit the listener's flags on Linux, so both are asked for
        // here. Non-blocking lets FiasConnection::Receive go back to its timed wait when no data
        // is there.
        const int fd = ::accept4(socket_->Get(), reinterpret_cast<sockaddr*>(&peer), &length,
                                 SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0)
            return std::make_unique<FiasConnection>(FileDescriptor(fd), AddressText(reinterpret_cast<const sockaddr*>(&peer), length),
                                                    codePage);
        // These errors concern one attempt only, such as a peer that gave up before it was
        // accepted; the listener itself still works.
        if (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED)
            throw PmsConnectionError("accept on " + address_ + ": " + std::strerror(errno));
    }
}
