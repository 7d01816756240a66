/*
 * Lets a test set a door-lock driver's answers beforehand, run code against the TBaseDoorlock
 * interface and then check what was called. Each override adds its name to Calls and answers from
 * the public fields; IssueCard also keeps its arguments in Issues. Encoder holds write to the same
 * list, so a test can see which calls fell inside a hold. The mutex covers only the appends, so
 * set the fields and read the lists while no other thread is using the driver.
 */
#pragma once

#include "doorlock/BaseDoorlock.h"

#include <cstdint>
#include <memory>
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
    // Zero, here and in ReadCardNo, leaves the caller's number as it was instead of storing 0.
    std::int64_t IssuedCardNo = 0;
    bool ReadResult = true;
    std::int64_t ReadCardNo = 0;
    bool EraseResult = true;
    TCardDetails ReadDetails;              // what ReadCardDetails gives on success
    bool HeldElsewhere = false;            // TryHoldEncoder finds the encoder busy
    std::string FailureMessage;            // what LastFailureMessage gives

    std::vector<IssueCall> Issues;
    // Operation names in call order; a hold shows as "TryHoldEncoder" and,
    // when granted, "ReleaseEncoder" when it ends.
    std::vector<std::string> Calls;

    bool Open() override { return Record("Open"), true; }
    void Beep() override { Record("Beep"); }
    bool Close() override { return Record("Close"), true; }
    bool IssueCard(const std::string& RegisterId, const std::string& RoomBuildingCode,
                   const std::string& RoomFloorCode, const std::string& RoomNo, const std::string& GuestName,
                   DateTime BeginTime, DateTime BeginTime2, DateTime EndTime, DateTime EndTime2, bool IsCopy,
                   std::int64_t& CardNo) override
    {
        // Locks here rather than through Record so that both lists grow in one step; calling
        // Record under this lock would lock a non-recursive mutex twice.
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
    bool ReadCardDetails(TCardDetails& Details) override
    {
        // Shares ReadResult with ReadCard, but a failure here leaves Details untouched.
        Record("ReadCardDetails");
        if (ReadResult)
            Details = ReadDetails;
        return ReadResult;
    }
    std::unique_ptr<EncoderHold> TryHoldEncoder() override
    {
        Record("TryHoldEncoder");
        if (HeldElsewhere)
            return nullptr;
        return std::make_unique<RecordedHold>(*this);
    }
    std::string LastFailureMessage() override { return Record("LastFailureMessage"), FailureMessage; }

private:
    // Keeps a reference to the driver and records through it on destruction, so the driver must
    // outlive each hold.
    class RecordedHold final : public EncoderHold {
    public:
        explicit RecordedHold(RecordingDoorlock& driver) : driver_(driver) {}
        ~RecordedHold() override { driver_.Record("ReleaseEncoder"); }

    private:
        RecordingDoorlock& driver_;
    };

    void Record(const char* name)
    {
        std::lock_guard lock(mutex_);
        Calls.push_back(name);
    }
    std::mutex mutex_;
};
