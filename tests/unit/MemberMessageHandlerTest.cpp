/*
 * Feeds XML requests to TMemberMessageHandler and checks three results: the calls that reach the
 * card driver, the bytes written to the connection and the entries in the log. Small builders put
 * together the requests and the expected replies. The table tests run their rows through
 * ExpectCases, while the later tests have loops of their own for masking, broken requests, a
 * missing driver and a failed send. A new host, driver and connection are made for each request,
 * so nothing recorded carries over to the next.
 */
#include "support/DoorlockTestHost.h"
#include "support/RecordingConnection.h"
#include "support/RecordingMember.h"

#include "kinds/member/MemberMessageHandler.h"
#include "kinds/member/Response.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Spells out the whole reply, since the tests compare it byte for byte. Fields left out still
// appear as empty elements, RequestID is empty throughout, and the closing NUL is left to the
// caller.
std::string Response(const std::string& code, const std::string& message, const std::string& cardNo = "",
                     const std::string& expire = "", const std::string& name = "", const std::string& score = "",
                     const std::string& password = "")
{
    return "<DoorResponse><RequestID></RequestID><ResultCode>" + code + "</ResultCode><ResultMessage>" + message +
           "</ResultMessage><CardNo>" + cardNo + "</CardNo><ExpireDate>" + expire + "</ExpireDate><GuestName>" +
           name + "</GuestName><Score>" + score + "</Score><Password>" + password + "</Password></DoorResponse>";
}

// A request of the given type whose children hold the given texts.
std::string Request(const std::string& type, const std::vector<std::string>& children)
{
    // Type and texts go in unescaped, so a test can pass a character reference such as &#13;
    // through to the parser. The children are named P0, P1 and so on, but the tests speak of them
    // by position, counted from 0.
    std::string xml = "<Request type=\"" + type + "\">";
    for (std::size_t i = 0; i < children.size(); ++i)
        xml += "<P" + std::to_string(i) + ">" + children[i] + "</P" + std::to_string(i) + ">";
    return xml + "</Request>";
}

struct HandlerCase {
    const char* Name;
    std::string Request;
    // Prepares the driver before the message is handled. It is called without a check, so a row
    // must supply one; an empty std::function would throw.
    std::function<void(RecordingMember&)> SetUp;
    std::vector<std::string> Calls;  // driver calls
    std::string Sent;                // without the NUL; empty: nothing sent
    std::string ResultLine;          // empty: none
};

void ExpectCases(const std::vector<HandlerCase>& cases)
{
    for (const HandlerCase& c : cases) {
        SCOPED_TRACE(c.Name);
        DoorlockTestHost host;
        RecordingMember driver;
        RecordingConnection connection;
        c.SetUp(driver);
        TMemberMessageHandler(host.Log, &driver).HandleMessage(connection, c.Request);

        EXPECT_EQ(driver.Calls, c.Calls);
        // The NUL is added as a char because appending the literal "\0" would add nothing. A row
        // with empty Sent demands that not even the NUL is written.
        EXPECT_EQ(connection.Written, c.Sent.empty() ? std::string() : c.Sent + '\0');
        // The received message is expected first in every row, even where no type matches. The
        // whole list is compared, so an extra entry fails the row as well.
        std::vector<std::string> log{"收到消息: \r\n" + DoorlockTestHost::AsLogged(c.Request)};
        if (!c.ResultLine.empty())
            log.push_back(c.ResultLine);
        EXPECT_EQ(host.LogEntries(), log);
    }
}

// Leaves the driver with its preset answers, which the rows using it expect to be successes.
const auto AsConfigured = [](RecordingMember&) {};
const auto AllFail = [](RecordingMember& d) { d.WriteResult = d.ReadResult = d.PrintResult = false; };

// Child 1 is the card number and children 2 to 4 are handed on as they are; the last argument is
// the channel, -1 when there is none. With six children, "11" at position 2 serves twice, as data
// and as channel: WriteCard(1001,11,b,c,11).
TEST(MemberMessageHandlerTable, Write)
{
    const std::string written = Response("200", "写卡成功", "1001");
    ExpectCases({
        {"five children", Request("WriteMemberCard", {"x", "1001", "a", "b", "c"}), AsConfigured,
         {"WriteCard(1001,a,b,c,-1)"}, written, "写卡成功,卡号为:1001"},
        // With a sixth child present the channel is read from position 2.
        {"six children, channel at position 2", Request("WriteMemberCard", {"x", "1001", "11", "b", "c", "y"}),
         AsConfigured, {"WriteCard(1001,11,b,c,11)"}, written, "写卡成功,卡号为:1001"},
        {"six children, no number at position 2", Request("WriteMemberCard", {"x", "1001", "abc", "b", "c", "y"}),
         AsConfigured, {"WriteCard(1001,abc,b,c,-1)"}, written, "写卡成功,卡号为:1001"},
        {"five children, number at position 2 ignored", Request("WriteMemberCard", {"x", "1001", "11", "b", "c"}),
         AsConfigured, {"WriteCard(1001,11,b,c,-1)"}, written, "写卡成功,卡号为:1001"},
        {"failure keeps the card number", Request("WriteMemberCard", {"x", "1001", "a", "b", "c"}), AllFail,
         {"WriteCard(1001,a,b,c,-1)"}, Response("500", "写卡失败", "1001"), "写卡失败,卡号为:1001"},
        {"type trimmed", Request(" \tWriteMemberCard\r\n", {"x", "1001", "a", "b", "c"}), AsConfigured,
         {"WriteCard(1001,a,b,c,-1)"}, written, "写卡成功,卡号为:1001"},
    });
}

// Child 1 is a flag that is true only for 1, so 2 reads as false just like 0. Child 2 is an
// optional channel: text that is no number gives -1, as does leaving it out, but -7 is passed on.
// The log line here has full-width punctuation, unlike the one for writing.
TEST(MemberMessageHandlerTable, Read)
{
    const std::string read = Response("200", "读卡成功", "M-1", "2025-12-31", "李四", "300", "pw");
    ExpectCases({
        {"flag 1, no channel", Request("ReadMemberCard", {"x", "1"}), AsConfigured, {"ReadCard(true,-1)"}, read,
         "读卡成功，卡号为：M-1"},
        {"flag 0", Request("ReadMemberCard", {"x", "0"}), AsConfigured, {"ReadCard(false,-1)"}, read,
         "读卡成功，卡号为：M-1"},
        {"flag 2", Request("ReadMemberCard", {"x", "2"}), AsConfigured, {"ReadCard(false,-1)"}, read,
         "读卡成功，卡号为：M-1"},
        {"channel 11", Request("ReadMemberCard", {"x", "1", "11"}), AsConfigured, {"ReadCard(true,11)"}, read,
         "读卡成功，卡号为：M-1"},
        {"channel abc", Request("ReadMemberCard", {"x", "1", "abc"}), AsConfigured, {"ReadCard(true,-1)"}, read,
         "读卡成功，卡号为：M-1"},
        {"channel passed on unchanged", Request("ReadMemberCard", {"x", "1", "-7"}), AsConfigured,
         {"ReadCard(true,-7)"}, read, "读卡成功，卡号为：M-1"},
        // Whatever the driver returned is dropped.
        {"failure", Request("ReadMemberCard", {"x", "1"}), AllFail, {"ReadCard(true,-1)"},
         Response("500", "读卡失败"), "读卡失败"},
    });
}

// Child 1 is the password. The print rows leave it empty because ExpectCases wants the request
// logged unmasked. Types are matched by case, and an unmatched or absent one is no error: no
// driver call, no reply, just the received entry.
TEST(MemberMessageHandlerTable, PrintAndUnmatchedTypes)
{
    // The log entries of these cases carry no card password.
    ExpectCases({
        // Line ends reach the driver as XML reads them: CR LF becomes LF,
        // a character reference keeps its CR.
        {"print", Request("PrintMemberCard", {"x", "", "\r\n当前消费:100&#13;\n余额"}), AsConfigured,
         {"PrintCard(,\n当前消费:100\r\n余额)"}, Response("200", "打印卡成功"), "打印卡成功"},
        {"print fails", Request("PrintMemberCard", {"x", "", "t"}), AllFail, {"PrintCard(,t)"},
         Response("500", "打印卡失败"), "打印卡失败"},
        {"lower-case type", Request("readmembercard", {"x", "1"}), AsConfigured, {}, "", ""},
        {"no type", "<R><a/><b>1</b></R>", AsConfigured, {}, "", ""},
    });
}

// Each pair holds a request and the form in which it must be logged. A stretch of text becomes six
// asterisks whatever its length, so the length does not show either. Markup around it stays, which
// is why a password split by a comment gives two masks.
TEST(MemberMessageHandler, PrintRequestLogsTheCardPasswordMasked)
{
    const std::pair<std::string, std::string> cases[] = {
        {Request("PrintMemberCard", {"x", "51736294", "text"}), Request("PrintMemberCard", {"x", "******", "text"})},
        {"<R type=\"PrintMemberCard\"><a/><b>5173&amp;6294</b><c>t</c></R>",
         "<R type=\"PrintMemberCard\"><a/><b>******</b><c>t</c></R>"},
        {"<R type=\"PrintMemberCard\"><a/><b><![CDATA[51736294]]></b><c>t</c></R>",
         "<R type=\"PrintMemberCard\"><a/><b><![CDATA[******]]></b><c>t</c></R>"},
        {"<R type=\"PrintMemberCard\"><a/><b>51<!-- c -->736294</b><c>t</c></R>",
         "<R type=\"PrintMemberCard\"><a/><b>******<!-- c -->******</b><c>t</c></R>"},
    };
    for (const auto& [request, logged] : cases) {
        DoorlockTestHost host;
        RecordingMember driver;
        RecordingConnection connection;
        TMemberMessageHandler(host.Log, &driver).HandleMessage(connection, request);
        EXPECT_EQ(host.LogEntries(), (std::vector<std::string>{"收到消息: \r\n" + logged, "打印卡成功"}));
        EXPECT_EQ(connection.Written, Response("200", "打印卡成功") + '\0');
    }
}

// Where a print request does not parse, its password cannot be found to be
// masked: the entry names the request and its size, never its text.
TEST(MemberMessageHandler, UnparsablePrintRequestStaysOutOfTheLog)
{
    // The size is that of the whole request: the first is 53 bytes, and the closing </X> of the
    // second adds 4 to make 57. The second also shows that a lower-case type counts as a print
    // request here, although it would not be carried out. A broken read request is still logged in
    // full.
    const std::pair<std::string, std::string> cases[] = {
        {"<R type=\"PrintMemberCard\"><a/><b>51736294</b><c>t</c>",
         "收到消息: \r\n(无法解析的打印卡请求，共 53 字节，内容未记录)"},
        {"<R type='printmembercard'><a/><b>51736294</b><c>t</c></X>",
         "收到消息: \r\n(无法解析的打印卡请求，共 57 字节，内容未记录)"},
        {"<R type=\"ReadMemberCard\">", "收到消息: \r\n<R type=\"ReadMemberCard\">"},
    };
    for (const auto& [request, logged] : cases) {
        DoorlockTestHost host;
        RecordingMember driver;
        RecordingConnection connection;
        // The entry has to be written before the exception leaves the handler, or the log would
        // hold no trace of the request.
        EXPECT_ANY_THROW(TMemberMessageHandler(host.Log, &driver).HandleMessage(connection, request));
        EXPECT_EQ(host.LogEntries(), (std::vector<std::string>{logged}));
        EXPECT_TRUE(driver.Calls.empty());
    }
}

// With a null driver the handler answers as if the card operation had failed, and the write reply
// still carries the card number 1001 taken from the request.
TEST(MemberMessageHandler, NoDriverAnswers500AfterReadingTheRequest)
{
    const std::pair<std::string, std::string> cases[] = {
        {Request("WriteMemberCard", {"x", "1001", "a", "b", "c"}), Response("500", "写卡失败", "1001")},
        {Request("ReadMemberCard", {"x", "1"}), Response("500", "读卡失败")},
        {Request("PrintMemberCard", {"x", "p", "t"}), Response("500", "打印卡失败")},
    };
    for (const auto& [request, sent] : cases) {
        DoorlockTestHost host;
        RecordingConnection connection;
        TMemberMessageHandler(host.Log, nullptr).HandleMessage(connection, request);
        EXPECT_EQ(connection.Written, sent + '\0') << request;
    }
    // One child short: the request must be refused with an exception, as it is with a driver
    // present, and not answered with 500.
    DoorlockTestHost host;
    RecordingConnection connection;
    EXPECT_ANY_THROW(TMemberMessageHandler(host.Log, nullptr)
                         .HandleMessage(connection, Request("WriteMemberCard", {"x", "1001", "a", "b"})));
}

// Covers text that does not parse, too few children (writing needs five, reading two, printing
// three) and a read flag that is not a whole number. The driver must not be reached, since a card
// operation could not be taken back once the request proves bad.
TEST(MemberMessageHandler, MalformedRequestsThrowBeforeTheDriver)
{
    const std::string requests[] = {
        "",
        "hello",
        "<R type=\"ReadMemberCard\">",
        Request("WriteMemberCard", {"x", "1001", "a", "b"}),
        Request("ReadMemberCard", {"x"}),
        Request("ReadMemberCard", {"x", "yes"}),
        Request("ReadMemberCard", {"x", ""}),
        Request("ReadMemberCard", {"x", "1.5"}),
        Request("PrintMemberCard", {"x", "p"}),
    };
    for (const std::string& request : requests) {
        SCOPED_TRACE(request);
        DoorlockTestHost host;
        RecordingMember driver;
        RecordingConnection connection;
        EXPECT_ANY_THROW(TMemberMessageHandler(host.Log, &driver).HandleMessage(connection, request));
        EXPECT_TRUE(driver.Calls.empty());
        EXPECT_EQ(connection.Writes, 0);
        // Just the received entry, which is due even for an empty request.
        EXPECT_EQ(host.LogEntries().size(), 1u);
    }
}

TEST(MemberMessageHandler, FailedWriteIsDroppedSilently)
{
    DoorlockTestHost host;
    RecordingMember driver;
    RecordingConnection connection;
    connection.Fail = true;
    const std::string request = Request("ReadMemberCard", {"x", "1"});
    EXPECT_NO_THROW(TMemberMessageHandler(host.Log, &driver).HandleMessage(connection, request));
    // The log still reports success, because the card was read; that the reply was not delivered
    // leaves no entry.
    EXPECT_EQ(host.LogEntries(), (std::vector<std::string>{"收到消息: \r\n" + request, "读卡成功，卡号为：M-1"}));
}

} // namespace
