#pragma once

#include <cstddef>
#include <string>
#include <vector>

class TDoorlockRecordManager;
class TLogFile;

// Watches what could not be written down yet: record-store writes kept for
// a retry, and log entries lost. Poll, called now and then, gives one line
// for the window for each change worth telling: a backlog appears, grows
// past 10, 100, 1000 or 10000, or clears. A backlog that shrinks but has
// not cleared says nothing.
class TraceMonitor {
public:
    // store may be empty (no record store).
    TraceMonitor(const TDoorlockRecordManager* store, const TLogFile& log);

    std::vector<std::string> Poll();

private:
    enum class Change { None, Grew, Cleared };
    // told: the highest level told since the last clear (levels: 0 none,
    // 1 from 1, 2 from 10, ... 5 from 10000); updated with the change.
    static Change Update(int& told, std::size_t count);

    const TDoorlockRecordManager* store_;
    const TLogFile& log_;
    int storeLevel_ = 0;  // the highest level told since the last clear
    int logLevel_ = 0;
};
