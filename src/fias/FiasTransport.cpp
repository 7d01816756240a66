/*
 * Carries the key-card link's bytes over TCP: it listens or connects, holds one open connection,
 * and sleeps in poll() between events. A socket returned by Accept or TryConnect is not yet the
 * open one; the caller passes it to Open, and from then on Read, Write and Wait work on it. WakeUp
 * raises an eventfd counter that ends a Wait or interrupts a TryConnect, and the waiting thread
 * drains it. Refused peers go to a rate-limited count whose due time also bounds every Wait.
 */
#include "fias/FiasTransport.h"

#include "net/AcceptWaiting.h"
#include "net/AllowedPeers.h"
#include "net/ConnectBefore.h"
#include "net/SocketEndpoint.h"
#include "net/SocketWait.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>

namespace {

std::string EndpointText(const asio::ip::tcp::endpoint& endpoint)
{
    return PlainAddress(endpoint.address()).to_string() + ":" + std::to_string(endpoint.port());
}

// A non-blocking socket listening on the endpoint. Throws std::system_error.
FileDescriptor ListeningSocket(const asio::ip::tcp::endpoint& endpoint)
{
    // Non-blocking, so that accepting cannot hang the thread when the waiting client has already
    // gone. The descriptor has its owner from here on, so the throws below do not leak it.
    FileDescriptor socket(::socket(endpoint.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (socket.Get() < 0)
        throw std::system_error(errno, std::system_category(), "socket");
    const int on = 1;
    // Must come before bind(): it lets a restarted program take the port while old connections
    // still linger in TIME_WAIT.
    if (::setsockopt(socket.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
        throw std::system_error(errno, std::system_category(), "set_option");
    if (::bind(socket.Get(), endpoint.data(), static_cast<socklen_t>(endpoint.size())) != 0)
        throw std::system_error(errno, std::system_category(), "bind");
    if (::listen(socket.Get(), SOMAXCONN) != 0)
        throw std::system_error(errno, std::system_category(), "listen");
    return socket;
}

} // namespace

FiasTransport::FiasTransport(Log log, std::chrono::milliseconds refusalLogInterval)
    : log_(std::move(log)),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      refusedPeers_(refusalLogInterval,
                    [](std::size_t count, std::string_view peers) {
                        return "FIAS 拒绝了" + std::to_string(count) +
                               "个不在 AllowedPmsAddresses 中的地址的连接: " + std::string(peers);
                    },
                    log_)
{
    // Without the eventfd no WakeUp could end a wait, so construction fails instead.
    if (wake_.Get() < 0)
        throw std::system_error(errno, std::generic_category(), "eventfd");
}

void FiasTransport::Listen(const std::string& host, std::uint16_t port, const std::string& allowedPeers)
{
    asio::ip::address address = asio::ip::address_v4::any();
    if (!host.empty()) {
        std::error_code ec;
        address = asio::ip::make_address(host, ec);
        if (ec) {
            log_("FIAS Host 的值\"" + host + "\"不是有效的 IP 地址，FIAS 链路没有启动");
            throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                                    "Fias Host \"" + host + "\" is not a valid IP address");
        }
    }
    allowedPeers_ = ParseAllowedPeers(allowedPeers, log_);
    const asio::ip::tcp::endpoint endpoint(address, port);
    try {
        // Assigned only once the socket really listens; when this throws, listener_ keeps what it
        // held.
        listener_ = ListeningSocket(endpoint);
    } catch (const std::system_error& e) {
        log_("FIAS 无法在 " + EndpointText(endpoint) + " 上监听: " + e.what() + "，FIAS 链路没有启动");
        throw;
    }
    // The socket itself is asked for its address: with port 0 the system picks the port, and the
    // log then shows the one picked.
    const std::optional<asio::ip::tcp::endpoint> local = LocalEndpoint(listener_.Get());
    log_("FIAS 链路正在 " + (local ? EndpointText(*local) : EndpointText(endpoint)) + " 上等待 PMS 连接");
}

std::uint16_t FiasTransport::ListeningPort() const
{
    const std::optional<asio::ip::tcp::endpoint> local = LocalEndpoint(listener_.Get());
    return local ? local->port() : 0;
}

void FiasTransport::StopListening()
{
    listener_ = FileDescriptor(-1);
    // Logged now, since no later Wait may come to do it.
    refusedPeers_.Flush();
}

std::optional<FileDescriptor> FiasTransport::TryConnect(const std::string& host, std::uint16_t port,
                                                       Clock::time_point deadline, std::function<bool()> onWake,
                                                       std::string_view peerName)
{
    // The eventfd is drained before onWake is asked; left readable, it would interrupt the attempt
    // again at once even when onWake says to go on.
    const WaitInterrupt interrupt{wake_.Get(), [this, &onWake] {
                                      TakeWakeUp();
                                      return onWake();
                                  }};
    std::string error;
    try {
        FileDescriptor connection = ConnectBefore(host, port, deadline, interrupt);
        // After a success the next failure is news again, even with the same reason as before.
        lastConnectError_.clear();
        return connection;
    } catch (const ConnectError& e) {
        // Giving up on request is no failure: nothing is logged and the remembered reason stays.
        if (e.Reason() == ConnectError::Kind::Stopped)
            return std::nullopt;
        error = e.what();
    }
    // Attempts failing with "refused", "refused", "timed out" log the first and the third.
    if (error != lastConnectError_) {
        log_("FIAS 无法连接" + std::string(peerName) + ": " + error);
        lastConnectError_ = error;
    }
    return std::nullopt;
}

std::optional<FileDescriptor> FiasTransport::Accept()
{
    std::optional<FileDescriptor> socket = AcceptWaiting(listener_.Get());
    if (!socket)
        return std::nullopt;
    const std::optional<asio::ip::tcp::endpoint> remote = RemoteEndpoint(socket->Get());
    if (!remote)
        return std::nullopt;
    const asio::ip::address address = PlainAddress(remote->address());
    // No list admits every peer, while a list that is present but empty refuses every one.
    if (allowedPeers_ && std::find(allowedPeers_->begin(), allowedPeers_->end(), address) == allowedPeers_->end()) {
        refusedPeers_.Add(address.to_string());
        return std::nullopt;  // the socket closes here
    }
    return socket;
}

void FiasTransport::Open(FileDescriptor connection)
{
    const std::optional<asio::ip::tcp::endpoint> remote = RemoteEndpoint(connection.Get());
    // Kept as text because the address cannot be asked for once the socket is closed; Close leaves
    // it, so a later log line can still name the peer.
    peer_ = remote ? EndpointText(*remote) : std::string("?");
    connection_ = std::move(connection);
}

std::optional<std::string> FiasTransport::Read()
{
    char buffer[4096];
    // Takes at most 4096 bytes a call; what is left keeps the socket readable, so the next Wait
    // reports it at once.
    const ssize_t n = ::recv(connection_.Get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0)
        return std::string(buffer, static_cast<std::size_t>(n));
    // 0 means the peer ended its side. EAGAIN and EINTR only mean nothing was read this time,
    // which the caller sees as an empty string, not as a lost connection.
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
        return std::nullopt;
    return std::string();
}

void FiasTransport::Write(std::string_view bytes, Clock::time_point deadline)
{
    SendAllBefore(connection_.Get(), bytes, deadline);
}

void FiasTransport::Close()
{
    if (!IsOpen())
        return;
    ::shutdown(connection_.Get(), SHUT_RDWR);
    connection_ = FileDescriptor(-1);
}

FiasTransport::Ready FiasTransport::Wait(std::optional<Clock::time_point> deadline, bool accepting)
{
    const Clock::time_point refusalsDue = refusedPeers_.NextDue();
    // With a deadline 30 s away and refusals due in 5 s, the wait ends after 5 s with nothing
    // ready, so callers must check their own deadline after each return.
    deadline = deadline ? std::min(*deadline, refusalsDue) : refusalsDue;
    // poll() skips an entry with a negative descriptor and reports nothing for it, so a closed
    // connection or an unwanted listener needs no special case.
    pollfd entries[3] = {{wake_.Get(), POLLIN, 0},
                         {accepting ? listener_.Get() : -1, POLLIN, 0},
                         {connection_.Get(), POLLIN, 0}};
    const int rc = ::poll(entries, 3, PollMilliseconds(deadline));
    // A failing poll() returns at once; the pause keeps the caller's loop from spinning.
    if (rc < 0 && errno != EINTR)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Any event counts, POLLHUP and POLLERR included, so a broken connection shows as Readable and
    // the next Read finds out.
    const Ready ready{entries[0].revents != 0, entries[1].revents != 0, entries[2].revents != 0};
    if (ready.Woken)
        TakeWakeUp();
    refusedPeers_.FlushIfDue();
    return ready;
}

void FiasTransport::WakeUp()
{
    const std::uint64_t one = 1;
    // The write adds to the counter, so three calls before a wait make one wake-up. It fails with
    // EAGAIN only when the counter is full, and then the eventfd is readable anyway.
    [[maybe_unused]] const ssize_t n = ::write(wake_.Get(), &one, sizeof one);
}

void FiasTransport::TakeWakeUp()
{
    std::uint64_t count;
    // One read returns the whole count and resets it to zero; on a zero count it returns at once,
    // as the eventfd is non-blocking.
    [[maybe_unused]] const ssize_t n = ::read(wake_.Get(), &count, sizeof count);
}
