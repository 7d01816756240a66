// The key-card link end to end: the installed lockgate with the stand-in
// encoder, linked to pmsclient playing the PMS's interface over loopback.
// In Client mode lockgate connects to pmsclient and reconnects after each
// run of it, after a pause that doubles while the links stay short (1, 2,
// 4 s ...); a test with many runs therefore lets pmsclient connect to
// lockgate in Server mode.
#include "common/DateTime.h"
#include "support/ClientDb.h"
#include "support/ProgramFolderFixture.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

struct Outcome {
    int ExitCode;
    std::string Output;  // standard output and error together
};

// YYMMDD of the day that many days from today.
std::string Day(int fromToday)
{
    const DateTime::Parts p = DateTime::FromLocalTime(std::time(nullptr)).AddMinutes(fromToday * 24 * 60).ToParts();
    char text[16];
    std::snprintf(text, sizeof text, "%02d%02d%02d", p.Year % 100, p.Month, p.Day);
    return text;
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

} // namespace

class FiasTest : public ::testing::Test {
protected:
    ProgramFolderFixture folder;
    std::uint16_t port = FreePort();
    std::uint16_t fiasPort = FreePort();
    std::unique_ptr<RunningProgram> lockgate;

    void SetUp() override
    {
        ASSERT_TRUE(folder.Installed()) << ReadBytes(folder / "install.out");
    }

    void Start(const std::string& mode = "Client", const std::string& sysOptions = "")
    {
        folder.WriteOptions(port, sysOptions + "[DoorlockOption]\r\nSaveDoorlockRecord=1\r\n[Fias]\r\nMode=" + mode +
                                      "\r\nHost=127.0.0.1\r\nPort=" + std::to_string(fiasPort) +
                                      "\r\nEncoderCode=1\r\n");
        lockgate = std::make_unique<RunningProgram>(folder / "lockgate", folder / "stderr.txt");
        ASSERT_TRUE(ProgramFolderFixture::WaitForListener(port)) << ReadBytes(folder / "stderr.txt");
        if (mode == "Server") {
            ASSERT_TRUE(ProgramFolderFixture::WaitForListener(fiasPort)) << ReadBytes(folder / "stderr.txt");
        }
        Encodersim("reset");
    }

    void Stop() { EXPECT_EQ(lockgate->Terminate(), 0) << ReadBytes(folder / "stderr.txt"); }

    // One run of "pmsclient fias" from the program folder: port, encoder
    // code and code page come from its Option.ini. The timeout covers
    // lockgate's first reconnect delays (1, 2, 4 s).
    Outcome Fias(std::vector<std::string> args, const std::string& timeout = "20")
    {
        args.insert(args.begin(), {(folder / "pmsclient").string(), "fias", "--timeout", timeout});
        const int rc = RunCommand(args, folder / "pmsclient.out");
        return {rc, ReadBytes(folder / "pmsclient.out")};
    }

    std::string Encodersim(const std::string& args)
    {
        std::string output;
        EXPECT_EQ(folder.Encodersim(args, output), 0) << args;
        return output;
    }

    std::string Log() { return folder.LogText(); }
};

TEST_F(FiasTest, IssuesDuplicatesReadsAndDeletesCards)
{
    Start("Server");
    const std::string departure = Day(2);

    // A new card cancels the room's earlier ones: RenewGuestInfo, then the card.
    const Outcome issued = Fias({"--guest", "张三", "--reservation", "88412", "new", "415", departure});
    EXPECT_EQ(issued.ExitCode, 0) << issued.Output;
    EXPECT_TRUE(Contains(issued.Output, "KA\nAS: OK\n")) << issued.Output;
    EXPECT_TRUE(Contains(issued.Output, "KC: 1\nWS: PMSCLIENT\nG#: 88412\n")) << issued.Output;
    const std::string newJournal = Encodersim("journal");
    const std::size_t renew = newJournal.find("RenewGuestInfo(\"415\")");
    EXPECT_NE(renew, std::string::npos) << newJournal;
    EXPECT_GT(newJournal.find("EncodeCard(\"415\""), renew) << newJournal;

    // A duplicate leaves them valid.
    Encodersim("reset");
    const Outcome duplicated = Fias({"--guest", "张三", "--reservation", "88412", "duplicate", "415", departure});
    EXPECT_EQ(duplicated.ExitCode, 0) << duplicated.Output;
    const std::string duplicateJournal = Encodersim("journal");
    EXPECT_TRUE(Contains(duplicateJournal, "EncodeCard(\"415\"")) << duplicateJournal;
    EXPECT_FALSE(Contains(duplicateJournal, "RenewGuestInfo")) << duplicateJournal;

    // The card on the encoder: its room and check-out (DepartureTime 12:00).
    const Outcome read = Fias({"read"});
    EXPECT_EQ(read.ExitCode, 0) << read.Output;
    EXPECT_TRUE(Contains(read.Output, "KZ\nAS: OK\n")) << read.Output;
    EXPECT_TRUE(Contains(read.Output, "\nRN: 415\nGD: " + departure + "\nDT: 12:00\n")) << read.Output;

    // A delete for another room leaves the card alone: the card's room is
    // read and compared first.
    std::size_t before = Encodersim("journal").size();
    const Outcome otherRoom = Fias({"delete", "999"});
    EXPECT_EQ(otherRoom.ExitCode, 1) << otherRoom.Output;
    EXPECT_TRUE(Contains(otherRoom.Output, "KA\nAS: UR\nCT: 卡上房号 415 不是 999，未注销\n")) << otherRoom.Output;
    const std::string otherJournal = Encodersim("journal").substr(before);
    EXPECT_TRUE(Contains(otherJournal, "ReadCard(")) << otherJournal;
    EXPECT_FALSE(Contains(otherJournal, "CancelCard(")) << otherJournal;

    // The card stays on the encoder (a reset would blank it): the calls of
    // the delete are those after the read's.
    before = Encodersim("journal").size();
    const Outcome deleted = Fias({"delete", "415"});
    EXPECT_EQ(deleted.ExitCode, 0) << deleted.Output;
    EXPECT_TRUE(Contains(deleted.Output, "KA\nAS: OK\n")) << deleted.Output;
    const std::string deleteJournal = Encodersim("journal").substr(before);
    EXPECT_TRUE(Contains(deleteJournal, "CancelCard(")) << deleteJournal;

    EXPECT_EQ(JoinedRows(folder / "Client.db",
                         "select RegisterId, IsCopy, GuestName from T_IssueCardRecord order by rowid"),
              (std::vector<std::string>{"88412|0|张三", "88412|1|张三"}));
    Stop();

    // Every record both ways, one entry each.
    const std::string log = Log();
    EXPECT_TRUE(Contains(log, " FIAS 收到: KR|KC1|KTN|RN415|WSPMSCLIENT|G#88412|GN张三|GD" + departure + "|")) << log;
    EXPECT_TRUE(Contains(log, " FIAS 发送: KA|ASOK|")) << log;
    EXPECT_TRUE(Contains(log, " FIAS 收到: KD|KC1|RN415|")) << log;
    EXPECT_TRUE(Contains(log, " FIAS 发送: KZ|ASOK|")) << log;
}

TEST_F(FiasTest, BusyFailingAndUnservedEncodersAreAnsweredNotOk)
{
    Start();
    const std::string departure = Day(1);

    // The second record arrives while the first is being written: busy at once.
    Encodersim("delay EncodeCard 1500");
    const Outcome busy = Fias({"--raw", "new", "415", departure, "duplicate", "415", departure});
    EXPECT_EQ(busy.ExitCode, 1) << busy.Output;
    EXPECT_TRUE(Contains(busy.Output, "KA|ASBY|")) << busy.Output;
    EXPECT_TRUE(Contains(busy.Output, "KA|ASOK|")) << busy.Output;
    const std::string journal = Encodersim("journal");
    EXPECT_EQ(journal.find("EncodeCard("), journal.rfind("EncodeCard(")) << journal;
    Encodersim("delay EncodeCard 0");

    // The encoder's own message goes back in CT.
    Encodersim("fail EncodeCard 7 写卡错误");
    const Outcome failed = Fias({"new", "416", departure});
    EXPECT_EQ(failed.ExitCode, 1) << failed.Output;
    EXPECT_TRUE(Contains(failed.Output, "KA\nAS: UR\nCT: ")) << failed.Output;
    EXPECT_TRUE(Contains(failed.Output, "写卡错误")) << failed.Output;

    // An encoder code this installation does not serve, before the encoder is touched.
    Encodersim("reset");
    const Outcome unserved = Fias({"--kc", "9", "read"});
    EXPECT_EQ(unserved.ExitCode, 1) << unserved.Output;
    EXPECT_TRUE(Contains(unserved.Output, "AS: UR\n")) << unserved.Output;
    EXPECT_TRUE(Contains(unserved.Output, "KC: 9\n")) << unserved.Output;
    EXPECT_EQ(Encodersim("journal"), "");
    Stop();
}

TEST_F(FiasTest, InServerModeLockgateListensForAllowedPmsAddressesOnly)
{
    Start("Server");
    // pmsclient reads Mode=Server and connects to lockgate.
    const Outcome issued = Fias({"--verbose", "new", "415", Day(1)});
    EXPECT_EQ(issued.ExitCode, 0) << issued.Output;
    EXPECT_TRUE(Contains(issued.Output, "KA\nAS: OK\n")) << issued.Output;
    // lockgate starts the link; pmsclient's LS asks it for its records.
    EXPECT_TRUE(Contains(issued.Output, "< LS|DA")) << issued.Output;
    EXPECT_TRUE(Contains(issued.Output, "< LD|DA")) << issued.Output;
    EXPECT_TRUE(Contains(Encodersim("journal"), "EncodeCard(\"415\"")) << Encodersim("journal");
    Stop();

    Start("Server", "AllowedPmsAddresses=10.1.2.3\r\n");
    const Outcome refused = Fias({"read"}, "3");
    EXPECT_EQ(refused.ExitCode, 2) << refused.Output;
    EXPECT_EQ(Encodersim("journal"), "");
    Stop();
}
