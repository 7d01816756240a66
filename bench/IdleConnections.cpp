// Holds many idle PMS connections to a server at once and reports what they
// cost it: the growth of its resident memory per connection, measured once
// the server has a thread waiting on every connection. Then every
// connection sends one request, and the run reports how many were answered.
//
// Usage: idleconns --port P --pid SERVER_PID [--connections N]
// Output: one line of key=value pairs, e.g.
//   connections=10000 held=10000 rss_before_kib=30000 rss_held_kib=129000
//   kib_per_connection=9.9 answered=10000

#include "NulFraming.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// A field of /proc/PID/status ("VmRSS", "Threads"), as a number.
long StatusField(int pid, const std::string& field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0)
            return std::atol(line.c_str() + field.size() + 1);
    return -1;
}

} // namespace

int main(int argc, char** argv)
{
    int port = 0, pid = 0, connections = 10000;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--port") == 0)
            port = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--pid") == 0)
            pid = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--connections") == 0)
            connections = std::atoi(argv[i + 1]);
    }
    if (port <= 0 || pid <= 0 || connections <= 0) {
        std::fprintf(stderr, "usage: idleconns --port P --pid SERVER_PID [--connections N]\n");
        return 2;
    }
    const long threadsBefore = StatusField(pid, "Threads");
    const long rssBefore = StatusField(pid, "VmRSS");

    std::vector<Socket> sockets;
    sockets.reserve(static_cast<std::size_t>(connections));
    for (int i = 0; i < connections; ++i) {
        Socket socket(::socket(AF_INET, SOCK_STREAM, 0));
        const sockaddr_in address = Loopback(port);
        if (!socket.Valid() || ::connect(socket.Fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            std::perror("idleconns: connect");
            break;
        }
        sockets.push_back(std::move(socket));
    }
    // Held: a thread of the server waits on every connection (threads that
    // were idle before may take some, so the count stops short of all).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    long held = 0, unchangedFor = 0;
    while (std::chrono::steady_clock::now() < deadline && held < static_cast<long>(sockets.size()) &&
           unchangedFor < 20) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const long now = StatusField(pid, "Threads") - threadsBefore;
        unchangedFor = now == held ? unchangedFor + 1 : 0;
        held = now;
    }
    const long rssHeld = StatusField(pid, "VmRSS");

    const std::string request = std::string("<Request type=\"ReadCard\"/>") + '\0';
    for (Socket& socket : sockets)
        socket.WriteAll(request);
    int answered = 0;
    std::string pending, response;
    for (Socket& socket : sockets) {
        pending.clear();
        if (socket.ReadMessage(pending, response))
            ++answered;
    }
    std::printf("connections=%d held=%ld rss_before_kib=%ld rss_held_kib=%ld kib_per_connection=%.1f answered=%d\n",
                connections, held, rssBefore, rssHeld,
                static_cast<double>(rssHeld - rssBefore) / static_cast<double>(sockets.size()), answered);
    return answered == connections ? 0 : 1;
}
