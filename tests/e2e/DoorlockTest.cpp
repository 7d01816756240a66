// The door-lock interface end to end: the installed lockgate with the
// stand-in encoder library, spoken to over loopback like a PMS.
#include "support/ClientDb.h"
#include "support/DoorRequests.h"
#include "support/ProgramFolderFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>

using namespace std::chrono_literals;

namespace {

// The README's protocol examples: lines indented by four blanks, with "\0"
// standing for a NUL byte. Card numbers are the encoder's, so they are
// compared as a placeholder.
std::string ShownInReadme(const std::string& bytes)
{
    // NUL bytes become the two characters \0, and <CardNo>4711</CardNo> becomes
    // <CardNo>N</CardNo>. A card number of 0 is masked too, so this comparison can't tell a failed
    // card from an issued one.
    std::string shown;
    for (const char c : bytes)
        shown += c == '\0' ? std::string("\\0") : std::string(1, c);
    return std::regex_replace(shown, std::regex("<CardNo>[0-9]+</CardNo>"), "<CardNo>N</CardNo>");
}

bool ReadmeShows(const std::string& bytes)
{
    // The README is read once and goes through the same function, so card numbers are masked alike
    // on both sides.
    static const std::string readme =
        ShownInReadme(ReadBytes(std::filesystem::path(LOCKGATE_SOURCE_DIR) / "README.md"));
    // The line break and four blanks before, and the line break after, make this a match of whole
    // lines. A shortened answer, or one without its trailing blank, is not found.
    return readme.find("\n    " + ShownInReadme(bytes) + "\n") != std::string::npos;
}

// The IssueCard request the README shows, with its copy flag and, when
// given, its keep-connection child.
std::string ReadmeIssueCardRequest(const std::string& isCopy, const std::string& keep = "")
{
    // With keep empty the KeepConnection element is left out altogether, which is a different
    // request from one that sends 0.
    return "<DoorRequest type=\"IssueCard\"><RequestID></RequestID><RegisterId>R88412</RegisterId>"
           "<RoomBuildingCode>00</RoomBuildingCode><RoomFloorCode>01</RoomFloorCode><RoomNo>0101</RoomNo>"
           "<GuestName>张三</GuestName><CheckInDate>2026-12-16</CheckInDate><CheckInTime>14:00:00</CheckInTime>"
           "<CheckOutDate>2026-12-18</CheckOutDate><CheckOutTime>12:00:00</CheckOutTime><IsCopy>" + isCopy +
           "</IsCopy>" + (keep.empty() ? "" : "<KeepConnection>" + keep + "</KeepConnection>") + "</DoorRequest>";
}

} // namespace

class DoorlockTest : public ::testing::Test {
protected:
    ProgramFolderFixture folder;
    std::uint16_t port = FreePort();
    // Empty until Start or the test itself fills it. Declared after folder, it is destroyed first,
    // so the process object goes before the program's files.
    std::unique_ptr<RunningProgram> lockgate;

    void SetUp() override { ASSERT_TRUE(folder.Installed()) << ReadBytes(folder / "install.out"); }

    // The options are lines for the [DoorlockOption] section, each with its own \r\n. A failed
    // wait ends only this function; the calling test carries on.
    void Start(const std::string& doorlockOptions = "")
    {
        folder.WriteOptions(port, "[DoorlockOption]\r\n" + doorlockOptions);
        lockgate = std::make_unique<RunningProgram>(folder / "lockgate", folder / "stderr.txt");
        ASSERT_TRUE(ProgramFolderFixture::WaitForListener(port)) << ReadBytes(folder / "stderr.txt");
    }

    // Needs a started lockgate. It also checks that the process ends with exit code 0.
    void Stop() { EXPECT_EQ(lockgate->Terminate(), 0) << ReadBytes(folder / "stderr.txt"); }

    // Sends one request on a connection of its own; the response, and
    // whether lockgate closed the connection after it.
    std::pair<std::optional<std::string>, bool> Exchange(const std::string& request)
    {
        TestClient client(port);
        // The NUL that ends a message is added here, so callers pass the request without it.
        client.Send(request + std::string(1, '\0'));
        auto response = client.ReadResponse();
        // The response is read before the close is checked; a request without an answer gives an
        // empty optional.
        return {response, client.ClosedByServer()};
    }

    std::string Encodersim(const std::string& args)
    {
        std::string output;
        // An EXPECT, as the function returns a value: a failed command marks the test as failed,
        // yet its output is still returned.
        EXPECT_EQ(folder.Encodersim(args, output), 0) << args;
        return output;
    }

    std::string Log() { return folder.LogText(); }

    std::int64_t SerialOnTheEncoder()
    {
        std::smatch m;
        // The match refers into this string, so it needs a name and must live as long as m.
        const std::string status = Encodersim("status");
        // "serial=42" gives 42, and a status without a serial gives -1, which no successful answer
        // should carry.
        return std::regex_search(status, m, std::regex("serial=(\\d+)")) ? std::stoll(m[1]) : -1;
    }
};

TEST_F(DoorlockTest, IssuesReadsAndErasesACardOnTheEncoder)
{
    // The times 13:30 and 12:15 expected below hold for these two delays, so change them together.
    Start("SaveDoorlockRecord=1\r\nDelayMinutes=30\r\nDelayMinutes2=15\r\n");
    // The journal is compared as a whole further down, so it has to start from a reset encoder.
    Encodersim("reset");

    const auto [issued, closed] = Exchange(IssueCardRequest("01", "0"));
    // The serial is taken while the issued card is still on the encoder; the answers, the database
    // row and the log are all compared with it.
    const std::int64_t serial = SerialOnTheEncoder();
    ASSERT_GT(serial, 0);
    EXPECT_EQ(issued, Response("200", "发卡成功", serial));
    EXPECT_TRUE(closed);
    EXPECT_EQ(Exchange("<Request type=\"ReadCard\"/>").first, Response("200", "读卡成功", serial));
    // The root element's name, the case of the attribute name, and blanks or tabs around its value
    // must not matter. The blank at the end of the message is part of the answer.
    EXPECT_EQ(Exchange("<R TYPE=\" EraseCard\t\"/>").first, Response("200", "注销卡成功 ", 0));

    // The first four calls belong to the issue, which cancels the old card before it encodes. The
    // next two are the read and the last one is the erase.
    EXPECT_EQ(Encodersim("journal"),
              "CancelCard(0)\n"
              "RenewGuestInfo(\"01\")\n"
              "EncodeCard(\"01\", \"2026-12-16 13:30\", \"2026-12-18 12:15\", \"\", \"\")\n"
              "GetCardSnrAfterEncode(buffer)\n"
              "ReadCard(buffer, buffer, buffer, pointer)\n"
              "GetCardSnrAfterEncode(buffer)\n"
              "CancelCard(0)\n");
    // The row holds the shifted times, the same as on the card, but the full room number 000101
    // where the encoder was given only 01.
    EXPECT_EQ(JoinedRows(folder / "Client.db",
                   "select RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, CheckInTime, CheckOutTime, "
                   "IsCopy, GuestName from T_IssueCardRecord"),
              std::vector<std::string>{"R-17|" + std::to_string(serial) +
                                       "|000101|1|2026-12-16 13:30:00|2026-12-16 13:30:00|2026-12-18 12:15:00|0|张三"});
    Stop();

    const std::string log = Log();
    EXPECT_NE(log.find(" 连接门锁服务器成功\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" 发卡成功,卡号为:" + std::to_string(serial) + "\r\n"), std::string::npos);
    EXPECT_NE(log.find(" 房间(01)发卡成功\r\n"), std::string::npos);
    EXPECT_NE(log.find(" 读卡成功，卡号为：" + std::to_string(serial) + "\r\n"), std::string::npos);
    EXPECT_NE(log.find(" 销卡成功\r\n"), std::string::npos);
    EXPECT_NE(log.find(" 完成一次操作\r\n"), std::string::npos);
    // Run with the library in a host process, the card went through one.
    if (!folder.EncoderLibrarySection().empty()) {
        EXPECT_NE(log.find(" 编码器库进程已启动 (pid "), std::string::npos) << log;
    }
}

TEST_F(DoorlockTest, EncoderFailuresAnswer500AndAreStillRecorded)
{
    Start("SaveDoorlockRecord=1\r\n");
    Encodersim("reset");
    // The encoder is told to fail this call with a code and a text. The PMS sees neither, only 500
    // and card number 0.
    Encodersim("fail EncodeCard 7 写卡错误");
    EXPECT_EQ(Exchange(IssueCardRequest("02", "1")).first, Response("500", "发卡失败", 0));
    // With no card on the encoder the read itself fails, without an injected error.
    Encodersim("card none");
    EXPECT_EQ(Exchange("<Request type=\"ReadCard\"/>").first, Response("500", "读卡失败", 0));
    Encodersim("fail CancelCard 5 x");
    EXPECT_EQ(Exchange("<Request type=\"EraseCard\"/>").first, Response("500", "注销卡失败 ", 0));
    // The failed issue leaves a row with card number 0 and the copy flag from its request. It is
    // the only row: reading and erasing add none.
    EXPECT_EQ(JoinedRows(folder / "Client.db", "select CardNo, RoomNo, IsCopy from T_IssueCardRecord"),
              std::vector<std::string>{"0|000102|1"});
    Stop();

    const std::string log = Log();
    EXPECT_NE(log.find(" 发卡失败，请检查房间号等参数是否正确\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" 房间(02)发卡失败\r\n"), std::string::npos);
    // The code and text given to the fail command above, 5 and x, come out in the log as 5:x.
    EXPECT_NE(log.find(" 销卡失败：5:x\r\n"), std::string::npos);
}

TEST_F(DoorlockTest, KeepConnectionHoldsThePmsConnectionOpen)
{
    Start();
    Encodersim("reset");
    TestClient pms(port);
    pms.Send(IssueCardRequest("03", "0", "1") + std::string(1, '\0'));
    ASSERT_TRUE(pms.ReadResponse());
    // This goes out on the same connection, which works only because the request before it
    // switched keeping on.
    pms.Send(std::string("<Request type=\"ReadCard\"/>") + '\0');
    EXPECT_EQ(pms.ReadResponse(), Response("200", "读卡成功", SerialOnTheEncoder()));

    // Another connection's request is kept open too, until one switches it off.
    const auto [response, closed] = Exchange(IssueCardRequest("03", "1", "0"));
    EXPECT_TRUE(response);
    EXPECT_TRUE(closed);
    pms.Send(std::string("<Request type=\"EraseCard\"/>") + '\0');
    EXPECT_EQ(pms.ReadResponse(), Response("200", "注销卡成功 ", 0));
    // The first connection was open all along and closes only after its next answer, now that the
    // flag is off.
    EXPECT_TRUE(pms.ClosedByServer());
    Stop();
}

// The door-lock requests the README shows, sent as shown, get answers the
// README shows, byte for byte (card numbers aside): the examples stay true
// of the server, the trailing blank of some messages included.
TEST_F(DoorlockTest, TheReadmeShowsTheRequestsAndAnswersAsSent)
{
    Start();
    Encodersim("reset");
    const std::string read = "<DoorRequest type=\"ReadCard\"></DoorRequest>";
    const std::string erase = "<DoorRequest type=\"EraseCard\"></DoorRequest>";
    struct Example {
        std::string encoderFirst;  // an encodersim command before the request
        std::string request;
        bool requestShown;  // the README shows the request whole
    };
    // The order matters: the read needs the card the issues have written, and the erase comes
    // after it. The failures follow, each with its own encoder command. The copy request is not
    // shown in the README, but its answer still has to be.
    const Example examples[] = {
        {"", ReadmeIssueCardRequest("0"), true},
        {"", ReadmeIssueCardRequest("1"), false},
        {"", read, true},
        {"", erase, true},
        {"fail EncodeCard 7 x", ReadmeIssueCardRequest("0"), true},
        {"card none", read, true},
        {"fail CancelCard 5 x", erase, true},
    };
    for (const Example& example : examples) {
        if (!example.encoderFirst.empty())
            Encodersim(example.encoderFirst);
        // The NUL is added for the comparison only, as the README shows it at the end of a
        // message; Exchange adds its own when sending.
        EXPECT_TRUE(!example.requestShown || ReadmeShows(example.request + '\0')) << example.request;
        const auto [answer, closed] = Exchange(example.request);
        ASSERT_TRUE(answer) << example.request;
        EXPECT_TRUE(ReadmeShows(*answer + '\0')) << example.encoderFirst << " " << example.request << "\n" << *answer;
    }

    // With the keep-connection flag on, two requests sent at once are
    // answered at once, in order.
    Encodersim("card blank");
    TestClient pms(port);
    const std::string keep = ReadmeIssueCardRequest("0", "1") + '\0';
    EXPECT_TRUE(ReadmeShows(keep));
    pms.Send(keep);
    const auto kept = pms.ReadResponse();
    ASSERT_TRUE(kept);
    EXPECT_TRUE(ReadmeShows(*kept + '\0')) << *kept;
    // Two messages in one send: the server has to split them at the NUL and must not drop what
    // follows the first.
    const std::string both = read + '\0' + erase + '\0';
    EXPECT_TRUE(ReadmeShows(both));
    pms.Send(both);
    const auto first = pms.ReadResponse();
    const auto second = pms.ReadResponse();
    ASSERT_TRUE(first && second);
    // Joined in the order received, both answers must stand on one README line, so swapped answers
    // would fail.
    EXPECT_TRUE(ReadmeShows(*first + '\0' + *second + '\0')) << *first << *second;
    Stop();
}

TEST_F(DoorlockTest, MalformedAndUnknownRequestsGetNoResponse)
{
    Start();
    // In turn: an empty message, text that is no XML, a type in the wrong case, bytes that are not
    // valid UTF-8, and an IssueCard with ten children of unknown names. Unlike the attribute's
    // name, its value is case-sensitive.
    for (const std::string request : {"", "not xml", "<Request type=\"issuecard\"/>", "\xD7\xA2\xCF\xFA",
                                      "<Request type=\"IssueCard\"><a/><b/><c/><d/><e/><f/><g/><h/><i/><j/></Request>"}) {
        const auto [response, closed] = Exchange(request);
        EXPECT_FALSE(response) << request;
        EXPECT_TRUE(closed) << request;
    }
    Stop();
}

TEST_F(DoorlockTest, WithoutClientDbTheErrorIsLoggedFirstAndRequestsAreStillAnswered)
{
    // The file has to go before the start, as the error is expected on the very first log line.
    std::filesystem::remove(folder / "Client.db");
    Start("SaveDoorlockRecord=1\r\n");
    Encodersim("reset");
    const auto response = Exchange(IssueCardRequest("04", "0")).first;
    EXPECT_EQ(response, Response("200", "发卡成功", SerialOnTheEncoder()));
    Stop();
    const std::string log = Log();
    // Everything up to the first \r\n, or the whole log if there is none.
    const std::string firstLine = log.substr(0, log.find("\r\n"));
    EXPECT_NE(firstLine.find("unable to open database file"), std::string::npos) << log;
    // A failed open must not leave a new, empty database behind.
    EXPECT_FALSE(std::filesystem::exists(folder / "Client.db"));

    // The record it could not write went to standard error at the end and
    // replays into a new Client.db (made from the shipped schema) as the
    // README says.
    const std::string replay = "cd '" + folder.Path().string() + "' && sqlite3 Client.db < Client.sql >/dev/null && " +
                               "sed -n 's/^Client\\.db replay: //p' stderr.txt | sqlite3 Client.db";
    // The schema is loaded first; then sed picks the marked lines from standard error, strips the
    // marker and feeds the remaining SQL to sqlite3. If the folder or the schema fails, the &&
    // chain stops and the result is not 0.
    ASSERT_EQ(std::system(replay.c_str()), 0) << replay;
    EXPECT_EQ(JoinedRows(folder / "Client.db", "select RegisterId, CardNo, RoomNo, GuestName from T_IssueCardRecord"),
              std::vector<std::string>{"R-17|" + std::to_string(SerialOnTheEncoder()) + "|000104|张三"});
}

TEST_F(DoorlockTest, WriteLogOffLeavesNoLogFile)
{
    // Start is not used here because it would put this line under [DoorlockOption].
    folder.WriteOptions(port, "WriteLog=0\r\n");
    lockgate = std::make_unique<RunningProgram>(folder / "lockgate", folder / "stderr.txt");
    ASSERT_TRUE(ProgramFolderFixture::WaitForListener(port));
    // A request is handled first, so there would have been something to log.
    EXPECT_TRUE(Exchange("<Request type=\"EraseCard\"/>").first);
    Stop();
    EXPECT_TRUE(folder.LogFiles().empty());
}
