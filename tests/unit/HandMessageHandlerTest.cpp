/*
 * Passes XML requests to THandMessageHandler and compares the driver calls, the bytes written and
 * the log with what is expected. ExpectCases runs the tables: for a case it builds a log host, a
 * recording driver and a connection, lets the test adjust the driver, then handles one request.
 * The last two tests call the handler directly, for text that does not parse and for a connection
 * that fails. Answers and log entries word the same result differently, so a table row states
 * both.
 */
#include "support/DoorlockTestHost.h"
#include "support/RecordingConnection.h"
#include "support/RecordingHand.h"

#include "kinds/hand/HandMessageHandler.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// The whole string is compared, so tags and their order must match the handler's output exactly.
// Values are inserted without XML escaping.
std::string Response(const std::string& code, const std::string& message, const std::string& handNo)
{
    return "<DoorResponse><RequestID></RequestID><ResultCode>" + code + "</ResultCode><ResultMessage>" + message +
           "</ResultMessage><HandNo>" + handNo + "</HandNo></DoorResponse>";
}

// Logged as the returned data when no type matched, although nothing is written to the connection
// then.
const std::string EmptyResponse = Response("", "", "");

struct HandlerCase {
    const char* Name;
    std::string Request;
    std::vector<std::string> Calls;   // driver calls
    std::string Sent;                 // without the NUL; empty: nothing sent
    std::vector<std::string> RowLog;  // the entries between "执行操作->" and "返回数据:"
};

// Runs a table of requests and compares the bytes sent and the whole log.
void ExpectCases(const std::vector<HandlerCase>& cases, const std::function<void(RecordingHand&)>& setUp,
                 bool installDriver = true)
{
    for (const HandlerCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // New objects for each case keep the calls, bytes and log entries of one request out of
        // the next.
        DoorlockTestHost host;
        RecordingHand driver;
        setUp(driver);
        RecordingConnection connection;
        // Without installDriver the handler gets a null pointer; driver still exists, so its empty
        // Calls can be compared all the same.
        THandMessageHandler(host.Log, installDriver ? &driver : nullptr).HandleMessage(connection, c.Request);

        EXPECT_EQ(driver.Calls, c.Calls);
        // An answer ends in one NUL byte, but an empty Sent means no bytes at all, not a lone NUL.
        EXPECT_EQ(connection.Written, c.Sent.empty() ? std::string() : c.Sent + '\0');
        // Answer and NUL have to go out in a single write; an unknown type makes none.
        EXPECT_LE(connection.Writes, 1);
        // The order is fixed. IssueHand gives five entries, an unknown type four because its
        // RowLog is empty.
        std::vector<std::string> log{"收到消息: \r\n" + c.Request, "执行操作->"};
        log.insert(log.end(), c.RowLog.begin(), c.RowLog.end());
        log.push_back("返回数据:" + (c.Sent.empty() ? EmptyResponse : c.Sent));
        log.push_back("完成一次操作");
        EXPECT_EQ(host.LogEntries(), log);
    }
}

TEST(HandMessageHandlerTable, DriverSucceeds)
{
    const std::string issued = Response("200", "写手牌卡成功", "H-7");
    const std::string read = Response("200", "读手牌卡成功", "H-8");
    // The blank before the closing tag is part of the expected bytes, while the matching log entry
    // has none.
    const std::string erased = Response("200", "注销手牌成功 ", "H-9");
    // White space around the type is trimmed and the attribute may be type or Type, but the value
    // is case-sensitive: erasehand reaches no driver method and gets no answer.
    ExpectCases(
        {
            {"IssueHand", "<R type=\"IssueHand\"/>", {"IssueHand"}, issued, {"写手牌卡成功"}},
            {"ReadHand without children", "<R type=\"ReadHand\"/>", {"ReadHand"}, read, {"读手牌成功，卡号为：H-8"}},
            {"EraseHand", "<R type=\"EraseHand\"><x>ignored</x></R>", {"EraseHand"}, erased, {"注销手牌成功"}},
            {"type trimmed", "<R type=\" \tEraseHand\r\n\"/>", {"EraseHand"}, erased, {"注销手牌成功"}},
            {"capitalised attribute name", "<R Type=\"ReadHand\"/>", {"ReadHand"}, read, {"读手牌成功，卡号为：H-8"}},
            {"lower-case type", "<R type=\"erasehand\"/>", {}, "", {}},
            {"no type", "<R/>", {}, "", {}},
        },
        [](RecordingHand&) {});
}

TEST(HandMessageHandlerTable, DriverFails)
{
    ExpectCases(
        {
            // A failed issue answers with whatever number the driver left.
            {"IssueHand", "<R type=\"IssueHand\"/>", {"IssueHand"}, Response("500", "发手牌卡失败", "H-7"),
             {"发手牌失败"}},
            {"ReadHand", "<R type=\"ReadHand\"/>", {"ReadHand"}, Response("500", "读手牌卡失败", ""), {"读手牌失败"}},
            {"EraseHand", "<R type=\"EraseHand\"/>", {"EraseHand"}, Response("500", "注销手牌失败 ", ""),
             {"注销手牌失败"}},
        },
        [](RecordingHand& d) { d.IssueResult = d.ReadResult = d.EraseResult = false; });
}

TEST(HandMessageHandlerTable, NoDriverAnswers500)
{
    // A missing driver is answered like a failing one. HandNo is empty for IssueHand, where the
    // failing driver left H-7, as no driver supplied a number.
    ExpectCases(
        {
            {"IssueHand", "<R type=\"IssueHand\"/>", {}, Response("500", "发手牌卡失败", ""), {"发手牌失败"}},
            {"ReadHand", "<R type=\"ReadHand\"/>", {}, Response("500", "读手牌卡失败", ""), {"读手牌失败"}},
            {"EraseHand", "<R type=\"EraseHand\"/>", {}, Response("500", "注销手牌失败 ", ""), {"注销手牌失败"}},
        },
        [](RecordingHand&) {}, false);
}

TEST(HandMessageHandler, MalformedTextThrowsAfterTheFirstLogEntry)
{
    // The last text is a complete element followed by a stray byte: the ReadHand in front of it
    // must not be carried out.
    for (const std::string request : {"", "hello", "<R type=\"ReadHand\">", "<R type=\"ReadHand\"/>\xff"}) {
        SCOPED_TRACE(request);
        DoorlockTestHost host;
        RecordingHand driver;
        RecordingConnection connection;
        // The exception leaves HandleMessage, so its caller has to handle it.
        EXPECT_ANY_THROW(THandMessageHandler(host.Log, &driver).HandleMessage(connection, request));
        EXPECT_EQ(connection.Writes, 0);
        EXPECT_TRUE(driver.Calls.empty());
        EXPECT_EQ(host.LogEntries().size(), 1u);
    }
}

TEST(HandMessageHandler, FailedWriteIsLoggedBeforeTheClosingEntries)
{
    DoorlockTestHost host;
    RecordingHand driver;
    RecordingConnection connection;
    connection.Fail = true;
    // Unlike a parse error, a failed write must not leave HandleMessage: an exception here would
    // fail the test.
    THandMessageHandler(host.Log, &driver).HandleMessage(connection, "<R type=\"ReadHand\"/>");
    const std::vector<std::string> log = host.LogEntries();
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(log[2], "读手牌成功，卡号为：H-8");
    // Building the same exception avoids spelling out the system's own text for a broken pipe.
    EXPECT_EQ(log[3], std::system_error(std::make_error_code(std::errc::broken_pipe), "write failed").what());
    EXPECT_EQ(log[4], "返回数据:" + Response("200", "读手牌卡成功", "H-8"));
    EXPECT_EQ(log[5], "完成一次操作");
}

} // namespace
