#pragma once

#include "common/DateTime.h"
#include "fias/FiasKeyMetrics.h"

#include <array>
#include <cstdint>
#include <string>

// One desk's link as the router sees it, for health, status and metrics.
struct FiasDeskState {
    std::string EncoderCode;
    std::string Address;  // "host:port" of the desk's FIAS server
    bool Up = false;
    DateTime Since;       // when it came up or went down (or the start)
    // Records answered to the PMS for this desk, by FiasKeyMetrics::Statuses.
    std::array<std::uint64_t, FiasKeyMetrics::Statuses.size()> Routed{};
};
