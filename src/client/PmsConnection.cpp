#include "client/PmsConnection.h"

#include "client/SocketIo.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;

// A socket being connected: closed unless it is handed on.
struct PendingSocket {
    explicit PendingSocket(int fd) : Fd(fd) {}
    ~PendingSocket()
    {
        if (Fd >= 0)
            ::close(Fd);
    }
    PendingSocket(const PendingSocket&) = delete;
    PendingSocket& operator=(const PendingSocket&) = delete;
    int Release() { return std::exchange(Fd, -1); }
    int Fd;
};

std::string Seconds(std::chrono::milliseconds timeout)
{
    const auto ms = timeout.count();
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

} // namespace

PmsConnection::PmsConnection(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout)
    : peer_(host + ":" + std::to_string(port)), timeout_(timeout), socket_(Connect(host, port, timeout))
{
}

int PmsConnection::Connect(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout)
{
    const std::string peer = host + ":" + std::to_string(port);
    const AddressList addresses = ResolveStream(host, port, false);

    const auto deadline = Clock::now() + timeout;
    std::string error = "no address";
    for (const addrinfo* a = addresses.get(); a; a = a->ai_next) {
        PendingSocket fd(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol));
        if (fd.Fd < 0) {
            error = std::strerror(errno);
            continue;
        }
        if (::connect(fd.Fd, a->ai_addr, a->ai_addrlen) != 0) {
            if (errno != EINPROGRESS) {
                error = std::strerror(errno);
                continue;
            }
            if (!WaitForSocket(fd.Fd, POLLOUT, deadline))
                throw PmsConnectionError("cannot connect to " + peer + ": no answer within " + Seconds(timeout));
            int soError = 0;
            socklen_t length = sizeof soError;
            ::getsockopt(fd.Fd, SOL_SOCKET, SO_ERROR, &soError, &length);
            if (soError != 0) {
                error = std::strerror(soError);
                continue;
            }
        }
        return fd.Release();
    }
    throw PmsConnectionError("cannot connect to " + peer + ": " + error);
}

void PmsConnection::Send(std::string_view bytes)
{
    SendAll(socket_.Get(), bytes, Clock::now() + timeout_, peer_,
            peer_ + " took no request within " + Seconds(timeout_));
}

std::string PmsConnection::ReadResponse()
{
    const auto deadline = Clock::now() + timeout_;
    for (;;) {
        const std::size_t nul = pending_.find('\0');
        if (nul != std::string::npos) {
            std::string response = pending_.substr(0, nul);
            pending_.erase(0, nul + 1);
            return response;
        }
        if (pending_.size() > MaxResponseBytes)
            throw PmsConnectionError(peer_ + " sent more than " + std::to_string(MaxResponseBytes) +
                                     " bytes without ending its answer");
        if (!WaitForSocket(socket_.Get(), POLLIN, deadline))
            throw PmsConnectionError("no answer from " + peer_ + " within " + Seconds(timeout_));
        char buffer[4096];
        const ssize_t n = ::recv(socket_.Get(), buffer, sizeof buffer, 0);
        if (n > 0)
            pending_.append(buffer, static_cast<std::size_t>(n));
        else if (n == 0 || errno == ECONNRESET)
            throw PmsConnectionError(peer_ + (pending_.empty() ? " closed the connection without answering"
                                                               : " closed the connection in the middle of an answer"));
        else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
            throw PmsConnectionError(peer_ + ": " + std::strerror(errno));
    }
}
