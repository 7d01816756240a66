#include "console/LoginLimiter.h"

#include <algorithm>

void LoginLimiter::Forget(std::deque<Clock::time_point>& failures, Clock::time_point now) const
{
    while (!failures.empty() && now - failures.front() >= Window)
        failures.pop_front();
}

bool LoginLimiter::Allowed(const std::string& peer, Clock::time_point now)
{
    std::lock_guard lock(mutex_);
    const auto found = failures_.find(peer);
    if (found == failures_.end())
        return true;
    Forget(found->second, now);
    if (found->second.empty()) {
        failures_.erase(found);
        return true;
    }
    return found->second.size() < MaxFailures;
}

void LoginLimiter::Failed(const std::string& peer, Clock::time_point now)
{
    std::lock_guard lock(mutex_);
    if (failures_.size() >= MaxAddresses && !failures_.contains(peer)) {
        for (auto entry = failures_.begin(); entry != failures_.end();) {
            Forget(entry->second, now);
            entry = entry->second.empty() ? failures_.erase(entry) : std::next(entry);
        }
        if (failures_.size() >= MaxAddresses)
            failures_.erase(std::min_element(failures_.begin(), failures_.end(), [](const auto& a, const auto& b) {
                return a.second.back() < b.second.back();
            }));
    }
    std::deque<Clock::time_point>& failures = failures_[peer];
    Forget(failures, now);
    failures.push_back(now);
    while (failures.size() > MaxFailures)
        failures.pop_front();
}

void LoginLimiter::Succeeded(const std::string& peer)
{
    std::lock_guard lock(mutex_);
    failures_.erase(peer);
}
