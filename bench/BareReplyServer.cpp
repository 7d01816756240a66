// The yardstick for lockgate's listener: a bare NUL-framed server, one
// thread per connection (with lockgate's small connection stacks, and the
// system's largest backlog), that answers every request with a fixed
// DoorResponse and does nothing else. Like lockgate it closes the
// connection after the reply unless the keep-connection switch is on; like
// lockgate's, the switch is one for all connections, and a request holding
// "<KeepConnection>1</KeepConnection>" or "...0..." sets it. It serves until
// killed.
//
// Usage: bare_reply_server [PORT]   (0 or nothing: a free port)
// Prints "listening on PORT" once it accepts connections.

#include "NulFraming.h"
#include "server/ConnectionThread.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <memory>
#include <memory>
#include <thread>

namespace {

const std::string Reply = std::string("<DoorResponse><RequestID></RequestID><ResultCode>200</ResultCode>"
                                      "<ResultMessage>发卡成功</ResultMessage><CardNo>1</CardNo></DoorResponse>") +
                          '\0';

std::atomic<bool> keepConnection{false};

void Serve(Socket connection)
{
    connection.NoDelay();
    std::string pending, request;
    while (connection.ReadMessage(pending, request)) {
        if (request.find("<KeepConnection>1</KeepConnection>") != std::string::npos)
            keepConnection = true;
        else if (request.find("<KeepConnection>0</KeepConnection>") != std::string::npos)
            keepConnection = false;
        if (!connection.WriteAll(Reply))
            return;
        if (!keepConnection)
            return;
    }
}

// The connection threads; finished ones are joined before each accept.
class ConnectionThreads {
public:
    void Start(Socket connection)
    {
        Reap();
        auto done = std::make_shared<std::atomic<bool>>(false);
        auto socket = std::make_shared<Socket>(std::move(connection));
        threads_.push_back({std::make_unique<ConnectionThread>([done, socket] {
                                Serve(std::move(*socket));
                                *done = true;
                            }),
                            done});
    }

private:
    struct Entry {
        std::unique_ptr<ConnectionThread> Thread;
        std::shared_ptr<std::atomic<bool>> Done;
    };
    void Reap()
    {
        for (auto it = threads_.begin(); it != threads_.end();) {
            if (*it->Done) {
                it = threads_.erase(it);  // joins
            } else {
                ++it;
            }
        }
    }
    std::list<Entry> threads_;
};

} // namespace

int main(int argc, char** argv)
{
    const int port = argc > 1 ? std::atoi(argv[1]) : 0;
    Socket listener(::socket(AF_INET, SOCK_STREAM, 0));
    int one = 1;
    ::setsockopt(listener.Fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address = Loopback(port);
    if (::bind(listener.Fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.Fd(), SOMAXCONN) != 0) {
        std::perror("bare_reply_server: bind");
        return 1;
    }
    socklen_t length = sizeof address;
    ::getsockname(listener.Fd(), reinterpret_cast<sockaddr*>(&address), &length);
    std::printf("listening on %d\n", ntohs(address.sin_port));
    std::fflush(stdout);

    ConnectionThreads threads;
    for (;;) {
        Socket connection(::accept(listener.Fd(), nullptr, nullptr));
        if (connection.Valid())
            threads.Start(std::move(connection));
        else if (errno != EINTR && errno != ECONNABORTED)
            std::perror("bare_reply_server: accept");
    }
}
