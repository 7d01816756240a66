#pragma once

#include "encoder/RvkHostProtocol.h"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

// A started host process (rvkhost, natively or under Wine): its stdin and
// stdout on pipes, its stderr appended to a file. The object owns the
// process: it closes the host's input when it goes, gives it a moment to
// end, then kills it (its own pid, never a group) and reaps it.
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
    // Writes a whole frame; false when the host no longer reads.
    bool Send(const std::string& frame);
    // The next answer, or why there is none by the deadline. wakeFd (-1:
    // none) ends the wait early when it becomes readable; the caller
    // drains it.
    Received Receive(Clock::time_point deadline, int wakeFd);
    // Kills the process and reaps it; its exit status, as waitpid gives it.
    int Kill();

private:
    void CloseDescriptors();

    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    rvkhost::FrameDecoder decoder_;
};

// Runs a command to its end, its output appended to the command's error
// file; past the timeout it is killed. Its wait status. Throws
// std::system_error when it cannot start.
int RunToEnd(const RvkHostChild::Command& command, std::chrono::milliseconds timeout);
