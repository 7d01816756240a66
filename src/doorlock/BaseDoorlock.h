#pragma once

#include "common/DateTime.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// What a card on the encoder says about itself.
struct TCardDetails {
    std::int64_t CardNo = 0;
    std::string RoomNo;
    // Empty when the encoder's text is not a date and time.
    std::optional<DateTime> CheckInTime;
    std::optional<DateTime> CheckOutTime;
};

// How the process that runs the encoder library is doing.
struct TLibraryState {
    bool Ok = true;
    std::string Detail;
};

// What the status page shows of the encoder, read without touching it.
struct TEncoderState {
    // False while the library starts at start-up: card operations are
    // refused meanwhile.
    bool Ready = true;
    // Whether the last connection to the lock server succeeded; nothing
    // before the first try.
    std::optional<bool> Connected;
    // An operation holds the encoder right now.
    bool Busy = false;
};

// The seam between the interface logic and a lock maker's card encoder.
// Every operation has a default body, so the base can be installed by
// itself: it then reports every operation as failed.
class TBaseDoorlock {
public:
    // Keeps the encoder for one caller's run of driver calls on its thread,
    // until destroyed. Other callers find the encoder busy meanwhile.
    class EncoderHold {
    public:
        virtual ~EncoderHold() = default;
    };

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

    // The card on the encoder with its room and times; Details count only
    // when the result is true.
    virtual bool ReadCardDetails(TCardDetails& Details)
    {
        (void)Details;
        return false;
    }

    // The encoder for the caller alone, or nothing at once when another
    // operation (on any thread) is using it: the caller answers "busy"
    // instead of waiting. The driver's own operations on the caller's thread
    // go on inside the hold. A driver that cannot tell gives a hold that
    // keeps nothing, and its operations serialise as they always do.
    virtual std::unique_ptr<EncoderHold> TryHoldEncoder() { return std::make_unique<EncoderHold>(); }

    // The encoder's own message for the last operation on this thread that
    // failed since the hold was taken; empty when there is none or the
    // driver has no messages. Ask inside the hold, right after the failure.
    virtual std::string LastFailureMessage() { return {}; }
    // Whether the last IssueCard on this thread failed after the card was
    // written, its number unknown: no record may claim a number for it.
    virtual bool LastCardNumberUnknown() { return false; }
    // At stop: a call into the encoder still running at the deadline is
    // abandoned where the driver can do so, and its operation fails.
    virtual void EndCallsBy(std::chrono::steady_clock::time_point deadline) { (void)deadline; }
    // The state of the process that runs the encoder library, for the
    // health check; nothing when the library runs in this process.
    virtual std::optional<TLibraryState> LibraryState() const { return std::nullopt; }
    // The encoder's state for a status display; never waits for it.
    virtual TEncoderState EncoderState() const { return {}; }
    // Whether the encoder's connection to the lock-management database
    // stands, for the health check; nothing for a driver without one.
    virtual std::optional<TLibraryState> ConnectionState() const { return std::nullopt; }
    // Where to tell the operator what happens to that process (UTF-8);
    // empty: nobody.
    virtual void SetLibraryNotice(std::function<void(const std::string&)> notice) { (void)notice; }
};
