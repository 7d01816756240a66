#include "service/Administration.h"

#include "common/SecretLine.h"
#include "common/SiteFolders.h"
#include "common/TextCompare.h"
#include "config/IniFile.h"
#include "config/SysOption.h"
#include "service/SiteSettings.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <ostream>

namespace {

// Files written by another user (root, say) would belong to that user, and
// the service could no longer read them; so only the data folder's owner
// changes them.
bool RunByDataOwner(const SiteFolders& folders, std::ostream& out)
{
    struct stat st {};
    if (::stat(folders.Data.c_str(), &st) != 0) {
        out << "无法访问数据文件夹 " << folders.Data.string() << ": " << std::strerror(errno) << '\n';
        return false;
    }
    if (st.st_uid == ::geteuid())
        return true;
    const passwd* owner = ::getpwuid(st.st_uid);
    const std::string name = owner ? owner->pw_name : std::to_string(st.st_uid);
    out << "数据文件夹 " << folders.Data.string() << " 属于用户 " << name << "，请以该用户运行此命令 (例如 sudo -u "
        << name << " lockgated ...)，密码没有更改\n";
    return false;
}

// Stores the password with store; what to say happened.
template <typename Store>
int Change(std::string_view password, std::string_view what, std::string_view done, std::ostream& out, Store store)
{
    if (password.empty()) {
        out << "标准输入的第一行没有" << what << "，密码没有更改\n";
        return 1;
    }
    try {
        store(password);
    } catch (const IniWriteError& e) {
        out << e.what() << "，" << what << "没有更改\n";
        return 1;
    }
    out << done << '\n';
    return 0;
}

// Typed unseen on a terminal, a password is asked twice, as the window's
// dialog asks it: a slip of the finger would otherwise lock everyone out.
bool TypedAlike(const std::optional<std::string>& first, std::istream& in, std::ostream& out)
{
    if (!first || &in != &std::cin || !::isatty(STDIN_FILENO))
        return true;
    const std::optional<std::string> again = ReadSecretLine(in, "再输入一次 (again): ");
    if (again && TrimBlanksAndControls(*again) == TrimBlanksAndControls(*first))
        return true;
    out << "两次输入的密码不一致，密码没有更改 (the two entries differ; the password is not changed)\n";
    return false;
}

} // namespace

int SetAdminPassword(const SiteFolders& folders, std::istream& in, std::ostream& out)
{
    if (!RunByDataOwner(folders, out))
        return 1;
    const std::optional<std::string> line = ReadSecretLine(in, "新的管理员密码 (new administrator password): ");
    if (!TypedAlike(line, in, out))
        return 1;
    // Trimmed as the change-password dialog trims what is typed.
    const std::string_view password = line ? TrimBlanksAndControls(*line) : std::string_view();
    if (const std::string problem = TSysOption::PasswordProblem(password); !password.empty() && !problem.empty()) {
        out << problem << "密码没有更改\n";
        return 1;
    }
    return Change(password, "新的管理员密码", "管理员密码已更改。", out, [&folders](std::string_view entered) {
        SiteSettings settings(folders.Data);
        settings.Sys.ChangePassword(entered);
    });
}

int SetLockDbPassword(const SiteFolders& folders, std::istream& in, std::ostream& out)
{
    if (!RunByDataOwner(folders, out))
        return 1;
    // Taken as it is, as the option dialog takes it.
    const std::optional<std::string> line = ReadSecretLine(in, "新的门锁数据库密码 (new lock-database password): ");
    if (!TypedAlike(line, in, out))
        return 1;
    const std::string_view password = line ? std::string_view(*line) : std::string_view();
    return Change(password, "新的门锁数据库密码", "门锁数据库密码已更改，重新启动服务后生效。", out,
                  [&folders](std::string_view entered) {
                      SiteSettings settings(folders.Data);
                      settings.Doorlock.Password = entered;
                      settings.Doorlock.Save();
                  });
}
