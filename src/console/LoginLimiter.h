#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <string>

// Failed logins per peer address: after MaxFailures within Window, the
// address may not try again until the oldest of them is Window old. Checked
// before the password is, so that guessing costs the server nothing.
class LoginLimiter {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t MaxFailures = 5;
    static constexpr std::chrono::seconds Window{60};
    // Addresses remembered at most; past it the one whose last failure is
    // oldest is forgotten.
    static constexpr std::size_t MaxAddresses = 1024;

    bool Allowed(const std::string& peer, Clock::time_point now);
    void Failed(const std::string& peer, Clock::time_point now);
    // A right password clears the address's failures.
    void Succeeded(const std::string& peer);

private:
    void Forget(std::deque<Clock::time_point>& failures, Clock::time_point now) const;

    std::mutex mutex_;
    std::map<std::string, std::deque<Clock::time_point>> failures_;
};
