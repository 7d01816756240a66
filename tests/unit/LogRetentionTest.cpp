/*
 * Runs the clean-up of daily log files against a real temporary folder and checks which files
 * survive. The fixture fills the folder afresh for each case with daily files, near misses, a
 * subfolder and links; the test then lists it, strikes out the names the case expects to go, runs
 * the removal and compares. Two plain tests cover a folder that is not there and the parsing of
 * names on its own.
 */
#include "config/LogRetention.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

struct RetentionCase {
    const char* name;
    int keepDays;
    // Exactly the names that must go; its size is also the count the call must return.
    std::set<std::string> removed;
};

// GoogleTest finds this by argument-dependent lookup, so a failing case is shown by its name
// instead of a dump of its bytes.
void PrintTo(const RetentionCase& c, std::ostream* out)
{
    *out << c.name;
}

class LogRetentionTest : public ::testing::TestWithParam<RetentionCase> {
protected:
    // 2024-03-05; the files are named by the days before it.
    const DateTime today = DateTime::FromParts(2024, 3, 5, 12, 0, 0);
    TempDir dir;
    TempDir outside;
    // Built from dir, so it must stay declared after it: members are initialised in declaration
    // order.
    const std::filesystem::path folder = dir / "logs";

    LogRetentionTest()
    {
        std::filesystem::create_directory(folder);
        for (const char* name : DailyFiles)
            WriteBytes(folder / name, name);
        // Names that are not daily logs, however close.
        for (const char* name : {"20230101.log", "20230101.LOG.1", "2023010.LOG", "202301011.LOG", "20230230.LOG",
                                 "20231301.LOG", "00000101.LOG", "x20230101.LOG", "20230101.TXT", "2023-01-01.LOG",
                                 "+2023101.LOG", "Option.ini"})
            WriteBytes(folder / name, name);
        // A folder of a daily name, with a daily file in it; links of daily
        // names to a file outside and to nothing.
        std::filesystem::create_directory(folder / "20230102.LOG");
        WriteBytes(folder / "20230102.LOG" / "20230101.LOG", "inside");
        WriteBytes(outside / "20230101.LOG", "outside");
        // The links are dated January 2023, old enough for the 90-day and 1-day cases, so being
        // links is what must keep them.
        std::filesystem::create_symlink(outside / "20230101.LOG", folder / "20230103.LOG");
        std::filesystem::create_symlink(outside / "missing.LOG", folder / "20230104.LOG");
        std::filesystem::create_directory_symlink(outside.Path(), folder / "20230105.LOG");
    }

    // Lists the top level only and does not follow links: the dangling link counts, while a loss
    // inside the subfolder would not show.
    std::set<std::string> Names() const
    {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            names.insert(entry.path().filename().string());
        return names;
    }

public:
    static constexpr const char* DailyFiles[] = {
        "20240306.LOG",  // tomorrow (a clock set back)
        "20240305.LOG",  // today
        "20240304.LOG",  // 1 day old
        "20240303.LOG",  // 2 days
        "20231206.LOG",  // 90 days
        "20231205.LOG",  // 91 days
        "20230101.LOG",  // 429 days
        "00010101.LOG",  // the first day there is
    };
};

} // namespace

TEST_P(LogRetentionTest, RemovesOnlyDailyFilesOlderThanTheDaysToKeep)
{
    std::set<std::string> expected = Names();
    for (const std::string& name : GetParam().removed)
        expected.erase(name);

    EXPECT_EQ(RemoveExpiredDailyLogs(folder, today, GetParam().keepDays), GetParam().removed.size());
    EXPECT_EQ(Names(), expected);
    EXPECT_EQ(ReadBytes(folder / "20230102.LOG" / "20230101.LOG"), "inside");
    EXPECT_EQ(ReadBytes(outside / "20230101.LOG"), "outside");
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "20230103.LOG"));
}

// The limit itself is kept: 90 days before 2024-03-05 is 2023-12-06, which stays, while 2023-12-05
// goes. The largest int reaches back far beyond year 1, and even 00010101.LOG must then stay.
INSTANTIATE_TEST_SUITE_P(
    KeepDays, LogRetentionTest,
    ::testing::Values(RetentionCase{"Ninety", 90, {"20231205.LOG", "20230101.LOG", "00010101.LOG"}},
                      RetentionCase{"One", 1,
                                    {"20240303.LOG", "20231206.LOG", "20231205.LOG", "20230101.LOG", "00010101.LOG"}},
                      RetentionCase{"ZeroKeepsAll", 0, {}},
                      RetentionCase{"MoreThanEver", 2147483647, {}}),
    [](const ::testing::TestParamInfo<RetentionCase>& info) { return std::string(info.param.name); });

TEST(LogRetention, MissingFolderRemovesNothing)
{
    TempDir dir;
    EXPECT_EQ(RemoveExpiredDailyLogs(dir / "missing", DateTime::FromParts(2024, 3, 5), 1), 0u);
}

TEST(LogRetention, DailyLogNames)
{
    // Each name with the day it must yield, or nullptr where it must be refused. 2024 is a leap
    // year, so 20240229 passes and 20230229 does not; a space or sign before seven digits is
    // refused although the length is right.
    const std::pair<const char*, const char*> cases[] = {
        {"20240229.LOG", "20240229"}, {"99991231.LOG", "99991231"}, {"00010101.LOG", "00010101"},
        {"20230229.LOG", nullptr},    {"20240431.LOG", nullptr},    {"00000101.LOG", nullptr},
        {"20240101.log", nullptr},    {"20240101.LOGX", nullptr},   {"2024011.LOG", nullptr},
        {" 2024011.LOG", nullptr},    {"-2024011.LOG", nullptr},    {".LOG", nullptr},
        {"", nullptr},                {"2024+101.LOG", nullptr},    {"20240101.LOG ", nullptr},
    };
    for (const auto& [name, day] : cases) {
        const auto parsed = DayOfDailyLogName(name);
        if (day) {
            ASSERT_TRUE(parsed) << name;
            EXPECT_EQ(parsed->ToCompactDate(), day);
        } else {
            EXPECT_FALSE(parsed) << name;
        }
    }
}
