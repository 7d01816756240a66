// The encoder library in a host process, end to end: the installed
// lockgated with [EncoderLibrary] Mode=Process and the stand-in library, and
// Mode=Wine with the Windows stand-in DLL under wine64, spoken to over
// loopback like a PMS.
#include "support/ClientDb.h"
#include "support/DoorRequests.h"
#include "support/ProgramFolderFixture.h"
#include "support/WindowsStandIn.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <regex>

namespace {

// The Windows side these tests run: x86_64 under wine64 here, or, with
// LOCKGATE_TEST_WINDOWS_ARCH=i686 on a machine that runs 32-bit code (the
// emulated machine of scripts/check-windows-i686.sh), the 32-bit host and
// stand-in under 32-bit Wine, as a site with the maker's DLL runs them.
std::string WindowsArch()
{
    const char* arch = std::getenv("LOCKGATE_TEST_WINDOWS_ARCH");
    return arch && *arch ? arch : "x86_64";
}

std::string WineLoader()
{
    return WindowsArch() == "i686" ? "/usr/lib/wine/wine" : "/usr/lib/wine/wine64";
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The pids of the hosts lockgated logged as started, in order.
std::vector<pid_t> HostPids(const std::string& log)
{
    std::vector<pid_t> pids;
    const std::regex started("编码器库进程已启动 \\(pid ([0-9]+)");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), started); it != std::sregex_iterator(); ++it)
        pids.push_back(std::stoi((*it)[1]));
    return pids;
}

bool ProcessExists(pid_t pid)
{
    return std::filesystem::exists("/proc/" + std::to_string(pid));
}

// The live processes (not zombies) whose environment names the Wine prefix.
std::vector<std::string> WineProcessesOf(const std::string& prefix)
{
    std::vector<std::string> found;
    const std::string entry = "WINEPREFIX=" + prefix + std::string(1, '\0');
    for (const auto& process : std::filesystem::directory_iterator("/proc")) {
        const std::string name = process.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string environment, stat;
        try {
            environment = ReadBytes(process.path() / "environ");
            stat = ReadBytes(process.path() / "stat");
        } catch (const std::exception&) {
            continue;  // gone meanwhile, or not ours
        }
        const std::size_t state = stat.rfind(") ");
        if ((environment + '\0').find(entry) != std::string::npos && state != std::string::npos &&
            stat[state + 2] != 'Z')
            found.push_back(name + " " + stat.substr(0, state + 1));
    }
    return found;
}

class EncoderHostTest : public ::testing::Test {
protected:
    ProgramFolderFixture folder;
    std::uint16_t port = FreePort();
    std::unique_ptr<RunningProgram> lockgated;

    void SetUp() override { ASSERT_TRUE(folder.Installed()) << ReadBytes(folder / "install.out"); }

    // Starts lockgated and waits for its listener and, unless told not to,
    // for the encoder library's start and connection (requests before it
    // are answered "not ready").
    void Start(const std::string& encoderLibrary, std::chrono::seconds wait = std::chrono::seconds(30),
               const std::string& moreOptions = "", bool waitForEncoder = true)
    {
        // The section comes first: it is the one read when the test run
        // adds its own.
        WriteBytes(folder / "Option.ini", "[EncoderLibrary]\r\n" + encoderLibrary + "[SysOption]\r\nDoorlockPortNo=" +
                                              std::to_string(port) + "\r\n" + moreOptions);
        lockgated = std::make_unique<RunningProgram>(folder / "lockgated", folder / "stderr.txt");
        ASSERT_TRUE(ProgramFolderFixture::WaitForListener(port, wait)) << ReadBytes(folder / "stderr.txt");
        if (waitForEncoder) {
            ASSERT_TRUE(WaitForLog(" 连接门锁服务器", wait)) << Log();
        }
    }

    // Waits until the log has the text, which something the test did makes
    // lockgated write.
    bool WaitForLog(const std::string& text, std::chrono::seconds wait = std::chrono::seconds(30))
    {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < deadline) {
            if (Contains(Log(), text))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    std::pair<int, std::string> Health()
    {
        const int status = RunCommand({(folder / "lockgated").string(), "--health"}, folder / "health.out");
        return {status, ReadBytes(folder / "health.out")};
    }

    std::optional<std::string> Exchange(const std::string& request, int timeoutSeconds = 10)
    {
        TestClient client(port, timeoutSeconds);
        client.Send(request + std::string(1, '\0'));
        return client.ReadResponse();
    }

    std::string Encodersim(const std::string& args)
    {
        std::string output;
        EXPECT_EQ(folder.Encodersim(args, output), 0) << args;
        return output;
    }

    std::string Log() { return folder.LogText(); }
};

TEST_F(EncoderHostTest, ACallPastItsTimeoutFailsTheRequestAndTheNextRequestRunsOnANewHost)
{
    Start("Mode=Process\r\nCallTimeoutSeconds=1\r\n");
    EXPECT_EQ(RunCommand({(folder / "lockgated").string(), "--health"}, folder / "health.out"), 0);
    const std::string health = ReadBytes(folder / "health.out");
    Encodersim("reset");
    Encodersim("delay EncodeCard 4000");
    EXPECT_EQ(Exchange(IssueCardRequest("01", "0")), Response("500", "发卡失败", 0));
    Encodersim("delay EncodeCard 0");
    const std::optional<std::string> second = Exchange(IssueCardRequest("02", "0"));
    ASSERT_TRUE(second);
    EXPECT_TRUE(Contains(*second, "<ResultCode>200</ResultCode>")) << *second;
    EXPECT_EQ(lockgated->Terminate(), 0);

    // The new host was connected again before the card was written.
    EXPECT_EQ(Encodersim("journal"),
              "CancelCard(0)\n"
              "RenewGuestInfo(\"01\")\n"
              "EncodeCard(\"01\", \"2026-12-16 14:00\", \"2026-12-18 12:00\", \"\", \"\")\n"
              "SetConfiguration(\"localhost\", \"TarvoTest\", <hidden>)\n"
              "CancelCard(0)\n"
              "RenewGuestInfo(\"02\")\n"
              "EncodeCard(\"02\", \"2026-12-16 14:00\", \"2026-12-18 12:00\", \"\", \"\")\n"
              "GetCardSnrAfterEncode(buffer)\n");
    const std::string log = Log();
    const std::vector<pid_t> hosts = HostPids(log);
    ASSERT_EQ(hosts.size(), 2u) << log;
    EXPECT_TRUE(Contains(health, "ok encoder-host: running, pid " + std::to_string(hosts[0]) + "\n")) << health;
    EXPECT_TRUE(Contains(log, " 编码器库调用 EncodeCard 超过 1 秒没有返回，已结束编码器库进程 (pid " +
                                  std::to_string(hosts[0]) + ")，卡的状态未知\r\n"))
        << log;
    EXPECT_TRUE(Contains(log, " 发卡失败，请检查房间号等参数是否正确\r\n"));
    EXPECT_FALSE(ProcessExists(hosts[0]));
    EXPECT_FALSE(ProcessExists(hosts[1]));
}

// A hotel's IT staff stop the service while the encoder hangs: the PMS gets
// its answer, the host is ended and the service exits well within the
// unit's 20 s.
TEST_F(EncoderHostTest, AStopDuringAHungCallAnswersThePmsEndsTheHostAndExits)
{
    Start("Mode=Process\r\n");
    Encodersim("reset");
    Encodersim("delay EncodeCard 60000");
    std::future<std::optional<std::string>> answer =
        std::async(std::launch::async, [this] { return Exchange(IssueCardRequest("01", "0")); });
    // The call has reached the library before the stop.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!Contains(Encodersim("journal"), "EncodeCard(") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    lockgated->Signal(SIGTERM);
    EXPECT_EQ(lockgated->Wait(std::chrono::seconds(10)), 0) << ReadBytes(folder / "stderr.txt");
    EXPECT_EQ(answer.get(), Response("500", "发卡失败", 0));

    const std::string log = Log();
    const std::vector<pid_t> hosts = HostPids(log);
    ASSERT_EQ(hosts.size(), 1u) << log;
    EXPECT_TRUE(Contains(log, " 接口停止时编码器库调用 EncodeCard 仍未返回，已结束编码器库进程 (pid " +
                                  std::to_string(hosts[0]) + ")，卡的状态未知\r\n"))
        << log;
    EXPECT_FALSE(ProcessExists(hosts[0]));
    EXPECT_TRUE(Contains(ReadBytes(folder / "stderr.txt"), "<4>接口停止时编码器库调用 EncodeCard 仍未返回"));
}

// A stop that signals every process of the service (systemd's default kill
// mode, or its SIGKILL at the stop's timeout) ends the host with it: that
// is the stop, not a host that died between calls.
class EncoderHostStopTest : public EncoderHostTest, public ::testing::WithParamInterface<int> {};

TEST_P(EncoderHostStopTest, AHostSignalledWithTheServiceIsNotReportedAsDied)
{
    Start("Mode=Process\r\n");
    const std::optional<std::string> card = Exchange(IssueCardRequest("01", "0"));
    ASSERT_TRUE(card);
    EXPECT_TRUE(Contains(*card, "<ResultCode>200</ResultCode>")) << *card;
    const std::vector<pid_t> hosts = HostPids(Log());
    ASSERT_EQ(hosts.size(), 1u) << Log();

    lockgated->Signal(SIGTERM);
    ::kill(hosts[0], GetParam());
    EXPECT_EQ(lockgated->Wait(std::chrono::seconds(20)), 0) << ReadBytes(folder / "stderr.txt");
    EXPECT_FALSE(Contains(Log(), "在两次操作之间退出")) << Log();
    EXPECT_FALSE(Contains(ReadBytes(folder / "stderr.txt"), "在两次操作之间退出")) << ReadBytes(folder / "stderr.txt");
    EXPECT_FALSE(ProcessExists(hosts[0]));
}

INSTANTIATE_TEST_SUITE_P(Signals, EncoderHostStopTest, ::testing::Values(SIGTERM, SIGKILL),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGTERM ? "Sigterm" : "Sigkill");
                         });

TEST_F(EncoderHostTest, SettingsItCannotUseFailEveryOperationInsteadOfFallingBack)
{
    Start("Mode=Dll\r\n");
    Encodersim("reset");
    EXPECT_EQ(Exchange(IssueCardRequest("01", "0")), Response("500", "发卡失败", 0));
    EXPECT_EQ(lockgated->Terminate(), 0);
    EXPECT_EQ(Encodersim("journal"), "");  // the linked stand-in was never called
    EXPECT_TRUE(Contains(Log(), "编码器库进程无法启动：[EncoderLibrary] Mode=Dll 无效，应为 InProcess、Process 或 Wine"));
    EXPECT_TRUE(Contains(ReadBytes(folder / "stderr.txt"), "<4>编码器库进程无法启动：[EncoderLibrary] Mode=Dll"));
}

// A host killed between two requests (the OOM killer, an operator): noticed
// when it dies, reaped, logged and told, health fails until a new host
// answers, and the next request is served by a new host.
TEST_F(EncoderHostTest, AHostKilledBetweenRequestsIsNoticedAndTheNextRequestIsServed)
{
    Start("Mode=Process\r\n");
    Encodersim("reset");
    const std::optional<std::string> first = Exchange(IssueCardRequest("01", "0"));
    ASSERT_TRUE(first);
    EXPECT_TRUE(Contains(*first, "<ResultCode>200</ResultCode>")) << *first;
    const std::vector<pid_t> before = HostPids(Log());
    ASSERT_EQ(before.size(), 1u) << Log();

    ::kill(before[0], SIGKILL);
    const std::string ended = "编码器库进程在两次操作之间退出 (pid " + std::to_string(before[0]) + "，信号 9)";
    ASSERT_TRUE(WaitForLog(ended)) << Log();
    EXPECT_FALSE(ProcessExists(before[0]));  // reaped, no zombie
    const auto [status, health] = Health();
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(Contains(health, "FAIL encoder-host: host pid " + std::to_string(before[0]) + " ended at ")) << health;

    const std::optional<std::string> second = Exchange(IssueCardRequest("02", "0"));
    ASSERT_TRUE(second);
    EXPECT_TRUE(Contains(*second, "<ResultCode>200</ResultCode>")) << *second;
    EXPECT_EQ(Health().first, 0);
    EXPECT_EQ(lockgated->Terminate(), 0);
    EXPECT_EQ(HostPids(Log()).size(), 2u) << Log();
    EXPECT_FALSE(Contains(Log(), "意外退出")) << Log();
    EXPECT_TRUE(Contains(ReadBytes(folder / "stderr.txt"), "<4>" + ended));
}

// The library hangs in the start-up's SetConfiguration: the listener serves
// at once, answering "not ready" (logged and told), and a stop during the
// hang answers every connection and ends well within the unit's 20 s.
TEST_F(EncoderHostTest, AHostHangingInItsStartNeitherHoldsTheListenerNorTheStop)
{
    Encodersim("reset");
    Encodersim("delay SetConfiguration 120000");
    Start("Mode=Process\r\nCallTimeoutSeconds=300\r\n", std::chrono::seconds(30), "", false);
    ASSERT_TRUE(WaitForLog("编码器库进程已启动")) << Log();
    EXPECT_EQ(Exchange(IssueCardRequest("01", "0")), Response("500", "发卡失败", 0));
    EXPECT_EQ(Exchange("<Request type=\"ReadCard\"/>"), Response("500", "读卡失败", 0));
    std::future<std::optional<std::string>> during =
        std::async(std::launch::async, [this] { return Exchange(IssueCardRequest("02", "0")); });
    EXPECT_EQ(during.get(), Response("500", "发卡失败", 0));
    TestClient waiting(port);  // a PMS connected, its request not sent yet

    lockgated->Signal(SIGTERM);
    EXPECT_EQ(lockgated->Wait(std::chrono::seconds(20)), 0) << ReadBytes(folder / "stderr.txt");
    const std::string log = Log();
    EXPECT_TRUE(Contains(log, " 编码器尚未就绪 (编码器库正在启动并连接门锁服务器)，未能发卡\r\n")) << log;
    EXPECT_TRUE(Contains(log, " 编码器尚未就绪 (编码器库正在启动并连接门锁服务器)，未能读卡\r\n")) << log;
    EXPECT_TRUE(Contains(log, "接口停止时编码器库调用 SetConfiguration 仍未返回")) << log;
    EXPECT_TRUE(Contains(ReadBytes(folder / "stderr.txt"), "<4>编码器尚未就绪"));
    for (const pid_t host : HostPids(log))
        EXPECT_FALSE(ProcessExists(host));
    EXPECT_EQ(Encodersim("journal"), "SetConfiguration(\"localhost\", \"TarvoTest\", <hidden>)\n");
}

// The host fails in GetCardSnrAfterEncode after EncodeCard wrote the card:
// the PMS's answer is the usual failure, the log says the card's state is
// unknown, and the issue record claims no card number.
TEST_F(EncoderHostTest, AHostFailingAfterTheCardIsWrittenLeavesItsStateUnknownAndClaimsNoNumber)
{
    Start("Mode=Process\r\nCallTimeoutSeconds=1\r\n", std::chrono::seconds(30),
          "[DoorlockOption]\r\nSaveDoorlockRecord=1\r\n");
    Encodersim("reset");
    Encodersim("delay GetCardSnrAfterEncode 4000");
    EXPECT_EQ(Exchange(IssueCardRequest("01", "0")), Response("500", "发卡失败", 0));
    EXPECT_EQ(lockgated->Terminate(), 0);

    const std::string log = Log();
    const std::vector<pid_t> hosts = HostPids(log);
    ASSERT_EQ(hosts.size(), 1u) << log;
    EXPECT_TRUE(Contains(log, " 编码器库调用 GetCardSnrAfterEncode 超过 1 秒没有返回，已结束编码器库进程 (pid " +
                                  std::to_string(hosts[0]) + ")，卡的状态未知\r\n"))
        << log;
    EXPECT_TRUE(Contains(log, " 发卡失败：卡已写入，但未能取得卡号，卡的状态未知 (")) << log;
    EXPECT_FALSE(Contains(log, "卡号不是有效的整数")) << log;
    EXPECT_EQ(RunSql(folder / "Client.db", "SELECT CardNo, RoomNo FROM T_IssueCardRecord"),
              (std::vector<std::vector<std::string>>{{"", "000101"}}));
}

// The Windows stand-in DLL in the Windows host under wine64. The tests
// share one Wine prefix in the build tree: a new one takes seconds to make.
class WineEncoderHostTest : public EncoderHostTest {
protected:
    void SetUp() override
    {
#ifndef LOCKGATE_WINDOWS_BUILD
        GTEST_SKIP() << "no mingw-w64 cross compilers: no Windows host nor stand-in DLL";
#endif
        if (!std::filesystem::exists(WineLoader()))
            GTEST_SKIP() << "no " << WineLoader();
        EncoderHostTest::SetUp();
    }

    std::filesystem::path Dll() const
    {
        return folder / "windows-stand-in" / ("rvk7400-standin-" + WindowsArch() + ".dll");
    }

    static std::string Prefix()
    {
        return (std::filesystem::path(LOCKGATE_BUILD_DIR) / "tests" / "e2e" / ("wine-prefix-" + WindowsArch())).string();
    }

    std::string WineSection(const std::string& more = "", const std::filesystem::path& library = {},
                            int callTimeout = 3) const
    {
        return "Mode=Wine\r\nLibrary=" + (library.empty() ? Dll() : library).string() + "\r\nWinePrefix=" + Prefix() +
               "\r\nCallTimeoutSeconds=" + std::to_string(callTimeout) + "\r\n" + more;
    }

    void StartWine(const std::string& more = "", const std::filesystem::path& library = {}, int callTimeout = 3,
                   bool waitForEncoder = true)
    {
        Start(WineSection(more, library, callTimeout), std::chrono::seconds(180), "", waitForEncoder);
    }

    // The prefix's wineserver, or -1.
    static pid_t WineServerPid()
    {
        for (const std::string& process : WineProcessesOf(Prefix()))
            if (Contains(process, " (wineserver"))
                return std::stoi(process);
        return -1;
    }

    WindowsStandIn StandIn() const { return WindowsStandIn(Dll().parent_path()); }
};

TEST_F(WineEncoderHostTest, IssuesReadsAndErasesAndComesBackAfterACrashAndAHang)
{
    StartWine();
    const std::optional<std::string> issued = Exchange(IssueCardRequest("八楼0801", "0"));
    ASSERT_TRUE(issued);
    EXPECT_TRUE(Contains(*issued, "<ResultCode>200</ResultCode><ResultMessage>发卡成功</ResultMessage>")) << *issued;
    EXPECT_EQ(Exchange("<Request type=\"ReadCard\"/>"), Response("200", "读卡成功", 1));

    StandIn().Crash("EncodeCard");
    EXPECT_EQ(Exchange(IssueCardRequest("0802", "0")), Response("500", "发卡失败", 0));
    StandIn().Clear();
    StandIn().Hang("ReadCard");
    EXPECT_EQ(Exchange("<Request type=\"ReadCard\"/>"), Response("500", "读卡失败", 0));
    StandIn().Clear();
    const std::optional<std::string> third = Exchange(IssueCardRequest("0803", "0"));
    ASSERT_TRUE(third);
    EXPECT_TRUE(Contains(*third, "<ResultCode>200</ResultCode>")) << *third;
    EXPECT_EQ(Exchange("<Request type=\"EraseCard\"/>"), Response("200", "注销卡成功 ", 0));
    EXPECT_EQ(lockgated->Terminate(), 0) << ReadBytes(folder / "stderr.txt");

    const std::vector<std::string> journal = StandIn().JournalLines();
    ASSERT_GE(journal.size(), 3u);
    EXPECT_EQ(journal[0], "SetConfiguration(\"localhost\", \"TarvoTest\", <hidden>)");
    EXPECT_EQ(journal[3], "EncodeCard(\"八楼0801\", \"2026-12-16 14:00\", \"2026-12-18 12:00\", \"\", \"\")");
    const std::string log = Log();
    const std::vector<pid_t> hosts = HostPids(log);
    EXPECT_EQ(hosts.size(), 3u) << log;  // the first, after the crash, after the hang
    EXPECT_TRUE(Contains(log, "编码器库进程在调用 EncodeCard 时崩溃 (pid ")) << log;
    EXPECT_TRUE(Contains(log, "异常 0xC0000005")) << log;
    EXPECT_TRUE(Contains(log, "编码器库调用 ReadCard 超过 3 秒没有返回")) << log;
    for (const pid_t host : hosts)
        EXPECT_FALSE(ProcessExists(host));
}

// A room whose GBK text has a backslash (0x5C) as a trail byte reaches the
// DLL as its bytes, a copy card is written beside the first, and the health
// line names the host under Wine.
TEST_F(WineEncoderHostTest, ARoomWithABackslashTrailByteAndACopyCardReachTheDllAsTheyAre)
{
    StartWine();
    // 淺 is 9C 5C in GBK.
    const std::optional<std::string> issued = Exchange(IssueCardRequest("淺0805", "0"));
    ASSERT_TRUE(issued);
    EXPECT_TRUE(Contains(*issued, "<ResultCode>200</ResultCode><ResultMessage>发卡成功</ResultMessage>")) << *issued;
    const std::optional<std::string> copy = Exchange(IssueCardRequest("淺0805", "1"));
    ASSERT_TRUE(copy);
    EXPECT_TRUE(Contains(*copy, "<ResultCode>200</ResultCode><ResultMessage>发卡成功</ResultMessage>")) << *copy;
    EXPECT_TRUE(Contains(ReadBytes(Dll().parent_path() / "standin-encoder.txt"), "room-gbk-hex=9C5C30383035\n"));
    EXPECT_EQ(RunCommand({(folder / "lockgated").string(), "--health"}, folder / "health.out"), 0);
    EXPECT_EQ(lockgated->Terminate(), 0) << ReadBytes(folder / "stderr.txt");

    const std::vector<std::string> journal = StandIn().JournalLines();
    const auto count = [&journal](const std::string& line) {
        return std::count(journal.begin(), journal.end(), line);
    };
    // The copy leaves the first card valid: the room's cards are renewed once.
    EXPECT_EQ(count("RenewGuestInfo(\"淺0805\")"), 1) << ::testing::PrintToString(journal);
    EXPECT_EQ(count("EncodeCard(\"淺0805\", \"2026-12-16 14:00\", \"2026-12-18 12:00\", \"\", \"\")"), 2)
        << ::testing::PrintToString(journal);
    const std::vector<pid_t> hosts = HostPids(Log());
    ASSERT_EQ(hosts.size(), 1u) << Log();
    EXPECT_TRUE(Contains(ReadBytes(folder / "health.out"), "ok encoder-host: running, pid " + std::to_string(hosts[0])))
        << ReadBytes(folder / "health.out");
}

// The service stopped while the DLL hangs: the PMS is answered, and
// neither the host nor any Wine process of the prefix is left.
TEST_F(WineEncoderHostTest, AStopDuringAHungCallAnswersAndLeavesNoWineProcessBehind)
{
    StartWine("", {}, 60);
    StandIn().Hang("EncodeCard");
    std::future<std::optional<std::string>> answer =
        std::async(std::launch::async, [this] { return Exchange(IssueCardRequest("0801", "0")); });
    const auto called = [this] {
        for (const std::string& line : StandIn().JournalLines())
            if (line.starts_with("EncodeCard("))
                return true;
        return false;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!called() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    lockgated->Signal(SIGTERM);
    EXPECT_EQ(lockgated->Wait(std::chrono::seconds(15)), 0) << ReadBytes(folder / "stderr.txt");
    EXPECT_EQ(answer.get(), Response("500", "发卡失败", 0));
    EXPECT_TRUE(Contains(Log(), "接口停止时编码器库调用 EncodeCard 仍未返回")) << Log();
    EXPECT_EQ(WineProcessesOf(Prefix()), std::vector<std::string>{});
}

// A second instance on the same folder gives up (its port is taken) and
// must not end the first one's Wine on its way out.
TEST_F(WineEncoderHostTest, ASecondInstanceThatGivesUpLeavesTheFirstOnesHostRunning)
{
    StartWine();
    RunningProgram second(folder / "lockgated", folder / "second.txt");
    EXPECT_EQ(second.Wait(std::chrono::seconds(120)), 1) << ReadBytes(folder / "second.txt");
    const std::optional<std::string> issued = Exchange(IssueCardRequest("0801", "0"));
    ASSERT_TRUE(issued);
    EXPECT_TRUE(Contains(*issued, "<ResultCode>200</ResultCode>")) << *issued << Log();
    EXPECT_EQ(lockgated->Terminate(), 0);
    EXPECT_EQ(HostPids(Log()).size(), 1u) << Log();  // the second gave up before starting one
}

TEST_F(WineEncoderHostTest, ALibraryThatDoesNotLoadFailsUntilItIsReplaced)
{
    // A DLL cut short: its header names the machine, Windows cannot load it.
    const std::filesystem::path broken = folder / "broken.dll";
    WriteBytes(broken, ReadBytes(Dll()).substr(0, 4096));
    StartWine("", broken);
    EXPECT_EQ(Exchange(IssueCardRequest("0801", "0")), Response("500", "发卡失败", 0));
    std::filesystem::copy_file(Dll(), broken, std::filesystem::copy_options::overwrite_existing);
    const std::optional<std::string> issued = Exchange(IssueCardRequest("0801", "0"));
    ASSERT_TRUE(issued);
    EXPECT_TRUE(Contains(*issued, "<ResultCode>200</ResultCode>")) << *issued;
    EXPECT_EQ(lockgated->Terminate(), 0);
    EXPECT_TRUE(Contains(Log(), "编码器库进程无法启动：无法载入编码器库")) << Log();
}

TEST_F(WineEncoderHostTest, AWineThatDoesNotGiveTheGbkCodePageIsRefused)
{
    // A loader that runs Wine in the C locale, with its wineserver beside it.
    const std::filesystem::path wine = folder / "wine-c";
    std::filesystem::create_directory(wine);
    WriteBytes(wine / "wine", "#!/bin/sh\nLC_ALL=C exec " + WineLoader() + " \"$@\"\n");
    std::filesystem::permissions(wine / "wine", std::filesystem::perms::owner_all);
    std::filesystem::create_symlink("/usr/lib/wine/wineserver", wine / "wineserver");
    StartWine("Wine=" + (wine / "wine").string() + "\r\n");
    EXPECT_EQ(Exchange(IssueCardRequest("0801", "0")), Response("500", "发卡失败", 0));
    EXPECT_EQ(lockgated->Terminate(), 0);
    EXPECT_TRUE(Contains(Log(), "编码器库进程的代码页是 1252，不是 936 (GBK)")) << Log();
    EXPECT_TRUE(StandIn().JournalLines().empty());
}

// Under Wine too: the DLL hangs in the start-up's SetConfiguration; the
// listener answers "not ready" meanwhile, and a stop during the hang
// answers, ends within the unit's 20 s and leaves no Wine process.
TEST_F(WineEncoderHostTest, AHostHangingInItsStartNeitherHoldsTheListenerNorTheStop)
{
    StandIn().Hang("SetConfiguration");
    StartWine("", {}, 300, false);
    ASSERT_TRUE(WaitForLog("编码器库进程已启动", std::chrono::seconds(180))) << Log();
    EXPECT_EQ(Exchange(IssueCardRequest("0801", "0")), Response("500", "发卡失败", 0));
    std::future<std::optional<std::string>> during =
        std::async(std::launch::async, [this] { return Exchange("<Request type=\"ReadCard\"/>"); });
    EXPECT_EQ(during.get(), Response("500", "读卡失败", 0));

    lockgated->Signal(SIGTERM);
    EXPECT_EQ(lockgated->Wait(std::chrono::seconds(20)), 0) << ReadBytes(folder / "stderr.txt");
    const std::string log = Log();
    EXPECT_TRUE(Contains(log, " 编码器尚未就绪 (编码器库正在启动并连接门锁服务器)，未能发卡\r\n")) << log;
    EXPECT_TRUE(Contains(log, "接口停止时编码器库调用 SetConfiguration 仍未返回")) << log;
    EXPECT_EQ(WineProcessesOf(Prefix()), std::vector<std::string>{});
}

// Under Wine too: a host killed between requests is noticed, health fails,
// and the next request runs on a new host.
TEST_F(WineEncoderHostTest, AHostKilledBetweenRequestsIsNoticedAndTheNextRequestIsServed)
{
    StartWine();
    const std::optional<std::string> first = Exchange(IssueCardRequest("0801", "0"));
    ASSERT_TRUE(first);
    EXPECT_TRUE(Contains(*first, "<ResultCode>200</ResultCode>")) << *first;
    const std::vector<pid_t> before = HostPids(Log());
    ASSERT_EQ(before.size(), 1u) << Log();

    ::kill(before[0], SIGKILL);
    ASSERT_TRUE(WaitForLog("编码器库进程在两次操作之间退出 (pid " + std::to_string(before[0]) + "，信号 9)")) << Log();
    EXPECT_FALSE(ProcessExists(before[0]));
    const auto [status, health] = Health();
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(Contains(health, "FAIL encoder-host: host pid " + std::to_string(before[0]) + " ended at ")) << health;

    const std::optional<std::string> second = Exchange(IssueCardRequest("0802", "0"));
    ASSERT_TRUE(second);
    EXPECT_TRUE(Contains(*second, "<ResultCode>200</ResultCode>")) << *second << Log();
    EXPECT_EQ(lockgated->Terminate(), 0);
    EXPECT_EQ(HostPids(Log()).size(), 2u) << Log();
}

// A wineserver stopped (SIGSTOP) under a running service: the next start
// pings it, fails at once and says so with the fix, in the log, the journal
// and the health; once it is ended, a new one serves.
TEST_F(WineEncoderHostTest, AStoppedWineServerIsDetectedAndToldWithTheFix)
{
    StartWine();
    const std::optional<std::string> first = Exchange(IssueCardRequest("0801", "0"));
    ASSERT_TRUE(first);
    EXPECT_TRUE(Contains(*first, "<ResultCode>200</ResultCode>")) << *first;
    const pid_t server = WineServerPid();
    ASSERT_GT(server, 0);
    // The server and the Wine processes that wait on it (services.exe and
    // the like, which outlive a killed server) go at the end whatever
    // happens.
    const std::vector<std::string> serverAndItsProcesses = WineProcessesOf(Prefix());
    const std::shared_ptr<void> killServer(nullptr, [&serverAndItsProcesses](void*) {
        for (const std::string& process : serverAndItsProcesses)
            ::kill(std::stoi(process), SIGKILL);
    });
    ::kill(server, SIGSTOP);
    const pid_t host = HostPids(Log()).at(0);
    ::kill(host, SIGKILL);
    ASSERT_TRUE(WaitForLog("编码器库进程在两次操作之间退出 (pid " + std::to_string(host))) << Log();

    EXPECT_EQ(Exchange(IssueCardRequest("0802", "0")), Response("500", "发卡失败", 0));
    const std::string told = "的 wineserver (pid " + std::to_string(server) +
                             ") 2 秒内没有应答 (已停止或挂起)；请结束它 (kill -9 " + std::to_string(server) +
                             ") 和该 Wine 环境中仍在等待它的进程";
    EXPECT_TRUE(Contains(Log(), told)) << Log();
    EXPECT_TRUE(Contains(ReadBytes(folder / "stderr.txt"), told));
    const auto [status, health] = Health();
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(Contains(health, "FAIL encoder-host: cannot start: Wine 环境 ")) << health;

    for (const std::string& process : serverAndItsProcesses)
        ::kill(std::stoi(process), SIGKILL);
    // A new wineserver and its first processes start under this request,
    // which in an emulated machine takes far longer than a call.
    const std::optional<std::string> after = Exchange(IssueCardRequest("0803", "0"), 120);
    ASSERT_TRUE(after) << Log();
    EXPECT_TRUE(Contains(*after, "<ResultCode>200</ResultCode>")) << *after << Log();
    EXPECT_EQ(lockgated->Terminate(), 0);
}

// Two services on one prefix: the second is refused with a clear message
// (the first's wineserver would end its host, and the reverse), and the
// first goes on serving on its own host.
TEST_F(WineEncoderHostTest, ASecondInstanceOnTheSamePrefixIsRefusedAndTheFirstKeepsServing)
{
    StartWine();
    const std::filesystem::path other = folder / "second";
    std::filesystem::create_directory(other);
    const std::uint16_t otherPort = FreePort();
    WriteBytes(other / "Option.ini", "[EncoderLibrary]\r\n" + WineSection() + "[SysOption]\r\nDoorlockPortNo=" +
                                         std::to_string(otherPort) + "\r\n");
    if (std::filesystem::exists(folder / "Install.ini"))
        std::filesystem::copy_file(folder / "Install.ini", other / "Install.ini");
    RunningProgram second(folder / "lockgated", folder / "second.txt", "offscreen", {},
                          {"--data-dir", other.string()});
    ASSERT_TRUE(ProgramFolderFixture::WaitForListener(otherPort, std::chrono::seconds(60)))
        << ReadBytes(folder / "second.txt");
    TestClient client(otherPort);
    client.Send(IssueCardRequest("0901", "0") + std::string(1, '\0'));
    EXPECT_EQ(client.ReadResponse(), Response("500", "发卡失败", 0));
    EXPECT_EQ(second.Terminate(), 0);
    EXPECT_TRUE(Contains(ReadBytes(folder / "second.txt"),
                         "Wine 环境 " + Prefix() + " 正由另一个程序 (pid " + std::to_string(lockgated->Pid()) +
                             ") 使用，一个 Wine 环境只能供一个 lockgate 程序使用"))
        << ReadBytes(folder / "second.txt");

    const std::optional<std::string> issued = Exchange(IssueCardRequest("0801", "0"));
    ASSERT_TRUE(issued);
    EXPECT_TRUE(Contains(*issued, "<ResultCode>200</ResultCode>")) << *issued << Log();
    EXPECT_EQ(lockgated->Terminate(), 0);
    EXPECT_EQ(HostPids(Log()).size(), 1u) << Log();
}

} // namespace
