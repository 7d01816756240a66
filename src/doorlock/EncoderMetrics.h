#pragma once

#include "common/DurationHistogram.h"

#include <atomic>
#include <cstdint>

// What the card encoder did, for the console's metrics: one encoder
// serves the process, so one set of counts does too. Lock-free.
struct EncoderMetrics {
    static EncoderMetrics& Instance()
    {
        static EncoderMetrics metrics;
        return metrics;
    }

    // Each operation on the encoder (connect, issue, read, erase), from the
    // moment it had the encoder to its end.
    DurationHistogram Operations;
    // Operations that did not get the encoder because another one held it.
    std::atomic<std::uint64_t> BusyRefusals{0};
};
