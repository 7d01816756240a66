/*
 * Checks a site's settings files and the values in them, and prints the findings together at the
 * end instead of stopping at the first. CheckSettings closes the mode of Option.ini through
 * CloseSettingsFile, tests the files themselves, then loads SiteSettings and hands its parts to
 * helpers that append to one shared list of problems. The detailed checks of a file's values run
 * only if that file could be read. The exit status depends on the list of problems alone.
 */
#include "service/Administration.h"

#include "common/FileDescriptor.h"
#include "common/ProgramFolder.h"
#include "common/SiteFolders.h"
#include "encoder/EncoderLibraryCode.h"
#include "server/ListenerSettings.h"
#include "net/AllowedPeers.h"
#include "service/SiteSettings.h"

#include <asio/ip/address.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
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
    // The mask drops the file-type bits, so a regular file's 0100644 prints as 0644. At most four
    // digits and the NUL are written, which fit in the eight bytes.
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Whether the file can be read to its end by this user; why not, otherwise.
bool Readable(const std::filesystem::path& file, Problems& problems)
{
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO.
    const FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    bool ok = fd.Get() >= 0;
    char buffer[4096];
    ssize_t n = 0;
    // Opening is not proof enough: a directory opens for reading, and only read() fails. A result
    // of 0 is the end of the file and leaves ok true; an interrupted read is tried again.
    while (ok && (n = ::read(fd.Get(), buffer, sizeof buffer)) != 0)
        ok = n > 0 || errno == EINTR;
    // Saved at once, because building the message may change errno. When ok is false it holds the
    // error of whichever call failed, open or read.
    const int error = errno;
    if (!ok)
        problems.push_back("无法读取 " + file.string() + ": " + std::strerror(error) + " (cannot be read)");
    return ok;
}

// A settings file must be there, be readable, and be open to its owner
// only: it holds passwords, their hashes or the key that opens them.
// Whether it can be read.
bool CheckFile(const std::filesystem::path& file, bool required, Problems& problems)
{
    struct stat st {};
    // An absent file returns false even when it is not required and nothing is reported, so the
    // caller knows there are no values to check.
    if (::stat(file.c_str(), &st) != 0) {
        if (errno != ENOENT)
            problems.push_back("无法访问 " + file.string() + ": " + std::strerror(errno) + " (cannot be reached)");
        else if (required)
            problems.push_back(file.string() + " 不存在 (missing)");
        return false;
    }
    // 077 covers the group's and the others' bits: 0640 leaves 040 and is reported, 0600 leaves 0.
    // The file is still read afterwards, so a wrong mode does not suppress the checks of its
    // values.
    if ((st.st_mode & 077) != 0)
        problems.push_back(file.string() + " 的权限为 " + Octal(st.st_mode) +
                           "，属主以外的用户也能访问其中的密码；应为 0600 (chmod 600) (open to other users: its "
                           "mode is " + Octal(st.st_mode) + ", it must be 0600)");
    return Readable(file, problems);
}

// Whether a non-empty ListenAddress is one of this machine's (or one that
// stands for all of them).
bool IsLocalAddress(const asio::ip::address& address)
{
    if (address.is_unspecified() || address.is_loopback())
        return true;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return true;  // cannot tell: the listener will say
    bool found = false;
    for (const ifaddrs* entry = list; entry && !found; entry = entry->ifa_next) {
        // getifaddrs may list an interface without an address, whose ifa_addr is null.
        if (!entry->ifa_addr)
            continue;
        if (entry->ifa_addr->sa_family == AF_INET && address.is_v4()) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
            // sin_addr is in network byte order and to_uint() gives host order, so one side must
            // be converted before comparing.
            found = ntohl(in->sin_addr.s_addr) == address.to_v4().to_uint();
        } else if (entry->ifa_addr->sa_family == AF_INET6 && address.is_v6()) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
            asio::ip::address_v6::bytes_type bytes;
            std::memcpy(bytes.data(), in6->sin6_addr.s6_addr, bytes.size());
            // Both sides are rebuilt from their bytes alone, which drops the scope id; otherwise
            // fe80::1 with a scope would differ from the same address without one.
            found = asio::ip::address_v6(bytes) == asio::ip::address_v6(address.to_v6().to_bytes());
        }
    }
    ::freeifaddrs(list);
    return found;
}

void CheckInstallPasswords(const InstallSettings& install, Problems& problems)
{
    if (install.AdminPassword.empty())
        problems.push_back("Install.ini 中没有 [Install] AdminPassword (默认的管理员密码) (no default administrator password)");
    if (install.LockDbPassword.empty())
        problems.push_back("Install.ini 中没有 [Install] LockDbPassword (默认的门锁数据库密码) (no default lock-database password)");
}

void CheckPort(std::string_view section, std::string_view key, std::int32_t port, Problems& problems)
{
    // Port 0 is reported too, although RequestListener::Start would take it as any free port.
    if (port >= 1 && port <= 65535)
        return;
    std::string problem = "[";
    problem.append(section).append("] ").append(key).append("=").append(std::to_string(port));
    problems.push_back(problem + " 不是有效的端口，应为 1 到 65535 (not a port: 1 to 65535)");
}

// Reports zero and negative values only, with no upper bound. The fallback is just quoted in the
// message; no setting is changed here.
void CheckLimit(std::string_view key, std::int64_t value, std::int64_t fallback, Problems& problems)
{
    if (value <= 0)
        problems.push_back("[SysOption] " + std::string(key) + "=" + std::to_string(value) + " 无效，将使用默认值 " +
                           std::to_string(fallback) + " (not valid: the default " + std::to_string(fallback) +
                           " is used)");
}

// The listener's address, allow-list and limits, read as the listener
// reads them.
void CheckListener(const TSysOption& sys, Problems& problems)
{
    const ListenerSettings settings = ListenerSettings::From(sys);
    const ListenerSettings defaults;
    if (!settings.ListenAddress.empty()) {
        // The error-code form turns text that is not an address into a problem instead of an
        // exception, so the remaining checks still run.
        std::error_code ec;
        const asio::ip::address address = asio::ip::make_address(settings.ListenAddress, ec);
        if (ec)
            problems.push_back("[SysOption] ListenAddress=" + settings.ListenAddress +
                               " 不是有效的 IP 地址，接口监听服务器不会启动 (not an IP address: no listener)");
        else if (!IsLocalAddress(address))
            problems.push_back("[SysOption] ListenAddress=" + settings.ListenAddress +
                               " 不是本机的地址，接口监听服务器不会启动 (not an address of this machine: no listener)");
    }
    // The callback receives the parser's complaints one line at a time, and each is put under the
    // section's name. They are separate from the result tested below, which tells whether a list
    // was set at all.
    const auto allowed = ParseAllowedPeers(settings.AllowedPeers, [&problems](std::string_view line) {
        problems.push_back("[SysOption] " + std::string(line));
    });
    if (!allowed)
        problems.push_back("[SysOption] 没有设置 AllowedPmsAddresses，任何地址都可以连接接口；"
                           "应列出 PMS 服务器的地址 (not set: every address may connect; list the PMS's addresses)");
    // The default is cast to whole seconds so that it is quoted in the same unit as the setting.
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
    // This port is held in sys with the others but is reported under [DoorlockOption].
    CheckPort("DoorlockOption", "PmsServerPort", sys.PmsServerPort, problems);
}

// The certificate is public; the key is a secret like the passwords.
void CheckConsoleFiles(const ConsoleSettings& console, Problems& problems)
{
    if (!console.UsesHttps())
        return;
    // With an error code, exists() returns false on failure instead of throwing, so a certificate
    // that cannot be reached is also reported as missing. Only its readability is tested, whereas
    // the key goes through CheckFile, mode included.
    std::error_code ec;
    if (!std::filesystem::exists(console.Certificate, ec))
        problems.push_back("[Console] Certificate: " + console.Certificate.string() + " 不存在 (missing)");
    else
        Readable(console.Certificate, problems);
    // Checked as the console checks it at start, with its words.
    if (const std::optional<std::string> open = PrivateKeyOpenToOthers(console.PrivateKey))
        problems.push_back("[Console] PrivateKey: " + *open + "，网页控制台不会启动 (the console does not start)");
    else
        CheckFile(console.PrivateKey, true, problems);
}

void Append(Problems& problems, const std::vector<std::string>& more)
{
    problems.insert(problems.end(), more.begin(), more.end());
}

// The code [EncoderLibrary] names, checked as the programs check it before
// they load it. The default library of the default mode is the program
// folder's own, placed there by whoever installed the programs.
void CheckEncoderCode(const EncoderLibrarySettings& library, const SiteFolders& folders, Problems& problems)
{
    // Problems found while reading the section are appended by CheckSettings itself, so a section
    // that has them is not resolved here.
    if (!library.Problems.empty() ||
        (library.Mode == EncoderLibrarySettings::LibraryMode::InProcess && library.Library.empty()))
        return;
    Append(problems, EncoderLibraryCode::Resolve(library, {ProgramFolder(), folders.Data, folders.Logs}).Problems);
}

} // namespace

std::optional<std::string> CloseSettingsFile(const std::filesystem::path& file)
{
    struct stat st {};
    // lstat looks at a link itself, so a symbolic link is not a regular file and is left alone.
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 077) == 0 ||
        st.st_uid != ::geteuid())
        return std::nullopt;
    // The mask only takes rights away: 0644 becomes 0600 and 0755 becomes 0700. When chmod fails
    // nothing is returned, and in CheckSettings the unchanged mode is then reported by CheckFile.
    if (::chmod(file.c_str(), st.st_mode & 0700) != 0)
        return std::nullopt;
    // st was filled before the chmod, so it still gives the old mode.
    return file.string() + " 的权限为 " + Octal(st.st_mode) + "，已改为 " + Octal(st.st_mode & 0700) +
           "，只有属主能访问其中的密码 (its mode was " + Octal(st.st_mode) + ", open to other users; now " +
           Octal(st.st_mode & 0700) + ")";
}

int CheckSettings(const SiteFolders& folders, std::ostream& out)
{
    Problems problems;
    Problems notes;
    const std::filesystem::path option = folders.Data / SiteSettings::OptionFileName;
    // Must come before CheckFile looks at the same file, or a mode that is about to be corrected
    // would be listed as a problem and make the status 1.
    if (const std::optional<std::string> closed = CloseSettingsFile(option))
        notes.push_back(*closed);
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(option, ec)))
        notes.push_back(option.string() + " 不存在，各项设置取默认值 (absent: every setting has its default)");
    // Option.ini may be absent, which the note above has told, while a missing Install.ini is a
    // problem. The results decide below which values are examined.
    const bool optionRead = CheckFile(option, false, problems);
    const bool installRead = CheckFile(folders.Data / SiteSettings::InstallFileName, true, problems);
    // A missing key file is no problem, but an existing one must meet the same rules as the
    // settings files.
    CheckFile(folders.Data / TOption::KeyFileName, false, problems);

    const SiteSettings settings(folders.Data);
    // Without this condition, an Install.ini already reported as missing or unreadable could be
    // reported again for each password it did not supply.
    if (installRead)
        CheckInstallPasswords(settings.Install, problems);
    // The start-up notices are taken whether or not Option.ini could be read, and each counts as a
    // problem.
    Append(problems, settings.Sys.StartupNotices());
    Append(problems, settings.Doorlock.StartupNotices());
    if (optionRead) {
        CheckListener(settings.Sys, problems);
        CheckPorts(settings.Sys, problems);
        Append(problems, settings.Fias.Problems);
        Append(problems, settings.EncoderLibrary.Problems);
        CheckEncoderCode(settings.EncoderLibrary, folders, problems);
        Append(problems, settings.Console.Problems);
        CheckConsoleFiles(settings.Console, problems);
    }
    for (const std::string& note : notes)
        out << "注意 (note): " << note << '\n';
    for (const std::string& problem : problems)
        out << problem << '\n';
    // Notes are left out of the status: an absent Option.ini alone still gives 0.
    return problems.empty() ? 0 : 1;
}
