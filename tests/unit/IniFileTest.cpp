/*
 * Checks reading and writing of ini files by IniFile, and the number conversion StrToIntDef. The
 * fixture tests put exact bytes into Option.ini, act through IniFile, then compare returned values
 * or the bytes left on disk. Reading is lenient about case, blanks and line ends, while writing
 * has to leave the other lines byte for byte as they were. The later tests cover the file itself:
 * its mode, its replacement as a whole and the error raised when it cannot be written.
 */
#include "config/IniFile.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

class IniFileTest : public ::testing::Test {
protected:
    TempDir dir;
    // Must stay below dir, as members are initialised in declaration order. The file does not
    // exist until a test creates it.
    std::filesystem::path path = dir / "Option.ini";
};

TEST_F(IniFileTest, MissingFileOrKeyGivesTheDefault)
{
    // Constructing an IniFile on a missing file is no error; reads then give the default.
    IniFile ini(path);
    EXPECT_EQ(ini.ReadString("SysOption", "Password", "dflt"), "dflt");
    WriteBytes(path, "[SysOption]\r\nOther=1\r\n");
    EXPECT_EQ(ini.ReadString("SysOption", "Password", "dflt"), "dflt");
    EXPECT_EQ(ini.ReadString("Nowhere", "Other", "dflt"), "dflt");
}

TEST_F(IniFileTest, ReadsLikeTheWindowsProfileFunctions)
{
    // Each line carries one rule: names match in any case, blanks around key and value go, quotes
    // are removed but keep the blanks inside them, and GBK bytes come back as UTF-8. The second
    // [SysOption] is ignored, since the first one in the file, [sysoption], already has that name.
    WriteBytes(path, "; comment\r\n[sysoption]\r\n  doorlockportno = 8888  \r\nQuoted=\" spaced \"\r\n"
                     "Empty=\r\nDup=first\r\nDup=second\r\n[DoorlockOption]\r\nName=\xD0\xC2\xBD\xA8\r\n"
                     "[SysOption]\r\nLater=x\r\n");
    IniFile ini(path);
    EXPECT_EQ(ini.ReadString("SysOption", "DoorlockPortNo", ""), "8888");
    EXPECT_EQ(ini.ReadString("SYSOPTION", "quoted", ""), " spaced ");
    // A key that is present but empty gives an empty string; the default is for absent keys.
    EXPECT_EQ(ini.ReadString("SysOption", "Empty", "dflt"), "");
    EXPECT_EQ(ini.ReadString("SysOption", "Dup", ""), "first");
    EXPECT_EQ(ini.ReadString("DoorlockOption", "Name", ""), "新建");
    EXPECT_EQ(ini.ReadString("SysOption", "Later", "only the first section counts"), "only the first section counts");
}

TEST_F(IniFileTest, ReadsLfFilesToo)
{
    WriteBytes(path, "[A]\nKey=value\n");
    EXPECT_EQ(IniFile(path).ReadString("a", "key", ""), "value");
}

TEST(StrToIntDef, ConvertsLikeTheSettingsReader)
{
    struct Case {
        const char* text;
        std::int32_t expected;
    };
    // Both 0x and $ mark hexadecimal: 22B8 is 8192 + 512 + 176 + 8 = 8888. A prefix without
    // digits, trailing characters or a value above 2147483647 gives the default.
    const Case cases[] = {
        {"8888", 8888}, {"0x22B8", 8888}, {"0X22b8", 8888}, {"$22B8", 8888}, {"-5", -5}, {"+7", 7},
        {"abc", -1},    {"", -1},         {"0x", -1},       {"$", -1},       {"12a", -1}, {"0", 0},
        {"2147483647", 2147483647},       {"2147483648", -1}, {"$FFFFFFFF", -1}, {"1.5", -1}, {"true", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StrToIntDef(c.text, -1), c.expected) << c.text;
}

TEST_F(IniFileTest, BooleansAreIntegers)
{
    // Any number but 0 is true. The words false and true are not numbers, so C and D give the
    // default, chosen here as the opposite of the word.
    WriteBytes(path, "[S]\r\nA=0\r\nB=2\r\nC=false\r\nD=true\r\n");
    IniFile ini(path);
    EXPECT_FALSE(ini.ReadBool("S", "A", true));
    EXPECT_TRUE(ini.ReadBool("S", "B", false));
    EXPECT_TRUE(ini.ReadBool("S", "C", true));
    EXPECT_FALSE(ini.ReadBool("S", "D", false));
}

TEST_F(IniFileTest, WritingOneKeyLeavesEveryOtherLineAsItWas)
{
    // The comment holds GBK bytes and the last line has no line end, so re-encoding or a careless
    // append would show.
    const std::string before = "; site notes \xB1\xB8\xD7\xA2\r\n[SysOption]\r\nPassword=old\r\n  Foreign = kept  \r\n"
                               "\r\n[DoorlockOption]\r\nDataSource=srv\r\n\r\n[Custom]\r\nx=1";
    WriteBytes(path, before);
    IniFile ini(path);
    ini.WriteString("sysoption", "PASSWORD", "new");
    // A new key goes after the section's last key, ahead of the blank line before [Custom], and
    // its value is stored as GBK.
    ini.WriteString("DoorlockOption", "UserName", "用户");
    // A new section goes to the end of the file, and x=1 first gets the line end it lacked;
    // otherwise the header would join that line.
    ini.WriteString("NewSection", "Key", "v");
    EXPECT_EQ(ReadBytes(path),
              "; site notes \xB1\xB8\xD7\xA2\r\n[SysOption]\r\nPassword=new\r\n  Foreign = kept  \r\n"
              "\r\n[DoorlockOption]\r\nDataSource=srv\r\nUserName=\xD3\xC3\xBB\xA7\r\n\r\n[Custom]\r\nx=1\r\n"
              "[NewSection]\r\nKey=v\r\n");
    EXPECT_EQ(ini.ReadString("DoorlockOption", "UserName", ""), "用户");
}

// What the Windows profile functions do to a hand-edited file.
TEST_F(IniFileTest, WritesDisturbAHandEditedFileAsLittleAsWindowsDoes)
{
    struct Case {
        const char* Name;
        std::string Before, Section, Key, Value, After;
    };
    // In the first case the rewritten line keeps the key's spelling from the file but loses the
    // blanks around it.
    const Case cases[] = {
        {"the file's spelling of the key stays", "[SysOption]\r\n DoorlockPortNo = 8886\r\n", "SYSOPTION",
         "DOORLOCKPORTNO", "8887", "[SysOption]\r\nDoorlockPortNo=8887\r\n"},
        {"a line holding only the key is replaced in place", "[S]\r\nA=1\r\nKey\r\nB=2\r\n", "S", "key", "v",
         "[S]\r\nA=1\r\nKey=v\r\nB=2\r\n"},
        {"a new section follows the last line", "[S]\r\nA=1\r\n", "T", "B", "2", "[S]\r\nA=1\r\n[T]\r\nB=2\r\n"},
        {"a byte-order mark stays in front", "\xEF\xBB\xBF[SysOption]\r\nA=1\r\n", "SysOption", "A", "2",
         "\xEF\xBB\xBF[SysOption]\r\nA=2\r\n"},
        {"the section behind a byte-order mark is found", "\xEF\xBB\xBF[SysOption]\r\nA=1\r\n", "SysOption", "B", "2",
         "\xEF\xBB\xBF[SysOption]\r\nA=1\r\nB=2\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        WriteBytes(path, c.Before);
        IniFile(path).WriteString(c.Section, c.Key, c.Value);
        EXPECT_EQ(ReadBytes(path), c.After);
    }
}

TEST_F(IniFileTest, ByteOrderMarkIsSkippedWhenReading)
{
    WriteBytes(path, "\xEF\xBB\xBF[SysOption]\r\nDoorlockPortNo=8888\r\n");
    // The default differs from the stored number, so a section missed because of the mark would
    // give 8886.
    EXPECT_EQ(IniFile(path).ReadInteger("SysOption", "DoorlockPortNo", 8886), 8888);
}

TEST_F(IniFileTest, WritingTheValueAKeyHasLeavesTheFileUntouched)
{
    WriteBytes(path, "[S]\r\n  a =  1 \r\n");
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    // The stored value is compared after trimming, so 1 equals the text behind the blanks. A
    // rewrite would also have removed those blanks.
    IniFile(path).WriteString("s", "A", "1");
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);  // not replaced by a rewritten copy
    EXPECT_EQ(ReadBytes(path), "[S]\r\n  a =  1 \r\n");
}

TEST_F(IniFileTest, ANewFileIsReadableByItsOwnerOnly)
{
    // The file starts from 0600 and the umask can only take bits away: 022 leaves 0600, 0277
    // leaves 0400.
    for (const auto& [mask, mode] : {std::pair<mode_t, mode_t>{022, 0600}, {0277, 0400}}) {
        std::filesystem::remove(path);
        // The umask belongs to the whole process, so it is put back right after the write, before
        // an assertion can end the test.
        const mode_t old = ::umask(mask);
        IniFile(path).WriteString("S", "A", "1");
        ::umask(old);
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, mode) << std::oct << mask;
    }
}

TEST_F(IniFileTest, WritingKeepsLfLineEndsAndCreatesTheFile)
{
    IniFile ini(path);
    ini.WriteString("S", "A", "1");
    EXPECT_EQ(ReadBytes(path), "[S]\r\nA=1\r\n");

    WriteBytes(path, "[S]\nA=1\n");
    // The same object wrote CRLF a moment ago, yet now follows the LF file put in its place: a
    // write works from the bytes on disk, not from remembered ones.
    ini.WriteInteger("S", "B", -2);
    ini.WriteBool("S", "C", true);
    EXPECT_EQ(ReadBytes(path), "[S]\nA=1\nB=-2\nC=1\n");
}

TEST_F(IniFileTest, WriteReplacesTheFileWholeAndKeepsItsMode)
{
    WriteBytes(path, "[S]\r\nA=1\r\n");
    ::chmod(path.c_str(), 0600);
    IniFile(path).WriteString("S", "A", "2");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
}

TEST_F(IniFileTest, AWriteThatCannotBeDoneRaisesUnableToWrite)
{
    WriteBytes(path, "[S]\r\nA=1\r\n");
    ::chmod(path.c_str(), 0444);
    // The folder is still writable, so replacing the file would succeed; the write has to be
    // refused because the file itself is read-only.
    IniFile ini(path);
    try {
        ini.WriteString("S", "A", "2");
        FAIL() << "no error";
    } catch (const IniWriteError& e) {
        EXPECT_EQ(std::string(e.what()), "Unable to write to " + path.string());
    }
    EXPECT_EQ(ReadBytes(path), "[S]\r\nA=1\r\n");

    ::chmod(path.c_str(), 0644);
    ::chmod(dir.Path().c_str(), 0555);
    // Now the file is writable but its folder is not, so no new copy can be placed beside it.
    EXPECT_THROW(ini.WriteString("S", "A", "2"), IniWriteError);
    ::chmod(dir.Path().c_str(), 0755);

    // A missing folder is not created on the way; it ends in the same error type.
    EXPECT_THROW(IniFile(dir / "missing/Option.ini").WriteString("S", "A", "1"), IniWriteError);
}
