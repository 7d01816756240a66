/*
 * Gathers events into log lines. Add, FlushIfDue and Flush decide under the mutex whether to
 * write, the first two by the interval and Flush by pending events alone. They hand their held
 * lock to WriteLine, which takes the counts, resets them and unlocks before calling out.
 */
#include "net/RateLimitedCount.h"

#include <algorithm>

RateLimitedCount::RateLimitedCount(std::chrono::milliseconds interval, Line line, Log log)
    : interval_(interval), line_(std::move(line)), log_(std::move(log))
{
}

void RateLimitedCount::Add(std::string_view detail)
{
    std::unique_lock lock(mutex_);
    ++total_;
    ++pending_;
    // With MaxDetails at 8, a ninth distinct detail is not kept and only adds the "..."; its event
    // still counts.
    if (!detail.empty() && std::find(details_.begin(), details_.end(), detail) == details_.end()) {
        if (details_.size() < MaxDetails)
            details_.emplace_back(detail);
        else
            moreDetails_ = true;
    }
    if (!everWritten_ || Clock::now() - lastLine_ >= interval_)
        WriteLine(lock);
}

void RateLimitedCount::FlushIfDue()
{
    std::unique_lock lock(mutex_);
    if (pending_ > 0 && Clock::now() - lastLine_ >= interval_)
        WriteLine(lock);
}

void RateLimitedCount::Flush()
{
    std::unique_lock lock(mutex_);
    if (pending_ > 0)
        WriteLine(lock);
}

RateLimitedCount::Clock::time_point RateLimitedCount::NextDue() const
{
    std::lock_guard lock(mutex_);
    // A pending event implies an earlier line, as the first event is written at once, so lastLine_
    // is set here.
    return pending_ > 0 ? lastLine_ + interval_ : Clock::time_point::max();
}

std::size_t RateLimitedCount::Total() const
{
    std::lock_guard lock(mutex_);
    return total_;
}

// Resets the pending count under the lock, then logs without it: the log
// may be slow, and events keep being counted meanwhile.
void RateLimitedCount::WriteLine(std::unique_lock<std::mutex>& lock)
{
    std::string details;
    for (const std::string& detail : details_)
        details += (details.empty() ? "" : ", ") + detail;
    if (moreDetails_)
        details += ", ...";
    const std::size_t count = pending_;
    pending_ = 0;
    details_.clear();
    moreDetails_ = false;
    everWritten_ = true;
    lastLine_ = Clock::now();
    // The lock stays released on return, so callers must not touch the guarded members after
    // WriteLine.
    lock.unlock();
    if (log_)
        log_(line_(count, details));
}
