#pragma once

#include "fias/FiasRecord.h"

#include <chrono>
#include <deque>
#include <optional>
#include <vector>

// The key records sent to one desk and not yet answered, each with the
// time by which its answer is due. Key records carry no sequence number:
// an answer belongs to the oldest outstanding request with the same KC, WS
// and G# (G# absent in both, or equal) whose kind it answers (KZ answers
// KZ; KA answers KR and KD). Two such requests at once are a PMS sending a
// second record to a busy encoder; which of the two is taken off then
// changes nothing the PMS sees, as the answer goes to it unchanged.
class FiasDeskRequests {
public:
    using Time = std::chrono::steady_clock::time_point;

    explicit FiasDeskRequests(std::chrono::milliseconds bound);

    void Add(FiasRecord request, Time now);
    // The request the answer belongs to, taken off; nothing when none is
    // outstanding (a late answer, or one for somebody else).
    std::optional<FiasRecord> Match(const FiasRecord& answer);
    // The requests whose answer is overdue at now, taken off, oldest first.
    std::vector<FiasRecord> Expired(Time now);
    // Every outstanding request, taken off: the desk's link is gone.
    std::vector<FiasRecord> TakeAll();

    std::optional<Time> NextDeadline() const;
    std::size_t Size() const { return waiting_.size(); }

    // Whether the answer is of the kind and for the asker of the request.
    static bool Answers(const FiasRecord& answer, const FiasRecord& request);

private:
    struct Waiting {
        FiasRecord Request;
        Time Due;
    };

    const std::chrono::milliseconds bound_;
    std::deque<Waiting> waiting_;  // oldest first; due times in the same order
};
