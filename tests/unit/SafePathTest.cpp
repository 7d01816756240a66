/*
 * Builds small file trees in temporary folders and checks which code paths are accepted for
 * loading. The table cases drive SafePath directly: each tree is laid out entry by entry, one path
 * in it is judged, and both the reason and the resolved path are compared. The fixture tests go
 * one level up, through EncoderLibraryCode, where a refusal must also name the setting that caused
 * it. Reasons are matched as parts of the message, so rewording them in SafePath breaks these
 * tests.
 */
#include "common/SafePath.h"
#include "encoder/EncoderLibraryCode.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Must differ from root and from the user running the tests, or the ownership cases would have
// nothing to refuse.
constexpr uid_t Nobody = 65534;

// One entry of a case's tree, made in a fresh temporary folder (0700, in
// the sticky /tmp) in this order.
struct Entry {
    // Entries are made in list order and parents are not created on demand, so a folder has to
    // come before whatever lies in it.
    std::string Path;    // relative to the case's folder
    mode_t Mode;
    bool Folder = false;
    std::string LinkTo;  // a symbolic link to this (relative to the case's folder)
    uid_t Owner = static_cast<uid_t>(-1);  // -1: the running user
};

// Equals the default of Entry::Owner; the test compares against it to leave the owner alone.
constexpr uid_t Me = static_cast<uid_t>(-1);

Entry File(std::string path, mode_t mode, uid_t owner = Me) { return Entry{std::move(path), mode, false, "", owner}; }
Entry Folder(std::string path, mode_t mode, uid_t owner = Me) { return Entry{std::move(path), mode, true, "", owner}; }
// The mode of 0 is never applied, because the test leaves the loop step before chmod for a link.
Entry Link(std::string path, std::string to) { return Entry{std::move(path), 0, false, std::move(to), Me}; }

struct SafeCase {
    const char* Name;
    std::vector<Entry> Tree;
    std::string Checked;
    SafePath::Kind Kind;
    // Relative to the case's folder like the other paths; these stand for the folders the service
    // writes.
    std::vector<std::string> UnsafeFolders;
    std::string Problem;   // a part of the reason, empty when safe
    std::string Resolved;  // where the check ended, empty: Checked itself
    // Comes last with a default, so that only the rows that change an owner need to mention it.
    bool NeedsRoot = false;
};

class SafePathTable : public ::testing::TestWithParam<SafeCase> {};

TEST_P(SafePathTable, DecidesAsTheOwnersAndModesSay)
{
    const SafeCase& c = GetParam();
    if (c.NeedsRoot && ::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a file to another user";
    TempDir dir;
    for (const Entry& entry : c.Tree) {
        const std::filesystem::path path = dir / entry.Path;
        // Links are finished here because chmod follows them: in LinkResolvedToASafeFile it would
        // put mode 0 on lib/x.so in place of its 0644.
        if (!entry.LinkTo.empty()) {
            std::filesystem::create_symlink(dir / entry.LinkTo, path);
            continue;
        }
        if (entry.Folder) {
            std::filesystem::create_directory(path);
        } else {
            WriteBytes(path, "code");
        }
        // The mode is set after creation since the umask filters creation modes: under 022 a
        // folder asked for with 0775 would come out as 0755, and the case would no longer test
        // group write.
        ASSERT_EQ(::chmod(path.c_str(), entry.Mode), 0);
        if (entry.Owner != Me) {
            ASSERT_EQ(::chown(path.c_str(), entry.Owner, entry.Owner), 0);
        }
    }
    std::vector<std::filesystem::path> unsafe;
    for (const std::string& folder : c.UnsafeFolders)
        unsafe.push_back(dir / folder);

    const SafePath::Verdict verdict = SafePath::ForThisUser(unsafe).Check(dir / c.Checked, c.Kind);

    // An empty Problem needs its own branch: searching for an empty string succeeds in any text,
    // so the find below would pass whatever the verdict.
    if (c.Problem.empty()) {
        EXPECT_TRUE(verdict.Safe()) << verdict.Problem;
    } else {
        EXPECT_NE(verdict.Problem.find(c.Problem), std::string::npos) << verdict.Problem;
    }
    // Only the temporary folder goes through canonical, in case it is itself reached by a link.
    // The whole path can't, because canonical throws for the absent file of the Missing case.
    // Refused paths are compared too: LinkIntoTheServicesFolder must end at data/x.so.
    const std::filesystem::path resolved = std::filesystem::canonical(dir.Path()) / (c.Resolved.empty() ? c.Checked : c.Resolved);
    EXPECT_EQ(verdict.Resolved, resolved);
}

using K = SafePath::Kind;
constexpr const char* Writable = "writable by group or others";
constexpr const char* Owner = "neither root nor the user running the program";

// The modes differ by single bits: 0664 adds group write and 0646 adds write for others. In a
// 01777 folder the sticky bit stops other users from renaming or deleting x.so, so it passes,
// while 0777 lets them swap it. For links, the folders of the target count: open/x.so passes
// because it ends in lib, and the reverse is refused. BesideTheServicesFolder guards against
// comparing paths as plain text, since "database.so" begins with "data" but is not inside it.
INSTANTIATE_TEST_SUITE_P(
    Cases, SafePathTable,
    ::testing::Values(
        SafeCase{"OwnFileInOwnFolder", {Folder("lib", 0755), File("lib/x.so", 0644)}, "lib/x.so", K::File, {}, "", ""},
        SafeCase{"GroupWritableFile", {Folder("lib", 0755), File("lib/x.so", 0664)}, "lib/x.so", K::File, {}, Writable, ""},
        SafeCase{"OtherWritableFile", {Folder("lib", 0755), File("lib/x.so", 0646)}, "lib/x.so", K::File, {}, Writable, ""},
        SafeCase{"GroupWritableFolderAbove",
                 {Folder("a", 0775), Folder("a/lib", 0755), File("a/lib/x.so", 0644)}, "a/lib/x.so", K::File, {},
                 Writable, ""},
        SafeCase{"StickyFolderWritableByAll", {Folder("tmp", 01777), File("tmp/x.so", 0644)}, "tmp/x.so", K::File, {},
                 "", ""},
        SafeCase{"FolderWritableByAllWithoutSticky", {Folder("tmp", 0777), File("tmp/x.so", 0644)}, "tmp/x.so",
                 K::File, {}, Writable, ""},
        SafeCase{"LinkResolvedToASafeFile",
                 {Folder("open", 0777), Folder("lib", 0755), File("lib/x.so", 0644), Link("open/x.so", "lib/x.so")},
                 "open/x.so", K::File, {}, "", "lib/x.so"},
        SafeCase{"LinkResolvedToAnUnsafeFile",
                 {Folder("lib", 0755), Folder("open", 0775), File("open/x.so", 0644), Link("lib/x.so", "open/x.so")},
                 "lib/x.so", K::File, {}, Writable, "open/x.so"},
        SafeCase{"Missing", {Folder("lib", 0755)}, "lib/x.so", K::File, {}, "cannot be reached", ""},
        SafeCase{"FolderWhereAFileIsWanted", {Folder("lib", 0755)}, "lib", K::File, {}, "not a regular file", ""},
        SafeCase{"FileWhereAFolderIsWanted", {File("x", 0644)}, "x", K::Folder, {}, "not a folder", ""},
        SafeCase{"InsideTheServicesFolder", {Folder("data", 0700), File("data/x.so", 0600)}, "data/x.so", K::File,
                 {"data"}, "inside a folder the service writes", ""},
        SafeCase{"DeepInsideTheServicesFolder",
                 {Folder("data", 0700), Folder("data/lib", 0700), File("data/lib/x.so", 0600)}, "data/lib/x.so", K::File,
                 {"data"}, "inside a folder the service writes", ""},
        SafeCase{"LinkIntoTheServicesFolder",
                 {Folder("data", 0700), File("data/x.so", 0600), Folder("lib", 0755), Link("lib/x.so", "data/x.so")},
                 "lib/x.so", K::File, {"data"}, "inside a folder the service writes", "data/x.so"},
        SafeCase{"BesideTheServicesFolder", {Folder("data", 0700), File("database.so", 0644)}, "database.so", K::File,
                 {"data"}, "", ""},
        SafeCase{"AnotherUsersFile", {Folder("lib", 0755), File("lib/x.so", 0644, Nobody)}, "lib/x.so",
                 K::File, {}, Owner, "", true},
        SafeCase{"AnotherUsersFolder",
                 {Folder("lib", 0755, Nobody), File("lib/x.so", 0644)}, "lib/x.so", K::File, {}, Owner, "", true}),
    [](const ::testing::TestParamInfo<SafeCase>& info) { return std::string(info.param.Name); });

// What [EncoderLibrary] names in a site whose data and log folders are
// apart from the programs, as the package lays it out.
class EncoderLibraryCodeTest : public ::testing::Test {
protected:
    EncoderLibraryCodeTest()
    {
        for (const char* folder : {"programs", "data", "logs", "lib"})
            std::filesystem::create_directory(dir / folder);
        for (const char* file : {"programs/librvk7400.so", "data/evil.so", "logs/evil.so", "lib/maker.so", "lib/maker.dll"})
            WriteBytes(dir / file, "code");
        // The order matters: the first folder holds the programs, the other two are the ones the
        // service writes and code is refused from.
        folders = {dir / "programs", dir / "data", dir / "logs"};
    }

    // Reads folders at the time of the call, so a test can replace them first. WinePrefix is left
    // at its default.
    EncoderLibraryCode Resolve(EncoderLibrarySettings::LibraryMode mode, std::string library, std::string wine = "")
    {
        EncoderLibrarySettings settings;
        settings.Mode = mode;
        settings.Library = std::move(library);
        settings.Wine = std::move(wine);
        return EncoderLibraryCode::Resolve(settings, folders);
    }

    // A new fixture is built for each test, so folders changed or files added by one test don't
    // reach the next.
    TempDir dir;
    EncoderLibraryCode::Folders folders;
};

using Mode = EncoderLibrarySettings::LibraryMode;

TEST_F(EncoderLibraryCodeTest, NothingIsTakenFromTheServicesFolders)
{
    // No evil.so exists in programs, so the expected reason also shows that a bare name is not
    // looked up there; that would give "cannot be reached". The second name must have its ".."
    // resolved before the folders are compared.
    for (const char* library : {"evil.so", "../logs/evil.so"}) {
        const EncoderLibraryCode code = Resolve(Mode::Process, library);
        ASSERT_EQ(code.Problems.size(), 1u) << library;
        EXPECT_NE(code.Problems[0].find("[EncoderLibrary] Library="), std::string::npos) << code.Problems[0];
        EXPECT_NE(code.Problems[0].find("inside a folder the service writes"), std::string::npos) << code.Problems[0];
    }
    // The library in lib is acceptable, so the single problem has to come from the Wine program.
    const EncoderLibraryCode wine = Resolve(Mode::Wine, (dir / "lib/maker.dll").string(), (dir / "data/evil.so").string());
    ASSERT_EQ(wine.Problems.size(), 1u);
    EXPECT_NE(wine.Problems[0].find("[EncoderLibrary] Wine="), std::string::npos) << wine.Problems[0];
}

TEST_F(EncoderLibraryCodeTest, SafeCodeIsResolvedAndTheDefaultPrefixIsTheServices)
{
    const EncoderLibraryCode process = Resolve(Mode::Process, "");
    // The streamed message is evaluated only when the expectation fails, which is when the list
    // has a first element.
    EXPECT_TRUE(process.Problems.empty()) << process.Problems[0];
    EXPECT_EQ(process.Library, std::filesystem::canonical(dir / "programs/librvk7400.so"));

    // lib is outside all three folders and still accepted: code may come from elsewhere as long as
    // the service can't write there.
    const EncoderLibraryCode wine = Resolve(Mode::Wine, (dir / "lib/maker.dll").string());
    EXPECT_TRUE(wine.Problems.empty()) << wine.Problems[0];
    EXPECT_EQ(wine.Library, std::filesystem::canonical(dir / "lib/maker.dll"));
    // Not there yet: Wine makes it in the data folder, which is safe for it.
    EXPECT_EQ(wine.WinePrefix, std::filesystem::canonical(dir / "data") / "wine");
}

TEST_F(EncoderLibraryCodeTest, APrefixOthersCanWriteIsRefused)
{
    // Puts a folder where the default prefix would be, so the prefix is judged by its own mode
    // instead of being absent. The library stays valid, which keeps the count at one problem.
    std::filesystem::create_directory(dir / "data/wine");
    ::chmod((dir / "data/wine").c_str(), 0777);
    const EncoderLibraryCode code = Resolve(Mode::Wine, (dir / "lib/maker.dll").string());
    ASSERT_EQ(code.Problems.size(), 1u);
    EXPECT_NE(code.Problems[0].find("WinePrefix="), std::string::npos) << code.Problems[0];
}

TEST_F(EncoderLibraryCodeTest, ASiteInOneFolderMayKeepItsLibraryThere)
{
    // With one folder in all three roles, being in the service's folder can't be a reason to
    // refuse, or the default library itself would be rejected.
    folders = {dir / "programs", dir / "programs", dir / "programs"};
    const EncoderLibraryCode code = Resolve(Mode::Process, "librvk7400.so");
    EXPECT_TRUE(code.Problems.empty()) << code.Problems[0];
}

} // namespace
