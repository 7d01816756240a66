/*
 * Drives the FIAS key handler with request texts and compares its whole answer text, clock fields
 * included, so a changed order, echo or message shows up at once. A recording driver stands in for
 * the encoder: tests set its results beforehand, then read back which calls were made and what
 * each issue contained. The answer and the call list are checked together because a right answer
 * could hide an encoder touched needlessly or left held. Clock, options and driver belong to the
 * fixture and are shared with the handler, so a test changes them between requests.
 */
#include "support/DoorlockTestHost.h"
#include "support/RecordingDoorlock.h"

#include "fias/FiasDoorlockKeys.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Rows = std::vector<std::vector<std::string>>;

namespace {

// The driver calls of an issue that succeeds. The hold comes first and the release last, and
// LastFailureMessage is absent because nothing failed.
const std::vector<std::string> Held = {"TryHoldEncoder", "IssueCard", "ReleaseEncoder"};

// The two values here that the tests lean on are the encoder code and the default departure. KC2
// is this host's encoder, while 02, 3 and an empty KC are not; a request without DT ends at 18:30.
FiasSettings Settings()
{
    FiasSettings settings;
    settings.Mode = FiasSettings::LinkMode::Client;
    settings.EncoderCode = "2";
    settings.DefaultDepartureTime = "18:30";
    return settings;
}

// Member order matters here: Keys is initialised by KeysOn, which reads Host and takes the address
// of Driver, so both have to be declared before it.
class FiasDoorlockKeysTest : public ::testing::Test {
protected:
    // The default keeps the fixture constructible without arguments, as TEST_F needs; the derived
    // fixture passes StoreKind::Real to run the same helpers against a database.
    explicit FiasDoorlockKeysTest(DoorlockTestHost::StoreKind store = DoorlockTestHost::StoreKind::None)
        : Host(store)
    {
        Host.Host.DoorlockDriver = &Driver;
        Driver.IssuedCardNo = 5501;
    }

    // The answer's text to a request's text; the host's clock stands at
    // 2024-05-01 10:00:00 unless a test moves it.
    std::string Answer(const std::string& request)
    {
        // The request has to be a well-formed record, since its parsed value is used right after;
        // the expectation puts the offending text into the report.
        const auto record = FiasRecord::Parse(request);
        EXPECT_TRUE(record) << request;
        return Keys.Answer(*record).Text();
    }
    // The other entry point, for a request that arrives while an earlier one is being carried out.
    // Calling it directly lets a test see the busy answer without a second thread.
    std::string AnswerBusy(const std::string& request) { return Keys.AnswerBusy(*FiasRecord::Parse(request)).Text(); }

    DoorlockTestHost Host;
    RecordingDoorlock Driver;
    // Keys on the given driver, with the issuing rules on the same one.
    FiasDoorlockKeys KeysOn(TBaseDoorlock* driver)
    {
        // The driver goes in twice, to the handler and to the card issuer it uses, and both must
        // be the same one, or null for both. Options and clock have to stay shared with Host:
        // tests change them after Keys is built and expect the next request to follow.
        return FiasDoorlockKeys(driver, TCardIssuer(Host.Options, Host.Log, Host.Store.get(), driver, Host.Clock),
                                Host.Options, Host.Clock, Settings());
    }

    FiasDoorlockKeys Keys = KeysOn(&Driver);
};

// Key requests the encoder carries out: the answer's fields in their order,
// KC, WS and G# echoed, and what reached the driver.
TEST_F(FiasDoorlockKeysTest, KeyRequestsAndTheirAnswers)
{
    // One request with the exact answer text and the exact driver calls, in order.
    struct Case {
        std::string request;
        std::string answer;
        std::vector<std::string> calls;
    };
    // The answer's order is fixed whatever the request's: KT or WS may come before KC, yet KC is
    // answered first. G# is echoed only when the request has it, and an empty G# comes back empty.
    // DA and TI are the host's time, so a request's TI095959 is answered TI100000.
    const Case cases[] = {
        {"KR|KC2|KTN|RN415|WSFRONT1|DA240501|TI095959|G#88412|GNMeyer, Anna|GA240501|GD240503|DT11:00|",
         "KA|ASOK|CT制卡成功|KC2|WSFRONT1|G#88412|DA240501|TI100000|", Held},
        {"KR|KTD|RN415|KC2|WSFRONT1|GD240503|", "KA|ASOK|CT复制卡成功|KC2|WSFRONT1|DA240501|TI100000|", Held},
        {"KR|KC2|KTO|RN415|WS前台 2|G#|", "KA|ASOK|CT一次性卡制卡成功|KC2|WS前台 2|G#|DA240501|TI100000|", Held},
        {"KD|KC2|RN东楼415|WSFRONT1|DA240501|TI095959|G#88412|",
         "KA|ASOK|CT注销卡成功|KC2|WSFRONT1|G#88412|DA240501|TI100000|",
         {"TryHoldEncoder", "ReadCardDetails", "EraseCard", "ReleaseEncoder"}},
        {"KZ|KC2|WSFRONT1|DA240501|TI095959|", "KZ|ASOK|CT读卡成功|KC2|WSFRONT1|RN东楼415|GD240503|DT11:00|DA240501|TI100000|",
         {"TryHoldEncoder", "ReadCardDetails", "ReleaseEncoder"}},
        {"KZ|WSFRONT1|G#7|KC2|", "KZ|ASOK|CT读卡成功|KC2|WSFRONT1|G#7|RN东楼415|GD240503|DT11:00|DA240501|TI100000|",
         {"TryHoldEncoder", "ReadCardDetails", "ReleaseEncoder"}},
    };
    // One card serves both the KD row and the KZ rows. Its room equals the KD row's RN, or the
    // erase would be refused, and its end of 11:00:59 is answered as DT11:00 because DT carries no
    // seconds.
    Driver.ReadDetails = {77, "东楼415", DateTime::FromParts(2024, 5, 1, 10, 0),
                          DateTime::FromParts(2024, 5, 3, 11, 0, 59)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        // Only the calls are cleared for each row. Issues keeps growing over the table, so that
        // the three KR rows can be compared afterwards: index 0 is KTN, 1 is KTD and 2 is KTO.
        Driver.Calls.clear();
        EXPECT_EQ(Answer(c.request), c.answer);
        EXPECT_THAT(Driver.Calls, ElementsAreArray(c.calls));
    }
    // N renews the room's keys; a duplicate and a one-shot card leave them.
    ASSERT_EQ(Driver.Issues.size(), 3u);
    EXPECT_FALSE(Driver.Issues[0].IsCopy);
    EXPECT_TRUE(Driver.Issues[1].IsCopy);
    EXPECT_TRUE(Driver.Issues[2].IsCopy);
    const auto& first = Driver.Issues[0];
    EXPECT_EQ(first.RegisterId, "88412");
    // A FIAS room is one text, so building and floor stay empty and the whole RN goes to RoomNo.
    EXPECT_EQ(first.RoomBuildingCode, "");
    EXPECT_EQ(first.RoomFloorCode, "");
    EXPECT_EQ(first.RoomNo, "415");
    EXPECT_EQ(first.GuestName, "Meyer, Anna");
    EXPECT_EQ(Driver.Issues[2].RoomNo, "415");
    // The KTO request has no GN; the name from the first request must not linger.
    EXPECT_EQ(Driver.Issues[2].GuestName, "");
}

// A card read whose check-out the encoder does not give as a time answers
// with its room alone.
TEST_F(FiasDoorlockKeysTest, ReadCardWithoutACheckOutTimeAnswersTheRoom)
{
    // With both times empty the answer leaves GD and DT out entirely rather than sending them
    // blank.
    Driver.ReadDetails = {77, "415", std::nullopt, std::nullopt};
    EXPECT_EQ(Answer("KZ|KC2|WSFRONT1|"), "KZ|ASOK|CT读卡成功|KC2|WSFRONT1|RN415|DA240501|TI100000|");
}

// The card is valid from now (DelayMinutes earlier) until GD+DT
// (DelayMinutes2 later); a missing DT takes the setting, a missing or empty
// GD today, or tomorrow once today's departure has passed.
TEST_F(FiasDoorlockKeysTest, ValidityFromNowUntilDeparture)
{
    // The fields are appended to a fixed KTN request; delay and delay2 become DelayMinutes and
    // DelayMinutes2, and begin and end are what the driver must receive.
    struct Case {
        const char* name;
        DateTime now;
        std::string fields;
        int delay, delay2;
        DateTime begin, end;
    };
    const DateTime ten = DateTime::FromParts(2024, 5, 1, 10, 0, 0);
    // Half an hour past the 18:30 default departure, so a request without GD has to decide between
    // today and tomorrow.
    const DateTime evening = DateTime::FromParts(2024, 5, 1, 19, 0, 0);
    // Whether today's departure has passed is judged with DelayMinutes2 included: at 19:00, 18:30
    // plus 31 minutes is 19:01, still ahead, so the card ends today. Being exactly at the
    // departure counts as passed: 18:30 with no delay gives 18:30 tomorrow. Only a defaulted day
    // moves like this; a GD that is given stays, even when the end then lies before the beginning.
    const Case cases[] = {
        {"GD and DT", ten, "GD240503|DT11:00|", 0, 0, ten, DateTime::FromParts(2024, 5, 3, 11, 0)},
        {"delays", ten, "GD240503|DT11:00|", 30, 15, DateTime::FromParts(2024, 5, 1, 9, 30),
         DateTime::FromParts(2024, 5, 3, 11, 15)},
        {"no DT: the setting", ten, "GD240503|", 0, 0, ten, DateTime::FromParts(2024, 5, 3, 18, 30)},
        {"empty DT: the setting", ten, "GD240503|DT|", 0, 0, ten, DateTime::FromParts(2024, 5, 3, 18, 30)},
        {"no GD: today", ten, "DT11:00|", 0, 0, ten, DateTime::FromParts(2024, 5, 1, 11, 0)},
        {"empty GD: today", ten, "GD|", 0, 0, ten, DateTime::FromParts(2024, 5, 1, 18, 30)},
        {"no GD after today's departure: tomorrow", evening, "", 0, 0, evening,
         DateTime::FromParts(2024, 5, 2, 18, 30)},
        {"no GD, today's departure passed but not its delay", evening, "", 0, 31, evening,
         DateTime::FromParts(2024, 5, 1, 19, 1)},
        {"no GD exactly at today's departure", DateTime::FromParts(2024, 5, 1, 18, 30), "", 0, 0,
         DateTime::FromParts(2024, 5, 1, 18, 30), DateTime::FromParts(2024, 5, 2, 18, 30)},
        {"given GD in the past is taken as it is", ten, "GD240430|DT11:00|", 0, 0, ten,
         DateTime::FromParts(2024, 4, 30, 11, 0)},
        {"leap day", ten, "GD240229|DT00:00|", 0, 0, ten, DateTime::FromParts(2024, 2, 29, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each row so that index 0 below is this row's card.
        Driver.Issues.clear();
        Host.Clock.Set(c.now);
        Host.Options.DelayMinutes = c.delay;
        Host.Options.DelayMinutes2 = c.delay2;
        // Only the start of the answer is compared, because the moved clock changes TI from row to
        // row.
        EXPECT_THAT(Answer("KR|KC2|KTN|RN415|WSFRONT1|" + c.fields), ::testing::StartsWith("KA|ASOK|"));
        ASSERT_EQ(Driver.Issues.size(), 1u);
        EXPECT_EQ(Driver.Issues[0].BeginTime, c.begin);
        EXPECT_EQ(Driver.Issues[0].EndTime, c.end);
    }
}

// Requests answered UR at once, without the encoder.
TEST_F(FiasDoorlockKeysTest, RequestsRefusedWithoutTheEncoder)
{
    struct Case {
        std::string request;
        std::string answer;
    };
    // Values are matched as exact text: KC02 is not encoder 2 and KTn is not KTN. A field that is
    // absent and one that is empty are refused alike, and an absent KC is answered as an empty
    // one. GD must be six digits naming a real day, so 240230 fails for its day and 2405031 for
    // its length; DT must be HH:MM within 23:59. KZ is answered by KZ with an empty RN, the other
    // types, even the unknown KM, by KA.
    const Case cases[] = {
        {"KR|KC02|KTN|RN415|WSFRONT1|G#1|", "KA|ASUR|CT本机不服务编码器 02|KC02|WSFRONT1|G#1|DA240501|TI100000|"},
        {"KD|KC|RN415|WSFRONT1|", "KA|ASUR|CT本机不服务编码器 |KC|WSFRONT1|DA240501|TI100000|"},
        {"KZ|WSFRONT1|", "KZ|ASUR|CT本机不服务编码器 |KC|WSFRONT1|RN|DA240501|TI100000|"},
        {"KR|KC2|KTN|WSFRONT1|", "KA|ASUR|CT缺少房号|KC2|WSFRONT1|DA240501|TI100000|"},
        {"KR|KC2|KTN|RN|WSFRONT1|", "KA|ASUR|CT缺少房号|KC2|WSFRONT1|DA240501|TI100000|"},
        {"KR|KC2|KTX|RN415|WSFRONT1|", "KA|ASUR|CT卡类型无效 X|KC2|WSFRONT1|DA240501|TI100000|"},
        {"KR|KC2|RN415|WSFRONT1|", "KA|ASUR|CT卡类型无效 |KC2|WSFRONT1|DA240501|TI100000|"},
        {"KR|KC2|KTn|RN415|WSFRONT1|", "KA|ASUR|CT卡类型无效 n|KC2|WSFRONT1|DA240501|TI100000|"},
        {"KR|KC2|KTN|RN415|WSFRONT1|GD240230|", "KA|ASUR|CT离店日期无效|KC2|WSFRONT1|DA240501|TI100000|"},
        {"KR|KC2|KTN|RN415|WSFRONT1|GD2405031|", "KA|ASUR|CT离店日期无效|KC2|WSFRONT1|DA240501|TI100000|"},
        {"KR|KC2|KTN|RN415|WSFRONT1|GD24-5-3|", "KA|ASUR|CT离店日期无效|KC2|WSFRONT1|DA240501|TI100000|"},
        {"KR|KC2|KTN|RN415|WSFRONT1|GD241301|", "KA|ASUR|CT离店日期无效|KC2|WSFRONT1|DA240501|TI100000|"},
        {"KR|KC2|KTN|RN415|WSFRONT1|GD240503|DT24:00|", "KA|ASUR|CT离店时间无效|KC2|WSFRONT1|DA240501|TI100000|"},
        {"KR|KC2|KTN|RN415|WSFRONT1|GD240503|DT11:60|", "KA|ASUR|CT离店时间无效|KC2|WSFRONT1|DA240501|TI100000|"},
        {"KR|KC2|KTN|RN415|WSFRONT1|GD240503|DT1100|", "KA|ASUR|CT离店时间无效|KC2|WSFRONT1|DA240501|TI100000|"},
        {"KR|KC2|KTN|RN415|WSFRONT1|GD240503|DT11:00:00|", "KA|ASUR|CT离店时间无效|KC2|WSFRONT1|DA240501|TI100000|"},
        {"KM|KC2|RN415|WSFRONT1|", "KA|ASUR|CT不支持的记录 KM|KC2|WSFRONT1|DA240501|TI100000|"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        EXPECT_EQ(Answer(c.request), c.answer);
    }
    // Calls is not cleared inside the loop, so this one check covers the whole table.
    EXPECT_TRUE(Driver.Calls.empty());
}

// An encoder working for anybody else gives BY at once: no card operation
// is tried. A request arriving while an earlier one runs is BY as well,
// unless it is not for this encoder.
TEST_F(FiasDoorlockKeysTest, BusyEncoderAnswersBusy)
{
    // Makes the driver refuse the hold, as if another user had the encoder.
    Driver.HeldElsewhere = true;
    EXPECT_EQ(Answer("KR|KC2|KTN|RN415|WSFRONT1|G#1|"), "KA|ASBY|CT编码器忙|KC2|WSFRONT1|G#1|DA240501|TI100000|");
    EXPECT_EQ(Answer("KD|KC2|RN415|WSFRONT1|"), "KA|ASBY|CT编码器忙|KC2|WSFRONT1|DA240501|TI100000|");
    EXPECT_EQ(Answer("KZ|KC2|WSFRONT1|"), "KZ|ASBY|CT编码器忙|KC2|WSFRONT1|RN|DA240501|TI100000|");
    // One attempt for each request and no ReleaseEncoder: a hold that was not obtained must not be
    // released, or it could end somebody else's.
    EXPECT_THAT(Driver.Calls, ElementsAre("TryHoldEncoder", "TryHoldEncoder", "TryHoldEncoder"));
    // What cannot be carried out is said so, busy or not.
    EXPECT_EQ(Answer("KR|KC2|KTN|WSFRONT1|"), "KA|ASUR|CT缺少房号|KC2|WSFRONT1|DA240501|TI100000|");

    // The encoder is free from here on, which shows that AnswerBusy says BY by itself and does not
    // ask the driver.
    Driver.HeldElsewhere = false;
    Driver.Calls.clear();
    EXPECT_EQ(AnswerBusy("KR|KC2|KTD|RN415|WSFRONT1|G#1|"), "KA|ASBY|CT编码器忙|KC2|WSFRONT1|G#1|DA240501|TI100000|");
    EXPECT_EQ(AnswerBusy("KZ|KC2|WSFRONT1|"), "KZ|ASBY|CT编码器忙|KC2|WSFRONT1|RN|DA240501|TI100000|");
    // This request lacks RN as well as naming a foreign encoder. The answer names the encoder, so
    // that check comes before the one for the room.
    EXPECT_EQ(AnswerBusy("KD|KC3|WSFRONT1|"), "KA|ASUR|CT本机不服务编码器 3|KC3|WSFRONT1|DA240501|TI100000|");
    EXPECT_TRUE(Driver.Calls.empty());
}

// A failing encoder's own message, asked for inside the hold, goes to CT,
// cut to 40 characters (not bytes); without a message a fixed text.
TEST_F(FiasDoorlockKeysTest, EncoderFailureGivesItsMessage)
{
    const std::string forty = "编码器写卡失败请把卡片放在读写区域中央后重试如果仍然失败请联系门锁系统管理员检查";
    // Guards the test's own data: 40 characters of three UTF-8 bytes each make 120 bytes. A cut at
    // 40 bytes would leave 13 characters and a broken one.
    ASSERT_EQ(forty.size(), 40u * 3);
    // All three operations fail for the whole table. KD already stops at the failed read, so
    // EraseCard does not appear in its calls.
    Driver.IssueResult = false;
    Driver.EraseResult = false;
    Driver.ReadResult = false;
    struct Case {
        std::string message, request, answer;
        std::vector<std::string> calls;
    };
    // The first message has 42 characters and loses its last two. In the second the bar becomes a
    // blank, because a bar inside CT would end the field and turn the rest into another one. Empty
    // messages get a text for the operation, the same for a duplicate as for a new card; for KD it
    // adds that nothing was cancelled. LastFailureMessage comes before ReleaseEncoder each time,
    // since after the release another user's operation could replace the message.
    const Case cases[] = {
        {forty + "设备", "KR|KC2|KTN|RN415|WSFRONT1|", "KA|ASUR|CT" + forty + "|KC2|WSFRONT1|DA240501|TI100000|",
         {"TryHoldEncoder", "IssueCard", "LastFailureMessage", "ReleaseEncoder"}},
        {"no card|on encoder", "KD|KC2|RN415|WSFRONT1|",
         "KA|ASUR|CTno card on encoder|KC2|WSFRONT1|DA240501|TI100000|",
         {"TryHoldEncoder", "ReadCardDetails", "LastFailureMessage", "ReleaseEncoder"}},
        {"空白卡", "KZ|KC2|WSFRONT1|", "KZ|ASUR|CT空白卡|KC2|WSFRONT1|RN|DA240501|TI100000|",
         {"TryHoldEncoder", "ReadCardDetails", "LastFailureMessage", "ReleaseEncoder"}},
        {"", "KR|KC2|KTD|RN415|WSFRONT1|", "KA|ASUR|CT制卡失败|KC2|WSFRONT1|DA240501|TI100000|",
         {"TryHoldEncoder", "IssueCard", "LastFailureMessage", "ReleaseEncoder"}},
        {"", "KD|KC2|RN415|WSFRONT1|", "KA|ASUR|CT读卡失败，未注销|KC2|WSFRONT1|DA240501|TI100000|",
         {"TryHoldEncoder", "ReadCardDetails", "LastFailureMessage", "ReleaseEncoder"}},
        {"", "KZ|KC2|WSFRONT1|G#5|", "KZ|ASUR|CT读卡失败|KC2|WSFRONT1|G#5|RN|DA240501|TI100000|",
         {"TryHoldEncoder", "ReadCardDetails", "LastFailureMessage", "ReleaseEncoder"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request + " / " + c.message);
        Driver.Calls.clear();
        Driver.FailureMessage = c.message;
        EXPECT_EQ(Answer(c.request), c.answer);
        EXPECT_THAT(Driver.Calls, ElementsAreArray(c.calls));
    }
}

// KD cancels only the card of the room it names: the card is read first
// and its room compared exactly as KR wrote it (leading zeros and blanks
// count); any other card, no card or no RN cancels nothing.
TEST_F(FiasDoorlockKeysTest, DeleteCancelsOnlyTheCardOfTheRoomNamed)
{
    // A card of another room ends after the read. LastFailureMessage is not asked for, because the
    // encoder itself did its work.
    const std::vector<std::string> readOnly = {"TryHoldEncoder", "ReadCardDetails", "ReleaseEncoder"};
    const std::vector<std::string> erased = {"TryHoldEncoder", "ReadCardDetails", "EraseCard", "ReleaseEncoder"};
    struct Case {
        std::string cardRoom;
        bool eraseWorks;
        std::string request, answer;
        std::vector<std::string> calls;
    };
    // Leading zeros are tried both ways, 0415 requested against a card 415 and the reverse, so
    // neither side may be normalised. A blank after 415 survives parsing and makes the rooms
    // differ. A card with an empty room matches no request, as an empty RN is refused before the
    // encoder is held, which is why those rows expect no calls. In the last row the read succeeds
    // and the erase fails, so the message is asked for after EraseCard.
    const Case cases[] = {
        {"415", true, "KD|KC2|RN415|WSFRONT1|G#1|", "KA|ASOK|CT注销卡成功|KC2|WSFRONT1|G#1|DA240501|TI100000|", erased},
        {"东楼415", true, "KD|KC2|RN东楼415|WSFRONT1|", "KA|ASOK|CT注销卡成功|KC2|WSFRONT1|DA240501|TI100000|",
         erased},
        {"415", true, "KD|KC2|RN999|WSFRONT1|G#1|",
         "KA|ASUR|CT卡上房号 415 不是 999，未注销|KC2|WSFRONT1|G#1|DA240501|TI100000|", readOnly},
        {"415", true, "KD|KC2|RN0415|WSFRONT1|", "KA|ASUR|CT卡上房号 415 不是 0415，未注销|KC2|WSFRONT1|DA240501|TI100000|",
         readOnly},
        {"415", true, "KD|KC2|RN415 |WSFRONT1|", "KA|ASUR|CT卡上房号 415 不是 415 ，未注销|KC2|WSFRONT1|DA240501|TI100000|",
         readOnly},
        {"0415", true, "KD|KC2|RN415|WSFRONT1|", "KA|ASUR|CT卡上房号 0415 不是 415，未注销|KC2|WSFRONT1|DA240501|TI100000|",
         readOnly},
        {"", true, "KD|KC2|RN415|WSFRONT1|", "KA|ASUR|CT卡上房号  不是 415，未注销|KC2|WSFRONT1|DA240501|TI100000|",
         readOnly},
        {"415", true, "KD|KC2|WSFRONT1|G#1|", "KA|ASUR|CT缺少房号|KC2|WSFRONT1|G#1|DA240501|TI100000|", {}},
        {"415", true, "KD|KC2|RN|WSFRONT1|", "KA|ASUR|CT缺少房号|KC2|WSFRONT1|DA240501|TI100000|", {}},
        {"415", false, "KD|KC2|RN415|WSFRONT1|", "KA|ASUR|CT注销卡失败|KC2|WSFRONT1|DA240501|TI100000|",
         {"TryHoldEncoder", "ReadCardDetails", "EraseCard", "LastFailureMessage", "ReleaseEncoder"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request + " / card " + c.cardRoom);
        Driver.Calls.clear();
        // KD compares only the room, so the card's times can stay empty.
        Driver.ReadDetails = {77, c.cardRoom, std::nullopt, std::nullopt};
        Driver.EraseResult = c.eraseWorks;
        EXPECT_EQ(Answer(c.request), c.answer);
        EXPECT_THAT(Driver.Calls, ElementsAreArray(c.calls));
    }
}

// The order of checks shows in the answers: a foreign encoder code is reported first (KC3), then
// the absent driver, and only then the request's fields, since KD without RN is told about the
// driver. AnswerBusy says UR here instead of BY, because BY would invite the sender to try again
// in vain.
TEST_F(FiasDoorlockKeysTest, WithoutADriverEveryKeyRequestIsRefused)
{
    FiasDoorlockKeys keys = KeysOn(nullptr);
    auto answer = [&](const std::string& request) { return keys.Answer(*FiasRecord::Parse(request)).Text(); };
    EXPECT_EQ(answer("KR|KC2|KTN|RN415|WSFRONT1|"), "KA|ASUR|CT未安装门锁驱动|KC2|WSFRONT1|DA240501|TI100000|");
    EXPECT_EQ(answer("KD|KC2|WSFRONT1|"), "KA|ASUR|CT未安装门锁驱动|KC2|WSFRONT1|DA240501|TI100000|");
    EXPECT_EQ(answer("KZ|KC2|WSFRONT1|"), "KZ|ASUR|CT未安装门锁驱动|KC2|WSFRONT1|RN|DA240501|TI100000|");
    EXPECT_EQ(keys.AnswerBusy(*FiasRecord::Parse("KZ|KC2|WSFRONT1|")).Text(),
              "KZ|ASUR|CT未安装门锁驱动|KC2|WSFRONT1|RN|DA240501|TI100000|");
    EXPECT_EQ(answer("KZ|KC3|WSFRONT1|"), "KZ|ASUR|CT本机不服务编码器 3|KC3|WSFRONT1|RN|DA240501|TI100000|");
    EXPECT_TRUE(Driver.Calls.empty());
}

// The same fixture with a real database behind the card issuer. Each test switches on the options
// that make it write.
class FiasDoorlockKeysStoreTest : public FiasDoorlockKeysTest {
protected:
    FiasDoorlockKeysStoreTest() : FiasDoorlockKeysTest(DoorlockTestHost::StoreKind::Real) {}

    // Reads the database file directly instead of through the store, so what was really written is
    // compared. Values come back as text, numbers too.
    Rows Select(const std::string& sql) const { return RunSql(Host.DbFile(), sql); }
};

// FIAS cards are recorded like XML ones: one row per issue (also a failed
// one), with G# as the registration and the room number alone.
TEST_F(FiasDoorlockKeysStoreTest, IssuedCardsAreRecorded)
{
    Host.Options.SaveDoorlockRecord = true;
    Host.Options.DelayMinutes = 10;
    ASSERT_EQ(Answer("KR|KC2|KTN|RN415|WSFRONT1|G#88412|GNMeyer, Anna|GD240503|DT11:00|"),
              "KA|ASOK|CT制卡成功|KC2|WSFRONT1|G#88412|DA240501|TI100000|");
    // The second issue fails without a card number; its row must still be written, with CardNo 0.
    Driver.IssueResult = false;
    Driver.IssuedCardNo = 0;
    Host.Clock.AdvanceMinutes(5);
    ASSERT_THAT(Answer("KR|KC2|KTD|RN415|WSFRONT1|GD240503|"), ::testing::StartsWith("KA|ASUR|"));
    // Starts are the clock less DelayMinutes: 10:00 gives 09:50 and, five minutes later, 10:05
    // gives 09:55. The duplicate has a start of its own here because the room store is not
    // switched on. Its request has no DT, so it ends at 18:30, and no G# or GN, so those columns
    // are empty.
    EXPECT_EQ(Select("select RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, CheckInTime, CheckOutTime, "
                     "IsCopy, GuestName, OpratingTime from T_IssueCardRecord"),
              (Rows{{"88412", "5501", "415", "1", "2024-05-01 09:50:00", "2024-05-01 09:50:00",
                     "2024-05-03 11:00:00", "0", "Meyer, Anna", "2024-05-01 10:00:00"},
                    {"", "0", "415", "1", "2024-05-01 09:55:00", "2024-05-01 09:55:00", "2024-05-03 18:30:00", "1",
                     "", "2024-05-01 10:05:00"}}));
    // Recording cards alone must not fill the room table; that belongs to UseNativeDoorlockDb.
    EXPECT_TRUE(Select("select * from T_Room").empty());
}

// With the room store, a duplicate starts when the room's latest new card
// started, exactly as an XML duplicate does.
TEST_F(FiasDoorlockKeysStoreTest, DuplicateStartsWithTheRoomsNewCard)
{
    Host.Options.UseNativeDoorlockDb = true;
    Host.Options.DelayMinutes = 10;
    ASSERT_THAT(Answer("KR|KC2|KTN|RN415|WSFRONT1|GD240503|"), ::testing::StartsWith("KA|ASOK|"));
    // It is now 11:30, so a start counted from the clock would be 11:20. Only the stored start
    // explains the 09:50 expected below.
    Host.Clock.AdvanceMinutes(90);
    ASSERT_THAT(Answer("KR|KC2|KTD|RN415|WSFRONT1|GD240503|"), ::testing::StartsWith("KA|ASOK|"));
    ASSERT_THAT(Answer("KR|KC2|KTO|RN415|WSFRONT1|"), ::testing::StartsWith("KA|ASOK|"));
    ASSERT_EQ(Driver.Issues.size(), 3u);
    const DateTime newCardStart = DateTime::FromParts(2024, 5, 1, 9, 50);
    EXPECT_EQ(Driver.Issues[0].BeginTime, newCardStart);
    EXPECT_EQ(Driver.Issues[1].BeginTime, newCardStart);
    EXPECT_EQ(Driver.Issues[2].BeginTime, newCardStart);
    // Still one row with the first start: neither the duplicate nor the one-shot card may move it,
    // or later duplicates would start at another time than the room's new card.
    EXPECT_EQ(Select("select RoomNo, LastCheckInTime from T_Room"), (Rows{{"415", "2024-05-01 09:50:00"}}));
}

} // namespace
