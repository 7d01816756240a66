#pragma once

#include "fias/FiasFrameReader.h"
#include "fias/FiasRecord.h"
#include "support/FiasLinkRecords.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// Both ends of a key-card link for tests of the link's services: the far
// end of one connection, and a listener for it, over loopback.

// For what must happen; a fault fails instead of hanging.
constexpr std::chrono::seconds Patience{5};

inline int PollFor(int fd, short events, std::chrono::steady_clock::time_point deadline)
{
    pollfd entry{fd, events, 0};
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    return ::poll(&entry, 1, static_cast<int>(std::max<long long>(left, 0)));
}

inline sockaddr_in Loopback(std::uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// The PMS's end of one connection: sends framed records, reads them back
// one by one. Every wait gives up after a while.
class PmsPeer {
public:
    explicit PmsPeer(int fd) : fd_(fd) {}
    ~PmsPeer() { ::close(fd_); }
    PmsPeer(const PmsPeer&) = delete;
    PmsPeer& operator=(const PmsPeer&) = delete;

    static std::unique_ptr<PmsPeer> Connect(std::uint16_t port)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in address = Loopback(port);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(port));
        }
        return std::make_unique<PmsPeer>(fd);
    }

    void Send(const std::string& text) { SendBytes(FiasFrame(text)); }
    void SendBytes(const std::string& bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

    // The next record text; nothing when the connection closed or nothing
    // came within the wait.
    std::optional<std::string> Next(std::chrono::milliseconds wait = Patience)
    {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (records_.empty()) {
            if (closed_ || PollFor(fd_, POLLIN, deadline) <= 0)
                return std::nullopt;
            char buffer[4096];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) {
                closed_ = true;
                return std::nullopt;
            }
            for (std::string& text : reader_.Feed(std::string_view(buffer, static_cast<std::size_t>(n))).Records)
                records_.push_back(std::move(text));
        }
        std::string text = records_.front();
        records_.erase(records_.begin());
        return text;
    }

    std::vector<std::string> Next(std::size_t count)
    {
        std::vector<std::string> texts;
        while (texts.size() < count) {
            std::optional<std::string> text = Next();
            if (!text)
                break;
            texts.push_back(*text);
        }
        return texts;
    }

    // True when the other side closed the connection within the wait; the
    // records before its end are skipped.
    bool Closes(std::chrono::milliseconds wait = Patience)
    {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (Next(std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()))) {
        }
        return closed_;
    }

    // The start as the interface leads it: its LS, our LA, its LA.
    void AnswerStart()
    {
        EXPECT_EQ(Next(), Ls);
        Send(La);
        EXPECT_EQ(Next(), La);
    }

    // The start as the interface does it: LS, the lock's description, LA.
    void StartLink()
    {
        Send(Ls);
        EXPECT_EQ(Next(Description.size()), Description);
        Send(La);
    }

private:
    int fd_;
    FiasFrameReader reader_{FiasRecord::MaxSize};
    std::vector<std::string> records_;
    bool closed_ = false;
};

// The PMS's interface listening for the lock system on a free port. Until
// it listens, connections to its port are refused.
class PmsListener {
public:
    explicit PmsListener(bool listening = true)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = Loopback(0);
        socklen_t length = sizeof address;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot bind");
        port_ = ntohs(address.sin_port);
        if (listening)
            Listen();
    }
    void Listen()
    {
        if (::listen(fd_, 4) != 0)
            throw std::runtime_error("cannot listen");
    }
    ~PmsListener() { ::close(fd_); }
    PmsListener(const PmsListener&) = delete;
    PmsListener& operator=(const PmsListener&) = delete;

    std::uint16_t Port() const { return port_; }

    std::unique_ptr<PmsPeer> Accept(std::chrono::milliseconds wait = Patience)
    {
        if (PollFor(fd_, POLLIN, std::chrono::steady_clock::now() + wait) <= 0)
            return nullptr;
        return std::make_unique<PmsPeer>(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
    }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};
