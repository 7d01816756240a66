#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

// A blocking loopback client for tests. Every read gives up after a few
// seconds, so a test that waits for an answer that never comes fails instead
// of hanging. It connects from 127.0.0.1 unless given another loopback
// address (any 127.x.y.z), which stands for another host.
class TestClient {
public:
    explicit TestClient(std::uint16_t port, int timeoutSeconds = 10, const char* from = nullptr)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        timeval tv{timeoutSeconds, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        if (from) {
            sockaddr_in source{};
            source.sin_family = AF_INET;
            ::inet_pton(AF_INET, from, &source.sin_addr);
            if (::bind(fd_, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
                ::close(fd_);
                throw std::runtime_error(std::string("cannot connect from ") + from);
            }
        }
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd_);
            throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(port));
        }
    }
    ~TestClient() { ::close(fd_); }
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;

    void Send(std::string_view bytes)
    {
        while (!bytes.empty()) {
            const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0)
                return;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    // One NUL-ended response without its NUL; nothing when the connection
    // closed (or the wait timed out) first.
    std::optional<std::string> ReadResponse()
    {
        for (;;) {
            const std::size_t nul = pending_.find('\0');
            if (nul != std::string::npos) {
                std::string response = pending_.substr(0, nul);
                pending_.erase(0, nul + 1);
                return response;
            }
            if (!Fill())
                return std::nullopt;
        }
    }

    // True when the server has closed the connection (and sent nothing more).
    bool ClosedByServer()
    {
        while (Fill()) {
        }
        return closed_;
    }

    // Everything the server still sends until it closes the connection.
    std::string ReadToEnd()
    {
        while (Fill()) {
        }
        return std::exchange(pending_, {});
    }

    void ShutdownWrite() { ::shutdown(fd_, SHUT_WR); }

private:
    bool Fill()
    {
        char buffer[4096];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n > 0) {
            pending_.append(buffer, static_cast<std::size_t>(n));
            return true;
        }
        closed_ = n == 0 || errno == ECONNRESET;
        return false;
    }

    int fd_ = -1;
    std::string pending_;
    bool closed_ = false;
};
