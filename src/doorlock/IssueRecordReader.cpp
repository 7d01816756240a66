#include "doorlock/IssueRecordReader.h"

#include "common/DateTime.h"
#include "doorlock/SqliteStatement.h"

#include <algorithm>
#include <charconv>
#include <memory>

namespace {

// Longer filter texts are refused: no room number or register id is this long.
constexpr std::size_t MaxFilterLength = 64;
// Pages beyond this are refused rather than read (an offset SQLite must still count).
constexpr std::int64_t MaxPage = 1'000'000;
// How long a read waits while the store's writer holds the file.
constexpr int BusyTimeoutMs = 2000;

std::string Field(const std::map<std::string, std::string>& fields, const std::string& name)
{
    const auto found = fields.find(name);
    return found == fields.end() ? std::string() : found->second;
}

// The day's yyyy-mm-dd of yyyymmdd or yyyy-mm-dd text; nothing when it is no date.
std::optional<std::string> DayOf(const std::string& text)
{
    std::optional<DateTime> day;
    if (text.size() == 8)
        day = DateTime::ParseCompactDate(text);
    else if (text.size() == 10 && text[4] == '-' && text[7] == '-')
        day = DateTime::Parse(text);
    if (!day)
        return std::nullopt;
    return day->ToString().substr(0, 10);
}

struct ConnectionCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};

// The room numbers the records hold, found by one index seek per room
// rather than by reading every record: a hotel has hundreds of rooms but
// may keep a million records. The room filter matches part of a number,
// which no index can search, so it is tried on these few numbers and the
// records are then looked up by the numbers that match.
constexpr const char* StoredRooms =
    "WITH RECURSIVE stored_rooms(RoomNo) AS ("
    " SELECT min(RoomNo) FROM T_IssueCardRecord"
    " UNION ALL"
    " SELECT (SELECT RoomNo FROM T_IssueCardRecord WHERE RoomNo > stored_rooms.RoomNo ORDER BY RoomNo LIMIT 1)"
    " FROM stored_rooms WHERE stored_rooms.RoomNo IS NOT NULL) ";

// Up to this many records of the matching rooms are looked up by room and
// sorted by time; more (part of a number that many rooms share) are found
// by walking the records in time order, where the page's rows come soon.
constexpr std::size_t RoomRowsToSort = 10000;

// How the conditions of one read are written.
struct RecordConditions {
    const IssueRecordFilter& Filter;
    // The one stored room number the room filter matches, if only one does:
    // the index of room and time then gives that room's rows in order.
    std::optional<std::string> OneRoom;
    // Keeps SQLite off the index of RoomNo (the unary plus), so that it
    // walks the records in time order.
    bool ByTime = false;
};

// A query of the records: what it selects, the conditions of the filters
// that are set and the rest (order, limit). Each condition is a fixed text
// whose values are bound; one for an empty filter would keep SQLite from
// using the index of the filter that is set. The day is a range of the
// text date-times, which the indexes with OpratingTime answer.
std::string RecordQuery(const RecordConditions& conditions, const char* select, const char* rest = "")
{
    const IssueRecordFilter& filter = conditions.Filter;
    std::string where;
    const auto add = [&where](const char* condition) {
        where += where.empty() ? " WHERE " : " AND ";
        where += condition;
    };
    const bool roomsByPart = !filter.Room.empty() && !conditions.OneRoom;
    if (conditions.OneRoom)
        add("RoomNo = :roomNo");
    else if (roomsByPart)
        add(conditions.ByTime ? "+RoomNo IN (SELECT RoomNo FROM stored_rooms WHERE instr(RoomNo, :room) > 0)"
                              : "RoomNo IN (SELECT RoomNo FROM stored_rooms WHERE instr(RoomNo, :room) > 0)");
    if (!filter.Day.empty())
        add("OpratingTime >= :day AND OpratingTime < :dayEnd");
    if (!filter.RegisterId.empty())
        add("RegisterId = :register");
    return (roomsByPart ? StoredRooms : "") + std::string(select) + where + rest;
}

constexpr const char* RoomWhere = " WHERE (:room = '' OR instr(RoomNo, :room) > 0)"
                                  " AND (:day = '' OR (LastCheckInTime >= :day AND LastCheckInTime < :dayEnd))";

// The smallest text above every date-time of the day "yyyy-mm-dd": the day
// with its last digit raised by one, so "2026-03-19" gives "2026-03-1:".
std::string DayEnd(std::string day)
{
    if (!day.empty())
        ++day.back();
    return day;
}

void BindDay(Statement& statement, const IssueRecordFilter& filter)
{
    statement.Bind(":day", filter.Day);
    statement.Bind(":dayEnd", DayEnd(filter.Day));
}

// Binds the values of a record query's conditions.
void BindFilter(Statement& statement, const RecordConditions& conditions)
{
    const IssueRecordFilter& filter = conditions.Filter;
    if (conditions.OneRoom)
        statement.Bind(":roomNo", *conditions.OneRoom);
    else if (!filter.Room.empty())
        statement.Bind(":room", filter.Room);
    if (!filter.Day.empty())
        BindDay(statement, filter);
    if (!filter.RegisterId.empty())
        statement.Bind(":register", filter.RegisterId);
}

// The stored room numbers that contain the room filter.
std::vector<std::string> MatchingRooms(sqlite3* db, const std::string& part)
{
    Statement rooms(db, std::string(StoredRooms) + "SELECT RoomNo FROM stored_rooms WHERE instr(RoomNo, :room) > 0");
    rooms.Bind(":room", part);
    std::vector<std::string> numbers;
    while (rooms.Step())
        numbers.push_back(rooms.ColumnText(0));
    return numbers;
}

// One read transaction: the count and the page come from the same state of
// the file, however the writer goes on meanwhile.
class ReadTransaction {
public:
    explicit ReadTransaction(sqlite3* db) : db_(db) { Statement(db_, "BEGIN").Step(); }
    ~ReadTransaction() { sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr); }
    ReadTransaction(const ReadTransaction&) = delete;
    ReadTransaction& operator=(const ReadTransaction&) = delete;

private:
    sqlite3* db_;
};

std::size_t CountRecords(sqlite3* db, const RecordConditions& conditions)
{
    Statement count(db, RecordQuery(conditions, "SELECT count(*) FROM T_IssueCardRecord"));
    BindFilter(count, conditions);
    return count.Step() ? static_cast<std::size_t>(count.ColumnInt(0)) : 0;
}

// The page's records, newest first. SQLite steps over every row an OFFSET
// skips, so a page in the older half is read from the oldest end and
// turned round: no page skips more than half the matching rows. The order
// is total (rowid breaks ties of time), so both ends agree on every row.
std::vector<IssueRecordRow> ReadRecords(sqlite3* db, RecordConditions conditions, std::size_t matching)
{
    const std::size_t offset = static_cast<std::size_t>(conditions.Filter.Page - 1) * IssueRecordReader::PageSize;
    if (offset >= matching)
        return {};
    const std::size_t count = std::min(IssueRecordReader::PageSize, matching - offset);
    const std::size_t offsetFromOldest = matching - offset - count;
    const bool fromOldest = offsetFromOldest < offset;
    conditions.ByTime = matching > RoomRowsToSort;
    Statement records(db, RecordQuery(conditions,
                                      "SELECT RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, CheckInTime, "
                                      "CheckOutTime, IsCopy, GuestName, OpratingTime FROM T_IssueCardRecord",
                                      fromOldest ? " ORDER BY OpratingTime, rowid LIMIT :limit OFFSET :offset"
                                                 : " ORDER BY OpratingTime DESC, rowid DESC LIMIT :limit OFFSET :offset"));
    BindFilter(records, conditions);
    records.Bind(":limit", static_cast<std::int64_t>(count));
    records.Bind(":offset", static_cast<std::int64_t>(fromOldest ? offsetFromOldest : offset));
    std::vector<IssueRecordRow> rows;
    while (records.Step()) {
        IssueRecordRow& row = rows.emplace_back();
        std::string* columns[] = {&row.RegisterId,      &row.CardNo,      &row.RoomNo,       &row.CardType,
                                  &row.LastCheckInTime, &row.CheckInTime, &row.CheckOutTime, &row.IsCopy,
                                  &row.GuestName,       &row.OpratingTime};
        for (int i = 0; i < 10; ++i)
            *columns[i] = records.ColumnText(i);
    }
    if (fromOldest)
        std::reverse(rows.begin(), rows.end());
    return rows;
}

} // namespace

std::optional<IssueRecordFilter> IssueRecordFilter::FromFields(const std::map<std::string, std::string>& fields,
                                                               std::string& problem)
{
    IssueRecordFilter filter;
    filter.Room = Field(fields, "room");
    filter.RegisterId = Field(fields, "register");
    if (filter.Room.size() > MaxFilterLength || filter.RegisterId.size() > MaxFilterLength) {
        problem = "房号或登记号太长（最多 " + std::to_string(MaxFilterLength) + " 个字节）。";
        return std::nullopt;
    }
    if (const std::string day = Field(fields, "day"); !day.empty()) {
        const std::optional<std::string> parsed = DayOf(day);
        if (!parsed) {
            problem = "日期“" + day + "”无效，请写成 yyyymmdd 或 yyyy-mm-dd，例如 20260314。";
            return std::nullopt;
        }
        filter.Day = *parsed;
    }
    if (const std::string page = Field(fields, "page"); !page.empty()) {
        const auto [end, error] = std::from_chars(page.data(), page.data() + page.size(), filter.Page);
        if (error != std::errc() || end != page.data() + page.size() || filter.Page < 1 || filter.Page > MaxPage) {
            problem = "页码“" + page + "”无效，应为 1 到 " + std::to_string(MaxPage) + " 之间的整数。";
            return std::nullopt;
        }
    }
    return filter;
}

IssueRecordPage IssueRecordReader::Read(const IssueRecordFilter& filter) const
{
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(dbFile_.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    std::unique_ptr<sqlite3, ConnectionCloser> db(raw);
    if (opened != SQLITE_OK)
        throw SqliteError(raw ? sqlite3_errmsg(raw) : "out of memory", opened);
    sqlite3_busy_timeout(db.get(), BusyTimeoutMs);
    const ReadTransaction transaction(db.get());

    RecordConditions conditions{filter, std::nullopt, false};
    if (!filter.Room.empty())
        if (const std::vector<std::string> rooms = MatchingRooms(db.get(), filter.Room); rooms.size() == 1)
            conditions.OneRoom = rooms.front();
    IssueRecordPage page;
    page.RecordsMatching = CountRecords(db.get(), conditions);
    page.Records = ReadRecords(db.get(), conditions, page.RecordsMatching);

    // Rooms have no register id: a register filter leaves none. A hotel
    // has a few hundred rooms, so their pages need no care of their own.
    if (!filter.RegisterId.empty())
        return page;
    {
        Statement count(db.get(), std::string("SELECT count(*) FROM T_Room") + RoomWhere);
        count.Bind(":room", filter.Room);
        BindDay(count, filter);
        page.RoomsMatching = count.Step() ? static_cast<std::size_t>(count.ColumnInt(0)) : 0;
    }
    const std::int64_t offset = (filter.Page - 1) * static_cast<std::int64_t>(IssueRecordReader::PageSize);
    Statement rooms(db.get(), std::string("SELECT RoomNo, LastCheckInTime FROM T_Room") + RoomWhere +
                                  " ORDER BY LastCheckInTime DESC, RoomNo LIMIT :limit OFFSET :offset");
    rooms.Bind(":room", filter.Room);
    BindDay(rooms, filter);
    rooms.Bind(":limit", static_cast<std::int64_t>(PageSize));
    rooms.Bind(":offset", offset);
    while (rooms.Step())
        page.Rooms.push_back({rooms.ColumnText(0), rooms.ColumnText(1)});
    return page;
}
