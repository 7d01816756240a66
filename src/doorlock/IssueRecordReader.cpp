#include "doorlock/IssueRecordReader.h"

#include "common/DateTime.h"
#include "doorlock/SqliteStatement.h"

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

// Where a filter that is empty matches every row.
constexpr const char* RecordWhere = " WHERE (:room = '' OR instr(RoomNo, :room) > 0)"
                                    " AND (:day = '' OR substr(OpratingTime, 1, 10) = :day)"
                                    " AND (:register = '' OR RegisterId = :register)";
constexpr const char* RoomWhere = " WHERE (:room = '' OR instr(RoomNo, :room) > 0)"
                                  " AND (:day = '' OR substr(LastCheckInTime, 1, 10) = :day)";

void BindFilter(Statement& statement, const IssueRecordFilter& filter, bool withRegister)
{
    statement.Bind(":room", filter.Room);
    statement.Bind(":day", filter.Day);
    if (withRegister)
        statement.Bind(":register", filter.RegisterId);
}

std::size_t Count(sqlite3* db, const std::string& sql, const IssueRecordFilter& filter, bool withRegister)
{
    Statement count(db, sql);
    BindFilter(count, filter, withRegister);
    return count.Step() ? static_cast<std::size_t>(count.ColumnInt(0)) : 0;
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

    const std::int64_t offset = (filter.Page - 1) * static_cast<std::int64_t>(IssueRecordReader::PageSize);
    IssueRecordPage page;
    page.RecordsMatching = Count(db.get(), std::string("SELECT count(*) FROM T_IssueCardRecord") + RecordWhere,
                                 filter, true);
    Statement records(db.get(), std::string("SELECT RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, "
                                            "CheckInTime, CheckOutTime, IsCopy, GuestName, OpratingTime "
                                            "FROM T_IssueCardRecord") +
                                    RecordWhere + " ORDER BY OpratingTime DESC, rowid DESC LIMIT :limit OFFSET :offset");
    BindFilter(records, filter, true);
    records.Bind(":limit", static_cast<std::int64_t>(PageSize));
    records.Bind(":offset", offset);
    while (records.Step()) {
        IssueRecordRow& row = page.Records.emplace_back();
        std::string* columns[] = {&row.RegisterId,   &row.CardNo,      &row.RoomNo,       &row.CardType,
                                  &row.LastCheckInTime, &row.CheckInTime, &row.CheckOutTime, &row.IsCopy,
                                  &row.GuestName,    &row.OpratingTime};
        for (int i = 0; i < 10; ++i)
            *columns[i] = records.ColumnText(i);
    }

    // Rooms have no register id: a register filter leaves none.
    if (!filter.RegisterId.empty())
        return page;
    page.RoomsMatching = Count(db.get(), std::string("SELECT count(*) FROM T_Room") + RoomWhere, filter, false);
    Statement rooms(db.get(), std::string("SELECT RoomNo, LastCheckInTime FROM T_Room") + RoomWhere +
                                  " ORDER BY LastCheckInTime DESC, RoomNo LIMIT :limit OFFSET :offset");
    BindFilter(rooms, filter, false);
    rooms.Bind(":limit", static_cast<std::int64_t>(PageSize));
    rooms.Bind(":offset", offset);
    while (rooms.Step())
        page.Rooms.push_back({rooms.ColumnText(0), rooms.ColumnText(1)});
    return page;
}
