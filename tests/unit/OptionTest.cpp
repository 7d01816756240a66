/*
 * Runs TOption against a real Option.ini in a temporary directory. The tests put raw bytes into
 * the file, load or save through TOption, then compare both the object and the bytes on disk.
 * Saving turns the password into an enc1: value that opens only with the key in Option.key beside
 * it, so the password tests depend on both files. A password that cannot be opened loads as empty
 * with an entry in StartupNotices, while a save that cannot write throws.
 */
#include "encoder/Option.h"

#include "common/Gbk.h"
#include "config/IniFile.h"
#include "support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

class OptionTest : public ::testing::Test {
protected:
    // Builds a new object on each call, so what a test sees comes from the file and not from an
    // object it saved earlier.
    TOption Loaded()
    {
        TOption o(path, "740913");
        o.Load();
        return o;
    }
    std::string StoredPassword() const { return IniFile(path).ReadString("DoorlockOption", "Password", "<none>"); }

    // Must stay above path and keyFile: members are initialised in order of declaration, and both
    // paths are built from dir.
    TempDir dir;
    std::filesystem::path path = dir / "Option.ini";
    std::filesystem::path keyFile = dir / "Option.key";
};

TEST_F(OptionTest, NoFileGivesTheDefaultsAndCreatesNothing)
{
    const TOption o = Loaded();
    EXPECT_EQ(o.IniFileName, path);
    EXPECT_EQ(o.DataSource, "localhost");
    EXPECT_EQ(o.UserName, "TarvoTest");
    EXPECT_EQ(o.Password, "740913");
    EXPECT_EQ(o.EncoderWait, std::chrono::seconds(60));
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(std::filesystem::exists(keyFile));
}

TEST_F(OptionTest, EncoderWaitIsReadInSecondsAndNeverWritten)
{
    WriteBytes(path, "[DoorlockOption]\r\nEncoderWaitSeconds=5\r\n");
    TOption o = Loaded();
    EXPECT_EQ(o.EncoderWait, std::chrono::seconds(5));
    o.Save();
    EXPECT_EQ(IniFile(path).ReadString("DoorlockOption", "EncoderWaitSeconds", ""), "5");
}

TEST_F(OptionTest, EmptyValuesReadAsEmptyNotAsDefaults)
{
    WriteBytes(path, "[DoorlockOption]\r\nDataSource=\r\nUserName=\r\nPassword=\r\n");
    const TOption o = Loaded();
    EXPECT_EQ(o.DataSource, "");
    EXPECT_EQ(o.UserName, "");
    EXPECT_EQ(o.Password, "");
}

TEST_F(OptionTest, SaveSealsThePasswordAndLoadRecoversIt)
{
    // DoorlockOption is the last section here, so keys that Save adds to it land after this text
    // and the whole of it can be compared as a prefix.
    const std::string other = "[SysOption]\r\nDoorlockPortNo=9000\r\n\r\n[DoorlockOption]\r\nDelayMinutes=15\r\n";
    for (const std::string password : {"740913", "口令 with blanks ", "a=b;\"quoted\"", ""}) {
        SCOPED_TRACE(password);
        WriteBytes(path, other);
        TOption o(path, "default");
        o.DataSource = "前台服务器";
        o.UserName = "clerk";
        o.Password = password;
        o.Save();

        const std::string bytes = ReadBytes(path);
        EXPECT_THAT(StoredPassword(), StartsWith("enc1:"));
        // Every string contains the empty one, so these two checks would fail for the empty
        // password.
        if (!password.empty()) {
            EXPECT_THAT(bytes, Not(HasSubstr(password)));
            EXPECT_THAT(bytes, Not(HasSubstr(Utf8ToGbk(password))));
        }
        // The other keys of the file stay as they were.
        EXPECT_THAT(bytes, StartsWith(other));
        const TOption back = Loaded();
        EXPECT_EQ(back.DataSource, "前台服务器");
        EXPECT_EQ(back.UserName, "clerk");
        EXPECT_EQ(back.Password, password);
    }
    struct stat st {};
    ASSERT_EQ(::stat(keyFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);
}

TEST_F(OptionTest, ThePerInstallationKeyIsMadeOnceAndKept)
{
    TOption o(path, "740913");
    o.Save();
    const std::string key = ReadBytes(keyFile);
    o.Password = "other";
    o.Save();
    EXPECT_EQ(ReadBytes(keyFile), key);
    EXPECT_EQ(Loaded().Password, "other");
}

TEST_F(OptionTest, LegacyPlainPasswordIsReadAndSealedAtTheNextSave)
{
    WriteBytes(path, "[DoorlockOption]\r\nPassword=oldsecret\r\n");
    TOption o = Loaded();
    EXPECT_EQ(o.Password, "oldsecret");
    o.Save();
    EXPECT_THAT(ReadBytes(path), Not(HasSubstr("oldsecret")));
    EXPECT_EQ(Loaded().Password, "oldsecret");
}

// A password that reads as empty says so at start-up, with what to do.
TEST_F(OptionTest, SealedPasswordThatCannotBeOpenedReadsAsEmptyAndSaysSo)
{
    TOption o(path, "740913");
    o.Password = "secret";
    o.Save();
    const std::string sealed = StoredPassword();
    EXPECT_TRUE(Loaded().StartupNotices().empty());
    // A failing ASSERT_EQ leaves only this lambda, which is enough to keep the index [0] below it
    // off an empty list.
    auto expectNotice = [&](const std::string& what) {
        const TOption loaded = Loaded();
        EXPECT_EQ(loaded.Password, "") << what;
        ASSERT_EQ(loaded.StartupNotices().size(), 1u) << what;
        EXPECT_THAT(loaded.StartupNotices()[0], HasSubstr("请在门锁选项中重新输入密码")) << what;
    };

    std::filesystem::remove(keyFile);
    expectNotice("key lost");

    // The key has the expected length of 32 bytes, so it is its content that fails to open the
    // value.
    WriteBytes(keyFile, std::string(32, 'k'));
    expectNotice("another installation's key");

    // The bare prefix, a prefix with unusable text, and a real value cut to 20 characters: 5 of
    // prefix and 15 of content.
    for (const std::string& damaged : {std::string("enc1:"), std::string("enc1:!!!"), sealed.substr(0, 20)}) {
        IniFile(path).WriteString("DoorlockOption", "Password", damaged);
        expectNotice(damaged);
    }
}

TEST_F(OptionTest, NoPasswordAnywhereIsReported)
{
    TOption o(path, "");
    o.Load();
    EXPECT_EQ(o.Password, "");
    ASSERT_EQ(o.StartupNotices().size(), 1u);
    EXPECT_THAT(o.StartupNotices()[0], HasSubstr("LockDbPassword"));
    // An empty value written on purpose is a setting, not a missing one.
    WriteBytes(path, "[DoorlockOption]\r\nPassword=\r\n");
    // This is a second load into the same object, so the notice from the first one has to be
    // cleared.
    o.Load();
    EXPECT_TRUE(o.StartupNotices().empty());
}

TEST_F(OptionTest, SaveToAReadOnlyFileThrowsAndLeavesItAlone)
{
    WriteBytes(path, "[DoorlockOption]\r\nUserName=before\r\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_read);
    TOption o(path, "740913");
    o.UserName = "after";
    EXPECT_THROW(o.Save(), IniWriteError);
    EXPECT_EQ(ReadBytes(path), "[DoorlockOption]\r\nUserName=before\r\n");
}
