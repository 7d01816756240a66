#pragma once

#include "support/ClientDb.h"
#include "support/TempDir.h"
#include "support/TestClock.h"

#include "common/Gbk.h"
#include "config/LogFile.h"
#include "config/SysOption.h"
#include "doorlock/DoorlockRecordManager.h"
#include "host/InterfaceHost.h"

#include <memory>
#include <regex>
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
    // were logged: an entry may hold line breaks of its own, each written as
    // CR LF, after which the log indents the next line by two blanks (see
    // AsLogged).
    std::vector<std::string> LogEntries() const
    {
        static const std::regex stamp(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d )");
        std::vector<std::string> entries;
        const std::string text = GbkToUtf8(ReadBytes(Log.FileName));
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find("\r\n", start);
            if (end == std::string::npos)
                end = text.size();
            const std::string line = text.substr(start, end - start);
            if (std::regex_search(line, stamp) || entries.empty())
                entries.push_back(line.size() >= 20 ? line.substr(20) : line);
            else
                entries.back() += "\r\n" + (line.starts_with("  ") ? line.substr(2) : line);
            start = end + 2;
        }
        return entries;
    }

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
    TLogFile Log{Dir / "test.LOG", Options, Clock};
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
