#pragma once

#include "doorlock/BaseDoorlock.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// A door-lock driver for tests: answers as configured and records every
// call with its arguments.
class RecordingDoorlock final : public TBaseDoorlock {
public:
    struct IssueCall {
        std::string RegisterId, RoomBuildingCode, RoomFloorCode, RoomNo, GuestName;
        DateTime BeginTime, BeginTime2, EndTime, EndTime2;
        bool IsCopy = false;
        std::int64_t CardNoIn = 0;
    };

    // Results and the card numbers the driver leaves (also on failure).
    bool IssueResult = true;
    std::int64_t IssuedCardNo = 0;
    bool ReadResult = true;
    std::int64_t ReadCardNo = 0;
    bool EraseResult = true;

    std::vector<IssueCall> Issues;
    std::vector<std::string> Calls;  // operation names in call order

    bool Open() override { return Record("Open"), true; }
    void Beep() override { Record("Beep"); }
    bool Close() override { return Record("Close"), true; }
    bool IssueCard(const std::string& RegisterId, const std::string& RoomBuildingCode,
                   const std::string& RoomFloorCode, const std::string& RoomNo, const std::string& GuestName,
                   DateTime BeginTime, DateTime BeginTime2, DateTime EndTime, DateTime EndTime2, bool IsCopy,
                   std::int64_t& CardNo) override
    {
        std::lock_guard lock(mutex_);
        Calls.push_back("IssueCard");
        Issues.push_back({RegisterId, RoomBuildingCode, RoomFloorCode, RoomNo, GuestName, BeginTime, BeginTime2,
                          EndTime, EndTime2, IsCopy, CardNo});
        if (IssuedCardNo != 0)
            CardNo = IssuedCardNo;
        return IssueResult;
    }
    bool ReadCard(std::int64_t& CardNo) override
    {
        Record("ReadCard");
        if (ReadCardNo != 0)
            CardNo = ReadCardNo;
        return ReadResult;
    }
    bool EraseCard() override { return Record("EraseCard"), EraseResult; }

private:
    void Record(const char* name)
    {
        std::lock_guard lock(mutex_);
        Calls.push_back(name);
    }
    std::mutex mutex_;
};
