#pragma once

#include "common/FileDescriptor.h"

#include <asio/ip/tcp.hpp>

#include <functional>
#include <optional>
#include <string_view>

// Called with the peer's address (empty when unknown) when a waiting
// connection had to be closed at once for lack of a descriptor.
using ShedConnection = std::function<void(std::string_view peer)>;

// The connection waiting on a non-blocking acceptor; nothing when none was
// waiting or the accept failed. When the process has no descriptor left,
// the waiting connection is accepted on a spare descriptor kept for this and
// closed at once (and reported to shed), so that its peer learns it is
// refused instead of waiting unaccepted in the queue until a descriptor
// frees, long after it gave up. After any other failure (a connection reset
// while it was queued) it pauses a moment, so that a listener that goes on
// accepting does not spin.
std::optional<asio::ip::tcp::socket> AcceptWaiting(asio::ip::tcp::acceptor& acceptor,
                                                   const ShedConnection& shed = {});

// The same on a listening descriptor; the connection is non-blocking and
// closed on exec.
std::optional<FileDescriptor> AcceptWaiting(int listener, const ShedConnection& shed = {});
