// The router's part of the key-card link: which records go to which desk,
// how a desk's answer finds its request, and what the PMS hears when a
// desk is away, silent or gone. The desks and the PMS are sockets on
// loopback played by the test.
#include "common/Gbk.h"
#include "config/LogFile.h"
#include "config/SysOption.h"
#include "fias/FiasDeskLink.h"
#include "fias/FiasDeskRequests.h"
#include "fias/FiasLinkService.h"
#include "support/FiasLinkRecords.h"
#include "support/FiasPeer.h"
#include "support/TempDir.h"
#include "support/TestClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

FiasRecord Record(const std::string& text)
{
    return *FiasRecord::Parse(text);
}

// Which outstanding request an answer belongs to.
TEST(FiasDeskRequestsTest, AnAnswerBelongsToTheOldestRequestOfItsKindAndAsker)
{
    struct Case {
        const char* Answer;
        const char* Request;  // the one taken off, or "" for none
    };
    const std::vector<Case> cases = {
        {"KA|ASOK|KC2|WSFRONT1|G#7|", "KR|KC2|KTN|RN415|WSFRONT1|G#7|"},
        {"KA|ASOK|KC2|WSFRONT1|", "KD|KC2|RN415|WSFRONT1|"},
        {"KZ|ASOK|KC2|WSFRONT1|RN415|", "KZ|KC2|WSFRONT1|"},
        {"KA|ASOK|KC02|WSFRONT1|G#7|", ""},   // the code compared exactly
        {"KA|ASOK|KC2|WSFRONT2|G#7|", ""},    // another workstation
        {"KA|ASOK|KC2|WSFRONT1|G#8|", ""},    // another reservation
        {"KA|ASOK|KC2|WSBACK|G#7|", "KR|KC2|KTD|RN415|WSBACK|G#7|"},
        {"KZ|ASOK|KC2|WSBACK|G#7|", ""},      // a read's answer is no KA
    };
    for (const Case& c : cases) {
        FiasDeskRequests requests(1s);
        const auto now = SteadyClock::now();
        requests.Add(Record("KR|KC2|KTN|RN415|WSFRONT1|G#7|"), now);
        requests.Add(Record("KD|KC2|RN415|WSFRONT1|"), now);
        requests.Add(Record("KZ|KC2|WSFRONT1|"), now);
        requests.Add(Record("KR|KC2|KTD|RN415|WSBACK|G#7|"), now);
        const std::optional<FiasRecord> taken = requests.Match(Record(c.Answer));
        if (*c.Request == '\0') {
            EXPECT_FALSE(taken) << c.Answer;
            EXPECT_EQ(requests.Size(), 4u) << c.Answer;
        } else {
            EXPECT_EQ(taken, Record(c.Request)) << c.Answer;
            EXPECT_EQ(requests.Size(), 3u) << c.Answer;
        }
    }
}

TEST(FiasDeskRequestsTest, TwoRecordsForOneAskerAreTakenOffOldestFirst)
{
    FiasDeskRequests requests(1s);
    const auto now = SteadyClock::now();
    requests.Add(Record("KR|KC2|KTN|RN415|WSFRONT1|"), now);
    requests.Add(Record("KR|KC2|KTD|RN415|WSFRONT1|"), now + 1ms);
    EXPECT_EQ(requests.Match(Record("KA|ASBY|KC2|WSFRONT1|")), Record("KR|KC2|KTN|RN415|WSFRONT1|"));
    EXPECT_EQ(requests.Match(Record("KA|ASOK|KC2|WSFRONT1|")), Record("KR|KC2|KTD|RN415|WSFRONT1|"));
    EXPECT_FALSE(requests.Match(Record("KA|ASOK|KC2|WSFRONT1|")));
}

TEST(FiasDeskRequestsTest, OnlyRequestsPastTheBoundExpire)
{
    FiasDeskRequests requests(8s);
    const auto start = SteadyClock::now();
    requests.Add(Record("KR|KC2|KTN|RN415|WSFRONT1|"), start);
    requests.Add(Record("KZ|KC2|WSFRONT2|"), start + 3s);
    EXPECT_EQ(requests.NextDeadline(), start + 8s);
    EXPECT_TRUE(requests.Expired(start + 8s - 1ms).empty());
    EXPECT_EQ(requests.Expired(start + 8s), std::vector<FiasRecord>{Record("KR|KC2|KTN|RN415|WSFRONT1|")});
    EXPECT_EQ(requests.NextDeadline(), start + 11s);
    EXPECT_EQ(requests.TakeAll(), std::vector<FiasRecord>{Record("KZ|KC2|WSFRONT2|")});
    EXPECT_FALSE(requests.NextDeadline());
}

// The router plays the interface towards a desk: LS asks for the desk's
// description, LA makes the link alive, and the desk's later LS (its check
// after a silence) gets LA, never a new start.
TEST(FiasDeskLinkTest, StartsLikeTheInterfaceAndAnswersChecksWithLa)
{
    TestClock clock(DateTime::FromParts(2025, 3, 14, 10, 15, 1));
    FiasDeskLink link(FiasSettings::LinkCodePage::Utf8, clock);
    const auto now = SteadyClock::now();
    link.Open(now);
    EXPECT_FALSE(link.Send(Record("KZ|KC2|WSFRONT1|")));
    EXPECT_EQ(link.Receive(FiasFrame(Ls), now).Bytes, FiasFrame(Ls));
    std::string description;
    for (const std::string& record : Description)
        description += FiasFrame(record);
    FiasDeskLink::Actions up = link.Receive(description, now);
    EXPECT_EQ(up.Bytes, FiasFrame(La));
    EXPECT_TRUE(up.CameUp);
    EXPECT_EQ(link.Send(Record("KZ|KC2|WSFRONT1|")), FiasFrame("KZ|KC2|WSFRONT1|"));

    EXPECT_EQ(link.Receive(FiasFrame(Ls), now).Bytes, FiasFrame(La));
    EXPECT_TRUE(link.IsAlive());
    EXPECT_EQ(link.Receive(FiasFrame(La), now).Bytes, "");
    const FiasDeskLink::Actions answer = link.Receive(FiasFrame("KZ|ASOK|KC2|WSFRONT1|RN415|"), now);
    EXPECT_EQ(answer.Answers, std::vector<FiasRecord>{Record("KZ|ASOK|KC2|WSFRONT1|RN415|")});
    const FiasDeskLink::Actions end = link.Receive(FiasFrame(Le), now);
    EXPECT_EQ(end.Bytes, FiasFrame(Le));
    EXPECT_TRUE(end.Close);
}

// The own encoder's records are answered here; this handler says whose.
class OwnKeys final : public FiasKeyHandler {
public:
    FiasRecord Answer(const FiasRecord& request) override { return Reply(request, "OK"); }
    FiasRecord AnswerBusy(const FiasRecord& request) override { return Reply(request, "BY"); }

private:
    static FiasRecord Reply(const FiasRecord& request, const std::string& status)
    {
        FiasRecord answer("KA");
        return answer.Add("AS", status).Add("CT", "own").Add("KC", request.Value("KC").value_or(""));
    }
};

class FiasDeskRouterTest : public ::testing::Test {
protected:
    FiasDeskRouterTest()
    {
        timings_.FirstRetry = 50ms;
        timings_.LastRetry = 200ms;
        timings_.EndWait = 100ms;
        settings_.Mode = FiasSettings::LinkMode::Client;
        settings_.Host = "127.0.0.1";
        settings_.Port = pms_.Port();
        settings_.EncoderCode = "1";
        settings_.CodePage = FiasSettings::LinkCodePage::Utf8;
    }
    ~FiasDeskRouterTest() override { service_.reset(); }

    void AddDesk(const std::string& code, const PmsListener& desk)
    {
        settings_.Desks.push_back({code, "127.0.0.1", desk.Port()});
    }

    // Starts the router, brings the PMS's link up and returns the PMS's end.
    std::unique_ptr<PmsPeer> Start()
    {
        service_ = std::make_unique<FiasLinkService>(
            settings_, keys_, log_, "",
            [this](const std::string& line) {
                std::lock_guard lock(memoMutex_);
                memo_.push_back(line);
                memoChanged_.notify_all();
            },
            clock_, timings_);
        service_->Start();
        std::unique_ptr<PmsPeer> pms = pms_.Accept();
        if (pms)
            pms->StartLink();
        return pms;
    }

    // A desk's end of the router's connection, its link started as a
    // desk's FIAS server does it; waits until the router saw it come up.
    std::unique_ptr<PmsPeer> DeskLinked(PmsListener& listener, std::size_t times = 1)
    {
        std::unique_ptr<PmsPeer> desk = listener.Accept();
        if (!desk)
            return nullptr;
        desk->Send(Ls);
        EXPECT_EQ(desk->Next(), Ls);
        for (const std::string& record : Description)
            desk->Send(record);
        EXPECT_EQ(desk->Next(), La);
        EXPECT_TRUE(AwaitMemo("FIAS 前台链路已建立", times));
        return desk;
    }

    bool AwaitMemo(const std::string& start, std::size_t occurrence = 1)
    {
        std::unique_lock lock(memoMutex_);
        return memoChanged_.wait_for(lock, Patience, [&] {
            return static_cast<std::size_t>(std::count_if(memo_.begin(), memo_.end(), [&](const std::string& line) {
                       return line.rfind(start, 0) == 0;
                   })) >= occurrence;
        });
    }

    std::string LogText() const { return GbkToUtf8(ReadBytes(log_.FileName())); }

    TempDir dir_;
    TSysOption options_{dir_ / "Option.ini", ""};
    TestClock clock_{DateTime::FromParts(2025, 3, 14, 10, 15, 1)};
    TLogFile log_{dir_.Path(), options_, clock_};
    OwnKeys keys_;
    FiasLinkTimings timings_;
    FiasSettings settings_;
    PmsListener pms_;
    std::mutex memoMutex_;
    std::condition_variable memoChanged_;
    std::vector<std::string> memo_;
    std::unique_ptr<FiasLinkService> service_;
};

// Codes compared exactly: "01" is a desk's, "1" the router's own, "02"
// nobody's (refused by the own encoder's rules, as without desks). Each
// desk gets its record as the PMS sent it and its answer goes back as the
// desk made it; the two desks hold their records at the same time.
TEST_F(FiasDeskRouterTest, RoutesByExactCodeAndDesksWorkAtTheSameTime)
{
    PmsListener deskA, deskB;
    AddDesk("01", deskA);
    AddDesk("2", deskB);
    const std::unique_ptr<PmsPeer> pms = Start();
    ASSERT_TRUE(pms);
    const std::unique_ptr<PmsPeer> a = DeskLinked(deskA);
    const std::unique_ptr<PmsPeer> b = DeskLinked(deskB, 2);
    ASSERT_TRUE(a && b);

    pms->Send("KR|KC01|KTN|RN415|WSFRONT1|G#7|DA250314|TI101501|");
    pms->Send("KZ|KC2|WSFRONT2|");
    EXPECT_EQ(a->Next(), "KR|KC01|KTN|RN415|WSFRONT1|G#7|DA250314|TI101501|");
    EXPECT_EQ(b->Next(), "KZ|KC2|WSFRONT2|");
    // Both desks hold a record; the later one answers first.
    b->Send("KZ|ASOK|CTread|KC2|WSFRONT2|RN509|GD250316|");
    EXPECT_EQ(pms->Next(), "KZ|ASOK|CTread|KC2|WSFRONT2|RN509|GD250316|");
    a->Send("KA|ASOK|CTdone|KC01|WSFRONT1|G#7|DA250314|TI101502|");
    EXPECT_EQ(pms->Next(), "KA|ASOK|CTdone|KC01|WSFRONT1|G#7|DA250314|TI101502|");

    pms->Send("KZ|KC1|WSFRONT3|");
    EXPECT_EQ(pms->Next(), "KA|ASOK|CTown|KC1|");
    pms->Send("KZ|KC02|WSFRONT3|");
    EXPECT_EQ(pms->Next(), "KA|ASOK|CTown|KC02|");
    // Neither desk saw the last two.
    EXPECT_FALSE(a->Next(200ms));
    EXPECT_FALSE(b->Next(200ms));

    const std::string log = LogText();
    EXPECT_NE(log.find("FIAS 转发 KR 到编码器 01 的前台 127.0.0.1:" + std::to_string(deskA.Port()) + ": OK done"),
              std::string::npos)
        << log;
    const std::vector<FiasDeskState> states = service_->DeskStates();
    ASSERT_EQ(states.size(), 2u);
    EXPECT_TRUE(states[0].Up && states[1].Up);
    EXPECT_EQ(states[0].Routed[0], 1u);  // OK
}

// A desk that cannot be reached: the PMS hears UR naming it at once.
TEST_F(FiasDeskRouterTest, RecordForADeskThatIsDownIsAnsweredUrNamingTheDesk)
{
    PmsListener away(false);  // bound, not listening: connections are refused
    AddDesk("3", away);
    const std::unique_ptr<PmsPeer> pms = Start();
    ASSERT_TRUE(pms);
    pms->Send("KR|KC3|KTN|RN415|WSFRONT1|G#7|");
    EXPECT_EQ(pms->Next(), "KA|ASUR|CT编码器 3 的前台 127.0.0.1:" + std::to_string(away.Port()) +
                               " 未连接|KC3|WSFRONT1|G#7|DA250314|TI101501|");
    EXPECT_FALSE(service_->DeskStates().at(0).Up);
}

// A desk that keeps silent: UR after the bound; its late answer matches
// nothing any more and is dropped (and logged), and the next record's
// answer is the next thing the PMS hears.
TEST_F(FiasDeskRouterTest, SilentDeskIsAnsweredUrAfterTheBoundAndItsLateAnswerDropped)
{
    settings_.DeskTimeout = 300ms;
    PmsListener desk;
    AddDesk("2", desk);
    const std::unique_ptr<PmsPeer> pms = Start();
    ASSERT_TRUE(pms);
    const std::unique_ptr<PmsPeer> d = DeskLinked(desk);
    ASSERT_TRUE(d);

    pms->Send("KR|KC2|KTN|RN415|WSFRONT1|");
    EXPECT_EQ(d->Next(), "KR|KC2|KTN|RN415|WSFRONT1|");
    EXPECT_EQ(pms->Next(), "KA|ASUR|CT编码器 2 的前台 127.0.0.1:" + std::to_string(desk.Port()) +
                               " 1 秒未应答|KC2|WSFRONT1|DA250314|TI101501|");
    d->Send("KA|ASOK|KC2|WSFRONT1|");
    pms->Send("KZ|KC2|WSFRONT1|");
    EXPECT_EQ(d->Next(), "KZ|KC2|WSFRONT1|");
    d->Send("KZ|ASOK|KC2|WSFRONT1|RN415|");
    EXPECT_EQ(pms->Next(), "KZ|ASOK|KC2|WSFRONT1|RN415|");
    service_->Stop();
    EXPECT_NE(LogText().find("的1条应答没有对应的请求"), std::string::npos) << LogText();
}

// A desk that goes away with a record outstanding: the PMS hears UR at
// once, and the desk is served again as soon as it is back, on the same
// link to the PMS.
TEST_F(FiasDeskRouterTest, DeskThatDropsItsLinkIsAnsweredAndUsedAgainWhenBack)
{
    PmsListener desk;
    AddDesk("2", desk);
    const std::unique_ptr<PmsPeer> pms = Start();
    ASSERT_TRUE(pms);
    std::unique_ptr<PmsPeer> d = DeskLinked(desk);
    ASSERT_TRUE(d);

    pms->Send("KR|KC2|KTN|RN415|WSFRONT1|");
    EXPECT_EQ(d->Next(), "KR|KC2|KTN|RN415|WSFRONT1|");
    d.reset();
    EXPECT_EQ(pms->Next(), "KA|ASUR|CT编码器 2 的前台 127.0.0.1:" + std::to_string(desk.Port()) +
                               " 链路中断，结果不明|KC2|WSFRONT1|DA250314|TI101501|");
    EXPECT_TRUE(AwaitMemo("FIAS 前台链路已断开"));

    d = DeskLinked(desk, 2);
    ASSERT_TRUE(d);
    pms->Send("KR|KC2|KTD|RN415|WSFRONT1|");
    EXPECT_EQ(d->Next(), "KR|KC2|KTD|RN415|WSFRONT1|");
    d->Send("KA|ASOK|KC2|WSFRONT1|");
    EXPECT_EQ(pms->Next(), "KA|ASOK|KC2|WSFRONT1|");
}

} // namespace
