#include "encoder/WineServer.h"

#include <sys/wait.h>
#include <unistd.h>

#include <system_error>

namespace {

constexpr std::chrono::seconds ServerCommandTimeout{10};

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

std::string WineServer::Prepare(const Tell& tell)
{
    if (::access(loader_.c_str(), X_OK) != 0)
        return "找不到 Wine 程序 " + loader_.string() + " (请安装 wine，或在 [EncoderLibrary] Wine= 中指定)";
    if (::access(server_.c_str(), X_OK) != 0)
        return "找不到 " + server_.string() + " (Wine 没有装全)";
    std::error_code error;
    if (!std::filesystem::exists(prefix_ / "system.reg", error)) {
        std::filesystem::create_directories(prefix_, error);
        if (error)
            return "无法建立 Wine 环境目录 " + prefix_.string() + ": " + error.message();
        std::filesystem::permissions(prefix_, std::filesystem::perms::owner_all, error);
        tell("正在建立 Wine 环境 " + prefix_.string() + "，第一次启动编码器库需要一些时间…");
    }
    // -p: the server stays when its last client goes. A server already
    // running for the prefix answers 2.
    int status = 0;
    try {
        status = RunToEnd(ServerCommand("-p"), ServerCommandTimeout);
    } catch (const std::system_error& e) {
        return e.what();
    }
    if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 2))
        return "wineserver 没有启动 (详见 " + errorFile_.string() + ")";
    // Only the program that started the server ends it: another one on the
    // same prefix (a second instance that is about to give up) must not
    // take the first one's host with it.
    if (WEXITSTATUS(status) == 0)
        started_ = true;
    return {};
}
