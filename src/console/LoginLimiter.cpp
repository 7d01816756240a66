/*
 * Keeps the times of recent attempts, oldest first, per key and in one shared queue for unknown
 * browsers. Begin drops expired times, applies the limits and records the attempt; a refused
 * attempt is not recorded. Each Go needs one Finish, or the hashing place stays taken and later
 * attempts get Busy.
 */
#include "console/LoginLimiter.h"

#include <algorithm>

void LoginLimiter::Forget(std::deque<Clock::time_point>& failures, Clock::time_point now) const
{
    while (!failures.empty() && now - failures.front() >= Window)
        failures.pop_front();
}

void LoginLimiter::MakeRoom(const std::string& key, Clock::time_point now)
{
    if (failures_.size() < MaxAddresses || failures_.contains(key))
        return;
    for (auto entry = failures_.begin(); entry != failures_.end();) {
        Forget(entry->second, now);
        entry = entry->second.empty() ? failures_.erase(entry) : std::next(entry);
    }
    // The sweep has erased keys with no times left, so back() is valid for each remaining one.
    if (failures_.size() >= MaxAddresses)
        failures_.erase(std::min_element(failures_.begin(), failures_.end(), [](const auto& a, const auto& b) {
            return a.second.back() < b.second.back();
        }));
}

LoginLimiter::Verdict LoginLimiter::Begin(const std::string& key, Clock::time_point now, bool known)
{
    std::lock_guard lock(mutex_);
    Forget(all_, now);
    if (const auto found = failures_.find(key); found != failures_.end()) {
        Forget(found->second, now);
        if (found->second.size() >= MaxFailures)
            return Verdict::AddressLimited;
    }
    if (!known && all_.size() >= MaxFailuresAll)
        return Verdict::AllLimited;
    if (hashing_ >= MaxHashing)
        return Verdict::Busy;
    MakeRoom(key, now);
    failures_[key].push_back(now);
    if (!known)
        all_.push_back(now);
    ++hashing_;
    return Verdict::Go;
}

void LoginLimiter::Finish(const std::string& key, bool right, bool known)
{
    std::lock_guard lock(mutex_);
    if (hashing_ > 0)
        --hashing_;
    if (!right)
        return;
    failures_.erase(key);
    // With one hash at a time, nothing is added between Begin and Finish, so the newest time is
    // this attempt's unless it has expired.
    if (!known && !all_.empty())
        all_.pop_back();
}
