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

// The TCP listener through which the PMS sends its requests. It listens on
// every IPv4 address, gives each accepted connection a thread of its own and
// reads NUL-ended requests from it: each request gets a fresh handler, and
// the connection then closes unless keepOpen() says to read the next request
// from it. A request longer than MaxRequestLength bytes before its NUL closes
// the connection without a response; bytes that are not well-formed UTF-8
// reach the handler as an empty text. An error ends only its own connection.
class RequestListener {
public:
    using HandlerFactory = std::function<std::unique_ptr<TMessageHandler>()>;
    using KeepOpen = std::function<bool()>;

    static constexpr std::size_t MaxRequestLength = 16384;
    static constexpr int Backlog = 15;
    static constexpr std::chrono::milliseconds StopTimeout{5000};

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

private:
    struct Connection;

    void AcceptLoop();
    void Serve(Connection& connection);
    void Finish(Connection& connection);
    void ReapFinished();

    HandlerFactory createHandler_;
    KeepOpen keepOpen_;
    asio::io_context io_;
    asio::ip::tcp::acceptor acceptor_;
    std::thread acceptThread_;

    mutable std::mutex mutex_;
    std::condition_variable finished_;
    std::list<std::unique_ptr<Connection>> connections_;
    bool stopping_ = false;
};
