#pragma once

#include "common/Clock.h"
#include "common/DateTime.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

// What the status page shows of today and the last 24 hours.
struct DaySummary {
    static constexpr std::size_t HourCount = 24;

    // Today's cards written (new cards and copies apart), cards read and
    // erased, and requests not answered with success.
    std::uint64_t Issued = 0, Copies = 0, Reads = 0, Erases = 0, Failures = 0;

    struct Failure {
        DateTime At;
        std::string Type;     // the request's type, as RequestMetrics names it
        std::string Room;     // the card's full room number, for an IssueCard
        std::string Message;  // the answer's message, or why there was none
    };
    std::optional<Failure> LastFailure;

    struct Card {
        DateTime At;
        std::string Room;  // the full room number
        bool Copy = false;
    };
    std::optional<Card> LastCard;

    struct Hour {
        DateTime Start;
        std::uint64_t Requests = 0, Failures = 0;
    };
    // Oldest first; the last is the hour now running.
    std::array<Hour, HourCount> Hours{};
};

// Today's card operations and the requests of the last 24 hours, in local
// time: fed once for each answered request (from any connection thread),
// read by the status page. The day starts at local midnight; an hour with
// no requests, or a pause of days, reads as zeros.
class DayTally {
public:
    enum class Operation { Issue, Copy, Read, Erase, Other };

    // One request as answered.
    struct Request {
        Operation Op = Operation::Other;
        bool Ok = false;
        std::string Type;
        std::string Room;
        std::string Message;  // the answer's message
    };

    explicit DayTally(const Clock& clock) : clock_(clock) {}

    // Counts a request answered now.
    void Add(const Request& request);
    // Counts a card the record store kept at its own time, before any
    // request is added: the counts of issued cards survive a restart.
    // A time after now (a clock set back) is left out.
    void AddStored(DateTime at, const std::string& room, bool copy);

    DaySummary Summary() const;

private:
    struct HourCounts {
        std::int64_t Hour = -1;  // hours since the epoch of DateTime; -1: never used
        std::uint64_t Requests = 0, Failures = 0;
    };

    // Counts one event at its time; an event older than the day or hour
    // already counted is left out of those.
    void Count(DateTime at, const Request& request);

    const Clock& clock_;
    mutable std::mutex mutex_;
    std::int64_t day_ = -1;  // DayNumber of the counts below
    std::uint64_t issued_ = 0, copies_ = 0, reads_ = 0, erases_ = 0, failures_ = 0;
    std::optional<DaySummary::Failure> lastFailure_;
    std::optional<DaySummary::Card> lastCard_;
    std::array<HourCounts, DaySummary::HourCount> hours_{};
};
