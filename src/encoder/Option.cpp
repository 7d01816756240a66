/*
 * Moves the lock-database settings between memory and the settings file. Load opens a protected
 * password through the cipher and collects notices for the log; Save seals the password again and
 * writes three texts back. EncoderWait is read here but not written.
 */
#include "encoder/Option.h"

#include "config/IniFile.h"

namespace {
constexpr std::string_view Section = "DoorlockOption";
} // namespace

// Initialization follows the declaration order in the class: Password copies defaultPassword
// before defaultPassword_ takes it by move, and IniFileName is set before cipher_ derives the key
// file's folder from it.
TOption::TOption(std::filesystem::path iniFileName, std::string defaultPassword)
    : IniFileName(std::move(iniFileName)),
      Password(defaultPassword),
      defaultPassword_(std::move(defaultPassword)),
      cipher_(IniFileName.parent_path() / KeyFileName)
{
}

void TOption::Load()
{
    const IniFile ini(IniFileName);
    DataSource = ini.ReadString(Section, "DataSource", "localhost");
    UserName = ini.ReadString(Section, "UserName", "TarvoTest");
    EncoderWait = std::chrono::seconds(ini.ReadInteger(Section, "EncoderWaitSeconds", 60));
    notices_.clear();
    // A missing key and an empty one differ: only the missing key takes the default, while
    // "Password=" gives an empty password without a notice.
    const std::optional<std::string> value = ini.ReadValue(Section, "Password");
    const std::string stored = value.value_or("");
    if (!value) {
        Password = defaultPassword_;
        if (Password.empty())
            notices_.push_back("没有门锁数据库密码: Option.ini 中没有 [DoorlockOption] Password，Install.ini 中也没有 "
                               "[Install] LockDbPassword，将以空密码连接门锁数据库。 (no lock-database password is set: "
                               "the lock database is connected with an empty one)");
    } else if (PasswordCipher::IsProtected(stored)) {
        // A sealed empty password comes back as empty text and adds no notice; only nullopt, which
        // also ends as empty text, does.
        const auto recovered = cipher_.Unprotect(stored);
        Password = recovered.value_or("");
        if (!recovered)
            notices_.push_back("Option.ini 中的门锁数据库密码无法解开(密钥文件 " + cipher_.KeyFileName().string() +
                               " 丢失、已更换或密码已损坏)，将以空密码连接门锁数据库。请在门锁选项中重新输入密码。 (the "
                               "lock-database password cannot be opened: its key file is missing or replaced, or the "
                               "password is damaged; an empty one is used until it is entered again)");
    } else {
        Password = stored;
    }
}

void TOption::Save()
{
    // Sealed first, so a key file that cannot be made leaves the file as it was.
    const std::string protectedPassword = cipher_.Protect(Password);
    IniFile ini(IniFileName);
    ini.WriteString(Section, "DataSource", DataSource);
    ini.WriteString(Section, "UserName", UserName);
    ini.WriteString(Section, "Password", protectedPassword);
}
