#pragma once

#include "common/DateTime.h"

#include <string>

// One change to the record store, held as data so that a change the store
// could not make can be kept, made later, or handed on as SQL.
struct RecordWrite {
    enum class Kind { UpdateLastCheckInTime, AddRoom, AddIssueCardRecord };

    Kind Operation = Kind::AddIssueCardRecord;
    std::string RoomNo;
    DateTime LastCheckInTime;
    // AddIssueCardRecord only.
    std::string RegisterId;
    std::string CardNo;
    int CardType = 0;
    DateTime CheckInTime;
    DateTime CheckOutTime;
    bool IsCopy = false;
    std::string GuestName;
    DateTime OpratingTime;
};

// SQL on one line that makes the same change to Client.db: texts are quoted
// literals (control characters and bytes that are no UTF-8 as hexadecimal
// cast to text), so the line can be run as it is, e.g. by the sqlite3 tool.
std::string ToReplaySql(const RecordWrite& write);

// A text as an SQL literal that keeps its bytes exactly.
std::string SqlTextLiteral(const std::string& text);
