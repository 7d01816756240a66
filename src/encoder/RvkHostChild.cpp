#include "encoder/RvkHostChild.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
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

// Starts the command with the given descriptors as its stdin and stdout
// (-1: /dev/null) and stderr appended to the command's file; its pid.
pid_t Spawn(const RvkHostChild::Command& command, int input, int output)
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
    posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (input >= 0)
        posix_spawn_file_actions_adddup2(&setup.actions, input, 0);
    else
        posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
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

void KillAndReap(pid_t pid, int& status)
{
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
    pid_ = Spawn(command, toHost.Read(), fromHost.Write());
    input_ = toHost.TakeWrite();
    output_ = fromHost.TakeRead();
}

RvkHostChild::~RvkHostChild()
{
    if (pid_ <= 0) {
        CloseDescriptors();
        return;
    }
    // End of input ends a host that is waiting for a request.
    CloseDescriptors();
    if (!WaitUntil(pid_, Clock::now() + std::chrono::milliseconds(200)))
        Kill();
}

void RvkHostChild::CloseDescriptors()
{
    if (input_ >= 0)
        ::close(std::exchange(input_, -1));
    if (output_ >= 0)
        ::close(std::exchange(output_, -1));
}

bool RvkHostChild::Send(const std::string& frame)
{
    std::string_view rest = frame;
    while (!rest.empty()) {
        const ssize_t written = ::write(input_, rest.data(), rest.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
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
        pollfd ready[2] = {{output_, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        const int timeout = static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 60'000));
        const int count = ::poll(ready, wakeFd >= 0 ? 2 : 1, timeout);
        if (count < 0 && errno != EINTR)
            return NoAnswer::Ended;
        if (count <= 0)
            continue;
        if (wakeFd >= 0 && (ready[1].revents & POLLIN))
            return NoAnswer::Woken;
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
    return status;
}
