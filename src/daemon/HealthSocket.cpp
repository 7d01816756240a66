/*
 * Serves health lines on a Unix socket and holds the client that asks for them. The constructor
 * claims the path and starts one thread; Serve waits there for a connection or for the wake
 * descriptor, which the destructor writes to. An asker sends nothing: connecting is the question,
 * and the closed connection marks the end of the answer. Answer and AskHealth must agree on the
 * "ok " at the start of a line, from which the exit status is derived.
 */
#include "daemon/HealthSocket.h"

#include "net/SocketWait.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace {

// How long a reader may take to take the answer.
constexpr std::chrono::seconds AnswerTimeout{2};

sockaddr_un AddressOf(const std::filesystem::path& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    // A path that just fills sun_path is refused too, as the terminator copied below needs a
    // place.
    if (text.size() >= sizeof(address.sun_path))
        throw std::system_error(ENAMETOOLONG, std::generic_category(), "health socket path too long: " + text);
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

// Reads errno, so it belongs right after the call that failed.
std::system_error SystemError(const std::string& what)
{
    return std::system_error(errno, std::generic_category(), what);
}

} // namespace

HealthSocket::HealthSocket(std::filesystem::path path, Checks checks)
    : path_(std::move(path)),
      checks_(std::move(checks)),
      socket_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (socket_.Get() < 0 || wake_.Get() < 0)
        throw SystemError("health socket");
    const sockaddr_un address = AddressOf(path_);
    // Only a socket is replaced: one left behind by a service that was
    // killed. A running service still answers on it.
    struct stat status{};
    // lstat does not follow a symbolic link, so a link at this path is not taken for a socket.
    // Whatever is not a socket stays, and bind then fails on it.
    if (::lstat(path_.c_str(), &status) == 0 && S_ISSOCK(status.st_mode)) {
        FileDescriptor probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (::connect(probe.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            throw std::system_error(EADDRINUSE, std::generic_category(),
                                    "another lockgated answers on " + path_.string());
        ::unlink(path_.c_str());
    }
    if (::bind(socket_.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        throw SystemError("health socket " + path_.string());
    ::chmod(path_.c_str(), S_IRUSR | S_IWUSR);
    // Connections are refused until this call, so the mode set above is in place before anyone can
    // connect.
    if (::listen(socket_.Get(), 16) != 0)
        throw SystemError("health socket " + path_.string());
    // Started last: the thread uses the other members, and a throw after this would destroy a
    // joinable std::thread, which ends the process.
    thread_ = std::thread([this] { Serve(); });
}

HealthSocket::~HealthSocket()
{
    // An eventfd takes its count as eight bytes. Serve ends at its next poll, so the join may
    // first wait for an answer under way.
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_.Get(), &one, sizeof one);
    if (thread_.joinable())
        thread_.join();
    ::unlink(path_.c_str());
}

std::string HealthSocket::Answer(const std::vector<HealthCheck>& checks)
{
    std::string answer;
    // Name and Detail should hold no line end: AskHealth would read the rest as a line of its own,
    // and without "ok " as a failure.
    for (const HealthCheck& check : checks)
        answer += (check.Ok ? "ok " : "FAIL ") + check.Name + ": " + check.Detail + "\n";
    return answer;
}

void HealthSocket::Serve()
{
    for (;;) {
        // Made afresh each round with revents at 0, so after an interrupted poll the code goes on
        // to accept4, which finds nothing and returns at once.
        pollfd entries[] = {{socket_.Get(), POLLIN, 0}, {wake_.Get(), POLLIN, 0}};
        if (::poll(entries, 2, -1) < 0 && errno != EINTR)
            return;
        // Looked at before the listener, so a stop goes ahead of waiting askers.
        if (entries[1].revents != 0)
            return;
        FileDescriptor connection(::accept4(socket_.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (connection.Get() < 0)
            continue;
        // Askers are served one at a time, and AnswerTimeout limits how long a slow one holds up
        // the rest. Other exceptions than std::system_error are not caught, and one from the
        // checks would end the process.
        try {
            SendAllBefore(connection.Get(), Answer(checks_()), SocketClock::now() + AnswerTimeout);
        } catch (const std::system_error&) {
            // The asker went away; the next one is answered.
        }
    }
}

int AskHealth(const std::filesystem::path& path, std::ostream& out, std::chrono::milliseconds timeout)
{
    // One deadline for the whole exchange; data arriving in pieces does not extend it.
    const SocketClock::time_point deadline = SocketClock::now() + timeout;
    const auto fail = [&](const std::string& why) {
        out << "FAIL service: " << why << "\n";
        return 1;
    };
    sockaddr_un address{};
    try {
        address = AddressOf(path);
    } catch (const std::system_error& e) {
        return fail(e.what());
    }
    FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (socket.Get() < 0)
        return fail(std::strerror(errno));
    // A connection still under way is no failure; the wait below covers it.
    if (::connect(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
        errno != EINPROGRESS && errno != EAGAIN)
        return fail("not running (" + path.string() + ": " + std::strerror(errno) + ")");
    std::string answer;
    char buffer[4096];
    for (;;) {
        if (!WaitForSocket(socket.Get(), POLLIN, deadline))
            return fail("no answer within " + std::to_string(timeout.count()) + " ms");
        const ssize_t got = ::recv(socket.Get(), buffer, sizeof buffer, 0);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got < 0)
            return fail(std::strerror(errno));
        // The service has closed the connection, so the answer is complete.
        if (got == 0)
            break;
        answer.append(buffer, static_cast<std::size_t>(got));
    }
    // Without this, an answer with no lines would count as healthy, as no line in it fails.
    if (answer.empty())
        return fail("empty answer");
    out << answer;
    bool healthy = true;
    std::size_t start = 0;
    // Each line has to start with "ok ". For "ok a: x\nFAIL b: y\n" the second round starts at 8,
    // finds "FAIL" and the result is 1.
    while (start < answer.size()) {
        if (answer.compare(start, 3, "ok ") != 0)
            healthy = false;
        const std::size_t end = answer.find('\n', start);
        start = end == std::string::npos ? answer.size() : end + 1;
    }
    return healthy ? 0 : 1;
}
