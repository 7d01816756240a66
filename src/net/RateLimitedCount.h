#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// Counts events of one kind (refused connections, say) and reports them in
// a log at most once per interval: the first event at once, later ones
// gathered into one line once the interval has passed, at the next event or
// when FlushIfDue finds the line due. Thread-safe.
class RateLimitedCount {
public:
    using Clock = std::chrono::steady_clock;
    using Log = std::function<void(std::string_view)>;
    // Makes the line from the count since the last line and the distinct
    // details given with the events (at most MaxDetails of them, then "...").
    using Line = std::function<std::string(std::size_t count, std::string_view details)>;
    static constexpr std::size_t MaxDetails = 8;

    RateLimitedCount(std::chrono::milliseconds interval, Line line, Log log);

    void Add(std::string_view detail = {});
    void FlushIfDue();
    // Writes what has been counted but not yet reported.
    void Flush();
    // When the pending line falls due; Clock::time_point::max() when none
    // is pending.
    Clock::time_point NextDue() const;
    std::size_t Total() const;

private:
    void WriteLine(std::unique_lock<std::mutex>& lock);

    const std::chrono::milliseconds interval_;
    const Line line_;
    const Log log_;
    mutable std::mutex mutex_;
    std::size_t total_ = 0;
    std::size_t pending_ = 0;
    std::vector<std::string> details_;
    bool moreDetails_ = false;
    bool everWritten_ = false;
    Clock::time_point lastLine_{};
};
