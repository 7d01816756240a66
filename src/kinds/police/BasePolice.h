#pragma once

struct TGuest;

// The seam between the police interface and a guest-reporting system; its
// implementations live outside this program.
class TBasePolice {
public:
    virtual ~TBasePolice() = default;

    virtual void ShowOptions() = 0;
    // The current guest, or none. The driver keeps the record and keeps it
    // valid while the caller builds its text; it may be called from several
    // threads at once.
    virtual const TGuest* GetGuest() = 0;
};
