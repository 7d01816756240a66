// The install step: a staged install (DESTDIR) lays out the whole program
// folder under the stage, the site's files are owner-only, and installing
// again keeps them.
#include "support/ProgramFolderFixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>

namespace {

unsigned Mode(const std::filesystem::path& file)
{
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

const char* const SiteFiles[] = {"Install.ini", "Client.db", "encodersim.db"};

} // namespace

TEST(InstallTest, SiteFilesAreOwnerOnly)
{
    ProgramFolderFixture folder;
    ASSERT_TRUE(folder.Installed()) << ReadBytes(folder / "install.out");
    for (const char* name : SiteFiles)
        EXPECT_EQ(Mode(folder / name), 0600u) << name;
    for (const char* name : {"lockgate", "pmsclient", "encodersim", "librvk7400.so", "Client.sql", "product.jpg"})
        EXPECT_TRUE(std::filesystem::exists(folder / name)) << name;
}

TEST(InstallTest, StagedInstallHonoursDestdirAndKeepsTheSiteFiles)
{
    TempDir stage;
    const auto install = [&] {
        return RunCommand({"/usr/bin/env", "DESTDIR=" + stage.Path().string(), LOCKGATE_CMAKE_COMMAND, "--install",
                           LOCKGATE_BUILD_DIR, "--prefix", "/opt/lockgate"},
                          stage / "install.out");
    };
    ASSERT_EQ(install(), 0) << ReadBytes(stage / "install.out");
    const std::filesystem::path folder = stage / "opt/lockgate";
    for (const char* name : {"lockgate", "pmsclient", "encodersim", "librvk7400.so", "Client.sql", "product.jpg"})
        EXPECT_TRUE(std::filesystem::exists(folder / name)) << name;
    for (const char* name : SiteFiles)
        EXPECT_EQ(Mode(folder / name), 0600u) << name;
    // Nothing of the package's own files lands in a plain install.
    EXPECT_FALSE(std::filesystem::exists(stage / "lib/systemd"));
    EXPECT_FALSE(std::filesystem::exists(stage / "usr"));

    // The site's changes survive a second install.
    WriteBytes(folder / "Install.ini", ReadBytes(folder / "Install.ini") + "; changed by the site\r\n");
    std::map<std::string, std::string> before;
    for (const char* name : SiteFiles)
        before[name] = ReadBytes(folder / name);
    ASSERT_EQ(install(), 0) << ReadBytes(stage / "install.out");
    for (const char* name : SiteFiles)
        EXPECT_EQ(ReadBytes(folder / name), before[name]) << name;
}

TEST(InstallTest, TheWindowsHostsAndTheWindowsStandInAreInTheProgramFolder)
{
#ifndef LOCKGATE_WINDOWS_BUILD
    GTEST_SKIP() << "no mingw-w64 cross compilers: no Windows files are built";
#else
    ProgramFolderFixture folder;
    ASSERT_TRUE(folder.Installed()) << ReadBytes(folder / "install.out");
    for (const char* name : {"rvkhost-x86_64.exe", "rvkhost-i686.exe"}) {
        EXPECT_TRUE(std::filesystem::is_regular_file(folder / name)) << name;
        EXPECT_EQ(Mode(folder / name) & 0111, 0111u) << name;
    }
    for (const char* name : {"rvk7400-standin-x86_64.dll", "rvk7400-standin-i686.dll"})
        EXPECT_TRUE(std::filesystem::is_regular_file(folder / "windows-stand-in" / name)) << name;
#endif
}
