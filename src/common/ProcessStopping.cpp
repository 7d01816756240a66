/*
 * Tells whether the process is stopping, from a flag that stays set once marked or from a SIGTERM
 * or SIGINT still pending.
 */
#include "common/ProcessStopping.h"

#include <atomic>
#include <csignal>

namespace {

std::atomic<bool> stopping{false};

} // namespace

void MarkProcessStopping()
{
    stopping = true;
}

bool ProcessStopping()
{
    if (stopping)
        return true;
    sigset_t pending;
    sigemptyset(&pending);
    if (::sigpending(&pending) != 0)
        return false;
    return sigismember(&pending, SIGTERM) == 1 || sigismember(&pending, SIGINT) == 1;
}
