#include "config/LogFile.h"

#include "common/Gbk.h"
#include "config/SysOption.h"
#include "support/TempDir.h"
#include "support/TestClock.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <csignal>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

namespace {

// Runs body, which may lower process-wide limits (file size, open files)
// and ignore SIGXFSZ, and puts the limits and the signal's disposition back
// after it. Each test runs in a process of its own and nothing else writes
// files meanwhile. (No forked child: a fork while the log's watch thread
// runs can leave a lock that thread held taken for ever in the child.)
bool WithProcessLimits(const std::function<bool()>& body)
{
    rlimit fileSize{};
    rlimit openFiles{};
    ::getrlimit(RLIMIT_FSIZE, &fileSize);
    ::getrlimit(RLIMIT_NOFILE, &openFiles);
    const auto onFileSize = std::signal(SIGXFSZ, SIG_DFL);
    std::signal(SIGXFSZ, onFileSize);
    const bool result = body();
    ::setrlimit(RLIMIT_NOFILE, &openFiles);
    ::setrlimit(RLIMIT_FSIZE, &fileSize);
    std::signal(SIGXFSZ, onFileSize);
    return result;
}

bool SetSoftLimit(int resource, rlim_t value)
{
    rlimit limit{};
    if (::getrlimit(resource, &limit) != 0)
        return false;
    limit.rlim_cur = value;
    return ::setrlimit(resource, &limit) == 0;
}

rlim_t HardLimit(int resource)
{
    rlimit limit{};
    ::getrlimit(resource, &limit);
    return limit.rlim_max;
}

// Writes the entry until the log has started a new file under its name (its
// watch learns of a change a moment after it, not at once); gives how many
// times it was written.
int WriteUntilCreated(TLogFile& log, const std::filesystem::path& path, const std::string& text)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int written = 0;
    do {
        if (written > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        log.Write(text);
        ++written;
    } while (!std::filesystem::exists(path) && std::chrono::steady_clock::now() < deadline);
    return written;
}

// "此前有 N 条日志未能写入" in GBK with its stamp.
std::string LostEntry(const std::string& stamp, std::size_t lost)
{
    return stamp + " " + Utf8ToGbk(TLogFile::LostNotice(lost)) + "\r\n";
}

} // namespace

class LogFileTest : public ::testing::Test {
protected:
    TempDir dir;
    TSysOption options{dir / "Option.ini", ""};
    TestClock clock{DateTime::FromParts(2024, 3, 5, 23, 59, 0)};
    std::filesystem::path path = TLogFile::FileNameFor(dir.Path(), clock.Now());
    TLogFile log{dir.Path(), options, clock};

    // A second log of its own, in a folder of its own.
    std::filesystem::path OtherFolder(const std::string& name)
    {
        std::filesystem::create_directory(dir / name);
        return dir / name;
    }
};

TEST_F(LogFileTest, FileIsNamedByTheDay)
{
    EXPECT_EQ(path, dir.Path() / "20240305.LOG");
    EXPECT_FALSE(std::filesystem::exists(path));  // nothing written yet
}

TEST_F(LogFileTest, EntryFormatInGbkWithCrLf)
{
    log.Write("新建房间0101");
    clock.Set(DateTime::FromParts(2024, 3, 5, 23, 59, 59));  // a new stamp
    log.Write("");
    log.Write("收到消息: <Request/>");
    EXPECT_EQ(ReadBytes(path), "2024-03-05 23:59:00 \xD0\xC2\xBD\xA8\xB7\xBF\xBC\xE4" "0101\r\n"
                               "2024-03-05 23:59:59 \r\n"
                               "2024-03-05 23:59:59 \xCA\xD5\xB5\xBD\xCF\xFB\xCF\xA2: <Request/>\r\n");
}

// Entries are mostly ASCII with some Chinese: the log converts only what is
// not ASCII, with the same outcome as converting the whole text.
TEST_F(LogFileTest, EntryTextIsConvertedAsAWhole)
{
    const std::string texts[] = {
        "收到消息: <Request type=\"ReadCard\"><RoomNo>东101</RoomNo></Request>",
        "\xEE\x80\x80 private use, \xEF\xA3\xB5 the byte FF, \xF3\xA0\x81\x81 a tag, \xF0\x9F\x98\x80 none in GBK",
        "cut \xE4\xB8 short, \x80 lone, \xC0\xAF overlong, 房\xE9",
        "ends cut short \xE5\x8F",
    };
    std::string expected;
    for (const std::string& text : texts) {
        log.Write(text);
        expected += "2024-03-05 23:59:00 " + Utf8ToGbk(text) + "\r\n";
    }
    EXPECT_EQ(ReadBytes(path), expected);
}

// A thread keeps the phrases it has converted, in far fewer places than
// there are phrases here: phrases that meet in a place must each still be
// written as themselves, the first time and when they come back.
TEST_F(LogFileTest, ManyDifferentPhrasesEachConvertedAsThemselves)
{
    const auto character = [](char32_t code) {
        return std::string{static_cast<char>(0xE0 | (code >> 12)), static_cast<char>(0x80 | ((code >> 6) & 0x3F)),
                           static_cast<char>(0x80 | (code & 0x3F))};
    };
    std::vector<std::string> phrases;
    for (char32_t first = 0x4E00; phrases.size() < 2000; first += 3)
        phrases.push_back(character(first) + character(first + 1) + (phrases.size() % 2 ? character(first + 2) : ""));
    std::string expected;
    for (int round = 0; round < 2; ++round)
        for (const std::string& phrase : phrases) {
            log.Write("房间" + phrase + ",ok");
            expected += "2024-03-05 23:59:00 " + Utf8ToGbk("房间" + phrase + ",ok") + "\r\n";
        }
    EXPECT_EQ(ReadBytes(path), expected);
}

struct LineBreakCase {
    const char* text;
    const char* written;  // after the stamp, before GBK
};

class LogFileLineBreakTest : public LogFileTest, public ::testing::WithParamInterface<LineBreakCase> {};

// A later line of an entry starts with two blanks, so a text can never
// forge a line that looks like an entry of its own.
TEST_P(LogFileLineBreakTest, LineBreakInTheTextIndentsTheNextLine)
{
    log.Write(GetParam().text);
    EXPECT_EQ(ReadBytes(path), "2024-03-05 23:59:00 " + Utf8ToGbk(GetParam().written) + "\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Texts, LogFileLineBreakTest,
    ::testing::Values(
        LineBreakCase{"张三\r\n2024-03-05 23:59:00 发卡成功,卡号为:777",
                      "张三\r\n  2024-03-05 23:59:00 发卡成功,卡号为:777"},
        LineBreakCase{"a\nb\rc\r\nd", "a\r\n  b\r\n  c\r\n  d"},
        LineBreakCase{"a\n\rb", "a\r\n  \r\n  b"},       // LF CR: two breaks
        LineBreakCase{"a\r\r\nb", "a\r\n  \r\n  b"},    // CR, then CR LF
        LineBreakCase{"\r\nx\r\n", "\r\n  x\r\n  "},   // at both ends
        LineBreakCase{"no break, \t tab", "no break, \t tab"}));

INSTANTIATE_TEST_SUITE_P(
    ControlBytes, LogFileLineBreakTest,
    ::testing::Values(
        // What a PMS request could send to a terminal running tail -f.
        LineBreakCase{"房\x1b[2J\x1b]0;title\x07间", "房\\x1B[2J\\x1B]0;title\\x07间"},
        LineBreakCase{"soh\x01 del\x7f bs\x08 ff\x0c", "soh\\x01 del\\x7F bs\\x08 ff\\x0C"},
        LineBreakCase{"\x1b\nnext", "\\x1B\r\n  next"}));

TEST_F(LogFileTest, WriteLogOffWritesNothing)
{
    options.WriteLog = false;
    log.Write("x");
    EXPECT_FALSE(std::filesystem::exists(path));
}

// The log's clock stands still: the entry right after the deletion finds
// it, before its watch has had a moment to report it.
TEST_F(LogFileTest, DeletedFileIsCreatedAgainByTheNextEntry)
{
    log.Write("first");
    std::filesystem::remove(path);
    log.Write("second");
    EXPECT_EQ(ReadBytes(path), "2024-03-05 23:59:00 second\r\n");
    EXPECT_EQ(log.TotalLost(), 0u);
}

TEST_F(LogFileTest, MovedAwayFileIsNoticedWithoutTheClockMovingOn)
{
    log.Write("first");
    std::filesystem::rename(path, dir / "old.LOG");
    const int written = WriteUntilCreated(log, path, "second");
    EXPECT_EQ(ReadBytes(path), "2024-03-05 23:59:00 second\r\n");
    // Those written before the watch had noticed are in the moved file.
    std::string moved = "2024-03-05 23:59:00 first\r\n";
    for (int k = 1; k < written; ++k)
        moved += "2024-03-05 23:59:00 second\r\n";
    EXPECT_EQ(ReadBytes(dir / "old.LOG"), moved);
}

// With no descriptor left for a watch, the log looks for itself: whether
// the open file was deleted with every entry, whether the name still leads
// to it when the clock has moved on.
TEST_F(LogFileTest, WithoutAWatchDeletedFileIsNoticedAtOnceMovedFileWhenTheClockMovesOn)
{
    TLogFile(OtherFolder("other"), options, clock).Write("set up");  // see NoDescriptorLeftCountsTheEntryAsLost
    ASSERT_TRUE(WithProcessLimits([&] {
        const int lowestFree = ::dup(0);
        ::close(lowestFree);
        // The log file's descriptor only.
        if (lowestFree < 0 || !SetSoftLimit(RLIMIT_NOFILE, static_cast<rlim_t>(lowestFree) + 1))
            return false;
        log.Write("first");
        std::filesystem::remove(path);
        log.Write("second");  // a new file
        std::filesystem::rename(path, dir / "old.LOG");
        log.Write("third");  // the same second: still the open file
        clock.Set(DateTime::FromParts(2024, 3, 5, 23, 59, 59));
        log.Write("fourth");
        return log.TotalLost() == 0;
    }));
    EXPECT_EQ(ReadBytes(dir / "old.LOG"), "2024-03-05 23:59:00 second\r\n2024-03-05 23:59:00 third\r\n");
    EXPECT_EQ(ReadBytes(path), "2024-03-05 23:59:59 fourth\r\n");
}

TEST_F(LogFileTest, FileReplacedUnderItsNameIsFollowed)
{
    log.Write("first");
    std::filesystem::rename(path, dir / "old.LOG");
    WriteBytes(path, "rotated\r\n");
    clock.Set(DateTime::FromParts(2024, 3, 5, 23, 59, 59));
    log.Write("second");
    EXPECT_EQ(ReadBytes(path), "rotated\r\n2024-03-05 23:59:59 second\r\n");
}

// The log holds guests' names and rooms.
TEST_F(LogFileTest, NewFileIsReadableByItsOwnerOnly)
{
    const mode_t old = ::umask(022);
    log.Write("x");
    ::umask(old);
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(LogFileTest, LostEntriesAreCountedAndReportedBeforeTheNextEntryWritten)
{
    const auto folder = dir / "missing";
    TLogFile lost(folder, options, clock);
    EXPECT_NO_THROW(lost.Write("x"));
    lost.Write("y");
    EXPECT_EQ(lost.LostCount(), 2u);

    std::filesystem::create_directory(folder);
    clock.AdvanceMinutes(1);
    lost.Write("z");
    EXPECT_EQ(ReadBytes(lost.FileName()), LostEntry("2024-03-06 00:00:00", 2) + "2024-03-06 00:00:00 z\r\n");
    EXPECT_EQ(lost.LostCount(), 0u);
    EXPECT_EQ(lost.TotalLost(), 2u);
    lost.Write("again");  // reported once
    EXPECT_TRUE(ReadBytes(lost.FileName()).ends_with("00 z\r\n2024-03-06 00:00:00 again\r\n"));
}

// A full disk, as a file size limit: the entry that meets it is cut short,
// later ones fail whole. They wait; the next entry written ends the torn
// one's line first, then writes them, whole and in order, before itself.
TEST_F(LogFileTest, FullDiskEntriesWaitAndAreWrittenInOrderWhenRoomReturns)
{
    log.Write("first");
    const auto before = std::filesystem::file_size(path);
    ASSERT_TRUE(WithProcessLimits([&] {
        std::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
        if (!SetSoftLimit(RLIMIT_FSIZE, before + 30))
            return false;
        log.Write("second entry, longer than what still fits");
        log.Write("third");
        const bool waiting = log.WaitingCount() == 2 && log.LostCount() == 2;
        if (!SetSoftLimit(RLIMIT_FSIZE, HardLimit(RLIMIT_FSIZE)))
            return false;
        log.Write("fourth");
        return waiting && log.LostCount() == 0 && log.WaitingCount() == 0 && log.TotalLost() == 0;
    }));
    const std::string stamp = "2024-03-05 23:59:00";
    EXPECT_EQ(ReadBytes(path), stamp + " first\r\n" + stamp + " second ent\r\n" + stamp +
                                   " second entry, longer than what still fits\r\n" + stamp + " third\r\n" + stamp +
                                   " fourth\r\n");
}

// Beyond the bound, entries are lost as ever: the waiting ones come first,
// then the notice of the lost ones.
TEST_F(LogFileTest, FullDiskLosesWhatDoesNotFitTheWaitingBound)
{
    log.Write("first");
    const auto before = std::filesystem::file_size(path);
    ASSERT_TRUE(WithProcessLimits([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        if (!SetSoftLimit(RLIMIT_FSIZE, before))
            return false;
        for (std::size_t k = 0; k < TLogFile::MaxWaitingEntries + 2; ++k)
            log.Write("entry " + std::to_string(k));
        const bool counted = log.WaitingCount() == TLogFile::MaxWaitingEntries && log.TotalLost() == 2;
        if (!SetSoftLimit(RLIMIT_FSIZE, HardLimit(RLIMIT_FSIZE)))
            return false;
        log.Write("last");
        return counted && log.LostCount() == 0;
    }));
    const std::string stamp = "2024-03-05 23:59:00";
    std::string expected = stamp + " first\r\n";
    for (std::size_t k = 0; k < TLogFile::MaxWaitingEntries; ++k)
        expected += stamp + " entry " + std::to_string(k) + "\r\n";
    EXPECT_EQ(ReadBytes(path), expected + LostEntry(stamp, 2) + stamp + " last\r\n");
}

// Stopped while the disk is still full: the waiting entries go to the
// journal, in UTF-8, with their number; so does the number lost since.
TEST_F(LogFileTest, StopWhileFullReportsTheWaitingEntries)
{
    const auto report = dir / "report.txt";
    const auto folder = OtherFolder("full");
    ASSERT_TRUE(WithProcessLimits([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        std::ostringstream out;
        {
            TLogFile full(folder, options, clock, out);
            full.Write("first");
            if (!SetSoftLimit(RLIMIT_FSIZE, std::filesystem::file_size(full.FileName())))
                return false;
            full.Write("发卡成功,卡号为:1");
            full.Write("two\nlines");
        }
        if (!SetSoftLimit(RLIMIT_FSIZE, HardLimit(RLIMIT_FSIZE)))
            return false;
        WriteBytes(report, out.str());
        return true;
    }));
    EXPECT_EQ(ReadBytes(report), "Log: entries not written to " + (folder / "20240305.LOG").string() +
                                     ": 2, they follow\n"
                                     "Log entry: 2024-03-05 23:59:00 发卡成功,卡号为:1\n"
                                     "Log entry: 2024-03-05 23:59:00 two\n"
                                     "Log entry:   lines\n");
    EXPECT_EQ(ReadBytes(folder / "20240305.LOG"), "2024-03-05 23:59:00 first\r\n");
}

TEST_F(LogFileTest, StopWritesWhatWaitsWhenThereIsRoomAgainAndReportsTheLost)
{
    std::ostringstream out;
    const auto folder = dir / "missing";
    {
        TLogFile lost(folder, options, clock, out);
        lost.Write("x");
        lost.Write("y");
    }
    EXPECT_EQ(out.str(), "Log: entries lost and not kept since the last notice: 2\n");

    out.str("");
    ASSERT_TRUE(WithProcessLimits([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        std::ostringstream reportOut;
        {
            TLogFile full(OtherFolder("full"), options, clock, reportOut);
            if (!SetSoftLimit(RLIMIT_FSIZE, 0))
                return false;
            full.Write("waits");
            if (!SetSoftLimit(RLIMIT_FSIZE, HardLimit(RLIMIT_FSIZE)))
                return false;
        }
        return reportOut.str().empty();
    }));
    EXPECT_EQ(ReadBytes(dir / "full" / "20240305.LOG"), "2024-03-05 23:59:00 waits\r\n");
}

TEST_F(LogFileTest, NoDescriptorLeftCountsTheEntryAsLost)
{
    // One entry elsewhere first, while descriptors are to spare: what a
    // write sets up once (the GBK converter, the sanitizers' type checks)
    // is then in place, as it is in a running lockgate.
    TLogFile(OtherFolder("other"), options, clock).Write("set up");
    ASSERT_TRUE(WithProcessLimits([&] {
        const int lowestFree = ::dup(0);
        ::close(lowestFree);
        if (lowestFree < 0 || !SetSoftLimit(RLIMIT_NOFILE, static_cast<rlim_t>(lowestFree)))
            return false;
        log.Write("one");
        log.Write("two");
        const bool counted = log.LostCount() == 2 && !std::filesystem::exists(path);
        if (!SetSoftLimit(RLIMIT_NOFILE, HardLimit(RLIMIT_NOFILE)))
            return false;
        log.Write("three");
        return counted && log.LostCount() == 0;
    }));
    EXPECT_EQ(ReadBytes(path), LostEntry("2024-03-05 23:59:00", 2) + "2024-03-05 23:59:00 three\r\n");
}

// E.g. an earlier run killed in the middle of a write.
TEST_F(LogFileTest, FileEndingMidLineGetsItsLineEndedFirst)
{
    WriteBytes(path, "2024-03-05 23:58:00 torn");
    log.Write("next");
    EXPECT_EQ(ReadBytes(path), "2024-03-05 23:58:00 torn\r\n2024-03-05 23:59:00 next\r\n");
}

namespace {

// Writes PerThread entries from each of Threads threads at once.
constexpr int Threads = 8, PerThread = 400;
void WriteFromThreads(TLogFile& log)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < PerThread; ++i)
                log.Write("thread " + std::to_string(t) + " entry " + std::to_string(i) + " 发卡成功");
        });
    for (auto& th : threads)
        th.join();
}

// Every entry of WriteFromThreads once, whole, on a line of its own, and
// each thread's in the order written.
void ExpectEveryEntryWholeAndInOrder(const std::string& bytes)
{
    std::vector<int> next(Threads, 0);
    std::size_t start = 0, lines = 0;
    while (start < bytes.size()) {
        const std::size_t end = bytes.find("\r\n", start);
        ASSERT_NE(end, std::string::npos);
        const std::string line = bytes.substr(start, end - start);
        int t = -1, i = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "2024-03-05 23:59:00 thread %d entry %d", &t, &i), 2) << line;
        ASSERT_TRUE(t >= 0 && t < Threads) << line;
        EXPECT_EQ(i, next[t]++) << "entries of one thread stay in order";
        EXPECT_TRUE(line.ends_with(" \xB7\xA2\xBF\xA8\xB3\xC9\xB9\xA6")) << line;
        ++lines;
        start = end + 2;
    }
    EXPECT_EQ(lines, static_cast<std::size_t>(Threads * PerThread));
}

} // namespace

TEST_F(LogFileTest, ConcurrentWritersLoseNothingAndNeverInterleave)
{
    WriteFromThreads(log);
    ExpectEveryEntryWholeAndInOrder(ReadBytes(path));
}

// Threads keep writing to the file they found while another thread starts
// a new one: no entry goes astray, however the moves and writes meet.
TEST_F(LogFileTest, ConcurrentWritersLoseNothingWhileTheFileIsMovedAway)
{
    log.Write("first");  // the file exists before the first move
    std::vector<std::filesystem::path> moved;
    std::atomic<bool> writing{true};
    std::thread mover([&] {
        while (writing && moved.size() < 20) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            const auto to = dir / ("moved" + std::to_string(moved.size()) + ".LOG");
            if (std::filesystem::exists(path)) {
                std::filesystem::rename(path, to);
                moved.push_back(to);
            }
        }
    });
    WriteFromThreads(log);
    writing = false;
    mover.join();

    std::string bytes;
    for (const auto& file : moved)
        bytes += ReadBytes(file);
    if (std::filesystem::exists(path))
        bytes += ReadBytes(path);
    bytes.erase(0, bytes.find("\r\n") + 2);  // "first"
    ExpectEveryEntryWholeAndInOrder(bytes);
}

namespace {

struct DayChangeCase {
    const char* name;
    DateTime start;
    // Each entry's time, in the order written; the text is its time.
    std::vector<DateTime> entries;
    // Each daily file there should be, with the times of its entries.
    std::vector<std::pair<const char*, std::vector<DateTime>>> files;
};

DateTime At(int month, int day, int hour, int minute, int second)
{
    return DateTime::FromParts(2024, month, day, hour, minute, second);
}

void PrintTo(const DayChangeCase& c, std::ostream* out)
{
    *out << c.name;
}

class LogFileDayChangeTest : public ::testing::TestWithParam<DayChangeCase> {};

} // namespace

// Every entry goes to the file of its own day, whatever day the log was
// started and whatever order entries of two days come in.
TEST_P(LogFileDayChangeTest, EachEntryGoesToTheFileOfItsDay)
{
    TempDir dir;
    TSysOption options{dir / "Option.ini", ""};
    TestClock clock{GetParam().start};
    TLogFile log{dir.Path(), options, clock};
    for (const DateTime at : GetParam().entries) {
        clock.Set(at);
        log.Write(at.ToString());
    }
    std::size_t files = 0;
    for (const auto& [name, times] : GetParam().files) {
        std::string expected;
        for (const DateTime at : times)
            expected += at.ToLogStamp() + at.ToString() + "\r\n";
        EXPECT_EQ(ReadBytes(dir / name), expected) << name;
        ++files;
    }
    std::size_t logFiles = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
        logFiles += entry.path().extension() == ".LOG";
    EXPECT_EQ(logFiles, files) << "no other daily file";
}

INSTANTIATE_TEST_SUITE_P(
    Days, LogFileDayChangeTest,
    ::testing::Values(
        DayChangeCase{"BothSidesOfMidnight",
                      At(3, 5, 23, 59, 0),
                      {At(3, 5, 23, 59, 59), At(3, 6, 0, 0, 0), At(3, 6, 0, 0, 1)},
                      {{"20240305.LOG", {At(3, 5, 23, 59, 59)}},
                       {"20240306.LOG", {At(3, 6, 0, 0, 0), At(3, 6, 0, 0, 1)}}}},
        DayChangeCase{"StartedTheDayBeforeItsFirstEntry",
                      At(3, 5, 8, 0, 0),
                      {At(3, 6, 0, 0, 5), At(3, 6, 9, 30, 0)},
                      {{"20240306.LOG", {At(3, 6, 0, 0, 5), At(3, 6, 9, 30, 0)}}}},
        DayChangeCase{"StartedDaysBeforeAcrossAMonthEnd",
                      At(2, 27, 12, 0, 0),
                      {At(2, 27, 12, 0, 0), At(2, 29, 23, 59, 59), At(3, 1, 0, 0, 0)},
                      {{"20240227.LOG", {At(2, 27, 12, 0, 0)}},
                       {"20240229.LOG", {At(2, 29, 23, 59, 59)}},
                       {"20240301.LOG", {At(3, 1, 0, 0, 0)}}}},
        // An entry stamped before midnight reaching the log after one
        // stamped after it (two threads).
        DayChangeCase{"LateEntryOfTheDayBefore",
                      At(3, 5, 23, 0, 0),
                      {At(3, 5, 23, 59, 58), At(3, 6, 0, 0, 0), At(3, 5, 23, 59, 59), At(3, 6, 0, 0, 1)},
                      {{"20240305.LOG", {At(3, 5, 23, 59, 58), At(3, 5, 23, 59, 59)}},
                       {"20240306.LOG", {At(3, 6, 0, 0, 0), At(3, 6, 0, 0, 1)}}}}),
    [](const ::testing::TestParamInfo<DayChangeCase>& info) { return std::string(info.param.name); });

namespace {

// Each call a second apart across midnight, one day and the next by turns:
// threads writing at the day change, with entries of both days meeting in
// the log as often as they can.
class MidnightClock final : public Clock {
public:
    DateTime Now() const override
    {
        return calls_.fetch_add(1) % 2 == 0 ? At(3, 5, 23, 59, 59) : At(3, 6, 0, 0, 0);
    }

private:
    mutable std::atomic<std::uint64_t> calls_{0};
};

} // namespace

TEST(LogFileMidnightTest, ConcurrentWritersAcrossTheDayChangeLoseNothing)
{
    TempDir dir;
    TSysOption options{dir / "Option.ini", ""};
    MidnightClock clock;
    {
        TLogFile log{dir.Path(), options, clock};
        WriteFromThreads(log);
        EXPECT_EQ(log.TotalLost(), 0u);
    }
    // Each entry once, whole, in the file of its stamp's day; each thread's
    // entries in order in each file.
    std::set<std::pair<int, int>> seen;
    for (const auto& [name, stamp] : {std::pair{"20240305.LOG", "2024-03-05 23:59:59 "},
                                      std::pair{"20240306.LOG", "2024-03-06 00:00:00 "}}) {
        const std::string bytes = ReadBytes(dir / name);
        std::vector<int> last(Threads, -1);
        for (std::size_t start = 0, end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2) {
            const std::string line = bytes.substr(start, end - start);
            int t = -1, i = -1;
            ASSERT_TRUE(line.starts_with(stamp)) << name << ": " << line;
            ASSERT_EQ(std::sscanf(line.c_str() + 20, "thread %d entry %d", &t, &i), 2) << line;
            ASSERT_TRUE(t >= 0 && t < Threads) << line;
            EXPECT_GT(i, last[t]) << name << ": " << line;
            last[t] = i;
            EXPECT_TRUE(seen.emplace(t, i).second) << "twice: " << line;
        }
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(Threads * PerThread));
}

// At start and with the first entry of a new day, the files past the days
// to keep go, and one entry says how many; a file the log left is kept
// until its own day is that old.
TEST_F(LogFileTest, OldDailyFilesGoAtStartAndWhenTheDayChanges)
{
    const auto folder = OtherFolder("kept");
    options.LogKeepDays = 90;
    WriteBytes(folder / "20231204.LOG", "92 days old\r\n");
    WriteBytes(folder / "20231205.LOG", "91 days old\r\n");
    WriteBytes(folder / "20231206.LOG", "90 days old\r\n");
    TLogFile kept{folder, options, clock};
    EXPECT_FALSE(std::filesystem::exists(folder / "20231204.LOG"));
    EXPECT_FALSE(std::filesystem::exists(folder / "20231205.LOG"));
    EXPECT_TRUE(std::filesystem::exists(folder / "20231206.LOG"));
    EXPECT_EQ(GbkToUtf8(ReadBytes(folder / "20240305.LOG")), "2024-03-05 23:59:00 已删除 2 个超过 90 天的日志文件\r\n");

    kept.Write("the day before");
    clock.Set(At(3, 6, 0, 0, 0));
    kept.Write("a new day");
    kept.Write("the same day");
    EXPECT_FALSE(std::filesystem::exists(folder / "20231206.LOG"));
    EXPECT_EQ(GbkToUtf8(ReadBytes(folder / "20240306.LOG")), "2024-03-06 00:00:00 a new day\r\n"
                                                             "2024-03-06 00:00:00 已删除 1 个超过 90 天的日志文件\r\n"
                                                             "2024-03-06 00:00:00 the same day\r\n");
    EXPECT_TRUE(ReadBytes(folder / "20240305.LOG").ends_with(" the day before\r\n"));
}

// Nothing removed, nothing said; 0 keeps every file.
TEST_F(LogFileTest, NothingRemovedWritesNoEntry)
{
    const auto folder = OtherFolder("all");
    options.LogKeepDays = 0;
    WriteBytes(folder / "19991231.LOG", "old\r\n");
    TLogFile all{folder, options, clock};
    clock.Set(At(3, 6, 0, 0, 0));
    all.Write("x");
    EXPECT_TRUE(std::filesystem::exists(folder / "19991231.LOG"));
    EXPECT_FALSE(std::filesystem::exists(folder / "20240305.LOG"));
    EXPECT_EQ(ReadBytes(folder / "20240306.LOG"), "2024-03-06 00:00:00 x\r\n");
}

// An entry of the day before, coming after midnight, finds that day's file
// ending mid-line (an earlier run killed in a write): the line is ended
// first, as in the open file.
TEST_F(LogFileTest, EntryOfTheDayBeforeEndsItsFilesTornLineFirst)
{
    const auto folder = OtherFolder("late");
    WriteBytes(folder / "20240305.LOG", "2024-03-05 23:58:00 torn");
    clock.Set(At(3, 6, 0, 0, 0));
    TLogFile late{folder, options, clock};
    late.Write("after midnight");
    clock.Set(At(3, 5, 23, 59, 59));
    late.Write("stamped before it");
    late.Write("and another");
    EXPECT_EQ(ReadBytes(folder / "20240305.LOG"), "2024-03-05 23:58:00 torn\r\n"
                                                  "2024-03-05 23:59:59 stamped before it\r\n"
                                                  "2024-03-05 23:59:59 and another\r\n");
    EXPECT_EQ(ReadBytes(folder / "20240306.LOG"), "2024-03-06 00:00:00 after midnight\r\n");
}

// A thread's gathered entries wait in memory until it writes them (before
// anything that may keep it waiting) or the gathering ends; each keeps the
// time it was made, and they reach the file as if written one by one.
TEST_F(LogFileTest, GatheredEntriesReachTheFileTogetherAtEachWriteAndAtTheEnd)
{
    clock.Set(DateTime::FromParts(2024, 3, 5, 10, 0, 0));
    {
        const TLogFile::Gathering gathering;
        log.Write("收到消息: ");
        clock.AdvanceMinutes(1);
        log.Write("two\nlines");
        EXPECT_FALSE(std::filesystem::exists(path));
        TLogFile::WriteGathered();
        EXPECT_EQ(ReadBytes(path), "2024-03-05 10:00:00 " + Utf8ToGbk("收到消息: ") +
                                       "\r\n2024-03-05 10:01:00 two\r\n  lines\r\n");
        TLogFile::WriteGathered();  // nothing more to write
        clock.AdvanceMinutes(1);
        log.Write("third");
        EXPECT_TRUE(ReadBytes(path).ends_with("  lines\r\n"));
    }
    EXPECT_TRUE(ReadBytes(path).ends_with("  lines\r\n2024-03-05 10:02:00 third\r\n"));
    log.Write("not gathered");
    EXPECT_TRUE(ReadBytes(path).ends_with("third\r\n2024-03-05 10:02:00 not gathered\r\n"));
}

TEST_F(LogFileTest, AGatheredRunAcrossMidnightPutsEachEntryInTheFileOfItsDay)
{
    {
        const TLogFile::Gathering gathering;
        log.Write("before");
        clock.AdvanceMinutes(1);
        log.Write("after");
    }
    EXPECT_EQ(ReadBytes(path), "2024-03-05 23:59:00 before\r\n");
    EXPECT_EQ(ReadBytes(dir / "20240306.LOG"), "2024-03-06 00:00:00 after\r\n");
}

// Entries to another log, and a gathering made inside another, keep the
// order in which the entries were made.
TEST_F(LogFileTest, AnotherLogsEntryWritesTheGatheredFirstAndAnInnerGatheringJoinsTheOuter)
{
    TLogFile other(OtherFolder("other"), options, clock);
    {
        const TLogFile::Gathering outer;
        log.Write("a");
        {
            const TLogFile::Gathering inner;
            log.Write("b");
        }
        EXPECT_FALSE(std::filesystem::exists(path));
        other.Write("c");
        EXPECT_EQ(ReadBytes(path), "2024-03-05 23:59:00 a\r\n2024-03-05 23:59:00 b\r\n");
        EXPECT_FALSE(std::filesystem::exists(other.FileName()));
    }
    EXPECT_EQ(ReadBytes(other.FileName()), "2024-03-05 23:59:00 c\r\n");
}

// A gathered run the disk has no room for: the entries that got out whole
// are not written again; the one cut short and those after it wait, each
// counted, and are written whole when room returns.
TEST_F(LogFileTest, FullDiskGatheredRunWaitsEntryByEntry)
{
    log.Write("first");
    const auto before = std::filesystem::file_size(path);
    const std::string stamp = "2024-03-05 23:59:00";
    ASSERT_TRUE(WithProcessLimits([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        if (!SetSoftLimit(RLIMIT_FSIZE, before + (stamp + " one\r\n" + stamp + " two, ").size()))
            return false;
        {
            const TLogFile::Gathering gathering;
            log.Write("one");
            log.Write("two, cut short");
            log.Write("three");
        }
        const bool waiting = log.WaitingCount() == 2 && log.LostCount() == 2;
        if (!SetSoftLimit(RLIMIT_FSIZE, HardLimit(RLIMIT_FSIZE)))
            return false;
        log.Write("fourth");
        return waiting && log.LostCount() == 0 && log.TotalLost() == 0;
    }));
    EXPECT_EQ(ReadBytes(path), stamp + " first\r\n" + stamp + " one\r\n" + stamp + " two, \r\n" + stamp +
                                   " two, cut short\r\n" + stamp + " three\r\n" + stamp + " fourth\r\n");
}

TEST_F(LogFileTest, AGatheredRunThatCannotBeWrittenCountsEachEntryLost)
{
    const auto folder = dir / "missing";
    TLogFile lost(folder, options, clock);
    {
        const TLogFile::Gathering gathering;
        lost.Write("x");
        lost.Write("y\nz");
        lost.Write("w");
    }
    EXPECT_EQ(lost.LostCount(), 3u);
    std::filesystem::create_directory(folder);
    lost.Write("again");
    EXPECT_EQ(ReadBytes(lost.FileName()), LostEntry("2024-03-05 23:59:00", 3) + "2024-03-05 23:59:00 again\r\n");
}

namespace {

// A request writes "one", "two" and "three", each before something it might
// wait for; the file is deleted before the write numbered deleteAt (3:
// after the last write, before the request ends), and then, when outside
// says so, another thread writes an entry of its own, which finds the file
// deleted and starts a new one.
struct DeletedDuringRequestCase {
    const char* name;
    int deleteAt;
    bool outside;
    std::string expected;  // the file under the name at the end
};

void PrintTo(const DeletedDuringRequestCase& c, std::ostream* out)
{
    *out << c.name;
}

const std::string Stamp = "2024-03-05 23:59:00 ";
const std::string Request = Stamp + "one\r\n" + Stamp + "two\r\n" + Stamp + "three\r\n";

class LogFileDeletedDuringRequestTest : public LogFileTest,
                                        public ::testing::WithParamInterface<DeletedDuringRequestCase> {};

INSTANTIATE_TEST_SUITE_P(
    Cases, LogFileDeletedDuringRequestTest,
    ::testing::Values(
        DeletedDuringRequestCase{"BeforeTheFirstWrite", 0, false, Request},
        DeletedDuringRequestCase{"BetweenTwoWrites", 1, false, Request},
        DeletedDuringRequestCase{"BeforeTheLastWrite", 2, false, Request},
        DeletedDuringRequestCase{"AfterTheLastWrite", 3, false, Request},
        DeletedDuringRequestCase{"BetweenTwoWritesThenAnEntryOutside", 1, true, Stamp + "outside\r\n" + Request},
        DeletedDuringRequestCase{"AfterTheLastWriteThenAnEntryOutside", 3, true, Stamp + "outside\r\n" + Request}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

// The request's entries that went into the deleted file are written again
// into the new one: each of them there once, in order, whenever the log
// learns of the deletion (its watch, another thread's entry, the request's
// own look at its end).
TEST_P(LogFileDeletedDuringRequestTest, TheNewFileHoldsEveryEntryOfTheRequestOnceInOrder)
{
    const DeletedDuringRequestCase& c = GetParam();
    log.Write("before");  // the file exists
    const auto deleteFile = [&] {
        std::filesystem::remove(path);
        if (c.outside)
            std::thread([&] { log.Write("outside"); }).join();
    };
    {
        const TLogFile::Gathering request;
        const char* texts[] = {"one", "two", "three"};
        for (int step = 0; step < 3; ++step) {
            if (step == c.deleteAt)
                deleteFile();
            log.Write(texts[step]);
            TLogFile::WriteGathered();
        }
        if (c.deleteAt == 3)
            deleteFile();
    }
    EXPECT_EQ(ReadBytes(path), c.expected);
    EXPECT_EQ(log.TotalLost(), 0u);
}

// A file moved away is no deleted file: what the request wrote stays where
// it went, nothing is written twice.
TEST_F(LogFileTest, FileMovedAwayDuringARequestGetsNothingWrittenAgain)
{
    {
        const TLogFile::Gathering request;
        log.Write("one");
        TLogFile::WriteGathered();
        std::filesystem::rename(path, dir / "old.LOG");
        log.Write("two");
        TLogFile::WriteGathered();
        log.Write("three");
    }
    const std::string old = ReadBytes(dir / "old.LOG");
    const std::string now = std::filesystem::exists(path) ? ReadBytes(path) : "";
    EXPECT_TRUE(old.starts_with(Stamp + "one\r\n")) << old;
    EXPECT_EQ(old + now, Request);
}

// The file of the day before is deleted after the request's entry of that
// day was written: that entry is written again into a new file of its day,
// the one after midnight stays in its own day's file.
TEST_F(LogFileTest, ARequestAcrossMidnightWritesItsEntryOfTheDeletedDaysFileAgain)
{
    {
        const TLogFile::Gathering request;
        log.Write("before");
        TLogFile::WriteGathered();
        std::filesystem::remove(path);
        clock.AdvanceMinutes(1);
        log.Write("after");
    }
    EXPECT_EQ(ReadBytes(path), "2024-03-05 23:59:00 before\r\n");
    EXPECT_EQ(ReadBytes(dir / "20240306.LOG"), "2024-03-06 00:00:00 after\r\n");
}

// Two requests write while the file is deleted between their writes: the new
// file holds every entry of both, once, each request's in order, and
// nothing of the deleted file but theirs.
TEST_F(LogFileTest, TwoRequestsWhileTheFileIsDeletedLoseNothingAndWriteNothingTwice)
{
    log.Write("before");
    constexpr int Entries = 4;
    std::barrier sync(3);
    const auto request = [&](const std::string& name) {
        const TLogFile::Gathering gathering;
        for (int i = 0; i < Entries; ++i) {
            log.Write(name + " " + std::to_string(i));
            TLogFile::WriteGathered();
            if (i == 1) {
                sync.arrive_and_wait();  // both wrote two entries
                sync.arrive_and_wait();  // the file is gone
            }
        }
    };
    std::thread a(request, "a"), b(request, "b");
    sync.arrive_and_wait();
    std::filesystem::remove(path);
    sync.arrive_and_wait();
    a.join();
    b.join();

    const std::string bytes = ReadBytes(path);
    std::map<char, int> next;
    std::size_t lines = 0;
    for (std::size_t start = 0, end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2) {
        const std::string line = bytes.substr(start, end - start);
        char name = 0;
        int i = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "2024-03-05 23:59:00 %c %d", &name, &i), 2) << line;
        EXPECT_EQ(i, next[name]++) << line;
        ++lines;
    }
    EXPECT_EQ(next['a'], Entries);
    EXPECT_EQ(next['b'], Entries);
    EXPECT_EQ(lines, 2u * Entries);
    EXPECT_EQ(log.TotalLost(), 0u);
}
