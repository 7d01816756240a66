#pragma once

#include "common/FileDescriptor.h"

#include <cstdint>
#include <filesystem>
#include <thread>

// A host's error output, copied from a pipe to its file by a thread of
// its own, so that the file stays bounded while the host runs: past Limit
// bytes the file becomes NAME.1 (the one before is dropped) and a new one
// starts. A library that floods its output loses only what is older than
// the last two files.
class HostErrorOutput {
public:
    static constexpr std::uintmax_t Limit = 1 << 20;

    // Throws std::system_error when there is no pipe.
    explicit HostErrorOutput(std::filesystem::path file);
    // Copies what is still in the pipe, then stops.
    ~HostErrorOutput();
    HostErrorOutput(const HostErrorOutput&) = delete;
    HostErrorOutput& operator=(const HostErrorOutput&) = delete;

    // The pipe's write end for the child; closed here once it has it.
    int WriteEnd() const { return writeEnd_.Get(); }
    void CloseWriteEnd() { writeEnd_ = FileDescriptor(-1); }

    // Moves a file past the limit aside, as when it fills up while running.
    static void RotateWhenFull(const std::filesystem::path& file);

private:
    void Copy(std::stop_token stop);

    const std::filesystem::path file_;
    FileDescriptor readEnd_{-1};
    FileDescriptor writeEnd_{-1};
    FileDescriptor stop_{-1};
    std::jthread thread_;
};
