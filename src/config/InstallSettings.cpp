#include "config/InstallSettings.h"

#include "common/ProgramFolder.h"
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
    // A site's own picture in its folder, else the one shipped with the
    // programs (a package keeps the two folders apart).
    if (!picture.empty()) {
        const std::filesystem::path name = std::filesystem::path(picture).filename();
        std::error_code ec;
        s.ProductPicture = std::filesystem::exists(folder / name, ec) ? folder / name : ProgramFolder() / name;
    }
    return s;
}
