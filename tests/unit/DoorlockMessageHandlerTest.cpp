#include "support/DoorlockTestHost.h"
#include "support/RecordingConnection.h"
#include "support/RecordingDoorlock.h"

#include "doorlock/DoorlockMessageHandler.h"
#include "doorlock/Response.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <system_error>

namespace {

// Spells the answer out by hand instead of calling ResponseToXml, so a change in element order or
// spelling fails the tests.
std::string Response(const std::string& code, const std::string& message, const std::string& cardNo)
{
    return "<DoorResponse><RequestID></RequestID><ResultCode>" + code + "</ResultCode><ResultMessage>" + message +
           "</ResultMessage><CardNo>" + cardNo + "</CardNo></DoorResponse>";
}

const std::string EmptyResponse = Response("", "", "0");

// An IssueCard request with the given number of children (positions 0..n-1)
// for room 00-01-101; position 11, when present, holds keepFlag.
std::string IssueRequest(int children, const std::string& keepFlag = "1", const std::string& type = "IssueCard")
{
    // Thirteen values, one for each position, so children must not exceed 13. The room number at
    // position 4 is what the log entries name.
    const char* values[] = {"ignored", "R-1", "00", "01", "101", "张三", "2024-05-01", "14:00:00",
                            "2024-05-03", "12:00:00", "0", keepFlag.c_str(), "extra"};
    std::string xml = "<Request type=\"" + type + "\">";
    for (int i = 0; i < children; ++i)
        xml += "<P" + std::to_string(i) + ">" + values[i] + "</P" + std::to_string(i) + ">";
    // The element names P0, P1 and so on only mark the position; the handler does not go by them.
    return xml + "</Request>";
}

// The table rows fill these members by position, so their order matters.
struct HandlerCase {
    const char* Name;
    std::string Request;
    std::string Sent;                  // without the trailing NUL; empty: nothing sent
    std::vector<std::string> RowLog;   // the entries between "执行操作->" and "返回数据:"
    std::string Logged;                // the response text after "返回数据:"; empty: no such line
};

class DoorlockMessageHandlerTest : public ::testing::Test {
protected:
    DoorlockMessageHandlerTest()
    {
        // The host keeps only a pointer. Driver is declared after Host and is destroyed first, so
        // the pointer must not be used during teardown.
        Host.Host.DoorlockDriver = &Driver;
        // Two different numbers, so an answer that took the wrong one of them would show.
        Driver.IssuedCardNo = 4242;
        Driver.ReadCardNo = 4711;
    }

    // Makes a new handler for each request, so whatever lasts from one request to the next must
    // live in the host.
    void Handle(const std::string& request)
    {
        TDoorlockMessageHandler handler(Host.Host);
        handler.HandleMessage(Connection, request);
    }

    DoorlockTestHost Host;
    RecordingDoorlock Driver;
    RecordingConnection Connection;
};

// Runs a table of requests and compares the bytes sent and the whole log.
void ExpectCases(const std::vector<HandlerCase>& cases, const std::function<void(RecordingDoorlock&)>& setUp)
{
    for (const HandlerCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // A fresh host for each case keeps the log to that case's entries, which are compared as a
        // whole below.
        DoorlockTestHost host;
        RecordingDoorlock driver;
        driver.IssuedCardNo = 4242;
        driver.ReadCardNo = 4711;
        // Runs after the default card numbers are set, so a test can replace them.
        setUp(driver);
        host.Host.DoorlockDriver = &driver;
        RecordingConnection connection;
        TDoorlockMessageHandler(host.Host).HandleMessage(connection, c.Request);

        // With nothing to send, not even the closing NUL may be written.
        EXPECT_EQ(connection.Written, c.Sent.empty() ? std::string() : c.Sent + '\0');
        // The answer and its NUL must leave in one write, not as two pieces.
        EXPECT_LE(connection.Writes, 1);
        std::vector<std::string> log{"收到消息: \r\n" + c.Request, "执行操作->"};
        log.insert(log.end(), c.RowLog.begin(), c.RowLog.end());
        // Only an answer sent is logged as 返回数据.
        if (!c.Sent.empty())
            log.push_back("返回数据:" + c.Logged);
        log.push_back("完成一次操作");
        EXPECT_EQ(host.LogEntries(), log);
    }
}

// The type's value is matched with its case once blanks and control characters are trimmed,
// whereas the attribute's name may be in capitals. An unmatched type is no error: the operation is
// logged as begun and completed, with nothing sent.
TEST(DoorlockMessageHandlerTable, DriverSucceeds)
{
    const std::string issued = Response("200", "发卡成功", "4242");
    const std::string read = Response("200", "读卡成功", "4711");
    // The blank after the message belongs to the answer sent; the log entry for the same result
    // has none.
    const std::string erased = Response("200", "注销卡成功 ", "0");
    ExpectCases(
        {
            {"IssueCard", IssueRequest(11), issued, {"房间(101)发卡成功"}, issued},
            {"ReadCard", "<R type=\"ReadCard\"/>", read, {"读卡成功，卡号为：4711"}, read},
            {"EraseCard", "<R type=\"EraseCard\"/>", erased, {"注销卡成功"}, erased},
            {"type trimmed of blanks and controls", IssueRequest(11, "1", " \tIssueCard\r\n"), issued,
             {"房间(101)发卡成功"}, issued},
            {"capitalised attribute name", "<R TYPE=\"ReadCard\"/>", read, {"读卡成功，卡号为：4711"}, read},
            {"lower-case type", "<R type=\"readcard\"/>", "", {}, EmptyResponse},
            {"unknown type", "<R type=\"Hello\"><a/></R>", "", {}, EmptyResponse},
            {"no type attribute", "<R><a/></R>", "", {}, EmptyResponse},
            {"declaration, comments and processing instructions",
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?><!-- PMS --><R type=\"ReadCard\"><?pi x?></R>", read,
             {"读卡成功，卡号为：4711"}, read},
        },
        [](RecordingDoorlock&) {});
}

// A driver's failure is still an answer, with code 500, and the log runs through to its closing
// entry.
TEST(DoorlockMessageHandlerTable, DriverFails)
{
    const std::string issueFailed = Response("500", "发卡失败", "4242");
    const std::string readFailed = Response("500", "读卡失败", "0");
    const std::string eraseFailed = Response("500", "注销卡失败 ", "0");
    ExpectCases(
        {
            // A failed issue answers with whatever number the driver left.
            {"IssueCard", IssueRequest(11), issueFailed, {"房间(101)发卡失败"}, issueFailed},
            // A failed read answers 0 even when the driver set a number.
            {"ReadCard", "<R type=\"ReadCard\"/>", readFailed, {"读卡失败"}, readFailed},
            {"EraseCard", "<R type=\"EraseCard\"/>", eraseFailed, {"注销卡失败"}, eraseFailed},
        },
        [](RecordingDoorlock& driver) {
            driver.IssueResult = driver.ReadResult = driver.EraseResult = false;
        });
}

// The number is below the 32-bit minimum of -2147483648, so it has to stay a signed 64-bit value
// from the driver to the answer and the log.
TEST(DoorlockMessageHandlerTable, NegativeCardNumberKeepsItsSign)
{
    const std::string read = Response("200", "读卡成功", "-9000000000");
    ExpectCases({{"ReadCard", "<R type=\"ReadCard\"/>", read, {"读卡成功，卡号为：-9000000000"}, read}},
                [](RecordingDoorlock& driver) { driver.ReadCardNo = -9000000000; });
}

// A driver that is only the base class and no driver at all look the same to the client: code 500
// with card number 0.
TEST_F(DoorlockMessageHandlerTest, BareDriverOrNoDriverAnswers500)
{
    TBaseDoorlock bare;
    // The cast gives both entries the same type, without which the braced list has no type to
    // deduce.
    for (TBaseDoorlock* driver : {&bare, static_cast<TBaseDoorlock*>(nullptr)}) {
        Host.Host.DoorlockDriver = driver;
        for (const auto& [request, expected] : std::vector<std::pair<std::string, std::string>>{
                 {IssueRequest(11), Response("500", "发卡失败", "0")},
                 {"<R type=\"ReadCard\"/>", Response("500", "读卡失败", "0")},
                 {"<R type=\"EraseCard\"/>", Response("500", "注销卡失败 ", "0")}}) {
            // The fixture's connection is used for all six requests, so the earlier answer must go
            // before the next is compared.
            Connection.Written.clear();
            Handle(request);
            EXPECT_EQ(Connection.Written, expected + '\0') << request;
        }
    }
}

// The text is logged before it is parsed, and parsing comes before the operation starts. A request
// that cannot be parsed therefore leaves one log entry, no answer and no call to the driver.
TEST_F(DoorlockMessageHandlerTest, MalformedTextThrowsAfterTheFirstLogEntry)
{
    // The length of 21 is the 20 characters of the element plus the stray byte. Most of the texts
    // name a type the handler serves, so accepting one by mistake would act on a card.
    const std::vector<std::string> requests{
        "", "hello", "<R type=\"ReadCard\">", std::string("<R type=\"ReadCard\"/>\xff", 21),
        // Not well-formed XML, though a lenient parser takes it.
        "x<R type=\"EraseCard\"/>", "<R type=\"EraseCard\"/><S/>", "<R type=\"EraseCard\"/>tail",
        "<R type=\"EraseCard\" type=\"ReadCard\"/>", "<R type=\"EraseCard\"><1a/></R>",
        "<R type=\"EraseCard\"><a></b></R>", "<R type=\"EraseCard\">&#0;</R>", "<R type=\"EraseCard\">&#xD800;</R>",
        "<R type=\"EraseCard\">&nbsp;</R>", "<R type=\"EraseCard\" a=1/>", "<R type=\"EraseCard\"><a>&</a></R>",
        // Document types are refused: no entity expansion, no file read.
        "<!DOCTYPE R [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]>"
        "<R type=\"EraseCard\">&b;</R>",
        "<!DOCTYPE R SYSTEM \"/etc/passwd\"><R type=\"EraseCard\"/>"};
    for (const std::string& request : requests) {
        SCOPED_TRACE(request);
        DoorlockTestHost host;
        host.Host.DoorlockDriver = &Driver;
        RecordingConnection connection;
        EXPECT_ANY_THROW(TDoorlockMessageHandler(host.Host).HandleMessage(connection, request));
        EXPECT_EQ(connection.Written, "");
        EXPECT_EQ(host.LogEntries().size(), 1u);
    }
    // The driver is shared by all the requests above, so this one check covers them all.
    EXPECT_TRUE(Driver.Calls.empty());
}

// Eleven children fill positions 0 to 10, the fewest an IssueCard request may have. The flag would
// be at position 11.
TEST_F(DoorlockMessageHandlerTest, ElevenChildrenServedAndKeepConnectionLeftAlone)
{
    // Both starting values are tried, since a handler that always cleared the flag would pass with
    // false alone.
    for (bool before : {false, true}) {
        Host.Host.KeepConnection = before;
        Connection.Written.clear();
        Handle(IssueRequest(11));
        EXPECT_EQ(Connection.Written, Response("200", "发卡成功", "4242") + '\0');
        EXPECT_EQ(Host.Host.KeepConnection.load(), before);
    }
}

// The flag is read at position 11 and not from the last child: with 13 children the "0" at 11
// counts and the "extra" after it does not.
TEST_F(DoorlockMessageHandlerTest, TwelfthChildSetsKeepConnection)
{
    Handle(IssueRequest(12, "1"));
    EXPECT_TRUE(Host.Host.KeepConnection.load());
    Handle(IssueRequest(13, "0"));  // a thirteenth child is ignored
    EXPECT_FALSE(Host.Host.KeepConnection.load());
}

// Position eleven, when present, decides the flag for every connection,
// read as a request flag; a request without it leaves the flag as it is.
TEST_F(DoorlockMessageHandlerTest, KeepConnectionFollowsPositionElevenWhenPresent)
{
    // The order of the steps matters, as the flag carries over from one to the next. The absent
    // values follow a true and a false to show that both are kept, and "yes" follows a true, so
    // its false was really set.
    const std::vector<std::pair<std::optional<std::string>, bool>> steps{
        {"1", true}, {std::nullopt, true}, {"0", false}, {std::nullopt, false}, {"true", true},
        {"", false}, {"TRUE", true}, {"False", false}, {"-3", true}, {"yes", false}};
    for (const auto& [flag, expected] : steps) {
        Handle(flag ? IssueRequest(12, *flag) : IssueRequest(11));
        EXPECT_EQ(Host.Host.KeepConnection.load(), expected) << flag.value_or("<absent>");
    }
}

// Without a driver the card fails, but the request's flag still counts.
TEST_F(DoorlockMessageHandlerTest, NoDriverStillSetsKeepConnection)
{
    Host.Host.DoorlockDriver = nullptr;
    Handle(IssueRequest(12, "1"));
    EXPECT_EQ(Connection.Written, Response("500", "发卡失败", "0") + '\0');
    EXPECT_TRUE(Host.Host.KeepConnection.load());
}

// Position 10, the copy flag, is missing. That is an error and not taken as "no copy", and it is
// found before the driver is called.
TEST_F(DoorlockMessageHandlerTest, TenChildrenThrowWithoutTouchingAnything)
{
    // Starts from true, so a flag cleared on the way to the exception would show.
    Host.Host.KeepConnection = true;
    EXPECT_ANY_THROW(Handle(IssueRequest(10)));
    EXPECT_EQ(Connection.Written, "");
    EXPECT_TRUE(Driver.Calls.empty());
    EXPECT_TRUE(Host.Host.KeepConnection.load());
    // No closing entries: the request and the start of the operation only.
    EXPECT_EQ(Host.LogEntries(), (std::vector<std::string>{"收到消息: \r\n" + IssueRequest(10), "执行操作->"}));
}

TEST_F(DoorlockMessageHandlerTest, UnparsableDateThrowsBeforeDriverAndKeepConnection)
{
    std::string request = IssueRequest(12, "1");
    // Puts month 13 into the end date, at position 8. The start date stays valid, so both dates
    // must be parsed before a card is issued.
    request.replace(request.find("2024-05-03"), 10, "2024-13-03");
    EXPECT_ANY_THROW(Handle(request));
    EXPECT_EQ(Connection.Written, "");
    EXPECT_TRUE(Driver.Calls.empty());
    // The request carries a "1" at position 11, so a flag set before the dates were parsed would
    // be true here.
    EXPECT_FALSE(Host.Host.KeepConnection.load());
}

TEST_F(DoorlockMessageHandlerTest, ChildrenCountByPositionOnlyAndTextsAreUsedUnchanged)
{
    // Element names play no part; comments take no position; texts keep
    // their blanks; entities are decoded.
    Handle("<Doc type=\"IssueCard\"><a>x</a><!-- note --><b> R&amp;1 </b><c>A</c><d> </d><e>9</e><f>Li</f>"
           "<g>2024-05-01</g><h>14:00</h><i>2024-05-03</i><j></j><k>True</k></Doc>");
    // Must hold before Issues[0] is read, as indexing an empty vector is undefined.
    ASSERT_EQ(Driver.Issues.size(), 1u);
    const auto& call = Driver.Issues[0];
    // The blanks on both sides stay and the entity has become a plain ampersand. The comment
    // before this child did not shift it from position 1.
    EXPECT_EQ(call.RegisterId, " R&1 ");
    EXPECT_EQ(call.RoomBuildingCode, "A");
    EXPECT_EQ(call.RoomFloorCode, " ");
    EXPECT_EQ(call.RoomNo, "9");
    EXPECT_EQ(call.GuestName, "Li");
    // A time without seconds is accepted and read as 14:00:00.
    EXPECT_EQ(call.BeginTime, DateTime::FromParts(2024, 5, 1, 14, 0));
    EXPECT_EQ(call.EndTime, DateTime::FromParts(2024, 5, 3));  // an empty time is midnight
    EXPECT_TRUE(call.IsCopy);
}

// A failed write does not leave the handler as an exception, because by then the card has already
// been erased.
TEST_F(DoorlockMessageHandlerTest, FailedWriteIsLoggedAndTheClosingEntriesFollow)
{
    Connection.Fail = true;
    Handle("<R type=\"EraseCard\"/>");
    const auto entries = Host.LogEntries();
    // The six entries are the request, the start, the driver's result, the write error, the answer
    // and the closing entry.
    ASSERT_EQ(entries.size(), 6u);
    EXPECT_EQ(entries[2], "注销卡成功");
    EXPECT_NE(entries[3].find("write failed"), std::string::npos);
    // The answer is logged although it did not get through, so the log still tells what the client
    // should have received.
    EXPECT_EQ(entries[4], "返回数据:" + Response("200", "注销卡成功 ", "0"));
    EXPECT_EQ(entries[5], "完成一次操作");
}

// The message must go into the XML byte for byte, without conversion to another encoding or
// character references.
TEST(ResponseToXml, MessageLeavesAsItsUtf8Bytes)
{
    TResponse response;
    response.ResultCode = "200";
    response.ResultMessage = "注销卡成功 ";
    const std::string xml = ResponseToXml(response);
    EXPECT_EQ(response.ResultMessage.size(), 16u);  // five characters of three bytes, one blank
    // The expected characters are written as byte escapes, so the check does not depend on how
    // this source is encoded. The 0 is the card number of a response in which none was set.
    EXPECT_EQ(xml, "<DoorResponse><RequestID></RequestID><ResultCode>200</ResultCode><ResultMessage>"
                   "\xe6\xb3\xa8\xe9\x94\x80\xe5\x8d\xa1\xe6\x88\x90\xe5\x8a\x9f </ResultMessage><CardNo>0</CardNo>"
                   "</DoorResponse>");
}

} // namespace
