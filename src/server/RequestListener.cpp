#include "server/RequestListener.h"

#include "net/DescriptorLimit.h"
#include "common/Gbk.h"
#include "config/LogFile.h"
#include "net/SocketWait.h"
#include "net/AcceptWaiting.h"
#include "net/AllowedPeers.h"
#include "server/ConnectionThread.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <optional>

using Steady = std::chrono::steady_clock;

// A connection thread and the connection it serves. Its fields other than
// thread are guarded by the listener's mutex; while it serves, only the
// thread itself reads and writes the socket (Stop shuts it down under the
// mutex while it waits for a request).
struct RequestListener::Worker {
    explicit Worker(asio::ip::tcp::socket s) : socket(std::move(s)) {}
    asio::ip::tcp::socket socket;
    asio::ip::address peer;
    std::uint64_t number = 0;                // in the order of accepting
    bool serving = true;
    bool handling = false;                   // a request is in its handler
    bool sentAny = false;                    // the peer has sent a byte on this connection
    bool closedSilent = false;               // shut down to make room, already uncounted
    std::condition_variable wake;            // a connection was handed over, or stop
    std::list<std::unique_ptr<Worker>>::iterator self;
    std::optional<ConnectionThread> thread;  // joined when the worker goes
};

namespace {

// The handler's view of the connection: all the bytes, written before the
// deadline or not at all (a peer that does not take its answer cannot hold
// the thread).
class SocketWriter final : public TConnection {
public:
    SocketWriter(int fd, std::chrono::milliseconds timeout) : fd_(fd), timeout_(timeout) {}
    void Write(std::string_view bytes) override
    {
        // The PMS may not take its answer: the request's entries go first.
        TLogFile::WriteGathered();
        wroteAny_ = true;
        try {
            SendAllBefore(fd_, bytes, Steady::now() + timeout_);
        } catch (const std::system_error& e) {
            if (e.code() == std::errc::timed_out)
                throw std::system_error(e.code(), "answer not taken");
            throw;
        }
    }

    bool WroteAny() const { return wroteAny_; }

private:
    int fd_;
    std::chrono::milliseconds timeout_;
    bool wroteAny_ = false;
};

// The peer's address as text, for the log; empty when it is gone.
std::string PeerOf(const asio::ip::tcp::socket& socket)
{
    std::error_code ec;
    const asio::ip::tcp::endpoint endpoint = socket.remote_endpoint(ec);
    return ec ? std::string() : PlainAddress(endpoint.address()).to_string();
}

// Bytes have arrived and wait to be read.
bool HasUnread(int fd)
{
    int unread = 0;
    return ::ioctl(fd, FIONREAD, &unread) == 0 && unread > 0;
}

// Reads away what the peer sent after its last request. Closing a socket
// with unread bytes resets the connection, and a reset can overtake the
// answer still on its way.
void DiscardUnread(int fd)
{
    char buffer[4096];
    for (int i = 0; i < 16 && ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0; ++i) {
    }
}

} // namespace

RequestListener::RequestListener(HandlerFactory createHandler, KeepOpen keepOpen, ListenerSettings settings, Log log,
                                 Heartbeat heartbeat)
    : createHandler_(std::move(createHandler)),
      keepOpen_(std::move(keepOpen)),
      settings_(std::move(settings)),
      log_(std::move(log)),
      heartbeat_(std::move(heartbeat)),
      requestTimeout_(settings_.RequestTimeout),
      overCap_(settings_.RefusalLogInterval,
               [this](std::size_t count, std::string_view peers) {
                   return "已达到连接上限(" + std::to_string(cap_) + ")或每个地址的连接上限(" +
                          std::to_string(perAddressCap_) + ")，拒绝了" + std::to_string(count) + "个连接" +
                          (peers.empty() ? "" : ": " + std::string(peers));
               },
               log_),
      closedSilent_(settings_.RefusalLogInterval,
                    [](std::size_t count, std::string_view peers) {
                        return "连接已满，为新连接关闭了" + std::to_string(count) + "个从未发送数据的最早连接: " +
                               std::string(peers);
                    },
                    log_),
      foreignPeers_(settings_.RefusalLogInterval,
                    [](std::size_t count, std::string_view peers) {
                        return "拒绝了" + std::to_string(count) + "个不在 AllowedPmsAddresses 中的地址的连接: " +
                               std::string(peers);
                    },
                    log_),
      timedOut_(settings_.RefusalLogInterval,
                [this](std::size_t count, std::string_view peers) {
                    return "关闭了" + std::to_string(count) + "个未在" +
                           std::to_string(std::chrono::ceil<std::chrono::seconds>(requestTimeout_).count()) +
                           "秒内发完请求或取走应答的连接: " + std::string(peers);
                },
                log_),
      acceptor_(io_),
      wakeAcceptor_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

RequestListener::~RequestListener()
{
    bool stopped;
    {
        std::lock_guard lock(mutex_);
        stopped = stopping_;
    }
    if (!stopped)
        Stop();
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
    asio::ip::address address = asio::ip::address_v4::any();
    if (!settings_.ListenAddress.empty()) {
        std::error_code ec;
        address = asio::ip::make_address(settings_.ListenAddress, ec);
        if (ec) {
            // Never widened to every address: nothing listens until the
            // setting is mended.
            if (log_)
                log_("ListenAddress 的值\"" + settings_.ListenAddress + "\"不是有效的 IP 地址，接口监听服务器没有启动");
            throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                                    "ListenAddress \"" + settings_.ListenAddress + "\" is not a valid IP address");
        }
    }
    if (requestTimeout_ <= std::chrono::milliseconds::zero()) {
        requestTimeout_ = ListenerSettings{}.RequestTimeout;
        if (log_)
            log_("RequestTimeout 的值无效，使用默认值" + std::to_string(ListenerSettings{}.RequestTimeout.count() / 1000) +
                 "秒");
    }
    ReadAllowedPeers();

    const asio::ip::tcp::endpoint endpoint(address, static_cast<std::uint16_t>(port));
    acceptor_.open(endpoint.protocol());
    try {
        acceptor_.set_option(asio::socket_base::reuse_address(true));
        acceptor_.bind(endpoint);
        // The largest backlog the system allows (the kernel caps it at
        // net.core.somaxconn): a burst of PMS connections is queued rather
        // than dropped and retried a second later.
        acceptor_.listen(asio::socket_base::max_listen_connections);
        // A connection reset while queued must not block the accept that
        // follows poll().
        acceptor_.non_blocking(true);
    } catch (...) {
        acceptor_.close();
        throw;
    }
    SetCaps();  // once the acceptor holds its descriptor
    acceptThread_ = std::thread([this] { AcceptLoop(); });
}

void RequestListener::ReadAllowedPeers()
{
    allowedPeers_ = ParseAllowedPeers(settings_.AllowedPeers, log_);
}

void RequestListener::SetCaps()
{
    cap_ = CapWithinFreeDescriptors();
    std::int64_t perAddress = settings_.MaxConnectionsPerAddress;
    if (perAddress <= 0) {
        perAddress = ListenerSettings{}.MaxConnectionsPerAddress;
        if (log_)
            log_("MaxConnectionsPerAddress 的值无效，使用默认值" + std::to_string(perAddress));
    }
    perAddressCap_ = std::min(cap_, static_cast<std::size_t>(perAddress));
}

// The setting, lowered to the descriptors free now less a reserve: what
// the process already holds (the display, the database, the encoder
// library, another listener) is not counted twice.
std::size_t RequestListener::CapWithinFreeDescriptors() const
{
    const std::uint64_t limit = DescriptorLimit();
    const std::uint64_t open = OpenDescriptors();
    const std::uint64_t free = limit > open ? limit - open : 0;
    const std::uint64_t room = free - std::min(DescriptorReserve, free / 2);
    std::uint64_t cap = settings_.MaxConnections > 0 ? static_cast<std::uint64_t>(settings_.MaxConnections)
                                                     : static_cast<std::uint64_t>(ListenerSettings{}.MaxConnections);
    if (settings_.MaxConnections <= 0 && log_)
        log_("MaxConnections 的值无效，使用默认值" + std::to_string(cap));
    if (cap > room) {
        if (log_)
            log_("连接上限" + std::to_string(cap) + "超出可用的文件描述符(限制" + std::to_string(limit) + "，已打开" +
                 std::to_string(open) + ")所允许的范围，改为" + std::to_string(std::max<std::uint64_t>(room, 1)));
        cap = room;
    }
    return static_cast<std::size_t>(std::max<std::uint64_t>(cap, 1));
}

std::uint16_t RequestListener::Port() const
{
    return acceptor_.local_endpoint().port();
}

asio::ip::address RequestListener::Address() const
{
    return acceptor_.local_endpoint().address();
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

// Waits for a connection or for stop; between connections it writes the
// log lines that have fallen due. Timeouts are counted on the connection
// threads, so it also looks once per interval when nothing is due.
void RequestListener::AcceptLoop()
{
    for (;;) {
        const Steady::time_point due =
            std::min({overCap_.NextDue(), closedSilent_.NextDue(), foreignPeers_.NextDue(), timedOut_.NextDue(),
                      Steady::now() + std::clamp(settings_.RefusalLogInterval, std::chrono::milliseconds(100),
                                                std::chrono::milliseconds(AcceptPassInterval))});
        pollfd entries[] = {{acceptor_.native_handle(), POLLIN, 0}, {wakeAcceptor_.Get(), POLLIN, 0}};
        const int rc = ::poll(entries, 2, PollMilliseconds(due));
        if (entries[1].revents != 0)
            return;
        if (heartbeat_)
            heartbeat_();
        FlushLogs();
        if (rc <= 0)
            continue;

        std::optional<asio::ip::tcp::socket> socket =
            AcceptWaiting(acceptor_, [this](std::string_view peer) { overCap_.Add(peer); });
        if (!socket)
            continue;
        std::error_code ec;
        const asio::ip::address peer = PlainAddress(socket->remote_endpoint(ec).address());
        if (ec)
            continue;  // already gone; the socket closes here
        if (!Allowed(peer)) {
            foreignPeers_.Add(peer.to_string());
            continue;  // the socket closes here
        }
        HandOver(std::move(*socket), peer);
    }
}

bool RequestListener::Allowed(const asio::ip::address& peer) const
{
    return !allowedPeers_ || std::find(allowedPeers_->begin(), allowedPeers_->end(), peer) != allowedPeers_->end();
}

void RequestListener::FlushLogs()
{
    overCap_.FlushIfDue();
    closedSilent_.FlushIfDue();
    foreignPeers_.FlushIfDue();
    timedOut_.FlushIfDue();
}

// The one place where an accepted connection is admitted. An address that
// holds its share already makes room by its own oldest silent connection;
// at the cap the oldest silent connection of any address does. Without
// one the new connection is refused: so a host that leaks connections
// never locks itself out, nor anybody else. A refused connection is closed
// at once.
void RequestListener::HandOver(asio::ip::tcp::socket socket, const asio::ip::address& peer)
{
    std::string silentPeer;  // of the connection closed to make room
    bool refused = false;
    {
        std::lock_guard lock(mutex_);
        if (stopping_)
            return;  // the socket closes with this function
        const auto held = connectionsByAddress_.find(peer);
        if (held != connectionsByAddress_.end() && held->second >= perAddressCap_ &&
            !CloseOldestSilentConnection(silentPeer, &peer))
            refused = true;
        else if (activeConnections_ >= cap_ && !CloseOldestSilentConnection(silentPeer))
            refused = true;
        else
            StartServing(std::move(socket), peer);
    }
    if (refused)
        overCap_.Add(peer.to_string());
    if (!silentPeer.empty())
        closedSilent_.Add(silentPeer);
}  // a refused socket closes here, once counted

// Gives the connection a thread: an idle one if there is any, else a new
// one. Under the lock.
void RequestListener::StartServing(asio::ip::tcp::socket socket, const asio::ip::address& peer)
{
    Worker* worker = nullptr;
    if (!idle_.empty()) {
        worker = idle_.back();
        idle_.pop_back();
        worker->socket = std::move(socket);
    } else {
        worker = workers_.emplace_back(std::make_unique<Worker>(std::move(socket))).get();
        worker->self = std::prev(workers_.end());
    }
    worker->peer = peer;
    worker->number = ++connectionsAccepted_;
    worker->serving = true;
    worker->sentAny = false;
    worker->closedSilent = false;
    if (!worker->thread) {
        try {
            // Started under the lock, so the thread is complete before anyone
            // else (a retiring thread, the destructor) can see it.
            worker->thread.emplace([this, worker] { Run(*worker); });
        } catch (const std::system_error&) {
            workers_.erase(worker->self);
            return;
        }
    }
    ++activeConnections_;
    ++connectionsByAddress_[peer];
    worker->wake.notify_one();
}

// Shuts down the oldest connection (of the address from, when given) that
// has neither sent a byte nor has one waiting, and stops counting it (its
// thread closes it). Under the lock. False when every such connection has
// sent something.
bool RequestListener::CloseOldestSilentConnection(std::string& peer, const asio::ip::address* from)
{
    Worker* oldest = nullptr;
    for (const auto& worker : workers_)
        if (worker->serving && !worker->closedSilent && !worker->sentAny && (!from || worker->peer == *from) &&
            !HasUnread(worker->socket.native_handle()) && (!oldest || worker->number < oldest->number))
            oldest = worker.get();
    if (!oldest)
        return false;
    ::shutdown(oldest->socket.native_handle(), SHUT_RDWR);  // its waiting read ends
    ForgetConnection(*oldest);
    oldest->closedSilent = true;
    peer = oldest->peer.to_string();
    return true;
}

// Under the lock.
void RequestListener::ForgetConnection(Worker& worker)
{
    --activeConnections_;
    const auto held = connectionsByAddress_.find(worker.peer);
    if (held != connectionsByAddress_.end() && --held->second == 0)
        connectionsByAddress_.erase(held);
}

void RequestListener::MarkSent(Worker& worker)
{
    std::lock_guard lock(mutex_);
    worker.sentAny = true;
}

void RequestListener::Run(Worker& worker)
{
    do {
        try {
            Serve(worker);
        } catch (...) {
            // An error ends this connection only.
        }
    } while (AwaitNextConnection(worker));
    Retire(worker);
}

void RequestListener::Serve(Worker& worker)
{
    const int fd = worker.socket.native_handle();
    std::string pending;
    for (;;) {
        std::optional<std::string> request = ReadRequest(worker, pending);
        if (!request || !BeginHandling(worker))
            return;  // peer closed, shut down, timed out, too long; or stopping
        if (!IsValidUtf8(*request))
            request->clear();
        bool keep = false;
        try {
            // The request's log entries go to the file together, at the
            // points where it might wait, and when it has been handled.
            const TLogFile::Gathering gathering;
            if (auto handler = createHandler_()) {
                SocketWriter writer(fd, requestTimeout_);
                handler->HandleMessage(writer, *request);
                handler.reset();
                // A request left unanswered closes its connection even when
                // kept: the PMS learns at once that nothing was done,
                // instead of waiting for an answer that never comes.
                keep = writer.WroteAny() && keepOpen_();
            }
        } catch (const std::system_error& e) {
            if (e.code() == std::errc::timed_out)
                timedOut_.Add(PeerOf(worker.socket));
        } catch (...) {
            // An error ends this connection only.
        }
        if (!EndHandling(worker) || !keep)
            return;
    }
}

// The next NUL-ended request, without its NUL; the bytes after it stay in
// pending. Waits without limit for the first byte, then at most the
// request timeout for the rest. Nothing when the peer closed, the
// connection was shut down, the request is too long or came too slowly.
std::optional<std::string> RequestListener::ReadRequest(Worker& worker, std::string& pending)
{
    const int fd = worker.socket.native_handle();
    std::optional<Steady::time_point> deadline;
    if (!pending.empty())
        deadline = Steady::now() + requestTimeout_;
    std::size_t searched = 0;
    for (;;) {
        const std::size_t nul = pending.find('\0', searched);
        if (nul != std::string::npos && nul > MaxRequestLength)
            return std::nullopt;
        if (nul != std::string::npos) {
            std::string request = pending.substr(0, nul);
            pending.erase(0, nul + 1);
            return request;
        }
        searched = pending.size();
        if (pending.size() > MaxRequestLength)
            return std::nullopt;
        if (deadline && Steady::now() >= *deadline) {
            timedOut_.Add(PeerOf(worker.socket));
            return std::nullopt;
        }
        // The first byte is waited for in the read itself (Stop shuts the
        // socket down, which ends it); the rest is read first and waited for
        // only when nothing is there, so a request that has arrived costs no
        // poll().
        if (!worker.sentAny) {
            // The first byte is peeked, not read, before the connection
            // counts as having sent: while it waits in the socket, the
            // connection is never closed to make room.
            char first;
            const ssize_t peeked = ::recv(fd, &first, 1, MSG_PEEK);
            if (peeked < 0 && errno == EINTR)
                continue;
            if (peeked <= 0)
                return std::nullopt;
            MarkSent(worker);
        }
        // Small on purpose: an idle connection's thread waits in this recv,
        // and a larger buffer pushes its stack onto one more resident page
        // per connection (requests are a few hundred bytes).
        char buffer[512];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, deadline ? MSG_DONTWAIT : 0);
        if (n > 0) {
            if (!deadline)
                deadline = Steady::now() + requestTimeout_;
            pending.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            return std::nullopt;
        } else if (errno != EINTR && !WaitForSocket(fd, POLLIN, deadline)) {
            timedOut_.Add(PeerOf(worker.socket));
            return std::nullopt;
        }
    }
}

// A request read in full goes to its handler unless the listener stops.
bool RequestListener::BeginHandling(Worker& worker)
{
    std::lock_guard lock(mutex_);
    if (stopping_)
        return false;
    worker.handling = true;
    return true;
}

// False when the listener is stopping: the answer has been sent, and the
// connection closes.
bool RequestListener::EndHandling(Worker& worker)
{
    std::lock_guard lock(mutex_);
    worker.handling = false;
    return !stopping_;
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
    DiscardUnread(worker.socket.native_handle());
    worker.socket.shutdown(asio::socket_base::shutdown_both, ec);
    worker.socket.close(ec);
    worker.serving = false;
    if (!worker.closedSilent)
        ForgetConnection(worker);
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
            if (!worker->serving)
                worker->wake.notify_one();
            else if (!worker->handling)
                ::shutdown(worker->socket.native_handle(), SHUT_RDWR);  // a waiting read ends
        }
    }
    if (acceptThread_.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wakeAcceptor_.Get(), &one, sizeof one);
        acceptThread_.join();
        std::error_code ec;
        acceptor_.close(ec);
    }
    std::unique_lock lock(mutex_);
    const bool ended = retired_.wait_for(lock, timeout, [this] { return workers_.empty(); });
    if (!ended) {
        // Still busy after the wait: their connections are shut down too,
        // so a handler blocked on its peer ends; one blocked elsewhere runs on.
        for (const auto& worker : workers_)
            if (worker->serving)
                ::shutdown(worker->socket.native_handle(), SHUT_RDWR);
    }
    lock.unlock();
    overCap_.Flush();
    closedSilent_.Flush();
    foreignPeers_.Flush();
    timedOut_.Flush();
    return ended;
}
