#include "doorlock/CardIssuer.h"

#include "config/SysOption.h"
#include "doorlock/BaseDoorlock.h"
#include "doorlock/DoorlockRecordManager.h"
#include "config/LogFile.h"
#include "request/InterfaceHost.h"

namespace {
constexpr int GuestCardType = 1;
}

InvalidDateTime::InvalidDateTime(const std::string& text)
    : std::invalid_argument("'" + text + "' is not a valid date and time"), text_(text)
{
}

TCardIssuer::TCardIssuer(const TSysOption& Options, TLogFile& LogFile, TDoorlockRecordManager* RecordManager,
                         TBaseDoorlock* Driver, const Clock& TimeSource)
    : options_(Options), log_(LogFile), store_(RecordManager), driver_(Driver), clock_(TimeSource)
{
}

TCardIssuer::TCardIssuer(InterfaceHost& Host)
    : TCardIssuer(Host.SysOption, Host.LogFile, Host.RecordManager, Host.DoorlockDriver, Host.TimeSource)
{
}

DateTime TCardIssuer::ParseDateTime(const std::string& text)
{
    const auto parsed = DateTime::Parse(text);
    if (!parsed)
        throw InvalidDateTime(text);
    return *parsed;
}

bool TCardIssuer::IssueCard(const TCardToIssue& Card, std::int64_t& CardNo)
{
    TCardToIssue card = Card;
    // The negation is done in 64 bits: the most negative setting has no
    // 32-bit opposite.
    card.CheckInTime = Card.CheckInTime.AddMinutes(-std::int64_t{options_.DelayMinutes});
    card.CheckOutTime = Card.CheckOutTime.AddMinutes(options_.DelayMinutes2);
    // Without a driver the issue fails at once: neither the store nor a
    // driver is called.
    if (!driver_) {
        CardNo = 0;
        return false;
    }
    const DateTime startTime = options_.UseNativeDoorlockDb ? StartTimeFromStore(card) : card.CheckInTime;
    return Issue(card, startTime, CardNo);
}

bool TCardIssuer::IssueTestCard(const std::string& RoomBuildingCode, const std::string& RoomFloorCode,
                                const std::string& RoomNo, const std::string& CheckInText,
                                const std::string& CheckOutText, bool IsCopy, std::int64_t& CardNo)
{
    TCardToIssue card{"", RoomBuildingCode, RoomFloorCode, RoomNo, "Test", {}, {}, IsCopy};
    card.CheckInTime = ParseDateTime(CheckInText);
    card.CheckOutTime = ParseDateTime(CheckOutText);
    const DateTime startTime = options_.UseNativeDoorlockDb ? StartTimeFromStore(card) : card.CheckInTime;
    return Issue(card, startTime, CardNo);
}

DateTime TCardIssuer::StartTimeFromStore(const TCardToIssue& card)
{
    const std::int64_t delay = options_.DelayMinutes;
    if (!card.IsCopy)
        return clock_.Now().AddMinutes(-delay);
    // A copy card starts when the room's latest new card started; a room the
    // store does not know gets that time now, whatever the card's outcome.
    DateTime stored;
    if (store_)
        stored = store_->GetLastCheckInTime(card.FullRoomNo());
    if (!stored.IsZero())
        return stored;
    const DateTime now = clock_.Now().AddMinutes(-delay);
    if (store_ && now.IsInRange())
        store_->AddRoom(card.FullRoomNo(), now);
    return now;
}

bool TCardIssuer::Issue(const TCardToIssue& card, DateTime startTime, std::int64_t& CardNo)
{
    CardNo = 0;
    // Settings far out (a delay of years) can move a time out of the
    // calendar: no card and no record is written with it.
    if (!startTime.IsInRange() || !card.CheckInTime.IsInRange() || !card.CheckOutTime.IsInRange()) {
        log_.Write("房间(" + card.FullRoomNo() + ")的卡时间超出可用的日期范围(0001-01-01至9999-12-31): 开始 " +
                   startTime.ToString() + "，入住 " + card.CheckInTime.ToString() + "，离店 " +
                   card.CheckOutTime.ToString());
        return false;
    }
    bool written = false;
    if (driver_)
        written = driver_->IssueCard(card.RegisterId, card.RoomBuildingCode, card.RoomFloorCode, card.RoomNo,
                                     card.GuestName, startTime, startTime, card.CheckOutTime, card.CheckOutTime,
                                     card.IsCopy, CardNo);
    if (store_ && written && options_.UseNativeDoorlockDb && !card.IsCopy)
        store_->UpdateLastCheckInTime(card.FullRoomNo(), startTime);
    // A card written whose number never came back: its row claims none.
    const bool numberUnknown = !written && driver_ && driver_->LastCardNumberUnknown();
    if (store_ && options_.SaveDoorlockRecord)
        store_->AddIssueCardRecord(card.RegisterId, numberUnknown ? std::string() : std::to_string(CardNo),
                                   card.FullRoomNo(), GuestCardType,
                                   startTime, card.CheckInTime, card.CheckOutTime, card.IsCopy, card.GuestName,
                                   clock_.Now());
    return written;
}
