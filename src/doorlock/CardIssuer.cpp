#include "doorlock/CardIssuer.h"

#include "config/SysOption.h"
#include "doorlock/BaseDoorlock.h"
#include "doorlock/DoorlockRecordManager.h"
#include "doorlock/RequestFlag.h"
#include "config/LogFile.h"
#include "host/InterfaceHost.h"

namespace {
constexpr int GuestCardType = 1;
}

InvalidDateTime::InvalidDateTime(const std::string& text)
    : std::invalid_argument("'" + text + "' is not a valid date and time"), text_(text)
{
}

DateTime TCardIssuer::ParseDateTime(const std::string& text)
{
    const auto parsed = DateTime::Parse(text);
    if (!parsed)
        throw InvalidDateTime(text);
    return *parsed;
}

bool TCardIssuer::IssueCard(const TIssueCardRequest& Request, std::int64_t& CardNo)
{
    const TSysOption& options = host_.SysOption;
    Card card{Request.RegisterId, Request.RoomBuildingCode, Request.RoomFloorCode, Request.RoomNo, Request.GuestName,
              {}, {}, false};
    // The negation is done in 64 bits: the most negative setting has no
    // 32-bit opposite.
    card.CheckInTime = ParseDateTime(Request.CheckInDate + " " + Request.CheckInTime)
                           .AddMinutes(-std::int64_t{options.DelayMinutes});
    card.CheckOutTime =
        ParseDateTime(Request.CheckOutDate + " " + Request.CheckOutTime).AddMinutes(options.DelayMinutes2);
    card.IsCopy = ParseRequestFlag(Request.IsCopy);
    if (Request.KeepConnection)
        host_.KeepConnection.store(ParseRequestFlag(*Request.KeepConnection));
    // Without a driver the issue fails at once: neither the store nor a
    // driver is called.
    if (!host_.DoorlockDriver) {
        CardNo = 0;
        return false;
    }

    const DateTime startTime = options.UseNativeDoorlockDb ? StartTimeFromStore(card) : card.CheckInTime;
    return Issue(card, startTime, CardNo);
}

bool TCardIssuer::IssueTestCard(const std::string& RoomBuildingCode, const std::string& RoomFloorCode,
                                const std::string& RoomNo, const std::string& CheckInText,
                                const std::string& CheckOutText, bool IsCopy, std::int64_t& CardNo)
{
    Card card{"", RoomBuildingCode, RoomFloorCode, RoomNo, "Test", {}, {}, IsCopy};
    card.CheckInTime = ParseDateTime(CheckInText);
    card.CheckOutTime = ParseDateTime(CheckOutText);
    const DateTime startTime = host_.SysOption.UseNativeDoorlockDb ? StartTimeFromStore(card) : card.CheckInTime;
    return Issue(card, startTime, CardNo);
}

DateTime TCardIssuer::StartTimeFromStore(const Card& card)
{
    const std::int64_t delay = host_.SysOption.DelayMinutes;
    if (!card.IsCopy)
        return host_.TimeSource.Now().AddMinutes(-delay);
    // A copy card starts when the room's latest new card started; a room the
    // store does not know gets that time now, whatever the card's outcome.
    DateTime stored;
    if (host_.RecordManager)
        stored = host_.RecordManager->GetLastCheckInTime(card.FullRoomNo());
    if (!stored.IsZero())
        return stored;
    const DateTime now = host_.TimeSource.Now().AddMinutes(-delay);
    if (host_.RecordManager && now.IsInRange())
        host_.RecordManager->AddRoom(card.FullRoomNo(), now);
    return now;
}

bool TCardIssuer::Issue(const Card& card, DateTime startTime, std::int64_t& CardNo)
{
    const TSysOption& options = host_.SysOption;
    TDoorlockRecordManager* store = host_.RecordManager;
    CardNo = 0;
    // Settings far out (a delay of years) can move a time out of the
    // calendar: no card and no record is written with it.
    if (!startTime.IsInRange() || !card.CheckInTime.IsInRange() || !card.CheckOutTime.IsInRange()) {
        host_.LogFile.Write("房间(" + card.FullRoomNo() + ")的卡时间超出可用的日期范围(0001-01-01至9999-12-31): 开始 " +
                            startTime.ToString() + "，入住 " + card.CheckInTime.ToString() + "，离店 " +
                            card.CheckOutTime.ToString());
        return false;
    }
    bool written = false;
    if (host_.DoorlockDriver)
        written = host_.DoorlockDriver->IssueCard(card.RegisterId, card.RoomBuildingCode, card.RoomFloorCode,
                                                  card.RoomNo, card.GuestName, startTime, startTime,
                                                  card.CheckOutTime, card.CheckOutTime, card.IsCopy, CardNo);
    if (store && written && options.UseNativeDoorlockDb && !card.IsCopy)
        store->UpdateLastCheckInTime(card.FullRoomNo(), startTime);
    if (store && options.SaveDoorlockRecord)
        store->AddIssueCardRecord(card.RegisterId, std::to_string(CardNo), card.FullRoomNo(), GuestCardType,
                                  startTime, card.CheckInTime, card.CheckOutTime, card.IsCopy, card.GuestName,
                                  host_.TimeSource.Now());
    return written;
}
