#pragma once

#include "common/DateTime.h"

#include <cstdint>
#include <string>

// The seam between the interface logic and a lock maker's card encoder.
// Every operation has a default body, so the base can be installed by
// itself: it then reports every operation as failed.
class TBaseDoorlock {
public:
    virtual ~TBaseDoorlock() = default;

    virtual void ShowOptions() {}
    virtual bool Open() { return false; }
    virtual void Beep() {}
    virtual bool Close() { return false; }
    // CardNo is set only to the number of a card the driver wrote.
    virtual bool IssueCard(const std::string& RegisterId, const std::string& RoomBuildingCode,
                           const std::string& RoomFloorCode, const std::string& RoomNo,
                           const std::string& GuestName, DateTime BeginTime, DateTime BeginTime2,
                           DateTime EndTime, DateTime EndTime2, bool IsCopy, std::int64_t& CardNo)
    {
        (void)RegisterId, (void)RoomBuildingCode, (void)RoomFloorCode, (void)RoomNo, (void)GuestName;
        (void)BeginTime, (void)BeginTime2, (void)EndTime, (void)EndTime2, (void)IsCopy, (void)CardNo;
        return false;
    }
    // CardNo counts only when the result is true.
    virtual bool ReadCard(std::int64_t& CardNo)
    {
        (void)CardNo;
        return false;
    }
    virtual bool EraseCard() { return false; }
};
