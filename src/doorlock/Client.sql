-- The record store of lockgate. The install step runs it to create
-- Client.db, and again on an existing Client.db to upgrade it in place;
-- lockgate itself never creates or alters these tables. So every statement
-- must be safe to repeat, and an upgrade changes indexes only: the programs
-- of an older version go on reading and writing the file.
-- Date-times are text "yyyy-mm-dd hh:nn:ss" (local time), so they read back
-- exactly; NULL or empty means no time.
PRAGMA journal_mode=WAL;

-- One row per room; RoomNo is the full room number (building, floor, room).
CREATE TABLE IF NOT EXISTS T_Room (
    RoomNo          TEXT NOT NULL PRIMARY KEY,
    LastCheckInTime TEXT
);

-- One row per issued card while issue records are kept.
CREATE TABLE IF NOT EXISTS T_IssueCardRecord (
    RegisterId      TEXT,
    CardNo          TEXT,
    RoomNo          TEXT,
    CardType        INTEGER,
    LastCheckInTime TEXT,
    CheckInTime     TEXT,
    CheckOutTime    TEXT,
    IsCopy          INTEGER,
    GuestName       TEXT,
    OpratingTime    TEXT
);
-- The records page filters by room, by day and by register id and shows
-- the newest first; ten years of a hotel are about a million rows. The
-- index of room and time gives one room's rows in time order; it replaces
-- the first versions' index of the room alone, which it covers.
CREATE INDEX IF NOT EXISTS IX_IssueCardRecord_RoomNo_OpratingTime ON T_IssueCardRecord(RoomNo, OpratingTime);
DROP INDEX IF EXISTS IX_IssueCardRecord_RoomNo;
CREATE INDEX IF NOT EXISTS IX_IssueCardRecord_OpratingTime ON T_IssueCardRecord(OpratingTime);
CREATE INDEX IF NOT EXISTS IX_IssueCardRecord_RegisterId ON T_IssueCardRecord(RegisterId);
