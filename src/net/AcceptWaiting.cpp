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

bool OutOfDescriptors(int error)
{
    return error == EMFILE || error == ENFILE;
}

void PauseAfterFailedAccept()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

} // namespace

std::optional<asio::ip::tcp::socket> AcceptWaiting(asio::ip::tcp::acceptor& acceptor, const ShedConnection& shed)
{
    std::error_code ec;
    asio::ip::tcp::socket socket = acceptor.accept(ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again)
        return std::nullopt;
    if (ec.category() == asio::error::get_system_category() && OutOfDescriptors(ec.value()) &&
        spare.Shed(acceptor.native_handle(), shed))
        return std::nullopt;
    if (ec) {
        PauseAfterFailedAccept();
        return std::nullopt;
    }
    return socket;
}

std::optional<FileDescriptor> AcceptWaiting(int listener, const ShedConnection& shed)
{
    FileDescriptor socket(::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (socket.Get() >= 0)
        return socket;
    const int error = errno;
    if (error == EAGAIN || error == EWOULDBLOCK)
        return std::nullopt;
    if (OutOfDescriptors(error) && spare.Shed(listener, shed))
        return std::nullopt;
    PauseAfterFailedAccept();
    return std::nullopt;
}
