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
// past the count while the hashes run. Per address key (AddressKey: an
// IPv6 /64 is one) MaxFailures within Window; all addresses together
// MaxFailuresAll; and at most MaxHashing hashes at once, further attempts
// refused at once, so that guessing from many addresses cannot take the
// cores the PMS's requests need.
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
    // attempt is counted and holds a hashing place until Finish.
    Verdict Begin(const std::string& key, Clock::time_point now);
    // Ends an attempt Begin let go: a right password clears the key's
    // failures and takes the attempt back from the count for all.
    void Finish(const std::string& key, bool right);

private:
    void Forget(std::deque<Clock::time_point>& failures, Clock::time_point now) const;
    void MakeRoom(const std::string& key, Clock::time_point now);

    std::mutex mutex_;
    std::map<std::string, std::deque<Clock::time_point>> failures_;
    std::deque<Clock::time_point> all_;
    std::size_t hashing_ = 0;
};
