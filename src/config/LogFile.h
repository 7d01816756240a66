#pragma once

#include "common/Clock.h"

#include <filesystem>
#include <mutex>
#include <string_view>

class TSysOption;

// The daily log: one GBK entry per Write, "yyyy-mm-dd hh:nn:ss " + text +
// CRLF, appended to a file named by the start-up date. The file is opened
// and closed for every entry, so it may be read, moved or deleted between
// writes. Writes from many threads are serialised: none is dropped and none
// interleaves with another. I/O errors drop the entry silently.
class TLogFile {
public:
    TLogFile(std::filesystem::path fileName, const TSysOption& options, const Clock& clock = SystemClock::Instance());

    // folder/yyyymmdd.LOG for the given start-up date.
    static std::filesystem::path FileNameFor(const std::filesystem::path& folder, DateTime startDate);

    void Write(std::string_view text);

    const std::filesystem::path FileName;

private:
    const TSysOption& options_;
    const Clock& clock_;
    std::mutex mutex_;
};
