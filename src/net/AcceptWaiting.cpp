#include "net/AcceptWaiting.h"

#include <chrono>
#include <thread>

std::optional<asio::ip::tcp::socket> AcceptWaiting(asio::ip::tcp::acceptor& acceptor)
{
    std::error_code ec;
    asio::ip::tcp::socket socket = acceptor.accept(ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again)
        return std::nullopt;
    if (ec) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return std::nullopt;
    }
    return socket;
}
