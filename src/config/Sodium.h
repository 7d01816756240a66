#pragma once

#include <sodium.h>

#include <stdexcept>

// libsodium must be initialised once before use; this is safe to call from
// any thread, any number of times.
inline void EnsureSodium()
{
    static const bool ready = sodium_init() >= 0;
    if (!ready)
        throw std::runtime_error("libsodium could not be initialised");
}
