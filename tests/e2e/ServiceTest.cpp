// lockgated, the server without a window, as systemd runs it: its readiness,
// status and watchdog on a notification socket, its operator messages on
// standard error with the journal's priorities, its exit status when it
// cannot serve, and its health answer.
#include "support/ProgramFolderFixture.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstring>

using namespace std::chrono_literals;

namespace {

// What systemd would be told: a datagram socket named by NOTIFY_SOCKET.
class NotificationSocket {
public:
    explicit NotificationSocket(const std::filesystem::path& path) : path_(path)
    {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~NotificationSocket() { ::close(fd_); }

    bool Bound() const { return bound_; }
    std::string Variable() const { return "NOTIFY_SOCKET=" + path_.string(); }

    // The first notification holding part, waiting up to timeout; every one
    // received on the way is kept in Received.
    std::optional<std::string> WaitFor(const std::string& part, std::chrono::milliseconds timeout = 30s)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                    std::chrono::steady_clock::now());
            pollfd entry{fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0)
                return std::nullopt;
            char buffer[4096];
            const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
            if (got <= 0)
                continue;
            Received.emplace_back(buffer, static_cast<std::size_t>(got));
            if (Received.back().find(part) != std::string::npos)
                return Received.back();
        }
    }

    std::vector<std::string> Received;

private:
    std::filesystem::path path_;
    int fd_ = -1;
    bool bound_ = false;
};

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

} // namespace

class ServiceTest : public ::testing::Test {
protected:
    ProgramFolderFixture folder;
    std::uint16_t port = FreePort();
    std::uint16_t fiasPort = FreePort();

    void SetUp() override { ASSERT_TRUE(folder.Installed()) << ReadBytes(folder / "install.out"); }

    std::unique_ptr<RunningProgram> StartService(const std::vector<std::string>& environment = {})
    {
        return std::make_unique<RunningProgram>(folder / "lockgated", folder / "stderr.txt", "offscreen",
                                                std::nullopt, std::vector<std::string>{}, environment);
    }

    std::string Journal() { return ReadBytes(folder / "stderr.txt"); }

    // lockgated --health: its exit status and output.
    std::pair<int, std::string> Health()
    {
        const int rc = RunCommand({(folder / "lockgated").string(), "--health"}, folder / "health.out");
        return {rc, ReadBytes(folder / "health.out")};
    }
};

TEST_F(ServiceTest, TellsSystemdWhenReadyServesAndStopsOnSigterm)
{
    folder.WriteOptions(port);
    NotificationSocket systemd(folder / "notify.sock");
    ASSERT_TRUE(systemd.Bound());
    auto service = StartService({systemd.Variable(), "WATCHDOG_USEC=400000"});

    const std::optional<std::string> ready = systemd.WaitFor("READY=1");
    ASSERT_TRUE(ready) << Journal();
    EXPECT_TRUE(Contains(*ready, "STATUS=listening on 0.0.0.0:" + std::to_string(port))) << *ready;
    // Ready means serving: the listener takes a request at once.
    TestClient pms(port);
    pms.Send(std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Request type=\"ReadCard\"/>") + '\0');
    EXPECT_TRUE(pms.ReadResponse()) << Journal();
    // The accepting thread proves its life to the watchdog.
    EXPECT_TRUE(systemd.WaitFor("WATCHDOG=1", 2s)) << Journal();

    const auto [healthStatus, health] = Health();
    EXPECT_EQ(healthStatus, 0) << health;
    EXPECT_TRUE(Contains(health, "ok listener: accepting on 0.0.0.0:" + std::to_string(port) + "\n")) << health;
    EXPECT_TRUE(Contains(health, "ok encoder: connected\n")) << health;
    EXPECT_TRUE(Contains(health, "ok fias-link: off\n")) << health;

    EXPECT_EQ(service->Terminate(), 0) << Journal();
    EXPECT_TRUE(systemd.WaitFor("STOPPING=1", 1s));
    EXPECT_EQ(Journal(), "<6>门锁接口监听服务器已经启动...\n<6>接口监听服务器已经停止。\n");
    // Gone with the service: nothing answers health.
    EXPECT_FALSE(std::filesystem::exists(folder / "lockgated.sock"));
}

struct NotServingCase {
    const char* name;
    std::string options;  // further [SysOption] lines; the port is taken when empty
    std::string reason;  // as the journal says it; the taken port's when empty
    std::string logged;  // as the log says it; the journal's reason when empty
};

class ServiceNotServingTest : public ServiceTest, public ::testing::WithParamInterface<NotServingCase> {};

TEST_P(ServiceNotServingTest, EndsWithStatusOneAndSaysWhyInTheJournalAndTheLog)
{
    const NotServingCase& c = GetParam();
    std::optional<TestClient> holder;
    std::unique_ptr<RunningProgram> first;
    if (c.options.empty()) {
        folder.WriteOptions(port);
        first = StartService();
        ASSERT_TRUE(ProgramFolderFixture::WaitForListener(port)) << Journal();
    } else {
        folder.WriteOptions(port, c.options);
    }
    NotificationSocket systemd(folder / "notify.sock");
    RunningProgram second(folder / "lockgated", folder / "second.txt", "offscreen", std::nullopt, {},
                          {systemd.Variable()});

    EXPECT_EQ(second.Wait(30s), 1) << ReadBytes(folder / "second.txt");
    const std::string journal = ReadBytes(folder / "second.txt");
    const std::string reason = c.reason.empty() ? "端口 " + std::to_string(port) + " 已被其他程序占用" : c.reason;
    EXPECT_TRUE(Contains(journal, "<3>接口监听服务器没有启动：" + reason)) << journal;
    // Nothing that did not start is said to have started.
    EXPECT_FALSE(Contains(journal, "已经启动")) << journal;
    EXPECT_TRUE(Contains(folder.LogText(), c.logged.empty() ? reason : c.logged)) << folder.LogText();
    for (const std::string& notification : systemd.Received)
        EXPECT_FALSE(Contains(notification, "READY=1")) << notification;
    if (first) {
        // The one already serving goes on, and still answers health.
        EXPECT_TRUE(first->Running());
        EXPECT_EQ(Health().first, 0) << Health().second;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServiceNotServingTest,
    ::testing::Values(NotServingCase{"PortTakenByASecondInstance", "", "", ""},
                      NotServingCase{"ListenAddressNotAnAddress", "ListenAddress=front-desk\r\n",
                                     "Option.ini 中 ListenAddress 的值“front-desk”不是有效的 IP 地址",
                                     "ListenAddress 的值\"front-desk\"不是有效的 IP 地址，接口监听服务器没有启动"},
                      NotServingCase{"ListenAddressNotOnThisMachine", "ListenAddress=192.0.2.1\r\n",
                                     "地址 192.0.2.1 不是本机的地址，无法在端口 ", ""}),
    [](const ::testing::TestParamInfo<NotServingCase>& info) { return std::string(info.param.name); });

// The lock database refuses the site's password (the stand-in's account
// has another): the journal has the library's reason and health fails,
// until the card after the mend connects again.
TEST_F(ServiceTest, AFailedLockDatabaseConnectionReachesTheJournalAndHealthUntilMended)
{
    folder.WriteOptions(port);
    std::string output;
    ASSERT_EQ(folder.Encodersim("account TarvoTest not-the-sites", output), 0) << output;
    auto service = StartService();
    ASSERT_TRUE(ProgramFolderFixture::WaitForListener(port)) << Journal();

    const auto [failedStatus, failed] = Health();
    EXPECT_EQ(failedStatus, 1) << failed;
    EXPECT_TRUE(Contains(failed, "FAIL encoder: not connected\n")) << failed;
    const std::string refusal = Journal();
    EXPECT_TRUE(Contains(refusal, "<4>连接门锁服务器失败: ")) << refusal;
    EXPECT_TRUE(Contains(refusal, "(cannot connect to the lock database)\n")) << refusal;
    // The library's own words, as the log has them.
    const std::size_t start = refusal.find("<4>连接门锁服务器失败: ");
    ASSERT_NE(start, std::string::npos);
    const std::string line = refusal.substr(start + 3, refusal.find('\n', start) - start - 3);
    EXPECT_TRUE(Contains(folder.LogText(), line)) << folder.LogText();

    ASSERT_EQ(folder.Encodersim("account TarvoTest", output), 0) << output;
    TestClient pms(port);
    pms.Send(std::string("<Request type=\"ReadCard\"/>") + '\0');
    ASSERT_TRUE(pms.ReadResponse()) << Journal();
    const auto [mendedStatus, mended] = Health();
    EXPECT_TRUE(Contains(mended, "ok encoder: connected\n")) << mended;
    EXPECT_EQ(service->Terminate(), 0);
    EXPECT_TRUE(Contains(Journal(), "<4>连接门锁服务器成功 (connected to the lock database)\n")) << Journal();
}

TEST_F(ServiceTest, SettingProblemsReachTheJournalAsWarnings)
{
    folder.WriteOptions(port, "[Fias]\r\nMode=Client\r\nHost=127.0.0.1\r\nPort=" + std::to_string(fiasPort) +
                                  "\r\nEncoderCode=1\r\nDepartureTime=25:99\r\n");
    auto service = StartService();
    ASSERT_TRUE(ProgramFolderFixture::WaitForListener(port)) << Journal();
    EXPECT_EQ(service->Terminate(), 0);
    EXPECT_TRUE(Contains(Journal(), "<4>[Fias] DepartureTime=25:99 不是 HH:MM 时间 (not an HH:MM time)\n")) << Journal();
}

TEST_F(ServiceTest, KeyCardLinkUpAndDownReachTheJournalAndHealth)
{
    folder.WriteOptions(port, "[Fias]\r\nMode=Client\r\nHost=127.0.0.1\r\nPort=" + std::to_string(fiasPort) +
                                  "\r\nEncoderCode=1\r\n");
    auto service = StartService();
    ASSERT_TRUE(ProgramFolderFixture::WaitForListener(port)) << Journal();
    // Nobody on the link's port yet: the link is down, and health says so.
    const auto [downStatus, down] = Health();
    EXPECT_EQ(downStatus, 1) << down;
    EXPECT_TRUE(Contains(down, "FAIL fias-link: down\n")) << down;

    // The PMS side starts the link and ends it again.
    EXPECT_EQ(RunCommand({(folder / "pmsclient").string(), "fias", "--timeout", "20"}, folder / "pms.out"), 0)
        << ReadBytes(folder / "pms.out");
    EXPECT_EQ(service->Terminate(), 0);
    const std::string journal = Journal();
    EXPECT_TRUE(Contains(journal, "<5>FIAS 链路已建立: 127.0.0.1:" + std::to_string(fiasPort) + "\n")) << journal;
    EXPECT_TRUE(Contains(journal, "<5>FIAS 链路已断开: 127.0.0.1:" + std::to_string(fiasPort) + "\n")) << journal;
}

// A library call that never returns must not keep the service alive past
// systemd's stop timeout: the second SIGTERM ends it at once.
TEST_F(ServiceTest, SecondSigtermDuringAStuckStopEndsAtOnce)
{
    folder.WriteOptions(port);
    std::string output;
    ASSERT_EQ(folder.Encodersim("delay ReadCard 600000", output), 0) << output;
    auto service = StartService();
    ASSERT_TRUE(ProgramFolderFixture::WaitForListener(port)) << Journal();
    // The listener may answer before the encoder is open (a slow library
    // must not hold it back); a request then would be refused, not stuck.
    const auto opened = std::chrono::steady_clock::now() + 30s;
    while (!Contains(folder.LogText(), "连接门锁服务器成功") && std::chrono::steady_clock::now() < opened)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(Contains(folder.LogText(), "连接门锁服务器成功")) << folder.LogText();
    TestClient stuck(port);
    stuck.Send(std::string("<Request type=\"ReadCard\"/>") + '\0');
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!Contains(folder.LogText(), "执行操作->") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(Contains(folder.LogText(), "执行操作->")) << folder.LogText();

    service->Signal(SIGTERM);
    EXPECT_FALSE(service->Wait(1s).has_value());  // waits for the stuck request
    EXPECT_EQ(service->Terminate(10s), 128 + SIGTERM);
    EXPECT_TRUE(Contains(folder.LogText(), "关闭过程中再次收到终止信号(15)，立即退出")) << folder.LogText();
    EXPECT_TRUE(Contains(Journal(), "<3>关闭过程中再次收到终止信号(15)，立即退出\n")) << Journal();
}

TEST_F(ServiceTest, HealthWithoutARunningServiceFails)
{
    const auto [status, health] = Health();
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(Contains(health, "FAIL service: not running (" + (folder / "lockgated.sock").string())) << health;
}

// What an operator does without a display: check the settings, list them,
// change the administrator password through standard input. The data
// folder is chosen on the command line, apart from the programs.
TEST_F(ServiceTest, AdministrationCommandsWorkOnTheChosenDataFolder)
{
    TempDir data;
    std::filesystem::copy_file(folder / "Install.ini", data / "Install.ini");
    WriteBytes(data / "Option.ini", "[SysOption]\r\nDoorlockPortNo=" + std::to_string(port) + "\r\n");
    const std::string lockgated = (folder / "lockgated").string();
    const std::string dataDir = "--data-dir=" + data.Path().string();

    EXPECT_EQ(RunCommand({lockgated, dataDir, "--check"}, folder / "check.out"), 1);
    EXPECT_TRUE(Contains(ReadBytes(folder / "check.out"), "AllowedPmsAddresses")) << ReadBytes(folder / "check.out");
    WriteBytes(data / "Option.ini", "[SysOption]\r\nDoorlockPortNo=" + std::to_string(port) +
                                        "\r\nAllowedPmsAddresses=127.0.0.1\r\n");
    ::chmod((data / "Option.ini").c_str(), 0600);
    ::chmod((data / "Install.ini").c_str(), 0600);
    EXPECT_EQ(RunCommand({lockgated, dataDir, "--check"}, folder / "check.out"), 0) << ReadBytes(folder / "check.out");

    EXPECT_EQ(RunCommand({"/bin/sh", "-c", "printf 'Front desk 7\\n' | \"$0\" \"$1\" --set-admin-password", lockgated,
                          dataDir},
                         folder / "set.out"),
              0)
        << ReadBytes(folder / "set.out");
    EXPECT_EQ(RunCommand({lockgated, dataDir, "--settings"}, folder / "settings.out"), 0);
    const std::string settings = ReadBytes(folder / "settings.out");
    EXPECT_TRUE(Contains(settings, "SysOption.DoorlockPortNo=" + std::to_string(port) + "\n")) << settings;
    EXPECT_FALSE(Contains(settings, "Front desk 7")) << settings;
    EXPECT_FALSE(Contains(ReadBytes(data / "Option.ini"), "Front desk 7"));
    EXPECT_FALSE(std::filesystem::exists(folder / "Option.ini")) << "the program folder is left alone";
}

// An operator reads a day's log in UTF-8, from the log folder chosen apart.
TEST_F(ServiceTest, PrintsADaysLogInUtf8)
{
    TempDir logs;
    WriteBytes(logs / "20261216.LOG", Utf8ToGbk("2026-12-16 08:00:01 收到消息: \r\n  <Request/>\r\n"));
    const std::string lockgated = (folder / "lockgated").string();
    const std::string logDir = "--log-dir=" + logs.Path().string();

    EXPECT_EQ(RunCommand({lockgated, logDir, "--log", "20261216"}, folder / "log.out"), 0);
    EXPECT_EQ(ReadBytes(folder / "log.out"), "2026-12-16 08:00:01 收到消息: \n  <Request/>\n");
    EXPECT_EQ(RunCommand({lockgated, logDir, "--log", "20261215"}, folder / "log.out"), 1);
    EXPECT_EQ(RunCommand({lockgated, logDir, "--log", "../20261216"}, folder / "log.out"), 2);
}
