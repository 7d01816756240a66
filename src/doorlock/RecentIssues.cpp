/*
 * Runs one query over the issue table on a read-only connection opened for this call, and turns
 * its rows into StoredIssue values in the order the query returns them.
 */
#include "doorlock/RecentIssues.h"

#include "doorlock/SqliteStatement.h"

#include <memory>

namespace {

// How long the read waits while the store's writer holds the file.
constexpr int BusyTimeoutMs = 2000;

struct ConnectionCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};

} // namespace

std::vector<StoredIssue> ReadIssuesSince(const std::filesystem::path& dbFile, DateTime since)
{
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(dbFile.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    // Takes ownership before the result is checked: a failed open usually still yields a handle,
    // which holds the error message and has to be closed.
    const std::unique_ptr<sqlite3, ConnectionCloser> db(raw);
    if (opened != SQLITE_OK)
        throw SqliteError(raw ? sqlite3_errmsg(raw) : "out of memory", opened);
    sqlite3_busy_timeout(db.get(), BusyTimeoutMs);

    // The times are "yyyy-mm-dd hh:nn:ss" text, so they compare as text.
    Statement rows(db.get(), "SELECT OpratingTime, RoomNo, IsCopy FROM T_IssueCardRecord "
                             "WHERE OpratingTime >= :since AND CardNo IS NOT '0' ORDER BY OpratingTime, rowid");
    rows.Bind(":since", since);
    std::vector<StoredIssue> issues;
    while (rows.Step()) {
        const std::optional<DateTime> at = DateTime::Parse(rows.ColumnText(0));
        if (!at)
            continue;
        // NULL and empty text both arrive as empty and mean no copy, as "0" does; other text, such
        // as "1", means a copy.
        const std::string copy = rows.ColumnText(2);
        issues.push_back({*at, rows.ColumnText(1), !copy.empty() && copy != "0"});
    }
    return issues;
}
