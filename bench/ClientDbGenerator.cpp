// Makes a record store (Client.db) as ten years of a 300-room hotel leave
// it, for the record store's benchmarks: one building, floors 02 to 16 of
// 20 rooms each (room numbers "010201" to "011620"), stays of one to four
// nights one after another, each with a new card and up to three copies,
// some copies in the same second as the card. The rows go in in the order
// of the days, as lockgate writes them, in one transaction through one
// prepared statement; the same count and seed make the same file.
//
// Usage: client_db_generator SCHEMA.sql TARGET.db [RECORDS [SEED]]
//   RECORDS defaults to 1000000; TARGET.db must not exist yet.

#include "common/DateTime.h"

#include <sqlite3.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Builds the store in one pass: main runs the schema, opens a transaction, and lets a Generator
// fill it before committing. Fill walks days and, within each day, rooms; Stay draws the length,
// copies and times of one stay, and Insert writes one row per card through the shared prepared
// statement. The random draws come from one seeded engine, so adding, dropping or reordering a
// draw changes every later row for the same seed. SQLite failures that are checked become
// exceptions, which main reports.
struct ConnectionCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Connection = std::unique_ptr<sqlite3, ConnectionCloser>;

struct StatementFinalizer {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

void Exec(sqlite3* db, const std::string& sql)
{
    // SQLite allocates this text, so it is copied into message and freed before the throw.
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string message = error ? error : sqlite3_errmsg(db);
        sqlite3_free(error);
        throw std::runtime_error(message);
    }
}

struct Room {
    std::string Number;
    // Index of the first day the room can be let again, counted from day 0 of the run. A two-night
    // stay starting on day 10 sets it to 12.
    int FreeFromDay = 0;
    // Stays empty until the first stay, which is how Fill tells rooms that were never let.
    std::string LastCheckIn;
};

constexpr std::array<const char*, 12> GuestNames{"张伟", "王芳", "李娜", "刘洋",        "陈静",          "杨磊",
                                                 "赵敏", "黄强", "周婷", "Anna Berg", "Kenji Sato", "Omar Haddad"};

class Generator {
public:
    Generator(sqlite3* db, std::uint64_t seed) : db_(db), random_(seed)
    {
        for (int floor = 2; floor <= 16; ++floor)
            for (int room = 1; room <= 20; ++room) {
                // Six digits and the terminating NUL fit; floor 2, room 1 gives "010201".
                char number[8];
                std::snprintf(number, sizeof number, "01%02d%02d", floor, room);
                rooms_.push_back({number, 0, {}});
            }
        // The schema must already have run, since preparing the statement fails if the table does
        // not exist.
        sqlite3_stmt* raw = nullptr;
        if (sqlite3_prepare_v2(db, "INSERT INTO T_IssueCardRecord (RegisterId, CardNo, RoomNo, CardType, "
                                   "LastCheckInTime, CheckInTime, CheckOutTime, IsCopy, GuestName, OpratingTime) "
                                   "VALUES (?, ?, ?, 1, ?, ?, ?, ?, ?, ?)",
                               -1, &raw, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db));
        insert_.reset(raw);
    }

    // Adds stays day by day until the store holds count records; returns
    // the days it took.
    int Fill(std::int64_t count)
    {
        const DateTime firstDay = DateTime::FromParts(2016, 12, 1, 0, 0, 0);
        int day = 0;
        // A day cut short by reaching count is still counted in the result; a count of zero or
        // less writes nothing and returns 0.
        for (; written_ < count; ++day) {
            const DateTime today = firstDay.AddSeconds(std::int64_t{day} * 86400);
            // Rows within a day follow room order, not clock order, so operating times can step
            // backwards from one room to the next.
            for (Room& room : rooms_) {
                if (written_ >= count)
                    break;
                // A free room is let with a chance of 95%. An occupied room is skipped before the
                // draw, so it uses up no random number.
                if (room.FreeFromDay > day || Chance() >= 0.95)
                    continue;
                Stay(room, today, day, count);
            }
        }
        // Runs after all stays so that each room gets one row holding its latest check-in; rooms
        // never let get none.
        for (const Room& room : rooms_)
            if (!room.LastCheckIn.empty())
                Exec(db_, "INSERT INTO T_Room (RoomNo, LastCheckInTime) VALUES ('" + room.Number + "', '" +
                              room.LastCheckIn + "')");
        return day;
    }

private:
    double Chance() { return std::uniform_real_distribution<double>(0, 1)(random_); }
    // Both ends are included.
    int Between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

    void Stay(Room& room, DateTime today, int day, std::int64_t count)
    {
        // Running totals: 40% stay one night, 30% two, 20% three, 10% four. A draw of 0.75 passes
        // 0.4 and 0.7 but not 0.9, giving three nights. The closing 1.0 keeps the index inside the
        // array.
        static constexpr std::array<double, 4> nightsUpTo{0.4, 0.7, 0.9, 1.0};
        // The same scheme, starting from zero copies: 40% none, 35% one, 18% two, 7% three.
        static constexpr std::array<double, 4> copiesUpTo{0.4, 0.75, 0.93, 1.0};
        int nights = 1;
        for (const double chance = Chance(); chance > nightsUpTo[nights - 1];)
            ++nights;
        int copies = 0;
        for (const double chance = Chance(); chance > copiesUpTo[copies];)
            ++copies;
        // Check-in falls between 13:00 and 23:59, check-out at 12:00, so a room let again on its
        // check-out day has no overlapping stays.
        const DateTime checkIn = today.AddSeconds(Between(13 * 3600, 23 * 3600 + 59 * 60));
        const DateTime checkOut = today.AddSeconds(std::int64_t{nights} * 86400 + 12 * 3600);
        const std::string registerId = std::to_string(1'000'000'000 + ++stays_);
        const std::string guest = GuestNames[static_cast<std::size_t>(Between(0, GuestNames.size() - 1))];
        DateTime operating = checkIn;
        // Checks count as well, so the last stay may lose copies but the total is exact. Delays
        // add up from card to card.
        for (int card = 0; card <= copies && written_ < count; ++card) {
            // A copy often follows in the same second: rows that tie on time.
            if (card > 0 && Chance() >= 0.3)
                operating = operating.AddSeconds(Between(1, 120));
            Insert(registerId, room.Number, checkIn, checkOut, card > 0, guest, operating);
        }
        room.FreeFromDay = day + nights;
        room.LastCheckIn = checkIn.ToString();
    }

    void Insert(const std::string& registerId, const std::string& roomNo, DateTime checkIn, DateTime checkOut,
                bool isCopy, const std::string& guest, DateTime operating)
    {
        sqlite3_stmt* s = insert_.get();
        // Taken before written_ goes up: the first card is 100000, and no number repeats within a
        // run.
        const std::string cardNo = std::to_string(100000 + written_);
        const std::string texts[] = {checkIn.ToString(), checkOut.ToString(), operating.ToString()};
        sqlite3_bind_text(s, 1, registerId.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(s, 2, cardNo.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(s, 3, roomNo.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(s, 4, texts[0].c_str(), -1, SQLITE_TRANSIENT);
        // The check-in time fills both LastCheckInTime and CheckInTime.
        sqlite3_bind_text(s, 5, texts[0].c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(s, 6, texts[1].c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(s, 7, isCopy ? 1 : 0);
        sqlite3_bind_text(s, 8, guest.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(s, 9, texts[2].c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(s) != SQLITE_DONE)
            throw std::runtime_error(sqlite3_errmsg(db_));
        // The statement must be reset before the next call can bind new values to it.
        sqlite3_reset(s);
        ++written_;
    }

    // Borrowed from main, whose connection is declared before the generator and so outlives it and
    // its statement.
    sqlite3* db_;
    std::mt19937_64 random_;
    std::vector<Room> rooms_;
    std::unique_ptr<sqlite3_stmt, StatementFinalizer> insert_;
    std::int64_t written_ = 0;
    std::int64_t stays_ = 0;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3 || argc > 5) {
        std::fprintf(stderr, "usage: client_db_generator SCHEMA.sql TARGET.db [RECORDS [SEED]]\n");
        return 2;
    }
    const std::filesystem::path target = argv[2];
    const std::int64_t count = argc > 3 ? std::stoll(argv[3]) : 1'000'000;
    const std::uint64_t seed = argc > 4 ? std::stoull(argv[4]) : 20161201;
    // Needed because the open flags below would accept an existing database and add to it.
    if (std::filesystem::exists(target)) {
        std::fprintf(stderr, "client_db_generator: %s exists\n", target.c_str());
        return 1;
    }
    try {
        std::ifstream in(argv[1], std::ios::binary);
        if (!in)
            throw std::runtime_error(std::string("cannot read ") + argv[1]);
        const std::string schema((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

        const auto started = std::chrono::steady_clock::now();
        sqlite3* raw = nullptr;
        const int rc = sqlite3_open_v2(target.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        // Owned before rc is checked, because a failed open can still return a handle that has to
        // be closed.
        Connection db(raw);
        if (rc != SQLITE_OK)
            throw std::runtime_error(raw ? sqlite3_errmsg(raw) : "out of memory");
        Exec(db.get(), schema);
        // A file made for measuring: no syncing, a large cache for the indexes.
        Exec(db.get(), "PRAGMA synchronous=OFF; PRAGMA cache_size=-262144; BEGIN");
        Generator generator(db.get(), seed);
        const int days = generator.Fill(count);
        // The checkpoint comes after COMMIT, as it cannot run inside the transaction; in WAL mode
        // it moves the log into the main file and empties it.
        Exec(db.get(), "COMMIT; PRAGMA wal_checkpoint(TRUNCATE)");
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::printf("%lld records over %d days (%.1f years) in %s, %.1f s\n", static_cast<long long>(count), days,
                    days / 365.25, target.c_str(), seconds);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "client_db_generator: %s\n", e.what());
        return 1;
    }
    return 0;
}
