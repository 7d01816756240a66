// The records page's reader on its own: every filter, and the pager at its
// first, middle and last pages where many rows share one time, rows are
// stored out of time order and some have no time at all. Pages in the
// older half are read from the oldest end, so both ends are covered.
#include "doorlock/IssueRecordReader.h"

#include "support/ClientDb.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <tuple>
#include <string>
#include <vector>

namespace {

struct StoredRow {
    std::string CardNo, RoomNo, RegisterId, OpratingTime;  // empty time: NULL
    std::int64_t Rowid = 0;
};

class IssueRecordReaderTest : public ::testing::Test {
protected:
    void SetUp() override { CreateClientDb(db); }

    // Rows go in together at the first read (one commit, not one each).
    void Store(const StoredRow& row)
    {
        const auto text = [](const std::string& value) { return value.empty() ? "NULL" : "'" + value + "'"; };
        inserts += "INSERT INTO T_IssueCardRecord (RegisterId, CardNo, RoomNo, OpratingTime) VALUES (" +
                   text(row.RegisterId) + ", " + text(row.CardNo) + ", " + text(row.RoomNo) + ", " +
                   text(row.OpratingTime) + ");";
        stored.push_back(row);
        stored.back().Rowid = static_cast<std::int64_t>(stored.size());
    }

    IssueRecordReader Reader()
    {
        RunSql(db, "BEGIN;" + inserts + "COMMIT");
        inserts.clear();
        return IssueRecordReader(db);
    }

    // The card numbers the filter must show, newest first: by time, then by
    // the order of storing; rows without a time last.
    std::vector<std::string> Expected(bool (*matches)(const StoredRow&)) const
    {
        std::vector<StoredRow> rows;
        std::copy_if(stored.begin(), stored.end(), std::back_inserter(rows), matches);
        std::sort(rows.begin(), rows.end(), [](const StoredRow& a, const StoredRow& b) {
            return std::tie(a.OpratingTime, a.Rowid) > std::tie(b.OpratingTime, b.Rowid);
        });
        std::vector<std::string> cards;
        for (const StoredRow& row : rows)
            cards.push_back(row.CardNo);
        return cards;
    }

    std::vector<std::string> CardsOf(const IssueRecordPage& page) const
    {
        std::vector<std::string> cards;
        for (const IssueRecordRow& row : page.Records)
            cards.push_back(row.CardNo);
        return cards;
    }

    TempDir dir;
    std::filesystem::path db = dir / "Client.db";
    std::vector<StoredRow> stored;
    std::string inserts;
};

// 130 cards over three days and two rooms, in groups of seven that share
// one second, stored in a shuffled order; card 1000 has no time.
class IssueRecordPagerTest : public IssueRecordReaderTest {
protected:
    void SetUp() override
    {
        IssueRecordReaderTest::SetUp();
        for (int i = 0; i < 130; ++i) {
            const int n = (i * 37) % 130;  // 37 and 130 are coprime: each n once
            const int second = n / 7;
            char time[32];
            std::snprintf(time, sizeof time, "2026-03-%02d 10:%02d:%02d", 13 + n / 44, second / 60, second % 60);
            char registerId[16];
            std::snprintf(registerId, sizeof registerId, "R%d", n / 4);
            Store({std::to_string(1000 + n), n % 2 ? "000801" : "000802", registerId, n == 0 ? "" : time});
        }
    }
};

TEST_F(IssueRecordPagerTest, EveryPageHoldsItsShareOfTheOrderedRows)
{
    struct Case {
        const char* name;
        IssueRecordFilter filter;
        bool (*matches)(const StoredRow&);
    };
    const Case cases[] = {
        {"no filter", {}, [](const StoredRow&) { return true; }},
        {"room", {"0801", "", ""}, [](const StoredRow& r) { return r.RoomNo == "000801"; }},
        {"day", {"", "2026-03-14", ""}, [](const StoredRow& r) { return r.OpratingTime.starts_with("2026-03-14"); }},
        {"room and day", {"08", "2026-03-13", ""},
         [](const StoredRow& r) { return r.OpratingTime.starts_with("2026-03-13"); }},
        {"register", {"", "", "R5"}, [](const StoredRow& r) { return r.RegisterId == "R5"; }},
    };
    const IssueRecordReader reader = Reader();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> expected = Expected(c.matches);
        ASSERT_FALSE(expected.empty());
        const std::size_t pages = (expected.size() + IssueRecordReader::PageSize - 1) / IssueRecordReader::PageSize;
        std::vector<std::string> shown;
        for (std::size_t number = 1; number <= pages + 1; ++number) {
            SCOPED_TRACE("page " + std::to_string(number));
            IssueRecordFilter filter = c.filter;
            filter.Page = static_cast<std::int64_t>(number);
            const IssueRecordPage page = reader.Read(filter);
            EXPECT_EQ(page.RecordsMatching, expected.size());
            const std::size_t first = std::min(expected.size(), (number - 1) * IssueRecordReader::PageSize);
            const std::size_t last = std::min(expected.size(), first + IssueRecordReader::PageSize);
            EXPECT_EQ(CardsOf(page), std::vector<std::string>(expected.begin() + static_cast<std::ptrdiff_t>(first),
                                                              expected.begin() + static_cast<std::ptrdiff_t>(last)));
            for (const std::string& card : CardsOf(page))
                shown.push_back(card);
        }
        EXPECT_EQ(shown, expected) << "pages leave out or repeat rows";
    }
}

TEST_F(IssueRecordPagerTest, APageFarBeyondTheLastIsEmptyWithTheRightCount)
{
    IssueRecordFilter filter;
    filter.Page = 1'000'000;
    const IssueRecordPage page = Reader().Read(filter);
    EXPECT_TRUE(page.Records.empty());
    EXPECT_EQ(page.RecordsMatching, 130u);
}

TEST_F(IssueRecordReaderTest, EachFilterMatchesExactlyItsRows)
{
    // Day edges: the first and last second of a day ending in 9 (its range
    // ends at the text "2026-03-1:"), and the seconds just outside it.
    Store({"1", "000801", "R1", "2026-03-18 23:59:59"});
    Store({"2", "000801", "R1", "2026-03-19 00:00:00"});
    Store({"3", "010801", "R10", "2026-03-19 23:59:59"});
    Store({"4", "000802", "R2", "2026-03-20 00:00:00"});
    Store({"5", "", "R3", "2026-03-19"});
    Store({"6", "0008", "", ""});
    Store({"7", "000909", "r1", "2026-03-1"});
    // Room numbers the rooms' table does not know are found all the same.
    RunSql(db, "INSERT INTO T_Room VALUES ('000801', '2026-03-19 00:00:00')");
    struct Case {
        IssueRecordFilter filter;
        std::vector<std::string> cards;
    };
    const Case cases[] = {
        {{"", "2026-03-19", ""}, {"3", "2", "5"}},
        {{"", "2026-03-18", ""}, {"1"}},
        {{"", "2026-03-20", ""}, {"4"}},
        {{"", "2026-03-01", ""}, {}},
        {{"0801", "", ""}, {"3", "2", "1"}},
        {{"000801", "", ""}, {"2", "1"}},
        {{"0008", "", ""}, {"4", "2", "1", "6"}},
        {{"09", "", ""}, {"7"}},
        {{"0801", "2026-03-19", ""}, {"3", "2"}},
        {{"", "", "R1"}, {"2", "1"}},
        {{"", "", "R10"}, {"3"}},
        {{"", "", "1"}, {}},
        {{"0802", "", "R1"}, {}},
        {{"%", "", ""}, {}},
    };
    const IssueRecordReader reader = Reader();
    for (const Case& c : cases) {
        SCOPED_TRACE("room '" + c.filter.Room + "' day '" + c.filter.Day + "' register '" + c.filter.RegisterId + "'");
        const IssueRecordPage page = reader.Read(c.filter);
        EXPECT_EQ(CardsOf(page), c.cards);
        EXPECT_EQ(page.RecordsMatching, c.cards.size());
    }
}

TEST_F(IssueRecordReaderTest, RoomsAreFilteredByRoomAndByTheDayOfTheirLastCheckIn)
{
    RunSql(db, "INSERT INTO T_Room VALUES ('000801', '2026-03-19 23:59:59'), ('000802', '2026-03-20 00:00:00'), "
               "('010801', '2026-03-19 00:00:00'), ('000803', NULL)");
    struct Case {
        IssueRecordFilter filter;
        std::vector<std::string> rooms;
    };
    const Case cases[] = {
        {{}, {"000802", "000801", "010801", "000803"}},
        {{"", "2026-03-19", ""}, {"000801", "010801"}},
        {{"0801", "", ""}, {"000801", "010801"}},
        {{"0801", "2026-03-20", ""}, {}},
        {{"", "", "R1"}, {}},
    };
    const IssueRecordReader reader = Reader();
    for (const Case& c : cases) {
        SCOPED_TRACE("room '" + c.filter.Room + "' day '" + c.filter.Day + "'");
        const IssueRecordPage page = reader.Read(c.filter);
        std::vector<std::string> rooms;
        for (const RoomRow& room : page.Rooms)
            rooms.push_back(room.RoomNo);
        EXPECT_EQ(rooms, c.rooms);
        EXPECT_EQ(page.RoomsMatching, c.rooms.size());
    }
}

} // namespace

// More matching rows than are sorted by room: the rows are found by walking
// the time instead, with the same pages.
TEST_F(IssueRecordReaderTest, ManyRowsOfSeveralRoomsArePagedInTheSameOrder)
{
    constexpr int Rows = 10030;
    for (int i = 0; i < Rows; ++i) {
        const int n = static_cast<int>((static_cast<long long>(i) * 7919) % Rows);  // each n once
        const int second = n / 5;
        char time[32];
        std::snprintf(time, sizeof time, "2026-03-14 %02d:%02d:%02d", second / 3600, second / 60 % 60, second % 60);
        Store({std::to_string(100000 + n), n % 3 ? "000801" : "000802", "", time});
    }
    Store({"other", "000901", "", "2026-03-14 12:00:00"});
    const std::vector<std::string> expected = Expected([](const StoredRow& r) { return r.RoomNo != "000901"; });
    ASSERT_EQ(expected.size(), static_cast<std::size_t>(Rows));
    const IssueRecordReader reader = Reader();
    for (const std::int64_t number : {1, 2, 100, 101, 200, 201, 202}) {
        SCOPED_TRACE("page " + std::to_string(number));
        IssueRecordFilter filter;
        filter.Room = "0080";
        filter.Page = number;
        const IssueRecordPage page = reader.Read(filter);
        EXPECT_EQ(page.RecordsMatching, expected.size());
        const std::size_t first = std::min(expected.size(), static_cast<std::size_t>(number - 1) * 50);
        const std::size_t last = std::min(expected.size(), first + 50);
        EXPECT_EQ(CardsOf(page), std::vector<std::string>(expected.begin() + static_cast<std::ptrdiff_t>(first),
                                                          expected.begin() + static_cast<std::ptrdiff_t>(last)));
    }
}
