/*
 * Pins down DateTime as a count of seconds from 1899-12-30 00:00:00: its text forms, arithmetic,
 * conversion from local time, two parsers and day number. Most checks build a value from calendar
 * parts or text and compare the printed form, so a fault in ToString shows up in many tests at
 * once. The parser tables use nullptr as the expected text for input that must be rejected.
 */
#include "common/DateTime.h"

#include <gtest/gtest.h>

TEST(DateTime, ZeroIsTheEpochOfTheDayCount)
{
    EXPECT_TRUE(DateTime().IsZero());
    EXPECT_EQ(DateTime().ToString(), "1899-12-30 00:00:00");
    // 1900-01-01 is two days after 1899-12-30, so the count is 172800 seconds.
    EXPECT_EQ(DateTime::FromParts(1900, 1, 1).Seconds(), 2 * 86400);
}

TEST(DateTime, TextForms)
{
    const DateTime t = DateTime::FromParts(2024, 3, 5, 14, 7, 9);
    EXPECT_EQ(t.ToString(), "2024-03-05 14:07:09");
    EXPECT_EQ(t.ToMinuteString(), "2024-03-05 14:07");
    EXPECT_EQ(t.ToCompactDate(), "20240305");
    EXPECT_EQ(t.ToLogStamp(), "2024-03-05 14:07:09 ");
    // The stamp is 19 characters of date and time plus one trailing space.
    EXPECT_EQ(t.ToLogStamp().size(), 20u);
}

TEST(DateTime, MovingByMinutesIsExactAcrossDaysMonthsAndLeapDays)
{
    const DateTime t = DateTime::FromParts(2024, 3, 1, 0, 10, 0);
    // Ten past midnight minus 30 minutes falls at 23:40 the day before, which is 29 February
    // because 2024 is a leap year.
    EXPECT_EQ(t.AddMinutes(-30).ToString(), "2024-02-29 23:40:00");
    EXPECT_EQ(DateTime::FromParts(2023, 12, 31, 23, 50, 30).AddMinutes(15).ToString(), "2024-01-01 00:05:30");
    EXPECT_EQ(t.AddMinutes(-30).AddMinutes(30), t);
    // This moment lies one hour before the zero point, so the value is negative and must still
    // split into the right date and hour.
    EXPECT_EQ(DateTime::FromParts(1899, 12, 29, 23, 0, 0).ToString(), "1899-12-29 23:00:00");
}

TEST(DateTime, FromLocalTimeUsesTheLocalCalendar)
{
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    // Both conversions use the same saved time, so a clock tick between them cannot make the test
    // fail.
    const auto p = DateTime::FromLocalTime(now).ToParts();
    // std::tm counts years from 1900 and months from 0, hence the two additions.
    EXPECT_EQ(p.Year, tm.tm_year + 1900);
    EXPECT_EQ(p.Month, tm.tm_mon + 1);
    EXPECT_EQ(p.Day, tm.tm_mday);
    EXPECT_EQ(p.Hour, tm.tm_hour);
    EXPECT_EQ(p.Minute, tm.tm_min);
    EXPECT_EQ(p.Second, tm.tm_sec);
}

TEST(DateTime, ParsesRequestDateAndTimeForms)
{
    struct Case {
        const char* text;
        const char* expected;  // nullptr: rejected
    };
    // Minutes and seconds may be left out from the right, and single digits are accepted, but a
    // dangling "12:" or text after the time is not.
    const Case cases[] = {
        {"2024-03-05 14:00:00", "2024-03-05 14:00:00"},
        {"2024-03-05 14:30", "2024-03-05 14:30:00"},
        {"2024-03-05 14", "2024-03-05 14:00:00"},
        {"2024-03-05 ", "2024-03-05 00:00:00"},
        {"2024-03-05", "2024-03-05 00:00:00"},
        {"2024-3-5 9:5:7", "2024-03-05 09:05:07"},
        {"  2024-03-05 23:59:59\t", "2024-03-05 23:59:59"},
        {"2024-02-29 12:00:00", "2024-02-29 12:00:00"},
        {"2023-02-29 12:00:00", nullptr},
        {"2024-13-01", nullptr},
        {"2024-00-01", nullptr},
        {"2024-01-32", nullptr},
        {"2024-01-01 24:00:00", nullptr},
        {"2024-01-01 12:60", nullptr},
        {"2024-01-01 12:00:60", nullptr},
        {"24-01-01", nullptr},
        {"2024/01/01", nullptr},
        {"2024-01-01T12:00:00", nullptr},
        {"2024-01-01 12:00:00 PM", nullptr},
        {"2024-01-01 12:", nullptr},
        {"", nullptr},
        {" ", nullptr},
        {"abc", nullptr},
    };
    for (const Case& c : cases) {
        const auto parsed = DateTime::Parse(c.text);
        if (c.expected) {
            // ASSERT stops here on a rejected text, because the next line dereferences the
            // optional.
            ASSERT_TRUE(parsed) << c.text;
            EXPECT_EQ(parsed->ToString(), c.expected) << c.text;
        } else {
            EXPECT_FALSE(parsed) << c.text;
        }
    }
}

TEST(DateTime, ParsesOnlyExactCompactDates)
{
    // Exactly eight digits are needed: signs, spaces and seven or nine digits fail. Years run from
    // 0001 to 9999, and 20230229 fails because 2023 has no 29 February.
    const std::pair<const char*, const char*> cases[] = {
        {"20240229", "2024-02-29 00:00:00"}, {"00010101", "0001-01-01 00:00:00"}, {"99991231", "9999-12-31 00:00:00"},
        {"20230229", nullptr}, {"20240001", nullptr}, {"20241301", nullptr}, {"20240100", nullptr},
        {"20240132", nullptr}, {"00000101", nullptr}, {"2024031", nullptr},  {"202403011", nullptr},
        {" 2024031", nullptr}, {"2024031 ", nullptr}, {"+2024031", nullptr}, {"2024-3-1", nullptr},
        {"", nullptr},
    };
    for (const auto& [text, expected] : cases) {
        const auto parsed = DateTime::ParseCompactDate(text);
        if (expected) {
            ASSERT_TRUE(parsed) << text;
            EXPECT_EQ(parsed->ToString(), expected);
        } else {
            EXPECT_FALSE(parsed) << text;
        }
    }
}

// The day number changes at midnight and only there, before 1899 too.
TEST(DateTime, DayNumberChangesAtMidnight)
{
    for (const DateTime midnight : {DateTime::FromParts(2024, 3, 6), DateTime::FromParts(1899, 12, 30),
                                    DateTime::FromParts(1, 1, 2)}) {
        // For 1899-12-30 this means second -1 belongs to day -1. Division that rounds toward zero
        // would give day 0 and fail.
        EXPECT_EQ(midnight.AddSeconds(-1).DayNumber() + 1, midnight.DayNumber()) << midnight.ToString();
        EXPECT_EQ(midnight.AddSeconds(86399).DayNumber(), midnight.DayNumber()) << midnight.ToString();
    }
    // The count here is 2 * 86400 + 86399 seconds, and the last second of the day must not round
    // up to 3.
    EXPECT_EQ(DateTime::FromParts(1900, 1, 1, 23, 59, 59).DayNumber(), 2);
}
