/*
 * Carries NUL-ended messages over one TCP connection, with a time limit on each step. The
 * constructor connects, and then Send and ReadResponse may alternate as often as the server keeps
 * the connection. Bytes received past one answer wait in pending_ for the next ReadResponse, so
 * answers keep their order. Failures come out as PmsConnectionError with the peer's name in the
 * text.
 */
#include "client/PmsConnection.h"

#include "client/SocketIo.h"
#include "net/ConnectBefore.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

std::string Seconds(std::chrono::milliseconds timeout)
{
    // 5000 gives "5 s"; 1500 is no whole second and gives "1500 ms".
    const auto ms = timeout.count();
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

} // namespace

PmsConnection::PmsConnection(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout)
    : peer_(host + ":" + std::to_string(port)), timeout_(timeout), socket_(Connect(host, port, timeout))
{
}

FileDescriptor PmsConnection::Connect(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout)
{
    try {
        return ConnectBefore(host, port, Clock::now() + timeout);
    } catch (const ConnectError& e) {
        const std::string peer = host + ":" + std::to_string(port);
        switch (e.Reason()) {
        case ConnectError::Kind::NotFound:
            throw PmsConnectionError("cannot find " + host + ": " + e.what());
        case ConnectError::Kind::TimedOut:
            throw PmsConnectionError("cannot connect to " + peer + ": no answer within " + Seconds(timeout));
        default:
            throw PmsConnectionError("cannot connect to " + peer + ": " + e.what());
        }
    }
}

void PmsConnection::Send(std::string_view bytes)
{
    SendAll(socket_.Get(), bytes, Clock::now() + timeout_, peer_,
            peer_ + " took no request within " + Seconds(timeout_));
}

std::string PmsConnection::ReadResponse()
{
    // One deadline for the whole answer, so a server that trickles single bytes cannot extend the
    // wait.
    const auto deadline = Clock::now() + timeout_;
    for (;;) {
        // Looks in pending_ before waiting: if two answers came in one read, the second is
        // returned without touching the socket.
        const std::size_t nul = pending_.find('\0');
        if (nul != std::string::npos) {
            std::string response = pending_.substr(0, nul);
            pending_.erase(0, nul + 1);
            return response;
        }
        // Reached only while no NUL has come, so it bounds what an unfinished answer can make
        // pending_ hold.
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
