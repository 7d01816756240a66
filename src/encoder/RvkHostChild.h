#pragma once

#include "hostwire/RvkHostProtocol.h"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

class HostErrorOutput;

// A started host process (rvkhost, natively or under Wine): its stdin and
// stdout on pipes, its stderr copied to a file kept bounded
// (HostErrorOutput). The host leads a process
// group of its own, so that whatever it forks or spawns (a library's
// helper, Wine's loader) is ended with it. The object owns the process: it
// closes the host's input when it goes, gives it a moment to end, then
// kills its group and reaps it. The host's end is watched on a pidfd, not
// only on its output, which a child it left behind may still hold open.
class RvkHostChild {
public:
    using Clock = std::chrono::steady_clock;

    struct Command {
        std::vector<std::string> Arguments;  // the program's path first
        // NAME=VALUE entries set in the child's environment, over this
        // process's; a bare NAME removes that variable.
        std::vector<std::string> Environment;
        std::filesystem::path ErrorFile;
    };

    // Why no answer came.
    enum class NoAnswer {
        Ended,     // the host's output ended (it exited or crashed)
        TimedOut,  // the deadline passed
        Woken,     // the wake descriptor became readable
        Garbled,   // bytes that are not a frame of the protocol
    };
    using Received = std::variant<rvkhost::Answer, NoAnswer>;

    // Starts the program; throws std::system_error when it cannot (no such
    // program, not executable, no pipes).
    explicit RvkHostChild(const Command& command);
    ~RvkHostChild();
    RvkHostChild(const RvkHostChild&) = delete;
    RvkHostChild& operator=(const RvkHostChild&) = delete;

    pid_t Pid() const { return pid_; }
    // Readable once the process has ended (a pidfd), -1 once it is reaped.
    int EndDescriptor() const { return ended_; }
    // Whether the process has ended (its status not yet taken).
    bool HasEnded() const;
    // Writes a whole frame; false when the host no longer reads. A host
    // that has gone raises no SIGPIPE here.
    bool Send(const std::string& frame);
    // The next answer, or why there is none by the deadline. wakeFd (-1:
    // none) ends the wait early when it becomes readable; the caller
    // drains it.
    Received Receive(Clock::time_point deadline, int wakeFd);
    // What came that is not a frame (Wine's own words, say).
    const std::string& UnreadBytes() const { return decoder_.Unread(); }
    // Kills the process's group and reaps the process; its exit status, as
    // waitpid gives it (its own end when it had ended before).
    int Kill();

private:
    void CloseDescriptors();

    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    int ended_ = -1;
    rvkhost::FrameDecoder decoder_;
    std::unique_ptr<HostErrorOutput> errors_;
};

// Runs a command to its end, its output appended to the command's error
// file; past the timeout it is killed. Its wait status. Throws
// std::system_error when it cannot start.
int RunToEnd(const RvkHostChild::Command& command, std::chrono::milliseconds timeout);
