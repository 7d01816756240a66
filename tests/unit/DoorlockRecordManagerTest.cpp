#include "support/ClientDb.h"
#include "support/TempDir.h"
#include "support/TestClock.h"

#include "common/Gbk.h"
#include "config/LogFile.h"
#include "config/SysOption.h"
#include "doorlock/DoorlockRecordManager.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <thread>

namespace {

const DateTime T1 = DateTime::FromParts(2024, 5, 1, 13, 30, 15);
const DateTime T2 = DateTime::FromParts(2024, 5, 2, 8, 0, 0);

class DoorlockRecordManagerTest : public ::testing::Test {
protected:
    DoorlockRecordManagerTest() { Store.DbFileName = Db; }

    std::string LogText() const { return GbkToUtf8(ReadBytes(Log.FileName())); }
    // Log entries without their time stamps.
    std::vector<std::string> LogLines() const
    {
        std::vector<std::string> lines;
        const std::string text = LogText();
        for (std::size_t start = 0, end; start < text.size(); start = end + 2) {
            end = text.find("\r\n", start);
            lines.push_back(text.substr(start + 20, end - start - 20));
        }
        return lines;
    }

    TempDir Dir;
    std::filesystem::path Db = Dir / "Client.db";
    TSysOption Options{Dir / "Option.ini", ""};
    TestClock Clock{DateTime::FromParts(2024, 5, 1, 10, 0, 0)};
    TLogFile Log{Dir.Path(), Options, Clock};
    TDoorlockRecordManager Store{Log};
};

TEST_F(DoorlockRecordManagerTest, MissingFileFailsAndIsNotCreatedThenFileInPlaceWorks)
{
    EXPECT_FALSE(Store.Open());
    EXPECT_EQ(Store.GetLastCheckInTime("0101"), DateTime());
    Store.AddRoom("0101", T1);
    EXPECT_FALSE(std::filesystem::exists(Db));
    const auto lines = LogLines();
    ASSERT_EQ(lines.size(), 3u);  // one line per failed operation, the error's message
    for (const auto& line : lines)
        EXPECT_EQ(line, "unable to open database file: " + Db.string());

    EXPECT_EQ(Store.PendingCount(), 1u);  // the room is kept

    CreateClientDb(Db);
    Store.UpdateLastCheckInTime("0101", T2);  // re-opens, adds the kept room, then updates it
    EXPECT_EQ(Store.GetLastCheckInTime("0101"), T2);
    EXPECT_EQ(Store.PendingCount(), 0u);
    const auto after = LogLines();
    EXPECT_EQ(std::vector<std::string>(after.begin() + 3, after.end()),
              (std::vector<std::string>{"新建房间0101", "已补写暂存记录1条"}));
}

TEST_F(DoorlockRecordManagerTest, NoFileNameNeverOpensATemporaryDatabase)
{
    TDoorlockRecordManager unnamed{Log};
    EXPECT_FALSE(unnamed.Open());
    unnamed.AddRoom("0101", T1);
    EXPECT_EQ(LogLines(), (std::vector<std::string>{"no database file name", "no database file name"}));
}

TEST_F(DoorlockRecordManagerTest, FileThatIsNoDatabaseIsLogged)
{
    WriteBytes(Db, std::string(4096, 'x'));
    EXPECT_FALSE(Store.Open());
    EXPECT_EQ(Store.GetLastCheckInTime("0101"), DateTime());
    ASSERT_EQ(LogLines().size(), 2u);
    EXPECT_NE(LogLines()[0].find("file is not a database"), std::string::npos);
}

TEST_F(DoorlockRecordManagerTest, RoomTimes)
{
    CreateClientDb(Db);
    ASSERT_TRUE(Store.Open());
    EXPECT_EQ(Store.GetLastCheckInTime("0101"), DateTime());  // no row

    Store.AddRoom("0101", T1);
    Store.UpdateLastCheckInTime("0102", T2);  // no row: added
    Store.UpdateLastCheckInTime("0101", T2);  // existing row: changed, nothing logged
    EXPECT_EQ(Store.GetLastCheckInTime("0101"), T2);
    EXPECT_EQ(Store.GetLastCheckInTime("0102"), T2);
    EXPECT_EQ(LogLines(), (std::vector<std::string>{"新建房间0101", "新建房间0102"}));

    // Quotes and other SQL characters are data like any other.
    const std::string odd = "0'1\"; drop table T_Room; --";
    Store.UpdateLastCheckInTime(odd, T1);
    EXPECT_EQ(Store.GetLastCheckInTime(odd), T1);
    EXPECT_EQ(RunSql(Db, "select count(*) from T_Room")[0][0], "3");

    // A room whose time is empty or NULL reads as 0.
    RunSql(Db, "insert into T_Room values('E', ''), ('N', NULL)");
    EXPECT_EQ(Store.GetLastCheckInTime("E"), DateTime());
    EXPECT_EQ(Store.GetLastCheckInTime("N"), DateTime());
}

TEST_F(DoorlockRecordManagerTest, ErrorsAreLoggedAndSwallowed)
{
    CreateClientDb(Db);
    ASSERT_TRUE(Store.Open());
    Store.AddRoom("0101", T1);
    Store.AddRoom("0101", T2);  // the room is the key
    EXPECT_EQ(LogLines().back(), "UNIQUE constraint failed: T_Room.RoomNo");
    EXPECT_EQ(Store.GetLastCheckInTime("0101"), T1);

    RunSql(Db, "drop table T_Room");
    Store.UpdateLastCheckInTime("0102", T1);  // a failed update adds nothing
    EXPECT_EQ(LogLines().back(), "no such table: T_Room");
    EXPECT_EQ(LogLines().size(), 3u);
    EXPECT_EQ(Store.PendingCount(), 1u);  // a file without its tables is no place for it
}

TEST_F(DoorlockRecordManagerTest, IssueRecordKeepsTypedValues)
{
    CreateClientDb(Db);
    ASSERT_TRUE(Store.Open());
    Store.AddIssueCardRecord("R'1", "-12", "000101", 1, T1, T1.AddMinutes(-30), T2, true, "张三", T2.AddMinutes(1));
    Store.AddIssueCardRecord("", "0", "", 1, T2, T2, T2, false, "Test", T2);
    const auto rows = RunSql(Db, "select RegisterId, CardNo, typeof(CardNo), RoomNo, CardType, typeof(CardType), "
                                 "LastCheckInTime, CheckInTime, CheckOutTime, IsCopy, GuestName, OpratingTime "
                                 "from T_IssueCardRecord order by rowid");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"R'1", "-12", "text", "000101", "1", "integer",
                                                 "2024-05-01 13:30:15", "2024-05-01 13:00:15",
                                                 "2024-05-02 08:00:00", "1", "张三", "2024-05-02 08:01:00"}));
    EXPECT_EQ(rows[1][9], "0");
    EXPECT_FALSE(std::filesystem::exists(Log.FileName()));  // nothing went wrong
}

// Another program holding Client.db's write lock until released.
class WriteLock {
public:
    explicit WriteLock(const std::filesystem::path& db)
    {
        if (sqlite3_open_v2(db.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
            sqlite3_exec(db_, "begin immediate", nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error("cannot lock " + db.string());
    }
    ~WriteLock() { sqlite3_close_v2(db_); }
    WriteLock(const WriteLock&) = delete;
    WriteLock& operator=(const WriteLock&) = delete;
    void Release() { sqlite3_exec(db_, "commit", nullptr, nullptr, nullptr); }

private:
    sqlite3* db_ = nullptr;
};

std::vector<std::string> CardNumbers(const std::filesystem::path& db)
{
    std::vector<std::string> numbers;
    for (const auto& row : RunSql(db, "select CardNo from T_IssueCardRecord order by rowid"))
        numbers.push_back(row[0]);
    return numbers;
}

void AddCard(TDoorlockRecordManager& store, int cardNo)
{
    const std::string number = std::to_string(cardNo);
    store.AddIssueCardRecord("", number, "0101", 1, T1, T1, T2, false, "G", T2);
}

// Writes the store cannot make go to memory, are made in order and once when
// it works again, and meanwhile a kept room time is what the room reads.
TEST_F(DoorlockRecordManagerTest, LockedDatabaseKeepsWritesUntilTheLockGoes)
{
    CreateClientDb(Db);
    Store.BusyTimeout = std::chrono::milliseconds(20);
    ASSERT_TRUE(Store.Open());
    AddCard(Store, 1);
    WriteLock other(Db);
    AddCard(Store, 2);
    Store.UpdateLastCheckInTime("0101", T1);
    AddCard(Store, 3);
    EXPECT_EQ(Store.PendingCount(), 3u);
    EXPECT_EQ(Store.GetLastCheckInTime("0101"), T1);
    EXPECT_EQ(CardNumbers(Db), std::vector<std::string>{"1"});
    EXPECT_EQ(LogLines().back(), "database is locked");

    other.Release();
    AddCard(Store, 4);
    EXPECT_EQ(Store.PendingCount(), 0u);
    EXPECT_EQ(CardNumbers(Db), (std::vector<std::string>{"1", "2", "3", "4"}));
    EXPECT_EQ(RunSql(Db, "select RoomNo, LastCheckInTime from T_Room"),
              (std::vector<std::vector<std::string>>{{"0101", T1.ToString()}}));
    const auto lines = LogLines();
    EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
              (std::vector<std::string>{"新建房间0101", "已补写暂存记录3条"}));
}

// Without any further operation the kept writes are made within the retry
// interval once the file can be opened.
TEST_F(DoorlockRecordManagerTest, KeptWritesAreRetriedWithoutAnOperation)
{
    std::ostringstream replay;
    TDoorlockRecordManager store{Log, replay, std::chrono::milliseconds(20)};
    store.DbFileName = Db;
    AddCard(store, 1);
    AddCard(store, 2);
    EXPECT_EQ(store.PendingCount(), 2u);
    // Made beside it and moved in whole, as the store may look at any moment.
    CreateClientDb(Dir / "new.db");
    std::filesystem::rename(Dir / "new.db", Db);
    for (int i = 0; i < 500 && store.PendingCount() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(store.PendingCount(), 0u);
    EXPECT_EQ(CardNumbers(Db), (std::vector<std::string>{"1", "2"}));
}

// A missing file and a file that is no database: kept, then written once
// the right file is in place. A write refused for its own sake is dropped.
TEST_F(DoorlockRecordManagerTest, UnusableFileKeepsWritesUntilRepaired)
{
    struct Case {
        const char* Name;
        std::function<void()> Break;
    };
    const std::vector<Case> cases = {
        {"missing", [] {}},
        {"no database", [&] { WriteBytes(Db, std::string(4096, 'x')); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::filesystem::remove(Db);
        c.Break();
        std::ostringstream replay;
        {
            TDoorlockRecordManager store{Log, replay};
            store.DbFileName = Db;
            store.Open();
            AddCard(store, 1);
            store.AddRoom("0101", T1);
            AddCard(store, 2);
            EXPECT_EQ(store.PendingCount(), 3u);

            std::filesystem::remove(Db);
            CreateClientDb(Db);
            store.AddRoom("0101", T2);  // the room exists by then: refused, dropped
            EXPECT_EQ(store.PendingCount(), 0u);
            const auto lines = LogLines();
            EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
                      (std::vector<std::string>{"UNIQUE constraint failed: T_Room.RoomNo", "已补写暂存记录3条"}));
        }
        EXPECT_EQ(CardNumbers(Db), (std::vector<std::string>{"1", "2"}));
        EXPECT_EQ(RunSql(Db, "select LastCheckInTime from T_Room")[0][0], T1.ToString());
        EXPECT_EQ(replay.str(), "");
    }
}

// The replay lines of ReplayOut, as the documented command would take them.
std::string ReplaySql(const std::string& out)
{
    std::istringstream lines(out);
    std::string sql;
    for (std::string line; std::getline(lines, line);) {
        EXPECT_EQ(line.rfind(TDoorlockRecordManager::ReplayPrefix, 0), 0u) << line;
        sql += line.substr(std::string_view(TDoorlockRecordManager::ReplayPrefix).size()) + "\n";
    }
    return sql;
}

TEST_F(DoorlockRecordManagerTest, MemoryLimitHandsTheOldestOnAtOnce)
{
    std::ostringstream replay;
    TDoorlockRecordManager store{Log, replay};
    store.DbFileName = Db;
    store.KeptLimit = 3;
    for (int card = 1; card <= 5; ++card)
        AddCard(store, card);
    EXPECT_EQ(store.PendingCount(), 3u);
    const std::string handedOn = replay.str();
    EXPECT_EQ(std::count(handedOn.begin(), handedOn.end(), '\n'), 2);
    const std::string logText = LogText();
    EXPECT_EQ(std::count(logText.begin(), logText.end(), '\n'), 7);  // 5 errors, 2 hand-overs
    EXPECT_NE(logText.find("暂存记录超过3条，最早的一条已写到标准错误输出"), std::string::npos);

    CreateClientDb(Db);
    store.WritePending();
    RunSql(Db, ReplaySql(handedOn));
    EXPECT_EQ(RunSql(Db, "select group_concat(CardNo) from (select CardNo from T_IssueCardRecord order by CardNo)")[0][0],
              "1,2,3,4,5");
}

// What is still kept at the end goes to ReplayOut and, run through the
// documented command (sed and the sqlite3 tool), gives Client.db exactly the
// rows a working store would have written, odd texts included.
TEST(DoorlockRecordManagerShutdown, UnwrittenWritesReplayIntoClientDb)
{
    TempDir dir;
    TSysOption options{dir / "Option.ini", ""};
    TestClock clock{T1};
    TLogFile log{dir.Path(), options, clock};
    const std::string odd = "O'Brien \"x\"; drop table T_Room; --\r\n\t张三\xff";
    auto writeAll = [&](TDoorlockRecordManager& store) {
        store.UpdateLastCheckInTime("0101", T1);  // exists: updated
        store.UpdateLastCheckInTime(odd, T2);     // new: added
        store.AddRoom("0102", T1);                // exists: left alone
        store.AddRoom("0103", T2);
        store.AddIssueCardRecord(odd, "-42", odd, 1, T1, T1.AddMinutes(-30), T2, true, odd, T2);
        store.AddIssueCardRecord("", "0", "0101", 1, T2, T2, T2, false, "", T1);
    };
    const std::string seedRows = "insert into T_Room values('0101', '2000-01-01 00:00:00'), ('0102', NULL)";
    std::ostringstream replay;
    {
        TDoorlockRecordManager store{log, replay};
        store.DbFileName = dir / "missing" / "Client.db";
        writeAll(store);
        EXPECT_EQ(store.PendingCount(), 6u);
        EXPECT_EQ(replay.str(), "");  // handed on only when the store goes
    }
    WriteBytes(dir / "stderr.txt", "unrelated line\n" + replay.str() + "another line\n");

    const auto replayed = dir / "Client.db";
    CreateClientDb(replayed);
    RunSql(replayed, seedRows);
    const std::string command = "sed -n 's/^Client\\.db replay: //p' '" + (dir / "stderr.txt").string() +
                                "' | sqlite3 '" + replayed.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    const auto direct = dir / "direct.db";
    CreateClientDb(direct);
    RunSql(direct, seedRows);
    {
        TDoorlockRecordManager store{log};
        store.DbFileName = direct;
        writeAll(store);
        EXPECT_EQ(store.PendingCount(), 0u);
    }
    const std::string rooms = "select RoomNo, hex(RoomNo), LastCheckInTime from T_Room order by RoomNo";
    const std::string records = "select hex(RegisterId), CardNo, typeof(CardNo), hex(RoomNo), CardType, "
                                "LastCheckInTime, CheckInTime, CheckOutTime, IsCopy, hex(GuestName), OpratingTime, "
                                "typeof(GuestName) from T_IssueCardRecord order by rowid";
    EXPECT_EQ(RunSql(replayed, rooms), RunSql(direct, rooms));
    EXPECT_EQ(RunSql(replayed, records), RunSql(direct, records));
    EXPECT_EQ(RunSql(replayed, "select count(*) from T_Room")[0][0], "4");
    EXPECT_EQ(RunSql(replayed, "select count(*) from T_IssueCardRecord")[0][0], "2");
}

// A clock that blocks the log writer until released, to hold a store
// operation in the middle of its run ("新建房间" is logged inside it).
class GateClock final : public Clock {
public:
    DateTime Now() const override
    {
        std::unique_lock lock(mutex_);
        if (armed_) {
            entered_ = true;
            changed_.notify_all();
            changed_.wait(lock, [&] { return open_; });
        }
        return DateTime::FromParts(2024, 5, 1, 10, 0, 0);
    }
    // From now on, each caller stops until Open.
    void Arm()
    {
        std::lock_guard lock(mutex_);
        armed_ = true;
    }
    void WaitUntilEntered()
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return entered_; });
    }
    void Open()
    {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable bool entered_ = false;
    bool armed_ = false;
    bool open_ = false;
};

TEST(DoorlockRecordManagerConcurrency, OneOperationAtATime)
{
    TempDir dir;
    TSysOption options{dir / "Option.ini", ""};
    GateClock gate;
    TLogFile log{dir.Path(), options, gate};
    TDoorlockRecordManager store{log};
    store.DbFileName = dir / "Client.db";
    CreateClientDb(store.DbFileName);
    gate.Arm();

    std::thread first([&] { store.AddRoom("0101", T1); });  // stops while logging "新建房间"
    gate.WaitUntilEntered();
    std::atomic<bool> secondDone{false};
    std::thread second([&] {
        store.GetLastCheckInTime("0101");
        secondDone = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(secondDone.load()) << "a second operation ran while the first was inside the store";
    gate.Open();
    first.join();
    second.join();
    EXPECT_TRUE(secondDone.load());
}

TEST(DoorlockRecordManagerConcurrency, ManyThreadsLoseNothing)
{
    TempDir dir;
    TSysOption options{dir / "Option.ini", ""};
    TestClock clock{T1};
    TLogFile log{dir.Path(), options, clock};
    TDoorlockRecordManager store{log};
    store.DbFileName = dir / "Client.db";
    CreateClientDb(store.DbFileName);
    ASSERT_TRUE(store.Open());

    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                const std::string room = std::to_string(t) + "-" + std::to_string(i % 5);
                store.UpdateLastCheckInTime(room, T1.AddMinutes(i));
                store.GetLastCheckInTime(room);
                store.AddIssueCardRecord("", std::to_string(i), room, 1, T1, T1, T2, false, "G", T1);
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(RunSql(store.DbFileName, "select count(*) from T_IssueCardRecord")[0][0], "200");
    EXPECT_EQ(RunSql(store.DbFileName, "select count(*) from T_Room")[0][0], "20");
    const std::string logText = ReadBytes(log.FileName());
    EXPECT_EQ(logText.find("constraint"), std::string::npos) << GbkToUtf8(logText);
}

// Every record the store has accepted is in the file after the process is
// killed, without any chance to close or flush: each operation is committed
// before it returns. What this shows is that the death of the process loses
// nothing. It cannot show what a power cut would lose (the synced commits
// of synchronous=FULL): the kernel keeps what was written either way.
TEST(DoorlockRecordManagerDurability, ProcessDeathLosesNoAcceptedRecord)
{
    TempDir dir;
    const auto db = dir / "Client.db";
    CreateClientDb(db);
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeFds[0]);
        TSysOption options{dir / "Option.ini", ""};
        TLogFile log{dir.Path(), options};
        TDoorlockRecordManager store{log};
        store.DbFileName = db;
        store.Open();
        for (int i = 1;; ++i) {
            store.AddIssueCardRecord("", std::to_string(i), "0101", 1, T1, T1, T2, false, "G", T1);
            store.UpdateLastCheckInTime("0101", T1.AddMinutes(i));
            // Tell the parent which record the store has accepted.
            if (::write(pipeFds[1], &i, sizeof i) != sizeof i)
                ::_exit(1);
        }
    }
    ::close(pipeFds[1]);
    int accepted = 0;
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(::read(pipeFds[0], &accepted, sizeof accepted), static_cast<ssize_t>(sizeof accepted));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(pipeFds[0]);
    ASSERT_TRUE(WIFSIGNALED(status));

    // The parent read "accepted" only after the child's store returned it;
    // the child may have gone on a little further.
    const int records = std::stoi(RunSql(db, "select count(*) from T_IssueCardRecord")[0][0]);
    EXPECT_GE(records, accepted);
    EXPECT_EQ(RunSql(db, "select count(*) from T_IssueCardRecord where CardNo='" + std::to_string(accepted) + "'")[0][0],
              "1");
    const auto room = RunSql(db, "select LastCheckInTime from T_Room where RoomNo='0101'");
    ASSERT_EQ(room.size(), 1u);
    EXPECT_GE(room[0][0], T1.AddMinutes(accepted).ToString());
}

} // namespace
