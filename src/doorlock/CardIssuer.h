#pragma once

#include "common/Clock.h"
#include "common/DateTime.h"

#include <cstdint>
#include <stdexcept>
#include <string>

class InterfaceHost;
class TBaseDoorlock;
class TDoorlockRecordManager;
class TLogFile;
class TSysOption;

// A date-time text that does not parse.
class InvalidDateTime : public std::invalid_argument {
public:
    explicit InvalidDateTime(const std::string& text);
    // The text that did not parse.
    const std::string& Text() const { return text_; }

private:
    std::string text_;
};

// A card to write as the PMS asks for it: the room's parts, the guest and
// the stay's times before the delay settings move them.
struct TCardToIssue {
    std::string RegisterId, RoomBuildingCode, RoomFloorCode, RoomNo, GuestName;
    DateTime CheckInTime, CheckOutTime;
    bool IsCopy = false;

    // The room's key in the record store.
    std::string FullRoomNo() const { return RoomBuildingCode + RoomFloorCode + RoomNo; }
};

// The card issuing rules: the card's start and end times, the room's last
// check-in time in the record store, one driver call and the issue record.
// Used by the XML request handler, the key-card link and, in its own
// variant, by the test dialog. Without a driver every issue fails and
// nothing is stored; without a store (tests) nothing is kept.
class TCardIssuer {
public:
    TCardIssuer(const TSysOption& Options, TLogFile& LogFile, TDoorlockRecordManager* RecordManager,
                TBaseDoorlock* Driver, const Clock& TimeSource);
    // The issuer over the host's options, log, store, door-lock driver and clock.
    explicit TCardIssuer(InterfaceHost& Host);

    // Moves the check-in earlier by DelayMinutes and the check-out later by
    // DelayMinutes2, then issues. Returns whether the driver wrote the card;
    // CardNo is what the driver left (0 when it set none).
    bool IssueCard(const TCardToIssue& Card, std::int64_t& CardNo);

    // The test dialog's write: typed times used as they are (no delays),
    // guest "Test", no registration id. Throws InvalidDateTime before
    // anything runs when a typed time does not parse.
    bool IssueTestCard(const std::string& RoomBuildingCode, const std::string& RoomFloorCode,
                       const std::string& RoomNo, const std::string& CheckInText, const std::string& CheckOutText,
                       bool IsCopy, std::int64_t& CardNo);

    // A date-time text of a request or a form; throws InvalidDateTime.
    static DateTime ParseDateTime(const std::string& text);

private:
    // The start time written on the card when the store keeps rooms' times.
    DateTime StartTimeFromStore(const TCardToIssue& card);
    bool Issue(const TCardToIssue& card, DateTime startTime, std::int64_t& CardNo);

    const TSysOption& options_;
    TLogFile& log_;
    TDoorlockRecordManager* const store_;
    TBaseDoorlock* const driver_;
    const Clock& clock_;
};
