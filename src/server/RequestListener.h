#pragma once

#include "common/FileDescriptor.h"
#include "server/ListenerSettings.h"
#include "request/MessageHandler.h"
#include "net/RateLimitedCount.h"

#include <asio/ip/tcp.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// The TCP listener through which the PMS sends its requests. It listens on
// the settings' address (every IPv4 address unless set) with the system's
// largest backlog, gives each accepted connection a thread of its own and
// reads NUL-ended requests from it: each request gets a fresh handler, and
// the connection then closes unless keepOpen() says to read the next
// request from it. A request longer than MaxRequestLength bytes before its
// NUL closes the connection without a response; bytes that are not
// well-formed UTF-8 reach the handler as an empty text. An error ends only
// its own connection.
//
// No peer can hold the server: a connection that has begun a request (or
// is sent an answer) and does not finish within the settings' request
// timeout is closed, while one waiting between requests may wait as long
// as it likes. A peer outside the allow-list, and a connection from an
// address that already holds its share of connections, is closed as soon
// as it is accepted. At the connection cap the oldest connection that has
// never sent a byte is closed to make room; only when there is none is the
// new one closed instead. Without a descriptor to accept on, a waiting
// connection is closed too rather than left in the queue. Refusals,
// closings and timeouts are logged, at most one line of each per interval.
//
// A thread whose connection has ended waits up to IdleTimeout for the next
// accepted connection instead of ending, as long as no more than
// MaxIdleThreads threads wait; a connection never waits for a thread.
class RequestListener {
public:
    using HandlerFactory = std::function<std::unique_ptr<TMessageHandler>()>;
    using KeepOpen = std::function<bool()>;
    using Log = std::function<void(std::string_view)>;
    // Called by the accepting thread on every pass of its loop, at least
    // every AcceptPassInterval: proof that connections are still taken.
    using Heartbeat = std::function<void()>;
    static constexpr std::chrono::milliseconds AcceptPassInterval{1000};

    static constexpr std::size_t MaxRequestLength = 16384;
    static constexpr std::chrono::milliseconds StopTimeout{5000};
    static constexpr std::chrono::seconds IdleTimeout{10};
    static constexpr std::size_t MaxIdleThreads = 64;
    // Descriptors kept free of connections (at most; half the free ones
    // when fewer are free): the log, the record store and its journal
    // files, the encoder library's own files, the window's connection to the
    // display, a connection accepted only to be closed.
    static constexpr std::uint64_t DescriptorReserve = 64;

    RequestListener(HandlerFactory createHandler, KeepOpen keepOpen, ListenerSettings settings = {}, Log log = {},
                    Heartbeat heartbeat = {});
    // Stops, then waits for every connection thread, however long it takes.
    ~RequestListener();
    RequestListener(const RequestListener&) = delete;
    RequestListener& operator=(const RequestListener&) = delete;

    // Binds and starts accepting; throws std::system_error when the port is
    // taken or cannot be bound, or the listen address is not an address
    // (logged too). Port 0 takes any free port.
    void Start(std::int32_t port);
    // Stops accepting and closes every connection that waits for a request.
    // A request already in its handler is finished and answered; its
    // connection closes after the answer. Waits up to timeout for the
    // connection threads to end; returns false when some are still running
    // (a handler still busy), whose connections are then shut down.
    bool Stop(std::chrono::milliseconds timeout = StopTimeout);

    bool IsListening() const { return acceptThread_.joinable(); }
    std::uint16_t Port() const;
    asio::ip::address Address() const;
    std::size_t ActiveConnections() const;
    std::size_t IdleThreads() const;
    // The connection cap in force: the setting, lowered to fit the
    // descriptors free when the listener started (known once started).
    std::size_t ConnectionCap() const { return cap_; }
    // Connections from one address at most: the setting, at most the cap.
    std::size_t ConnectionCapPerAddress() const { return perAddressCap_; }
    // Over the cap, over an address's share, or no descriptor to accept on.
    std::size_t RefusedOverCap() const { return overCap_.Total(); }
    // Silent connections closed to make room at the cap.
    std::size_t ClosedSilentConnections() const { return closedSilent_.Total(); }
    std::size_t RefusedPeers() const { return foreignPeers_.Total(); }
    std::size_t TimedOutConnections() const { return timedOut_.Total(); }

private:
    struct Worker;

    void ReadAllowedPeers();
    void SetCaps();
    std::size_t CapWithinFreeDescriptors() const;
    void AcceptLoop();
    bool Allowed(const asio::ip::address& peer) const;
    void HandOver(asio::ip::tcp::socket socket, const asio::ip::address& peer);
    void StartServing(asio::ip::tcp::socket socket, const asio::ip::address& peer);
    bool CloseOldestSilentConnection(std::string& peer, const asio::ip::address* from = nullptr);
    void ForgetConnection(Worker& worker);
    void MarkSent(Worker& worker);
    void Run(Worker& worker);
    void Serve(Worker& worker);
    std::optional<std::string> ReadRequest(Worker& worker, std::string& pending);
    bool BeginHandling(Worker& worker);
    bool EndHandling(Worker& worker);
    bool AwaitNextConnection(Worker& worker);
    void Retire(Worker& worker);
    void FlushLogs();

    HandlerFactory createHandler_;
    KeepOpen keepOpen_;
    const ListenerSettings settings_;
    const Log log_;
    const Heartbeat heartbeat_;
    std::chrono::milliseconds requestTimeout_;
    std::size_t cap_ = 0;
    std::size_t perAddressCap_ = 0;
    // Empty when every peer may connect; may hold no address at all.
    std::optional<std::vector<asio::ip::address>> allowedPeers_;
    RateLimitedCount overCap_;
    RateLimitedCount closedSilent_;
    RateLimitedCount foreignPeers_;
    RateLimitedCount timedOut_;

    asio::io_context io_;
    asio::ip::tcp::acceptor acceptor_;
    FileDescriptor wakeAcceptor_;  // an eventfd: stop
    std::thread acceptThread_;

    // Guarded by mutex_. workers_ holds every thread that has not retired;
    // idle_ those waiting for a connection, the last to arrive first. A
    // retiring thread joins the one that retired before it, so at most one
    // ended thread is left unjoined (joined by the destructor).
    mutable std::mutex mutex_;
    std::condition_variable retired_;
    std::list<std::unique_ptr<Worker>> workers_;
    std::vector<Worker*> idle_;
    std::unique_ptr<Worker> lastRetired_;
    std::size_t activeConnections_ = 0;
    std::map<asio::ip::address, std::size_t> connectionsByAddress_;  // no zero counts
    std::uint64_t connectionsAccepted_ = 0;  // numbers the connections, oldest lowest
    bool stopping_ = false;
};
