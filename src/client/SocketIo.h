#pragma once

#include "net/SocketWait.h"

#include <string>
#include <string_view>

using SocketDeadline = SocketClock::time_point;

// Sends every byte before the deadline for pmsclient's connections. Throws
// PmsConnectionError: lateError when the deadline passes first, otherwise
// naming peer and the send's error.
void SendAll(int fd, std::string_view bytes, SocketDeadline deadline, const std::string& peer,
             const std::string& lateError);
