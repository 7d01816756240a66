// The encoder library in a host process: the real rvkhost with the test
// library (FakeHostLibrary.cpp), made to crash, abort, hang or lack a
// function, and the calls that follow each failure.

#include "common/Gbk.h"
#include "encoder/HostErrorOutput.h"
#include "encoder/HostedEncoderLibrary.h"
#include "rvkhost/HostProcess.h"
#include "support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>

#include <mutex>
#include <thread>

using namespace rvkhost;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

bool Alive(pid_t pid)
{
    return pid > 0 && ::kill(pid, 0) == 0;
}

// Neither running nor a zombie: ended and reaped (or a zombie of init's,
// for a child the host left).
bool Running(pid_t pid)
{
    std::string stat;
    try {
        stat = ReadBytes("/proc/" + std::to_string(pid) + "/stat");
    } catch (const std::exception&) {
        return false;
    }
    const std::size_t state = stat.rfind(") ");
    return state != std::string::npos && stat[state + 2] != 'Z';
}

// Waits for the end of a process that a kill already reached (the kill's
// delivery takes a moment); whether it ended within the deadline.
bool Ends(pid_t pid)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Running(pid) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return !Running(pid);
}

bool Reaped(pid_t pid)
{
    return !std::filesystem::exists("/proc/" + std::to_string(pid));
}

class HostedEncoderLibraryTest : public ::testing::Test {
protected:
    HostedEncoderLibrary& Make(const std::string& library, std::optional<std::uint32_t> codePage = std::nullopt,
                               const std::string& host = RVKHOST_PATH)
    {
        HostedEncoderLibrary::Settings settings;
        settings.Command = {{host, library}, {"RVKHOST_TEST_JOURNAL=" + Journal().string()}, dir / "host.err"};
        settings.Description = "Process, " + library;
        settings.RequiredCodePage = codePage;
        settings.CallTimeout = std::chrono::seconds(1);
        settings.StartTimeout = std::chrono::seconds(30);
        hosted = std::make_unique<HostedEncoderLibrary>(std::move(settings), [this](std::string_view line) {
            const std::lock_guard lock(mutex);
            logLines.emplace_back(line);
        });
        hosted->SetNotice([this](const std::string& text) {
            const std::lock_guard lock(mutex);
            notices.push_back(text);
        });
        return *hosted;
    }

    std::filesystem::path Journal() const { return dir / "journal"; }

    std::vector<Request> JournalCalls() const
    {
        FrameDecoder decoder;
        if (std::filesystem::exists(Journal()))
            decoder.Feed(ReadBytes(Journal()));
        std::vector<Request> calls;
        while (const std::optional<std::string> payload = decoder.Next())
            calls.push_back(DecodeRequest(*payload).value());
        return calls;
    }

    std::vector<std::string> Log()
    {
        const std::lock_guard lock(mutex);
        return logLines;
    }

    // Waits until a log line has the text (the watcher writes it from its
    // thread); the line, or empty past the deadline.
    std::string WaitForLine(const std::string& text)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            for (const std::string& line : Log())
                if (line.find(text) != std::string::npos)
                    return line;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return {};
    }

    // The status the library gives after a failure, in UTF-8.
    std::pair<std::int32_t, std::string> Status()
    {
        std::int32_t code = 0;
        std::string message;
        hosted->GetErrorStatus(code, message);
        return {code, GbkToUtf8(message)};
    }

    TempDir dir;
    std::mutex mutex;
    std::vector<std::string> logLines, notices;
    std::unique_ptr<HostedEncoderLibrary> hosted;
};

TEST_F(HostedEncoderLibraryTest, CallsReachTheLibraryWithTheirBytesAndAnswersComeBack)
{
    HostedEncoderLibrary& library = Make(FAKE_LIBRARY_PATH);
    library.BeginOperation();
    const std::string room = "\xB0\xCB\xC2\xA5" "0801 \xD5\x5C";  // GBK, a '\' trail byte
    EXPECT_EQ(library.EncodeCard(room, "2026-12-17 14:00", "2026-12-18 12:00", "", ""), 1);
    std::string serial;
    EXPECT_EQ(library.GetCardSnrAfterEncode(serial), 1);
    EXPECT_EQ(serial, room);  // the fake hands the last input back
    EXPECT_EQ(library.CancelCard(0), 0);
    EXPECT_EQ(JournalCalls()[0], (Request{FunctionId::EncodeCard, {room, "2026-12-17 14:00", "2026-12-18 12:00", "", ""}, {}}));
    ASSERT_THAT(Log(), ElementsAre(HasSubstr("编码器库进程已启动")));
    EXPECT_TRUE(library.HostState()->Ok);
    EXPECT_TRUE(Alive(library.HostPid()));
}

// Each way a host can fail in a call: the call fails, one log line says
// what happened, the host is gone, the operation's later calls fail without
// a host and GetErrorStatus tells why. The next operation gets a new host,
// connected again as before.
struct HostFailure {
    const char* name;
    const char* roomText;  // what makes the fake library fail
    const char* logged;
};

class HostFailureTest : public HostedEncoderLibraryTest, public ::testing::WithParamInterface<HostFailure> {};

TEST_P(HostFailureTest, FailsTheOperationAndTheNextOneRunsOnANewConnectedHost)
{
    HostedEncoderLibrary& library = Make(FAKE_LIBRARY_PATH);
    library.BeginOperation();
    ASSERT_EQ(library.ConnectionType(1), 1);
    ASSERT_EQ(library.SetConfiguration("server", "user", "secret"), 1);
    const pid_t first = library.HostPid();

    library.BeginOperation();
    EXPECT_EQ(library.RenewGuestInfo(GetParam().roomText), 0);
    EXPECT_FALSE(Alive(first));
    EXPECT_EQ(library.HostPid(), -1);
    const std::vector<std::string> log = Log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_THAT(log[1], AllOf(HasSubstr(GetParam().logged), HasSubstr("RenewGuestInfo"),
                              HasSubstr(std::to_string(first)), HasSubstr("卡的状态未知")));
    EXPECT_EQ(library.EncodeCard("101", "a", "b", "", ""), 0);  // not retried, not sent
    EXPECT_EQ(Status(), std::make_pair(HostedEncoderLibrary::HostFailureCode, log[1]));
    EXPECT_EQ(notices, std::vector<std::string>{log[1]});

    std::filesystem::remove(Journal());
    library.BeginOperation();
    EXPECT_TRUE(Alive(library.HostPid()));
    EXPECT_NE(library.HostPid(), first);
    EXPECT_EQ(library.EncodeCard("101", "a", "b", "", ""), 1);
    EXPECT_EQ(JournalCalls(), (std::vector<Request>{{FunctionId::ConnectionType, {}, {1}},
                                                    {FunctionId::SetConfiguration, {"server", "user", "secret"}, {}},
                                                    {FunctionId::EncodeCard, {"101", "a", "b", "", ""}, {}}}));
}

INSTANTIATE_TEST_SUITE_P(Failures, HostFailureTest,
                         ::testing::Values(HostFailure{"Crash", "crash", "时崩溃"},
                                           HostFailure{"Abort", "abort", "时崩溃"},
                                           HostFailure{"ExitWithoutCrashFrame", "exit", "时意外退出"},
                                           HostFailure{"HangPastTheCallTimeout", "hang", "超过 1 秒没有返回"},
                                           // Seen at its end, not at the timeout, though its child holds the pipe.
                                           HostFailure{"ForkAChildAndExit", "forkexit", "时意外退出 (pid "},
                                           // Not told as killed by a signal: it had closed its output.
                                           HostFailure{"CloseItsOutputAndStay", "closeout", "关闭了输出但仍在运行"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HostedEncoderLibraryTest, AStopEndsACallThatHangsAndRefusesTheCallsAfterIt)
{
    HostedEncoderLibrary& library = Make(FAKE_LIBRARY_PATH);
    library.BeginOperation();
    const pid_t host = library.HostPid();
    std::jthread stop([&library] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        library.EndCallsBy(EncoderLibrary::Clock::now());
    });
    EXPECT_EQ(library.EncodeCard("hang", "a", "b", "", ""), 0);
    EXPECT_FALSE(Alive(host));
    EXPECT_THAT(Log().back(), AllOf(HasSubstr("接口停止时编码器库调用 EncodeCard 仍未返回"), HasSubstr("卡的状态未知")));

    library.BeginOperation();
    EXPECT_EQ(library.HostPid(), -1);  // no new host while stopping
    std::string room, checkIn, checkOut;
    std::int32_t state = 0;
    EXPECT_EQ(library.ReadCard(room, checkIn, checkOut, state), 0);
}

// A host that ends between operations, from outside or by a thread of its
// library: reaped and logged when it ends, told, and failing the health
// state until the next operation has a new host.
struct EndBetweenOperations {
    const char* name;
    const char* roomText;  // the call before the end
    bool killFromOutside;
    const char* cause;
};

class EndBetweenOperationsTest : public HostedEncoderLibraryTest,
                                 public ::testing::WithParamInterface<EndBetweenOperations> {};

TEST_P(EndBetweenOperationsTest, IsNoticedWhenItHappensAndTheNextOperationHasANewHost)
{
    HostedEncoderLibrary& library = Make(FAKE_LIBRARY_PATH);
    library.BeginOperation();
    ASSERT_EQ(library.SetConfiguration("server", "user", "secret"), 1);
    ASSERT_EQ(library.RenewGuestInfo(GetParam().roomText), 1);
    const pid_t first = library.HostPid();
    if (GetParam().killFromOutside)
        ::kill(first, SIGKILL);

    const std::string line = WaitForLine("编码器库进程在两次操作之间退出");
    EXPECT_EQ(line, "编码器库进程在两次操作之间退出 (pid " + std::to_string(first) + "，" + GetParam().cause +
                        ")，下一次操作时重新启动");
    EXPECT_TRUE(Reaped(first));
    EXPECT_FALSE(library.HostState()->Ok);
    EXPECT_THAT(library.HostState()->Detail, HasSubstr("host pid " + std::to_string(first) + " ended at "));
    {
        const std::lock_guard lock(mutex);
        EXPECT_EQ(notices, std::vector<std::string>{line});
    }

    std::filesystem::remove(Journal());
    library.BeginOperation();
    EXPECT_EQ(library.EncodeCard("101", "a", "b", "", ""), 1);
    EXPECT_NE(library.HostPid(), first);
    EXPECT_TRUE(library.HostState()->Ok);
    EXPECT_EQ(JournalCalls(), (std::vector<Request>{{FunctionId::SetConfiguration, {"server", "user", "secret"}, {}},
                                                    {FunctionId::EncodeCard, {"101", "a", "b", "", ""}, {}}}));
}

INSTANTIATE_TEST_SUITE_P(Ends, EndBetweenOperationsTest,
                         ::testing::Values(EndBetweenOperations{"KilledFromOutside", "101", true, "信号 9"},
                                           EndBetweenOperations{"ALibraryThreadCrashesLater", "crashlater", false,
                                                                "崩溃，信号 11 SIGSEGV"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HostedEncoderLibraryTest, WhatTheHostLeftRunningEndsWithIt)
{
    HostedEncoderLibrary& library = Make(FAKE_LIBRARY_PATH);
    library.BeginOperation();
    EXPECT_EQ(library.RenewGuestInfo("forkexit"), 0);
    const pid_t child = std::stoi(ReadBytes(Journal().string() + ".child"));
    EXPECT_TRUE(Ends(child));
}

// A host that never announces itself (a library's constructor that hangs)
// holds a stop no longer than a call that hangs does.
TEST_F(HostedEncoderLibraryTest, AStopEndsAStartThatHangs)
{
    const std::filesystem::path host = dir / "silent-host";
    WriteBytes(host, "#!/bin/sh\necho $$ > \"$0.pid\"\nexec sleep 600\n");
    std::filesystem::permissions(host, std::filesystem::perms::owner_all);
    HostedEncoderLibrary& library = Make(FAKE_LIBRARY_PATH, std::nullopt, host.string());
    std::jthread stop([this, &library, host] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!std::filesystem::exists(host.string() + ".pid") && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        library.EndCallsBy(EncoderLibrary::Clock::now());
    });
    library.BeginOperation();
    EXPECT_EQ(library.SetConfiguration("s", "u", "p"), 0);
    EXPECT_THAT(Status().second, HasSubstr("接口正在停止，启动未完成"));
    stop.join();
    EXPECT_TRUE(Ends(std::stoi(ReadBytes(host.string() + ".pid"))));
}

// A library that floods its error output: the file stays bounded while the
// host runs, and what came before is kept beside it.
TEST_F(HostedEncoderLibraryTest, TheHostsErrorOutputStaysBounded)
{
    HostedEncoderLibrary& library = Make(FAKE_LIBRARY_PATH);
    library.BeginOperation();
    EXPECT_EQ(library.RenewGuestInfo("flood"), 1);
    hosted.reset();
    const std::filesystem::path file = dir / "host.err";
    EXPECT_LE(std::filesystem::file_size(file), HostErrorOutput::Limit);
    ASSERT_TRUE(std::filesystem::exists(file.string() + ".1"));
    EXPECT_LE(std::filesystem::file_size(file.string() + ".1"), HostErrorOutput::Limit);
    EXPECT_GT(std::filesystem::file_size(file) + std::filesystem::file_size(file.string() + ".1"),
              HostErrorOutput::Limit);
}

// Writing to a host that has gone fails the write; the signal it raises
// must not end the program (ifprobe does not ignore SIGPIPE).
TEST(RvkHostChildTest, SendingToAHostThatHasGoneFailsWithoutEndingTheProgram)
{
    TempDir dir;
    RvkHostChild child({{"/bin/true"}, {}, dir / "err"});
    pollfd ended{child.EndDescriptor(), POLLIN, 0};
    ASSERT_EQ(::poll(&ended, 1, 20'000), 1);
    EXPECT_FALSE(child.Send(std::string(100'000, 'x')));
    sigset_t pending;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

// A host that cannot start: every operation fails and says why; the
// operator hears the reason once.
struct StartFailure {
    const char* name;
    std::string host;
    std::string library;
    std::optional<std::uint32_t> codePage;
    const char* reason;
};

class StartFailureTest : public HostedEncoderLibraryTest, public ::testing::WithParamInterface<StartFailure> {};

TEST_P(StartFailureTest, EveryOperationFailsWithTheReason)
{
    HostedEncoderLibrary& library = Make(GetParam().library, GetParam().codePage, GetParam().host);
    for (int operation = 0; operation < 2; ++operation) {
        library.BeginOperation();
        EXPECT_EQ(library.SetConfiguration("s", "u", "p"), 0);
        const auto [code, message] = Status();
        EXPECT_EQ(code, HostedEncoderLibrary::HostFailureCode);
        EXPECT_THAT(message, AllOf(HasSubstr("编码器库进程无法启动"), HasSubstr(GetParam().reason)));
    }
    EXPECT_EQ(Log().size(), 2u);
    EXPECT_EQ(notices.size(), 1u);
    EXPECT_FALSE(library.HostState()->Ok);
    EXPECT_THAT(JournalCalls(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, StartFailureTest,
    ::testing::Values(StartFailure{"NoSuchLibrary", RVKHOST_PATH, "/nonexistent/librvk7400.so", {}, "无法载入编码器库"},
                      StartFailure{"NoHostProgram", "/nonexistent/rvkhost", FAKE_LIBRARY_PATH, {}, "/nonexistent/rvkhost"},
                      StartFailure{"WrongCodePage", RVKHOST_PATH, FAKE_LIBRARY_PATH, 936u, "代码页是 0，不是 936"},
                      // What a loader says instead of starting the host (Wine's words) is quoted.
                      StartFailure{"WordsInsteadOfFrames", "/bin/echo", "wine: could not start the program", {},
                                   "应答无法识别，进程输出：“wine: could not start the program”"},
                      // A loader that ends at once says why on stderr (Wine: "failed to open …").
                      StartFailure{"EndsAtOnceSayingWhy", "/bin/ls", "/nonexistent/rvkhost.exe", {},
                                   "进程启动后即退出，退出码 2，错误输出：“/bin/ls: cannot access '/nonexistent/rvkhost.exe'"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HostedEncoderLibraryTest, AFunctionTheLibraryLacksFailsAloneAndTheHostStays)
{
    HostedEncoderLibrary& library = Make(FAKE_LIBRARY_WITHOUT_CANCEL_CARD_PATH);
    library.BeginOperation();
    EXPECT_THAT(Log(), ElementsAre(HasSubstr("缺少函数：CancelCard")));
    const pid_t host = library.HostPid();
    EXPECT_EQ(library.CancelCard(1), 0);
    EXPECT_THAT(Status().second, HasSubstr("没有函数 CancelCard"));
    library.BeginOperation();
    EXPECT_EQ(library.RenewGuestInfo("101"), 1);
    EXPECT_EQ(library.HostPid(), host);
}

} // namespace
