-- The record store of lockgate. Run once by the install step to create
-- Client.db; lockgate itself never creates or alters these tables.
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
CREATE INDEX IF NOT EXISTS IX_IssueCardRecord_RoomNo ON T_IssueCardRecord(RoomNo);
