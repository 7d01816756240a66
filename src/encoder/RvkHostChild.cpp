#include "encoder/RvkHostChild.h"

#include "encoder/HostErrorOutput.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <cerrno>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

extern char** environ;

namespace {

std::system_error SystemError(int error, const std::string& what)
{
    return std::system_error(error, std::generic_category(), what);
}

// This process's environment with the command's changes.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& changes)
{
    std::vector<std::string> result;
    for (char** entry = environ; entry && *entry; ++entry)
        result.emplace_back(*entry);
    for (const std::string& change : changes) {
        const std::string name = change.substr(0, change.find('='));
        std::erase_if(result, [&](const std::string& entry) {
            return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=';
        });
        if (change.find('=') != std::string::npos)
            result.push_back(change);
    }
    return result;
}

std::vector<char*> Pointers(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    for (std::string& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// posix_spawn's attributes and file actions, released however the start ends.
struct SpawnSetup {
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    SpawnSetup()
    {
        posix_spawnattr_init(&attributes);
        posix_spawn_file_actions_init(&actions);
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

class PipeEnds {
public:
    PipeEnds()
    {
        if (::pipe2(fds_, O_CLOEXEC) != 0)
            throw SystemError(errno, "pipe");
    }
    ~PipeEnds()
    {
        for (int& fd : fds_)
            if (fd >= 0)
                ::close(fd);
    }
    PipeEnds(const PipeEnds&) = delete;
    PipeEnds& operator=(const PipeEnds&) = delete;
    int Read() const { return fds_[0]; }
    int Write() const { return fds_[1]; }
    int TakeRead() { return std::exchange(fds_[0], -1); }
    int TakeWrite() { return std::exchange(fds_[1], -1); }

private:
    int fds_[2] = {-1, -1};
};

// Starts the command with the given descriptors as its stdin, stdout and
// stderr (-1: /dev/null for stdin; the command's file, appended to, for
// stderr; stderr for stdout); its pid.
pid_t Spawn(const RvkHostChild::Command& command, int input, int output, int errorOutput = -1)
{
    SpawnSetup setup;
    // The child starts with default signal handling and nothing blocked,
    // whatever this process blocks or ignores; it sees only its three
    // standard descriptors.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (const int signal : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGXFSZ, SIGCHLD})
        sigaddset(&defaults, signal);
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
    // A group of its own: it and whatever it starts are ended together.
    posix_spawnattr_setpgroup(&setup.attributes, 0);
    posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    if (input >= 0)
        posix_spawn_file_actions_adddup2(&setup.actions, input, 0);
    else
        posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    if (errorOutput >= 0)
        posix_spawn_file_actions_adddup2(&setup.actions, errorOutput, 2);
    else
        posix_spawn_file_actions_addopen(&setup.actions, 2, command.ErrorFile.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (output >= 0)
        posix_spawn_file_actions_adddup2(&setup.actions, output, 1);
    else
        posix_spawn_file_actions_adddup2(&setup.actions, 2, 1);
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);

    std::vector<std::string> arguments = command.Arguments;
    std::vector<std::string> environment = ChildEnvironment(command.Environment);
    const std::vector<char*> argv = Pointers(arguments);
    const std::vector<char*> envp = Pointers(environment);
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, argv[0], &setup.actions, &setup.attributes, argv.data(), envp.data());
    if (error != 0)
        throw SystemError(error, "cannot start " + command.Arguments.front());
    return pid;
}

// Waits for the child to end until the deadline; its wait status, or
// nothing when it still runs.
std::optional<int> WaitUntil(pid_t pid, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        int status = 0;
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid)
            return status;
        if (ended < 0 && errno != EINTR)
            return -1;
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Kills the process's group (it leads one) and reaps the process.
void KillAndReap(pid_t pid, int& status)
{
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

} // namespace

int RunToEnd(const RvkHostChild::Command& command, std::chrono::milliseconds timeout)
{
    const pid_t pid = Spawn(command, -1, -1);
    if (const std::optional<int> status = WaitUntil(pid, std::chrono::steady_clock::now() + timeout))
        return *status;
    int status = 0;
    KillAndReap(pid, status);
    return status;
}

RvkHostChild::RvkHostChild(const Command& command)
{
    PipeEnds toHost, fromHost;
    errors_ = std::make_unique<HostErrorOutput>(command.ErrorFile);
    pid_ = Spawn(command, toHost.Read(), fromHost.Write(), errors_->WriteEnd());
    errors_->CloseWriteEnd();
    input_ = toHost.TakeWrite();
    output_ = fromHost.TakeRead();
    // Nothing but this object reaps the pid, so it cannot have been reused.
    ended_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    if (ended_ < 0) {
        const int error = errno;
        Kill();
        throw SystemError(error, "pidfd_open");
    }
}

RvkHostChild::~RvkHostChild()
{
    // End of input ends a host that is waiting for a request; whatever it
    // left running in its group goes with the kill.
    CloseDescriptors();
    if (pid_ <= 0)
        return;
    pollfd ended{ended_, POLLIN, 0};
    while (::poll(&ended, 1, 200) < 0 && errno == EINTR) {
    }
    Kill();
}

void RvkHostChild::CloseDescriptors()
{
    if (input_ >= 0)
        ::close(std::exchange(input_, -1));
    if (output_ >= 0)
        ::close(std::exchange(output_, -1));
}

bool RvkHostChild::HasEnded() const
{
    if (ended_ < 0)
        return true;
    pollfd ended{ended_, POLLIN, 0};
    return ::poll(&ended, 1, 0) > 0;
}

bool RvkHostChild::Send(const std::string& frame)
{
    // A host that has gone would raise SIGPIPE, which ends a program that
    // does not ignore it (ifprobe): blocked on this thread for the write,
    // and taken back if the write raised it.
    sigset_t pipeSignal, previous, pending;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    sigpending(&pending);
    const bool pendingBefore = sigismember(&pending, SIGPIPE) == 1;
    bool sent = true;
    std::string_view rest = frame;
    while (!rest.empty()) {
        const ssize_t written = ::write(input_, rest.data(), rest.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            sent = false;
            break;
        }
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
    if (!sent && !pendingBefore) {
        const timespec now{0, 0};
        ::sigtimedwait(&pipeSignal, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return sent;
}

RvkHostChild::Received RvkHostChild::Receive(Clock::time_point deadline, int wakeFd)
{
    for (;;) {
        if (const std::optional<std::string> payload = decoder_.Next()) {
            if (std::optional<rvkhost::Answer> answer = rvkhost::DecodeAnswer(*payload))
                return std::move(*answer);
            return NoAnswer::Garbled;
        }
        if (decoder_.Failed())
            return NoAnswer::Garbled;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return NoAnswer::TimedOut;
        pollfd ready[3] = {{output_, POLLIN, 0}, {ended_, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        const int timeout = static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 60'000));
        const int count = ::poll(ready, wakeFd >= 0 ? 3 : 2, timeout);
        if (count < 0 && errno != EINTR)
            return NoAnswer::Ended;
        if (count <= 0)
            continue;
        if (wakeFd >= 0 && (ready[2].revents & POLLIN))
            return NoAnswer::Woken;
        // Ended, and all it wrote is read: a child it left may still hold
        // the output open.
        if (ready[0].revents == 0 && (ready[1].revents & POLLIN))
            return NoAnswer::Ended;
        char buffer[4096];
        const ssize_t got = ::read(output_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return NoAnswer::Ended;
        decoder_.Feed(std::string_view(buffer, static_cast<std::size_t>(got)));
    }
}

int RvkHostChild::Kill()
{
    CloseDescriptors();
    int status = 0;
    if (pid_ > 0)
        KillAndReap(std::exchange(pid_, -1), status);
    if (ended_ >= 0)
        ::close(std::exchange(ended_, -1));
    errors_.reset();
    return status;
}
