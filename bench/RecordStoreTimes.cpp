// Times the record store on a large Client.db (see client_db_generator):
// the records page's reads, as the console makes them, for each filter at
// its first and its last page; then IssueCard requests with the record
// store on (SaveDoorlockRecord=1), each handled whole over a driver that
// answers at once, on a copy of that file and on an empty store in turn.
//
// Usage: record_store_times DB [ROUNDS [ISSUES]]
//   ROUNDS reads of each kind (default 200), each with other filter values
//   drawn from the file; ISSUES IssueCards on each store (default 2000).

#include "IssuingHost.h"
#include "support/ClientDb.h"
#include "support/TempDir.h"

#include "common/Clock.h"
#include "config/LogFile.h"
#include "config/SysOption.h"
#include "doorlock/BaseDoorlock.h"
#include "doorlock/DoorlockMessageHandler.h"
#include "doorlock/DoorlockRecordManager.h"
#include "doorlock/IssueRecordReader.h"
#include "request/InterfaceHost.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <ctime>
#include <string>
#include <vector>

namespace {

using SteadyClock = std::chrono::steady_clock;

// The duration's own tick is converted to floating-point milliseconds, so fractions survive: 1,500
// microseconds gives 1.5.
double Milliseconds(SteadyClock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// This thread's processor time in ms: on a machine shared with other work
// the elapsed times include waiting for a core, this does not.
double CpuMilliseconds()
{
    // The value is a running total for the calling thread, so only the difference of two readings
    // means anything, and work done on another thread is not in it. A reading of 2 s and
    // 500,000,000 ns gives 2500 ms.
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The time of one call, elapsed and on the processor, in ms.
struct Timing {
    // Both lists grow by one for each measured call and stay in call order until At sorts its own
    // copy.
    std::vector<double> Elapsed, Cpu;
    template <typename Call>
    void Measure(Call&& call)
    {
        // The processor readings lie inside the elapsed ones, so the elapsed time also covers the
        // cost of reading the processor clock. If the call throws, neither list gets an entry and
        // the two stay the same length.
        const auto started = SteadyClock::now();
        const double cpuStarted = CpuMilliseconds();
        call();
        Cpu.push_back(CpuMilliseconds() - cpuStarted);
        Elapsed.push_back(Milliseconds(SteadyClock::now() - started));
    }
};

// Takes the list by value because it sorts it, leaving the caller's order alone. The list must not
// be empty; main skips a part whose count is not positive.
double At(std::vector<double> times, double percentile)
{
    std::sort(times.begin(), times.end());
    // With 200 times, 0.5 picks index 100. A percentile of 1.0 would give index 200, one past the
    // end, so the clamp brings it to 199, the largest time.
    return times[std::min(times.size() - 1, static_cast<std::size_t>(percentile * static_cast<double>(times.size())))];
}

// p50, pXX and the largest of the elapsed times, and pXX of the processor
// times, in ms.
void PrintRow(const char* what, const Timing& timing, double percentile, const char* extra = "")
{
    // Elapsed and processor times are sorted separately, so the two percentiles in one row can
    // come from different calls. The caller must pass the percentile that the header above names,
    // and extra lands after the last bar, outside the table's columns.
    std::printf("| %-34s | %5zu | %8.2f | %8.2f | %8.2f | %8.2f |%s\n", what, timing.Elapsed.size(),
                At(timing.Elapsed, 0.5), At(timing.Elapsed, percentile), At(timing.Elapsed, 1.0),
                At(timing.Cpu, percentile), extra);
}

void PrintHeader(const char* first, const char* percentile)
{
    // The dashes are each column's width plus the two spaces around it: 36 for the 34 of the first
    // column, 7 for the 5 of the count.
    std::printf("| %-34s | %5s | %8s | %8s | %8s | %5s cpu |\n", first, "n", "p50", percentile, "max", percentile);
    std::printf("|%s|%s|%s|%s|%s|%s|\n", std::string(36, '-').c_str(), std::string(7, '-').c_str(),
                std::string(10, '-').c_str(), std::string(10, '-').c_str(), std::string(10, '-').c_str(),
                std::string(11, '-').c_str());
}

// Rooms holds one entry for each row of T_Room, so its users wrap the index round; Days and
// Registers hold one for each round and are indexed directly.
struct Samples {
    std::vector<std::string> Rooms, Days, Registers;
};

// Draws filter values from the file itself, so that a day or register id filter matches at least
// the record it came from.
Samples DrawSamples(const std::filesystem::path& db, int count)
{
    Samples samples;
    for (const auto& row : RunSql(db, "SELECT RoomNo FROM T_Room"))
        samples.Rooms.push_back(row[0]);
    // The highest rowid serves as the upper bound of the draw, so the rowids from 1 up to it must
    // all be in use: the first row of each lookup below is read without a check.
    const std::int64_t rows = std::stoll(RunSql(db, "SELECT max(rowid) FROM T_IssueCardRecord")[0][0]);
    // The fixed seed makes runs on the same file with the same count use the same filters, which
    // keeps their times comparable. A record can be drawn more than once.
    std::mt19937_64 random(7);
    std::uniform_int_distribution<std::int64_t> rowid(1, rows);
    for (int i = 0; i < count; ++i) {
        const auto row = RunSql(db, "SELECT substr(OpratingTime, 1, 10), RegisterId FROM T_IssueCardRecord "
                                    "WHERE rowid = " + std::to_string(rowid(random)));
        samples.Days.push_back(row[0][0]);
        samples.Registers.push_back(row[0][1]);
    }
    return samples;
}

void TimeReads(const std::filesystem::path& db, int rounds)
{
    const Samples samples = DrawSamples(db, rounds);
    const IssueRecordReader reader(db);
    std::printf("records page reads on %s (ms)\n\n", db.c_str());
    PrintHeader("read", "p95");
    // Times one kind of read over all rounds and prints its row. The filter is built outside the
    // measured call, so only the read counts.
    const auto run = [&](const char* what, const std::function<IssueRecordFilter(int)>& filterOf, bool lastPage) {
        Timing timing;
        std::size_t matching = 0;
        for (int i = 0; i < rounds; ++i) {
            IssueRecordFilter filter = filterOf(i);
            if (lastPage) {
                // Finding the last page takes an untimed read for the match count, then a division
                // rounded up: were PageSize 50, 101 matches would give page 3. No matches would
                // give page 0, so the result is raised to 1.
                const std::size_t all = reader.Read(filter).RecordsMatching;
                filter.Page = std::max<std::int64_t>(
                    1, static_cast<std::int64_t>((all + IssueRecordReader::PageSize - 1) / IssueRecordReader::PageSize));
            }
            // The count is added up to print an average, which shows how much each filter selects
            // next to its time.
            timing.Measure([&] { matching += reader.Read(filter).RecordsMatching; });
        }
        char extra[64];
        std::snprintf(extra, sizeof extra, " %zu rows match on average", matching / static_cast<std::size_t>(rounds));
        PrintRow(what, timing, 0.95, extra);
    };
    const auto room = [&](int i) {
        IssueRecordFilter f;
        f.Room = samples.Rooms[static_cast<std::size_t>(i) % samples.Rooms.size()];
        return f;
    };
    const auto day = [&](int i) {
        IssueRecordFilter f;
        f.Day = samples.Days[static_cast<std::size_t>(i)];
        return f;
    };
    const auto registerId = [&](int i) {
        IssueRecordFilter f;
        f.RegisterId = samples.Registers[static_cast<std::size_t>(i)];
        return f;
    };
    // The first four characters of a room number serve as the filter, so it can match several
    // rooms.
    const auto floor = [&](int i) {
        IssueRecordFilter f;
        f.Room = samples.Rooms[static_cast<std::size_t>(i) % samples.Rooms.size()].substr(0, 4);
        return f;
    };
    // The day comes from a drawn record and the room from the room list, independently of each
    // other, so the pair may match nothing.
    const auto roomAndDay = [&](int i) {
        IssueRecordFilter f = day(i);
        f.Room = samples.Rooms[static_cast<std::size_t>(i) % samples.Rooms.size()];
        return f;
    };
    run("no filter, page 1", [](int) { return IssueRecordFilter(); }, false);
    run("no filter, last page", [](int) { return IssueRecordFilter(); }, true);
    run("room, page 1", room, false);
    run("room, last page", room, true);
    run("day, page 1", day, false);
    run("day, last page", day, true);
    run("register id, page 1", registerId, false);
    run("room and day, page 1", roomAndDay, false);
    run("part of a room number (a floor)", floor, false);
    run("the same, last page", floor, true);
    std::printf("\n");
}

void TimeIssues(const std::filesystem::path& db, int issues)
{
    // Declared before the two hosts and so destroyed after them: the folder outlasts the open
    // stores.
    TempDir dir;
    std::filesystem::create_directories(dir / "large");
    std::filesystem::create_directories(dir / "empty");
    // The requests write records, so they go to a copy and the given file keeps its contents. The
    // folders must exist before the files, and the files before the hosts that open them.
    std::filesystem::copy_file(db, dir / "large" / "Client.db");
    CreateClientDb(dir / "empty" / "Client.db");
    IssuingHost large(dir / "large", dir / "large" / "Client.db", true, SystemClock::Instance());
    IssuingHost empty(dir / "empty", dir / "empty" / "Client.db", true, SystemClock::Instance());

    std::mt19937_64 random(11);
    // Drawing copy from 0 to 2 and testing for 0 makes about one request in three a copy.
    std::uniform_int_distribution<int> floor(2, 16), room(1, 20), copy(0, 2);
    Timing onLarge, onEmpty;
    NullConnection connection;
    // In turn, one request on each store: both see the same machine.
    for (int i = 0; i < issues; ++i) {
        // The text is built once for each round, outside the timing, and both stores get the same
        // request.
        char request[400];
        std::snprintf(request, sizeof request,
                      "<Request type=\"IssueCard\"><Id/><RegisterId>B%d</RegisterId><B>01</B><F>%02d</F>"
                      "<R>%02d</R><G>Guest</G><CI>2026-12-18</CI><CT>14:00:00</CT><CO>2026-12-20</CO>"
                      "<OT>12:00:00</OT><Copy>%d</Copy></Request>",
                      i, floor(random), room(random), copy(random) == 0 ? 1 : 0);
        for (IssuingHost* host : {&large, &empty}) {
            (host == &large ? onLarge : onEmpty).Measure([&] {
                // A new handler is made for each request, and its construction is part of the
                // measured time.
                TDoorlockMessageHandler(host->Host).HandleMessage(connection, request);
            });
        }
    }
    std::printf("IssueCard with SaveDoorlockRecord=1, synced commits (ms)\n\n");
    PrintHeader("store", "p99");
    PrintRow("empty", onEmpty, 0.99);
    // Counted in the given file and not in the copy, so the label is the size before this run
    // added its own records.
    const std::string rows = RunSql(db, "SELECT count(*) FROM T_IssueCardRecord")[0][0];
    PrintRow((rows + " records").c_str(), onLarge, 0.99);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: record_store_times DB [ROUNDS [ISSUES]]\n");
        return 2;
    }
    const std::filesystem::path db = argv[1];
    const int rounds = argc > 2 ? std::stoi(argv[2]) : 200;
    const int issues = argc > 3 ? std::stoi(argv[3]) : 2000;
    try {
        // A count of 0 or less skips its part, so either half can be run alone; it also keeps the
        // average in TimeReads from dividing by zero.
        if (rounds > 0)
            TimeReads(db, rounds);
        if (issues > 0)
            TimeIssues(db, issues);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "record_store_times: %s\n", e.what());
        return 1;
    }
    return 0;
}
