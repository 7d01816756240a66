#include "fias/FiasLinkService.h"

#include "common/Gbk.h"
#include "config/LogFile.h"
#include "config/SysOption.h"
#include "support/AnswerGate.h"
#include "support/FiasPeer.h"
#include "support/TempDir.h"
#include "support/FiasLinkRecords.h"
#include "support/TestClock.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// Answers KA|ASOK echoing KC and G#; AnswerBusy answers ASBY. While held,
// Answer waits until released.
class FakeKeyHandler final : public FiasKeyHandler, public AnswerGate {
public:
    FiasRecord Answer(const FiasRecord& request) override
    {
        Pass();
        {
            std::lock_guard lock(mutex_);
            ++answered_;
        }
        Passed();
        return Reply(request, "OK");
    }
    FiasRecord AnswerBusy(const FiasRecord& request) override
    {
        std::lock_guard lock(mutex_);
        ++answeredBusy_;
        return Reply(request, "BY");
    }

    int Answered()
    {
        std::lock_guard lock(mutex_);
        return answered_;
    }

    static FiasRecord Reply(const FiasRecord& request, const std::string& status)
    {
        FiasRecord answer("KA");
        answer.Add("AS", status).Add("KC", request.Value("KC").value_or("")).Add("G#", request.Value("G#").value_or(""));
        return answer;
    }

private:
    std::mutex mutex_;
    int answered_ = 0;
    int answeredBusy_ = 0;
};

class FiasLinkServiceTest : public ::testing::Test {
protected:
    // The protocol's waits, but quick reconnects; a test shortens the wait
    // it is about.
    FiasLinkServiceTest()
    {
        timings_.FirstRetry = 50ms;
        timings_.LastRetry = 200ms;
    }
    // A held handler would keep a stopping service waiting.
    ~FiasLinkServiceTest() override
    {
        handler_.Release();
        services_.clear();
    }

    FiasLinkService& MakeService(FiasSettings::LinkMode mode, std::uint16_t port, std::string allowed = "")
    {
        FiasSettings settings;
        settings.Mode = mode;
        settings.Host = "127.0.0.1";
        settings.Port = port;
        settings.CodePage = FiasSettings::LinkCodePage::Utf8;
        return *services_.emplace_back(std::make_unique<FiasLinkService>(
            settings, handler_, log_, std::move(allowed),
            [this](const std::string& line) {
                std::lock_guard lock(memoMutex_);
                memo_.push_back(line);
                memoChanged_.notify_all();
            },
            clock_, timings_));
    }

    // A client service started against the PMS, and the PMS's end of its
    // connection; empty when it never connected.
    std::unique_ptr<PmsPeer> ClientConnectedTo(PmsListener& pms)
    {
        MakeService(FiasSettings::LinkMode::Client, pms.Port()).Start();
        return pms.Accept();
    }

    // The same with the link brought up by the PMS.
    std::unique_ptr<PmsPeer> ClientLinkedTo(PmsListener& pms)
    {
        auto peer = ClientConnectedTo(pms);
        if (peer)
            peer->StartLink();
        return peer;
    }

    // Waits for a memo line starting with the text.
    bool AwaitMemo(const std::string& start, std::size_t occurrence = 1)
    {
        std::unique_lock lock(memoMutex_);
        return memoChanged_.wait_for(lock, Patience, [&] {
            std::size_t seen = 0;
            for (const std::string& line : memo_)
                seen += line.rfind(start, 0) == 0 ? 1 : 0;
            return seen >= occurrence;
        });
    }
    std::vector<std::string> Memo()
    {
        std::lock_guard lock(memoMutex_);
        return memo_;
    }

    std::string LogText() const { return GbkToUtf8(ReadBytes(log_.FileName())); }

    TempDir dir_;
    TSysOption options_{dir_ / "Option.ini", ""};
    TestClock clock_{DateTime::FromParts(2025, 3, 14, 10, 15, 1)};
    TLogFile log_{dir_.Path(), options_, clock_};
    FakeKeyHandler handler_;
    FiasLinkTimings timings_;
    std::mutex memoMutex_;
    std::condition_variable memoChanged_;
    std::vector<std::string> memo_;
    std::vector<std::unique_ptr<FiasLinkService>> services_;
};

const std::string KeyRequest = "KR|KC2|KTN|RN415|WSFRONT1|G#88412|";
const std::string KeyAnswer = "KA|ASOK|KC2|G#88412|";

// As the client: connects, answers the PMS's start, carries out a key
// record, describes itself again on a second LS, and ends with LE when
// stopped.
TEST_F(FiasLinkServiceTest, ClientLinkFromStartToEnd)
{
    PmsListener pms;
    FiasLinkService& service = MakeService(FiasSettings::LinkMode::Client, pms.Port());
    service.Start();
    auto peer = pms.Accept();
    ASSERT_TRUE(peer);
    peer->StartLink();
    ASSERT_TRUE(AwaitMemo("FIAS 链路已建立: 127.0.0.1:" + std::to_string(pms.Port())));

    peer->Send(KeyRequest);
    EXPECT_EQ(peer->Next(), KeyAnswer);

    peer->StartLink();  // LS again: the whole description again
    peer->Send(KeyRequest);
    EXPECT_EQ(peer->Next(), KeyAnswer);

    // Stop waits for the PMS's LE.
    std::thread pmsEnd([&] {
        EXPECT_EQ(peer->Next(), Le);
        peer->Send(Le);
    });
    service.Stop();
    pmsEnd.join();
    EXPECT_TRUE(peer->Closes());
    EXPECT_TRUE(AwaitMemo("FIAS 链路已断开: 127.0.0.1:"));

    const std::string log = LogText();
    EXPECT_NE(log.find("FIAS 收到: " + KeyRequest), std::string::npos);
    EXPECT_NE(log.find("FIAS 发送: " + KeyAnswer), std::string::npos);
    EXPECT_NE(log.find("FIAS 发送: " + Description[0]), std::string::npos);
    EXPECT_NE(log.find("FIAS 收到: " + Le), std::string::npos);
}

// A PMS that says nothing after the connection gets our LS; its LA is
// answered by LA and the link is up.
TEST_F(FiasLinkServiceTest, ClientSendsLsWhenThePmsIsSilent)
{
    timings_.StartWait = 300ms;
    PmsListener pms;
    auto peer = ClientConnectedTo(pms);
    ASSERT_TRUE(peer);
    peer->AnswerStart();
    EXPECT_TRUE(AwaitMemo("FIAS 链路已建立"));
    peer->Send(KeyRequest);
    EXPECT_EQ(peer->Next(), KeyAnswer);
}

// A PMS that is not there yet is tried again and again (the refusal logged
// once), and reached as soon as it listens.
TEST_F(FiasLinkServiceTest, ClientKeepsTryingUntilThePmsListens)
{
    PmsListener pms(false);
    FiasLinkService& service = MakeService(FiasSettings::LinkMode::Client, pms.Port());
    service.Start();
    const std::string refused = "FIAS 无法连接 127.0.0.1:" + std::to_string(pms.Port());
    const auto deadline = SteadyClock::now() + Patience;
    while (LogText().find(refused) == std::string::npos && SteadyClock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    std::this_thread::sleep_for(timings_.LastRetry * 2);  // a few more refused attempts
    pms.Listen();
    auto peer = pms.Accept();
    ASSERT_TRUE(peer);
    peer->StartLink();
    EXPECT_TRUE(AwaitMemo("FIAS 链路已建立"));

    const std::string log = LogText();
    const std::size_t first = log.find(refused);
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(log.find(refused, first + 1), std::string::npos);
}

// A silent PMS is checked with LS; one that answers stays, one that does
// not is dropped, and the client connects again.
TEST_F(FiasLinkServiceTest, KeepAliveDropsASilentPmsAndReconnects)
{
    timings_.IdleBeforeCheck = 400ms;
    timings_.CheckAnswerWait = 1s;
    PmsListener pms;
    auto peer = ClientLinkedTo(pms);
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->Next(), Ls);  // after IdleBeforeCheck
    peer->Send(La);               // not answered
    EXPECT_EQ(peer->Next(), Ls);  // the next check
    EXPECT_TRUE(peer->Closes());  // no answer: dead
    EXPECT_TRUE(AwaitMemo("FIAS 链路已断开"));

    auto again = pms.Accept();
    ASSERT_TRUE(again);
    again->StartLink();
    EXPECT_TRUE(AwaitMemo("FIAS 链路已建立", 2));
    EXPECT_NE(LogText().find("FIAS 对方在 1 秒内没有应答，断开连接"), std::string::npos);
}

// The PMS's LE is answered with LE; the connection closes and the client
// connects again.
TEST_F(FiasLinkServiceTest, PmsEndsTheLink)
{
    PmsListener pms;
    auto peer = ClientLinkedTo(pms);
    ASSERT_TRUE(peer);
    peer->Send(Le);
    EXPECT_EQ(peer->Next(), Le);
    EXPECT_TRUE(peer->Closes());
    auto again = pms.Accept();
    ASSERT_TRUE(again);
    again->StartLink();
    EXPECT_TRUE(AwaitMemo("FIAS 链路已建立", 2));
}

// The card is being written when the PMS goes away: its answer is sent
// once the PMS is back and the link is up again, not before.
TEST_F(FiasLinkServiceTest, AnswerMadeWhileThePmsIsAwayIsSentWhenItIsBack)
{
    PmsListener pms;
    auto peer = ClientLinkedTo(pms);
    ASSERT_TRUE(peer);
    handler_.Hold();
    peer->Send(KeyRequest);
    ASSERT_TRUE(handler_.AwaitAnswering());
    peer.reset();  // the PMS drops the connection
    ASSERT_TRUE(AwaitMemo("FIAS 链路已断开"));

    auto again = pms.Accept();
    ASSERT_TRUE(again);
    handler_.Release();
    again->Send(Ls);
    EXPECT_EQ(again->Next(Description.size()), Description);  // nothing before the link is up
    again->Send(La);
    EXPECT_EQ(again->Next(), KeyAnswer);
}

// A key record arriving while the worker carries out another is answered
// busy at once; the first one's answer follows when it is done.
TEST_F(FiasLinkServiceTest, SecondKeyRecordWhileTheFirstIsBusyIsAnsweredBusy)
{
    PmsListener pms;
    auto peer = ClientLinkedTo(pms);
    ASSERT_TRUE(peer);
    handler_.Hold();
    peer->Send(KeyRequest);
    ASSERT_TRUE(handler_.AwaitAnswering());
    peer->Send("KD|KC2|RN415|G#77|");
    EXPECT_EQ(peer->Next(), "KA|ASBY|KC2|G#77|");
    handler_.Release();
    EXPECT_EQ(peer->Next(), KeyAnswer);
    EXPECT_EQ(handler_.Answered(), 1);
}

// As the server: LS on accept, and a new PMS connection replaces the old.
TEST_F(FiasLinkServiceTest, ServerTakesOnePmsAtATime)
{
    FiasLinkService& service = MakeService(FiasSettings::LinkMode::Server, 0, "10.1.2.3; 127.0.0.1");
    service.Start();
    ASSERT_NE(service.ListeningPort(), 0);

    auto first = PmsPeer::Connect(service.ListeningPort());
    first->AnswerStart();
    EXPECT_TRUE(AwaitMemo("FIAS 链路已建立: 127.0.0.1:"));
    first->Send(KeyRequest);
    EXPECT_EQ(first->Next(), KeyAnswer);

    auto second = PmsPeer::Connect(service.ListeningPort());
    EXPECT_EQ(second->Next(), Ls);
    EXPECT_TRUE(first->Closes());
    second->Send(Ls);
    EXPECT_EQ(second->Next(Description.size()), Description);
    second->Send(La);
    second->Send(KeyRequest);
    EXPECT_EQ(second->Next(), KeyAnswer);
}

TEST_F(FiasLinkServiceTest, ServerRefusesAPeerNotAllowed)
{
    FiasLinkService& service = MakeService(FiasSettings::LinkMode::Server, 0, "127.0.0.2");
    service.Start();
    auto peer = PmsPeer::Connect(service.ListeningPort());
    EXPECT_EQ(peer->Next(), std::nullopt);
    EXPECT_TRUE(peer->Closes());
    service.Stop();
    EXPECT_NE(LogText().find("FIAS 拒绝了1个不在 AllowedPmsAddresses 中的地址的连接: 127.0.0.1"), std::string::npos);
    EXPECT_TRUE(Memo().empty());
}

TEST_F(FiasLinkServiceTest, ServerThatCannotListenThrows)
{
    FiasLinkService& first = MakeService(FiasSettings::LinkMode::Server, 0);
    first.Start();
    FiasLinkService& second = MakeService(FiasSettings::LinkMode::Server, first.ListeningPort());
    EXPECT_THROW(second.Start(), std::system_error);
}

// Stop does not wait more than EndWait for a PMS that does not answer LE.
TEST_F(FiasLinkServiceTest, StopGivesUpOnAPmsThatDoesNotEnd)
{
    timings_.EndWait = 300ms;
    FiasLinkService& service = MakeService(FiasSettings::LinkMode::Server, 0);
    service.Start();
    auto peer = PmsPeer::Connect(service.ListeningPort());
    peer->AnswerStart();
    const auto stopping = SteadyClock::now();
    service.Stop();
    EXPECT_LT(SteadyClock::now() - stopping, Patience);
    EXPECT_EQ(peer->Next(), Le);
    EXPECT_TRUE(peer->Closes());
}

// Stop returns promptly whatever the link is waiting for, with the
// protocol's own waits (minutes of keep-alive, a 30 s reconnect pause):
// it must not wait for them to run out.
TEST_F(FiasLinkServiceTest, StopReturnsPromptlyWhateverTheLinkWaitsFor)
{
    timings_ = {};
    timings_.EndWait = 300ms;      // the one wait Stop has to take
    timings_.FirstRetry = 30s;     // the pause after the first refused attempt
    const std::vector<std::string> situations = {"client between attempts", "client waiting for the PMS's LS",
                                                 "client linked, PMS never answers LE", "server, nobody connected",
                                                 "server linked"};
    for (const std::string& situation : situations) {
        SCOPED_TRACE(situation);
        PmsListener pms(situation != "client between attempts");
        std::unique_ptr<PmsPeer> peer;
        FiasLinkService* service = nullptr;
        if (situation.rfind("client", 0) == 0) {
            service = &MakeService(FiasSettings::LinkMode::Client, pms.Port());
            service->Start();
            if (situation == "client between attempts") {
                // The first attempt is refused, and the next is a pause away.
                std::this_thread::sleep_for(200ms);
            } else {
                peer = pms.Accept();
                ASSERT_TRUE(peer);
                if (situation == "client linked, PMS never answers LE")
                    peer->StartLink();
            }
        } else {
            service = &MakeService(FiasSettings::LinkMode::Server, 0);
            service->Start();
            if (situation == "server linked") {
                peer = PmsPeer::Connect(service->ListeningPort());
                peer->AnswerStart();
            }
        }
        const auto stopping = SteadyClock::now();
        service->Stop();
        EXPECT_LT(SteadyClock::now() - stopping, Patience);
    }
}

// Input that cannot be read is logged like refused peers: the first
// at once, the rest counted into one line per interval (here: at Stop).
TEST_F(FiasLinkServiceTest, UnreadableInputIsLoggedAtALimitedRate)
{
    PmsListener pms;
    auto peer = ClientLinkedTo(pms);
    ASSERT_TRUE(peer);
    std::string noise = "abc";
    for (int i = 0; i < 50; ++i)
        noise += FiasFrame("L|" + std::to_string(i)) + "\x02KR|" + std::to_string(i);
    peer->SendBytes(noise);
    peer->Send(KeyRequest);
    EXPECT_EQ(peer->Next(), KeyAnswer);

    auto count = [this](const std::string& start) {
        std::size_t lines = 0;
        for (std::size_t at = LogText().find(start); at != std::string::npos; at = LogText().find(start, at + 1))
            ++lines;
        return lines;
    };
    EXPECT_EQ(count(" FIAS 记录格式错误"), 1u);
    EXPECT_EQ(count(" FIAS 记录格式错误，已忽略1条: L|0\r\n"), 1u);
    EXPECT_EQ(count(" FIAS 丢弃了"), 1u);
    EXPECT_EQ(count(" FIAS 丢弃了1处无法成帧的输入: 被 STX 截断的记录\r\n"), 1u);

    std::thread pmsEnd([&] {
        EXPECT_EQ(peer->Next(), Le);
        peer->Send(Le);
    });
    services_.front()->Stop();
    pmsEnd.join();
    EXPECT_EQ(count(" FIAS 记录格式错误"), 2u);
    EXPECT_EQ(count(" FIAS 记录格式错误，已忽略49条: L|1, L|2, "), 1u);
    EXPECT_EQ(count(" FIAS 丢弃了"), 2u);
    EXPECT_EQ(count("处无法成帧的输入: 被 STX 截断的记录, 记录以外的字节\r\n"), 1u);
}

// A PMS that takes each link and drops it at once is reconnected to after
// a pause that keeps doubling: a short link does not start it again.
TEST_F(FiasLinkServiceTest, ShortLinksDoNotShortenTheReconnectPause)
{
    timings_.FirstRetry = 100ms;
    timings_.LastRetry = 1600ms;
    PmsListener pms;
    auto peer = ClientLinkedTo(pms);
    SteadyClock::time_point dropped;
    for (std::size_t link = 1; link <= 4; ++link) {
        ASSERT_TRUE(peer);
        ASSERT_TRUE(AwaitMemo("FIAS 链路已建立", link));
        peer.reset();  // pauses 100, 200, 400 and 800 ms follow
        dropped = SteadyClock::now();
        peer = pms.Accept();
        if (peer && link < 4)
            peer->StartLink();
    }
    ASSERT_TRUE(peer);
    EXPECT_GE(SteadyClock::now() - dropped, 750ms);
}

} // namespace
