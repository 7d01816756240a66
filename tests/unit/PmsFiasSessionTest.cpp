// pmsclient's key-card mode against lockgate's own side of the link over
// loopback: the link start in both roles, the key records and their
// answers, the code page on the wire, answers meant for others, and the
// exit codes when the link or an answer fails.
#include "client/FiasClient.h"
#include "client/FiasCommand.h"
#include "fias/FiasDoorlockKeys.h"
#include "fias/FiasLinkService.h"
#include "support/AnswerGate.h"
#include "support/DoorlockTestHost.h"
#include "support/RecordingDoorlock.h"
#include "support/TempDir.h"
#include "support/TestClock.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Holds the answers of the key handler it wraps until released, so that a
// test knows what the link does while a card is being written.
class GatedKeys final : public FiasKeyHandler, public AnswerGate {
public:
    explicit GatedKeys(FiasKeyHandler& keys) : keys_(keys) {}

    FiasRecord Answer(const FiasRecord& request) override
    {
        Pass();
        return keys_.Answer(request);
    }
    FiasRecord AnswerBusy(const FiasRecord& request) override { return keys_.AnswerBusy(request); }

private:
    FiasKeyHandler& keys_;
};

// lockgate's side of the link: its link service and key handler over a
// recording door-lock driver, on loopback. As the server it listens on a
// free port; as the client it connects to pmsclient's port.
class LockSide {
public:
    explicit LockSide(FiasSettings::LinkMode mode, std::uint16_t pmsPort = 0,
                      FiasSettings::LinkCodePage codePage = FiasSettings::LinkCodePage::Gbk)
    {
        Host.Host.DoorlockDriver = &Driver;
        Driver.IssuedCardNo = 5501;
        Driver.ReadDetails = {77, "415", DateTime::FromParts(2026, 12, 16, 14, 0),
                              DateTime::FromParts(2026, 12, 18, 12, 0)};
        FiasSettings settings;
        settings.Mode = mode;
        settings.Host = "127.0.0.1";
        settings.Port = pmsPort;
        settings.EncoderCode = "1";
        settings.CodePage = codePage;
        timings_.IdleBeforeCheck = 300ms;
        keys_ = std::make_unique<FiasDoorlockKeys>(Host.Host.DoorlockDriver, TCardIssuer(Host.Host), Host.Options,
                                                   Host.Clock, settings);
        Keys = std::make_unique<GatedKeys>(*keys_);
        service_ = std::make_unique<FiasLinkService>(settings, *Keys, Host.Log, "", nullptr, Host.Clock, timings_);
        service_->Start();
    }
    ~LockSide() { Stop(); }
    LockSide(const LockSide&) = delete;
    LockSide& operator=(const LockSide&) = delete;

    void Stop()
    {
        Keys->Release();
        StopLink();
    }
    // Stops the link service; with the handler held, returns once released.
    void StopLink() { service_->Stop(); }
    std::uint16_t Port() const { return service_->ListeningPort(); }

    // The record texts lockgate received, from its log.
    std::vector<std::string> Received() const
    {
        const std::string prefix = "FIAS 收到: ";
        std::vector<std::string> texts;
        for (const std::string& entry : Host.LogEntries())
            if (entry.starts_with(prefix))
                texts.push_back(entry.substr(prefix.size()));
        return texts;
    }
    std::vector<std::string> ReceivedTypes() const
    {
        std::vector<std::string> types;
        for (const std::string& text : Received())
            types.push_back(text.substr(0, 2));
        return types;
    }
    bool Logged(const std::string& part) const
    {
        for (const std::string& entry : Host.LogEntries())
            if (entry.find(part) != std::string::npos)
                return true;
        return false;
    }

    DoorlockTestHost Host;
    RecordingDoorlock Driver;
    std::unique_ptr<GatedKeys> Keys;

private:
    FiasLinkTimings timings_;
    std::unique_ptr<FiasDoorlockKeys> keys_;
    std::unique_ptr<FiasLinkService> service_;
};

// A socket listening on a free loopback port that never accepts.
int Listener(std::uint16_t& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd, 4);
    socklen_t length = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
    port = ntohs(addr.sin_port);
    return fd;
}

struct Outcome {
    int ExitCode;
    std::string Out;
    std::string Err;
};

const TestClock Clock(DateTime::FromParts(2026, 12, 16, 9, 0, 0));

Outcome RunPmsclient(std::vector<std::string_view> args)
{
    FiasCommand command = ParseFiasCommand(args);
    if (!command.EncoderCode)
        command.EncoderCode = "1";
    std::ostringstream out;
    std::ostringstream err;
    const int rc = RunFiasClient(command, Clock, out, err);
    return {rc, out.str(), err.str()};
}

// Runs pmsclient listening on a free loopback port; lockgate connects once
// the port file is there. before runs when lockgate is started.
Outcome RunListening(std::vector<std::string_view> args, std::unique_ptr<LockSide>& lock,
                     const std::function<void(LockSide&)>& before = {},
                     FiasSettings::LinkCodePage codePage = FiasSettings::LinkCodePage::Gbk)
{
    TempDir dir;
    const std::string portFile = (dir / "port").string();
    args.insert(args.begin(), {"--listen", "127.0.0.1:0", "--port-file", portFile});
    auto run = std::async(std::launch::async, [&] { return RunPmsclient(args); });
    std::uint16_t port = 0;
    while (port == 0 && run.wait_for(10ms) == std::future_status::timeout)
        if (std::filesystem::exists(portFile))
            port = static_cast<std::uint16_t>(std::stoi(ReadBytes(portFile)));
    if (port == 0)
        return run.get();
    lock = std::make_unique<LockSide>(FiasSettings::LinkMode::Client, port, codePage);
    if (before)
        before(*lock);
    return run.get();
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

} // namespace

TEST(PmsFiasSessionTest, ListensStartsTheLinkAndPrintsTheAnswer)
{
    std::unique_ptr<LockSide> lock;
    const Outcome outcome = RunListening({"--verbose", "new", "415", "261218"}, lock);
    EXPECT_EQ(outcome.ExitCode, 0) << outcome.Err;
    // pmsclient starts, answers the description's LA, sends its record and
    // ends the link.
    EXPECT_EQ(lock->ReceivedTypes(), (std::vector<std::string>{"LS", "LA", "KR", "LE"}));
    const std::vector<std::string> received = lock->Received();
    ASSERT_EQ(received.size(), 4u);
    EXPECT_EQ(received[2], "KR|KC1|KTN|RN415|WSPMSCLIENT|GD261218|DA261216|TI090000|");
    ASSERT_EQ(lock->Driver.Issues.size(), 1u);
    EXPECT_EQ(lock->Driver.Issues[0].RoomNo, "415");
    EXPECT_EQ(outcome.Out, "KA\nAS: OK\nCT: 制卡成功\nKC: 1\nWS: PMSCLIENT\nDA: 240501\nTI: 100000\n");
    EXPECT_TRUE(Contains(outcome.Err, "pmsclient: waiting for lockgate on 127.0.0.1:")) << outcome.Err;
    EXPECT_TRUE(Contains(outcome.Err, "\n> KR|KC1|KTN|RN415|")) << outcome.Err;
    EXPECT_TRUE(Contains(outcome.Err, "\n< LR|RIKZ|FLASCTKCRNWSDATIG#GNGDDT|\n")) << outcome.Err;
}

TEST(PmsFiasSessionTest, ConnectsToALockSideThatListens)
{
    LockSide lock(FiasSettings::LinkMode::Server);
    const Outcome outcome = RunPmsclient({"--connect", "127.0.0.1:" + std::to_string(lock.Port()), "--raw", "read"});
    EXPECT_EQ(outcome.ExitCode, 0) << outcome.Err;
    EXPECT_EQ(outcome.Out, "KZ|ASOK|CT读卡成功|KC1|WSPMSCLIENT|RN415|GD261218|DT12:00|DA240501|TI100000|\n");
    // lockgate's LS is answered with LS, which asks it to describe its records.
    EXPECT_EQ(lock.ReceivedTypes(), (std::vector<std::string>{"LS", "LA", "KZ", "LE"}));
}

TEST(PmsFiasSessionTest, TextIsConvertedToTheLinkCodePage)
{
    // 亅 is 81 7C in GBK: its trail byte is the separator, which always
    // ends a field on a GBK link, so lockgate sends the character as '?';
    // a UTF-8 link carries it as it is.
    for (const auto codePage : {FiasSettings::LinkCodePage::Gbk, FiasSettings::LinkCodePage::Utf8}) {
        const bool gbk = codePage == FiasSettings::LinkCodePage::Gbk;
        SCOPED_TRACE(gbk ? "GBK" : "UTF-8");
        std::unique_ptr<LockSide> lock;
        std::vector<std::string_view> args{"--guest", "张三", "new", "415"};
        if (!gbk)
            args.insert(args.begin(), {"--code-page", "UTF-8"});
        const Outcome outcome = RunListening(
            args, lock,
            [](LockSide& side) {
                side.Driver.IssueResult = false;
                side.Driver.FailureMessage = "写卡错误 亅";
            },
            codePage);
        EXPECT_EQ(outcome.ExitCode, 1) << outcome.Err;
        EXPECT_EQ(outcome.Out, std::string("KA\nAS: UR\nCT: 写卡错误 ") + (gbk ? "?" : "亅") +
                                   "\nKC: 1\nWS: PMSCLIENT\nDA: 240501\nTI: 100000\n");
        ASSERT_EQ(lock->Driver.Issues.size(), 1u);
        EXPECT_EQ(lock->Driver.Issues[0].GuestName, "张三");
    }
}

TEST(PmsFiasSessionTest, AnAnswerThatIsNotOkExitsWithOne)
{
    // The encoder works for somebody else: both records are answered busy.
    std::unique_ptr<LockSide> lock;
    const Outcome busy = RunListening({"--raw", "new", "415", "duplicate", "415"}, lock,
                                      [](LockSide& side) { side.Driver.HeldElsewhere = true; });
    EXPECT_EQ(busy.ExitCode, 1) << busy.Err;
    EXPECT_EQ(busy.Out, "KA|ASBY|CT编码器忙|KC1|WSPMSCLIENT|DA240501|TI100000|\n"
                        "KA|ASBY|CT编码器忙|KC1|WSPMSCLIENT|DA240501|TI100000|\n");

    const Outcome unserved = RunListening({"--kc", "7", "delete", "415"}, lock);
    EXPECT_EQ(unserved.ExitCode, 1) << unserved.Err;
    EXPECT_TRUE(Contains(unserved.Out, "AS: UR\nCT: 本机不服务编码器 7\nKC: 7\n")) << unserved.Out;
}

// Another desk's answer, made while its connection was gone, is sent when
// the link is up again: pmsclient's read must not take it for its own.
TEST(PmsFiasSessionTest, AnotherDesksAnswerLeftOnTheLinkIsIgnored)
{
    LockSide lock(FiasSettings::LinkMode::Server);
    lock.Keys->Hold();
    {
        const int desk = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(lock.Port());
        ASSERT_EQ(::connect(desk, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        const std::string frames = FiasFrame("LA|") + FiasFrame("KR|KC1|KTN|RN501|WSFRONT1|G#777|");
        ::send(desk, frames.data(), frames.size(), MSG_NOSIGNAL);
        ASSERT_TRUE(lock.Keys->AwaitAnswering());
        ::close(desk);
    }
    const auto patience = std::chrono::steady_clock::now() + 10s;
    while (!lock.Logged("FIAS 连接已关闭") && std::chrono::steady_clock::now() < patience)
        std::this_thread::sleep_for(10ms);
    lock.Keys->Release();  // the answer is kept until the link is up again

    const std::string connect = "127.0.0.1:" + std::to_string(lock.Port());
    const Outcome verbose = RunPmsclient({"--connect", connect, "--verbose", "--raw", "read"});
    EXPECT_EQ(verbose.ExitCode, 0) << verbose.Err;
    EXPECT_EQ(verbose.Out, "KZ|ASOK|CT读卡成功|KC1|WSPMSCLIENT|RN415|GD261218|DT12:00|DA240501|TI100000|\n");
    EXPECT_TRUE(Contains(verbose.Err, "\npmsclient: ignored an answer to another request: KA|ASOK|CT制卡成功|KC1|"
                                      "WSFRONT1|G#777|"))
        << verbose.Err;
}

// lockgate checks a silent PMS with LS while a card is being read; the
// check is answered and the answer still comes.
TEST(PmsFiasSessionTest, TheLinkAnswersLockgatesCheckInBetween)
{
    std::unique_ptr<LockSide> lock;
    const Outcome outcome = RunListening({"read"}, lock, [](LockSide& side) {
        side.Keys->Hold();
        ASSERT_TRUE(side.Keys->AwaitAnswering());
        std::this_thread::sleep_for(1s);  // past lockgate's IdleBeforeCheck of 300 ms
        side.Keys->Release();
    });
    EXPECT_EQ(outcome.ExitCode, 0) << outcome.Err;
    const std::vector<std::string> types = lock->ReceivedTypes();
    ASSERT_GE(types.size(), 5u);
    EXPECT_EQ(types[3], "LA");  // the check's answer, before the link ends
    EXPECT_EQ(types.back(), "LE");
}

TEST(PmsFiasSessionTest, AMissingLinkOrAnswerExitsWithTwo)
{
    // The second record is answered busy, the first never.
    std::unique_ptr<LockSide> lock;
    const Outcome unanswered = RunListening({"--timeout", "0.3", "new", "415", "delete", "415"}, lock,
                                            [](LockSide& side) { side.Keys->Hold(); });
    EXPECT_EQ(unanswered.ExitCode, 2);
    EXPECT_TRUE(Contains(unanswered.Err, "answer 2 of 2 did not come from 127.0.0.1:")) << unanswered.Err;
    EXPECT_TRUE(unanswered.Out.starts_with("--- answer 1 of 2\nKA\nAS: BY\n")) << unanswered.Out;

    // lockgate stops while the card is being written: it ends the link.
    std::thread stopping;
    const Outcome ended = RunListening({"new", "415"}, lock, [&stopping](LockSide& side) {
        side.Keys->Hold();
        ASSERT_TRUE(side.Keys->AwaitAnswering());
        stopping = std::thread([&side] { side.StopLink(); });
    });
    lock->Keys->Release();
    if (stopping.joinable())
        stopping.join();
    EXPECT_EQ(ended.ExitCode, 2);
    EXPECT_TRUE(Contains(ended.Err, "ended the link (LE)")) << ended.Err;

    // Connected, but nothing ever comes.
    std::uint16_t port = 0;
    const int silent = Listener(port);
    const Outcome quiet = RunPmsclient({"--timeout", "300ms", "--connect", "127.0.0.1:" + std::to_string(port), "read"});
    ::close(silent);
    EXPECT_EQ(quiet.ExitCode, 2);
    EXPECT_TRUE(Contains(quiet.Err, "did not come up within 300 ms")) << quiet.Err;

    // Nobody connects; nobody listens; nobody answers.
    const Outcome alone = RunPmsclient({"--timeout", "0.2", "--listen", "127.0.0.1:0", "read"});
    EXPECT_EQ(alone.ExitCode, 2);
    EXPECT_NE(alone.Err.find("nobody connected to 127.0.0.1:"), std::string::npos) << alone.Err;
    ::close(Listener(port));
    const Outcome refused = RunPmsclient({"--connect", "127.0.0.1:" + std::to_string(port), "read"});
    EXPECT_EQ(refused.ExitCode, 2);
    EXPECT_NE(refused.Err.find("cannot connect to 127.0.0.1:"), std::string::npos) << refused.Err;
}

TEST(PmsFiasSessionTest, WithoutCommandsTheLinkStartsAndEnds)
{
    std::unique_ptr<LockSide> lock;
    const Outcome outcome = RunListening({}, lock);
    EXPECT_EQ(outcome.ExitCode, 0) << outcome.Err;
    EXPECT_EQ(outcome.Out, "");
    const std::vector<std::string> received = lock->Received();
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[1].substr(0, 2), "LA");
    EXPECT_EQ(received[2], "LE|DA261216|TI090000|");
}
