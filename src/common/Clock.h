#pragma once

#include "common/DateTime.h"

#include <ctime>

// Where the current local time comes from; tests hand in their own.
class Clock {
public:
    virtual ~Clock() = default;
    virtual DateTime Now() const = 0;
};

class SystemClock final : public Clock {
public:
    // The local time changes once a second: each thread keeps the last one
    // it converted, as the conversion costs more than all else of a log
    // entry's stamp.
    DateTime Now() const override
    {
        thread_local std::time_t convertedAt = -1;
        thread_local DateTime converted;
        const std::time_t now = std::time(nullptr);
        if (now != convertedAt) {
            converted = DateTime::FromLocalTime(now);
            convertedAt = now;
        }
        return converted;
    }
    static const SystemClock& Instance()
    {
        static const SystemClock clock;
        return clock;
    }
};
