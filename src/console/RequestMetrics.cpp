#include "console/RequestMetrics.h"

#include <algorithm>

std::size_t RequestMetrics::KindIndex(std::string_view type)
{
    const auto known = std::find(Kinds.begin(), Kinds.end() - 2, type);
    return static_cast<std::size_t>(known - Kinds.begin());  // "other" when not found
}

void RequestMetrics::Add(std::size_t kind, Result result, std::chrono::steady_clock::duration took)
{
    counts_[std::min(kind, Kinds.size() - 1)][static_cast<std::size_t>(result)].fetch_add(1, std::memory_order_relaxed);
    const double seconds = std::chrono::duration<double>(took).count();
    const auto bucket = std::lower_bound(BucketBounds.begin(), BucketBounds.end(), seconds) - BucketBounds.begin();
    buckets_[static_cast<std::size_t>(bucket)].fetch_add(1, std::memory_order_relaxed);
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(took).count();
    sumNanoseconds_.fetch_add(static_cast<std::uint64_t>(std::max<std::int64_t>(nanoseconds, 0)),
                              std::memory_order_relaxed);
}

std::uint64_t RequestMetrics::Count(std::size_t kind, Result result) const
{
    return counts_[kind][static_cast<std::size_t>(result)].load(std::memory_order_relaxed);
}

std::uint64_t RequestMetrics::BucketCount(std::size_t bucket) const
{
    std::uint64_t count = 0;
    for (std::size_t i = 0; i <= bucket && i < buckets_.size(); ++i)
        count += buckets_[i].load(std::memory_order_relaxed);
    return count;
}

double RequestMetrics::DurationSumSeconds() const
{
    return static_cast<double>(sumNanoseconds_.load(std::memory_order_relaxed)) / 1e9;
}
