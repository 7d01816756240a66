// The install step: a staged install (DESTDIR) lays out the whole program
// folder under the stage, the site's files are owner-only, installing
// again keeps them, and a record store of an earlier version is upgraded
// in place.
#include "support/ClientDb.h"
#include "support/ProgramFolderFixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>

namespace {

// Returns the permission bits together with set-id and sticky bits, so a comparison with 0600 is
// exact. A file that cannot be examined gives 0, which makes the owner-only checks fail for a
// missing file too.
unsigned Mode(const std::filesystem::path& file)
{
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Files that belong to the site once installed: the tests expect mode 0600 on each and the same
// bytes after a second install.
const char* const SiteFiles[] = {"Install.ini", "Client.db", "encodersim.db"};

// A staged install of the build: the program folder under a stage.
class StagedInstall {
public:
    // DESTDIR is put in front of the prefix, so /opt/lockgate ends up as opt/lockgate under the
    // stage. Calling this again on the same object installs over the folder already there, which
    // is how the upgrade tests reach an existing record store.
    int Run()
    {
        return RunCommand({"/usr/bin/env", "DESTDIR=" + stage.Path().string(), LOCKGATE_CMAKE_COMMAND, "--install",
                           LOCKGATE_BUILD_DIR, "--prefix", "/opt/lockgate"},
                          stage / "install.out");
    }
    std::string Output() const { return ReadBytes(stage / "install.out"); }
    std::filesystem::path Folder() const { return stage / "opt/lockgate"; }

private:
    TempDir stage;
};

// The record store as the first versions made it: the same tables, only
// the index of RoomNo.
constexpr const char* FirstSchema =
    "PRAGMA journal_mode=WAL;"
    "CREATE TABLE T_Room (RoomNo TEXT NOT NULL PRIMARY KEY, LastCheckInTime TEXT);"
    "CREATE TABLE T_IssueCardRecord (RegisterId TEXT, CardNo TEXT, RoomNo TEXT, CardType INTEGER,"
    " LastCheckInTime TEXT, CheckInTime TEXT, CheckOutTime TEXT, IsCopy INTEGER, GuestName TEXT,"
    " OpratingTime TEXT);"
    "CREATE INDEX IX_IssueCardRecord_RoomNo ON T_IssueCardRecord(RoomNo);";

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
    // Both calls use the same stage, so the second one meets the files of the first.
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
    // Taken after the edit of Install.ini and before the second install. An install that put the
    // shipped Install.ini back would lose the added line and differ here; both databases are
    // compared byte for byte as well.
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
    // Without the cross compilers the test is reported as skipped, not passed, and the checks
    // below are not even compiled.
    GTEST_SKIP() << "no mingw-w64 cross compilers: no Windows files are built";
#else
    ProgramFolderFixture folder;
    ASSERT_TRUE(folder.Installed()) << ReadBytes(folder / "install.out");
    for (const char* name : {"rvkhost-x86_64.exe", "rvkhost-i686.exe"}) {
        EXPECT_TRUE(std::filesystem::is_regular_file(folder / name)) << name;
        // The mask keeps the execute bits of owner, group and others, and all three must be set:
        // 0755 gives 0111 and passes, 0744 gives 0100 and fails.
        EXPECT_EQ(Mode(folder / name) & 0111, 0111u) << name;
    }
    for (const char* name : {"rvk7400-standin-x86_64.dll", "rvk7400-standin-i686.dll"})
        EXPECT_TRUE(std::filesystem::is_regular_file(folder / "windows-stand-in" / name)) << name;
#endif
}

TEST(InstallTest, AnEarlierRecordStoreGetsTheNewIndexesAndKeepsItsRows)
{
    StagedInstall install;
    ASSERT_EQ(install.Run(), 0) << install.Output();
    const std::filesystem::path db = install.Folder() / "Client.db";
    // The new store has to go first: FirstSchema uses plain CREATE TABLE, which fails on a table
    // that already exists.
    std::filesystem::remove(db);
    RunSql(db, FirstSchema, true);
    // R1 fills every column, with a guest name outside ASCII; R2 leaves all but four columns NULL.
    // The upgrade has to carry both kinds of row unchanged.
    RunSql(db, "INSERT INTO T_IssueCardRecord VALUES ('R1', '1001', '000801', 1, '2026-03-14 12:00:00', "
               "'2026-03-14 12:00:00', '2026-03-16 12:00:00', 0, '客人', '2026-03-14 12:00:05'), "
               "('R2', NULL, '000802', 1, NULL, NULL, NULL, 1, NULL, NULL);"
               "INSERT INTO T_Room VALUES ('000801', '2026-03-14 12:00:00');");
    // The file was made anew by the test, so its mode is set to 0600 here. The last check then
    // tells whether the upgrade left it owner-only.
    std::filesystem::permissions(db, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // Reads the whole content in a comparable form. The order by rowid shows rows that were moved
    // as well as changed, and the "rooms:" entry keeps the rows of the two tables apart.
    const auto rows = [&db] {
        std::vector<std::string> all = JoinedRows(db, "SELECT * FROM T_IssueCardRecord ORDER BY rowid");
        all.push_back("rooms:");
        for (const std::string& room : JoinedRows(db, "SELECT * FROM T_Room"))
            all.push_back(room);
        return all;
    };
    const std::vector<std::string> before = rows();
    // sqlite_master keeps the CREATE text of each table, so an added column would show here even
    // if the old rows still looked the same.
    const std::vector<std::string> tables =
        JoinedRows(db, "SELECT name, sql FROM sqlite_master WHERE type = 'table' ORDER BY name");

    ASSERT_EQ(install.Run(), 0) << install.Output();
    EXPECT_EQ(rows(), before);
    // The tables are as an earlier version knows them: it still reads and
    // writes the file.
    EXPECT_EQ(JoinedRows(db, "SELECT name, sql FROM sqlite_master WHERE type = 'table' ORDER BY name"), tables);
    // IX_IssueCardRecord_RoomNo of the first schema must be gone, with the index on RoomNo and
    // OpratingTime in its place. The filter on tbl_name leaves out the index SQLite makes by
    // itself for the text primary key of T_Room.
    EXPECT_EQ(JoinedRows(db, "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'T_IssueCardRecord' "
                             "ORDER BY name"),
              (std::vector<std::string>{"IX_IssueCardRecord_OpratingTime", "IX_IssueCardRecord_RegisterId",
                                        "IX_IssueCardRecord_RoomNo_OpratingTime"}));
    EXPECT_EQ(Mode(db), 0600u);
}

TEST(InstallTest, ARecordStoreThatCannotBeUpgradedIsLeftAsItIs)
{
    StagedInstall install;
    ASSERT_EQ(install.Run(), 0) << install.Output();
    const std::filesystem::path db = install.Folder() / "Client.db";
    std::filesystem::remove(db);
    // Plain text has no SQLite header, so no upgrade statement can work on this file.
    WriteBytes(db, "the site's records, in no database");
    // The install must still succeed: a store it cannot upgrade is reported in the output and does
    // not fail the step.
    ASSERT_EQ(install.Run(), 0) << install.Output();
    EXPECT_EQ(ReadBytes(db), "the site's records, in no database");
    // SQLite puts these two files beside a database in WAL mode; the attempt must not leave them
    // behind.
    for (const char* beside : {"Client.db-wal", "Client.db-shm"})
        EXPECT_FALSE(std::filesystem::exists(install.Folder() / beside)) << beside;
    EXPECT_NE(install.Output().find("Client.db kept as it was"), std::string::npos) << install.Output();
}
