// The yardstick for lockgate's listener: a bare NUL-framed server, one
// thread per connection, that answers every request with a fixed
// DoorResponse and does nothing else. Like lockgate it closes the
// connection after the reply unless the request asks to keep it (pmsload's
// kept requests hold "<KeepConnection>1</KeepConnection>"). It serves until
// killed.
//
// Usage: bare_reply_server [PORT]   (0 or nothing: a free port)
// Prints "listening on PORT" once it accepts connections.

#include "NulFraming.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <memory>
#include <thread>

namespace {

const std::string Reply = std::string("<DoorResponse><RequestID></RequestID><ResultCode>200</ResultCode>"
                                      "<ResultMessage>发卡成功</ResultMessage><CardNo>1</CardNo></DoorResponse>") +
                          '\0';

void Serve(Socket connection)
{
    connection.NoDelay();
    std::string pending, request;
    while (connection.ReadMessage(pending, request)) {
        if (!connection.WriteAll(Reply))
            return;
        if (request.find("<KeepConnection>1</KeepConnection>") == std::string::npos)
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
        threads_.push_back({std::thread([done, c = std::move(connection)]() mutable {
                                Serve(std::move(c));
                                *done = true;
                            }),
                            done});
    }

private:
    struct Entry {
        std::thread Thread;
        std::shared_ptr<std::atomic<bool>> Done;
    };
    void Reap()
    {
        for (auto it = threads_.begin(); it != threads_.end();) {
            if (*it->Done) {
                it->Thread.join();
                it = threads_.erase(it);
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
        ::listen(listener.Fd(), 128) != 0) {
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
