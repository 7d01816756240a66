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

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

namespace {

const DateTime T1 = DateTime::FromParts(2024, 5, 1, 13, 30, 15);
const DateTime T2 = DateTime::FromParts(2024, 5, 2, 8, 0, 0);

class DoorlockRecordManagerTest : public ::testing::Test {
protected:
    DoorlockRecordManagerTest() { Store.DbFileName = Db; }

    std::string LogText() const { return GbkToUtf8(ReadBytes(Log.FileName)); }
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
    TLogFile Log{Dir / "test.LOG", Options, Clock};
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

    CreateClientDb(Db);
    Store.UpdateLastCheckInTime("0101", T1);  // re-opens, adds the room
    EXPECT_EQ(Store.GetLastCheckInTime("0101"), T1);
    EXPECT_EQ(LogLines().back(), "新建房间0101");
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
    EXPECT_FALSE(std::filesystem::exists(Log.FileName));  // nothing went wrong
}

// A clock that blocks the log writer until released, to hold a store
// operation in the middle of its run ("新建房间" is logged inside it).
class GateClock final : public Clock {
public:
    DateTime Now() const override
    {
        std::unique_lock lock(mutex_);
        entered_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
        return DateTime::FromParts(2024, 5, 1, 10, 0, 0);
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
    bool open_ = false;
};

TEST(DoorlockRecordManagerConcurrency, OneOperationAtATime)
{
    TempDir dir;
    TSysOption options{dir / "Option.ini", ""};
    GateClock gate;
    TLogFile log{dir / "test.LOG", options, gate};
    TDoorlockRecordManager store{log};
    store.DbFileName = dir / "Client.db";
    CreateClientDb(store.DbFileName);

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
    TLogFile log{dir / "test.LOG", options, clock};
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
    const std::string logText = ReadBytes(log.FileName);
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
        TLogFile log{dir / "child.LOG", options};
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
