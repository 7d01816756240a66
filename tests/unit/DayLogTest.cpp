/*
 * Checks PrintDayLog, which finds a day's .LOG file in a folder, converts it from GBK to UTF-8 and
 * prints it. The tests expect status 0 for a printed log, 1 when the file is absent or cannot be
 * read, and 2 when the day is not a yyyymmdd date. Log text goes to one stream and complaints to
 * the other, so each refusal must leave the output empty.
 */
#include "config/DayLog.h"

#include "common/Gbk.h"
#include "support/TempDir.h"
#include "support/TestClock.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

class DayLogTest : public ::testing::Test {
protected:
    TempDir dir;
    // Fixes "today" at 2024-03-05, the day expected when Print gets no day.
    TestClock clock{DateTime::FromParts(2024, 3, 5, 9, 30, 0)};
    std::ostringstream out, err;

    int Print(std::optional<std::string_view> day) { return PrintDayLog(dir.Path(), day, clock, out, err); }
};

} // namespace

TEST_F(DayLogTest, PrintsTheDaysGbkFileAsUtf8Lines)
{
    // The last line has no line break, as if its writing was cut short, and the output must still
    // end it with "\n".
    WriteBytes(dir / "20240304.LOG", Utf8ToGbk("2024-03-04 08:00:00 发卡成功,卡号为:7\r\n"
                                               "2024-03-04 08:00:01 张三\r\n  第二行\r\n"
                                               "2024-03-04 08:00:02 torn"));
    EXPECT_EQ(Print("20240304"), 0);
    EXPECT_EQ(out.str(), "2024-03-04 08:00:00 发卡成功,卡号为:7\n"
                         "2024-03-04 08:00:01 张三\n  第二行\n"
                         "2024-03-04 08:00:02 torn\n");
    EXPECT_EQ(err.str(), "");
}

TEST_F(DayLogTest, NoDayIsTodayByTheClock)
{
    WriteBytes(dir / "20240304.LOG", "2024-03-04 23:59:59 yesterday\r\n");
    WriteBytes(dir / "20240305.LOG", "2024-03-05 00:00:00 today\r\n");
    EXPECT_EQ(Print(std::nullopt), 0);
    EXPECT_EQ(out.str(), "2024-03-05 00:00:00 today\n");
}

// Text a request carried cannot steer the operator's terminal.
TEST_F(DayLogTest, ControlCharactersShowAsCaretLetters)
{
    // The caret letter is the code plus 64: 0x1B becomes ^[ and 0x07 becomes ^G, while 0x7F shows
    // as ^?. Tab stays, and a CR counts as part of the line ending only when LF follows.
    WriteBytes(dir / "20240305.LOG", "2024-03-05 00:00:00 \x1B]0;title\x07 bell\tand tab\rCR\x7F\r\n");
    EXPECT_EQ(Print("20240305"), 0);
    EXPECT_EQ(out.str(), "2024-03-05 00:00:00 ^[]0;title^G bell\tand tab^MCR^?\n");
}

TEST_F(DayLogTest, DayOtherThanADateIsRefused)
{
    WriteBytes(dir / "20240305.LOG", "x\r\n");
    std::filesystem::create_directory(dir / "sub");
    // With this file present, "sub/20240305" names a log that exists, so status 2 can come only
    // from refusing the text.
    WriteBytes(dir / "sub" / "20240305.LOG", "x\r\n");
    for (const char* day : {"2024035", "202403055", "20240230", "20241301", "00000101", "2024-03-05", "20240305.LOG",
                            " 20240305", "20240305 ", "2024030a", "sub/20240305", "../20240305", "/etc/passwd", ""}) {
        // The streams belong to the fixture and would otherwise carry over text from the previous
        // day in the loop.
        out.str("");
        err.str("");
        EXPECT_EQ(Print(day), 2) << day;
        EXPECT_EQ(out.str(), "") << day;
        EXPECT_NE(err.str().find("yyyymmdd"), std::string::npos) << err.str();
    }
}

TEST_F(DayLogTest, DayWithoutAFileSaysSo)
{
    // 2024-02-29 is a real date, so the answer is 1 for an absent file and not 2 for a bad day.
    EXPECT_EQ(Print("20240229"), 1);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), "lockgated: there is no log of 2024-02-29 (no file " + (dir / "20240229.LOG").string() + ")\n");
}

// The log is the file itself: a link of the day's name is not followed.
TEST_F(DayLogTest, LinkOfTheDaysNameIsNotFollowed)
{
    TempDir outside;
    // The link's target exists, so the failure below comes from the link itself and not from a
    // missing file.
    WriteBytes(outside / "secret", "not a log\r\n");
    std::filesystem::create_symlink(outside / "secret", dir / "20240305.LOG");
    EXPECT_EQ(Print("20240305"), 1);
    EXPECT_EQ(out.str(), "");
    EXPECT_NE(err.str().find("cannot be read"), std::string::npos) << err.str();
}
