/*
 * Checks how the options are read from Option.ini, which defaults stand in for missing or
 * unreadable values, and what a password change writes back. The fixture gives each test its own
 * temporary folder, and Loaded() builds a new options object on the file there and loads it. A
 * typical test writes raw bytes, loads them, compares fields, changes the password and then reads
 * the file again. Several tests keep one object alive while the file changes beneath it, to tell
 * what is held in memory from what is on disk.
 */
#include "config/SysOption.h"

#include "config/IniFile.h"
#include "config/PasswordHash.h"
#include "server/ListenerSettings.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <tuple>

class SysOptionTest : public ::testing::Test {
protected:
    TempDir dir;
    // Must stay declared after dir: members are initialised in order of declaration, and this one
    // is built from dir.
    std::filesystem::path path = dir / "Option.ini";
    // Every call reads the file anew, so a second call shows what is on disk and not what an
    // earlier object holds. The constructor's second argument is the password that counts while
    // the file has no Password key.
    TSysOption Loaded()
    {
        TSysOption o(path, "qemzik");
        o.Load();
        return o;
    }
};

TEST_F(SysOptionTest, NoFileGivesEveryDefault)
{
    const TSysOption o = Loaded();
    EXPECT_EQ(o.DoorlockPortNo, 8886);
    EXPECT_EQ(o.PolicePortNo, 8885);
    EXPECT_EQ(o.MemberPortNo, 8883);
    EXPECT_EQ(o.HandPortNo, 8886);
    EXPECT_EQ(o.ScanPortNo, 8881);
    EXPECT_TRUE(o.WriteLog);
    EXPECT_EQ(o.DelayMinutes, 0);
    EXPECT_EQ(o.DelayMinutes2, 0);
    EXPECT_FALSE(o.UseNativeDoorlockDb);
    EXPECT_FALSE(o.SaveDoorlockRecord);
    EXPECT_FALSE(o.AutoReadDoorCard);
    EXPECT_EQ(o.PmsServer, "127.0.0.1");
    EXPECT_EQ(o.PmsServerPort, 9873);
    EXPECT_TRUE(o.CheckPassword("qemzik"));
    // Loading only reads: a missing file is not created with the defaults.
    EXPECT_FALSE(std::filesystem::exists(path));
}

// The listener's keys are read and handed to the listener as they are, and
// never written: a password change leaves a hand-edited file's lines alone.
TEST_F(SysOptionTest, ListenerKeysAreReadButNotSaved)
{
    EXPECT_EQ(Loaded().ListenAddress, "");
    EXPECT_EQ(Loaded().AllowedPmsAddresses, "");
    EXPECT_EQ(Loaded().RequestTimeoutSeconds, 60);
    EXPECT_EQ(Loaded().MaxConnections, 1000);
    EXPECT_EQ(Loaded().MaxConnectionsPerAddress, 100);

    WriteBytes(path, "[SysOption]\r\nListenAddress=127.0.0.1\r\nAllowedPmsAddresses=10.0.0.5, 10.0.0.6\r\n"
                     "RequestTimeout=15\r\nMaxConnections=0x20\r\nMaxConnectionsPerAddress=7\r\n");
    TSysOption o = Loaded();
    const ListenerSettings settings = ListenerSettings::From(o);
    EXPECT_EQ(settings.ListenAddress, "127.0.0.1");
    EXPECT_EQ(settings.AllowedPeers, "10.0.0.5, 10.0.0.6");
    EXPECT_EQ(settings.RequestTimeout, std::chrono::seconds(15));
    // The file says 0x20, which is read as hexadecimal: 2 * 16 = 32.
    EXPECT_EQ(settings.MaxConnections, 32);
    EXPECT_EQ(settings.MaxConnectionsPerAddress, 7);

    // With the file gone, a listener key found below could only have been written by
    // ChangePassword from the values o still holds. The fallback "<missing>" comes back for a key
    // that is not there.
    std::filesystem::remove(path);
    o.ChangePassword("new");
    const IniFile ini(path);
    for (const char* key : {"ListenAddress", "AllowedPmsAddresses", "RequestTimeout", "MaxConnections",
                            "MaxConnectionsPerAddress"})
        EXPECT_EQ(ini.ReadString("SysOption", key, "<missing>"), "<missing>") << key;
}

TEST_F(SysOptionTest, ValueForms)
{
    struct Case {
        const char* port;
        const char* writeLog;
        int expectedPort;
        bool expectedWriteLog;
    };
    // Both 0x and $ mark hexadecimal: 22B8 is 8192 + 512 + 176 + 8 = 8888. The unreadable "abc"
    // leaves the default port 8886. Of these WriteLog texts only "0" switches the log off;
    // "false", "2" and an empty value leave it on.
    const Case cases[] = {
        {"0x22B8", "false", 8888, true},
        {"abc", "0", 8886, false},
        {"$22B8", "2", 8888, true},
        {"9000", "", 9000, true},
    };
    for (const Case& c : cases) {
        WriteBytes(path, std::string("[SysOption]\r\nDoorlockPortNo=") + c.port + "\r\nWriteLog=" + c.writeLog +
                             "\r\n[DoorlockOption]\r\nDelayMinutes=-30\r\nUseNativeDoorlockDb=1\r\nPmsServer=pms\r\n");
        const TSysOption o = Loaded();
        EXPECT_EQ(o.DoorlockPortNo, c.expectedPort) << c.port;
        EXPECT_EQ(o.WriteLog, c.expectedWriteLog) << c.writeLog;
        // A negative delay is kept as it stands, neither clamped to 0 nor replaced by the default.
        EXPECT_EQ(o.DelayMinutes, -30);
        EXPECT_TRUE(o.UseNativeDoorlockDb);
        EXPECT_EQ(o.PmsServer, "pms");
    }
}

// A password change writes the Password key and nothing else: an
// administrator's edits to the file since the program loaded it stay, and
// what the program holds in memory is not written back over them.
TEST_F(SysOptionTest, PasswordChangeWritesOnlyThePasswordHashed)
{
    WriteBytes(path, "[SysOption]\r\nDoorlockPortNo=8886\r\n[DoorlockOption]\r\nDataSource=srv\r\n");
    TSysOption o = Loaded();
    o.DoorlockPortNo = 9001;  // changed in memory, never saved
    o.PmsServer = "from-memory";
    const std::string edited = "[SysOption]\r\nDoorlockPortNo=7001\r\nWriteLog=0\r\n; the administrator's note\r\n"
                               "[DoorlockOption]\r\nDataSource=srv\r\nDelayMinutes=15\r\n";
    WriteBytes(path, edited);  // edited by hand while the program runs
    o.ChangePassword("n3w pass");

    const IniFile ini(path);
    const std::string stored = ini.ReadString("SysOption", "Password", "");
    EXPECT_TRUE(PasswordHash::IsHash(stored)) << stored;
    EXPECT_EQ(ReadBytes(path).find("n3w pass"), std::string::npos);
    std::string expected = edited;
    // The new key belongs at the end of its own section, after the note and directly before
    // [DoorlockOption]. Comparing the whole file then shows that no other byte moved. The stored
    // hash is taken from the file, as this test does not compute it.
    expected.insert(expected.find("[DoorlockOption]"), "Password=" + stored + "\r\n");
    EXPECT_EQ(ReadBytes(path), expected);

    EXPECT_TRUE(o.CheckPassword("n3w pass"));
    const TSysOption reloaded = Loaded();
    EXPECT_TRUE(reloaded.CheckPassword("n3w pass"));
    EXPECT_FALSE(reloaded.CheckPassword("N3W PASS"));
    // 7001 comes from the hand edit, not the 9001 set in memory. The file has no PmsServer, so the
    // default returns and "from-memory" is lost.
    EXPECT_EQ(reloaded.DoorlockPortNo, 7001);
    EXPECT_EQ(reloaded.PmsServer, "127.0.0.1");
}

// ReloadPassword takes a password another program stored in the file,
// with its stamp; a file without the key (gone, or caught half written)
// leaves the one in effect, never the installation's default.
TEST_F(SysOptionTest, ReloadTakesAStoredPasswordOnly)
{
    WriteBytes(path, "[SysOption]\r\nDoorlockPortNo=8886\r\n");
    TSysOption running = Loaded();
    ASSERT_TRUE(running.CheckPassword("qemzik"));
    const std::string before = running.PasswordStamp();

    // A second object on the same file plays the other program; running takes over its change
    // through ReloadPassword.
    TSysOption elsewhere = Loaded();
    elsewhere.ChangePassword("other program");
    running.ReloadPassword();
    EXPECT_TRUE(running.CheckPassword("other program"));
    EXPECT_FALSE(running.CheckPassword("qemzik"));
    const std::string after = running.PasswordStamp();
    EXPECT_NE(after, before);

    // The second text breaks off in the middle of a key, as a reader might find it during another
    // program's save. Neither text holds a Password key, so the password and its stamp both have
    // to stay as they were.
    for (const std::string text : {"", "[SysOption]\r\nDoorlockPo"}) {
        WriteBytes(path, text);
        running.ReloadPassword();
        EXPECT_TRUE(running.CheckPassword("other program")) << text;
        EXPECT_FALSE(running.CheckPassword("qemzik")) << text;
        EXPECT_EQ(running.PasswordStamp(), after) << text;
    }
    std::filesystem::remove(path);
    running.ReloadPassword();
    EXPECT_TRUE(running.CheckPassword("other program"));
}

TEST(SysOptionPasswordTest, NewPasswordsHaveAMinimumLength)
{
    // Length is counted in characters, not bytes: the seven Chinese characters take 21 bytes in
    // UTF-8 and are still too short, while eight are enough. A space counts like any other
    // character. An empty result means the password is acceptable.
    const std::pair<const char*, bool> cases[] = {
        {"", false},         {"a", false},        {"1234567", false}, {"12345678", true},
        {"前台密码一二三", false}, {"前台密码一二三四", true}, {"pass word", true},
    };
    for (const auto& [password, fine] : cases)
        EXPECT_EQ(TSysOption::PasswordProblem(password).empty(), fine) << password;
    // The message has to tell the user the limit.
    EXPECT_NE(TSysOption::PasswordProblem("a").find("8"), std::string::npos);
}

// With no password in Option.ini and none from the installation, nothing
// opens the options or closes the program, and start-up says why.
TEST_F(SysOptionTest, NoPasswordAnywhereAcceptsNoEntry)
{
    TSysOption o(path, "");
    o.Load();
    for (const char* entered : {"", " ", "qemzik"})
        EXPECT_FALSE(o.CheckPassword(entered)) << entered;
    // Asserted rather than expected, because the next line reads the first entry and needs it to
    // exist.
    ASSERT_EQ(o.StartupNotices().size(), 1u);
    EXPECT_NE(o.StartupNotices()[0].find("AdminPassword"), std::string::npos);
    EXPECT_TRUE(Loaded().StartupNotices().empty());

    WriteBytes(path, "[SysOption]\r\nPassword=\r\n");  // an empty stored password is none either
    // An installation password is given this time, yet the notice still appears: a Password key
    // that is present but empty is not replaced by it.
    TSysOption emptied(path, "qemzik");
    emptied.Load();
    EXPECT_FALSE(emptied.CheckPassword(""));
    EXPECT_EQ(emptied.StartupNotices().size(), 1u);
}

TEST_F(SysOptionTest, LegacyClearTextPasswordWorksUntilChanged)
{
    WriteBytes(path, "[SysOption]\r\nPassword=Legacy1\r\n");
    TSysOption o = Loaded();
    EXPECT_TRUE(o.CheckPassword("Legacy1"));
    EXPECT_FALSE(o.CheckPassword("legacy1"));
    EXPECT_FALSE(o.CheckPassword("qemzik"));
    // The minimum length is a separate check in PasswordProblem; ChangePassword itself accepts an
    // empty password, and an empty entry then matches. That differs from an empty value in the
    // file, which counts as no password.
    o.ChangePassword("");
    EXPECT_TRUE(o.CheckPassword(""));
    EXPECT_FALSE(o.CheckPassword("Legacy1"));
    EXPECT_EQ(ReadBytes(path).find("Legacy1"), std::string::npos);
}

TEST_F(SysOptionTest, FailedSaveRaisesButThePasswordIsInEffect)
{
    WriteBytes(path, "[SysOption]\r\nPassword=old\r\n");
    ::chmod(path.c_str(), 0444);
    TSysOption o = Loaded();
    EXPECT_THROW(o.ChangePassword("new"), IniWriteError);
    // The failed write does not undo the change in memory. A caller that catches the exception
    // therefore has to expect the new password here and the old one in the file.
    EXPECT_TRUE(o.CheckPassword("new"));
    ::chmod(path.c_str(), 0644);
}

// Days to keep the daily logs: read in the forms the other integers take,
// never saved; a value that is no number of days keeps the default, and
// start-up says so.
TEST_F(SysOptionTest, LogKeepDays)
{
    struct Case {
        const char* line;  // nullptr: no key
        int expected;
        bool reported;
    };
    // 0 is a valid number of days and 0x10 is 16. A negative number, a word, an empty value and
    // 99999999999, which is beyond a 32-bit integer, each give 90 and one notice.
    const Case cases[] = {
        {nullptr, 90, false},          {"LogKeepDays=30", 30, false},   {"LogKeepDays=0", 0, false},
        {"LogKeepDays=0x10", 16, false}, {"LogKeepDays=-1", 90, true},  {"LogKeepDays=abc", 90, true},
        {"LogKeepDays=", 90, true},    {"LogKeepDays=99999999999", 90, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line ? c.line : "no key");
        WriteBytes(path, std::string("[SysOption]\r\n") + (c.line ? c.line : "") + "\r\n");
        TSysOption o = Loaded();
        EXPECT_EQ(o.LogKeepDays, c.expected);
        const std::vector<std::string> notices = o.StartupNotices();
        if (c.reported) {
            ASSERT_EQ(notices.size(), 1u);
            EXPECT_NE(notices[0].find("LogKeepDays"), std::string::npos) << notices[0];
            EXPECT_NE(notices[0].find("90"), std::string::npos) << notices[0];
        } else {
            EXPECT_TRUE(notices.empty());
        }
        o.ChangePassword("new");
        // A password change neither adds the key nor removes it, and a value that was refused on
        // loading also stays in the file.
        EXPECT_EQ(IniFile(path).ReadValue("SysOption", "LogKeepDays").has_value(), c.line != nullptr);
    }
}
