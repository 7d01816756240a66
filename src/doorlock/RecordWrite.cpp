/*
 * Turns a RecordWrite into SQL text that can be run later. ToReplaySql picks the statement by the
 * kind of change, and the texts and times in it pass through SqlTextLiteral, which chooses between
 * a quoted and a hexadecimal form. Card type and copy flag go in as plain numbers.
 */
#include "doorlock/RecordWrite.h"

#include "common/Gbk.h"

namespace {

bool NeedsHex(const std::string& text)
{
    // The cast matters where char is signed: bytes of 0x80 and above, as in Chinese text, would
    // otherwise be negative and count as control characters.
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return true;
    return !IsValidUtf8(text);
}

std::string Time(DateTime value)
{
    return SqlTextLiteral(value.ToString());
}

} // namespace

std::string SqlTextLiteral(const std::string& text)
{
    // "A" followed by a newline becomes CAST(X'410A' AS TEXT), so the literal stays on one line.
    if (NeedsHex(text)) {
        static constexpr char Digits[] = "0123456789ABCDEF";
        std::string literal = "CAST(X'";
        for (const unsigned char c : text) {
            literal += Digits[c >> 4];
            literal += Digits[c & 0x0F];
        }
        return literal + "' AS TEXT)";
    }
    std::string literal = "'";
    for (const char c : text) {
        // A quote inside the text is doubled, SQL's own escape: A'1 becomes 'A''1'.
        if (c == '\'')
            literal += '\'';
        literal += c;
    }
    return literal + "'";
}

std::string ToReplaySql(const RecordWrite& write)
{
    const std::string room = SqlTextLiteral(write.RoomNo);
    const std::string time = Time(write.LastCheckInTime);
    switch (write.Operation) {
    // changes() reports the UPDATE just before it, so both statements must run in this order on
    // one connection.
    case RecordWrite::Kind::UpdateLastCheckInTime:
        // As the store does it: update the room, add it when no row changed.
        return "UPDATE T_Room SET LastCheckInTime=" + time + " WHERE RoomNo=" + room +
               "; INSERT INTO T_Room(RoomNo, LastCheckInTime) SELECT " + room + ", " + time +
               " WHERE changes()=0;";
    case RecordWrite::Kind::AddRoom:
        // A room that exists meanwhile is left as it is, as the store's
        // insert would have failed on it.
        return "INSERT OR IGNORE INTO T_Room(RoomNo, LastCheckInTime) VALUES(" + room + ", " + time + ");";
    case RecordWrite::Kind::AddIssueCardRecord:
        break;
    }
    return "INSERT INTO T_IssueCardRecord(RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, CheckInTime, "
           "CheckOutTime, IsCopy, GuestName, OpratingTime) VALUES(" +
           SqlTextLiteral(write.RegisterId) + ", " + SqlTextLiteral(write.CardNo) + ", " + room + ", " +
           std::to_string(write.CardType) + ", " + time + ", " + Time(write.CheckInTime) + ", " +
           Time(write.CheckOutTime) + ", " + (write.IsCopy ? "1" : "0") + ", " + SqlTextLiteral(write.GuestName) +
           ", " + Time(write.OpratingTime) + ");";
}
