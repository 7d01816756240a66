#pragma once

#include "common/Clock.h"
#include "common/FileDescriptor.h"

#include <sys/types.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>

class TSysOption;

// The daily log: one GBK entry per Write, "yyyy-mm-dd hh:nn:ss " + text +
// CRLF, appended to a file named by the start-up date. The file stays open
// for appending; when it is deleted, or moved away (checked at most once a
// second of the log's clock), the next entry starts a new file of the same
// name. Writes from many threads are serialised: each entry is one write,
// none is dropped and none interleaves with another. I/O errors drop the
// entry silently.
class TLogFile {
public:
    TLogFile(std::filesystem::path fileName, const TSysOption& options, const Clock& clock = SystemClock::Instance());

    // folder/yyyymmdd.LOG for the given start-up date.
    static std::filesystem::path FileNameFor(const std::filesystem::path& folder, DateTime startDate);

    void Write(std::string_view text);

    const std::filesystem::path FileName;

private:
    // Under mutex_: the open file, reopened when the name no longer leads to it.
    int File(DateTime now);
    bool StillNamed(DateTime now);

    const TSysOption& options_;
    const Clock& clock_;
    std::mutex mutex_;
    std::optional<FileDescriptor> file_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    DateTime lastNameCheck_;
};
