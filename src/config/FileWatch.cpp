#include "config/FileWatch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <system_error>

namespace {

// Deleted (the link count changes: an attribute), moved, or gone for good.
constexpr std::uint32_t Changes = IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF;

} // namespace

FileWatch::FileWatch()
    : inotify_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
      stop_(inotify_.Get() >= 0 ? ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC) : -1)
{
    if (stop_.Get() < 0)
        return;
    active_ = true;
    try {
        thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        active_ = false;  // no thread to be had
    }
}

FileWatch::~FileWatch()
{
    if (!thread_.joinable())
        return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(stop_.Get(), &one, sizeof one);
    thread_.join();
}

bool FileWatch::Watch(int fd)
{
    if (!Active())
        return false;
    changed_ = false;
    // The descriptor's link in /proc leads to the open file itself, even
    // when its name has changed in the meantime.
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const int watch = ::inotify_add_watch(inotify_.Get(), link.c_str(), Changes);
    if (watch_ >= 0 && watch_ != watch)
        ::inotify_rm_watch(inotify_.Get(), watch_);
    watch_ = watch;
    return watch >= 0;
}

// Any report but the end of a watch raises the flag. One that concerns a
// file watched before costs the owner a needless look, never a missed change.
void FileWatch::Run()
{
    pollfd fds[2] = {{inotify_.Get(), POLLIN, 0}, {stop_.Get(), POLLIN, 0}};
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[1].revents != 0)
            return;
        const ssize_t length = ::read(inotify_.Get(), buffer, sizeof buffer);
        if (length < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (length <= 0)
            break;
        for (ssize_t at = 0; at < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if ((event->mask & IN_IGNORED) == 0)
                changed_.store(true, std::memory_order_release);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    // The reports can no longer be read: the owner looks for itself.
    active_ = false;
}
