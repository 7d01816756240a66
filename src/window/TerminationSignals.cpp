/*
 * The signal handler only writes the signal number as one byte into a pipe, and a watcher thread
 * reads it there and acts on it. The first byte becomes a queued Requested(), and the next one
 * ends the process. The pipe is file-scope because a handler receives no object, so only one
 * instance may exist at a time.
 */
#include "window/TerminationSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace {

int pipeFds[2] = {-1, -1};
// No signal has number 0, so this byte cannot be mistaken for one.
constexpr char StopWatching = 0;

extern "C" void OnTerminationSignal(int signal)
{
    // write() may change errno under the code the signal interrupted.
    const int saved = errno;
    const char byte = static_cast<char>(signal);
    [[maybe_unused]] const ssize_t n = ::write(pipeFds[1], &byte, 1);
    errno = saved;
}

} // namespace

TerminationSignals::TerminationSignals(std::function<void(int signal)> onSecondSignal, QObject* parent)
    : QObject(parent), onSecondSignal_(std::move(onSecondSignal))
{
    // The handler never blocks on a full pipe; the watcher blocks reading.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0 || ::fcntl(pipeFds[1], F_SETFL, O_NONBLOCK) != 0)
        throw std::runtime_error("cannot create the signal pipe");
    watcher_ = std::thread([this] { Watch(); });
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

TerminationSignals::~TerminationSignals()
{
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    const char stop = StopWatching;
    while (::write(pipeFds[1], &stop, 1) < 0 && errno == EINTR) {
    }
    // Joined before the descriptors close, so the watcher never reads a closed or reused one.
    watcher_.join();
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    pipeFds[0] = pipeFds[1] = -1;
}

void TerminationSignals::Watch()
{
    bool requested = false;
    for (;;) {
        char signal = StopWatching;
        const ssize_t n = ::read(pipeFds[0], &signal, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || signal == StopWatching)
            return;
        if (!requested) {
            requested = true;
            QMetaObject::invokeMethod(this, [this] { emit Requested(); }, Qt::QueuedConnection);
            continue;
        }
        if (onSecondSignal_)
            onSecondSignal_(signal);
        // SIGTERM (15) gives 143; _Exit skips destructors and exit handlers, which could hang too.
        std::_Exit(128 + signal);
    }
}
