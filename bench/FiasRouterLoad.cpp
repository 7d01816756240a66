// Load on the key-card link, played from the PMS's side: key reads (KZ)
// for two encoders, one outstanding per encoder at a time (each desk serves
// one record at a time), either to the two desks' FIAS servers directly or
// through a router that connects to us. Prints records per second and the
// latency of a record (sent to answered) at p50 and p99.
//
// Usage: fiasload direct PORT1 KC1 PORT2 KC2 RECORDS
//        fiasload router LISTEN_PORT KC1 KC2 RECORDS
#include "fias/FiasFrameReader.h"
#include "fias/FiasRecord.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

sockaddr_in Loopback(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

class Connection {
public:
    explicit Connection(int fd) : fd_(fd)
    {
        const int on = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    ~Connection() { ::close(fd_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    int Fd() const { return fd_; }
    void Send(const std::string& text)
    {
        const std::string bytes = FiasFrame(text);
        if (::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size()))
            throw std::runtime_error("send failed");
    }
    // The records that arrived (blocks until some do).
    std::vector<std::string> Receive()
    {
        char buffer[65536];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0)
            throw std::runtime_error("connection closed");
        return reader_.Feed(std::string_view(buffer, static_cast<std::size_t>(n))).Records;
    }
    // Reads until the peer's LA, answering its LS with LS first (as the
    // interface does to a lock system that started the link).
    void StartLink(bool sendLs)
    {
        if (sendLs)
            Send("LS|DA250314|TI101500|");
        for (;;)
            for (const std::string& record : Receive()) {
                if (record.starts_with("LS|"))
                    Send("LS|DA250314|TI101500|");
                if (record.starts_with("LA|")) {
                    Send("LA|DA250314|TI101500|");
                    return;
                }
            }
    }

private:
    int fd_;
    FiasFrameReader reader_{FiasRecord::MaxSize};
};

std::unique_ptr<Connection> ConnectTo(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in address = Loopback(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot connect to port " + std::to_string(port));
    return std::make_unique<Connection>(fd);
}

std::unique_ptr<Connection> AcceptOn(int port)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in address = Loopback(port);
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 1) != 0)
        throw std::runtime_error("cannot listen on port " + std::to_string(port));
    const int fd = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    return std::make_unique<Connection>(fd);
}

struct Lane {
    std::string Code;
    Connection* Link;
    Clock::time_point Sent;
};

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (!((mode == "direct" && argc == 7) || (mode == "router" && argc == 6))) {
        std::fprintf(stderr, "usage: fiasload direct PORT1 KC1 PORT2 KC2 RECORDS\n"
                             "       fiasload router LISTEN_PORT KC1 KC2 RECORDS\n");
        return 2;
    }
    try {
        std::vector<std::unique_ptr<Connection>> links;
        std::vector<Lane> lanes;
        if (mode == "direct") {
            for (int i : {2, 4}) {
                links.push_back(ConnectTo(std::atoi(argv[i])));
                links.back()->StartLink(false);
                lanes.push_back({argv[i + 1], links.back().get(), {}});
            }
        } else {
            links.push_back(AcceptOn(std::atoi(argv[2])));
            links.back()->StartLink(true);
            // The router starts its desks' links as it starts ours: give
            // them a moment, or the first records find a desk not yet up.
            std::this_thread::sleep_for(std::chrono::seconds(2));
            lanes.push_back({argv[3], links.back().get(), {}});
            lanes.push_back({argv[4], links.back().get(), {}});
        }
        const long records = std::atol(argv[argc - 1]);
        std::vector<double> latencies;
        latencies.reserve(static_cast<std::size_t>(records));
        long sent = 0;
        const auto send = [&](Lane& lane) {
            lane.Sent = Clock::now();
            lane.Link->Send("KZ|KC" + lane.Code + "|WSBENCH|");
            ++sent;
        };
        const Clock::time_point start = Clock::now();
        for (Lane& lane : lanes)
            send(lane);
        while (static_cast<long>(latencies.size()) < sent) {
            std::vector<pollfd> entries;
            for (const auto& link : links)
                entries.push_back({link->Fd(), POLLIN, 0});
            ::poll(entries.data(), entries.size(), -1);
            for (std::size_t i = 0; i < links.size(); ++i) {
                if (entries[i].revents == 0)
                    continue;
                for (const std::string& text : links[i]->Receive()) {
                    const auto record = FiasRecord::Parse(text);
                    if (!record || record->Type() != "KZ")
                        continue;
                    for (Lane& lane : lanes)
                        if (lane.Link == links[i].get() && record->Value("KC") == lane.Code) {
                            latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - lane.Sent).count());
                            if (record->Value("AS") != "OK")
                                throw std::runtime_error("not OK: " + text);
                            if (sent < records)
                                send(lane);
                        }
                }
            }
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::sort(latencies.begin(), latencies.end());
        const auto at = [&](double share) { return latencies[static_cast<std::size_t>(share * (latencies.size() - 1))]; };
        std::printf("%s: %ld records in %.2f s, %.0f records/s, p50 %.3f ms, p99 %.3f ms\n", mode.c_str(),
                    static_cast<long>(latencies.size()), seconds, latencies.size() / seconds, at(0.5), at(0.99));
        for (const auto& link : links)
            link->Send("LE|DA250314|TI101500|");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fiasload: %s\n", e.what());
        return 1;
    }
    return 0;
}
