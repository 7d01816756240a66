#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>

// Durations counted into fixed buckets, lock-free: for a Prometheus
// histogram in seconds.
class DurationHistogram {
public:
    // Upper bounds of the buckets, in seconds; the last bucket (+Inf) is implied.
    static constexpr std::array<double, 12> BucketBounds{0.001, 0.005, 0.01, 0.025, 0.05, 0.1,
                                                          0.25,  0.5,   1,    2.5,   5,    10};

    void Add(std::chrono::steady_clock::duration took)
    {
        const double seconds = std::chrono::duration<double>(took).count();
        const auto bucket = std::lower_bound(BucketBounds.begin(), BucketBounds.end(), seconds) - BucketBounds.begin();
        buckets_[static_cast<std::size_t>(bucket)].fetch_add(1, std::memory_order_relaxed);
        const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(took).count();
        sumNanoseconds_.fetch_add(static_cast<std::uint64_t>(std::max<std::int64_t>(nanoseconds, 0)),
                                  std::memory_order_relaxed);
    }

    // Durations of at most BucketBounds[bucket] (cumulative, as the text
    // format has it); bucket == BucketBounds.size() counts them all.
    std::uint64_t BucketCount(std::size_t bucket) const
    {
        std::uint64_t count = 0;
        for (std::size_t i = 0; i <= bucket && i < buckets_.size(); ++i)
            count += buckets_[i].load(std::memory_order_relaxed);
        return count;
    }

    double SumSeconds() const { return static_cast<double>(sumNanoseconds_.load(std::memory_order_relaxed)) / 1e9; }

private:
    std::array<std::atomic<std::uint64_t>, BucketBounds.size() + 1> buckets_{};  // not cumulative
    std::atomic<std::uint64_t> sumNanoseconds_{0};
};
