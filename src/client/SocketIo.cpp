#include "client/SocketIo.h"

#include "client/PmsConnection.h"

#include <system_error>

void SendAll(int fd, std::string_view bytes, SocketDeadline deadline, const std::string& peer,
             const std::string& lateError)
{
    try {
        SendAllBefore(fd, bytes, deadline);
    } catch (const std::system_error& e) {
        if (e.code() == std::errc::timed_out)
            throw PmsConnectionError(lateError);
        throw PmsConnectionError(peer + " closed the connection: " + e.code().message());
    }
}

AddressList ResolveStream(const std::string& host, std::uint16_t port, bool passive)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = passive ? AI_PASSIVE : 0;
    addrinfo* raw = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &raw);
    if (rc != 0)
        throw PmsConnectionError("cannot find " + host + ": " + ::gai_strerror(rc));
    return AddressList(raw);
}
