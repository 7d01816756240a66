// The yardstick for lockgate's listener: a bare NUL-framed server, one
// thread per connection (with lockgate's small connection stacks, and the
// system's largest backlog), that answers every request with a fixed
// DoorResponse and does nothing else. Like lockgate it closes the
// connection after the reply unless the keep-connection switch is on; like
// lockgate's, the switch is one for all connections, and a request holding
// "<KeepConnection>1</KeepConnection>" or "...0..." sets it. It serves until
// killed.
//
// With --log LINES FILE it also appends, for each request, LINES lines of
// about 100 bytes to FILE, each in a write of its own to a descriptor
// opened O_APPEND, before the reply: what a server costs that keeps a log
// as lockgate does (as many writes per request), and no more.
//
// Usage: bare_reply_server [--log LINES FILE] [PORT]   (0 or no PORT: a free port)
// Prints "listening on PORT" once it accepts connections.

#include "NulFraming.h"
#include "common/FileDescriptor.h"
#include "server/ConnectionThread.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <thread>

namespace {

const std::string Reply = std::string("<DoorResponse><RequestID></RequestID><ResultCode>200</ResultCode>"
                                      "<ResultMessage>发卡成功</ResultMessage><CardNo>1</CardNo></DoorResponse>") +
                          '\0';

std::atomic<bool> keepConnection{false};

// One log line of about 100 bytes, as the daily log's entries are.
const std::string LogLine = "2026-01-01 00:00:00 <DoorResponse><ResultCode>200</ResultCode><ResultMessage>"
                            "ok</ResultMessage></DoorResponse>\r\n";

int logLines = 0;
FileDescriptor logFile{-1};

void WriteLog()
{
    for (int i = 0; i < logLines; ++i)
        if (::write(logFile.Get(), LogLine.data(), LogLine.size()) < 0)
            std::perror("bare_reply_server: log");
}

void Serve(Socket connection)
{
    connection.NoDelay();
    std::string pending, request;
    while (connection.ReadMessage(pending, request)) {
        if (request.find("<KeepConnection>1</KeepConnection>") != std::string::npos)
            keepConnection = true;
        else if (request.find("<KeepConnection>0</KeepConnection>") != std::string::npos)
            keepConnection = false;
        WriteLog();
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
    if (argc > 3 && std::strcmp(argv[1], "--log") == 0) {
        logLines = std::atoi(argv[2]);
        logFile = FileDescriptor(::open(argv[3], O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
        if (logFile.Get() < 0) {
            std::perror("bare_reply_server: --log");
            return 1;
        }
        argv += 3;
        argc -= 3;
    }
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
