#pragma once

#include "common/DateTime.h"
#include "doorlock/IssueCardRequest.h"

#include <cstdint>
#include <stdexcept>
#include <string>

class InterfaceHost;

// A date-time text that does not parse.
class InvalidDateTime : public std::invalid_argument {
public:
    explicit InvalidDateTime(const std::string& text);
    // The text that did not parse.
    const std::string& Text() const { return text_; }

private:
    std::string text_;
};

// The card issuing rules: the card's start and end times, the room's last
// check-in time in the record store, one driver call and the issue record.
// Used by the request handler and, in its own variant, by the test dialog.
// Without a driver every issue fails and nothing is stored; without a store
// (tests) nothing is kept.
class TCardIssuer {
public:
    explicit TCardIssuer(InterfaceHost& Host) : host_(Host) {}

    // The IssueCard step of a request. Throws InvalidDateTime before the
    // driver, the store or KeepConnection is touched when a date-time does
    // not parse. Returns whether the driver wrote the card; CardNo is what
    // the driver left (0 when it set none).
    bool IssueCard(const TIssueCardRequest& Request, std::int64_t& CardNo);

    // The test dialog's write: typed times used as they are (no delays),
    // guest "Test", no registration id. Throws InvalidDateTime before
    // anything runs when a typed time does not parse.
    bool IssueTestCard(const std::string& RoomBuildingCode, const std::string& RoomFloorCode,
                       const std::string& RoomNo, const std::string& CheckInText, const std::string& CheckOutText,
                       bool IsCopy, std::int64_t& CardNo);

private:
    struct Card {
        std::string RegisterId, RoomBuildingCode, RoomFloorCode, RoomNo, GuestName;
        DateTime CheckInTime, CheckOutTime;
        bool IsCopy = false;
        std::string FullRoomNo() const { return RoomBuildingCode + RoomFloorCode + RoomNo; }
    };

    static DateTime ParseDateTime(const std::string& text);
    // The start time written on the card when the store keeps rooms' times.
    DateTime StartTimeFromStore(const Card& card);
    bool Issue(const Card& card, DateTime startTime, std::int64_t& CardNo);

    InterfaceHost& host_;
};
