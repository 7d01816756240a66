#pragma once

#include <chrono>
#include <optional>

// The client's pause before it connects to the PMS again. It starts at the
// first pause and doubles after each attempt, up to the last. Only a link
// that stayed up for the stable time starts it again from the first: a PMS
// that takes each link and drops it at once would otherwise be reconnected
// to (and logged) every second, all day.
class FiasReconnectPause {
public:
    using Duration = std::chrono::milliseconds;

    FiasReconnectPause(Duration first, Duration last, Duration stableLink);

    // The pause after a connection attempt that failed.
    Duration AfterFailure();
    // The pause after a connection that closed; upFor is how long its link
    // was up, nothing when it never came up.
    Duration AfterClose(std::optional<Duration> upFor);

private:
    const Duration first_;
    const Duration last_;
    const Duration stableLink_;
    Duration next_;
};
