/*
 * Resolves a host and connects to it under one deadline. ConnectBefore takes its addresses from
 * ResolveBefore and tries them in order. Both sleep in WaitUnlessInterrupted, one on the eventfd
 * that its lookup thread signals, the other on the connecting socket, so the same deadline and
 * interrupt govern both stages. A refused address only moves the loop on, while a timeout or an
 * interrupt ends the whole call by exception.
 */
#include "net/ConnectBefore.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

enum class Wait { Ready, TimedOut, Interrupted };

// Waits for the events on fd until the deadline, or until the interrupt
// gives up.
Wait WaitUnlessInterrupted(int fd, short events, SocketClock::time_point deadline, const WaitInterrupt& interrupt)
{
    // Each turn works out the remaining time anew, so signals and declined interrupts do not
    // lengthen the wait.
    for (;;) {
        // With no interrupt descriptor only the first entry is polled, and the second keeps its
        // zero revents.
        pollfd entries[2] = {{fd, events, 0}, {interrupt.Fd, POLLIN, 0}};
        const int rc = ::poll(entries, interrupt.Fd >= 0 ? 2 : 1, PollMilliseconds(deadline));
        if (rc < 0 && errno != EINTR)
            throw ConnectError(ConnectError::Kind::Failed, std::strerror(errno));
        if (rc == 0)
            return Wait::TimedOut;
        if (rc < 0)
            continue;
        // The interrupt is looked at first, so it wins when both descriptors are ready. If GiveUp
        // declines, a ready fd still counts in the same turn; otherwise the wait goes on.
        if (entries[1].revents != 0 && (!interrupt.GiveUp || interrupt.GiveUp()))
            return Wait::Interrupted;
        if (entries[0].revents != 0)
            return Wait::Ready;
    }
}

// One lookup in its own thread. The thread and the waiting caller share it;
// whichever leaves last frees it, so a caller that stopped waiting leaves
// the thread nothing dangling.
struct Lookup {
    std::mutex Mutex;
    int Result = 0;
    addrinfo* Addresses = nullptr;
    FileDescriptor Done{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};

    ~Lookup()
    {
        if (Addresses)
            ::freeaddrinfo(Addresses);
    }
};

addrinfo Hints(bool passive, int flags)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = (passive ? AI_PASSIVE : 0) | flags;
    return hints;
}

} // namespace

AddressList ResolveBefore(const std::string& host, std::uint16_t port, bool passive,
                          SocketClock::time_point deadline, const WaitInterrupt& interrupt)
{
    const std::string service = std::to_string(port);
    addrinfo* numeric = nullptr;
    // AI_NUMERICHOST rules out a name service query, so this call needs no thread. It fails for a
    // name, which then goes to the thread below.
    const addrinfo numericHints = Hints(passive, AI_NUMERICHOST | AI_NUMERICSERV);
    if (::getaddrinfo(host.c_str(), service.c_str(), &numericHints, &numeric) == 0)
        return AddressList(numeric);

    auto lookup = std::make_shared<Lookup>();
    if (lookup->Done.Get() < 0)
        throw ConnectError(ConnectError::Kind::Failed, std::strerror(errno));
    try {
        std::thread([lookup, host, service, hints = Hints(passive, AI_NUMERICSERV)] {
            addrinfo* addresses = nullptr;
            const int result = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &addresses);
            // The result is stored before the eventfd is written, so a woken caller finds it
            // complete; the caller's own lock waits until this thread has released the mutex.
            const std::lock_guard lock(lookup->Mutex);
            lookup->Result = result;
            lookup->Addresses = addresses;
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = ::write(lookup->Done.Get(), &one, sizeof one);
        }).detach();  // abandoned, not joined, when the caller stops waiting
    } catch (const std::system_error& e) {
        throw ConnectError(ConnectError::Kind::Failed, e.what());
    }

    switch (WaitUnlessInterrupted(lookup->Done.Get(), POLLIN, deadline, interrupt)) {
    case Wait::TimedOut:
        throw ConnectError(ConnectError::Kind::TimedOut, "the name service did not answer in time");
    case Wait::Interrupted:
        throw ConnectError(ConnectError::Kind::Stopped, "stopped");
    case Wait::Ready:
        break;
    }
    const std::lock_guard lock(lookup->Mutex);
    if (lookup->Result != 0)
        throw ConnectError(ConnectError::Kind::NotFound, ::gai_strerror(lookup->Result));
    // Leaving null behind passes the list to the caller, so ~Lookup does not free it a second
    // time.
    return AddressList(std::exchange(lookup->Addresses, nullptr));
}

FileDescriptor ConnectBefore(const std::string& host, std::uint16_t port, SocketClock::time_point deadline,
                             const WaitInterrupt& interrupt)
{
    const AddressList addresses = ResolveBefore(host, port, false, deadline, interrupt);
    // Holds the reason the latest address failed, which is what the final exception reports.
    std::string error = "no address";
    for (const addrinfo* a = addresses.get(); a; a = a->ai_next) {
        FileDescriptor socket(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol));
        if (socket.Get() < 0) {
            error = std::strerror(errno);
            continue;
        }
        if (::connect(socket.Get(), a->ai_addr, a->ai_addrlen) == 0)
            return socket;
        if (errno != EINPROGRESS) {
            error = std::strerror(errno);
            continue;
        }
        switch (WaitUnlessInterrupted(socket.Get(), POLLOUT, deadline, interrupt)) {
        case Wait::TimedOut:
            // No time is left for the addresses that follow, so the loop does not go on to them.
            throw ConnectError(ConnectError::Kind::TimedOut, std::strerror(ETIMEDOUT));
        case Wait::Interrupted:
            throw ConnectError(ConnectError::Kind::Stopped, "stopped");
        case Wait::Ready:
            break;
        }
        // POLLOUT also reports a failed connect; SO_ERROR tells the two apart, 0 meaning
        // connected.
        int soError = 0;
        socklen_t length = sizeof soError;
        if (::getsockopt(socket.Get(), SOL_SOCKET, SO_ERROR, &soError, &length) != 0)
            soError = errno;
        if (soError == 0)
            return socket;
        error = std::strerror(soError);
    }
    throw ConnectError(ConnectError::Kind::Failed, error);
}
