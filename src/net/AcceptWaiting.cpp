#include "net/AcceptWaiting.h"

#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace {

void PauseAfterFailedAccept()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

} // namespace

std::optional<asio::ip::tcp::socket> AcceptWaiting(asio::ip::tcp::acceptor& acceptor)
{
    std::error_code ec;
    asio::ip::tcp::socket socket = acceptor.accept(ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again)
        return std::nullopt;
    if (ec) {
        PauseAfterFailedAccept();
        return std::nullopt;
    }
    return socket;
}

std::optional<FileDescriptor> AcceptWaiting(int listener)
{
    FileDescriptor socket(::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (socket.Get() >= 0)
        return socket;
    if (errno != EAGAIN && errno != EWOULDBLOCK)
        PauseAfterFailedAccept();
    return std::nullopt;
}
