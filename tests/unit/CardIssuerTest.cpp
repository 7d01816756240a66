/*
 * Drives the card issuing code with a recording lock driver, a settable clock and a real store,
 * and checks what reaches the driver and the database. A test sets options on the host, turns a
 * request into a card through ReadCardToIssue and IssueCard, then compares the recorded driver
 * call with rows read back by SQL. Three settings steer it: the delays shift the times,
 * SaveDoorlockRecord adds a row for the issue, and UseNativeDoorlockDb makes the room's stored
 * time decide where a card starts. Request flag texts are tested on their own.
 */
#include "support/DoorlockTestHost.h"
#include "support/RecordingDoorlock.h"

#include "doorlock/CardIssuer.h"
#include "doorlock/IssueCardRequest.h"
#include "doorlock/RequestFlag.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

// The host's clock stands at 2024-05-01 10:00:00.
const DateTime Now = DateTime::FromParts(2024, 5, 1, 10, 0, 0);

// Check-in at 2024-05-01 14:00 and check-out at 2024-05-03 12:00 are the base of the times
// expected below. The copy flag is text, as ParseRequestFlag reads it.
TIssueCardRequest Request(const std::string& isCopy = "0")
{
    return {"R-1", "00", "01", "101", "张三", "2024-05-01", "14:00:00", "2024-05-03", "12:00:00", isCopy,
            std::nullopt};
}

class CardIssuerTest : public ::testing::Test {
protected:
    CardIssuerTest()
    {
        // The host keeps just the address of the driver, so a test can change the driver's answers
        // between two issues.
        Host.Host.DoorlockDriver = &Driver;
        Driver.IssuedCardNo = 880011;
    }

    bool Issue(const TIssueCardRequest& request)
    {
        // Set to a value that no test expects, so that a 0 afterwards shows that the failing issue
        // itself wrote it.
        CardNo = -1;
        // A new issuer for each call, so whatever one issue passes on to the next lies in the host
        // and its store.
        return TCardIssuer(Host.Host).IssueCard(ReadCardToIssue(request), CardNo);
    }
    std::vector<std::vector<std::string>> Rooms() const
    {
        return RunSql(Host.DbFile(), "select RoomNo, LastCheckInTime from T_Room order by RoomNo");
    }
    std::vector<std::vector<std::string>> Records() const
    {
        // Tests pick columns by position: 1 is CardNo, 4 the start time on the card, 5 the
        // check-in time and 7 the copy flag.
        return RunSql(Host.DbFile(), "select RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, CheckInTime, "
                                     "CheckOutTime, IsCopy, GuestName, OpratingTime from T_IssueCardRecord");
    }
    const RecordingDoorlock::IssueCall& OnlyIssue() const
    {
        // Reports a wrong number of calls and goes on; with no call at all, at(0) throws instead
        // of reading past the end.
        EXPECT_EQ(Driver.Issues.size(), 1u);
        return Driver.Issues.at(0);
    }

    DoorlockTestHost Host{DoorlockTestHost::StoreKind::Real};
    RecordingDoorlock Driver;
    std::int64_t CardNo = 0;
};

TEST_F(CardIssuerTest, DelaysMoveCheckInEarlierAndCheckOutLater)
{
    // The first delay is taken from the check-in, 14:00 less 30 minutes giving 13:30, and the
    // second is added to the check-out, 12:00 plus 15 minutes giving 12:15.
    Host.Options.DelayMinutes = 30;
    Host.Options.DelayMinutes2 = 15;
    Host.Options.SaveDoorlockRecord = true;
    ASSERT_TRUE(Issue(Request()));
    const auto& call = OnlyIssue();
    EXPECT_EQ(call.RegisterId, "R-1");
    EXPECT_EQ(call.RoomBuildingCode, "00");
    EXPECT_EQ(call.RoomFloorCode, "01");
    EXPECT_EQ(call.RoomNo, "101");
    EXPECT_EQ(call.GuestName, "张三");
    EXPECT_EQ(call.CardNoIn, 0);
    EXPECT_EQ(call.BeginTime, DateTime::FromParts(2024, 5, 1, 13, 30));
    EXPECT_EQ(call.BeginTime2, call.BeginTime);
    EXPECT_EQ(call.EndTime, DateTime::FromParts(2024, 5, 3, 12, 15));
    EXPECT_EQ(call.EndTime2, call.EndTime);
    EXPECT_FALSE(call.IsCopy);
    EXPECT_EQ(CardNo, 880011);
    // The record carries the full room number even without the room store.
    EXPECT_EQ(Records(), (std::vector<std::vector<std::string>>{
                             {"R-1", "880011", "0001101", "1", "2024-05-01 13:30:00", "2024-05-01 13:30:00",
                              "2024-05-03 12:15:00", "0", "张三", "2024-05-01 10:00:00"}}));
    // The room store is not turned on in this test, so no room row appears. The 0001101 in the
    // record above is building 00, floor 01 and room 101 run together.
    EXPECT_TRUE(Rooms().empty());
}

TEST_F(CardIssuerTest, NegativeDelaysMoveTheOtherWay)
{
    // The signs turn the shifts round: 14:00 becomes 14:20 and 12:00 becomes 10:30.
    Host.Options.DelayMinutes = -20;
    Host.Options.DelayMinutes2 = -90;
    Issue(Request());
    EXPECT_EQ(OnlyIssue().BeginTime, DateTime::FromParts(2024, 5, 1, 14, 20));
    EXPECT_EQ(OnlyIssue().EndTime, DateTime::FromParts(2024, 5, 3, 10, 30));
}

// Delays are whole 32-bit settings; the extremes move a time by about 4085
// years, which must neither overflow nor reach the card out of the calendar.
TEST_F(CardIssuerTest, ExtremeDelaysAreExactOrFailCleanly)
{
    Host.Options.DelayMinutes = INT32_MIN;  // "$80000000" in Option.ini
    Host.Options.DelayMinutes2 = INT32_MAX;
    ASSERT_TRUE(Issue(Request()));
    // Taking away the smallest 32-bit value means adding 2147483648 minutes, one more than 32 bits
    // can hold, hence the 64-bit literal. The result lies around the year 6100, still inside the
    // calendar, so this issue succeeds.
    EXPECT_EQ(OnlyIssue().BeginTime, DateTime::FromParts(2024, 5, 1, 14).AddMinutes(2147483648LL));
    EXPECT_EQ(OnlyIssue().EndTime, DateTime::FromParts(2024, 5, 3, 12).AddMinutes(2147483647LL));

    struct Case {
        const char* Name;
        std::int32_t Delay, Delay2;
        bool UseStore;
        std::string CheckOutDate;
    };
    // Turned on after the good issue, so the empty record table at the end speaks for the failing
    // cases.
    Host.Options.SaveDoorlockRecord = true;
    // Going back 2147483647 minutes from 2024 passes year 1, and 9999-12-31 12:00 plus 1440
    // minutes falls in the year 10000. The copy card reaches the limit by another way, from the
    // current time less the delay, as the room has no stored time.
    for (const Case& c : {Case{"start before year 1", INT32_MAX, 0, false, "2024-05-03"},
                          Case{"end after year 9999", 0, 1440, false, "9999-12-31"},
                          Case{"copy card for an unknown room", INT32_MAX, 0, true, "2024-05-03"}}) {
        SCOPED_TRACE(c.Name);
        Host.Options.DelayMinutes = c.Delay;
        Host.Options.DelayMinutes2 = c.Delay2;
        Host.Options.UseNativeDoorlockDb = c.UseStore;
        auto request = Request(c.UseStore ? "1" : "0");
        request.CheckOutDate = c.CheckOutDate;
        const std::size_t logged = Host.LogEntries().size();
        EXPECT_FALSE(Issue(request));
        EXPECT_EQ(CardNo, 0);
        EXPECT_EQ(Driver.Issues.size(), 1u);  // only the first, good issue
        // Exactly one more log entry per failure; an ASSERT, since back() below needs an entry to
        // look at.
        ASSERT_EQ(Host.LogEntries().size(), logged + 1);
        EXPECT_NE(Host.LogEntries().back().find("超出可用的日期范围"), std::string::npos);
    }
    EXPECT_TRUE(Records().empty());
    EXPECT_TRUE(Rooms().empty());
}

TEST_F(CardIssuerTest, DateWithoutTimeIsMidnightAndBadDatesTouchNothing)
{
    auto request = Request();
    request.CheckInTime = "";
    Issue(request);
    EXPECT_EQ(OnlyIssue().BeginTime, DateTime::FromParts(2024, 5, 1));

    Host.Options.SaveDoorlockRecord = true;
    Host.Options.UseNativeDoorlockDb = true;
    // Pointers to members let one loop spoil a date and then a time. These are copy cards for an
    // unknown room, which otherwise store a time early, so the empty tables show that the dates
    // are read before anything is written.
    for (auto broken : {&TIssueCardRequest::CheckInDate, &TIssueCardRequest::CheckOutTime}) {
        auto bad = Request("1");
        bad.*broken = "x";
        EXPECT_THROW(Issue(bad), InvalidDateTime);
    }
    EXPECT_EQ(Driver.Issues.size(), 1u);
    EXPECT_TRUE(Records().empty());
    EXPECT_TRUE(Rooms().empty());
}

TEST_F(CardIssuerTest, NewCardWithRoomStoreStartsNowAndStoresOnlyWhenWritten)
{
    Host.Options.UseNativeDoorlockDb = true;
    Host.Options.DelayMinutes = 10;
    // A new card that the driver fails to write must not move the room's time, or later copies
    // would start at a time no card carries.
    Driver.IssueResult = false;
    EXPECT_FALSE(Issue(Request()));
    EXPECT_EQ(OnlyIssue().BeginTime, Now.AddMinutes(-10));  // the request's check-in is not used
    EXPECT_TRUE(Rooms().empty());

    Driver.IssueResult = true;
    // The clock now stands at 10:05, and less the delay of 10 minutes the stored time is 09:55.
    // The hour added further down makes it 11:05 and so 10:55.
    Host.Clock.AdvanceMinutes(5);
    EXPECT_TRUE(Issue(Request()));
    EXPECT_EQ(Rooms(), (std::vector<std::vector<std::string>>{{"0001101", "2024-05-01 09:55:00"}}));

    Host.Clock.AdvanceMinutes(60);
    Issue(Request());  // the next new card moves the room's time
    EXPECT_EQ(Rooms()[0][1], "2024-05-01 10:55:00");
}

TEST_F(CardIssuerTest, CopyCardStartsAtTheStoredTime)
{
    Host.Options.UseNativeDoorlockDb = true;
    Host.Options.DelayMinutes = 10;
    // The odd 30 seconds show that the stored time reaches the card unrounded.
    const DateTime stored = DateTime::FromParts(2024, 4, 30, 18, 45, 30);
    Host.Store->AddRoom("0001101", stored);
    EXPECT_TRUE(Issue(Request("1")));
    EXPECT_EQ(OnlyIssue().BeginTime, stored);  // no delay applied again
    EXPECT_TRUE(OnlyIssue().IsCopy);
    EXPECT_EQ(Rooms()[0][1], "2024-04-30 18:45:30");  // unchanged by a copy card
}

TEST_F(CardIssuerTest, CopyCardForUnknownRoomStoresNowEvenWhenTheIssueFails)
{
    Host.Options.UseNativeDoorlockDb = true;
    Host.Options.SaveDoorlockRecord = true;
    Host.Options.DelayMinutes = 10;
    Driver.IssueResult = false;
    Driver.IssuedCardNo = 0;
    // Unlike a new card, a copy for a room without a stored time saves its start, 10:00 less 10
    // minutes, although the driver reports failure.
    EXPECT_FALSE(Issue(Request("true")));
    EXPECT_EQ(OnlyIssue().BeginTime, Now.AddMinutes(-10));
    EXPECT_EQ(Rooms(), (std::vector<std::vector<std::string>>{{"0001101", "2024-05-01 09:50:00"}}));
    // A failed issue is still recorded, with card number "0".
    EXPECT_EQ(CardNo, 0);
    const auto records = Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0][1], "0");
    EXPECT_EQ(records[0][4], "2024-05-01 09:50:00");  // start time on the card
    // The record keeps both times apart: 14:00 less the delay here, the start taken from the clock
    // in the column before.
    EXPECT_EQ(records[0][5], "2024-05-01 13:50:00");  // the request's check-in after the delay
    EXPECT_EQ(records[0][7], "1");
}

TEST_F(CardIssuerTest, StoreFailuresNeverStopTheIssue)
{
    Host.Options.UseNativeDoorlockDb = true;
    Host.Options.SaveDoorlockRecord = true;
    // With the file gone, the Open that follows has nothing to open and leaves the store closed.
    std::filesystem::remove(Host.DbFile());
    Host.Store->Open();  // now closed: every operation fails and is logged
    EXPECT_TRUE(Issue(Request("1")));
    EXPECT_EQ(OnlyIssue().BeginTime, Now);  // a failed lookup counts as no stored time
    EXPECT_EQ(CardNo, 880011);
}

TEST_F(CardIssuerTest, NoDriverFailsWithoutTouchingTheStore)
{
    Host.Host.DoorlockDriver = nullptr;
    Host.Options.SaveDoorlockRecord = true;
    Host.Options.UseNativeDoorlockDb = true;
    // A copy card for an unknown room would normally store a time even on failure; without a
    // driver not even that happens.
    EXPECT_FALSE(Issue(Request("1")));
    EXPECT_EQ(CardNo, 0);
    EXPECT_TRUE(Records().empty());
    EXPECT_TRUE(Rooms().empty());
}

TEST(RequestFlag, Texts)
{
    // A number other than zero or the word true in any case counts as set, with blanks around it
    // ignored. Numbers too large for the usual types, such as 1e999, still count as not zero.
    for (const char* text : {"1", "2", "-1", "+7", "007", "True", "true", "tRuE", "99999999999999999999", "1.0",
                             " 1", "1 ", "1e0", "1.5", "-.5", "5.", "2E-3", "1e999", " TRUE "})
        EXPECT_TRUE(ParseRequestFlag(text)) << text;
    // Zero in its various spellings is not set, and neither is text that is no complete decimal
    // number, such as "1a", "1e" or "0x1".
    for (const char* text : {"", "0", "00", "-0", "0.0", " 0 ", "0e5", ".0", "False", "false", "FALSE", "yes",
                             "1a", "-", "Truex", "inf", "nan", "0x1", "1e", ".", "1,0", "1 1"})
        EXPECT_FALSE(ParseRequestFlag(text)) << text;
}

// The test dialog's variant: typed times as they are, no delays.
TEST_F(CardIssuerTest, TestCardUsesTypedTimesWithoutDelays)
{
    // The delays are set to show that they are left out: applied, they would move the start to
    // 23:30 of the day before and the end to 12:15.
    Host.Options.DelayMinutes = 30;
    Host.Options.DelayMinutes2 = 15;
    Host.Options.SaveDoorlockRecord = true;
    Driver.IssueResult = false;
    Driver.IssuedCardNo = 0;
    EXPECT_FALSE(TCardIssuer(Host.Host).IssueTestCard("", "", "", "2024-05-01", "2024-05-03 12:00:00", false,
                                                      CardNo));
    EXPECT_EQ(OnlyIssue().BeginTime, DateTime::FromParts(2024, 5, 1));
    EXPECT_EQ(OnlyIssue().EndTime, DateTime::FromParts(2024, 5, 3, 12));
    EXPECT_EQ(OnlyIssue().GuestName, "Test");
    EXPECT_EQ(OnlyIssue().RegisterId, "");
    // With three empty codes the full room number is empty too, and the failed issue is still
    // recorded with card number 0.
    EXPECT_EQ(Records(), (std::vector<std::vector<std::string>>{
                             {"", "0", "", "1", "2024-05-01 00:00:00", "2024-05-01 00:00:00",
                              "2024-05-03 12:00:00", "0", "Test", "2024-05-01 10:00:00"}}));
    EXPECT_THROW(TCardIssuer(Host.Host).IssueTestCard("00", "01", "01", "2024-05-01", "tomorrow", false, CardNo),
                 InvalidDateTime);
    // The end that cannot be read stops the second test card before the driver is called.
    EXPECT_EQ(Driver.Issues.size(), 1u);
}

} // namespace
