#pragma once

#include "common/Gbk.h"
#include "support/LogEntries.h"
#include "support/TempDir.h"
#include "support/TestClient.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

// A port that was free a moment ago on every address, chosen below the
// kernel's range for outgoing connections and automatic binds: a port from
// that range can be taken, between the choice and the program's bind, by
// any process's connection or dynamic endpoint (Wine's services make some
// while a prefix is created). Each call in a process gives another port.
inline std::uint16_t FreePort()
{
    constexpr std::uint16_t First = 20000;
    constexpr std::uint16_t Count = 12000;  // up to 31999, below 32768
    static std::mutex mutex;
    static std::set<std::uint16_t> given;
    static std::minstd_rand random(std::random_device{}());
    const std::lock_guard lock(mutex);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const auto port = static_cast<std::uint16_t>(First + random() % Count);
        if (given.count(port))
            continue;
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
        addr.sin_port = htons(port);
        const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        if (free) {
            given.insert(port);
            return port;
        }
    }
    throw std::runtime_error("no free port below 32000");
}

// Runs a command to its end; returns its exit status (-1 when it could not run).
inline int RunCommand(const std::vector<std::string>& args, const std::filesystem::path& output = "/dev/null")
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A running program started from the program folder, headless (or on the
// Qt platform given), optionally under a limit on open descriptors (soft and
// hard, set by prlimit, which runs the program in its own process), with
// further arguments and environment variables ("NAME=value"). Killed when
// the object goes, unless it has ended.
class RunningProgram {
public:
    RunningProgram(const std::filesystem::path& program, const std::filesystem::path& stderrFile,
                   const std::string& platform = "offscreen", std::optional<unsigned> descriptorLimit = {},
                   const std::vector<std::string>& arguments = {}, const std::vector<std::string>& environment = {})
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<std::string> env{"QT_QPA_PLATFORM=" + platform};
        env.insert(env.end(), environment.begin(), environment.end());
        for (char** e = environ; *e; ++e)
            if (!std::string_view(*e).starts_with("QT_QPA_PLATFORM="))
                env.emplace_back(*e);
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<std::string> args{program.string()};
        args.insert(args.end(), arguments.begin(), arguments.end());
        if (descriptorLimit) {
            const std::string limit = std::to_string(*descriptorLimit);
            args.insert(args.begin(), {"prlimit", "--nofile=" + limit + ":" + limit, "--"});
        }
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~RunningProgram()
    {
        if (pid_ > 0 && !exitStatus_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }

    // True while the process runs.
    bool Running()
    {
        if (exitStatus_)
            return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            exitStatus_ = status;
            return false;
        }
        return true;
    }

    // Sends SIGTERM and waits up to timeout; the exit status, or nothing.
    std::optional<int> Terminate(std::chrono::seconds timeout = std::chrono::seconds(20))
    {
        Signal(SIGTERM);
        return Wait(timeout);
    }

    void Signal(int signal) { ::kill(pid_, signal); }

    // Waits up to timeout for the end; the exit status (128 + the signal
    // number when a signal ended it), or nothing.
    std::optional<int> Wait(std::chrono::seconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (Running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!exitStatus_)
            return std::nullopt;
        return WIFEXITED(*exitStatus_) ? WEXITSTATUS(*exitStatus_) : 128 + WTERMSIG(*exitStatus_);
    }

private:
    pid_t pid_ = -1;
    std::optional<int> exitStatus_;
};

// A program folder laid out by the real install step in a temporary folder.
class ProgramFolderFixture {
public:
    ProgramFolderFixture()
    {
        installed_ = RunCommand({LOCKGATE_CMAKE_COMMAND, "--install", LOCKGATE_BUILD_DIR, "--prefix",
                                 dir_.Path().string()},
                                dir_ / "install.out") == 0;
    }

    bool Installed() const { return installed_; }
    const std::filesystem::path& Path() const { return dir_.Path(); }
    std::filesystem::path operator/(const std::string& name) const { return dir_ / name; }

    // Option.ini with the door-lock port and any further lines (CRLF-ended).
    // With LOCKGATE_TEST_ENCODER_MODE=Process the programs run the encoder
    // library in a host process, so that one set of tests covers both modes.
    void WriteOptions(std::uint16_t port, const std::string& more = "")
    {
        WriteBytes(dir_ / "Option.ini", "[SysOption]\r\nDoorlockPortNo=" + std::to_string(port) + "\r\n" + more +
                                            EncoderLibrarySection());
    }

    std::string EncoderLibrarySection() const
    {
        const char* mode = std::getenv("LOCKGATE_TEST_ENCODER_MODE");
        if (mode == nullptr || *mode == '\0')
            return {};
        return "\r\n[EncoderLibrary]\r\nMode=" + std::string(mode) + "\r\n";
    }

    // Waits until something accepts connections on the port.
    static bool WaitForListener(std::uint16_t port, std::chrono::seconds timeout = std::chrono::seconds(30))
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            try {
                TestClient probe(port);
                return true;
            } catch (const std::runtime_error&) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        return false;
    }

    // The files of the program folder whose names end in .LOG.
    std::vector<std::filesystem::path> LogFiles() const
    {
        std::vector<std::filesystem::path> logs;
        for (const auto& e : std::filesystem::directory_iterator(dir_.Path()))
            if (e.path().extension() == ".LOG")
                logs.push_back(e.path());
        return logs;
    }

    // The day's log as UTF-8; empty unless there is exactly one log file.
    std::string LogText() const
    {
        const auto logs = LogFiles();
        return logs.size() == 1 ? GbkToUtf8(ReadBytes(logs[0])) : "";
    }

    // The day's log entries, without their time stamps.
    std::vector<std::string> LogEntries() const { return ::LogEntries(LogText()); }

    // Runs the folder's encodersim with the blank-separated words; its exit
    // code, and what it printed in output.
    int Encodersim(const std::string& words, std::string& output) const
    {
        std::vector<std::string> args{(dir_ / "encodersim").string()};
        std::istringstream in(words);
        for (std::string word; in >> word;)
            args.push_back(word);
        const int rc = RunCommand(args, dir_ / "encodersim.out");
        output = ReadBytes(dir_ / "encodersim.out");
        return rc;
    }

private:
    TempDir dir_;
    bool installed_ = false;
};
