#include "net/AcceptWaiting.h"

#include "net/AllowedPeers.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

namespace {

// One descriptor held open for the whole process, given up only for the
// moment it takes to accept a waiting connection and close it. Every
// listener of the process shares it.
class SpareDescriptor {
public:
    SpareDescriptor() { Reopen(); }
    ~SpareDescriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    SpareDescriptor(const SpareDescriptor&) = delete;
    SpareDescriptor& operator=(const SpareDescriptor&) = delete;

    // Accepts the connection waiting on listenFd, closes it and reports it
    // (the report may log, and the log needs the descriptor just freed).
    // False when there is no spare (another thread took the freed number
    // last time) or no connection.
    bool Shed(int listenFd, const ShedConnection& shed)
    {
        std::lock_guard lock(mutex_);
        if (fd_ < 0)
            Reopen();
        if (fd_ < 0)
            return false;
        ::close(fd_);
        const int connection = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0) {
            asio::ip::tcp::endpoint endpoint;
            socklen_t length = static_cast<socklen_t>(endpoint.capacity());
            const bool known = ::getpeername(connection, endpoint.data(), &length) == 0;
            ::close(connection);
            if (shed)
                shed(known ? PlainAddress(endpoint.address()).to_string() : std::string());
        }
        Reopen();
        return connection >= 0;
    }

private:
    void Reopen() { fd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

    std::mutex mutex_;
    int fd_ = -1;
};

// Opened when the program loads, while descriptors are plentiful.
SpareDescriptor spare;

} // namespace

std::optional<asio::ip::tcp::socket> AcceptWaiting(asio::ip::tcp::acceptor& acceptor, const ShedConnection& shed)
{
    std::error_code ec;
    asio::ip::tcp::socket socket = acceptor.accept(ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again)
        return std::nullopt;
    const bool outOfDescriptors =
        ec.category() == asio::error::get_system_category() && (ec.value() == EMFILE || ec.value() == ENFILE);
    if (outOfDescriptors) {
        if (spare.Shed(acceptor.native_handle(), shed))
            return std::nullopt;
    }
    if (ec) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return std::nullopt;
    }
    return socket;
}
