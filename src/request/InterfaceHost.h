#pragma once

#include "common/Clock.h"

#include <atomic>
#include <cstdint>

class TSysOption;
class TLogFile;
class TDoorlockRecordManager;
class TBaseDoorlock;
class TBasePolice;
class TBaseMember;
class TBaseHand;

// Which of the four interfaces the host serves.
enum class InterfaceKind : int { None = 0, Doorlock = 1, Police = 2, Member = 3, Hand = 4 };

// The process-wide state of the interface host. The entry builds one, in the
// start-up order, and hands it down by reference; a test builds its own.
// Driver references do not own their drivers.
class InterfaceHost {
public:
    InterfaceHost(TSysOption& SysOption, TLogFile& LogFile, TDoorlockRecordManager* RecordManager,
                  const Clock& TimeSource = SystemClock::Instance());

    TSysOption& SysOption;
    TLogFile& LogFile;
    TDoorlockRecordManager* const RecordManager;  // may be empty in tests
    const Clock& TimeSource;

    InterfaceKind Kind = InterfaceKind::None;
    TBaseDoorlock* DoorlockDriver = nullptr;
    TBasePolice* PoliceDriver = nullptr;
    TBaseMember* MemberDriver = nullptr;
    TBaseHand* HandDriver = nullptr;

    // One flag for the whole process: the last door-lock request that carried
    // it decides for every connection.
    std::atomic<bool> KeepConnection{false};

    // Whether the listener reads the next request from the same connection.
    bool KeepsConnectionOpen() const { return Kind == InterfaceKind::Doorlock && KeepConnection.load(); }
};
