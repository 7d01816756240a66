#include "config/SysOption.h"

#include "config/IniFile.h"
#include "config/PasswordHash.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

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

TEST_F(SysOptionTest, PasswordChangeWritesAllFourteenKeysWithAHash)
{
    WriteBytes(path, "[DoorlockOption]\r\nDataSource=srv\r\nDelayMinutes=15\r\n");
    TSysOption o = Loaded();
    o.ChangePassword("n3w pass");

    const IniFile ini(path);
    const std::string stored = ini.ReadString("SysOption", "Password", "");
    EXPECT_TRUE(PasswordHash::IsHash(stored)) << stored;
    EXPECT_EQ(ReadBytes(path).find("n3w pass"), std::string::npos);
    const std::pair<const char*, const char*> keys[] = {
        {"SysOption", "DoorlockPortNo"}, {"SysOption", "HandPortNo"},      {"SysOption", "PolicePortNo"},
        {"SysOption", "MemberPortNo"},   {"SysOption", "ScanPortNo"},      {"SysOption", "WriteLog"},
        {"DoorlockOption", "DelayMinutes"}, {"DoorlockOption", "DelayMinutes2"},
        {"DoorlockOption", "UseNativeDoorlockDb"}, {"DoorlockOption", "SaveDoorlockRecord"},
        {"DoorlockOption", "AutoReadDoorCard"}, {"DoorlockOption", "PmsServer"}, {"DoorlockOption", "PmsServerPort"},
    };
    for (const auto& [section, key] : keys)
        EXPECT_NE(ini.ReadString(section, key, "<missing>"), "<missing>") << key;
    EXPECT_EQ(ini.ReadString("DoorlockOption", "DelayMinutes", ""), "15");
    EXPECT_EQ(ini.ReadString("SysOption", "WriteLog", ""), "1");
    EXPECT_EQ(ini.ReadString("SysOption", "DoorlockPortNo", ""), "8886");
    EXPECT_EQ(ini.ReadString("DoorlockOption", "PmsServer", ""), "127.0.0.1");
    EXPECT_EQ(ini.ReadString("DoorlockOption", "DataSource", ""), "srv");  // a foreign key stays

    EXPECT_TRUE(o.CheckPassword("n3w pass"));
    EXPECT_FALSE(o.CheckPassword("qemzik"));
    const TSysOption reloaded = Loaded();
    EXPECT_TRUE(reloaded.CheckPassword("n3w pass"));
    EXPECT_FALSE(reloaded.CheckPassword("N3W PASS"));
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
