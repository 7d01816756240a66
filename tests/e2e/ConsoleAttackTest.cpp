// The installed lockgated's web console under attack from the LAN (other
// loopback addresses stand for other hosts) while the PMS keeps asking for
// cards: the service's memory, read from /proc, stays bounded, its
// descriptors too, the console still answers its owner, and every PMS
// request is answered. The PMS's latency during the attack is reported
// (never asserted: speed belongs to the benchmarks).
#include "config/InstallSettings.h"
#include "console/HttpServer.h"
#include "console/LoginLimiter.h"
#include "support/ConsolePage.h"
#include "support/DoorRequests.h"
#include "support/ProgramFolderFixture.h"
#include "support/RawHttp.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <thread>

using namespace std::chrono_literals;

namespace {

// A line "Name:   value kB" of /proc/PID/status, in KiB.
long StatusKiB(pid_t pid, const std::string& name)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with(name + ":"))
            return std::stol(line.substr(name.size() + 1));
    return -1;
}

std::size_t OpenDescriptors(pid_t pid)
{
    std::error_code ec;
    const auto entries = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
    return ec ? 0 : static_cast<std::size_t>(std::distance(std::filesystem::begin(entries), std::filesystem::end(entries)));
}

// PMS requests one after another, each on its own connection, until told to
// stop: how many were answered, how long each took, and the most memory the
// service held between them.
class PmsProbe {
public:
    PmsProbe(std::uint16_t port, std::string request, pid_t service)
        : port_(port), request_(std::move(request)), service_(service)
    {
        thread_ = std::thread([this] { Run(); });
    }
    ~PmsProbe() { Stop(); }

    void Stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }

    std::size_t Sent() const { return sent_; }
    long PeakKiB() const { return peakKiB_; }
    std::size_t Answered() const { return answered_; }
    // The q-quantile of the latencies, in ms.
    double Quantile(double q) const
    {
        if (latencies_.empty())
            return 0;
        std::vector<double> sorted = latencies_;
        std::sort(sorted.begin(), sorted.end());
        return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(q * static_cast<double>(sorted.size())))];
    }

private:
    void Run()
    {
        while (!stop_) {
            const auto start = std::chrono::steady_clock::now();
            ++sent_;
            try {
                TestClient pms(port_, 30);
                pms.Send(request_ + '\0');
                if (pms.ReadResponse())
                    ++answered_;
            } catch (const std::exception&) {
            }
            latencies_.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            peakKiB_ = std::max(peakKiB_, StatusKiB(service_, "VmRSS"));
            std::this_thread::sleep_for(5ms);
        }
    }

    const std::uint16_t port_;
    const std::string request_;
    const pid_t service_;
    long peakKiB_ = 0;
    std::atomic<bool> stop_{false};
    std::size_t sent_ = 0, answered_ = 0;
    std::vector<double> latencies_;
    std::thread thread_;
};

void Report(const std::string& what, const PmsProbe& probe, long baseKiB, long peakKiB)
{
    std::cout << "[ figures  ] " << what << ": PMS p50 " << probe.Quantile(0.5) << " ms, p99 " << probe.Quantile(0.99)
              << " ms, " << probe.Answered() << "/" << probe.Sent() << " answered; RSS " << baseKiB / 1024
              << " MiB before, peak " << peakKiB / 1024 << " MiB\n";
    ::testing::Test::RecordProperty(what + " PMS p99 ms", std::to_string(probe.Quantile(0.99)));
}

// Sends chunk after chunk until the server closes (or limit bytes went).
void SendUntilClosed(RawConnection& connection, const std::string& chunk, std::size_t limit)
{
    for (std::size_t sent = 0; sent < limit && connection.Send(chunk); sent += chunk.size()) {
    }
}

} // namespace

class ConsoleAttackTest : public ::testing::Test {
protected:
    ProgramFolderFixture folder;
    std::uint16_t port = FreePort();
    std::uint16_t consolePort = FreePort();
    std::unique_ptr<RunningProgram> service;

    void SetUp() override
    {
        ASSERT_TRUE(folder.Installed()) << ReadBytes(folder / "install.out");
        folder.WriteOptions(port, "[Console]\r\nPort=" + std::to_string(consolePort) + "\r\n");
        service = std::make_unique<RunningProgram>(folder / "lockgated", folder / "stderr.txt", "offscreen",
                                                   std::nullopt, std::vector<std::string>{},
                                                   std::vector<std::string>{});
        ASSERT_TRUE(ProgramFolderFixture::WaitForListener(port)) << Journal();
        ASSERT_TRUE(ProgramFolderFixture::WaitForListener(consolePort)) << Journal();
    }

    std::string Journal() const { return ReadBytes(folder / "stderr.txt"); }

    int OwnerStatus() const
    {
        httplib::Client client("127.0.0.1", consolePort);
        client.set_read_timeout(10, 0);
        const auto page = client.Get("/");
        return page ? page->status : 0;
    }

    std::string LoginToken() const
    {
        httplib::Client client("127.0.0.1", consolePort);
        const auto page = client.Get("/login");
        return page ? LoginTokenOf(page->body) : std::string();
    }
};

// Requests made to cost memory, and connections held open, all at once.
TEST_F(ConsoleAttackTest, CostlyRequestsAndHeldConnectionsLeaveMemoryAndThePmsAlone)
{
    // The test's own end of 3,000 connections needs the descriptors.
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    const pid_t pid = service->Pid();
    PmsProbe warmup(port, "<?xml version=\"1.0\"?><Request type=\"ReadCard\"/>", pid);
    std::this_thread::sleep_for(1s);
    warmup.Stop();
    const long baseKiB = StatusKiB(pid, "VmRSS");
    const std::size_t baseDescriptors = OpenDescriptors(pid);
    PmsProbe probe(port, "<?xml version=\"1.0\"?><Request type=\"ReadCard\"/>", pid);

    std::vector<std::future<void>> attacks;
    const std::string zeros(64 * 1024, '\0');
    // Compressed bodies (any coding), a chunked body, an unended request
    // line, 26,191 header lines: each streams until the server closes.
    for (int i = 0; i < 12; ++i)
        attacks.push_back(std::async(std::launch::async, [&, i] {
            const char* coding[] = {"gzip", "deflate", "br"};
            RawConnection connection(consolePort, "127.0.0.2");
            connection.Send(std::string("POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Encoding: ") +
                            coding[i % 3] + "\r\nContent-Length: 60000\r\n\r\n");
            SendUntilClosed(connection, zeros, 64u << 20);
        }));
    attacks.push_back(std::async(std::launch::async, [&] {
        RawConnection connection(consolePort, "127.0.0.3");
        connection.Send("POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n");
        SendUntilClosed(connection, "10000\r\n" + std::string(0x10000, 'a') + "\r\n", 256u << 20);
    }));
    attacks.push_back(std::async(std::launch::async, [&] {
        RawConnection connection(consolePort, "127.0.0.4");
        connection.Send("GET /");
        SendUntilClosed(connection, std::string(64 * 1024, 'a'), 256u << 20);
    }));
    attacks.push_back(std::async(std::launch::async, [&] {
        RawConnection connection(consolePort, "127.0.0.5");
        std::string lines = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        for (int i = 0; i < 26191; ++i)
            lines += "X-" + std::to_string(i) + ": a\r\n";
        connection.Send(lines + "\r\n");
        connection.ReadUntilClosed(30s);
    }));
    // Slow and idle sockets: 3,000 from one LAN address, 8 each from four more.
    std::vector<std::unique_ptr<RawConnection>> held;
    for (int i = 0; i < 3000; ++i)
        held.push_back(std::make_unique<RawConnection>(consolePort, "127.0.0.6"));
    for (int address = 7; address < 11; ++address)
        for (int i = 0; i < 8; ++i) {
            const std::string from = "127.0.0." + std::to_string(address);
            held.push_back(std::make_unique<RawConnection>(consolePort, from.c_str()));
            held.back()->Send("GET / HTTP/1.1\r\n");  // a head that never ends
        }
    const std::size_t attackDescriptors = OpenDescriptors(pid);
    const int ownerStatus = OwnerStatus();
    for (auto& attack : attacks)
        attack.get();
    held.clear();
    probe.Stop();
    const long peakKiB = std::max(probe.PeakKiB(), StatusKiB(pid, "VmRSS"));
    Report("costly requests and held connections", probe, baseKiB, peakKiB);

    EXPECT_EQ(ownerStatus, 200) << "the owner is served while the attack holds its sockets";
    EXPECT_EQ(probe.Answered(), probe.Sent()) << "every PMS request answered";
    EXPECT_LE(attackDescriptors, baseDescriptors + HttpLimits{}.Connections + 4)
        << "the console's descriptors are bounded";
    EXPECT_LT(peakKiB - baseKiB, 64 * 1024) << "memory bounded whatever the requests ask for";
    EXPECT_EQ(service->Terminate(), 0) << Journal();
}

// Wrong passwords from one address in parallel and from many addresses:
// at most the limits are hashed, one at a time, and the PMS is answered.
TEST_F(ConsoleAttackTest, PasswordGuessingLeavesThePmsAlone)
{
    const pid_t pid = service->Pid();
    {
        PmsProbe warmup(port, IssueCardRequest("01", "0"), pid);  // the first issues open the store
        std::this_thread::sleep_for(500ms);
    }
    const long baseKiB = StatusKiB(pid, "VmRSS");
    PmsProbe probe(port, IssueCardRequest("01", "0"), pid);
    std::vector<std::future<int>> guesses;
    for (int i = 0; i < 60; ++i) {
        const std::string from = "127.0.0." + std::to_string(11 + i % 30);
        const std::string token = LoginToken();
        guesses.push_back(std::async(std::launch::async, [this, from, token] {
            const std::string body = "password=wrong-guess&login=" + httplib::detail::encode_query_param(token);
            RawConnection connection(consolePort, from.c_str());
            connection.Send("POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                            "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\n\r\n" + body);
            connection.ReadUntilClosed(60s);
            return connection.Status();
        }));
    }
    int hashed = 0;
    for (auto& guess : guesses) {
        const int status = guess.get();
        EXPECT_TRUE(status == 401 || status == 429 || status == 503) << status;
        hashed += status == 401;
    }
    probe.Stop();
    const long peakKiB = std::max(probe.PeakKiB(), StatusKiB(pid, "VmRSS"));
    Report("password guessing", probe, baseKiB, peakKiB);
    EXPECT_LT(peakKiB - baseKiB, 100 * 1024) << "one 64 MiB hash at a time, never two";
    EXPECT_LE(hashed, static_cast<int>(LoginLimiter::MaxFailuresAll));
    EXPECT_EQ(probe.Answered(), probe.Sent());
    EXPECT_EQ(service->Terminate(), 0) << Journal();
    // Refusals are counted into a line per interval, not one each.
    const std::string log = folder.LogText();
    std::size_t refusalLines = 0;
    for (std::size_t at = log.find("次登录尝试"); at != std::string::npos; at = log.find("次登录尝试", at + 1))
        ++refusalLines;
    EXPECT_LE(refusalLines, 3u) << log;
}

// Four LAN addresses each spend their limit of wrong passwords, and with
// them the budget for all; the owner, whose browser has logged in before,
// still logs in from 127.0.0.1.
TEST_F(ConsoleAttackTest, GuessesFromFourAddressesDoNotLockOutTheOwner)
{
    const std::string password = InstallSettings::Load(folder.Path()).AdminPassword;
    httplib::Client owner("127.0.0.1", consolePort);
    owner.set_read_timeout(10, 0);
    const auto first = owner.Post("/login", httplib::Params{{"password", password}, {"login", LoginToken()}});
    ASSERT_TRUE(first);
    ASSERT_EQ(first->status, 303) << Journal();
    const std::string device = SetCookieOf(first->headers, "lockgate_device");
    ASSERT_FALSE(device.empty());

    for (int address = 2; address <= 5; ++address)
        for (std::size_t i = 0; i <= LoginLimiter::MaxFailures; ++i) {
            const std::string from = "127.0.0." + std::to_string(address);
            const std::string body =
                "password=wrong-guess&login=" + httplib::detail::encode_query_param(LoginToken());
            RawConnection connection(consolePort, from.c_str());
            connection.Send("POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                            "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\n\r\n" + body);
            ASSERT_TRUE(connection.ReadUntilClosed(60s));
            EXPECT_EQ(connection.Status(), i < LoginLimiter::MaxFailures ? 401 : 429) << from << " " << i;
        }
    const auto stranger = owner.Post("/login", httplib::Params{{"password", password}, {"login", LoginToken()}});
    ASSERT_TRUE(stranger);
    EXPECT_EQ(stranger->status, 429) << "a browser never seen meets the spent budget for all";
    const auto known = owner.Post("/login", {{"Cookie", device}},
                                  httplib::Params{{"password", password}, {"login", LoginToken()}});
    ASSERT_TRUE(known);
    EXPECT_EQ(known->status, 303) << "the owner's browser logs in";
    EXPECT_EQ(service->Terminate(), 0) << Journal();
}

// More than the cap per address of connections from 127.0.0.1 (every SSH
// tunnel and local browser) are served; the cap for all still holds.
TEST_F(ConsoleAttackTest, TheLoopbackAddressSharesOnlyTheCapForAll)
{
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    const pid_t pid = service->Pid();
    const std::size_t baseDescriptors = OpenDescriptors(pid);
    std::vector<std::unique_ptr<RawConnection>> held;
    for (std::size_t i = 0; i < 2 * HttpLimits{}.ConnectionsPerAddress; ++i) {
        held.push_back(std::make_unique<RawConnection>(consolePort, "127.0.0.1"));
        ASSERT_TRUE(held.back()->Connected());
    }
    EXPECT_EQ(OwnerStatus(), 200) << "served past the cap per address";

    for (std::size_t i = 0; i < 4 * HttpLimits{}.Connections; ++i)
        held.push_back(std::make_unique<RawConnection>(consolePort, "127.0.0.1"));
    EXPECT_EQ(OwnerStatus(), 0) << "the cap for all is full";
    EXPECT_LE(OpenDescriptors(pid), baseDescriptors + HttpLimits{}.Connections + 4)
        << "the console's descriptors stay bounded";
    held.clear();
    EXPECT_EQ(service->Terminate(), 0) << Journal();
}
