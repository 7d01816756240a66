#include "client/SocketIo.h"

#include "client/PmsConnection.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

bool WaitFor(int fd, short events, SocketDeadline deadline)
{
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{fd, events, 0};
        const int rc = ::poll(&p, 1, static_cast<int>(left.count()));
        if (rc > 0)
            return true;
        if (rc < 0 && errno != EINTR)
            throw PmsConnectionError(std::string("poll: ") + std::strerror(errno));
    }
}

void SendAll(int fd, std::string_view bytes, SocketDeadline deadline, const std::string& peer,
             const std::string& lateError)
{
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!WaitFor(fd, POLLOUT, deadline))
                throw PmsConnectionError(lateError);
            continue;
        }
        throw PmsConnectionError(peer + " closed the connection: " + std::strerror(errno));
    }
}
