#include "fias/FiasReconnectPause.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Duration = FiasReconnectPause::Duration;

// The pause doubles up to the last with every attempt, whether it failed
// or its link was short; only a link up for the stable time (one minute)
// starts again from the first.
TEST(FiasReconnectPauseTest, DoublesUntilALinkStaysUp)
{
    struct Step {
        const char* event;
        std::optional<Duration> upFor;  // for a close; nothing: never up
        Duration pause;
    };
    const std::optional<Duration> neverUp;
    const std::vector<Step> steps = {
        {"fail", neverUp, 1s},
        {"fail", neverUp, 2s},
        {"close", 59999ms, 4s},  // a short link keeps doubling
        {"close", 1s, 8s},
        {"close", neverUp, 16s},
        {"close", 0ms, 30s},
        {"fail", neverUp, 30s},
        {"close", 60s, 1s},      // a stable link starts again
        {"fail", neverUp, 2s},
        {"close", 10min, 1s},
        {"close", 2s, 2s},
    };
    FiasReconnectPause pause(1s, 30s, 1min);
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.event) + " then " + std::to_string(step.pause.count()) + " ms");
        const Duration next = step.event == std::string("fail") ? pause.AfterFailure() : pause.AfterClose(step.upFor);
        EXPECT_EQ(next, step.pause);
    }
}

} // namespace
