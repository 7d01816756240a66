/*
 * Drains a child's error pipe into a file of bounded size. The constructor makes the pipe and the
 * stop event and then starts the thread; Copy appends what arrives and rotates the file before a
 * chunk would take it past Limit. The owner must close its write end once the child has one, or
 * the pipe never reports its end.
 */
#include "encoder/HostErrorOutput.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace {

FileDescriptor OpenForAppending(const std::filesystem::path& file)
{
    return FileDescriptor(::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
}

std::uintmax_t SizeOf(const FileDescriptor& fd)
{
    struct stat status {};
    return ::fstat(fd.Get(), &status) == 0 ? static_cast<std::uintmax_t>(status.st_size) : 0;
}

void Rotate(const std::filesystem::path& file)
{
    std::error_code error;
    std::filesystem::rename(file, file.string() + ".1", error);
}

} // namespace

void HostErrorOutput::RotateWhenFull(const std::filesystem::path& file)
{
    std::error_code error;
    // On failure file_size returns the largest value, which is above Limit, so the error is
    // checked as well.
    if (std::filesystem::file_size(file, error) > Limit && !error)
        Rotate(file);
}

HostErrorOutput::HostErrorOutput(std::filesystem::path file) : file_(std::move(file))
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe");
    readEnd_ = FileDescriptor(ends[0]);
    writeEnd_ = FileDescriptor(ends[1]);
    stop_ = FileDescriptor(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (stop_.Get() < 0)
        throw std::system_error(errno, std::generic_category(), "eventfd");
    thread_ = std::jthread([this](std::stop_token stop) { Copy(stop); });
}

HostErrorOutput::~HostErrorOutput()
{
    // The stop is requested before the event is written: Copy tests stop_requested() when it
    // wakes, and poll does not notice a stop token by itself.
    thread_.request_stop();
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(stop_.Get(), &one, sizeof one);
    thread_.join();
}

void HostErrorOutput::Copy(std::stop_token stop)
{
    FileDescriptor out = OpenForAppending(file_);
    std::uintmax_t size = SizeOf(out);
    char buffer[65536];
    // At stop, what the pipe holds is copied; a process that escaped the
    // host's group and keeps writing is not waited for.
    bool stopping = false;
    std::uintmax_t afterStop = 0;
    for (;;) {
        pollfd ready[2] = {{readEnd_.Get(), POLLIN, 0}, {stop_.Get(), POLLIN, 0}};
        // While stopping, only the pipe is polled, with no wait, so an empty pipe ends the loop at
        // once.
        const int count = ::poll(ready, stopping ? 1 : 2, stopping ? 0 : -1);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return;
        if (!stopping && (ready[1].revents & POLLIN) && stop.stop_requested()) {
            stopping = true;
            continue;
        }
        if (!(ready[0].revents & (POLLIN | POLLHUP))) {
            if (stopping)
                return;
            continue;
        }
        const ssize_t got = ::read(readEnd_.Get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return;
        // With 1,000,000 bytes in the file, a chunk of 65,536 would make 1,065,536, over
        // 1,048,576, so the file is rotated first. An empty file is not rotated.
        if (size + static_cast<std::uintmax_t>(got) > Limit && size > 0) {
            Rotate(file_);
            out = OpenForAppending(file_);
            size = 0;
        }
        if (out.Get() >= 0 && ::write(out.Get(), buffer, static_cast<std::size_t>(got)) == got)
            size += static_cast<std::uintmax_t>(got);
        if (stopping && (afterStop += static_cast<std::uintmax_t>(got)) > Limit)
            return;
    }
}
