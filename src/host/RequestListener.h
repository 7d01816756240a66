#pragma once

#include "host/MessageHandler.h"

#include <asio/ip/tcp.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// The TCP listener through which the PMS sends its requests. It listens on
// every IPv4 address with the system's largest backlog, gives each accepted
// connection a thread of its own and reads NUL-ended requests from it: each
// request gets a fresh handler, and the connection then closes unless
// keepOpen() says to read the next request from it. A request longer than
// MaxRequestLength bytes before its NUL closes the connection without a
// response; bytes that are not well-formed UTF-8 reach the handler as an
// empty text. An error ends only its own connection.
//
// A thread whose connection has ended waits up to IdleTimeout for the next
// accepted connection instead of ending, as long as no more than
// MaxIdleThreads threads wait; a connection never waits for a thread.
class RequestListener {
public:
    using HandlerFactory = std::function<std::unique_ptr<TMessageHandler>()>;
    using KeepOpen = std::function<bool()>;

    static constexpr std::size_t MaxRequestLength = 16384;
    static constexpr std::chrono::milliseconds StopTimeout{5000};
    static constexpr std::chrono::seconds IdleTimeout{10};
    static constexpr std::size_t MaxIdleThreads = 64;

    RequestListener(HandlerFactory createHandler, KeepOpen keepOpen);
    // Stops, then waits for every connection thread, however long it takes.
    ~RequestListener();
    RequestListener(const RequestListener&) = delete;
    RequestListener& operator=(const RequestListener&) = delete;

    // Binds and starts accepting; throws std::system_error when the port is
    // taken or cannot be bound. Port 0 takes any free port.
    void Start(std::int32_t port);
    // Stops accepting, shuts every open connection down (a waiting read then
    // fails) and waits up to timeout for the connection threads to end.
    // Returns false when some are still running (a handler still busy).
    bool Stop(std::chrono::milliseconds timeout = StopTimeout);

    bool IsListening() const { return acceptThread_.joinable(); }
    std::uint16_t Port() const;
    std::size_t ActiveConnections() const;
    std::size_t IdleThreads() const;

private:
    struct Worker;

    void AcceptLoop();
    void HandOver(asio::ip::tcp::socket socket);
    void Run(Worker& worker);
    void Serve(asio::ip::tcp::socket& socket);
    bool AwaitNextConnection(Worker& worker);
    void Retire(Worker& worker);

    HandlerFactory createHandler_;
    KeepOpen keepOpen_;
    asio::io_context io_;
    asio::ip::tcp::acceptor acceptor_;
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
    bool stopping_ = false;
};
