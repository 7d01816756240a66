#pragma once

#include "hostwire/RvkHostProtocol.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

// A running rvkhost (or any program speaking its frames) on two pipes, its
// stderr in a file. The child is killed and reaped when the object goes.
class HostProcess {
public:
    // Waits this long for an answer or an exit before giving up, so that a
    // host that hangs fails the test instead of stalling it.
    static constexpr std::chrono::seconds Patience{60};

    // environment: NAME=VALUE entries added to (or replacing) the test's own;
    // a bare NAME removes that variable.
    HostProcess(const std::vector<std::string>& args, const std::filesystem::path& stderrFile,
                const std::vector<std::string>& environment = {})
    {
        std::signal(SIGPIPE, SIG_IGN);  // a host that died shows as a failed write
        int toHost[2], fromHost[2];
        if (::pipe2(toHost, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        if (::pipe2(fromHost, O_CLOEXEC) != 0) {
            ::close(toHost[0]);
            ::close(toHost[1]);
            throw std::runtime_error("pipe failed");
        }
        input_ = toHost[1];
        output_ = fromHost[0];

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toHost[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fromHost[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<char*> argv;
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        std::vector<std::string> env = Environment(environment);
        std::vector<char*> envp;
        for (std::string& entry : env)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        const int error = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(toHost[0]);
        ::close(fromHost[1]);
        if (error != 0) {
            CloseInput();
            ::close(output_);
            throw std::runtime_error(std::string("cannot start ") + args[0] + ": " + std::strerror(error));
        }
    }

    ~HostProcess()
    {
        CloseInput();
        ::close(output_);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    // Writes bytes to the host's stdin; false when it no longer reads.
    bool Send(const std::string& bytes)
    {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(input_, bytes.data() + done, bytes.size() - done);
            if (n <= 0)
                return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    void CloseInput()
    {
        if (input_ >= 0)
            ::close(input_);
        input_ = -1;
    }

    // The next answer; nullopt when the host's stdout ended. A frame that is
    // not an answer, or an output that stops inside one, throws.
    std::optional<rvkhost::Answer> Next()
    {
        for (;;) {
            if (const std::optional<std::string> payload = decoder_.Next()) {
                std::optional<rvkhost::Answer> answer = rvkhost::DecodeAnswer(*payload);
                if (!answer)
                    throw std::runtime_error("an answer that does not decode");
                return answer;
            }
            if (decoder_.Failed())
                throw std::runtime_error("a frame over the size limit");
            pollfd ready{output_, POLLIN, 0};
            if (::poll(&ready, 1, static_cast<int>(std::chrono::milliseconds(Patience).count())) != 1)
                throw std::runtime_error("no answer from the host");
            char buffer[4096];
            const ssize_t n = ::read(output_, buffer, sizeof buffer);
            if (n <= 0) {
                if (decoder_.Pending())
                    throw std::runtime_error("the output ended inside a frame");
                return std::nullopt;
            }
            decoder_.Feed(std::string_view(buffer, static_cast<std::size_t>(n)));
        }
    }

    // Whether the host writes anything (or closes its output) within the
    // time: false for a host that hangs in a call.
    bool SaysSomethingWithin(std::chrono::milliseconds time)
    {
        pollfd ready{output_, POLLIN, 0};
        return decoder_.Pending() || ::poll(&ready, 1, static_cast<int>(time.count())) == 1;
    }

    // Sends a request and gives its answer.
    std::optional<rvkhost::Answer> Call(const rvkhost::Request& request)
    {
        Send(rvkhost::EncodeRequest(request));
        return Next();
    }

    // The exit status once the host has ended; -1 when a signal ended it.
    // Kills it when it has not ended within Patience.
    int Wait()
    {
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + Patience;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline)
                ::kill(pid_, SIGKILL);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    static std::vector<std::string> Environment(const std::vector<std::string>& changes)
    {
        const auto name = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
        std::vector<std::string> env;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            bool changed = false;
            for (const std::string& change : changes)
                changed = changed || name(change) == name(*entry);
            if (!changed)
                env.emplace_back(*entry);
        }
        for (const std::string& change : changes)
            if (change.find('=') != std::string::npos)
                env.push_back(change);
        return env;
    }

    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    rvkhost::FrameDecoder decoder_;
};
