/*
 * Holds the outstanding requests in sending order and pairs answers with them. Each entry gets the
 * same bound, so as long as Add is given times that do not go back, the front is due first and
 * Expired and NextDeadline need look no further. What Match, Expired and TakeAll return is also
 * removed, so a request is handed back once.
 */
#include "fias/FiasDeskRequests.h"

#include <algorithm>

FiasDeskRequests::FiasDeskRequests(std::chrono::milliseconds bound) : bound_(bound) {}

bool FiasDeskRequests::Answers(const FiasRecord& answer, const FiasRecord& request)
{
    const bool kind = answer.Type() == "KZ" ? request.Type() == "KZ"
                                             : answer.Type() == "KA" && (request.Type() == "KR" || request.Type() == "KD");
    // The values are optionals: a field missing in both compares equal, one missing on one side
    // only does not.
    return kind && answer.Value("KC") == request.Value("KC") && answer.Value("WS") == request.Value("WS") &&
           answer.Value("G#") == request.Value("G#");
}

void FiasDeskRequests::Add(FiasRecord request, Time now)
{
    waiting_.push_back({std::move(request), now + bound_});
}

std::optional<FiasRecord> FiasDeskRequests::Match(const FiasRecord& answer)
{
    const auto found = std::find_if(waiting_.begin(), waiting_.end(),
                                    [&answer](const Waiting& waiting) { return Answers(answer, waiting.Request); });
    if (found == waiting_.end())
        return std::nullopt;
    // Moved out first, as erase destroys the entry.
    FiasRecord request = std::move(found->Request);
    waiting_.erase(found);
    return request;
}

std::vector<FiasRecord> FiasDeskRequests::Expired(Time now)
{
    std::vector<FiasRecord> expired;
    // Due exactly at now is overdue: added at 100 s with a bound of 30 s, a request goes at 130 s.
    while (!waiting_.empty() && waiting_.front().Due <= now) {
        expired.push_back(std::move(waiting_.front().Request));
        waiting_.pop_front();
    }
    return expired;
}

std::vector<FiasRecord> FiasDeskRequests::TakeAll()
{
    std::vector<FiasRecord> all;
    for (Waiting& waiting : waiting_)
        all.push_back(std::move(waiting.Request));
    waiting_.clear();
    return all;
}

std::optional<FiasDeskRequests::Time> FiasDeskRequests::NextDeadline() const
{
    if (waiting_.empty())
        return std::nullopt;
    return waiting_.front().Due;
}
