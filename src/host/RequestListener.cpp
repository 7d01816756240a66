#include "host/RequestListener.h"

#include "common/Gbk.h"
#include "host/ConnectionThread.h"

#include <asio/read_until.hpp>
#include <asio/write.hpp>

#include <sys/socket.h>

#include <optional>

struct RequestListener::Connection {
    explicit Connection(asio::ip::tcp::socket s) : socket(std::move(s)) {}
    asio::ip::tcp::socket socket;
    bool finished = false;                  // guarded by the listener's mutex
    std::optional<ConnectionThread> thread;  // joined when the connection goes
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
    finished_.wait(lock, [this] {
        for (const auto& c : connections_)
            if (!c->finished)
                return false;
        return true;
    });
    auto rest = std::move(connections_);
    lock.unlock();
    rest.clear();  // joins the threads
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
        acceptor_.listen(Backlog);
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
    std::size_t n = 0;
    for (const auto& c : connections_)
        n += c->finished ? 0 : 1;
    return n;
}

void RequestListener::AcceptLoop()
{
    for (;;) {
        asio::ip::tcp::socket socket(io_);
        std::error_code ec;
        acceptor_.accept(socket, ec);
        ReapFinished();
        std::lock_guard lock(mutex_);
        if (stopping_)
            return;
        if (ec) {
            // Out of descriptors or a connection reset while queued: keep
            // accepting, without spinning.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        auto& connection = *connections_.emplace_back(std::make_unique<Connection>(std::move(socket)));
        try {
            connection.thread.emplace([this, &connection] { Serve(connection); });
        } catch (const std::system_error&) {
            connection.socket.close();
            connection.finished = true;
        }
    }
}

void RequestListener::Serve(Connection& connection)
{
    try {
        std::string pending;
        for (;;) {
            std::error_code ec;
            const std::size_t length = asio::read_until(
                connection.socket, asio::dynamic_buffer(pending, MaxRequestLength + 1), '\0', ec);
            if (ec)
                break;  // peer closed, shut down, or no NUL within the limit
            std::string request = pending.substr(0, length - 1);
            pending.erase(0, length);
            if (!IsValidUtf8(request))
                request.clear();

            auto handler = createHandler_();
            if (!handler)
                break;
            SocketWriter writer(connection.socket);
            handler->HandleMessage(writer, request);
            handler.reset();
            if (!keepOpen_())
                break;
        }
    } catch (...) {
        // An error ends this connection only.
    }
    Finish(connection);
}

void RequestListener::Finish(Connection& connection)
{
    std::lock_guard lock(mutex_);
    std::error_code ec;
    connection.socket.shutdown(asio::socket_base::shutdown_both, ec);
    connection.socket.close(ec);
    connection.finished = true;
    finished_.notify_all();
}

void RequestListener::ReapFinished()
{
    std::list<std::unique_ptr<Connection>> done;
    {
        std::lock_guard lock(mutex_);
        for (auto it = connections_.begin(); it != connections_.end();) {
            auto next = std::next(it);
            if ((*it)->finished)
                done.splice(done.end(), connections_, it);
            it = next;
        }
    }
    done.clear();  // joins outside the lock
}

bool RequestListener::Stop(std::chrono::milliseconds timeout)
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // Under the lock, so a socket is never shut down after its
        // connection closed it and its descriptor number was reused.
        for (const auto& c : connections_)
            if (!c->finished)
                ::shutdown(c->socket.native_handle(), SHUT_RDWR);
    }
    if (acceptThread_.joinable()) {
        ::shutdown(acceptor_.native_handle(), SHUT_RDWR);  // wakes the blocked accept
        acceptThread_.join();
        std::error_code ec;
        acceptor_.close(ec);
    }
    bool allEnded;
    {
        std::unique_lock lock(mutex_);
        allEnded = finished_.wait_for(lock, timeout, [this] {
            for (const auto& c : connections_)
                if (!c->finished)
                    return false;
            return true;
        });
    }
    ReapFinished();
    return allEnded;
}
