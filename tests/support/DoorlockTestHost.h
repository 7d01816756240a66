#pragma once

#include "support/ClientDb.h"
#include "support/LogEntries.h"
#include "support/TempDir.h"
#include "support/TestClock.h"

#include "common/Gbk.h"
#include "config/LogFile.h"
#include "config/SysOption.h"
#include "doorlock/DoorlockRecordManager.h"
#include "request/InterfaceHost.h"

#include <memory>
#include <string>
#include <vector>

// A door-lock host in a temporary folder: options, a log file, a clock that
// stands at 2024-05-01 10:00:00 and, when asked for, a real record store.
class DoorlockTestHost {
public:
    enum class StoreKind { None, Real };

    explicit DoorlockTestHost(StoreKind store = StoreKind::None)
        : Store(store == StoreKind::Real ? MakeStore() : nullptr), Host(Options, Log, Store.get(), Clock)
    {
        Host.Kind = InterfaceKind::Doorlock;
    }

    std::filesystem::path DbFile() const { return Dir / TDoorlockRecordManager::FileName; }

    // The log's entries as UTF-8 texts without their time stamps, as they
    // were logged (see AsLogged).
    std::vector<std::string> LogEntries() const { return ::LogEntries(GbkToUtf8(ReadBytes(Log.FileName()))); }

    // A logged text as LogEntries gives it back: each line break (CR, LF
    // or CR LF) as CR LF.
    static std::string AsLogged(const std::string& text)
    {
        static const std::regex lineBreak("\r\n|\r|\n");
        return std::regex_replace(text, lineBreak, "\r\n");
    }

    TempDir Dir;
    TSysOption Options{Dir / "Option.ini", ""};
    TestClock Clock{DateTime::FromParts(2024, 5, 1, 10, 0, 0)};
    TLogFile Log{Dir.Path(), Options, Clock};
    std::unique_ptr<TDoorlockRecordManager> Store;
    InterfaceHost Host;

private:
    std::unique_ptr<TDoorlockRecordManager> MakeStore()
    {
        CreateClientDb(DbFile());
        auto store = std::make_unique<TDoorlockRecordManager>(Log);
        store->DbFileName = DbFile();
        store->Open();
        return store;
    }
};
