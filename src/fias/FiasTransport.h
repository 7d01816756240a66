#pragma once

#include "common/FileDescriptor.h"
#include "net/RateLimitedCount.h"

#include <asio/ip/address.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The key-card link's sockets, all plain non-blocking descriptors waited
// on with poll(): one connection to the PMS at a time, connected as the
// client or accepted as the server, and an eventfd that wakes the waiting
// thread (for the worker's answers or a stop). As the server it admits
// only the allowed PMS addresses, as the XML listener does, and logs the
// refused ones at most once per interval. One thread uses it; WakeUp may
// be called from any.
class FiasTransport {
public:
    using Clock = std::chrono::steady_clock;
    using Log = std::function<void(std::string_view)>;

    // What a wait found ready.
    struct Ready {
        bool Woken = false;       // WakeUp was called (the news is taken)
        bool Acceptable = false;  // a connection waits to be accepted
        bool Readable = false;    // the connection has bytes, or is gone
    };

    // Refused peers are logged at most once per refusalLogInterval.
    FiasTransport(Log log, std::chrono::milliseconds refusalLogInterval);
    FiasTransport(const FiasTransport&) = delete;
    FiasTransport& operator=(const FiasTransport&) = delete;

    // Listens on host (an IP address; empty: every IPv4 address) and port
    // for the allowed addresses (empty: all). Logs and throws
    // std::system_error when it cannot.
    void Listen(const std::string& host, std::uint16_t port, const std::string& allowedPeers);
    // The port listened on; 0 when not listening.
    std::uint16_t ListeningPort() const;
    // Stops listening and logs the refusals not yet logged.
    void StopListening();

    // One attempt to reach host:port before the deadline: the connection,
    // or nothing when it failed or onWake said to give up. WakeUp during the
    // attempt calls onWake. A failure is logged as "FIAS 无法连接<peerName>:
    // <reason>" only when the reason differs from the last attempt's, since
    // an absent peer is tried again and again.
    std::optional<FileDescriptor> TryConnect(const std::string& host, std::uint16_t port, Clock::time_point deadline,
                                             std::function<bool()> onWake, std::string_view peerName);
    // A connection from an allowed address waiting on the listener, if any.
    std::optional<FileDescriptor> Accept();

    // Makes the connection the open one; the caller closes the one open
    // before.
    void Open(FileDescriptor connection);
    bool IsOpen() const { return connection_.Get() >= 0; }
    // The open (or last) connection's peer as address:port.
    const std::string& Peer() const { return peer_; }
    // What the open connection received; nothing when it is gone, empty
    // when there was nothing to read yet.
    std::optional<std::string> Read();
    // Sends all the bytes before the deadline. Throws std::system_error:
    // std::errc::timed_out when the peer did not take them in time.
    void Write(std::string_view bytes, Clock::time_point deadline);
    void Close();

    // Waits until WakeUp, a connection to accept (if accepting), bytes on
    // the open connection, or the deadline (none: no limit).
    Ready Wait(std::optional<Clock::time_point> deadline, bool accepting);
    void WakeUp();

private:
    void TakeWakeUp();

    const Log log_;
    std::string lastConnectError_;  // logged once until it changes
    FileDescriptor wake_;  // an eventfd
    FileDescriptor listener_{-1};
    // Empty: every peer may connect.
    std::optional<std::vector<asio::ip::address>> allowedPeers_;
    RateLimitedCount refusedPeers_;
    FileDescriptor connection_{-1};
    std::string peer_;
};
