#pragma once

// A door-lock request handler's surroundings for the benchmarks that time
// issuing cards: a driver that writes at once, a connection that drops the
// answer, and a host on a real Client.db with the log off (the store is
// what they measure, not the log).

#include "common/Clock.h"
#include "config/LogFile.h"
#include "config/SysOption.h"
#include "doorlock/BaseDoorlock.h"
#include "doorlock/DoorlockRecordManager.h"
#include "request/InterfaceHost.h"
#include "request/MessageHandler.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

class InstantDoorlock final : public TBaseDoorlock {
public:
    bool IssueCard(const std::string&, const std::string&, const std::string&, const std::string&,
                   const std::string&, DateTime, DateTime, DateTime, DateTime, bool, std::int64_t& CardNo) override
    {
        CardNo = ++next_;
        return true;
    }

private:
    std::int64_t next_ = 1000;
};

class NullConnection final : public TConnection {
public:
    void Write(std::string_view) override {}
};

// The settings in folder, the store in dbFile (which must exist), kept as
// a site keeps it when useStore, else not at all.
struct IssuingHost {
    IssuingHost(const std::filesystem::path& folder, const std::filesystem::path& dbFile, bool useStore,
                const Clock& clock)
        : Options(folder / "Option.ini", ""), Log(folder, Options, clock), Host{Options, Log, &Store, clock}
    {
        Options.WriteLog = false;
        Options.SaveDoorlockRecord = useStore;
        Options.UseNativeDoorlockDb = useStore;
        Store.DbFileName = dbFile;
        Store.Open();
        Host.DoorlockDriver = &Driver;
        Host.Kind = InterfaceKind::Doorlock;
    }
    TSysOption Options;
    TLogFile Log;
    TDoorlockRecordManager Store{Log};
    InstantDoorlock Driver;
    InterfaceHost Host;
};
