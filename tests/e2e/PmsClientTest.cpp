// pmsclient end to end: the installed pmsclient drives the installed
// lockgate with the stand-in encoder over loopback, as an integrator would.
#include "support/ProgramFolderFixture.h"

#include <gtest/gtest.h>

#include <regex>

using namespace std::chrono_literals;

namespace {

const char* const CheckIn = "2026-12-16 14:00";
const char* const CheckOut = "2026-12-18 12:00";

// What one pmsclient run gave. The tests expect exit code 0 for success, 1 when lockgate answered
// with a failure, and 2 when an answer is missing or the arguments are wrong.
struct Outcome {
    int ExitCode;
    std::string Output; // standard output and error together
};

} // namespace

class PmsClientTest : public ::testing::Test {
protected:
    ProgramFolderFixture folder;
    std::uint16_t port = FreePort();
    // Declared after folder, so it is destroyed before the folder it runs from. It stays null in
    // tests that do not call Start().
    std::unique_ptr<RunningProgram> lockgate;

    void SetUp() override { ASSERT_TRUE(folder.Installed()) << ReadBytes(folder / "install.out"); }

    // Not part of SetUp, because some tests need a time without a server or none at all. The
    // options are written before the launch so that lockgate and pmsclient use the same port, and
    // the wait keeps the first request from being refused.
    void Start()
    {
        folder.WriteOptions(port);
        lockgate = std::make_unique<RunningProgram>(folder / "lockgate", folder / "stderr.txt");
        ASSERT_TRUE(ProgramFolderFixture::WaitForListener(port)) << ReadBytes(folder / "stderr.txt");
    }

    // pmsclient from the program folder: without --port it takes
    // DoorlockPortNo from the folder's Option.ini.
    Outcome Pmsclient(std::vector<std::string> args)
    {
        // The arguments come by value, so the program path goes in front of a copy and the
        // caller's list stays as it was.
        args.insert(args.begin(), (folder / "pmsclient").string());
        const int rc = RunCommand(args, folder / "pmsclient.out");
        // Every run uses the same output file, so the text is copied out before the next run.
        return {rc, ReadBytes(folder / "pmsclient.out")};
    }

    void Encodersim(const std::string& args)
    {
        std::string output;
        EXPECT_EQ(folder.Encodersim(args, output), 0) << args;
    }
};

TEST_F(PmsClientTest, IssuesReadsAndErasesACardOnTheOptionIniPort)
{
    Start();
    const Outcome issued = Pmsclient({"issue", "0101", CheckIn, CheckOut, "--guest", "张三"});
    EXPECT_EQ(issued.ExitCode, 0) << issued.Output;
    std::smatch card;
    // The pattern wants a number that is not 0 and has no leading zero, on a line of its own. The
    // match refers into issued.Output, which must stay alive until card[1] is used below.
    ASSERT_TRUE(std::regex_search(issued.Output, card, std::regex("\nCardNo: ([1-9][0-9]*)\n"))) << issued.Output;
    EXPECT_NE(issued.Output.find("ResultCode: 200\nResultMessage: 发卡成功\n"), std::string::npos) << issued.Output;

    const Outcome read = Pmsclient({"read"});
    EXPECT_EQ(read.ExitCode, 0) << read.Output;
    // Reading must give back the number that issuing reported. The whole output is compared, so an
    // extra line would fail too.
    EXPECT_EQ(read.Output, "RequestID: \nResultCode: 200\nResultMessage: 读卡成功\nCardNo: " + card[1].str() + "\n");

    const Outcome erased = Pmsclient({"--raw", "erase"});
    EXPECT_EQ(erased.ExitCode, 0) << erased.Output;
    // With --raw the XML answer is printed as received, including the space that ends the message;
    // an erased card is reported as CardNo 0.
    EXPECT_EQ(erased.Output, "<DoorResponse><RequestID></RequestID><ResultCode>200</ResultCode>"
                             "<ResultMessage>注销卡成功 </ResultMessage><CardNo>0</CardNo></DoorResponse>\n");
    EXPECT_EQ(lockgate->Terminate(), 0);
}

TEST_F(PmsClientTest, AFailedOperationExitsWithOne)
{
    Start();
    Encodersim("fail EncodeCard 7 写卡错误");
    const Outcome failed = Pmsclient({"issue", "0101", CheckIn, CheckOut});
    EXPECT_EQ(failed.ExitCode, 1) << failed.Output;
    EXPECT_NE(failed.Output.find("ResultCode: 500\nResultMessage: 发卡失败\n"), std::string::npos) << failed.Output;
}

TEST_F(PmsClientTest, RepeatsOnOneKeptConnection)
{
    Start();
    // The flag set by --keep outlasts this connection: the send below passes no --keep, yet gets
    // two answers on one connection. It holds until --no-keep.
    const Outcome kept = Pmsclient({"--repeat", "3", "issue", "0101", CheckIn, CheckOut, "--keep"});
    EXPECT_EQ(kept.ExitCode, 0) << kept.Output;
    EXPECT_NE(kept.Output.find("--- answer 3 of 3\n"), std::string::npos) << kept.Output;

    // A request file saved with its NUL is sent with that one NUL: a second
    // NUL would be an empty request, on which lockgate drops the connection.
    WriteBytes(folder / "read.xml", std::string("<Request type=\"ReadCard\"/>") + '\0');
    const Outcome sent = Pmsclient({"--repeat", "2", "send", (folder / "read.xml").string()});
    EXPECT_EQ(sent.ExitCode, 0) << sent.Output;

    // With the flag off lockgate closes the connection after each answer.
    EXPECT_EQ(Pmsclient({"issue", "0101", CheckIn, CheckOut, "--no-keep"}).ExitCode, 0);
    // The first read is answered and the second finds the connection closed, so the exit code is 2
    // although one answer arrived.
    const Outcome closed = Pmsclient({"--repeat", "2", "read"});
    EXPECT_EQ(closed.ExitCode, 2) << closed.Output;
    EXPECT_NE(closed.Output.find("closed the connection without answering after 1 answer(s)"), std::string::npos)
        << closed.Output;
}

TEST_F(PmsClientTest, NoAnswerExitsWithTwo)
{
    // Nobody listens.
    const Outcome refused = Pmsclient({"--port", std::to_string(FreePort()), "read"});
    // lockgate has not been started yet, so the port is given on the command line.
    EXPECT_EQ(refused.ExitCode, 2);
    EXPECT_NE(refused.Output.find("cannot connect to 127.0.0.1:"), std::string::npos) << refused.Output;

    // A server that takes the connection and never answers.
    const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // No accept() is needed: the kernel completes connections to a listening socket by itself.
    // pmsclient therefore connects and then runs out of time waiting.
    ASSERT_EQ(::listen(silent, 4), 0);
    // The port was left at 0 in the bind, so the system chose one; getsockname reads it back for
    // --port.
    socklen_t length = sizeof addr;
    ::getsockname(silent, reinterpret_cast<sockaddr*>(&addr), &length);
    const Outcome timedOut = Pmsclient({"--timeout", "1", "--port", std::to_string(ntohs(addr.sin_port)), "read"});
    ::close(silent);
    EXPECT_EQ(timedOut.ExitCode, 2);
    EXPECT_NE(timedOut.Output.find("no answer from 127.0.0.1:"), std::string::npos) << timedOut.Output;
    EXPECT_NE(timedOut.Output.find("within 1 s"), std::string::npos) << timedOut.Output;

    // lockgate closes the connection on a request it does not serve.
    Start();
    // Request types are matched with their case, so "issuecard" is not served.
    WriteBytes(folder / "lower.xml", "<Request type=\"issuecard\"/>");
    const Outcome unserved = Pmsclient({"send", (folder / "lower.xml").string()});
    EXPECT_EQ(unserved.ExitCode, 2);
    EXPECT_NE(unserved.Output.find("closed the connection without answering"), std::string::npos) << unserved.Output;
}

TEST_F(PmsClientTest, UsageAndHelp)
{
    // The two dates are missing. No server runs in this test, so the message comes from
    // pmsclient's own check of its arguments.
    const Outcome wrong = Pmsclient({"issue", "0101"});
    EXPECT_EQ(wrong.ExitCode, 2);
    EXPECT_NE(wrong.Output.find("pmsclient: wrong number of arguments for issue"), std::string::npos) << wrong.Output;

    const Outcome help = Pmsclient({"--help"});
    EXPECT_EQ(help.ExitCode, 0);
    // The line break and indent in the search tie each command to the start of its own usage line,
    // so a mention within other text does not count.
    for (const char* command : {"issue", "read", "erase", "guest", "member-write", "member-read", "member-print",
                                "hand-issue", "hand-read", "hand-erase", "send"})
        EXPECT_NE(help.Output.find("\n    pmsclient " + std::string(command)), std::string::npos) << command;
}
