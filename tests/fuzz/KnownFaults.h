#pragma once

#include <cstdlib>

// Inputs that hit a fault already known and being fixed elsewhere are kept
// out of the runs, so a short run looks further. Setting
// LOCKGATE_FUZZ_KNOWN_FAULTS=1 lets them through, to show such a fault or
// to confirm its fix (then the skip goes).
inline bool SkipKnownFaults()
{
    static const bool skip = std::getenv("LOCKGATE_FUZZ_KNOWN_FAULTS") == nullptr;
    return skip;
}
