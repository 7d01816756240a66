#pragma once

#include <unistd.h>

#include <utility>

// Owns a POSIX file descriptor and closes it when it goes.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.Release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept
    {
        FileDescriptor(std::move(other)).Swap(*this);
        return *this;
    }
    int Get() const { return fd_; }
    // Hands the descriptor to the caller, who closes it from now on.
    int Release() { return std::exchange(fd_, -1); }

private:
    void Swap(FileDescriptor& other) noexcept { std::swap(fd_, other.fd_); }

    int fd_;
};
