#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <string>

// Password attempts (logins, and the console's other password checks). An
// attempt is counted as a failure before its password is hashed, and only
// a right password takes it back: so parallel wrong guesses cannot slip
// past the count while the hashes run. Per key (an address by AddressKey,
// an IPv6 /64 as one; or a browser known from an earlier login)
// MaxFailures within Window; and at most MaxHashing hashes at once, further
// attempts refused at once, so that guessing from many addresses cannot
// take the cores the PMS's requests need.
//
// Attempts of unknown browsers also share MaxFailuresAll, which bounds how
// fast guesses spread over many addresses can go. A known browser's
// attempts count under its own key only: whatever others send, they cannot
// lock out an administrator who has logged in before.
class LoginLimiter {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t MaxFailures = 5;
    static constexpr std::size_t MaxFailuresAll = 20;
    static constexpr std::size_t MaxHashing = 1;
    static constexpr std::chrono::seconds Window{60};
    // Addresses remembered at most; past it the one whose last failure is
    // oldest is forgotten (the limit for all still counts it).
    static constexpr std::size_t MaxAddresses = 1024;

    enum class Verdict { Go, AddressLimited, AllLimited, Busy };

    // Whether an attempt from key may hash its password now; when Go, the
    // attempt is counted and holds a hashing place until Finish. known: the
    // key is a known browser's, outside the count for all.
    Verdict Begin(const std::string& key, Clock::time_point now, bool known = false);
    // Ends an attempt Begin let go, with the same key and known: a right
    // password clears the key's failures and takes the attempt back from
    // the count for all.
    void Finish(const std::string& key, bool right, bool known = false);

private:
    void Forget(std::deque<Clock::time_point>& failures, Clock::time_point now) const;
    void MakeRoom(const std::string& key, Clock::time_point now);

    std::mutex mutex_;
    std::map<std::string, std::deque<Clock::time_point>> failures_;
    std::deque<Clock::time_point> all_;
    std::size_t hashing_ = 0;
};
