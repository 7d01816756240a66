#include "support/ProgramFolderFixture.h"

#include <gtest/gtest.h>

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <future>

using namespace std::chrono_literals;

class HostTest : public ::testing::Test {
protected:
    ProgramFolderFixture folder;
    std::uint16_t port = FreePort();
    void SetUp() override
    {
        ASSERT_TRUE(folder.Installed()) << ReadBytes(folder / "install.out");
        folder.WriteOptions(port);
    }

    int Encodersim(std::vector<std::string> args)
    {
        args.insert(args.begin(), (folder / "encodersim").string());
        return RunCommand(args, folder / "encodersim.out");
    }

    std::string Log() { return folder.LogText(); }

    // How often the day's log holds this entry, exactly (after its time stamp).
    long Logged(const std::string& entry)
    {
        const std::vector<std::string> entries = folder.LogEntries();
        return std::count(entries.begin(), entries.end(), entry);
    }

    bool WaitForLog(const std::string& text)
    {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (Log().find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        return Log().find(text) != std::string::npos;
    }
};

TEST_F(HostTest, ServesOnItsPortAndEndsWithStatusZeroOnSigterm)
{
    RunningProgram lockgate(folder / "lockgate", folder / "stderr.txt");
    ASSERT_TRUE(ProgramFolderFixture::WaitForListener(port)) << ReadBytes(folder / "stderr.txt");

    TestClient waiting(port);  // a PMS connection that sends nothing
    EXPECT_EQ(lockgate.Terminate(), 0) << ReadBytes(folder / "stderr.txt");
    EXPECT_TRUE(waiting.ClosedByServer());
    EXPECT_THROW(TestClient{port}, std::runtime_error);
}

// On SIGTERM the listener stops taking connections first; a request already
// running is carried out to its last log entry and answered, and only then
// does the process end. A connection waiting for its request closes at once.
TEST_F(HostTest, SigtermStopsTheListenerThenAnswersTheRunningRequestThenEnds)
{
    ASSERT_EQ(Encodersim({"delay", "ReadCard", "1500"}), 0);
    RunningProgram lockgate(folder / "lockgate", folder / "stderr.txt");
    ASSERT_TRUE(ProgramFolderFixture::WaitForListener(port)) << ReadBytes(folder / "stderr.txt");
    TestClient waiting(port);
    TestClient busy(port);
    busy.Send(std::string("<Request type=\"ReadCard\"/>") + '\0');
    ASSERT_TRUE(WaitForLog("执行操作->"));

    lockgate.Signal(SIGTERM);
    bool refused = false;
    while (!refused && lockgate.Running()) {
        try {
            TestClient late(port);
            std::this_thread::sleep_for(10ms);
        } catch (const std::runtime_error&) {
            refused = true;
        }
    }
    EXPECT_TRUE(refused);
    EXPECT_TRUE(waiting.ClosedByServer());
    EXPECT_TRUE(lockgate.Running());  // still inside ReadCard
    const auto answer = busy.ReadResponse();
    ASSERT_TRUE(answer);
    EXPECT_NE(answer->find("<ResultCode>"), std::string::npos) << *answer;
    EXPECT_TRUE(busy.ClosedByServer());
    EXPECT_EQ(lockgate.Wait(20s), 0) << ReadBytes(folder / "stderr.txt");
    EXPECT_TRUE(Log().ends_with("完成一次操作\r\n")) << Log();
}

// A library call that never returns must not keep lockgate alive: the
// second SIGTERM ends it at once, with a log line and a non-zero status.
TEST_F(HostTest, SecondSigtermDuringAStuckShutdownEndsAtOnce)
{
    ASSERT_EQ(Encodersim({"delay", "ReadCard", "600000"}), 0);
    RunningProgram lockgate(folder / "lockgate", folder / "stderr.txt");
    ASSERT_TRUE(ProgramFolderFixture::WaitForListener(port)) << ReadBytes(folder / "stderr.txt");
    TestClient stuck(port);
    stuck.Send(std::string("<Request type=\"ReadCard\"/>") + '\0');
    ASSERT_TRUE(WaitForLog("执行操作->"));

    lockgate.Signal(SIGTERM);
    EXPECT_FALSE(lockgate.Wait(1s).has_value());  // waits for the stuck request
    EXPECT_EQ(lockgate.Terminate(10s), 128 + SIGTERM);
    EXPECT_NE(Log().find("关闭过程中再次收到终止信号(15)，立即退出"), std::string::npos) << Log();
}

// Started with no display and no Qt platform chosen (over SSH, say), the
// window would run unseen, a taken port shown to nobody: it starts nothing,
// and its one line on standard error and its status say why.
TEST_F(HostTest, WithoutADisplayItExitsAtOnceAndNamesTheService)
{
    struct Case {
        const char* name;
        bool portTaken;
    };
    for (const Case& c : {Case{"port free", false}, Case{"port taken", true}}) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<RunningProgram> first;
        if (c.portTaken) {
            first = std::make_unique<RunningProgram>(folder / "lockgated", folder / "first.txt");
            ASSERT_TRUE(ProgramFolderFixture::WaitForListener(port)) << ReadBytes(folder / "first.txt");
        }
        const int status = RunCommand({"/usr/bin/env", "-u", "QT_QPA_PLATFORM", "-u", "DISPLAY", "-u",
                                       "WAYLAND_DISPLAY", (folder / "lockgate").string()},
                                      folder / "lockgate.out");
        EXPECT_EQ(status, 1);
        const std::string said = ReadBytes(folder / "lockgate.out");
        EXPECT_TRUE(said.starts_with("lockgate: 没有显示器 (no display")) << said;
        EXPECT_NE(said.find("lockgated"), std::string::npos) << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        if (first) {
            EXPECT_EQ(first->Terminate(), 0);
        } else {
            EXPECT_TRUE(folder.LogFiles().empty()) << Log();  // it started nothing
        }
    }
}

TEST_F(HostTest, SecondInstanceOnTheSamePortReportsTheBindErrorAndKeepsRunning)
{
    RunningProgram first(folder / "lockgate", folder / "first.txt");
    ASSERT_TRUE(ProgramFolderFixture::WaitForListener(port));

    RunningProgram second(folder / "lockgate", folder / "second.txt");
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    const std::string taken = "端口 " + std::to_string(port) + " 已被其他程序占用，接口监听服务器没有启动。";
    while (ReadBytes(folder / "second.txt").find(taken) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_NE(ReadBytes(folder / "second.txt").find("TarvoQuilo门锁接口: " + taken), std::string::npos)
        << ReadBytes(folder / "second.txt");
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(second.Running());

    EXPECT_EQ(second.Terminate(), 0);
    EXPECT_TRUE(first.Running());
    TestClient stillServed(port);
    EXPECT_EQ(first.Terminate(), 0);
}

// Runs body in a child process with a network of its own (its own loopback,
// where port 8886 is always free); the child's exit status, or nothing when
// this machine gives unprivileged processes no namespaces.
std::optional<int> InOwnNetwork(const std::function<int()>& body)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
            std::_Exit(77);
        ifreq loopback{};
        std::strcpy(loopback.ifr_name, "lo");
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        if (fd < 0 || ::ioctl(fd, SIOCGIFFLAGS, &loopback) != 0)
            std::_Exit(77);
        loopback.ifr_flags |= IFF_UP;
        if (::ioctl(fd, SIOCSIFFLAGS, &loopback) != 0)
            std::_Exit(77);
        ::close(fd);
        int status = 99;
        try {
            status = body();
        } catch (...) {
        }
        std::_Exit(status);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    if (WEXITSTATUS(status) == 77)
        return std::nullopt;
    return WEXITSTATUS(status);
}

TEST_F(HostTest, WithoutOptionIniItListensOnTheDefaultPort)
{
    std::filesystem::remove(folder / "Option.ini");
    const auto status = InOwnNetwork([this] {
        RunningProgram lockgate(folder / "lockgate", folder / "stderr.txt");
        if (!ProgramFolderFixture::WaitForListener(8886))
            return 1;
        if (lockgate.Terminate() != 0)
            return 2;
        return std::filesystem::exists(folder / "Option.ini") ? 3 : 0;
    });
    if (!status)
        GTEST_SKIP() << "no network namespace of its own on this machine";
    EXPECT_EQ(status, 0) << ReadBytes(folder / "stderr.txt");
}

// The listener's settings from Option.ini: a peer outside the allow-list is
// closed unanswered and logged; a listen address that is not an address
// starts no listener and is reported like a taken port, and logged.
TEST_F(HostTest, AllowListAndListenAddressFromOptionIni)
{
    folder.WriteOptions(port, "ListenAddress=127.0.0.1\r\nAllowedPmsAddresses=127.0.0.2\r\n");
    {
        RunningProgram lockgate(folder / "lockgate", folder / "stderr.txt");
        ASSERT_TRUE(ProgramFolderFixture::WaitForListener(port)) << ReadBytes(folder / "stderr.txt");
        TestClient foreign(port);
        foreign.Send(std::string("<Request type=\"ReadCard\"/>") + '\0');
        EXPECT_TRUE(foreign.ClosedByServer());
        EXPECT_EQ(foreign.ReadToEnd(), "");
        EXPECT_TRUE(WaitForLog("不在 AllowedPmsAddresses 中的地址的连接: 127.0.0.1")) << Log();
        EXPECT_EQ(lockgate.Terminate(), 0);
    }
    // Two refusals, each its own entry: the start-up probe's, logged at
    // once, and the request's, held back by the rate limit until the stop.
    EXPECT_EQ(Logged("拒绝了1个不在 AllowedPmsAddresses 中的地址的连接: 127.0.0.1"), 2) << Log();
    EXPECT_EQ(Log().find("执行操作->"), std::string::npos) << Log();
    for (const auto& log : folder.LogFiles())
        std::filesystem::remove(log);

    folder.WriteOptions(port, "ListenAddress=front-desk\r\n");
    RunningProgram lockgate(folder / "lockgate", folder / "stderr.txt");
    EXPECT_TRUE(WaitForLog("ListenAddress 的值\"front-desk\"不是有效的 IP 地址，接口监听服务器没有启动")) << Log();
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    const std::string refused = "TarvoQuilo门锁接口: Option.ini 中 ListenAddress 的值“front-desk”不是有效的 IP 地址";
    while (ReadBytes(folder / "stderr.txt").find(refused) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_NE(ReadBytes(folder / "stderr.txt").find(refused), std::string::npos)
        << ReadBytes(folder / "stderr.txt");
    EXPECT_THROW(TestClient{port}, std::runtime_error);
    EXPECT_EQ(lockgate.Terminate(), 0);
}

// Option.ini's share per address: a host at its share makes room by its own
// oldest connection that never sent a byte, and the newcomer is served.
// (They come from 127.0.0.2, so the start-up probe from 127.0.0.1 takes
// none of the share.)
TEST_F(HostTest, ConnectionsPerAddressFromOptionIni)
{
    folder.WriteOptions(port, "MaxConnectionsPerAddress=1\r\n");
    RunningProgram lockgate(folder / "lockgate", folder / "stderr.txt");
    ASSERT_TRUE(ProgramFolderFixture::WaitForListener(port)) << ReadBytes(folder / "stderr.txt");
    TestClient silent(port, 10, "127.0.0.2");
    TestClient second(port, 10, "127.0.0.2");
    second.Send(std::string("<Request type=\"ReadCard\"/>") + '\0');
    const auto answer = second.ReadResponse();
    ASSERT_TRUE(answer);
    EXPECT_NE(answer->find("<ResultCode>"), std::string::npos) << *answer;
    EXPECT_TRUE(silent.ClosedByServer());
    EXPECT_EQ(lockgate.Terminate(), 0);
    EXPECT_EQ(Logged("连接已满，为新连接关闭了1个从未发送数据的最早连接: 127.0.0.2"), 1) << Log();
    EXPECT_EQ(Logged("执行操作->"), 1) << Log();
}

// With few descriptors (prlimit), most of them already held by the window,
// the database and the encoder library, every connection is either served
// or closed at once: none waits unaccepted in the queue, and no request is
// carried out after its client has given up waiting for it.
TEST_F(HostTest, UnderASmallDescriptorLimitEveryConnectionIsServedOrClosed)
{
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers cannot work without a free descriptor: their check of
    // an object of a class with virtual functions goes through a pipe, and
    // without one it reports a fault that is none. The release build runs it.
    GTEST_SKIP() << "runs out of descriptors, which the sanitizers need";
#endif
    RunningProgram lockgate(folder / "lockgate", folder / "stderr.txt", "offscreen", 40);
    ASSERT_TRUE(ProgramFolderFixture::WaitForListener(port)) << ReadBytes(folder / "stderr.txt");
    // The descriptors lockgate holds.
    const auto held = [&] {
        const std::filesystem::path fds = "/proc/" + std::to_string(lockgate.Pid()) + "/fd";
        return std::distance(std::filesystem::directory_iterator(fds), std::filesystem::directory_iterator());
    };
    const auto heldAtStart = held();
    std::vector<std::unique_ptr<TestClient>> silent;
    for (int i = 0; i < 30; ++i)
        silent.push_back(std::make_unique<TestClient>(port));
    std::vector<std::unique_ptr<TestClient>> asking;
    for (int i = 0; i < 30; ++i) {
        asking.push_back(std::make_unique<TestClient>(port));
        asking.back()->Send(std::string("<Request type=\"ReadCard\"/>") + '\0');
    }
    // Each asking client waits 10 s for its answer (all at the same time),
    // then gives up.
    std::vector<std::future<std::string>> outcomes;
    for (const auto& client : asking)
        outcomes.push_back(std::async(std::launch::async, [&client]() -> std::string {
            if (client->ReadResponse())
                return "answered";
            return client->ClosedByServer() ? "closed" : "neither answered nor closed";
        }));
    long answered = 0;
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        const std::string outcome = outcomes[i].get();
        EXPECT_NE(outcome, "neither answered nor closed") << "client " << i;
        answered += outcome == "answered";
    }
    silent.clear();
    asking.clear();
    // Once the burst's connections are closed on both sides, the desk is
    // served again: the descriptors they held all came back.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (held() > heldAtStart && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    TestClient after(port);
    after.Send(std::string("<Request type=\"ReadCard\"/>") + '\0');
    EXPECT_TRUE(after.ReadResponse());
    EXPECT_EQ(lockgate.Terminate(), 0) << ReadBytes(folder / "stderr.txt");
    EXPECT_EQ(Logged("执行操作->"), answered + 1) << Log();
}
