#pragma once

#include "common/DurationHistogram.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

// Counts of the requests the listener handled, by type and result, and how
// long they took: lock-free, as every request adds to them on its own
// connection thread.
class RequestMetrics {
public:
    // The request types every interface kind knows, then "other" for a type
    // no handler serves and "malformed" for a request that is no document
    // with a type: a fixed set, so no request text can add a series.
    static constexpr std::array<std::string_view, 11> Kinds{
        "IssueCard",       "ReadCard", "EraseCard", "WriteMemberCard", "ReadMemberCard", "PrintMemberCard",
        "IssueHand",       "ReadHand", "EraseHand", "other",           "malformed"};
    // ok: answered with result code 200; failed: answered otherwise;
    // unanswered: the handler sent nothing (the connection was closed).
    enum class Result : std::size_t { Ok, Failed, Unanswered };
    static constexpr std::array<std::string_view, 3> ResultNames{"ok", "failed", "unanswered"};

    // The index in Kinds of a request type, as the handlers compare it.
    static std::size_t KindIndex(std::string_view type);

    void Add(std::size_t kind, Result result, std::chrono::steady_clock::duration took);

    std::uint64_t Count(std::size_t kind, Result result) const;
    // How long the requests took.
    const DurationHistogram& Durations() const { return durations_; }

private:
    std::array<std::array<std::atomic<std::uint64_t>, ResultNames.size()>, Kinds.size()> counts_{};
    DurationHistogram durations_;
};
