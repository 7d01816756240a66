#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

// A TCP connection to a loopback port from a chosen loopback source
// address (127.0.0.2 and on are other peers to the server), speaking
// whatever bytes a test sends: for requests no HTTP client would make.
class RawConnection {
public:
    RawConnection(std::uint16_t port, const char* source = "127.0.0.1")
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, source, &from.sin_addr);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    }
    ~RawConnection()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool Connected() const { return connected_; }

    // Sends what it can; false once the server has closed.
    bool Send(std::string_view bytes)
    {
        while (!bytes.empty()) {
            const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0)
                return false;
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }

    // Reads until the server closes the connection or until limit has
    // passed; whether it closed. What came is in Received.
    bool ReadUntilClosed(std::chrono::milliseconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd in{fd_, POLLIN, 0};
            if (::poll(&in, 1, static_cast<int>(left.count())) <= 0)
                continue;
            char buffer[8192];
            const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
            if (got <= 0)
                return true;  // an end or a reset: closed either way
            received_.append(buffer, static_cast<std::size_t>(got));
        }
    }

    // Whether the server closed the connection before limit, without waiting
    // longer than that.
    bool ClosedWithin(std::chrono::milliseconds limit) { return ReadUntilClosed(limit); }

    const std::string& Received() const { return received_; }
    // The status code of the answer received; 0 when none came.
    int Status() const
    {
        if (!received_.starts_with("HTTP/1.") || received_.size() < 12)
            return 0;
        return std::stoi(received_.substr(9, 3));
    }

private:
    int fd_ = -1;
    bool connected_ = false;
    std::string received_;
};

// One request sent whole on a connection of its own from source; the
// answer's text up to the server's close, or what came within limit.
inline std::string RawExchange(std::uint16_t port, std::string_view request, const char* source = "127.0.0.1",
                               std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    RawConnection connection(port, source);
    connection.Send(request);
    connection.ReadUntilClosed(limit);
    return connection.Received();
}
