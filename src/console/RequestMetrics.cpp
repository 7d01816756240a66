/*
 * Keeps one atomic counter for each pair of request type and result, plus a shared duration
 * histogram, so that connection threads can add without a lock.
 */
#include "console/RequestMetrics.h"

#include <algorithm>

std::size_t RequestMetrics::KindIndex(std::string_view type)
{
    const auto known = std::find(Kinds.begin(), Kinds.end() - 2, type);
    return static_cast<std::size_t>(known - Kinds.begin());  // "other" when not found
}

void RequestMetrics::Add(std::size_t kind, Result result, std::chrono::steady_clock::duration took)
{
    // An index past the table counts as "malformed", the last kind.
    counts_[std::min(kind, Kinds.size() - 1)][static_cast<std::size_t>(result)].fetch_add(1, std::memory_order_relaxed);
    durations_.Add(took);
}

std::uint64_t RequestMetrics::Count(std::size_t kind, Result result) const
{
    // Unlike Add, this does not clamp: kind must be below Kinds.size().
    return counts_[kind][static_cast<std::size_t>(result)].load(std::memory_order_relaxed);
}
