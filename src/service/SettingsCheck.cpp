#include "service/Administration.h"

#include "common/FileDescriptor.h"
#include "common/SiteFolders.h"
#include "host/ListenerSettings.h"
#include "net/AllowedPeers.h"
#include "service/SiteSettings.h"

#include <asio/ip/address.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Problems = std::vector<std::string>;

std::string Octal(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Whether the file can be read to its end by this user; why not, otherwise.
bool Readable(const std::filesystem::path& file, Problems& problems)
{
    const FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    bool ok = fd.Get() >= 0;
    char buffer[4096];
    ssize_t n = 0;
    while (ok && (n = ::read(fd.Get(), buffer, sizeof buffer)) != 0)
        ok = n > 0 || errno == EINTR;
    const int error = errno;
    if (!ok)
        problems.push_back("无法读取 " + file.string() + ": " + std::strerror(error));
    return ok;
}

// A settings file must be there, be readable, and be open to its owner
// only: it holds passwords, their hashes or the key that opens them.
// Whether it can be read.
bool CheckFile(const std::filesystem::path& file, bool required, Problems& problems)
{
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
        if (errno != ENOENT)
            problems.push_back("无法访问 " + file.string() + ": " + std::strerror(errno));
        else if (required)
            problems.push_back(file.string() + " 不存在");
        return false;
    }
    if ((st.st_mode & 077) != 0)
        problems.push_back(file.string() + " 的权限为 " + Octal(st.st_mode) +
                           "，属主以外的用户也能访问其中的密码；应为 0600 (chmod 600)");
    return Readable(file, problems);
}

void CheckInstallPasswords(const InstallSettings& install, Problems& problems)
{
    if (install.AdminPassword.empty())
        problems.push_back("Install.ini 中没有 [Install] AdminPassword (默认的管理员密码)");
    if (install.LockDbPassword.empty())
        problems.push_back("Install.ini 中没有 [Install] LockDbPassword (默认的门锁数据库密码)");
}

void CheckPort(std::string_view section, std::string_view key, std::int32_t port, Problems& problems)
{
    if (port >= 1 && port <= 65535)
        return;
    std::string problem = "[";
    problem.append(section).append("] ").append(key).append("=").append(std::to_string(port));
    problems.push_back(problem + " 不是有效的端口，应为 1 到 65535");
}

void CheckLimit(std::string_view key, std::int64_t value, std::int64_t fallback, Problems& problems)
{
    if (value <= 0)
        problems.push_back("[SysOption] " + std::string(key) + "=" + std::to_string(value) + " 无效，将使用默认值 " +
                           std::to_string(fallback));
}

// The listener's address, allow-list and limits, read as the listener
// reads them.
void CheckListener(const TSysOption& sys, Problems& problems)
{
    const ListenerSettings settings = ListenerSettings::From(sys);
    const ListenerSettings defaults;
    if (!settings.ListenAddress.empty()) {
        std::error_code ec;
        asio::ip::make_address(settings.ListenAddress, ec);
        if (ec)
            problems.push_back("[SysOption] ListenAddress=" + settings.ListenAddress +
                               " 不是有效的 IP 地址，接口监听服务器不会启动");
    }
    const auto allowed = ParseAllowedPeers(settings.AllowedPeers, [&problems](std::string_view line) {
        problems.push_back("[SysOption] " + std::string(line));
    });
    if (!allowed)
        problems.push_back("[SysOption] 没有设置 AllowedPmsAddresses，任何地址都可以连接接口；"
                           "应列出 PMS 服务器的地址");
    CheckLimit("RequestTimeout", sys.RequestTimeoutSeconds,
               std::chrono::duration_cast<std::chrono::seconds>(defaults.RequestTimeout).count(), problems);
    CheckLimit("MaxConnections", settings.MaxConnections, defaults.MaxConnections, problems);
    CheckLimit("MaxConnectionsPerAddress", settings.MaxConnectionsPerAddress, defaults.MaxConnectionsPerAddress,
               problems);
}

void CheckPorts(const TSysOption& sys, Problems& problems)
{
    CheckPort("SysOption", "DoorlockPortNo", sys.DoorlockPortNo, problems);
    CheckPort("SysOption", "HandPortNo", sys.HandPortNo, problems);
    CheckPort("SysOption", "PolicePortNo", sys.PolicePortNo, problems);
    CheckPort("SysOption", "MemberPortNo", sys.MemberPortNo, problems);
    CheckPort("SysOption", "ScanPortNo", sys.ScanPortNo, problems);
    CheckPort("DoorlockOption", "PmsServerPort", sys.PmsServerPort, problems);
}

// The certificate is public; the key is a secret like the passwords.
void CheckConsoleFiles(const ConsoleSettings& console, Problems& problems)
{
    if (!console.UsesHttps())
        return;
    std::error_code ec;
    if (!std::filesystem::exists(console.Certificate, ec))
        problems.push_back("[Console] Certificate: " + console.Certificate.string() + " 不存在");
    else
        Readable(console.Certificate, problems);
    CheckFile(console.PrivateKey, true, problems);
}

void Append(Problems& problems, const std::vector<std::string>& more)
{
    problems.insert(problems.end(), more.begin(), more.end());
}

} // namespace

int CheckSettings(const SiteFolders& folders, std::ostream& out)
{
    Problems problems;
    const bool optionRead = CheckFile(folders.Data / SiteSettings::OptionFileName, true, problems);
    const bool installRead = CheckFile(folders.Data / SiteSettings::InstallFileName, true, problems);
    CheckFile(folders.Data / TOption::KeyFileName, false, problems);

    const SiteSettings settings(folders.Data);
    if (installRead)
        CheckInstallPasswords(settings.Install, problems);
    Append(problems, settings.Sys.StartupNotices());
    Append(problems, settings.Doorlock.StartupNotices());
    if (optionRead) {
        CheckListener(settings.Sys, problems);
        CheckPorts(settings.Sys, problems);
        Append(problems, settings.Fias.Problems);
        Append(problems, settings.EncoderLibrary.Problems);
        Append(problems, settings.Console.Problems);
        CheckConsoleFiles(settings.Console, problems);
    }
    for (const std::string& problem : problems)
        out << problem << '\n';
    return problems.empty() ? 0 : 1;
}
