#pragma once

#include "common/FileDescriptor.h"

#include <asio/ip/tcp.hpp>

#include <optional>

// The connection waiting on a non-blocking acceptor; nothing when none was
// waiting or the accept failed. After a failure (no descriptor left, a
// connection reset while it was queued) it pauses a moment, so that a
// listener that goes on accepting does not spin.
std::optional<asio::ip::tcp::socket> AcceptWaiting(asio::ip::tcp::acceptor& acceptor);

// The same on a listening descriptor; the connection is non-blocking and
// closed on exec.
std::optional<FileDescriptor> AcceptWaiting(int listener);
