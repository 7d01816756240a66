/*
 * Both calls hand out the stored pause and double it for the next one, so with 1 s and 30 s
 * repeated failures give 1, 2, 4, 8, 16, 30, 30.
 */
#include "fias/FiasReconnectPause.h"

#include <algorithm>

FiasReconnectPause::FiasReconnectPause(Duration first, Duration last, Duration stableLink)
    : first_(first), last_(last), stableLink_(stableLink), next_(first)
{
}

FiasReconnectPause::Duration FiasReconnectPause::AfterFailure()
{
    const Duration pause = next_;
    next_ = std::min(next_ * 2, last_);
    return pause;
}

FiasReconnectPause::Duration FiasReconnectPause::AfterClose(std::optional<Duration> upFor)
{
    if (upFor && *upFor >= stableLink_)
        next_ = first_;
    return AfterFailure();
}
