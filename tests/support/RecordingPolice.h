#pragma once

#include "kinds/police/BasePolice.h"
#include "kinds/police/Guest.h"

#include <atomic>
#include <optional>
#include <stdexcept>

// A police driver for tests: hands out the configured guest (or none), or
// raises when told to, and counts its calls.
class RecordingPolice final : public TBasePolice {
public:
    std::optional<TGuest> Guest;
    bool Raise = false;
    std::atomic<int> ShowOptionsCalls{0};
    std::atomic<int> GetGuestCalls{0};

    void ShowOptions() override { ++ShowOptionsCalls; }
    const TGuest* GetGuest() override
    {
        ++GetGuestCalls;
        if (Raise)
            throw std::runtime_error("guest source unavailable");
        return Guest ? &*Guest : nullptr;
    }
};

// A guest with a value in every field.
inline TGuest SampleGuest()
{
    return {"8201", "2024-05-01 14:00:00", "110101199001011234", "张三", "中国", "1",
            "CN", "11", "北京市东城区", "1990-01-01"};
}
