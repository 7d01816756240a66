#pragma once

#include <chrono>
#include <string>
#include <string_view>

// Waits on a non-blocking socket for pmsclient's connections. Both throw
// PmsConnectionError for a failing socket.
using SocketDeadline = std::chrono::steady_clock::time_point;

// Waits for the poll events until the deadline; false when it passed first.
bool WaitFor(int fd, short events, SocketDeadline deadline);

// Sends every byte before the deadline. peer names the other side in the
// error; lateError is the whole error when the deadline passes first.
void SendAll(int fd, std::string_view bytes, SocketDeadline deadline, const std::string& peer,
             const std::string& lateError);
