#pragma once

#include "common/DateTime.h"

// Where the current local time comes from; tests hand in their own.
class Clock {
public:
    virtual ~Clock() = default;
    virtual DateTime Now() const = 0;
};

class SystemClock final : public Clock {
public:
    DateTime Now() const override { return DateTime::FromLocalTime(std::time(nullptr)); }
    static const SystemClock& Instance()
    {
        static const SystemClock clock;
        return clock;
    }
};
