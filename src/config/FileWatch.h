#pragma once

#include "common/FileDescriptor.h"

#include <atomic>
#include <thread>

// Tells, with no system call of the asking thread, that an open file may
// have lost its name: deleted, moved, or replaced by another file under its
// name. The kernel reports such changes (inotify); a thread of the watch
// waits for those reports and raises a flag, which the owner takes. A
// report arrives a moment after the change, not at once.
//
// Without inotify (no instance or descriptor left) the watch is inactive
// and the owner has to look for itself.
class FileWatch {
public:
    FileWatch();
    ~FileWatch();
    FileWatch(const FileWatch&) = delete;
    FileWatch& operator=(const FileWatch&) = delete;

    // Whether changes are reported: inotify is there and the thread runs.
    bool Active() const { return active_.load(std::memory_order_acquire); }

    // Watches the file open as fd in place of the one watched before, and
    // clears the flag. False when the file cannot be watched.
    bool Watch(int fd);

    // Whether a change was reported since the last call (or since Watch).
    bool TakeChange()
    {
        return changed_.load(std::memory_order_relaxed) && changed_.exchange(false, std::memory_order_acq_rel);
    }

private:
    void Run();

    FileDescriptor inotify_;
    FileDescriptor stop_;  // an eventfd: written once to end the thread
    int watch_ = -1;
    std::atomic<bool> active_{false};
    std::atomic<bool> changed_{false};
    std::thread thread_;  // last: it starts once the rest is in place
};
