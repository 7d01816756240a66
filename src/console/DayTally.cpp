/*
 * Keeps the day's totals and a ring of hourly counts under one mutex, and gives a snapshot of them
 * on request. Add and AddStored both end in Count, which updates the last card, the last failure,
 * the hour's slot and the day's totals. Nothing is cleared by a timer: Count resets a slot or the
 * day when a newer one begins, and Summary passes over those that are out of date.
 */
#include "console/DayTally.h"

namespace {

constexpr std::int64_t SecondsPerHour = 3600;

// Rounds down before the epoch too: -1 second gives (-1 - 3599) / 3600 = -1, where plain division
// would give 0.
std::int64_t HourOf(DateTime at)
{
    const std::int64_t seconds = at.Seconds();
    return (seconds - (seconds < 0 ? SecondsPerHour - 1 : 0)) / SecondsPerHour;
}

// The second modulo keeps the index in range for negative hours: -1 gives 23.
std::size_t SlotOf(std::int64_t hour)
{
    const auto count = static_cast<std::int64_t>(DaySummary::HourCount);
    return static_cast<std::size_t>((hour % count + count) % count);
}

} // namespace

void DayTally::Add(const Request& request)
{
    Count(clock_.Now(), request);
}

void DayTally::AddStored(DateTime at, const std::string& room, bool copy)
{
    if (clock_.Now() < at)
        return;
    Count(at, Request{copy ? Operation::Copy : Operation::Issue, true, "IssueCard", room, {}});
}

void DayTally::Count(DateTime at, const Request& request)
{
    const std::lock_guard lock(mutex_);
    const bool issued = request.Ok && (request.Op == Operation::Issue || request.Op == Operation::Copy);
    // Events can arrive out of order, since Add reads the clock before Count takes the lock; on
    // equal times the later call wins.
    if (issued && (!lastCard_ || !(at < lastCard_->At)))
        lastCard_ = DaySummary::Card{at, request.Room, request.Op == Operation::Copy};
    if (!request.Ok && (!lastFailure_ || !(at < lastFailure_->At)))
        lastFailure_ = DaySummary::Failure{at, request.Type, request.Room, request.Message};

    HourCounts& slot = hours_[SlotOf(HourOf(at))];
    // The slot still holds an hour at least 24 earlier, or was never used.
    if (slot.Hour < HourOf(at))
        slot = HourCounts{HourOf(at), 0, 0};
    if (slot.Hour == HourOf(at)) {
        ++slot.Requests;
        slot.Failures += request.Ok ? 0 : 1;
    }

    if (day_ < at.DayNumber()) {
        day_ = at.DayNumber();
        issued_ = copies_ = reads_ = erases_ = failures_ = 0;
    }
    if (day_ != at.DayNumber())
        return;
    if (!request.Ok) {
        ++failures_;
        return;
    }
    switch (request.Op) {
    case Operation::Issue: ++issued_; break;
    case Operation::Copy: ++copies_; break;
    case Operation::Read: ++reads_; break;
    case Operation::Erase: ++erases_; break;
    case Operation::Other: break;
    }
}

DaySummary DayTally::Summary() const
{
    const DateTime now = clock_.Now();
    const std::lock_guard lock(mutex_);
    DaySummary summary;
    if (day_ == now.DayNumber()) {
        summary.Issued = issued_;
        summary.Copies = copies_;
        summary.Reads = reads_;
        summary.Erases = erases_;
        summary.Failures = failures_;
    }
    summary.LastFailure = lastFailure_;
    summary.LastCard = lastCard_;
    const std::int64_t current = HourOf(now);
    for (std::size_t i = 0; i < DaySummary::HourCount; ++i) {
        const std::int64_t hour = current - static_cast<std::int64_t>(DaySummary::HourCount - 1 - i);
        DaySummary::Hour& shown = summary.Hours[i];
        shown.Start = DateTime::FromSeconds(hour * SecondsPerHour);
        const HourCounts& slot = hours_[SlotOf(hour)];
        if (slot.Hour == hour) {
            shown.Requests = slot.Requests;
            shown.Failures = slot.Failures;
        }
    }
    return summary;
}
