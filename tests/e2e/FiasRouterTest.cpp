// One FIAS link for a hotel with several desks, end to end: three installed
// lockgated on loopback, each in a program folder of its own with its own
// stand-in encoder and record store. The router links to the PMS (played
// by the test, which keeps its one connection for the whole test) and
// passes each key record to the desk whose encoder its KC names; the two
// desks serve their own encoders as FIAS servers.
#include "support/ClientDb.h"
#include "support/FiasPeer.h"
#include "support/ProgramFolderFixture.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The time stamp ("yyyy-mm-dd hh:nn:ss") of the first log entry holding
// the text; empty when there is none.
std::string StampOf(const std::string& log, const std::string& text)
{
    const std::size_t at = log.find(text);
    if (at == std::string::npos)
        return {};
    const std::size_t start = log.rfind('\n', at);
    return log.substr(start == std::string::npos ? 0 : start + 1, 19);
}

std::size_t Count(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// A lockgated in a program folder of its own.
struct Site {
    ProgramFolderFixture folder;
    std::uint16_t port = FreePort();      // the XML listener's
    std::uint16_t fiasPort = FreePort();  // a desk's FIAS server
    std::unique_ptr<RunningProgram> lockgated;

    void Start()
    {
        lockgated = std::make_unique<RunningProgram>(folder / "lockgated", folder / "stderr.txt");
        ASSERT_TRUE(ProgramFolderFixture::WaitForListener(port)) << ReadBytes(folder / "stderr.txt");
    }

    std::string Encodersim(const std::string& words)
    {
        std::string output;
        EXPECT_EQ(folder.Encodersim(words, output), 0) << words;
        return output;
    }

    std::string Log() const { return folder.LogText(); }

    // Waits until the day's log holds the text that many times.
    bool AwaitLog(const std::string& text, std::size_t times = 1, std::chrono::seconds wait = 60s) const
    {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (Count(Log(), text) < times) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(50ms);
        }
        return true;
    }
};

} // namespace

class FiasRouterTest : public ::testing::Test {
protected:
    Site router, desk1, desk2;
    PmsListener pmsListener;
    std::unique_ptr<PmsPeer> pms;

    void SetUp() override
    {
        for (Site* site : {&router, &desk1, &desk2})
            ASSERT_TRUE(site->folder.Installed()) << ReadBytes(site->folder / "install.out");
        // The desks admit the router only (all three are on loopback here).
        for (auto [desk, code] : {std::pair{&desk1, "1"}, std::pair{&desk2, "2"}})
            desk->folder.WriteOptions(desk->port, "[DoorlockOption]\r\nSaveDoorlockRecord=1\r\n[Fias]\r\nMode=Server\r\n"
                                                  "Host=127.0.0.1\r\nPort=" + std::to_string(desk->fiasPort) +
                                                      "\r\nEncoderCode=" + code + "\r\nCodePage=UTF-8\r\nAllowedAddresses=127.0.0.1\r\n");
        // The router has no encoder of its own. UTF-8 on every link: the
        // test reads the records' bytes as they come.
        router.folder.WriteOptions(router.port, "[Fias]\r\nMode=Client\r\nHost=127.0.0.1\r\nPort=" +
                                                    std::to_string(pmsListener.Port()) + "\r\nCodePage=UTF-8\r\n[FiasDesks]\r\n1=127.0.0.1:" +
                                                    std::to_string(desk1.fiasPort) + "\r\n2=127.0.0.1:" +
                                                    std::to_string(desk2.fiasPort) + "\r\n");
        for (Site* desk : {&desk1, &desk2}) {
            desk->Start();
            ASSERT_TRUE(ProgramFolderFixture::WaitForListener(desk->fiasPort));
            desk->Encodersim("reset");
        }
        router.Start();
        pms = pmsListener.Accept(30s);
        ASSERT_TRUE(pms) << ReadBytes(router.folder / "stderr.txt");
        StartPmsLink();
        ASSERT_TRUE(router.AwaitLog("FIAS 前台链路已建立", 2)) << router.Log();
    }

    void TearDown() override
    {
        for (Site* site : {&router, &desk1, &desk2}) {
            if (site->lockgated && site->lockgated->Running()) {
                EXPECT_EQ(site->lockgated->Terminate(), 0) << ReadBytes(site->folder / "stderr.txt");
            }
        }
    }

    // The interface's start: LS, the router's description up to its LA,
    // then our LA.
    void StartPmsLink()
    {
        pms->Send("LS|DA250314|TI101500|");
        for (std::optional<std::string> record = pms->Next(10s); record; record = pms->Next(10s))
            if (record->starts_with("LA|"))
                break;
        pms->Send("LA|DA250314|TI101501|");
    }

    // The PMS's answers to the records, in the order they came.
    std::vector<std::string> Ask(const std::vector<std::string>& records)
    {
        for (const std::string& record : records)
            pms->Send(record);
        std::vector<std::string> answers;
        while (answers.size() < records.size()) {
            const std::optional<std::string> answer = pms->Next(30s);
            if (!answer)
                break;
            if (answer->starts_with("KA|") || answer->starts_with("KZ|"))
                answers.push_back(*answer);
        }
        return answers;
    }

    // The one answer whose KC is the code.
    static std::string AnswerFor(const std::vector<std::string>& answers, const std::string& code)
    {
        std::string found;
        for (const std::string& answer : answers)
            if (Contains(answer, "|KC" + code + "|"))
                found += answer;
        return found;
    }
};

TEST_F(FiasRouterTest, EachDeskServesItsOwnEncoderOverTheRoutersOneLink)
{
    // Two cards at once, one per desk, each encode slowed down: both OK,
    // and each desk took its record before the other answered.
    desk1.Encodersim("delay EncodeCard 2500");
    desk2.Encodersim("delay EncodeCard 2500");
    const std::vector<std::string> issued = Ask({"KR|KC1|KTN|RN101|WSFRONT1|G#11|GD301231|",
                                                 "KR|KC2|KTN|RN202|WSFRONT2|G#22|GD301231|"});
    ASSERT_EQ(issued.size(), 2u);
    EXPECT_TRUE(AnswerFor(issued, "1").starts_with("KA|ASOK|")) << issued[0] << issued[1];
    EXPECT_TRUE(Contains(AnswerFor(issued, "1"), "|WSFRONT1|G#11|"));
    EXPECT_TRUE(AnswerFor(issued, "2").starts_with("KA|ASOK|")) << issued[0] << issued[1];
    const std::string log1 = desk1.Log(), log2 = desk2.Log();
    const std::string received1 = StampOf(log1, "FIAS 收到: KR|KC1|"), answered1 = StampOf(log1, "FIAS 发送: KA|ASOK|");
    const std::string received2 = StampOf(log2, "FIAS 收到: KR|KC2|"), answered2 = StampOf(log2, "FIAS 发送: KA|ASOK|");
    EXPECT_LT(received2, answered1) << log1 << log2;
    EXPECT_LT(received1, answered2) << log1 << log2;
    // Each card in its own desk's encoder and record store.
    const std::string journal1 = desk1.Encodersim("journal"), journal2 = desk2.Encodersim("journal");
    EXPECT_TRUE(Contains(journal1, "EncodeCard(\"101\"")) << journal1;
    EXPECT_FALSE(Contains(journal1, "\"202\"")) << journal1;
    EXPECT_TRUE(Contains(journal2, "EncodeCard(\"202\"")) << journal2;
    EXPECT_FALSE(Contains(journal2, "\"101\"")) << journal2;
    EXPECT_EQ(JoinedRows(desk1.folder / "Client.db", "select RegisterId from T_IssueCardRecord"),
              std::vector<std::string>{"11"});
    EXPECT_EQ(JoinedRows(desk2.folder / "Client.db", "select RegisterId from T_IssueCardRecord"),
              std::vector<std::string>{"22"});
    // The router's log: one line per routed record, with code, desk and outcome.
    EXPECT_TRUE(Contains(router.Log(), "FIAS 转发 KR 到编码器 1 的前台 127.0.0.1:" + std::to_string(desk1.fiasPort) +
                                           ": OK"))
        << router.Log();

    // A delete for desk 1 cancels there only.
    desk1.Encodersim("delay EncodeCard 0");
    desk2.Encodersim("delay EncodeCard 0");
    const std::size_t before1 = desk1.Encodersim("journal").size(), before2 = desk2.Encodersim("journal").size();
    const std::vector<std::string> deleted = Ask({"KD|KC1|RN101|WSFRONT1|G#11|"});
    ASSERT_EQ(deleted.size(), 1u);
    EXPECT_TRUE(deleted[0].starts_with("KA|ASOK|")) << deleted[0];
    EXPECT_TRUE(Contains(desk1.Encodersim("journal").substr(before1), "CancelCard("));
    EXPECT_EQ(desk2.Encodersim("journal").size(), before2);

    // A code no desk has: UR, as from a single lockgated.
    const std::vector<std::string> unknown = Ask({"KZ|KC01|WSFRONT1|"});
    ASSERT_EQ(unknown.size(), 1u);
    EXPECT_TRUE(unknown[0].starts_with("KZ|ASUR|")) << unknown[0];
    EXPECT_TRUE(Contains(unknown[0], "|KC01|")) << unknown[0];

    // Desk 2 stopped: its records get UR naming it, desk 1 goes on.
    EXPECT_EQ(desk2.lockgated->Terminate(), 0);
    ASSERT_TRUE(router.AwaitLog("FIAS 前台链路已断开: 编码器 2 的前台")) << router.Log();
    const std::vector<std::string> oneDown = Ask({"KR|KC2|KTD|RN202|WSFRONT2|G#22|GD301231|",
                                                  "KR|KC1|KTD|RN101|WSFRONT1|G#11|GD301231|"});
    ASSERT_EQ(oneDown.size(), 2u);
    EXPECT_TRUE(AnswerFor(oneDown, "2").starts_with("KA|ASUR|CT编码器 2 的前台 127.0.0.1:" +
                                                     std::to_string(desk2.fiasPort) + " 未连接|"))
        << AnswerFor(oneDown, "2");
    EXPECT_TRUE(AnswerFor(oneDown, "1").starts_with("KA|ASOK|")) << AnswerFor(oneDown, "1");
    EXPECT_EQ(RunCommand({(router.folder / "lockgated").string(), "--health"}, router.folder / "health.out"), 1);
    const std::string health = ReadBytes(router.folder / "health.out");
    EXPECT_TRUE(Contains(health, "ok fias-desk 1: up since ")) << health;
    EXPECT_TRUE(Contains(health, "FAIL fias-desk 2: down since ")) << health;

    // Desk 2 back: served again, the router not restarted.
    desk2.Start();
    ASSERT_TRUE(router.AwaitLog("FIAS 前台链路已建立", 3)) << router.Log();
    const std::vector<std::string> back = Ask({"KR|KC2|KTD|RN202|WSFRONT2|G#22|GD301231|"});
    ASSERT_EQ(back.size(), 1u);
    EXPECT_TRUE(back[0].starts_with("KA|ASOK|")) << back[0];

    // The PMS's one connection carried all of it: no second one came.
    EXPECT_FALSE(pmsListener.Accept(100ms));
    EXPECT_EQ(Count(router.Log(), "FIAS 已连接 "), 1u) << router.Log();

    // The settings as the router runs them.
    EXPECT_EQ(RunCommand({(router.folder / "lockgated").string(), "--settings"}, router.folder / "settings.out"), 0);
    const std::string settings = ReadBytes(router.folder / "settings.out");
    EXPECT_TRUE(Contains(settings, "\nFias.DeskTimeout=8\nFiasDesks.1=127.0.0.1:" + std::to_string(desk1.fiasPort) +
                                       "\nFiasDesks.2=127.0.0.1:" + std::to_string(desk2.fiasPort) + "\n"))
        << settings;
}

// A desk killed in the middle of writing a card: the PMS hears UR at once.
// The card is on that desk's encoder (the stand-in writes before it waits
// out its delay) but not in its record store: the desk died before storing
// it, and the PMS was told the result is unknown.
TEST_F(FiasRouterTest, DeskKilledInTheMiddleOfACardIsAnsweredUr)
{
    desk2.Encodersim("delay EncodeCard 5000");
    pms->Send("KR|KC2|KTN|RN202|WSFRONT2|G#22|GD301231|");
    ASSERT_TRUE(desk2.AwaitLog("FIAS 收到: KR|KC2|")) << desk2.Log();
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!Contains(desk2.Encodersim("journal"), "EncodeCard(") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    desk2.lockgated->Signal(SIGKILL);
    EXPECT_EQ(desk2.lockgated->Wait(10s), 128 + SIGKILL);

    std::optional<std::string> answer = pms->Next(30s);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->starts_with("KA|ASUR|CT编码器 2 的前台 127.0.0.1:" + std::to_string(desk2.fiasPort) +
                                    " 链路中断，结果不明|KC2|WSFRONT2|G#22|"))
        << *answer;
    EXPECT_TRUE(Contains(desk2.Encodersim("status"), "card=written"));
    EXPECT_TRUE(JoinedRows(desk2.folder / "Client.db", "select RegisterId from T_IssueCardRecord").empty());

    // Desk 1 was never held up, and the PMS link stays.
    const std::vector<std::string> other = Ask({"KZ|KC1|WSFRONT1|"});
    ASSERT_EQ(other.size(), 1u);
    EXPECT_TRUE(other[0].starts_with("KZ|")) << other[0];
    EXPECT_FALSE(Contains(other[0], "前台")) << other[0];

    // A desk line without a port is named by --check with its reason.
    WriteBytes(desk2.folder / "Option.ini",
               ReadBytes(desk2.folder / "Option.ini") + "\r\n[FiasDesks]\r\n3=192.168.1.23\r\n");
    EXPECT_EQ(RunCommand({(desk2.folder / "lockgated").string(), "--check"}, desk2.folder / "check.out"), 1);
    EXPECT_TRUE(Contains(ReadBytes(desk2.folder / "check.out"),
                         "[FiasDesks] 3=192.168.1.23 无效 (not valid): 应为 主机:端口 (must be HOST:PORT)\n"))
        << ReadBytes(desk2.folder / "check.out");
}
