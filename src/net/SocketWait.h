#pragma once

#include <chrono>
#include <optional>
#include <string_view>

// Waits and sends with deadlines on sockets that may not block.
using SocketClock = std::chrono::steady_clock;

// The poll() timeout from now until the deadline, in milliseconds, at
// least 0; -1 (no limit) for no deadline or the end of time.
int PollMilliseconds(std::optional<SocketClock::time_point> deadline);

// Waits until fd is ready for the poll events or the deadline passes (none:
// no deadline). False when the deadline passed; a failing poll counts as
// ready, for the read or write that follows to report the error.
bool WaitForSocket(int fd, short events, std::optional<SocketClock::time_point> deadline);

// Sends all the bytes before the deadline, without SIGPIPE. Throws
// std::system_error: std::errc::timed_out when the peer did not take them
// in time, otherwise the send's error.
void SendAllBefore(int fd, std::string_view bytes, SocketClock::time_point deadline);
