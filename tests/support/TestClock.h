#pragma once

#include "common/Clock.h"

#include <atomic>

// A clock that stands still until a test moves it.
class TestClock final : public Clock {
public:
    explicit TestClock(DateTime now) : now_(now.Seconds()) {}
    DateTime Now() const override { return DateTime::FromSeconds(now_.load()); }
    void Set(DateTime now) { now_ = now.Seconds(); }
    void AdvanceMinutes(int minutes) { now_ += minutes * 60; }

private:
    std::atomic<std::int64_t> now_;
};
