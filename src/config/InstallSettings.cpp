#include "config/InstallSettings.h"

#include "config/IniFile.h"

InstallSettings InstallSettings::Load(const std::filesystem::path& folder)
{
    // GBK like every file of the installation, unless an editor saved it as
    // UTF-8 with a byte-order mark.
    const IniFile ini(folder / "Install.ini", IniFile::Encoding::Utf8WhenMarked);
    InstallSettings s;
    s.AdminPassword = ini.ReadString("Install", "AdminPassword", "");
    s.LockDbPassword = ini.ReadString("Install", "LockDbPassword", "");
    s.TestCardPassword = ini.ReadString("Install", "TestCardPassword", "");
    s.Copyright = ini.ReadString("Branding", "Copyright", "");
    s.Company = ini.ReadString("Branding", "Company", "");
    const std::string picture = ini.ReadString("Branding", "ProductPicture", "");
    if (!picture.empty())
        s.ProductPicture = folder / std::filesystem::path(picture).filename();
    return s;
}
