#include "host/RequestListener.h"

#include "common/Gbk.h"
#include "host/ConnectionThread.h"

#include <asio/read_until.hpp>
#include <asio/write.hpp>

#include <sys/socket.h>

#include <algorithm>
#include <optional>

// A connection thread and the connection it serves. Its fields other than
// thread are guarded by the listener's mutex while the thread waits idle;
// while it serves, only the thread itself uses the socket (Stop shuts it
// down under the mutex).
struct RequestListener::Worker {
    explicit Worker(asio::ip::tcp::socket s) : socket(std::move(s)) {}
    asio::ip::tcp::socket socket;
    bool serving = true;
    std::condition_variable wake;            // a connection was handed over, or stop
    std::list<std::unique_ptr<Worker>>::iterator self;
    std::optional<ConnectionThread> thread;  // joined when the worker goes
};

namespace {

// The handler's view of the connection: one write of all the bytes.
class SocketWriter final : public TConnection {
public:
    explicit SocketWriter(asio::ip::tcp::socket& socket) : socket_(socket) {}
    void Write(std::string_view bytes) override { asio::write(socket_, asio::buffer(bytes.data(), bytes.size())); }

private:
    asio::ip::tcp::socket& socket_;
};

} // namespace

RequestListener::RequestListener(HandlerFactory createHandler, KeepOpen keepOpen)
    : createHandler_(std::move(createHandler)), keepOpen_(std::move(keepOpen)), acceptor_(io_)
{
}

RequestListener::~RequestListener()
{
    Stop(std::chrono::milliseconds::zero());
    std::unique_lock lock(mutex_);
    retired_.wait(lock, [this] { return workers_.empty(); });
    auto last = std::move(lastRetired_);
    lock.unlock();
    last.reset();  // joins the last thread to retire
}

void RequestListener::Start(std::int32_t port)
{
    if (port < 0 || port > 65535)
        throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                                "Port " + std::to_string(port) + " is not a valid TCP port");
    const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::any(), static_cast<std::uint16_t>(port));
    acceptor_.open(endpoint.protocol());
    try {
        acceptor_.set_option(asio::socket_base::reuse_address(true));
        acceptor_.bind(endpoint);
        // The largest backlog the system allows (the kernel caps it at
        // net.core.somaxconn): a burst of PMS connections is queued rather
        // than dropped and retried a second later.
        acceptor_.listen(asio::socket_base::max_listen_connections);
    } catch (...) {
        acceptor_.close();
        throw;
    }
    acceptThread_ = std::thread([this] { AcceptLoop(); });
}

std::uint16_t RequestListener::Port() const
{
    return acceptor_.local_endpoint().port();
}

std::size_t RequestListener::ActiveConnections() const
{
    std::lock_guard lock(mutex_);
    return activeConnections_;
}

std::size_t RequestListener::IdleThreads() const
{
    std::lock_guard lock(mutex_);
    return idle_.size();
}

void RequestListener::AcceptLoop()
{
    for (;;) {
        asio::ip::tcp::socket socket(io_);
        std::error_code ec;
        acceptor_.accept(socket, ec);
        if (!ec) {
            HandOver(std::move(socket));
            continue;
        }
        {
            std::lock_guard lock(mutex_);
            if (stopping_)
                return;
        }
        // Out of descriptors or a connection reset while queued: keep
        // accepting, without spinning.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The one place where an accepted connection gets its thread: an idle one
// if there is any, else a new one.
void RequestListener::HandOver(asio::ip::tcp::socket socket)
{
    std::lock_guard lock(mutex_);
    if (stopping_)
        return;  // the socket closes with this function
    if (!idle_.empty()) {
        Worker& worker = *idle_.back();
        idle_.pop_back();
        worker.socket = std::move(socket);
        worker.serving = true;
        ++activeConnections_;
        worker.wake.notify_one();
        return;
    }
    auto& worker = *workers_.emplace_back(std::make_unique<Worker>(std::move(socket)));
    worker.self = std::prev(workers_.end());
    try {
        // Started under the lock, so the thread is complete before anyone
        // else (a retiring thread, the destructor) can see it.
        worker.thread.emplace([this, &worker] { Run(worker); });
        ++activeConnections_;
    } catch (const std::system_error&) {
        workers_.erase(worker.self);
    }
}

void RequestListener::Run(Worker& worker)
{
    do
        Serve(worker.socket);
    while (AwaitNextConnection(worker));
    Retire(worker);
}

void RequestListener::Serve(asio::ip::tcp::socket& socket)
{
    try {
        std::string pending;
        for (;;) {
            std::error_code ec;
            const std::size_t length =
                asio::read_until(socket, asio::dynamic_buffer(pending, MaxRequestLength + 1), '\0', ec);
            if (ec)
                break;  // peer closed, shut down, or no NUL within the limit
            std::string request = pending.substr(0, length - 1);
            pending.erase(0, length);
            if (!IsValidUtf8(request))
                request.clear();

            auto handler = createHandler_();
            if (!handler)
                break;
            SocketWriter writer(socket);
            handler->HandleMessage(writer, request);
            handler.reset();
            if (!keepOpen_())
                break;
        }
    } catch (...) {
        // An error ends this connection only.
    }
}

// Closes the worker's connection, then waits idle for the next one. False
// when the thread is to end: stopping, enough idle threads already, or no
// connection came within IdleTimeout.
bool RequestListener::AwaitNextConnection(Worker& worker)
{
    std::unique_lock lock(mutex_);
    std::error_code ec;
    // Under the lock, so Stop never shuts down a descriptor number that
    // has been closed here and reused.
    worker.socket.shutdown(asio::socket_base::shutdown_both, ec);
    worker.socket.close(ec);
    worker.serving = false;
    --activeConnections_;
    if (stopping_ || idle_.size() >= MaxIdleThreads)
        return false;
    idle_.push_back(&worker);
    worker.wake.wait_for(lock, IdleTimeout, [&] { return worker.serving || stopping_; });
    if (worker.serving)
        return true;
    idle_.erase(std::find(idle_.begin(), idle_.end(), &worker));
    return false;
}

// Takes the worker out of the listener and joins the thread that retired
// before it; this thread is joined by the next one to retire, or by the
// destructor.
void RequestListener::Retire(Worker& worker)
{
    std::unique_ptr<Worker> previous;
    {
        std::lock_guard lock(mutex_);
        previous = std::move(lastRetired_);
        lastRetired_ = std::move(*worker.self);
        workers_.erase(worker.self);
        retired_.notify_all();
    }
    previous.reset();
}

bool RequestListener::Stop(std::chrono::milliseconds timeout)
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (const auto& worker : workers_) {
            if (worker->serving)
                ::shutdown(worker->socket.native_handle(), SHUT_RDWR);
            else
                worker->wake.notify_one();
        }
    }
    if (acceptThread_.joinable()) {
        ::shutdown(acceptor_.native_handle(), SHUT_RDWR);  // wakes the blocked accept
        acceptThread_.join();
        std::error_code ec;
        acceptor_.close(ec);
    }
    std::unique_lock lock(mutex_);
    return retired_.wait_for(lock, timeout, [this] { return workers_.empty(); });
}
