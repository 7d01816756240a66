// The replay SQL of a kept record store write: whatever the texts hold, the
// line runs as the one change it stands for, and the texts arrive byte for
// byte (no text can end a literal and add SQL of its own).
#include "fuzz/PropertyCheck.h"
#include "doorlock/RecordWrite.h"

#include <fuzzer/FuzzedDataProvider.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// An in-memory database with the two tables, emptied for every input.
sqlite3* Database()
{
    // The static initializer runs on the first call only, so every later input reuses this
    // connection and its schema, and only the rows have to be cleared in between.
    static sqlite3* db = [] {
        sqlite3* raw = nullptr;
        sqlite3_open(":memory:", &raw);
        sqlite3_exec(raw,
                     "create table T_Room(RoomNo text not null primary key, LastCheckInTime text);"
                     "create table T_IssueCardRecord(RegisterId text, CardNo text, RoomNo text, CardType integer,"
                     " LastCheckInTime text, CheckInTime text, CheckOutTime text, IsCopy integer,"
                     " GuestName text, OpratingTime text);",
                     nullptr, nullptr, nullptr);
        return raw;
    }();
    // Rows left by an earlier input would break the checks: adding the same room number again
    // would violate the primary key, and the counts below expect exactly one row.
    sqlite3_exec(db, "delete from T_Room; delete from T_IssueCardRecord;", nullptr, nullptr, nullptr);
    return db;
}

// Gives the columns of the first row only, as raw bytes with their stored length, so a NUL inside
// a text is kept. SQLite turns integers into their decimal text here. Without a row the result is
// empty and equals no expected list.
std::vector<std::string> Row(sqlite3* db, const char* sql)
{
    sqlite3_stmt* stmt = nullptr;
    std::vector<std::string> values;
    sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    if (sqlite3_step(stmt) == SQLITE_ROW)
        for (int i = 0; i < sqlite3_column_count(stmt); ++i)
            values.emplace_back(static_cast<const char*>(sqlite3_column_blob(stmt, i)),
                                static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)));
    sqlite3_finalize(stmt);
    return values;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    RecordWrite write;
    write.Operation = input.PickValueInArray(
        {RecordWrite::Kind::UpdateLastCheckInTime, RecordWrite::Kind::AddRoom, RecordWrite::Kind::AddIssueCardRecord});
    write.LastCheckInTime = DateTime::FromSeconds(input.ConsumeIntegral<std::int32_t>());
    write.CardType = input.ConsumeIntegral<int>();
    write.IsCopy = input.ConsumeBool();
    write.RegisterId = input.ConsumeRandomLengthString(64);
    write.CardNo = input.ConsumeRandomLengthString(32);
    write.RoomNo = input.ConsumeRandomLengthString(64);
    // Takes whatever input is left, so it has to stay the last field read; the guest name is the
    // one text without a length limit.
    write.GuestName = input.ConsumeRemainingBytesAsString();

    sqlite3* db = Database();
    const std::string sql = ToReplaySql(write);
    if (sql.find('\n') != std::string::npos || sql.find('\r') != std::string::npos)
        Fail("a replay statement is one line", sql);
    char* error = nullptr;
    // sqlite3_exec reads up to the first NUL and runs every statement in the string. A raw NUL
    // would therefore cut the line short, and a text that escaped its literal would run as further
    // SQL.
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK)
        Fail("a replay statement runs", sql + "\n" + (error ? error : ""));

    const std::string time = write.LastCheckInTime.ToString();
    // Both room kinds must leave the same single row. The table was just emptied, so an update
    // also has to create a room that is missing.
    if (write.Operation != RecordWrite::Kind::AddIssueCardRecord) {
        // Row returns the first row only; the count in the select is what reveals a second one.
        const auto room = Row(db, "select RoomNo, LastCheckInTime, (select count(*) from T_Room) from T_Room");
        if (room != std::vector<std::string>{write.RoomNo, time, "1"})
            Fail("the room arrives as written", sql);
        return 0;
    }
    // typeof is checked because a text column stores a blob unchanged: a name written as a blob
    // would have the right bytes but the wrong type.
    const auto record = Row(db, "select RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, IsCopy, GuestName,"
                                " typeof(GuestName), (select count(*) from T_IssueCardRecord) from T_IssueCardRecord");
    const std::vector<std::string> expected{write.RegisterId, write.CardNo, write.RoomNo,
                                            std::to_string(write.CardType), time, write.IsCopy ? "1" : "0",
                                            write.GuestName, "text", "1"};
    if (record != expected)
        Fail("the record arrives as written", sql);
    return 0;
}
