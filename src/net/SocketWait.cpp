/*
 * Turns a deadline into poll timeouts and builds waiting and sending on them. SendAllBefore sends
 * what the socket takes at once and calls WaitForSocket only when a send took nothing, so the
 * deadline is checked only then.
 */
#include "net/SocketWait.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

int PollMilliseconds(std::optional<SocketClock::time_point> deadline)
{
    if (!deadline || *deadline == SocketClock::time_point::max())
        return -1;
    // Rounding up makes 0.4 ms left a timeout of 1, not 0, which would spin until the deadline.
    // The clamp turns a passed deadline into 0, since poll takes a negative timeout for no limit.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - SocketClock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 24 * 3600 * 1000));
}

bool WaitForSocket(int fd, short events, std::optional<SocketClock::time_point> deadline)
{
    for (;;) {
        pollfd entry{fd, events, 0};
        const int rc = ::poll(&entry, 1, PollMilliseconds(deadline));
        if (rc > 0)
            return true;
        if (rc == 0)
            return false;
        if (errno != EINTR)
            return true;
    }
}

void SendAllBefore(int fd, std::string_view bytes, SocketClock::time_point deadline)
{
    while (!bytes.empty()) {
        // MSG_DONTWAIT keeps the call from blocking past the deadline even on a blocking socket.
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            if (!WaitForSocket(fd, POLLOUT, deadline))
                throw std::system_error(std::make_error_code(std::errc::timed_out), "not taken in time");
            continue;
        }
        throw std::system_error(errno, std::generic_category(), "send");
    }
}
