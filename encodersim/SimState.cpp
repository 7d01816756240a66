/*
 * Keeps the state of a simulated card encoder in one SQLite file with a journal beside it:
 * accounts, written cards, what lies on the encoder, and armed faults, delays and serial texts.
 * Opening brings the file's schema up to date, then prepares the statements that the methods
 * reuse. Look-ups run inside a StatementUse block that ends before the method writes, and changes
 * of several steps are held together by a Transaction. The encoder is a single row that points to
 * its card by serial.
 */
#include "SimState.h"

#include "SimError.h"
#include "StandInText.h"
#include "Transaction.h"
#include "config/PasswordHash.h"

#include <cstdio>
#include <stdexcept>

namespace {

// 2: the index of valid cards by room.
// 3: the journal moved to a file of its own (see Journal).
// 4: the last serial kept in the encoder row instead of SQLite's sequence
//    table, only valid cards indexed, faults and delays stored in their
//    key's index (see RebuildTables).
constexpr int SchemaVersion = 4;

// Can run on a new file as on an upgraded one, since existing tables and the encoder row are left
// alone. After RebuildTables it also makes the index on valid cards, as dropping the old card
// table took its indexes along. A file without an encoder row gets its LastSerial from the cards:
// 0 with none, 7 when the highest serial is 7.
constexpr const char* Schema = R"(
CREATE TABLE IF NOT EXISTS Account(
    UserName TEXT PRIMARY KEY,
    PasswordHash TEXT NOT NULL);
-- Every card ever written. Serial is never reused: a new card takes the
-- encoder's LastSerial + 1, and no card is ever deleted.
CREATE TABLE IF NOT EXISTS Card(
    Serial INTEGER PRIMARY KEY,
    RoomNo TEXT NOT NULL,
    BeginTime TEXT NOT NULL,
    EndTime TEXT NOT NULL,
    State TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS ValidCardByRoom ON Card(RoomNo) WHERE State = 'valid';
-- The one encoder: what lies on it, the last serial written, and a serial
-- text armed for the next GetCardSnrAfterEncode.
CREATE TABLE IF NOT EXISTS Encoder(
    Id INTEGER PRIMARY KEY CHECK (Id = 1),
    Present TEXT NOT NULL,
    Serial INTEGER REFERENCES Card(Serial),
    SerialOverride TEXT,
    LastSerial INTEGER NOT NULL DEFAULT 0);
INSERT OR IGNORE INTO Encoder(Id, Present, LastSerial)
    VALUES (1, 'blank', (SELECT coalesce(max(Serial), 0) FROM Card));
CREATE TABLE IF NOT EXISTS Fault(
    Function TEXT PRIMARY KEY,
    Code INTEGER NOT NULL,
    Message TEXT NOT NULL,
    Remaining INTEGER NOT NULL) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS Delay(
    Function TEXT PRIMARY KEY,
    Milliseconds INTEGER NOT NULL) WITHOUT ROWID;
)";

// Files of versions 1 to 3 number their cards with AUTOINCREMENT, which
// writes SQLite's sequence table with every card, and index every card by
// room and state, which rewrites the index with every change of state.
// The card table is copied into one without either (see RebuildTables).
// Faults and delays, looked up by every call, are copied into tables
// without a separate row id.
constexpr const char* CopyTables = R"(
CREATE TABLE CardNext(
    Serial INTEGER PRIMARY KEY,
    RoomNo TEXT NOT NULL,
    BeginTime TEXT NOT NULL,
    EndTime TEXT NOT NULL,
    State TEXT NOT NULL);
INSERT INTO CardNext(Serial, RoomNo, BeginTime, EndTime, State)
    SELECT Serial, RoomNo, BeginTime, EndTime, State FROM Card;
DROP TABLE Card;
ALTER TABLE CardNext RENAME TO Card;
CREATE TABLE FaultNext(
    Function TEXT PRIMARY KEY,
    Code INTEGER NOT NULL,
    Message TEXT NOT NULL,
    Remaining INTEGER NOT NULL) WITHOUT ROWID;
INSERT INTO FaultNext(Function, Code, Message, Remaining) SELECT Function, Code, Message, Remaining FROM Fault;
DROP TABLE Fault;
ALTER TABLE FaultNext RENAME TO Fault;
CREATE TABLE DelayNext(
    Function TEXT PRIMARY KEY,
    Milliseconds INTEGER NOT NULL) WITHOUT ROWID;
INSERT INTO DelayNext(Function, Milliseconds) SELECT Function, Milliseconds FROM Delay;
DROP TABLE Delay;
ALTER TABLE DelayNext RENAME TO Delay;
)";

// What lies on the encoder, from its row's Present and whether it names a card.
EncoderCard::Kind KindOf(std::string_view present, bool hasSerial)
{
    // A row marked written but naming no card counts as blank, as does any unknown text.
    if (present == "none")
        return EncoderCard::Kind::None;
    return present == "written" && hasSerial ? EncoderCard::Kind::Written : EncoderCard::Kind::Blank;
}

void RequireWritten(EncoderCard::Kind kind)
{
    if (kind == EncoderCard::Kind::None)
        throw SimError(SimCode::NoCard, "编码器上没有卡");
    if (kind == EncoderCard::Kind::Blank)
        throw SimError(SimCode::BlankCard, "空白卡");
}

bool HasRow(Database& db, const char* query)
{
    Statement statement = db.Prepare(query);
    return statement.Step();
}

// The encoder row takes over the highest serial ever handed out. A file of
// version 4 that an older library marked as its own version again already
// has the column (and perhaps no sequence table).
void RebuildTables(Database& db)
{
    if (!HasRow(db, "SELECT 1 FROM pragma_table_info('Encoder') WHERE name = 'LastSerial'"))
        db.Execute("ALTER TABLE Encoder ADD COLUMN LastSerial INTEGER NOT NULL DEFAULT 0");
    // Takes the larger value, so the number never goes back: LastSerial 0 with cards up to 12
    // becomes 12, and a sequence that stands at 15 then raises it to 15.
    db.Execute("UPDATE Encoder SET LastSerial = max(LastSerial, (SELECT coalesce(max(Serial), 0) FROM Card))");
    if (HasRow(db, "SELECT 1 FROM sqlite_master WHERE name = 'sqlite_sequence'"))
        db.Execute("UPDATE Encoder SET LastSerial ="
                   " max(LastSerial, coalesce((SELECT seq FROM sqlite_sequence WHERE name = 'Card'), 0))");
    // Comes last: dropping the card table makes SQLite delete its entry in sqlite_sequence, which
    // was read just above.
    db.Execute(CopyTables);
}

int UserVersion(Database& db)
{
    // SQLite gives 0 for a file that never had a version set, as a new one.
    Statement query = db.Prepare("PRAGMA user_version");
    return query.Step() ? static_cast<int>(query.Integer(0)) : 0;
}

// The journal lines of a file of version 1 or 2 go to the journal file, in
// their order, before the table is dropped.
void MoveJournalToFile(Database& db, Journal& journal)
{
    {
        Statement lines = db.Prepare("SELECT Line FROM Journal ORDER BY Id");
        while (lines.Step())
            journal.Append(lines.Text(0));
    }
    // The block above has ended its SELECT by now; SQLite refuses to drop a table that a statement
    // is still reading.
    db.Execute("DROP TABLE Journal");
}

// The file's schema, created or brought up to date before any statement is
// prepared against it.
Database& WithSchema(Database& db, Journal& journal)
{
    if (UserVersion(db) == SchemaVersion)
        return db;
    Transaction transaction(db);
    // Asked again inside the transaction, because another process may have upgraded the file since
    // the first look.
    if (const int version = UserVersion(db); version != SchemaVersion) {
        if (version == 1 || version == 2)
            MoveJournalToFile(db, journal);
        // Version 2 goes through both steps, version 3 only through this one, and a new file,
        // version 0, through neither.
        if (version >= 1 && version <= 3)
            RebuildTables(db);
        db.Execute(Schema);
        db.Execute(("PRAGMA user_version = " + std::to_string(SchemaVersion)).c_str());
    }
    transaction.Commit();
    return db;
}

} // namespace

// Preparing a statement needs its tables to exist, so WithSchema is hung into the initialiser of
// insertAccount_. That works only while db_ and journal_ are declared before it and the other
// statements after it, since members are initialised in the order of the class, not of this list.
SimState::SimState(const std::filesystem::path& folder)
    : db_(folder / FileName),
      journal_(folder / Journal::FileName, folder / FileName),
      insertAccount_(WithSchema(db_, journal_).Prepare(
          "INSERT OR REPLACE INTO Account(UserName, PasswordHash) VALUES (:User, :Hash)")),
      findAccount_(db_.Prepare("SELECT PasswordHash FROM Account WHERE UserName = :User")),
      validCardsOfRoom_(db_.Prepare("SELECT Serial FROM Card WHERE RoomNo = :Room AND State = 'valid'")),
      supersedeCard_(db_.Prepare("UPDATE Card SET State = 'superseded' WHERE Serial = :Serial")),
      insertCard_(db_.Prepare("INSERT INTO Card(Serial, RoomNo, BeginTime, EndTime, State)"
                              " VALUES (:Serial, :Room, :Begin, :End, 'valid')")),
      cancelCard_(db_.Prepare("UPDATE Card SET State = 'cancelled' WHERE Serial = :Serial")),
      encoder_(db_.Prepare("SELECT e.Present, e.Serial, c.RoomNo, c.BeginTime, c.EndTime, c.State"
                           " FROM Encoder e LEFT JOIN Card c ON c.Serial = e.Serial")),
      cardState_(db_.Prepare("SELECT e.Present, e.Serial, c.State"
                             " FROM Encoder e LEFT JOIN Card c ON c.Serial = e.Serial")),
      // A card written by an older library into an upgraded file counts too.
      lastSerial_(db_.Prepare("SELECT Present, max(LastSerial, coalesce((SELECT max(Serial) FROM Card), 0))"
                              " FROM Encoder")),
      setWritten_(db_.Prepare("UPDATE Encoder SET Present = 'written', Serial = :Serial, LastSerial = :Serial")),
      putCard_(db_.Prepare("UPDATE Encoder SET Present = :Present, Serial = NULL")),
      armed_(db_.Prepare("SELECT d.Milliseconds, f.Code, f.Message, f.Remaining FROM (SELECT :Function AS Name) n"
                         " LEFT JOIN Delay d ON d.Function = n.Name LEFT JOIN Fault f ON f.Function = n.Name")),
      setFault_(db_.Prepare("INSERT OR REPLACE INTO Fault(Function, Code, Message, Remaining)"
                            " VALUES (:Function, :Code, :Message, :Remaining)")),
      countDownFault_(db_.Prepare("UPDATE Fault SET Remaining = Remaining - 1 WHERE Function = :Function")),
      deleteFault_(db_.Prepare("DELETE FROM Fault WHERE Function = :Function")),
      faults_(db_.Prepare("SELECT Function, Code, Message, Remaining FROM Fault ORDER BY Function")),
      setSerialOverride_(db_.Prepare("UPDATE Encoder SET SerialOverride = :Serial")),
      findSerialOverride_(db_.Prepare("SELECT SerialOverride FROM Encoder WHERE SerialOverride IS NOT NULL")),
      clearSerialOverride_(db_.Prepare("UPDATE Encoder SET SerialOverride = NULL")),
      setDelay_(db_.Prepare("INSERT OR REPLACE INTO Delay(Function, Milliseconds) VALUES (:Function, :Ms)")),
      deleteDelay_(db_.Prepare("DELETE FROM Delay WHERE Function = :Function")),
      delays_(db_.Prepare("SELECT Function, Milliseconds FROM Delay ORDER BY Function"))
{
}

// Only the hash is stored. The user name is the primary key, so setting an existing account
// replaces its row and with it the old password.
void SimState::SetAccount(std::string_view userName, std::string_view password)
{
    const std::string hash = PasswordHash::Hash(password);
    insertAccount_.Bind(":User", userName).Bind(":Hash", std::string_view(hash)).Run();
}

void SimState::CheckAccount(std::string_view userName, std::string_view password)
{
    std::string hash;
    {
        StatementUse query(findAccount_);
        query->Bind(":User", userName);
        if (query->Step())
            hash = query->Text(0);
    }
    // An unknown user leaves the hash empty and gets the same error as a wrong password.
    if (hash.empty() || !PasswordHash::Verify(hash, password))
        throw SimError(SimCode::AccessDenied, "用户名或口令错误");
}

void SimState::RenewRoom(std::string_view roomNo)
{
    // Looked up first, and each updated by its serial: an UPDATE of the
    // column that picks its rows out of the index would first copy their
    // serials into a temporary table. Mostly there is none, and then the
    // call needs no write transaction at all.
    std::vector<std::int64_t> serials;
    {
        StatementUse query(validCardsOfRoom_);
        query->Bind(":Room", roomNo);
        while (query->Step())
            serials.push_back(query->Integer(0));
    }
    if (serials.empty())
        return;
    Transaction transaction(db_);
    for (const std::int64_t serial : serials)
        supersedeCard_.Bind(":Serial", serial).Run();
    transaction.Commit();
}

// Takes the next serial, adds the card as valid and points the encoder row at it. Earlier valid
// cards of the room keep their state, since superseding them is left to RenewRoom.
std::string SimState::WriteCard(std::string_view roomNo, std::string_view beginTime, std::string_view endTime)
{
    // Covers the look-up too: two processes that read the same last serial would both try to
    // insert the next one.
    Transaction transaction(db_);
    std::int64_t serial = 0;
    {
        StatementUse encoder(lastSerial_);
        if (!encoder->Step())
            throw std::runtime_error("the encoder row is missing");
        if (encoder->Text(0) == "none")
            throw SimError(SimCode::NoCard, "编码器上没有卡");
        // With LastSerial 41 and a highest card of 43 the query gives 43, so the new card is 44.
        serial = encoder->Integer(1) + 1;
    }
    insertCard_.Bind(":Serial", serial).Bind(":Room", roomNo).Bind(":Begin", beginTime).Bind(":End", endTime).Run();
    setWritten_.Bind(":Serial", serial).Run();
    transaction.Commit();
    return SerialText(serial);
}

EncoderCard SimState::ReadWrittenCard()
{
    EncoderCard card = Encoder();
    RequireWritten(card.Present);
    return card;
}

// Cancels the written card on the encoder. A card already superseded or cancelled is refused
// unless mandatory is set; a missing or blank card is refused either way. The card stays on the
// encoder, so a later read reports it as cancelled.
void SimState::CancelCard(bool mandatory)
{
    Transaction transaction(db_);
    std::int64_t serial = 0;
    bool valid = false;
    {
        StatementUse query(cardState_);
        if (!query->Step())
            throw std::runtime_error("the encoder row is missing");
        RequireWritten(KindOf(query->Text(0), !query->IsNull(1)));
        serial = query->Integer(1);
        valid = query->Text(2) == "valid";
    }
    if (!valid && !mandatory)
        throw SimError(SimCode::CardNotValid, "卡已失效");
    cancelCard_.Bind(":Serial", serial).Run();
    transaction.Commit();
}

// Neither choice touches the card that lay there: its row keeps its state, and LastSerial stays,
// so the next card still gets a fresh serial.
void SimState::PutCard(EncoderCard::Kind kind)
{
    putCard_.Bind(":Present", kind == EncoderCard::Kind::None ? "none" : "blank").Run();
}

// A function has one fault at most: arming it again replaces code, message and count, and does not
// add to the count.
void SimState::SetFault(std::string_view function, const SimFault& fault, std::int64_t count)
{
    setFault_.Bind(":Function", function)
        .Bind(":Code", std::int64_t{fault.Code})
        .Bind(":Message", fault.Message)
        .Bind(":Remaining", count)
        .Run();
}

// Gives the delay and the fault armed for a function, and uses up one count of the fault but not
// the delay. Without a fault it only reads, so the call can stay a read transaction.
ArmedCall SimState::TakeArmed(std::string_view function)
{
    ArmedCall armed;
    std::int64_t remaining = 0;
    {
        StatementUse query(armed_);
        query->Bind(":Function", function);
        if (!query->Step())
            throw std::runtime_error("no row for the armed look-up");
        armed.DelayMs = query->Integer(0);
        // Code is NOT NULL in its table, so NULL here means that no fault row matched.
        if (!query->IsNull(1)) {
            armed.Fault = SimFault{static_cast<std::int32_t>(query->Integer(1)), query->Text(2)};
            remaining = query->Integer(3);
        }
    }
    // A count of 3 goes down to 2 and the row stays; at 1 this is the last failing call and the
    // row is deleted.
    if (armed.Fault) {
        Transaction transaction(db_);
        (remaining > 1 ? countDownFault_ : deleteFault_).Bind(":Function", function).Run();
        transaction.Commit();
    }
    return armed;
}

void SimState::SetSerialOverride(std::string_view serial)
{
    setSerialOverride_.Bind(":Serial", serial).Run();
}

// Hands out the armed text once. NULL in the row stands for nothing armed, and that case returns
// before any write.
std::optional<std::string> SimState::TakeSerialOverride()
{
    std::string serial;
    {
        StatementUse query(findSerialOverride_);
        if (!query->Step())
            return std::nullopt;
        serial = query->Text(0);
    }
    Transaction transaction(db_);
    clearSerialOverride_.Run();
    transaction.Commit();
    return serial;
}

void SimState::SetDelay(std::string_view function, std::int64_t milliseconds)
{
    // No delay is kept as no row, so Status lists a function only while it has one.
    if (milliseconds == 0)
        deleteDelay_.Bind(":Function", function).Run();
    else
        setDelay_.Bind(":Function", function).Bind(":Ms", milliseconds).Run();
}

void SimState::AddJournal(std::string_view line)
{
    // Goes to the file at once and is no part of a database transaction, so the line stays even if
    // the call's work is rolled back.
    journal_.Append(line);
}

std::vector<std::string> SimState::JournalLines() const
{
    return journal_.Lines();
}

// Accounts, cards and LastSerial survive: if the last serial was 44, the first card after a reset
// gets 45.
void SimState::Reset()
{
    Transaction transaction(db_);
    db_.Execute("UPDATE Encoder SET Present = 'blank', Serial = NULL, SerialOverride = NULL;"
                "DELETE FROM Fault; DELETE FROM Delay;");
    transaction.Commit();
    // After the commit, so a failed database reset leaves the journal as it was.
    journal_.Clear();
}

EncoderCard SimState::Encoder()
{
    StatementUse query(encoder_);
    if (!query->Step())
        throw std::runtime_error("the encoder row is missing");
    EncoderCard card;
    card.Present = KindOf(query->Text(0), !query->IsNull(1));
    if (card.Present == EncoderCard::Kind::Written) {
        card.Serial = SerialText(query->Integer(1));
        card.RoomNo = query->Text(2);
        card.BeginTime = query->Text(3);
        card.EndTime = query->Text(4);
        card.State = query->Text(5);
    }
    return card;
}

std::vector<std::string> SimState::Status()
{
    std::vector<std::string> lines;
    const EncoderCard card = Encoder();
    switch (card.Present) {
    case EncoderCard::Kind::None: lines.push_back("card=none"); break;
    case EncoderCard::Kind::Blank: lines.push_back("card=blank"); break;
    case EncoderCard::Kind::Written:
        lines.push_back("card=written");
        lines.push_back("serial=" + card.Serial);
        lines.push_back("room=" + card.RoomNo);
        lines.push_back("begin=" + card.BeginTime);
        lines.push_back("end=" + card.EndTime);
        lines.push_back("state=" + card.State);
        break;
    }
    {
        // Only shown: unlike TakeSerialOverride this leaves the text armed.
        StatementUse override(findSerialOverride_);
        if (override->Step())
            lines.push_back("serial_override=" + override->Text(0));
    }
    {
        StatementUse faults(faults_);
        while (faults->Step()) {
            // A fault of ReadCard with code 5 gives fail.ReadCard.code=5, and its count is the
            // number of calls still to fail.
            const std::string prefix = "fail." + faults->Text(0);
            lines.push_back(prefix + ".code=" + std::to_string(faults->Integer(1)));
            lines.push_back(prefix + ".message=" + faults->Text(2));
            lines.push_back(prefix + ".count=" + std::to_string(faults->Integer(3)));
        }
    }
    StatementUse delays(delays_);
    while (delays->Step())
        lines.push_back("delay." + delays->Text(0) + "=" + std::to_string(delays->Integer(1)));
    return lines;
}
