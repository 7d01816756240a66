#include "encoder/Option.h"

#include "config/IniFile.h"

namespace {
constexpr std::string_view Section = "DoorlockOption";
} // namespace

TOption::TOption(std::filesystem::path iniFileName, std::string defaultPassword)
    : IniFileName(std::move(iniFileName)),
      Password(defaultPassword),
      defaultPassword_(std::move(defaultPassword)),
      cipher_(IniFileName.parent_path() / "Option.key")
{
}

void TOption::Load()
{
    const IniFile ini(IniFileName);
    DataSource = ini.ReadString(Section, "DataSource", "localhost");
    UserName = ini.ReadString(Section, "UserName", "TarvoTest");
    const std::string stored = ini.ReadString(Section, "Password", defaultPassword_);
    Password = PasswordCipher::IsProtected(stored) ? cipher_.Unprotect(stored).value_or("") : stored;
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
