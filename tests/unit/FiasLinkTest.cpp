#include "fias/FiasLink.h"

#include "common/Gbk.h"

#include "support/FiasLinkRecords.h"
#include "support/TestClock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Time = FiasLink::Time;

const std::string KeyRequest =
    "KR|KC2|KTN|RN415|WSFRONT1|DA250314|TI143210|G#88412|GNMeyer, Anna|GA250314|GD250317|DT11:00|KO1 0|";

std::string Framed(const std::vector<std::string>& texts)
{
    std::string bytes;
    for (const std::string& text : texts)
        bytes += FiasFrame(text);
    return bytes;
}

// The record texts in the bytes a call said to send.
std::vector<std::string> Sent(const FiasLink::Actions& actions)
{
    FiasFrameReader reader(FiasRecord::MaxSize);
    const FiasFrameReader::Result result = reader.Feed(actions.Bytes);
    EXPECT_EQ(result.DroppedFrames, 0u);
    EXPECT_EQ(result.StrayBytes, 0u);
    return result.Records;
}

std::vector<std::string> Texts(const std::vector<FiasRecord>& records)
{
    std::vector<std::string> texts;
    for (const FiasRecord& record : records)
        texts.push_back(record.Text());
    return texts;
}

bool Logged(const FiasLink::Actions& actions, const std::string& line)
{
    for (const std::string& entry : actions.LogLines)
        if (entry == line)
            return true;
    return false;
}

class FiasLinkTest : public ::testing::Test {
protected:
    FiasLink MakeLink(FiasLink::Role role, FiasSettings::LinkCodePage codePage = FiasSettings::LinkCodePage::Utf8)
    {
        return FiasLink(role, codePage, clock_);
    }

    // A client link brought to Alive the usual way: the PMS's LS, our
    // description, the PMS's LA.
    FiasLink AliveClient(FiasSettings::LinkCodePage codePage = FiasSettings::LinkCodePage::Utf8)
    {
        FiasLink link = MakeLink(FiasLink::Role::Client, codePage);
        link.Open(start_);
        link.Receive(FiasFrame(Ls), start_);
        link.Receive(FiasFrame(La), start_);
        EXPECT_TRUE(link.IsAlive());
        return link;
    }

    TestClock clock_{DateTime::FromParts(2025, 3, 14, 10, 15, 1)};
    const Time start_ = Time{} + 1h;
};

// The start of the reference exchange, as the client: the PMS's LS, our
// LD/LR/LA, the PMS's LA; then a key record reaches the caller and its
// answer goes out.
TEST_F(FiasLinkTest, ClientAnswersTheStartWithItsDescriptionAndComesUpOnLa)
{
    FiasLink link = MakeLink(FiasLink::Role::Client);
    EXPECT_TRUE(Sent(link.Open(start_)).empty());
    EXPECT_FALSE(link.IsAlive());

    const FiasLink::Actions described = link.Receive(FiasFrame(Ls), start_ + 100ms);
    EXPECT_EQ(Sent(described), Description);
    EXPECT_FALSE(described.CameUp);
    EXPECT_TRUE(Logged(described, "FIAS 收到: " + Ls));
    EXPECT_TRUE(Logged(described, "FIAS 发送: " + Description[0]));

    const FiasLink::Actions up = link.Receive(FiasFrame(La), start_ + 200ms);
    EXPECT_TRUE(up.CameUp);
    EXPECT_TRUE(Sent(up).empty());
    EXPECT_TRUE(link.IsAlive());

    // Two records and half of a third in one read; the rest follows.
    const std::string kd = "KD|KC2|RN415|WSFRONT1|DA250317|TI103000|G#88412|";
    const std::string kz = "KZ|KC2|WSFRONT1|DA250315|TI090000|";
    const std::string bytes = Framed({KeyRequest, kd, kz});
    const std::size_t cut = bytes.size() - 10;
    const FiasLink::Actions keys = link.Receive(bytes.substr(0, cut), start_ + 1s);
    EXPECT_EQ(Texts(keys.KeyRecords), (std::vector<std::string>{KeyRequest, kd}));
    EXPECT_EQ(Texts(link.Receive(bytes.substr(cut), start_ + 1s).KeyRecords), std::vector<std::string>{kz});

    const FiasRecord answer = *FiasRecord::Parse("KA|ASOK|CTKey encoded|KC2|WSFRONT1|G#88412|DA250314|TI143218|");
    const FiasLink::Actions sent = link.Send(answer, start_ + 2s);
    EXPECT_EQ(Sent(sent), std::vector<std::string>{answer.Text()});
    EXPECT_TRUE(Logged(sent, "FIAS 发送: " + answer.Text()));
}

// A client that hears nothing for 3 s sends LS; the reply decides whether
// the link describes itself again or just confirms with LA. The server
// sends LS at once.
TEST_F(FiasLinkTest, StartWithoutThePmsLs)
{
    struct Case {
        std::string name;
        FiasLink::Role role;
        std::string reply;
        std::vector<std::string> answer;
        bool aliveAfterReply;
    };
    const std::vector<Case> cases = {
        {"client, reply LS", FiasLink::Role::Client, Ls, Description, false},
        {"client, reply LA", FiasLink::Role::Client, La, {La}, true},
        {"server, reply LS", FiasLink::Role::Server, Ls, Description, false},
        {"server, reply LA", FiasLink::Role::Server, La, {La}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FiasLink link = MakeLink(c.role);
        Time sentLs = start_;
        if (c.role == FiasLink::Role::Client) {
            EXPECT_TRUE(Sent(link.Open(start_)).empty());
            EXPECT_EQ(link.NextDeadline(), start_ + 3s);
            EXPECT_TRUE(Sent(link.Tick(start_ + 2999ms)).empty());
            sentLs = start_ + 3s;
            EXPECT_EQ(Sent(link.Tick(sentLs)), std::vector<std::string>{Ls});
        } else {
            EXPECT_EQ(Sent(link.Open(start_)), std::vector<std::string>{Ls});
        }
        const FiasLink::Actions answered = link.Receive(FiasFrame(c.reply), sentLs + 1s);
        EXPECT_EQ(Sent(answered), c.answer);
        EXPECT_EQ(link.IsAlive(), c.aliveAfterReply);
        EXPECT_EQ(answered.CameUp, c.aliveAfterReply);
        if (!c.aliveAfterReply) {
            EXPECT_TRUE(link.Receive(FiasFrame(La), sentLs + 2s).CameUp);
            EXPECT_TRUE(link.IsAlive());
        }
    }
}

// Every LS, also while Alive, is answered by the whole description, and the
// link is not Alive until the PMS's LA: key records in between are ignored,
// answers kept and sent after the LA. An LA while Alive is not answered.
TEST_F(FiasLinkTest, LsAgainDescribesAgainAndLaWhileAliveIsNotAnswered)
{
    FiasLink link = AliveClient();
    EXPECT_TRUE(Sent(link.Receive(FiasFrame(La), start_ + 1s)).empty());
    EXPECT_TRUE(link.IsAlive());

    EXPECT_EQ(Sent(link.Receive(FiasFrame(Ls), start_ + 2s)), Description);
    EXPECT_FALSE(link.IsAlive());

    const FiasLink::Actions early = link.Receive(FiasFrame(KeyRequest), start_ + 3s);
    EXPECT_TRUE(early.KeyRecords.empty());
    EXPECT_TRUE(Logged(early, "FIAS 链路尚未建立，已忽略: " + KeyRequest));

    const FiasRecord answer = *FiasRecord::Parse("KA|ASOK|CTok|KC2|WSFRONT1|");
    const FiasLink::Actions kept = link.Send(answer, start_ + 4s);
    EXPECT_TRUE(Sent(kept).empty());
    EXPECT_EQ(link.KeptAnswers(), 1u);

    const FiasLink::Actions again = link.Receive(FiasFrame(La), start_ + 5s);
    EXPECT_FALSE(again.CameUp);  // up already on this connection: no second "up"
    EXPECT_EQ(Sent(again), std::vector<std::string>{answer.Text()});
    EXPECT_EQ(link.KeptAnswers(), 0u);
}

// Silence while Alive: after 4 minutes an LS; any record resets the watch;
// 30 s more silence after the LS closes the connection.
TEST_F(FiasLinkTest, KeepAliveChecksASilentPeerAndGivesUpOnIt)
{
    FiasLink link = AliveClient();
    EXPECT_EQ(link.NextDeadline(), start_ + 4min);
    EXPECT_TRUE(Sent(link.Tick(start_ + 4min - 1ms)).empty());
    EXPECT_EQ(Sent(link.Tick(start_ + 4min)), std::vector<std::string>{Ls});
    EXPECT_EQ(link.NextDeadline(), start_ + 4min + 30s);

    // The usual reply: LA, not answered; the watch starts again.
    EXPECT_TRUE(Sent(link.Receive(FiasFrame(La), start_ + 4min + 1s)).empty());
    EXPECT_TRUE(link.IsAlive());
    EXPECT_EQ(link.NextDeadline(), start_ + 8min + 1s);

    EXPECT_EQ(Sent(link.Tick(start_ + 8min + 1s)), std::vector<std::string>{Ls});
    EXPECT_FALSE(link.Tick(start_ + 8min + 30s).Close);
    const FiasLink::Actions dead = link.Tick(start_ + 8min + 31s);
    EXPECT_TRUE(dead.Close);
    EXPECT_TRUE(Sent(dead).empty());
    EXPECT_TRUE(Logged(dead, "FIAS 对方在 30 秒内没有应答，断开连接"));
    EXPECT_FALSE(link.IsOpen());
    EXPECT_EQ(link.NextDeadline(), std::nullopt);

    // A PMS that never answers the start is given up the same way.
    FiasLink silent = MakeLink(FiasLink::Role::Server);
    silent.Open(start_);
    EXPECT_TRUE(silent.Tick(start_ + 30s).Close);
}

TEST_F(FiasLinkTest, EndOfLinkBothWays)
{
    // The PMS ends: LE answered by LE, then the connection closes.
    FiasLink link = AliveClient();
    const FiasLink::Actions ended = link.Receive(FiasFrame(Le) + FiasFrame(KeyRequest), start_ + 1s);
    EXPECT_EQ(Sent(ended), std::vector<std::string>{Le});
    EXPECT_TRUE(ended.Close);
    EXPECT_TRUE(ended.KeyRecords.empty());  // nothing after the LE is taken
    EXPECT_FALSE(link.IsOpen());

    // We end: LE, then the PMS's LE closes without another LE...
    FiasLink ours = AliveClient();
    EXPECT_EQ(Sent(ours.End(start_ + 1s)), std::vector<std::string>{Le});
    EXPECT_TRUE(Sent(ours.End(start_ + 1s)).empty());  // once
    EXPECT_EQ(ours.NextDeadline(), start_ + 3s);
    const FiasLink::Actions late = ours.Receive(FiasFrame(Ls) + FiasFrame(KeyRequest), start_ + 1500ms);
    EXPECT_TRUE(Sent(late).empty());
    EXPECT_TRUE(late.KeyRecords.empty());
    const FiasLink::Actions answered = ours.Receive(FiasFrame(Le), start_ + 2s);
    EXPECT_TRUE(answered.Close);
    EXPECT_TRUE(Sent(answered).empty());

    // ... or 2 s without it.
    FiasLink unanswered = AliveClient();
    unanswered.End(start_);
    EXPECT_FALSE(unanswered.Tick(start_ + 1999ms).Close);
    EXPECT_TRUE(unanswered.Tick(start_ + 2s).Close);
}

// What cannot be read is dropped and reported for the (rate-limited) log;
// nothing is answered or carried out, and the link goes on.
TEST_F(FiasLinkTest, MalformedInputIsReportedAndSkipped)
{
    struct Case {
        std::string name;
        std::string bytes;
        std::vector<std::string> malformed;
        std::size_t cut, tooLong, stray;
    };
    const std::vector<Case> cases = {
        {"no record type", FiasFrame("L|DA1|"), {"L|DA1|"}, 0, 0, 0},
        {"short field", FiasFrame("KR|K|"), {"KR|K|"}, 0, 0, 0},
        {"control bytes in a link record", FiasFrame("LS|DA25\r\n0314|"), {"LS|DA25  0314|"}, 0, 0, 0},
        {"link record not UTF-8", FiasFrame("LS|DA\xB7\xBF|"), {"LS|DA??|"}, 0, 0, 0},
        {"bad type and bad bytes", FiasFrame("\xB7\xBF|\x01"), {"??|?"}, 0, 0, 0},
        {"long text shown cut", FiasFrame("L|" + std::string(100, 'x')), {"L|" + std::string(58, 'x')}, 0, 0, 0},
        {"frame cut by STX", "\x02KR|RN4" + FiasFrame("LA|"), {}, 1, 0, 0},
        {"too long", FiasFrame("KR|GN" + std::string(2000, 'x') + "|"), {}, 0, 1, 0},
        {"bytes outside frames", "abc", {}, 0, 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FiasLink link = AliveClient();
        const FiasLink::Actions actions = link.Receive(c.bytes, start_ + 1s);
        EXPECT_EQ(actions.Malformed, c.malformed);
        EXPECT_EQ(actions.CutFrames, c.cut);
        EXPECT_EQ(actions.LongFrames, c.tooLong);
        EXPECT_EQ(actions.StrayBytes, c.stray);
        EXPECT_TRUE(actions.KeyRecords.empty());
        EXPECT_TRUE(Sent(actions).empty());
        EXPECT_TRUE(link.IsAlive());
        EXPECT_EQ(Texts(link.Receive(FiasFrame(KeyRequest), start_ + 2s).KeyRecords),
                  std::vector<std::string>{KeyRequest});
    }
}

// A key record whose bytes are not text (a control byte on either link,
// bytes that are not UTF-8 on a UTF-8 link) is not carried out but
// answered UR at once, KC, WS and G# echoed: the PMS would otherwise wait
// for its timeout.
TEST_F(FiasLinkTest, UnreadableKeyRecordsAreAnsweredUr)
{
    const std::string refused = "ASUR|CT记录含有控制字符或无效的字节|";
    const std::string stamp = "DA250314|TI101501|";
    struct Case {
        FiasSettings::LinkCodePage codePage;
        std::string request;
        std::string answer;
    };
    const auto utf8 = FiasSettings::LinkCodePage::Utf8;
    const auto gbk = FiasSettings::LinkCodePage::Gbk;
    const std::vector<Case> cases = {
        {utf8, "KR|KC2|KTN|RN4\r\n15|WSW1|G#7|", "KA|" + refused + "KC2|WSW1|G#7|" + stamp},
        {utf8, "KR|KC2|KTN|RN415|WSW\tA|", "KA|" + refused + "KC2|WSW A|" + stamp},
        {utf8, "KD|KC2|RN415\x7F|WSW1|", "KA|" + refused + "KC2|WSW1|" + stamp},
        {utf8, "KD|KC2|RN\xB7\xBF|WSW1|", "KA|" + refused + "KC2|WSW1|" + stamp},
        {utf8, "KR|KC\xFF|KTN|RN415|WSW1|", "KA|" + refused + "KC?|WSW1|" + stamp},
        {utf8, "KZ|KC2|WSW1|GN\xE6\x88|", "KZ|" + refused + "KC2|WSW1|RN|" + stamp},
        {gbk, "KR|KC2|KTN|RN415\x01|WSW1|", "KA|" + refused + "KC2|WSW1|" + stamp},
        {gbk, "KZ|KC2|WS\xB7\xBF\n|", "KZ|" + refused + "KC2|WS房 |RN|" + stamp},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        FiasLink link = AliveClient(c.codePage);
        const FiasLink::Actions actions = link.Receive(FiasFrame(c.request), start_ + 1s);
        EXPECT_TRUE(actions.KeyRecords.empty());
        EXPECT_EQ(actions.Malformed.size(), 1u);
        EXPECT_EQ(Sent(actions), std::vector<std::string>{c.codePage == gbk ? Utf8ToGbk(c.answer) : c.answer});
        EXPECT_TRUE(link.IsAlive());
    }

    // Before the link is up it is dropped like any key record.
    FiasLink starting = MakeLink(FiasLink::Role::Client);
    starting.Open(start_);
    const FiasLink::Actions early = starting.Receive(FiasFrame(cases[0].request), start_ + 1s);
    EXPECT_TRUE(Sent(early).empty());
    EXPECT_EQ(early.Malformed.size(), 1u);
}

// In GBK a lead byte may come right before '|': the record is split on its
// raw '|' bytes first and each value converted after, a byte that is no
// character becoming '?'. Sent values never hold a '|' byte either.
TEST_F(FiasLinkTest, GbkRecordsAreSplitBeforeTheyAreConverted)
{
    struct Case {
        std::string request;
        std::vector<std::pair<std::string, std::string>> values;
    };
    const std::vector<Case> cases = {
        {"KR|KC2|KTN|RN41\x81|WSW1|", {{"RN", "41?"}, {"WS", "W1"}, {"KT", "N"}}},
        {"KR|KC2|GN\xD5|KTN|RN415|", {{"GN", "?"}, {"KT", "N"}, {"RN", "415"}}},
        {"KR|KC2|GN\x81|\xB7\xBF|RN415|", {}},  // "\xB7\xBF" is no field id: not a record
        {"KR|KC2|GN\xB7\xBF\xBC\xE4|RN415|", {{"GN", "\xE6\x88\xBF\xE9\x97\xB4"}, {"RN", "415"}}},  // "房间"
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        FiasLink link = AliveClient(FiasSettings::LinkCodePage::Gbk);
        const FiasLink::Actions received = link.Receive(FiasFrame(c.request), start_ + 1s);
        if (c.values.empty()) {
            EXPECT_TRUE(received.KeyRecords.empty());
            EXPECT_EQ(received.Malformed.size(), 1u);
            continue;
        }
        ASSERT_EQ(received.KeyRecords.size(), 1u);
        for (const auto& [id, value] : c.values)
            EXPECT_EQ(received.KeyRecords[0].Value(id), value) << id;
    }

    // "亅" is 0x81 0x7C in GBK: sent as '?'; "房" as itself.
    FiasLink link = AliveClient(FiasSettings::LinkCodePage::Gbk);
    const FiasRecord answer = FiasRecord("KA").Add("AS", "OK").Add("CT", "\xE4\xBA\x85\xE6\x88\xBF");
    const FiasLink::Actions sent = link.Send(answer, start_ + 2s);
    EXPECT_EQ(sent.Bytes, FiasFrame("KA|ASOK|CT?\xB7\xBF|"));
    EXPECT_TRUE(Logged(sent, "FIAS 发送: KA|ASOK|CT\xE4\xBA\x85\xE6\x88\xBF|"));
}

// Answers made while the link is down wait, in order, for the next link
// (a later connection too); at most MaxKept of them, the oldest dropped.
TEST_F(FiasLinkTest, AnswersWaitForTheNextLink)
{
    FiasLink link = AliveClient();
    link.Receive(FiasFrame(Le), start_ + 1s);
    ASSERT_FALSE(link.IsOpen());

    std::vector<std::string> answers;
    for (std::size_t i = 0; i < FiasLink::MaxKept + 2; ++i) {
        const FiasRecord answer = FiasRecord("KA").Add("AS", "OK").Add("G#", std::to_string(i));
        answers.push_back(answer.Text());
        const FiasLink::Actions kept = link.Send(answer, start_ + 2s);
        EXPECT_TRUE(kept.Bytes.empty());
        if (i == FiasLink::MaxKept) {
            EXPECT_TRUE(Logged(kept, "FIAS 待发送的应答超过 1000 条，丢弃了最早的一条: KA|ASOK|G#0|"));
        }
    }
    EXPECT_EQ(link.KeptAnswers(), FiasLink::MaxKept);

    link.Open(start_ + 1min);
    const FiasLink::Actions described = link.Receive(FiasFrame(Ls), start_ + 1min);
    EXPECT_EQ(Sent(described), Description);  // nothing before the link is up
    const FiasLink::Actions up = link.Receive(FiasFrame(La), start_ + 1min);
    EXPECT_TRUE(up.CameUp);
    EXPECT_EQ(Sent(up), std::vector<std::string>(answers.begin() + 2, answers.end()));
    EXPECT_EQ(link.KeptAnswers(), 0u);
}

// An answer the PMS would have to drop (longer than a record may be) is
// logged instead of sent.
TEST_F(FiasLinkTest, OversizedAnswerIsNotSent)
{
    FiasLink link = AliveClient();
    const FiasRecord answer = FiasRecord("KA").Add("AS", "OK").Add("WS", std::string(2000, 'w'));
    const FiasLink::Actions actions = link.Send(answer, start_ + 1s);
    EXPECT_TRUE(actions.Bytes.empty());
    ASSERT_EQ(actions.LogLines.size(), 1u);
    EXPECT_EQ(actions.LogLines[0].rfind("FIAS 记录超过 2000 字节，未发送: KA|ASOK|", 0), 0u);
}

// Records the lock side does not use are ignored, and none before the
// first LS is answered.
TEST_F(FiasLinkTest, ForeignRecordsAreIgnored)
{
    FiasLink link = AliveClient();
    const FiasLink::Actions actions =
        link.Receive(Framed({"LD|DA1|TI1|V#1|IFPM|", "LR|RIKR|FLKC|", "LC|A010;10|", "KA|ASOK|", "KM|RN1|", "DR|"}),
                     start_ + 1s);
    EXPECT_TRUE(Sent(actions).empty());
    EXPECT_TRUE(actions.KeyRecords.empty());
    EXPECT_TRUE(link.IsAlive());

    FiasLink starting = MakeLink(FiasLink::Role::Client);
    starting.Open(start_);
    const FiasLink::Actions early = starting.Receive(FiasFrame(KeyRequest), start_ + 1s);
    EXPECT_TRUE(early.KeyRecords.empty());
    EXPECT_TRUE(Sent(early).empty());
}

} // namespace
