#pragma once

#include "doorlock/CardIssuer.h"

#include <optional>
#include <string>

// The texts of one IssueCard request, by their position among the root's
// child elements, unchanged.
struct TIssueCardRequest {
    std::string RegisterId;        // 1
    std::string RoomBuildingCode;  // 2
    std::string RoomFloorCode;     // 3
    std::string RoomNo;            // 4
    std::string GuestName;         // 5
    std::string CheckInDate;       // 6
    std::string CheckInTime;       // 7
    std::string CheckOutDate;      // 8
    std::string CheckOutTime;      // 9
    std::string IsCopy;            // 10
    std::optional<std::string> KeepConnection;  // 11, may be absent
};

// The card the request's texts ask for: each date joined with its time and
// parsed, the copy flag read as a request flag. Throws InvalidDateTime when a
// date-time does not parse.
TCardToIssue ReadCardToIssue(const TIssueCardRequest& Request);
