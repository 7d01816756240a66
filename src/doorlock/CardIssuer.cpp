#include "doorlock/CardIssuer.h"

#include "config/SysOption.h"
#include "doorlock/BaseDoorlock.h"
#include "doorlock/DoorlockRecordManager.h"
#include "doorlock/RequestFlag.h"
#include "host/InterfaceHost.h"

namespace {
constexpr int GuestCardType = 1;
}

InvalidDateTime::InvalidDateTime(const std::string& text)
    : std::invalid_argument("'" + text + "' is not a valid date and time")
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
    card.CheckInTime =
        ParseDateTime(Request.CheckInDate + " " + Request.CheckInTime).AddMinutes(-options.DelayMinutes);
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
    const std::int32_t delay = host_.SysOption.DelayMinutes;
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
    if (host_.RecordManager)
        host_.RecordManager->AddRoom(card.FullRoomNo(), now);
    return now;
}

bool TCardIssuer::Issue(const Card& card, DateTime startTime, std::int64_t& CardNo)
{
    const TSysOption& options = host_.SysOption;
    TDoorlockRecordManager* store = host_.RecordManager;
    CardNo = 0;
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
