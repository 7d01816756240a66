/*
 * Runs the door lock driver against the scripted fake library and checks it from three sides: the
 * result and output values, the exact order of library calls, and the log entries. SetUp gives
 * each test a fresh fake, and table tests reset fake and log again for each row, so a row sees
 * nothing of the one before. Tests of waiting and refusal park one thread inside a library call or
 * take a hold, then try the encoder from elsewhere. Later tests go through the message handler and
 * the key records instead of calling the driver directly.
 */
#include "FakeRvk7400.h"

#include "common/Gbk.h"
#include "config/LogFile.h"
#include "config/SysOption.h"
#include "doorlock/EncoderMetrics.h"
#include "encoder/Option.h"
#include "encoder/Rvk7400Doorlock.h"
#include "hostwire/rvk7400.h"
#include "fias/FiasDoorlockKeys.h"
#include "doorlock/DoorlockMessageHandler.h"
#include "request/InterfaceHost.h"
#include "support/TempDir.h"
#include "support/TestClock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

// Beep recorded among the library calls, to show where the driver calls it
// (through the virtual table).
class RecordingDoorlock : public TRvk7400Doorlock {
public:
    using TRvk7400Doorlock::TRvk7400Doorlock;
    void Beep() override { Fake().Record("Beep"); }
};

// Notes the address of the options it is asked to show. The driver takes ownership of the dialog,
// so the list lives outside it, where the test can still read it.
class RecordingOptionDialog : public OptionDialog {
public:
    explicit RecordingOptionDialog(std::vector<TOption*>& shown) : shown_(shown) {}
    void ShowModal(TOption& options) override { shown_.push_back(&options); }

private:
    std::vector<TOption*>& shown_;
};

// Starting value for output parameters. No row expects it as a parsed card number, so finding it
// afterwards shows that a failed operation wrote nothing.
constexpr std::int64_t Untouched = -777;

// Member order matters: the driver is built last and destroyed first, because it works on the
// options, log and dialog list declared above it.
class Rvk7400DoorlockTest : public ::testing::Test {
protected:
    // Runs after the members are constructed, so a test's call list starts empty whatever their
    // construction did.
    void SetUp() override { ResetFake(); }

    // The log's entries as UTF-8, without their time stamps.
    std::vector<std::string> LogLines() const
    {
        // Cuts the file at each CR LF and drops the first 20 bytes of each line, the stamp. A
        // continuation line of a longer entry loses 20 bytes as well, and text after the last CR
        // LF is left out. Lines shorter than 20 bytes do not fit this cut.
        std::vector<std::string> lines;
        const std::string text = GbkToUtf8(ReadBytes(log.FileName()));
        std::size_t start = 0;
        for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
            lines.push_back(text.substr(start + 20, end - start - 20));
        return lines;
    }

    // The start time has 59 seconds and the expected EncodeCard text says 14:05, so seconds are
    // dropped, not rounded. The two 2020 dates appear in no expected call; a driver that passed
    // one of them to the library would fail the comparison.
    bool Issue(const std::string& roomNo, bool isCopy, std::int64_t& cardNo)
    {
        return driver.IssueCard("R-1", "B", "F", roomNo, "Guest", DateTime::FromParts(2026, 3, 1, 14, 5, 59),
                                DateTime::FromParts(2020, 1, 1), DateTime::FromParts(2026, 3, 3, 12, 0, 0),
                                DateTime::FromParts(2020, 1, 2), isCopy, cardNo);
    }

    TempDir dir;
    TSysOption sysOption{dir / "Option.ini", "admin"};
    TestClock clock{DateTime::FromParts(2026, 3, 1, 14, 0, 0)};
    TLogFile log{dir.Path(), sysOption, clock};
    TOption options{dir / "Option.ini", "740913"};
    std::vector<TOption*> shownOptions;
    RecordingDoorlock driver{options, log, std::make_unique<RecordingOptionDialog>(shownOptions)};
};

// The last two arguments are empty texts, not null pointers: the fake would have recorded those as
// "<null>".
const std::string Encode101 = "EncodeCard(101|2026-03-01 14:05|2026-03-03 12:00||)";

// One issue is CancelCard, RenewGuestInfo unless it is a copy, EncodeCard, Beep and then the
// serial. A failed cancel does not stop it, a failed encoding does. The serial is parsed after the
// card is written, so a bad serial gives false although Beep and the serial call took place.
TEST_F(Rvk7400DoorlockTest, IssueCardPaths)
{
    struct Case {
        const char* name;
        bool isCopy;
        bool encodeResult;
        bool cancelResult;
        std::string serial;
        bool expectedResult;
        std::int64_t expectedCardNo;
        std::vector<std::string> expectedCalls;
        std::string expectedLog;
    };
    // The full sequence of a new card, used also by the rows whose serial is rejected: the
    // rejection comes after the last library call.
    const std::vector<std::string> written = {"CancelCard(0)", "RenewGuestInfo(101)", Encode101, "Beep",
                                              "GetCardSnrAfterEncode"};
    // With a buffer of 128 bytes this is 125 zeros and then 123, giving card number 123. The
    // driver has to stop at the buffer's size, as there is no zero to end the text.
    const std::string longSerial = std::string(RvkSerialSize - 3, '0') + "123";  // fills the buffer, no zero
    // The number rows mark the parser's edges: one leading sign is accepted, so "+7" gives 7,
    // while " 12", "+-1" and "-" are refused. 9223372036854775807 is the largest value that fits,
    // and one more is refused instead of wrapping.
    const Case cases[] = {
        {"new card", false, true, true, "000123", true, 123, written, "发卡成功,卡号为:123"},
        {"copy card keeps earlier cards", true, true, true, "000123", true, 123,
         {"CancelCard(0)", Encode101, "Beep", "GetCardSnrAfterEncode"}, "发卡成功,卡号为:123"},
        {"failed cancel changes nothing", false, true, false, "42", true, 42, written, "发卡成功,卡号为:42"},
        {"serial filling the whole buffer", false, true, true, longSerial, true, 123, written,
         "发卡成功,卡号为:123"},
        {"signed serials", false, true, true, "-0042", true, -42, written, "发卡成功,卡号为:-42"},
        {"", false, true, true, "+7", true, 7, written, "发卡成功,卡号为:7"},
        {"largest card number", false, true, true, "9223372036854775807", true, INT64_MAX, written,
         "发卡成功,卡号为:9223372036854775807"},
        {"encoding fails", false, false, true, "000123", false, Untouched,
         {"CancelCard(0)", "RenewGuestInfo(101)", Encode101}, "发卡失败，请检查房间号等参数是否正确"},
        {"written card with an empty serial", false, true, true, "", false, Untouched, written,
         "卡号不是有效的整数:\"\""},
        {"serial that is not a number", false, true, true, "12a", false, Untouched, written,
         "卡号不是有效的整数:\"12a\""},
        {"", false, true, true, " 12", false, Untouched, written, "卡号不是有效的整数:\" 12\""},
        {"", false, true, true, "+-1", false, Untouched, written, "卡号不是有效的整数:\"+-1\""},
        {"", false, true, true, "-", false, Untouched, written, "卡号不是有效的整数:\"-\""},
        {"serial beyond 64 bits", false, true, true, "9223372036854775808", false, Untouched, written,
         "卡号不是有效的整数:\"9223372036854775808\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " / serial \"" + c.serial + "\"");
        ResetFake();
        // Emptied in place: a deleted log file is noticed a moment later, not at once.
        WriteBytes(log.FileName(), "");
        Fake().EncodeCardResult = c.encodeResult;
        Fake().CancelCardResult = c.cancelResult;
        Fake().Serial = c.serial;
        std::int64_t cardNo = Untouched;
        EXPECT_EQ(Issue("101", c.isCopy, cardNo), c.expectedResult);
        EXPECT_EQ(cardNo, c.expectedCardNo);
        // Compares order and count, so an extra, missing or moved library call fails the row.
        EXPECT_THAT(Fake().Calls(), ElementsAreArray(c.expectedCalls));
        EXPECT_THAT(LogLines(), ElementsAre(c.expectedLog));
    }
}

TEST_F(Rvk7400DoorlockTest, IssueCardGivesTheLibraryTheRoomNumberAloneInGbk)
{
    std::int64_t cardNo = 0;
    ASSERT_TRUE(Issue("东楼101", false, cardNo));
    const std::string room = Utf8ToGbk("东楼101");
    // Makes sure the conversion changes the bytes; with a plain ASCII room the expectations below
    // would hold even without any conversion.
    ASSERT_NE(room, "东楼101");
    EXPECT_THAT(Fake().Calls(), ElementsAre("CancelCard(0)", "RenewGuestInfo(" + room + ")",
                                            "EncodeCard(" + room + "|2026-03-01 14:05|2026-03-03 12:00||)", "Beep",
                                            "GetCardSnrAfterEncode"));
}

// ReadCard's result decides which text is logged, but the serial is fetched either way. A failed
// read then asks for the error status and does not beep; a successful one beeps even if its serial
// turns out to be no number.
TEST_F(Rvk7400DoorlockTest, ReadCardPaths)
{
    struct Case {
        const char* name;
        bool readResult;
        std::string serial;
        std::int32_t code;
        std::string message;  // UTF-8; the fake hands it over in GBK
        bool expectedResult;
        std::int64_t expectedCardNo;
        std::vector<std::string> expectedCalls;
        std::string expectedLog;
    };
    const std::vector<std::string> read = {"ReadCard", "GetCardSnrAfterEncode", "Beep"};
    const std::vector<std::string> failed = {"ReadCard", "GetCardSnrAfterEncode", "GetErrorStatus"};
    // As long as the message buffer, so the fake leaves no terminating zero and the logged text
    // must end at the buffer's size.
    const std::string fullMessage(RvkMessageSize, 'm');  // fills the buffer, no zero
    // Failure lines carry code and message as "5:x", and with an empty message the colon stays, as
    // in "-2:". "0x1F" counts as no number, because the serial is read as decimal.
    const Case cases[] = {
        {"card read", true, "000456", 0, "", true, 456, read, "读卡成功,卡号为:456"},
        {"library fails", false, "", 5, "x", false, Untouched, failed, "读卡失败：5:x"},
        {"library fails, Chinese message", false, "", 3, "编码器上没有卡", false, Untouched, failed,
         "读卡失败：3:编码器上没有卡"},
        {"negative code", false, "", -2, "", false, Untouched, failed, "读卡失败：-2:"},
        {"message filling the whole buffer", false, "", 9, fullMessage, false, Untouched, failed,
         "读卡失败：9:" + fullMessage},
        {"read, but an empty serial", true, "", 0, "", false, Untouched, read, "读失败, 该卡可能是空卡"},
        {"read, but a serial that is not a number", true, "0x1F", 0, "", false, Untouched, read,
         "读失败, 该卡可能是空卡"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetFake();
        WriteBytes(log.FileName(), "");
        Fake().ReadCardResult = c.readResult;
        Fake().Serial = c.serial;
        Fake().ErrorCode = c.code;
        // The fake copies bytes as they are, so the text must be in GBK here for the driver's
        // conversion to bring back the UTF-8 of the expected log line.
        Fake().ErrorMessage = Utf8ToGbk(c.message);
        std::int64_t cardNo = Untouched;
        EXPECT_EQ(driver.ReadCard(cardNo), c.expectedResult);
        EXPECT_EQ(cardNo, c.expectedCardNo);
        EXPECT_THAT(Fake().Calls(), ElementsAreArray(c.expectedCalls));
        EXPECT_THAT(LogLines(), ElementsAre(c.expectedLog));
    }
}

// No Open comes first, so no SetConfiguration is expected: a connection is tried again after a
// failed Open, not when none was attempted.
TEST_F(Rvk7400DoorlockTest, EraseCardPaths)
{
    EXPECT_TRUE(driver.EraseCard());
    EXPECT_THAT(Fake().Calls(), ElementsAre("CancelCard(0)", "Beep"));

    // Clears the recorded calls but not the log, which is why the check at the end finds the
    // entries of both erasures.
    ResetFake();
    Fake().CancelCardResult = false;
    Fake().ErrorCode = 4;
    Fake().ErrorMessage = Utf8ToGbk("空白卡");
    EXPECT_FALSE(driver.EraseCard());
    EXPECT_THAT(Fake().Calls(), ElementsAre("CancelCard(0)", "GetErrorStatus"));

    EXPECT_THAT(LogLines(), ElementsAre("销卡成功", "销卡失败：4:空白卡"));
}

TEST_F(Rvk7400DoorlockTest, OpenConnectsWithTheOptionsInGbk)
{
    // Set after the driver was built and still expected in the call, so the driver has to read the
    // options when it opens, not keep a copy from construction.
    options.DataSource = "前台";
    options.Password = "口令1";
    EXPECT_TRUE(driver.Open());
    Fake().SetConfigurationResult = false;
    Fake().ErrorCode = 7;
    Fake().ErrorMessage = Utf8ToGbk("口令错误");
    EXPECT_FALSE(driver.Open());

    const std::string call =
        "SetConfiguration(" + Utf8ToGbk("前台") + "|TarvoTest|" + Utf8ToGbk("口令1") + ")";
    // The second Open configures again although the first one succeeded, and GetErrorStatus
    // follows the failed attempt alone.
    EXPECT_THAT(Fake().Calls(), ElementsAre(call, call, "GetErrorStatus"));
    EXPECT_THAT(LogLines(), ElementsAre("连接门锁服务器成功",
                                        "连接门锁服务器失败: 7:口令错误 (cannot connect to the lock database)"));
}

// A connection that failed at start is not given up: each operation tries
// it again first, until it works.
TEST_F(Rvk7400DoorlockTest, AFailedConnectionIsTriedAgainBeforeTheNextOperation)
{
    // Leaves the driver with a failed connection, the state in which each operation starts with
    // another attempt.
    Fake().SetConfigurationResult = false;
    EXPECT_FALSE(driver.Open());
    driver.EraseCard();  // the database still refuses: tried, and the card operation goes on
    Fake().SetConfigurationResult = true;
    EXPECT_TRUE(driver.EraseCard());
    EXPECT_TRUE(driver.EraseCard());  // connected now: not again

    const auto configure = ::testing::StartsWith("SetConfiguration(");
    // In order: the failed Open with its status, the first erasure's failed attempt with its
    // status and then its own calls, the second erasure's successful attempt with its calls, and
    // the third erasure without any attempt.
    EXPECT_THAT(Fake().Calls(), ElementsAre(configure, "GetErrorStatus", configure, "GetErrorStatus", "CancelCard(0)",
                                            "Beep", configure, "CancelCard(0)", "Beep", "CancelCard(0)", "Beep"));
}

// The connection's state for the health check, and what the operator is
// told: the failure with the library's reason, and the mend.
TEST_F(Rvk7400DoorlockTest, ConnectionStateAndNoticesFollowTheAttempts)
{
    std::vector<std::string> told;
    // The callback writes to a local vector while the driver belongs to the fixture and outlives
    // the test body, so the notice is taken away again at the end.
    driver.SetLibraryNotice([&told](const std::string& line) { told.push_back(line); });
    // Before the first attempt the state reads "connecting", which differs from "not connected"
    // after a failure; Ok is false for both.
    EXPECT_EQ(driver.ConnectionState()->Detail, "connecting");
    EXPECT_FALSE(driver.ConnectionState()->Ok);

    Fake().SetConfigurationResult = false;
    Fake().ErrorCode = 7;
    Fake().ErrorMessage = Utf8ToGbk("口令错误");
    EXPECT_FALSE(driver.Open());
    EXPECT_EQ(driver.ConnectionState()->Detail, "not connected");
    EXPECT_FALSE(driver.ConnectionState()->Ok);

    Fake().SetConfigurationResult = true;
    EXPECT_TRUE(driver.EraseCard());
    EXPECT_EQ(driver.ConnectionState()->Detail, "connected");
    EXPECT_TRUE(driver.ConnectionState()->Ok);
    // Two lines in all: the operator hears of the connection's failure and its mend, but not of
    // the erasure that brought the mend about.
    EXPECT_THAT(told, ElementsAre("连接门锁服务器失败: 7:口令错误 (cannot connect to the lock database)",
                                  "连接门锁服务器成功 (connected to the lock database)"));
    driver.SetLibraryNotice({});
}

// Starts from a failed connection, where a card operation would try again; Close must not, so the
// list ends with what Open caused.
TEST_F(Rvk7400DoorlockTest, CloseSucceedsWithoutTouchingTheLibrary)
{
    Fake().SetConfigurationResult = false;
    driver.Open();
    EXPECT_TRUE(driver.Close());
    EXPECT_THAT(Fake().Calls(), ElementsAre(::testing::StartsWith("SetConfiguration("), "GetErrorStatus"));
}

TEST_F(Rvk7400DoorlockTest, ShowOptionsOpensTheInjectedDialogOnTheOptions)
{
    driver.ShowOptions();
    // Compares addresses, so the dialog has to get the driver's own options object and not a copy.
    EXPECT_THAT(shownOptions, ElementsAre(&options));

    RecordingDoorlock withoutDialog(options, log, nullptr);
    withoutDialog.ShowOptions();  // shows nothing, and does not crash
    EXPECT_TRUE(Fake().Calls().empty());
}

// Two drivers on two threads: one process-wide lock keeps each operation's
// library calls together and never lets two calls overlap.
TEST_F(Rvk7400DoorlockTest, OneOperationAtATimeAcrossThreadsAndDrivers)
{
    // Stretches each library call to at least a millisecond, so that the two threads would really
    // overlap if the lock did not keep them apart.
    Fake().CallTime = std::chrono::milliseconds(1);
    // A separate driver object: a lock kept in each driver would let the two threads into the
    // library together.
    RecordingDoorlock second(options, log, nullptr);
    constexpr int Rounds = 15;
    std::thread issuer([&] {
        for (int i = 0; i < Rounds; ++i) {
            std::int64_t cardNo = 0;
            Issue("101", false, cardNo);
        }
    });
    std::thread reader([&] {
        for (int i = 0; i < Rounds; ++i) {
            std::int64_t cardNo = 0;
            second.ReadCard(cardNo);
        }
    });
    issuer.join();
    reader.join();

    // Beep is recorded without a Scope and does not count here; the maximum covers the library
    // functions alone.
    EXPECT_EQ(Fake().MostAtOnce(), 1);
    const std::vector<FakeCall> calls = Fake().CallsWithThreads();
    // 15 rounds of 5 calls for an issue and 3 for a read make 120. An operation refused or cut
    // short would change the sum, and the walk below relies on complete operations.
    ASSERT_EQ(calls.size(), Rounds * (5 + 3));
    // Walk the calls: every operation's calls come from one thread, unbroken.
    const std::vector<std::string> issue = {"CancelCard(0)", "RenewGuestInfo(101)", Encode101, "Beep",
                                            "GetCardSnrAfterEncode"};
    const std::vector<std::string> readCard = {"ReadCard", "GetCardSnrAfterEncode", "Beep"};
    for (std::size_t i = 0; i < calls.size();) {
        // The first call tells which operation starts here: ReadCard opens a read of three calls,
        // anything else is checked as an issue of five.
        const auto& expected = calls[i].Text == "ReadCard" ? readCard : issue;
        // Keeps the inner loop inside the list when the last operation is incomplete.
        ASSERT_LE(i + expected.size(), calls.size());
        for (std::size_t k = 0; k < expected.size(); ++k) {
            EXPECT_EQ(calls[i + k].Text, expected[k]) << "call " << i + k;
            EXPECT_EQ(calls[i + k].Thread, calls[i].Thread) << "call " << i + k;
        }
        // Jumps to the next operation's first call, so i stands at a start on each pass.
        i += expected.size();
    }
}

} // namespace

namespace {
// Gathers what the handler writes, in however many pieces, into one text that includes the closing
// zero byte.
class StringConnection final : public TConnection {
public:
    void Write(std::string_view bytes) override { Written += bytes; }
    std::string Written;
};

// Reads the answer as soon as HandleMessage returns, so the handler must have written it by then.
// Called on the test's own thread, it blocks for as long as the driver waits for the encoder.
std::string Handled(InterfaceHost& host, const std::string& request)
{
    StringConnection connection;
    TDoorlockMessageHandler(host).HandleMessage(connection, request);
    return connection.Written;
}

// The answer ends with one zero byte, added as a string of length one because a literal "\0" would
// be taken as an empty text. RequestID is empty as the requests in these tests carry none.
std::string FailureResponse(const std::string& message)
{
    return "<DoorResponse><RequestID></RequestID><ResultCode>500</ResultCode><ResultMessage>" + message +
           "</ResultMessage><CardNo>0</CardNo></DoorResponse>" + std::string(1, '\0');
}
} // namespace

// A hung EncodeCard keeps the encoder; other requests give up after the
// bound with their failure answer and an "encoder busy" line, and are served
// again once the hung call has returned.
TEST_F(Rvk7400DoorlockTest, RequestsWaitingLongerThanTheBoundForTheEncoderFail)
{
    InterfaceHost host(sysOption, log, nullptr, clock);
    host.Kind = InterfaceKind::Doorlock;
    host.DoorlockDriver = &driver;
    // This bound shows up in the log as 0.25 seconds. Four operations below run into it one after
    // another, so this part takes about a second.
    options.EncoderWait = std::chrono::milliseconds(250);
    Fake().Hold("EncodeCard");
    std::int64_t hungCardNo = Untouched;
    bool hungIssued = false;
    std::thread hung([&] { hungIssued = Issue("101", false, hungCardNo); });
    // Without this the requests below could reach the encoder before the hung issue has it, and
    // would succeed.
    ASSERT_TRUE(Fake().WaitUntilHeld());

    // Read, erase, issue and open follow in the same order as the expected busy lines, each
    // through its own waiting path. The blank at the end of the erase failure's text is part of
    // the answer.
    EXPECT_EQ(Handled(host, "<R type=\"ReadCard\"/>"), FailureResponse("读卡失败"));
    EXPECT_EQ(Handled(host, "<R type=\"EraseCard\"/>"), FailureResponse("注销卡失败 "));
    std::int64_t cardNo = Untouched;
    EXPECT_FALSE(Issue("102", false, cardNo));
    EXPECT_EQ(cardNo, Untouched);
    EXPECT_FALSE(driver.Open());
    const std::vector<std::string> busyLines = {"发卡器忙: 等待 0.25 秒仍被另一操作占用，未能读卡",
                                                "发卡器忙: 等待 0.25 秒仍被另一操作占用，未能销卡",
                                                "发卡器忙: 等待 0.25 秒仍被另一操作占用，未能发卡",
                                                "发卡器忙: 等待 0.25 秒仍被另一操作占用，未能连接门锁服务器"};
    for (const std::string& line : busyLines)
        EXPECT_THAT(LogLines(), ::testing::Contains(line));
    // None of them reached the library.
    EXPECT_THAT(Fake().Calls(), ElementsAre("CancelCard(0)", "RenewGuestInfo(101)", Encode101));

    // The results are read after join, when the thread has finished writing them. The card number
    // 123 comes from the fake's default serial "000123".
    Fake().Release();
    hung.join();
    EXPECT_TRUE(hungIssued);
    EXPECT_EQ(hungCardNo, 123);
    EXPECT_THAT(Handled(host, "<R type=\"ReadCard\"/>"), ::testing::HasSubstr("<ResultCode>200</ResultCode>"));
}

// The start-up's Open runs while the listener already serves: until it
// returns, every card operation is refused at once (no EncoderWait spent),
// logged and told as "not ready"; after it, operations run as usual.
TEST_F(Rvk7400DoorlockTest, WhileTheStartUpOpenRunsCardOperationsAreRefusedAtOnceAsNotReady)
{
    InterfaceHost host(sysOption, log, nullptr, clock);
    host.Kind = InterfaceKind::Doorlock;
    host.DoorlockDriver = &driver;
    // Turns a wrong wait into a visible failure: if a request queued for the encoder instead of
    // being refused, the test would not get past it.
    options.EncoderWait = std::chrono::milliseconds(0);  // would wait for ever
    std::vector<std::string> told;
    driver.SetLibraryNotice([&told](const std::string& text) { told.push_back(text); });
    Fake().Hold("SetConfiguration");
    bool opened = false;
    // Uses OpenWhileServing instead of Open. While a plain Open holds the encoder others would be
    // told that it is busy; here they must hear that it is not ready.
    std::thread opening([&] { opened = driver.OpenWhileServing(); });
    ASSERT_TRUE(Fake().WaitUntilHeld());

    EXPECT_EQ(Handled(host, "<R type=\"ReadCard\"/>"), FailureResponse("读卡失败"));
    std::int64_t cardNo = Untouched;
    EXPECT_FALSE(Issue("102", false, cardNo));
    EXPECT_EQ(cardNo, Untouched);
    const std::vector<std::string> notReady = {"编码器尚未就绪 (编码器库正在启动并连接门锁服务器)，未能读卡",
                                               "编码器尚未就绪 (编码器库正在启动并连接门锁服务器)，未能发卡"};
    // Compared before Release, while the opening thread is still parked in the library, so the two
    // refusals are what the list holds and no other thread adds to it.
    EXPECT_EQ(told, notReady);
    for (const std::string& line : notReady)
        EXPECT_THAT(LogLines(), ::testing::Contains(line));

    Fake().Release();
    opening.join();
    EXPECT_TRUE(opened);
    // The same request that was refused above now succeeds, which shows that the not-ready state
    // ends when OpenWhileServing returns.
    EXPECT_THAT(Handled(host, "<R type=\"ReadCard\"/>"), ::testing::HasSubstr("<ResultCode>200</ResultCode>"));
    driver.SetLibraryNotice({});
}

// A successful read fills all four fields, even if a time cannot be understood: "" and "tomorrow"
// give no value and the read still succeeds. A failed one leaves the caller's structure as it was,
// with the log lines of a plain ReadCard.
TEST_F(Rvk7400DoorlockTest, ReadCardDetailsGivesRoomAndTimesWithReadCardsLogLines)
{
    struct Case {
        const char* name;
        bool readResult;
        std::string room, checkIn, checkOut;  // UTF-8; the fake hands them over in GBK
        std::string serial;
        bool expectedResult;
        std::int64_t expectedCardNo;
        std::string expectedRoom;
        std::optional<DateTime> expectedCheckIn, expectedCheckOut;
        std::string expectedLog;
    };
    const std::optional<DateTime> none;
    const std::optional<DateTime> checkIn = DateTime::FromParts(2026, 3, 1, 14, 5);
    const std::optional<DateTime> checkOut = DateTime::FromParts(2026, 3, 3, 12, 0);
    const Case cases[] = {
        {"card read", true, "东楼415", "2026-03-01 14:05", "2026-03-03 12:00", "000456", true, 456, "东楼415", checkIn,
         checkOut, "读卡成功,卡号为:456"},
        {"times the library wrote in another form", true, "101", "", "tomorrow", "7", true, 7, "101", none, none,
         "读卡成功,卡号为:7"},
        {"library fails", false, "101", "2026-03-01 14:05", "2026-03-03 12:00", "456", false, Untouched, "untouched",
         checkIn, checkIn, "读卡失败：3:编码器上没有卡"},
        {"read, but an empty serial", true, "101", "2026-03-01 14:05", "2026-03-03 12:00", "", false, Untouched,
         "untouched", checkIn, checkIn, "读失败, 该卡可能是空卡"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetFake();
        WriteBytes(log.FileName(), "");
        Fake().ReadCardResult = c.readResult;
        Fake().CardRoom = Utf8ToGbk(c.room);
        Fake().CardCheckIn = c.checkIn;
        Fake().CardCheckOut = c.checkOut;
        Fake().Serial = c.serial;
        Fake().ErrorCode = 3;
        Fake().ErrorMessage = Utf8ToGbk("编码器上没有卡");
        // What a failed read must leave alone.
        TCardDetails details;
        details.CardNo = Untouched;
        details.RoomNo = "untouched";
        details.CheckInTime = checkIn;
        // Starts at the check-in time, which differs from the 2026-03-03 12:00 on the card, so a
        // failed read that wrote the departure would be noticed.
        details.CheckOutTime = checkIn;
        EXPECT_EQ(driver.ReadCardDetails(details), c.expectedResult);
        EXPECT_EQ(details.CardNo, c.expectedCardNo);
        EXPECT_EQ(details.RoomNo, c.expectedRoom);
        EXPECT_EQ(details.CheckInTime, c.expectedCheckIn);
        EXPECT_EQ(details.CheckOutTime, c.expectedCheckOut);
        EXPECT_THAT(LogLines(), ElementsAre(c.expectedLog));
    }
}

// The failure message a caller gets inside its hold: the library's status is
// fetched only when asked (an issue's library calls stay as they were), a
// driver's own error text is given as it was logged, and a new hold or a
// later success forgets it.
TEST_F(Rvk7400DoorlockTest, LastFailureMessageInsideAHold)
{
    Fake().ErrorCode = 7;
    Fake().ErrorMessage = Utf8ToGbk("写卡错误，请重新放卡");
    {
        const auto hold = driver.TryHoldEncoder();
        ASSERT_TRUE(hold);
        // A new hold starts without a message, and asking then does not reach the library, as the
        // call list further down confirms.
        EXPECT_EQ(driver.LastFailureMessage(), "");
        Fake().EncodeCardResult = false;
        std::int64_t cardNo = Untouched;
        EXPECT_FALSE(Issue("101", false, cardNo));
        // Checked before the message is asked for: the failed issue itself has not called
        // GetErrorStatus.
        EXPECT_THAT(Fake().Calls(), ElementsAre("CancelCard(0)", "RenewGuestInfo(101)", Encode101));
        EXPECT_EQ(driver.LastFailureMessage(), "写卡错误，请重新放卡");
        // The second question is answered from the stored text, so the list below has one
        // GetErrorStatus for two questions.
        EXPECT_EQ(driver.LastFailureMessage(), "写卡错误，请重新放卡");
        EXPECT_THAT(Fake().Calls(), ElementsAre("CancelCard(0)", "RenewGuestInfo(101)", Encode101, "GetErrorStatus"));

        Fake().EncodeCardResult = true;
        // The card is written this time, and the failure is the driver's own number check; its
        // logged text is returned in place of the library's status.
        Fake().Serial = "12a";
        EXPECT_FALSE(Issue("101", false, cardNo));
        EXPECT_EQ(driver.LastFailureMessage(), "卡号不是有效的整数:\"12a\"");

        Fake().CancelCardResult = false;
        EXPECT_FALSE(driver.EraseCard());
        // The text alone, while the log line for the same failure puts the code before it as "7:".
        EXPECT_EQ(driver.LastFailureMessage(), "写卡错误，请重新放卡");

        // A success clears the message, so an old failure is not reported for an operation that
        // went well.
        Fake().CancelCardResult = true;
        EXPECT_TRUE(driver.EraseCard());
        EXPECT_EQ(driver.LastFailureMessage(), "");

        Fake().ReadCardResult = false;
        EXPECT_FALSE(driver.ReadCard(cardNo));
        EXPECT_EQ(driver.LastFailureMessage(), "写卡错误，请重新放卡");
    }
    // The failed read just before left a message, but it belonged to the hold that has ended; this
    // one starts empty.
    const auto hold = driver.TryHoldEncoder();
    ASSERT_TRUE(hold);
    EXPECT_EQ(driver.LastFailureMessage(), "");
    EXPECT_THAT(LogLines(), ElementsAre("发卡失败，请检查房间号等参数是否正确", "卡号不是有效的整数:\"12a\"",
                                        "销卡失败：7:写卡错误，请重新放卡", "销卡成功",
                                        "读卡失败：7:写卡错误，请重新放卡"));
}

// Refusals while another holds the encoder, and each operation that had
// it, reach the metrics; a refused operation is no operation.
TEST_F(Rvk7400DoorlockTest, BusyRefusalsAndOperationsAreCountedForTheMetrics)
{
    // One object for the whole process, so other tests may have counted already; the checks
    // compare differences with the values taken here.
    EncoderMetrics& metrics = EncoderMetrics::Instance();
    const std::uint64_t busyBefore = metrics.BusyRefusals.load();
    // The index one past the last bound is read as the number of operations of whatever duration;
    // two operations below must raise it by exactly two.
    const auto operations = [&metrics] { return metrics.Operations.BucketCount(DurationHistogram::BucketBounds.size()); };
    const std::uint64_t operationsBefore = operations();
    options.EncoderWait = std::chrono::milliseconds(20);
    RecordingDoorlock second(options, log, nullptr);
    {
        const auto hold = driver.TryHoldEncoder();
        ASSERT_TRUE(hold);
        // Needs a thread of its own, because the thread that has the hold would be let in again.
        std::thread other([&] {
            EXPECT_FALSE(second.TryHoldEncoder());
            std::int64_t cardNo = 0;
            EXPECT_FALSE(second.ReadCard(cardNo));
        });
        // Joined inside the hold's scope; otherwise the hold could end before the other thread has
        // tried.
        other.join();
    }
    // One refusal from TryHoldEncoder and one from ReadCard after its 20 ms wait. Taking and
    // ending a hold is not an operation either, so the second count has not moved.
    EXPECT_EQ(metrics.BusyRefusals.load() - busyBefore, 2u);
    EXPECT_EQ(operations(), operationsBefore);
    std::int64_t cardNo = 0;
    EXPECT_TRUE(driver.ReadCard(cardNo));
    EXPECT_TRUE(driver.EraseCard());
    EXPECT_EQ(operations() - operationsBefore, 2u);
}

// The status page's view of the encoder: the lock server's connection as
// the last try left it, and "busy" while any thread holds the encoder,
// told without taking it (the look never makes a hold fail).
TEST_F(Rvk7400DoorlockTest, EncoderStateTellsConnectionAndBusyWithoutTakingTheEncoder)
{
    // Connected is an optional, and this asks whether it has a value at all. After a failed
    // attempt it has one, false, which is why the later checks compare with an optional instead.
    EXPECT_FALSE(driver.EncoderState().Connected) << "nothing tried yet";
    EXPECT_TRUE(driver.EncoderState().Ready);
    Fake().SetConfigurationResult = false;
    EXPECT_FALSE(driver.Open());
    EXPECT_EQ(driver.EncoderState().Connected, std::optional<bool>(false));
    Fake().SetConfigurationResult = true;
    EXPECT_TRUE(driver.Open());
    EXPECT_EQ(driver.EncoderState().Connected, std::optional<bool>(true));

    EXPECT_FALSE(driver.EncoderState().Busy);
    {
        const auto hold = driver.TryHoldEncoder();
        ASSERT_TRUE(hold);
        RecordingDoorlock second(options, log, nullptr);
        EXPECT_TRUE(second.EncoderState().Busy) << "one encoder for every driver";
        EXPECT_TRUE(second.EncoderState().Busy) << "looking again changes nothing";
    }
    EXPECT_FALSE(driver.EncoderState().Busy);
    // Looking at the state has left the encoder free. The hold taken here ends with the statement,
    // so the hung issue below can start.
    EXPECT_TRUE(driver.TryHoldEncoder() != nullptr);

    // An operation hung in the library holds the encoder.
    Fake().Hold("EncodeCard");
    std::thread hung([&] {
        std::int64_t cardNo = 0;
        Issue("101", false, cardNo);
    });
    ASSERT_TRUE(Fake().WaitUntilHeld());
    EXPECT_TRUE(driver.EncoderState().Busy);
    Fake().Release();
    // Release merely lets the call go on; the encoder stays busy until the operation has ended, so
    // the check for not busy has to follow the join.
    hung.join();
    EXPECT_FALSE(driver.EncoderState().Busy);
}

// A hold is refused at once while any operation of another thread has the
// encoder (even with a long EncoderWait), and while held it keeps the
// encoder from every other thread, but not from its own operations.
TEST_F(Rvk7400DoorlockTest, TryHoldEncoderNeverWaitsAndKeepsOthersOut)
{
    // Long enough that a TryHoldEncoder which waited its turn would stall the test instead of
    // passing it.
    options.EncoderWait = std::chrono::minutes(10);
    Fake().Hold("EncodeCard");
    std::thread hung([&] {
        std::int64_t cardNo = 0;
        Issue("101", false, cardNo);
    });
    ASSERT_TRUE(Fake().WaitUntilHeld());
    RecordingDoorlock second(options, log, nullptr);
    // The driver whose own operation hangs is refused like the second one: what counts is the
    // thread that has the encoder, not the driver object.
    EXPECT_FALSE(driver.TryHoldEncoder());
    EXPECT_FALSE(second.TryHoldEncoder());
    Fake().Release();
    hung.join();

    // Possible now that the hung thread is joined. It also empties the call list, so the later
    // check starts with the hold's own operations.
    ResetFake();
    options.EncoderWait = std::chrono::milliseconds(100);
    auto hold = driver.TryHoldEncoder();
    ASSERT_TRUE(hold);
    // Both start as true, so finding them false shows that the other thread ran and was refused.
    bool otherThreadHeld = true;
    bool otherThreadRead = true;
    std::thread other([&] {
        otherThreadHeld = second.TryHoldEncoder() != nullptr;
        std::int64_t cardNo = 0;
        otherThreadRead = second.ReadCard(cardNo);
    });
    other.join();
    EXPECT_FALSE(otherThreadHeld);
    EXPECT_FALSE(otherThreadRead);
    EXPECT_THAT(LogLines(), ::testing::Contains("发卡器忙: 等待 0.1 秒仍被另一操作占用，未能读卡"));
    // The holder's own operations go on.
    std::int64_t cardNo = 0;
    // The hold was taken through the first driver and this read goes through the second: the hold
    // belongs to the thread, and any driver may work under it.
    EXPECT_TRUE(second.ReadCard(cardNo));
    EXPECT_EQ(cardNo, 123);
    EXPECT_TRUE(driver.EraseCard());
    // The refused read of the other thread left no trace; the calls are those of the holder's read
    // and erasure.
    EXPECT_THAT(Fake().Calls(), ElementsAre("ReadCard", "GetCardSnrAfterEncode", "Beep", "CancelCard(0)", "Beep"));

    // Ends the hold early, while the test goes on, to show that another thread can take the
    // encoder from then on.
    hold.reset();
    std::thread after([&] { otherThreadHeld = second.TryHoldEncoder() != nullptr; });
    after.join();
    EXPECT_TRUE(otherThreadHeld);
}

namespace {
// Takes the parsed record without testing for a failed parse, so the text has to be a valid
// record.
FiasRecord KeyRequest(const std::string& text)
{
    return *FiasRecord::Parse(text);
}
} // namespace

// Key records on this driver: a hung operation of another request makes
// them busy at once, whatever EncoderWait says; a failed write answers with
// the library's own message; a read answers the card's room and departure.
TEST_F(Rvk7400DoorlockTest, KeyRecordsOnTheEncoder)
{
    InterfaceHost host(sysOption, log, nullptr, clock);
    host.Kind = InterfaceKind::Doorlock;
    host.DoorlockDriver = &driver;
    FiasSettings settings;
    // Matches the KC2 field of the requests below, which makes them records for this encoder.
    settings.EncoderCode = "2";
    FiasDoorlockKeys keys{&driver, TCardIssuer(host), sysOption, clock, settings};
    options.EncoderWait = std::chrono::minutes(10);

    Fake().Hold("EncodeCard");
    std::thread hung([&] {
        std::int64_t cardNo = 0;
        Issue("101", false, cardNo);
    });
    ASSERT_TRUE(Fake().WaitUntilHeld());
    // DA260301 and TI140000 come from the fixed test clock, 2026-03-01 14:00:00; KC2 and WSFRONT1
    // are taken over from the request.
    EXPECT_EQ(keys.Answer(KeyRequest("KR|KC2|KTD|RN415|WSFRONT1|GD260303|")).Text(),
              "KA|ASBY|CT编码器忙|KC2|WSFRONT1|DA260301|TI140000|");
    EXPECT_EQ(keys.Answer(KeyRequest("KZ|KC2|WSFRONT1|")).Text(), "KZ|ASBY|CT编码器忙|KC2|WSFRONT1|RN|DA260301|TI140000|");
    Fake().Release();
    hung.join();

    ResetFake();
    Fake().EncodeCardResult = false;
    Fake().ErrorCode = 12;
    Fake().ErrorMessage = Utf8ToGbk("卡片已损坏");
    EXPECT_EQ(keys.Answer(KeyRequest("KR|KC2|KTN|RN415|WSFRONT1|GD260303|DT11:00|")).Text(),
              "KA|ASUR|CT卡片已损坏|KC2|WSFRONT1|DA260301|TI140000|");
    // GD260303 and DT11:00 become the end time 2026-03-03 11:00, and the start is the clock's
    // time. GetErrorStatus comes last and supplies the CT text of the answer.
    EXPECT_THAT(Fake().Calls(),
                ElementsAre("CancelCard(0)", "RenewGuestInfo(415)",
                            "EncodeCard(415|2026-03-01 14:00|2026-03-03 11:00||)", "GetErrorStatus"));

    ResetFake();
    Fake().CardRoom = "415";
    Fake().CardCheckIn = "2026-03-01 14:00";
    Fake().CardCheckOut = "2026-03-03 11:00";
    // RN415 is the card's room, and GD260303 with DT11:00 is its check-out time split into date
    // and time. The request itself names no room.
    EXPECT_EQ(keys.Answer(KeyRequest("KZ|KC2|WSFRONT1|")).Text(),
              "KZ|ASOK|CT读卡成功|KC2|WSFRONT1|RN415|GD260303|DT11:00|DA260301|TI140000|");
}

// A request gathers its log entries, but none stays in memory while a
// library call may keep its thread: when the call hangs, the entries made
// before it are in the file.
TEST_F(Rvk7400DoorlockTest, GatheredEntriesAreInTheFileWhileALibraryCallHangs)
{
    InterfaceHost host(sysOption, log, nullptr, clock);
    host.Kind = InterfaceKind::Doorlock;
    host.DoorlockDriver = &driver;
    const struct {
        std::string function, request;
    } cases[] = {{"ReadCard", "<R type=\"ReadCard\"/>"}, {"CancelCard", "<R type=\"EraseCard\"/>"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.function);
        WriteBytes(log.FileName(), "");
        Fake().Hold(c.function);
        std::thread request([&] {
            // Gathers the entries of this thread until the lambda ends. The driver therefore has
            // to write them out before it enters the library, or the file would still be empty
            // while the call hangs.
            const TLogFile::Gathering gathering;
            Handled(host, c.request);
        });
        ASSERT_TRUE(Fake().WaitUntilHeld());
        // Read while the call is held, as the end of the request writes the remaining entries and
        // would hide a missing early write.
        const std::string whileHeld = GbkToUtf8(ReadBytes(log.FileName()));
        Fake().Release();
        // Also needed before the next round: the fake counts as holding until this thread wakes,
        // and the next WaitUntilHeld must not see that.
        request.join();
        EXPECT_THAT(whileHeld, ::testing::HasSubstr("收到消息: \r\n  " + c.request + "\r\n"));
        // The operation's start is the last entry in the file, so nothing logged after the library
        // call has got there yet; the closing entry is looked for after the join.
        EXPECT_THAT(whileHeld, ::testing::EndsWith(" 执行操作->\r\n"));
        EXPECT_THAT(LogLines(), ::testing::Contains("完成一次操作"));
    }
}
