/*
 * Runs the settings commands against a throwaway data folder and checks their exit status, their
 * text and the files they leave. A test builds a data folder, spoils or rewrites something in it,
 * runs a command through Check, Print or Feed, which pair the returned status with the captured
 * output, and then compares that pair with what is expected. In the parameterised suites the
 * change to the folder travels in the case table as a function or a flag. The password commands
 * are judged by loading Option.ini afresh from disk, so what counts is what was really stored.
 */
#include "service/Administration.h"

#include "common/SiteFolders.h"
#include "config/SysOption.h"
#include "encoder/Option.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>

namespace {

// Both addresses are loopback, so the check that ListenAddress belongs to this machine holds on
// whatever host runs the tests. The text must end inside [SysOption] and with a line end, because
// the helpers further down append keys and sections straight after it.
constexpr const char* CleanOption = "[SysOption]\r\n"
                                    "ListenAddress=127.0.0.1\r\n"
                                    "AllowedPmsAddresses=127.0.0.1\r\n";
// These two passwords are repeated as constructor arguments where tests load TSysOption and
// TOption again, so a change here has to be made there too.
constexpr const char* CleanInstall = "[Install]\r\n"
                                     "AdminPassword=Vokh-admin-17\r\n"
                                     "LockDbPassword=Vokh-lock-17\r\n";

// A data folder set up as a site's would be: both files there, owner-only.
class SiteFolder {
public:
    // The members are built before this body runs, so dir already exists when the two files are
    // written into it. Data and Logs share the one folder.
    SiteFolder()
    {
        WriteSecret("Option.ini", CleanOption);
        WriteSecret("Install.ini", CleanInstall);
        folders.Data = dir.Path();
        folders.Logs = dir.Path();
    }

    // The chmod comes after the write, so the final mode is 0600 whatever the umask or the earlier
    // mode of the file. A case that wants a wider mode has to set it after this call. The method
    // is const because it changes the disk and no member, which lets the case functions take a
    // const SiteFolder.
    void WriteSecret(const std::string& name, const std::string& bytes) const
    {
        WriteBytes(dir / name, bytes);
        ::chmod((dir / name).c_str(), 0600);
    }
    std::filesystem::path Option() const { return dir / "Option.ini"; }

    TempDir dir;
    // What the commands under test are given; both paths in it point into dir.
    SiteFolders folders;
};

// Status is 0 when the command passes and 1 when it reports a problem or refuses; Output is all it
// wrote to its stream.
struct Outcome {
    int Status;
    std::string Output;
};

Outcome Check(const SiteFolders& folders)
{
    std::ostringstream out;
    const int status = CheckSettings(folders, out);
    return {status, out.str()};
}

} // namespace

// The baseline for the fault cases: the untouched folder gives no output at all, not even a note,
// so a line found after a change comes from that change.
TEST(CheckSettingsTest, CleanFolderHasNoProblem)
{
    const SiteFolder site;
    const Outcome outcome = Check(site.folders);
    EXPECT_EQ(outcome.Status, 0);
    EXPECT_EQ(outcome.Output, "");
}

// One fault of the data folder, and a word of the line that must name it.
struct FaultCase {
    // Becomes part of the test's name through the lambda at the end of the suite, so it must be
    // unique there and made of letters and digits.
    const char* Name;
    // Applied to a folder that is complete and clean, just before the check runs.
    std::function<void(const SiteFolder&)> Break;
    // Looked for as a plain substring of a single line. It may run from the Chinese text into the
    // English words, as the ListenAddress case does.
    const char* Named;
};

class CheckSettingsFaultTest : public ::testing::TestWithParam<FaultCase> {};

// One matching line is enough and further lines are allowed, but each line printed has to keep the
// two-language form. The status must be 1, which sets a fault apart from a note.
TEST_P(CheckSettingsFaultTest, FaultIsNamedOnItsOwnLine)
{
    const SiteFolder site;
    GetParam().Break(site);
    const Outcome outcome = Check(site.folders);
    EXPECT_EQ(outcome.Status, 1);
    std::istringstream lines(outcome.Output);
    std::string line;
    bool named = false;
    // getline takes off the line feed but would leave a carriage return, and then the test for a
    // closing parenthesis would fail.
    while (std::getline(lines, line)) {
        named = named || line.find(GetParam().Named) != std::string::npos;
        // Every line ends with its English words in parentheses, after
        // the Chinese.
        const std::size_t open = line.rfind(" (");
        // This has to be an ASSERT: with npos the iterator computed below would point outside the
        // line. The search runs from the right because a message can hold an earlier pair of
        // parentheses; in "无效 (not valid): 应为 主机:端口 (must be HOST:PORT)" the part tested starts at
        // "(must be".
        ASSERT_NE(open, std::string::npos) << line;
        EXPECT_TRUE(line.ends_with(')')) << line;
        // Where char is signed, the bytes of Chinese text are negative and would pass as below
        // 0x80 without the cast.
        EXPECT_TRUE(std::all_of(line.begin() + static_cast<std::ptrdiff_t>(open), line.end(),
                                [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
            << line;
    }
    EXPECT_TRUE(named) << outcome.Output;
    // getline also returns a last line that has no line feed, so the loop above cannot notice a
    // missing one.
    EXPECT_TRUE(outcome.Output.ends_with('\n'));
}

namespace {

// Option.ini with the clean settings and one more line in [SysOption].
std::function<void(const SiteFolder&)> SysOptionWith(const std::string& line)
{
    // The line falls into [SysOption] because that is the last section of the clean text. The
    // capture is by value, since the function runs in the test, long after the argument is gone.
    return [=](const SiteFolder& site) { site.WriteSecret("Option.ini", std::string(CleanOption) + line + "\r\n"); };
}

// Option.ini with the clean settings and one more section.
std::function<void(const SiteFolder&)> OptionWith(const std::string& section, const std::string& lines)
{
    // Several keys can be passed in one string, joined by "\r\n"; the last of them gets its line
    // end here.
    return [=](const SiteFolder& site) {
        site.WriteSecret("Option.ini", std::string(CleanOption) + "[" + section + "]\r\n" + lines + "\r\n");
    };
}

std::function<void(const SiteFolder&)> OptionReplaced(const std::string& bytes)
{
    // Nothing of the clean settings stays, so the bytes have to bring their own allow list unless
    // its absence is the fault wanted.
    return [=](const SiteFolder& site) { site.WriteSecret("Option.ini", bytes); };
}

// Changes the mode alone and leaves the content as the constructor wrote it.
std::function<void(const SiteFolder&)> Mode(const std::string& name, mode_t mode)
{
    return [=](const SiteFolder& site) { ::chmod((site.dir / name).c_str(), mode); };
}

// HTTPS on the clean settings, its private key console.key with that mode.
std::function<void(const SiteFolder&)> ConsoleKeyWithMode(mode_t mode)
{
    // Certificate names a file that is there, which leaves the key as the thing that differs
    // between the cases using this.
    return [=](const SiteFolder& site) {
        site.WriteSecret("Option.ini", std::string(CleanOption) +
                                           "[Console]\r\nPort=8443\r\nListenAddress=0.0.0.0\r\n"
                                           "Certificate=Install.ini\r\nPrivateKey=console.key\r\n");
        // Written without WriteSecret because the mode is what is being tried; the chmod after it
        // sets the exact bits, free of the umask.
        WriteBytes(site.dir / "console.key", "key");
        ::chmod((site.dir / "console.key").c_str(), mode);
    };
}

} // namespace

// The third value of a case quotes the message itself, often in both languages, so rewording a
// message means changing it here as well. A case changes as little of the clean folder as its
// fault needs.
INSTANTIATE_TEST_SUITE_P(
    Faults, CheckSettingsFaultTest,
    ::testing::Values(
        FaultCase{"ConsoleOnAnotherDeskWithoutHttps", OptionWith("Console", "Port=8890\r\nListenAddress=0.0.0.0"),
                  "[Console] ListenAddress=0.0.0.0"},
        FaultCase{"ConsoleKeyMissing",
                  OptionWith("Console", "Port=8443\r\nListenAddress=0.0.0.0\r\nCertificate=Option.ini\r\n"
                                        "PrivateKey=console.key"),
                  "console.key"},
        // The console's own reason for not starting with that key.
        FaultCase{"ConsoleKeyOpenToOthers", ConsoleKeyWithMode(0644),
                  "console.key 可被其他用户读取或修改（权限应为 0600 或 0400，例如 chmod 600）"},
        FaultCase{"ConsoleKeyOpenToItsGroup", ConsoleKeyWithMode(0640), "，网页控制台不会启动 (the console does not start)"},
        FaultCase{"InstallIniMissing", [](const SiteFolder& s) { std::filesystem::remove(s.dir / "Install.ini"); },
                  "Install.ini"},
        FaultCase{"OptionIniIsAFolder",
                  [](const SiteFolder& s) {
                      // The file has to go first, as a directory cannot be created under a name
                      // that a regular file holds.
                      std::filesystem::remove(s.Option());
                      std::filesystem::create_directory(s.Option());
                  },
                  "Option.ini"},
        FaultCase{"InstallIniIsALink",
                  [](const SiteFolder& s) {
                      std::filesystem::remove(s.dir / "Install.ini");
                      // The link's target does not exist: the name is there in the folder, but
                      // following it finds nothing. The old file is removed first because a link
                      // cannot be made over an existing name.
                      std::filesystem::create_symlink(s.dir / "nothing-here", s.dir / "Install.ini");
                  },
                  "Install.ini"},
        FaultCase{"InstallWithoutAdminPassword",
                  [](const SiteFolder& s) { s.WriteSecret("Install.ini", "[Install]\nLockDbPassword=x\n"); },
                  "Install.ini 中没有 [Install] AdminPassword"},
        FaultCase{"InstallWithoutLockDbPassword",
                  [](const SiteFolder& s) { s.WriteSecret("Install.ini", "[Install]\nAdminPassword=x\n"); },
                  "Install.ini 中没有 [Install] LockDbPassword"},
        FaultCase{"InstallIniReadableByGroup", Mode("Install.ini", 0640), "0640"},
        FaultCase{"KeyFileReadableByOthers",
                  [](const SiteFolder& s) {
                      // The clean folder has no Option.key, so the case makes one. WriteSecret
                      // leaves it at 0600, and the following chmod to 0604 adds read access for
                      // others but none for the group.
                      s.WriteSecret("Option.key", std::string(32, 'k'));
                      ::chmod((s.dir / "Option.key").c_str(), 0604);
                  },
                  "Option.key"},
        FaultCase{"ListenAddressNotOnThisMachine",
                  OptionReplaced("[SysOption]\nListenAddress=192.0.2.1\nAllowedPmsAddresses=127.0.0.1\n"),
                  "ListenAddress=192.0.2.1 不是本机的地址，接口监听服务器不会启动 (not an address of this machine"},
        FaultCase{"ListenAddressNotAnAddress",
                  OptionReplaced("[SysOption]\nListenAddress=10.0.0.256\nAllowedPmsAddresses=127.0.0.1\n"),
                  "ListenAddress=10.0.0.256"},
        FaultCase{"AllowListEntryNotAnAddress",
                  OptionReplaced("[SysOption]\nAllowedPmsAddresses=127.0.0.1, pms.hotel.lan\n"), "pms.hotel.lan"},
        FaultCase{"AllowListWithoutAnyAddress", OptionReplaced("[SysOption]\nAllowedPmsAddresses=pms\n"),
                  "没有有效的地址"},
        FaultCase{"NoAllowList", OptionReplaced("[SysOption]\nListenAddress=127.0.0.1\n"), "AllowedPmsAddresses"},
        FaultCase{"DoorlockPortAboveRange", SysOptionWith("DoorlockPortNo=70000"), "DoorlockPortNo=70000"},
        FaultCase{"PolicePortZero", SysOptionWith("PolicePortNo=0"), "PolicePortNo=0"},
        FaultCase{"PmsServerPortNegative", OptionWith("DoorlockOption", "PmsServerPort=-1"), "PmsServerPort=-1"},
        FaultCase{"RequestTimeoutZero", SysOptionWith("RequestTimeout=0"), "RequestTimeout=0"},
        FaultCase{"MaxConnectionsNegative", SysOptionWith("MaxConnections=-5"), "MaxConnections=-5"},
        FaultCase{"MaxConnectionsPerAddressZero", SysOptionWith("MaxConnectionsPerAddress=0"),
                  "MaxConnectionsPerAddress=0"},
        FaultCase{"FiasWithoutEncoderCode", OptionWith("Fias", "Mode=Client\r\nPort=5010"), "EncoderCode"},
        FaultCase{"FiasModeUnknown", OptionWith("Fias", "Mode=Both"), "Mode=Both"},
        FaultCase{"FiasDepartureTimeNotATime",
                  OptionWith("Fias", "Mode=Client\r\nPort=5010\r\nEncoderCode=1\r\nDepartureTime=25:99"),
                  "DepartureTime=25:99 不是 HH:MM 时间 (not an HH:MM time)"},
        FaultCase{"FiasDeskWithoutPort",
                  [](const SiteFolder& s) {
                      // The [Fias] section is complete, with mode, port and encoder code, so that
                      // the complaint is about the desk line, whose value has a host and no port.
                      s.WriteSecret("Option.ini", std::string(CleanOption) +
                                                      "[Fias]\r\nMode=Client\r\nPort=5010\r\nEncoderCode=1\r\n"
                                                      "[FiasDesks]\r\n2=192.168.1.22\r\n");
                  },
                  "[FiasDesks] 2=192.168.1.22 无效 (not valid): 应为 主机:端口 (must be HOST:PORT)"},
        FaultCase{"LogKeepDaysNotANumber", SysOptionWith("LogKeepDays=abc"), "LogKeepDays"},
        FaultCase{"LockDbPasswordCannotBeOpened", OptionWith("DoorlockOption", "Password=enc1:AAAAAAAA"),
                  "无法解开"},
        FaultCase{"EncoderLibraryOthersCanReplace",
                  [](const SiteFolder& s) {
                      // The folder that holds the library is what is open here: with mode 0777
                      // another user could put a different file under the library's name, whatever
                      // the mode of the library itself.
                      std::filesystem::create_directory(s.dir / "open");
                      ::chmod((s.dir / "open").c_str(), 0777);
                      WriteBytes(s.dir / "open/librvk7400.so", "code");
                      // The library path is relative and is meant to reach the file just written
                      // below the data folder.
                      s.WriteSecret("Option.ini", std::string(CleanOption) +
                                                      "[EncoderLibrary]\r\nMode=Process\r\nLibrary=open/librvk7400.so\r\n");
                  },
                  "not a safe path"},
        FaultCase{"NoAdminPasswordAnywhere",
                  [](const SiteFolder& s) { s.WriteSecret("Install.ini", "[Install]\nLockDbPassword=x\n"); },
                  "没有设置管理员密码"}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return info.param.Name; });

// What is no fault of a site set up by the guide: said, and --check passes.
struct NoteCase {
    // Also used as the test's name, under the same limits as the name of a fault case.
    const char* Name;
    // Applied to the clean folder before the check, like Break in the fault cases.
    std::function<void(const SiteFolder&)> Make;
    // Has to follow the path of Option.ini directly in the output, which is why the texts in the
    // table begin with a blank.
    const char* Said;
    mode_t OptionMode;  // Option.ini's mode after the check; 0: absent
};

class CheckSettingsNoteTest : public ::testing::TestWithParam<NoteCase> {};

// The check may repair a mode, so the file is looked at on disk afterwards and not just the text.
TEST_P(CheckSettingsNoteTest, IsSaidAndPasses)
{
    const SiteFolder site;
    GetParam().Make(site);
    const Outcome outcome = Check(site.folders);
    EXPECT_EQ(outcome.Status, 0) << outcome.Output;
    // Prefix, full path and text are searched as one string, so a note about another file cannot
    // satisfy the case.
    EXPECT_NE(outcome.Output.find(std::string("注意 (note): ") + site.Option().string() + GetParam().Said),
              std::string::npos)
        << outcome.Output;
    struct stat st {};
    const bool there = ::stat(site.Option().c_str(), &st) == 0;
    // Works both ways: a file that was absent must not have been created by the check, and one
    // that was there must still exist.
    EXPECT_EQ(there, GetParam().OptionMode != 0);
    if (there) {
        // The mask drops the file type bits that st_mode also carries and keeps the permission
        // bits together with setuid, setgid and sticky.
        EXPECT_EQ(st.st_mode & 07777, GetParam().OptionMode);
    }
}

// The file belongs to the user running the test here, and its mode is put right on the spot: 0644
// and 0620 both end as 0600. The Install.ini case with 0640 in the fault table is a problem
// instead.
INSTANTIATE_TEST_SUITE_P(
    Notes, CheckSettingsNoteTest,
    ::testing::Values(
        NoteCase{"OptionIniAbsentOnAFreshSite", [](const SiteFolder& s) { std::filesystem::remove(s.Option()); },
                 " 不存在，各项设置取默认值 (absent: every setting has its default)", 0},
        // As "sudo -u lockgate nano Option.ini" leaves a new file.
        NoteCase{"OptionIniAsAnEditorMadeIt", Mode("Option.ini", 0644),
                 " 的权限为 0644，已改为 0600，只有属主能访问其中的密码 (its mode was 0644", 0600},
        NoteCase{"OptionIniWritableByGroup", Mode("Option.ini", 0620), " 的权限为 0620，已改为 0600", 0600}),
    [](const ::testing::TestParamInfo<NoteCase>& info) { return info.param.Name; });

TEST(CheckSettingsTest, AnotherUsersOptionIniOpenToOthersIsAProblem)
{
    // Giving a file away with chown takes root, so an ordinary run skips the test.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the file to another user";
    const SiteFolder site;
    ::chmod(site.Option().c_str(), 0644);
    // The ids are plain numbers, and no account with them has to exist. With the owner changed,
    // mode 0644 counts as a problem with status 1, whereas the same mode on one's own file is just
    // a note.
    ASSERT_EQ(::chown(site.Option().c_str(), 65534, 65534), 0);
    const Outcome outcome = Check(site.folders);
    EXPECT_EQ(outcome.Status, 1);
    EXPECT_NE(outcome.Output.find("open to other users: its mode is 0644"), std::string::npos) << outcome.Output;
}

TEST(CheckSettingsTest, EveryFaultIsInTheOneList)
{
    const SiteFolder site;
    // Three faults in one file and a fourth in the mode of Install.ini: the check must go on after
    // the first one and across files. The allow list is kept valid so that the other settings are
    // what is wrong.
    site.WriteSecret("Option.ini", "[SysOption]\nListenAddress=nowhere\nAllowedPmsAddresses=127.0.0.1\n"
                                   "DoorlockPortNo=0\n[Fias]\nMode=Sideways\n");
    ::chmod((site.dir / "Install.ini").c_str(), 0644);
    const Outcome outcome = Check(site.folders);
    EXPECT_EQ(outcome.Status, 1);
    for (const char* fault : {"ListenAddress=nowhere", "DoorlockPortNo=0", "Mode=Sideways", "0644"})
        EXPECT_NE(outcome.Output.find(fault), std::string::npos) << fault << " in\n" << outcome.Output;
}

namespace {

// The counterpart of Check for PrintSettings.
Outcome Print(const SiteFolders& folders)
{
    std::ostringstream out;
    const int status = PrintSettings(folders, out);
    return {status, out.str()};
}

bool HasLine(const std::string& output, const std::string& line)
{
    // The added line feeds make the match cover a whole line, the first one included.
    // "Console.Port=889" is therefore not found in "Console.Port=8890", and a key given with
    // nothing after "=" matches just when its value is empty.
    return ("\n" + output).find("\n" + line + "\n") != std::string::npos;
}

} // namespace

TEST(PrintSettingsTest, EmptyFolderGivesTheDefaultsInForce)
{
    // A bare TempDir in place of SiteFolder, because neither of the two files may exist here.
    TempDir dir;
    // The braces fill SiteFolders in its member order, data folder and then log folder.
    const Outcome outcome = Print({dir.Path(), dir.Path()});
    EXPECT_EQ(outcome.Status, 0);
    for (const char* line :
         {"SysOption.Password=(not set)", "SysOption.DoorlockPortNo=8886", "SysOption.ListenAddress=",
          "SysOption.AllowedPmsAddresses=", "SysOption.RequestTimeout=60", "SysOption.WriteLog=1", "SysOption.LogKeepDays=90",
          "DoorlockOption.DataSource=localhost", "DoorlockOption.Password=(not set)",
          "DoorlockOption.EncoderWaitSeconds=60", "DoorlockOption.PmsServerPort=9873", "Fias.Mode=Off",
          "Console.Port=0",
          "Install.AdminPassword=(not set)"})
        EXPECT_TRUE(HasLine(outcome.Output, line)) << line << " in\n" << outcome.Output;
    // Printing must not leave a file with the defaults behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "Option.ini"));
}

TEST(PrintSettingsTest, ShowsTheFileOverTheDefaults)
{
    const SiteFolder site;
    // This file holds no admin password, yet SysOption.Password is expected as (set) below; the
    // folder's one admin password is in Install.ini. Keys left out, such as the console's
    // ListenAddress, must still appear with their defaults.
    site.WriteSecret("Option.ini", "[SysOption]\nDoorlockPortNo=9100\nAllowedPmsAddresses=10.1.1.5\nLogKeepDays=30\n"
                                   "[DoorlockOption]\nDataSource=lockdb\n"
                                   "[Fias]\nMode=Server\nPort=5010\nEncoderCode=01\nCodePage=UTF-8\n"
                                   "[Console]\nPort=8890\n");
    const Outcome outcome = Print(site.folders);
    for (const char* line : {"SysOption.DoorlockPortNo=9100", "SysOption.AllowedPmsAddresses=10.1.1.5", "SysOption.LogKeepDays=30",
                             "DoorlockOption.DataSource=lockdb", "SysOption.Password=(set)", "Fias.Mode=Server",
                             "Fias.Port=5010", "Fias.CodePage=UTF-8", "Install.LockDbPassword=(set)", "Console.Port=8890",
                             "Console.ListenAddress=127.0.0.1", "Console.Certificate="})
        EXPECT_TRUE(HasLine(outcome.Output, line)) << line << " in\n" << outcome.Output;
}

// Whatever form the passwords take in the files, none reaches the output:
// not in the clear, not hashed, not protected.
struct SecretCase {
    const char* Name;
    bool StoredByTheDialogs;  // else written in the clear by hand
};

class PrintSettingsSecretTest : public ::testing::TestWithParam<SecretCase> {};

// The passwords are put in place in one of two ways, read back to learn the form they have in the
// file, and then both the plain and the stored forms are searched for in the output.
TEST_P(PrintSettingsSecretTest, NoSecretIsShown)
{
    const SiteFolder site;
    site.WriteSecret("Install.ini", "[Install]\nAdminPassword=Inst-admin-91\nLockDbPassword=Inst-lock-91\n"
                                    "TestCardPassword=Inst-card-91\n");
    if (GetParam().StoredByTheDialogs) {
        TSysOption sys(site.Option(), "");
        sys.Load();
        sys.ChangePassword("Qadmin-5531");
        // Loaded after the admin password has been changed, since both objects work on the same
        // Option.ini.
        TOption doorlock(site.Option(), "");
        doorlock.Load();
        doorlock.Password = "Qlock-5531";
        doorlock.Save();
    } else {
        site.WriteSecret("Option.ini", "[SysOption]\nPassword=Qadmin-5531\n[DoorlockOption]\nPassword=Qlock-5531\n");
    }
    TSysOption stored(site.Option(), "");
    stored.Load();
    TOption doorlock(site.Option(), "");
    doorlock.Load();
    // Proves that the setup worked: if the lock password had not reached the file, its absence
    // from the output would mean nothing.
    ASSERT_EQ(doorlock.Password, "Qlock-5531");
    const std::string file = ReadBytes(site.Option());
    // The search for "Password=" starts at [DoorlockOption] because [SysOption] has a key of the
    // same name before it. The 9 is the length of "Password=", and the value runs up to the next
    // carriage return or line feed. In the clear case this yields the plain password again.
    const std::size_t cipherAt = file.find("Password=", file.find("[DoorlockOption]")) + 9;
    const std::string cipher = file.substr(cipherAt, file.find_first_of("\r\n", cipherAt) - cipherAt);

    const std::string output = Print(site.folders).Output;
    // An empty entry would be found at position 0 and fail the test, so the two values read from
    // the file must not be empty.
    for (const std::string& secret : {std::string("Qadmin-5531"), std::string("Qlock-5531"), stored.Password, cipher,
                                      std::string("Inst-admin-91"), std::string("Inst-lock-91"),
                                      std::string("Inst-card-91")})
        EXPECT_EQ(output.find(secret), std::string::npos) << secret << " in\n" << output;
    // The (set) lines show that the passwords were seen by the command and hidden, not simply
    // missed.
    EXPECT_TRUE(HasLine(output, "SysOption.Password=(set)"));
    EXPECT_TRUE(HasLine(output, "DoorlockOption.Password=(set)"));
    EXPECT_TRUE(HasLine(output, "Install.TestCardPassword=(set)"));
}

INSTANTIATE_TEST_SUITE_P(Stored, PrintSettingsSecretTest,
                         ::testing::Values(SecretCase{"HashedAndProtected", true}, SecretCase{"InTheClear", false}),
                         [](const ::testing::TestParamInfo<SecretCase>& info) { return info.param.Name; });

namespace {

using PasswordCommand = int (*)(const SiteFolders&, std::istream&, std::ostream&);

// Both password commands share one signature, so a plain function pointer picks between them. The
// input stream is local; a test that needs its read position has to call the command itself.
Outcome Feed(PasswordCommand command, const SiteFolders& folders, const std::string& input)
{
    std::istringstream in(input);
    std::ostringstream out;
    const int status = command(folders, in, out);
    return {status, out.str()};
}

TSysOption LoadedSys(const SiteFolder& site)
{
    // A new object reads what is on disk now. The second argument is the admin password of the
    // clean Install.ini, which lets a test see whether that one is still accepted.
    TSysOption sys(site.Option(), "Vokh-admin-17");
    sys.Load();
    return sys;
}

} // namespace

TEST(SetAdminPasswordTest, WindowAcceptsTheNewPasswordOnly)
{
    const SiteFolder site;
    TSysOption before = LoadedSys(site);
    // Puts an older password in place, so the test can show that it stops working.
    before.ChangePassword("old-Pass-3");

    // Blanks, tab and line end around the password have to go, leaving "new-Pass-8".
    const Outcome outcome = Feed(SetAdminPassword, site.folders, "  new-Pass-8\t\r\n");
    EXPECT_EQ(outcome.Status, 0);
    EXPECT_EQ(outcome.Output.find("new-Pass-8"), std::string::npos) << outcome.Output;
    // The window's password dialog trims what is typed, then checks it.
    const TSysOption after = LoadedSys(site);
    EXPECT_TRUE(after.CheckPassword("new-Pass-8"));
    EXPECT_FALSE(after.CheckPassword("old-Pass-3"));
    // Once a password is set, the one from Install.ini must no longer open the window either.
    EXPECT_FALSE(after.CheckPassword("Vokh-admin-17"));
    EXPECT_EQ(ReadBytes(site.Option()).find("new-Pass-8"), std::string::npos);
}

TEST(SetAdminPasswordTest, LastLineWithoutLineEndIsTaken)
{
    const SiteFolder site;
    // The end of the input serves as the end of the line, as with a pipe that sends no line feed.
    EXPECT_EQ(Feed(SetAdminPassword, site.folders, "only-line").Status, 0);
    EXPECT_TRUE(LoadedSys(site).CheckPassword("only-line"));
}

TEST(SetAdminPasswordTest, ShortPasswordIsRefused)
{
    const SiteFolder site;
    const std::string before = ReadBytes(site.Option());
    // One character remains after trimming, against the minimum of 8 that the message names. The
    // password "Kappa-77" used further down has exactly 8 and is accepted.
    const Outcome outcome = Feed(SetAdminPassword, site.folders, "  a\n");
    EXPECT_EQ(outcome.Status, 1);
    EXPECT_NE(outcome.Output.find("至少要有 8 个字符"), std::string::npos) << outcome.Output;
    EXPECT_EQ(ReadBytes(site.Option()), before);
}

TEST(SetLockDbPasswordTest, OptionsGiveTheNewPasswordBack)
{
    const SiteFolder site;
    // An old password and two neighbouring settings are in the file, so the test sees both the
    // replacement and that the rest survives the rewrite.
    site.WriteSecret("Option.ini", std::string(CleanOption) + "[DoorlockOption]\r\nDataSource=lockdb\r\n"
                                                              "UserName=keeper\r\nPassword=old-lock\r\n");

    // The blanks at both ends belong to the password here, unlike with the admin password, which
    // is trimmed.
    const Outcome outcome = Feed(SetLockDbPassword, site.folders, " new lock pw \n");
    EXPECT_EQ(outcome.Status, 0);
    EXPECT_EQ(outcome.Output.find("new lock pw"), std::string::npos) << outcome.Output;
    // The second argument repeats the lock database password of the clean Install.ini; the one
    // stored in Option.ini must win over it.
    TOption after(site.Option(), "Vokh-lock-17");
    after.Load();
    // Taken as typed, as the option dialog takes it.
    EXPECT_EQ(after.Password, " new lock pw ");
    EXPECT_EQ(after.DataSource, "lockdb");
    EXPECT_EQ(after.UserName, "keeper");
    EXPECT_EQ(ReadBytes(site.Option()).find("new lock pw"), std::string::npos);
}

// Written whole in place of the old file, open to its owner only as before.
struct FileModeCase {
    const char* Name;
    PasswordCommand Command;
    bool OptionIniThere;
};

class PasswordFileModeTest : public ::testing::TestWithParam<FileModeCase> {};

// The mode has to be 0600 both when an existing file is replaced and when the command creates it.
TEST_P(PasswordFileModeTest, FileStaysOwnerOnly)
{
    const SiteFolder site;
    if (!GetParam().OptionIniThere)
        std::filesystem::remove(site.Option());
    EXPECT_EQ(Feed(GetParam().Command, site.folders, "Kappa-77\n").Status, 0);
    struct stat st {};
    // An ASSERT, because without a successful stat the mode compared next would be the zero that
    // st started with.
    ASSERT_EQ(::stat(site.Option().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // The iterator does not return the entries "." and "..", so a name that starts with a dot is a
    // real file in the folder.
    for (const auto& entry : std::filesystem::directory_iterator(site.dir.Path()))
        EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();  // no temporary file left
}

INSTANTIATE_TEST_SUITE_P(Commands, PasswordFileModeTest,
                         ::testing::Values(FileModeCase{"AdminIntoExistingFile", SetAdminPassword, true},
                                           FileModeCase{"AdminIntoNewFile", SetAdminPassword, false},
                                           FileModeCase{"LockDbIntoExistingFile", SetLockDbPassword, true},
                                           FileModeCase{"LockDbIntoNewFile", SetLockDbPassword, false}),
                         [](const ::testing::TestParamInfo<FileModeCase>& info) { return info.param.Name; });

// No password to take: the command fails and every file stays as it was.
struct EmptyInputCase {
    const char* Name;
    PasswordCommand Command;
    const char* Input;
};

class EmptyPasswordInputTest : public ::testing::TestWithParam<EmptyInputCase> {};

// The folder is compared with its state before the command: Option.ini byte for byte, and no
// Option.key, which the clean folder does not have.
TEST_P(EmptyPasswordInputTest, ChangesNothing)
{
    const SiteFolder site;
    const std::string optionBefore = ReadBytes(site.Option());
    const Outcome outcome = Feed(GetParam().Command, site.folders, GetParam().Input);
    EXPECT_EQ(outcome.Status, 1);
    EXPECT_NE(outcome.Output, "");
    EXPECT_EQ(ReadBytes(site.Option()), optionBefore);
    EXPECT_FALSE(std::filesystem::exists(site.dir / "Option.key"));
}

// Just the first line counts, so "second-line" must not be taken when the line before it is empty.
// Input of blanks is listed for the admin password alone, as that one is trimmed to nothing while
// the lock password keeps its blanks.
INSTANTIATE_TEST_SUITE_P(
    Inputs, EmptyPasswordInputTest,
    ::testing::Values(EmptyInputCase{"AdminNoLine", SetAdminPassword, ""},
                      EmptyInputCase{"AdminEmptyLine", SetAdminPassword, "\nsecond-line\n"},
                      EmptyInputCase{"AdminEmptyLineCrLf", SetAdminPassword, "\r\n"},
                      EmptyInputCase{"AdminBlanksOnly", SetAdminPassword, " \t \n"},
                      EmptyInputCase{"LockDbNoLine", SetLockDbPassword, ""},
                      EmptyInputCase{"LockDbEmptyLine", SetLockDbPassword, "\nsecond-line\n"},
                      EmptyInputCase{"LockDbEmptyLineCrLf", SetLockDbPassword, "\r\n"}),
    [](const ::testing::TestParamInfo<EmptyInputCase>& info) { return info.param.Name; });

// A file written by another user (root) would be that user's, and the
// service could not read it: only the data folder's owner sets a password.
TEST(SetPasswordOwnerTest, RefusedToAnotherUserWithoutReadingInput)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the folder to another user";
    const SiteFolder site;
    // The folder changes hands while Option.ini inside it stays root's, so a refusal here rests on
    // the owner of the folder and not of the file.
    ASSERT_EQ(::chown(site.dir.Path().c_str(), 65534, 65534), 0);
    const std::string optionBefore = ReadBytes(site.Option());
    // Feed would hide the stream, so the commands are called directly.
    for (const PasswordCommand command : {SetAdminPassword, SetLockDbPassword}) {
        std::istringstream in("Zeta-44\n");
        std::ostringstream out;
        EXPECT_EQ(command(site.folders, in, out), 1);
        EXPECT_NE(out.str(), "");
        // Position 0 shows that the refusal came before a single character of the password was
        // read.
        EXPECT_EQ(in.tellg(), 0);
    }
    EXPECT_EQ(ReadBytes(site.Option()), optionBefore);
    EXPECT_FALSE(std::filesystem::exists(site.dir / "Option.key"));
}
