#include "encoder/WineServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>
#include <vector>

namespace {

constexpr std::chrono::seconds ServerCommandTimeout{10};

std::string ErrorText(int error)
{
    return std::error_code(error, std::generic_category()).message();
}

// The folder where Wine keeps the socket and lock of a prefix's server,
// named after the prefix folder's device and inode: under the folder in
// /tmp that the prefix's file "wineserver" names (Wine 8 on Debian), else
// /run/user/UID/wine or /tmp/.wine-UID. Empty when no such folder has a
// socket.
std::filesystem::path ServerFolder(const std::filesystem::path& prefix)
{
    struct stat status {};
    if (::stat(prefix.c_str(), &status) != 0)
        return {};
    char name[64];
    std::snprintf(name, sizeof name, "server-%llx-%llx", static_cast<unsigned long long>(status.st_dev),
                  static_cast<unsigned long long>(status.st_ino));
    const std::string user = std::to_string(::getuid());
    std::vector<std::filesystem::path> roots;
    std::ifstream named(prefix / "wineserver");
    std::string folder;
    // Only a plain name of Wine's own making: the file is not trusted to
    // lead anywhere else.
    if (std::getline(named, folder) && folder.starts_with("wine-") &&
        folder.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_") == std::string::npos)
        roots.push_back(std::filesystem::path("/tmp") / folder);
    roots.push_back("/run/user/" + user + "/wine");
    roots.push_back("/tmp/.wine-" + user);
    for (const std::filesystem::path& root : roots) {
        std::error_code error;
        if (std::filesystem::exists(root / name / "socket", error))
            return root / name;
    }
    return {};
}

// The pid holding a lock on the file (a wineserver holds its folder's
// "lock"), or -1.
pid_t LockHolder(const std::filesystem::path& file)
{
    const FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0)
        return -1;
    struct flock query {};
    query.l_type = F_WRLCK;
    query.l_whence = SEEK_SET;
    if (::fcntl(fd.Get(), F_GETLK, &query) != 0 || query.l_type == F_UNLCK)
        return -1;
    return query.l_pid;
}

// Whether the server at the socket greets a new connection within the
// timeout (it sends its protocol version at once); a socket nobody
// listens on counts as answering: no server runs, and one is started.
bool ServerAnswers(const std::filesystem::path& socketPath, std::chrono::milliseconds timeout)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socketPath.string();
    if (path.size() >= sizeof address.sun_path)
        return true;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.Get() < 0)
        return true;
    if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return true;
    pollfd ready{fd.Get(), POLLIN, 0};
    int count = 0;
    while ((count = ::poll(&ready, 1, static_cast<int>(timeout.count()))) < 0 && errno == EINTR) {
    }
    return count > 0;
}

} // namespace

WineServer::WineServer(std::filesystem::path loader, std::filesystem::path prefix, std::filesystem::path errorFile)
    : loader_(std::move(loader)),
      server_(loader_.parent_path() / "wineserver"),
      prefix_(std::move(prefix)),
      errorFile_(std::move(errorFile))
{
}

WineServer::~WineServer()
{
    if (!started_)
        return;
    try {
        RunToEnd(ServerCommand("-k"), ServerCommandTimeout);
    } catch (const std::system_error&) {
        // Nothing to end it with: it ends by itself once its last client has.
    }
}

std::vector<std::string> WineServer::Environment() const
{
    return {
        "WINEPREFIX=" + prefix_.string(),
        "WINEDEBUG=-all",
        // The library takes texts in the ANSI code page, which Wine chooses
        // from the locale: 936 is GBK.
        "LC_ALL=zh_CN.UTF-8",
        // No browser or .NET runtime in the prefix, no windows and no
        // desktop menu entries: a new prefix is made without asking anybody
        // anything and writes nothing outside itself.
        "WINEDLLOVERRIDES=mscoree,mshtml,winemenubuilder.exe=",
        "DISPLAY",
        "WAYLAND_DISPLAY",
    };
}

RvkHostChild::Command WineServer::ServerCommand(const char* option) const
{
    return {{server_.string(), option}, Environment(), errorFile_};
}

std::string WineServer::TakePrefix()
{
    if (lock_.Get() >= 0)
        return {};
    const std::filesystem::path file = prefix_ / LockFileName;
    FileDescriptor fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.Get() < 0)
        return "无法打开 " + file.string() + ": " + ErrorText(errno);
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK)
            return "无法锁定 " + file.string() + ": " + ErrorText(errno);
        char holder[32] = {};
        [[maybe_unused]] const ssize_t got = ::pread(fd.Get(), holder, sizeof holder - 1, 0);
        return "Wine 环境 " + prefix_.string() + " 正由另一个程序 (pid " + std::string(holder) +
               ") 使用，一个 Wine 环境只能供一个 lockgate 程序使用 (请在 [EncoderLibrary] WinePrefix= 中另选目录)";
    }
    const std::string pid = std::to_string(::getpid());
    if (::ftruncate(fd.Get(), 0) == 0)
        [[maybe_unused]] const ssize_t written = ::pwrite(fd.Get(), pid.data(), pid.size(), 0);
    lock_ = std::move(fd);
    return {};
}

std::string WineServer::ServerNotAnswering() const
{
    const std::filesystem::path folder = ServerFolder(prefix_);
    if (folder.empty() || ServerAnswers(folder / "socket", PingTimeout))
        return {};
    const pid_t holder = LockHolder(folder / "lock");
    const std::string pid = holder > 0 ? std::to_string(holder) : "?";
    return "Wine 环境 " + prefix_.string() + " 的 wineserver (pid " + pid + ") " +
           std::to_string(PingTimeout.count()) + " 秒内没有应答 (已停止或挂起)；请结束它 (kill -9 " + pid +
           ") 和该 Wine 环境中仍在等待它的进程，下一次操作时会启动新的 wineserver";
}

HostedEncoderLibrary::Preparation WineServer::Prepare(const Tell& tell)
{
    if (::access(loader_.c_str(), X_OK) != 0)
        return {"找不到 Wine 程序 " + loader_.string() + " (请安装 wine，或在 [EncoderLibrary] Wine= 中指定)"};
    if (::access(server_.c_str(), X_OK) != 0)
        return {"找不到 " + server_.string() + " (Wine 没有装全)"};
    std::error_code error;
    if (std::filesystem::create_directories(prefix_, error)) {
        // Only a folder made here is made owner-only; one that was there
        // keeps what its owner gave it.
        std::filesystem::permissions(prefix_, std::filesystem::perms::owner_all, error);
        tell("已建立 Wine 环境目录 " + prefix_.string() + " (仅本用户可访问)");
    }
    if (error)
        return {"无法建立 Wine 环境目录 " + prefix_.string() + ": " + error.message()};
    if (::access(prefix_.c_str(), R_OK | W_OK | X_OK) != 0)
        return {"无法访问 Wine 环境目录 " + prefix_.string() + ": " + ErrorText(errno)};
    if (std::string taken = TakePrefix(); !taken.empty())
        return {std::move(taken)};
    HostedEncoderLibrary::Preparation prepared;
    if (!std::filesystem::exists(prefix_ / "system.reg", error)) {
        tell("正在建立 Wine 环境 " + prefix_.string() + "，第一次启动编码器库需要一些时间…");
        prepared.StartTimeout = NewPrefixStartTimeout;
    }
    if (std::string silent = ServerNotAnswering(); !silent.empty())
        return {std::move(silent)};
    // -p: the server stays when its last client goes. A server already
    // running for the prefix answers 2.
    int status = 0;
    try {
        status = RunToEnd(ServerCommand("-p"), ServerCommandTimeout);
    } catch (const std::system_error& e) {
        return {e.what()};
    }
    if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 2))
        return {"wineserver 没有启动 (详见 " + errorFile_.string() + ")"};
    if (WEXITSTATUS(status) == 0)
        started_ = true;
    return prepared;
}
