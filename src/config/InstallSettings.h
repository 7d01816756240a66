#pragma once

#include <filesystem>
#include <string>

// The installation's own settings, written by the install step into
// Install.ini beside the programs: the default passwords (so that no
// password is compiled into a program) and the branding of the About box.
struct InstallSettings {
    std::string AdminPassword;       // default administrator password
    std::string LockDbPassword;      // default lock-database password
    std::string TestCardPassword;    // default test card password
    std::string Copyright;           // the maker's copyright line
    std::string Company;             // the maker's company name
    std::filesystem::path ProductPicture;  // the About picture: the folder's, else the programs'

    // Reads folder/Install.ini: GBK, or UTF-8 when it starts with a UTF-8
    // byte-order mark. A missing file or key leaves the value empty.
    static InstallSettings Load(const std::filesystem::path& folder);
};
