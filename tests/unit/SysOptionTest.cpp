#include "config/SysOption.h"

#include "config/IniFile.h"
#include "config/PasswordHash.h"
#include "host/ListenerSettings.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <tuple>

class SysOptionTest : public ::testing::Test {
protected:
    TempDir dir;
    std::filesystem::path path = dir / "Option.ini";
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
    EXPECT_EQ(settings.MaxConnections, 32);
    EXPECT_EQ(settings.MaxConnectionsPerAddress, 7);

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
        EXPECT_EQ(o.DelayMinutes, -30);
        EXPECT_TRUE(o.UseNativeDoorlockDb);
        EXPECT_EQ(o.PmsServer, "pms");
    }
}

// Every field gets a value of its own, so a key written from or read into the
// wrong field shows (the two 8886 port defaults would hide a swap).
TEST_F(SysOptionTest, PasswordChangeWritesAllFourteenKeysWithAHash)
{
    WriteBytes(path, "[DoorlockOption]\r\nDataSource=srv\r\nDelayMinutes=15\r\n");
    for (const bool flag : {true, false}) {
        SCOPED_TRACE(flag);
        TSysOption o = Loaded();
        o.DoorlockPortNo = 9001;
        o.HandPortNo = 9002;
        o.PolicePortNo = 9003;
        o.MemberPortNo = 9004;
        o.ScanPortNo = 9005;
        o.WriteLog = !flag;
        o.DelayMinutes = 16;
        o.DelayMinutes2 = 25;
        o.UseNativeDoorlockDb = flag;
        o.SaveDoorlockRecord = !flag;
        o.AutoReadDoorCard = flag;
        o.PmsServer = "pms";
        o.PmsServerPort = 9006;
        o.ChangePassword("n3w pass");

        const IniFile ini(path);
        const std::string stored = ini.ReadString("SysOption", "Password", "");
        EXPECT_TRUE(PasswordHash::IsHash(stored)) << stored;
        EXPECT_EQ(ReadBytes(path).find("n3w pass"), std::string::npos);
        const std::string on = flag ? "1" : "0", off = flag ? "0" : "1";
        const std::tuple<const char*, const char*, std::string> keys[] = {
            {"SysOption", "DoorlockPortNo", "9001"},        {"SysOption", "HandPortNo", "9002"},
            {"SysOption", "PolicePortNo", "9003"},          {"SysOption", "MemberPortNo", "9004"},
            {"SysOption", "ScanPortNo", "9005"},            {"SysOption", "WriteLog", off},
            {"DoorlockOption", "DelayMinutes", "16"},       {"DoorlockOption", "DelayMinutes2", "25"},
            {"DoorlockOption", "UseNativeDoorlockDb", on},  {"DoorlockOption", "SaveDoorlockRecord", off},
            {"DoorlockOption", "AutoReadDoorCard", on},     {"DoorlockOption", "PmsServer", "pms"},
            {"DoorlockOption", "PmsServerPort", "9006"},
        };
        for (const auto& [section, key, value] : keys)
            EXPECT_EQ(ini.ReadString(section, key, "<missing>"), value) << key;
        EXPECT_EQ(ini.ReadString("DoorlockOption", "DataSource", ""), "srv");  // a foreign key stays

        EXPECT_TRUE(o.CheckPassword("n3w pass"));
        EXPECT_FALSE(o.CheckPassword("qemzik"));
        const TSysOption reloaded = Loaded();
        EXPECT_TRUE(reloaded.CheckPassword("n3w pass"));
        EXPECT_FALSE(reloaded.CheckPassword("N3W PASS"));
        EXPECT_EQ(reloaded.DoorlockPortNo, 9001);
        EXPECT_EQ(reloaded.HandPortNo, 9002);
        EXPECT_EQ(reloaded.PolicePortNo, 9003);
        EXPECT_EQ(reloaded.MemberPortNo, 9004);
        EXPECT_EQ(reloaded.ScanPortNo, 9005);
        EXPECT_EQ(reloaded.WriteLog, !flag);
        EXPECT_EQ(reloaded.DelayMinutes, 16);
        EXPECT_EQ(reloaded.DelayMinutes2, 25);
        EXPECT_EQ(reloaded.UseNativeDoorlockDb, flag);
        EXPECT_EQ(reloaded.SaveDoorlockRecord, !flag);
        EXPECT_EQ(reloaded.AutoReadDoorCard, flag);
        EXPECT_EQ(reloaded.PmsServer, "pms");
        EXPECT_EQ(reloaded.PmsServerPort, 9006);
    }
}

// With no password in Option.ini and none from the installation, nothing
// opens the options or closes the program, and start-up says why.
TEST_F(SysOptionTest, NoPasswordAnywhereAcceptsNoEntry)
{
    TSysOption o(path, "");
    o.Load();
    for (const char* entered : {"", " ", "qemzik"})
        EXPECT_FALSE(o.CheckPassword(entered)) << entered;
    ASSERT_EQ(o.StartupNotices().size(), 1u);
    EXPECT_NE(o.StartupNotices()[0].find("AdminPassword"), std::string::npos);
    EXPECT_TRUE(Loaded().StartupNotices().empty());

    WriteBytes(path, "[SysOption]\r\nPassword=\r\n");  // an empty stored password is none either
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
        EXPECT_EQ(IniFile(path).ReadValue("SysOption", "LogKeepDays").has_value(), c.line != nullptr);
    }
}
