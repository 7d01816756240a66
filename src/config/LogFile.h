#pragma once

#include "common/Clock.h"
#include "common/FileDescriptor.h"
#include "config/FileWatch.h"

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

class TSysOption;

// The daily log: one GBK entry per Write, "yyyy-mm-dd hh:nn:ss " + text +
// CRLF, appended to a file named by the start-up date. The file stays open
// for appending; when it is deleted, moved away or replaced, the entries go
// on in a new file of that name (or in the file now under it) as soon as the
// log learns of the change. The kernel reports it, a moment after it was
// made, to a watch of the open file (see FileWatch), which costs an entry no
// system call; the name is also looked up at most once a second of the log's
// clock, for changes no report tells of (a file system shared over the
// network). Without a watch, each entry looks whether the open file was
// deleted, and the entry after a deletion starts the new file.
//
// Each entry is one write to the descriptor opened for appending, and none
// is dropped. A local file system puts each such write whole at the end of
// the file (the kernel holds the file's lock for it), so the entries of
// many threads never interleave and the write itself needs no lock of ours:
// a thread holds the writer's mutex only to find the open file, and threads
// never queue behind each other's system calls.
//
// An entry that cannot be written (disk full, no descriptor left, folder
// unwritable) is counted, never reported to the caller. The next entry that
// is written is preceded, in the same write, by one entry saying how many
// were lost. A write cut short leaves the start of its entry in the file;
// the next write then starts with CRLF, so the torn entry ends on its own
// line and nothing later is glued to it (only an entry that another thread
// had under way at that very moment can still follow it on its line).
// Cutting the torn bytes off again is no option: another process may
// append to the same file, e.g. a second instance started the same day.
class TLogFile {
public:
    TLogFile(std::filesystem::path fileName, const TSysOption& options, const Clock& clock = SystemClock::Instance());

    // folder/yyyymmdd.LOG for the given start-up date.
    static std::filesystem::path FileNameFor(const std::filesystem::path& folder, DateTime startDate);

    void Write(std::string_view text);

    // Entries lost since the log last said how many were lost; 0 once an
    // entry has been written again.
    std::size_t LostCount() const { return lostCount_.load(); }
    // Entries lost since the writer was created.
    std::size_t TotalLost() const { return totalLost_.load(); }

    // The entry that reports lost entries.
    static std::string LostNotice(std::size_t lost);

    const std::filesystem::path FileName;

private:
    // Under mutex_: the open file, reopened when the name no longer leads to
    // it; null when it cannot be opened. A thread writing keeps its own
    // reference, so a reopen never closes a descriptor in use.
    std::shared_ptr<const FileDescriptor> File(DateTime now);
    bool StillNamed(DateTime now);
    bool Watched();
    // Under mutex_, while the last entries were lost or torn: the lost
    // notice and the line end of a torn entry, when due, and the entry,
    // written in one go, or the entry counted lost.
    void AppendAfterNotice(DateTime now, const FileDescriptor& file, std::string_view entry);
    // Under mutex_: what a write that did not get the whole entry out leaves.
    void EntryCutShort(const std::shared_ptr<const FileDescriptor>& file, std::string_view entry, std::size_t written);
    void CountLost();

    const TSysOption& options_;
    const Clock& clock_;
    std::mutex mutex_;
    std::shared_ptr<const FileDescriptor> file_;
    // Made with the first file opened; made again while it is inactive.
    std::optional<FileWatch> watch_;
    bool watched_ = false;  // the watch reports on file_
    dev_t device_ = 0;
    ino_t inode_ = 0;
    DateTime lastNameCheck_;
    // The file's last entry is torn: it does not end with a line end.
    bool torn_ = false;
    std::atomic<std::size_t> lostCount_{0};
    std::atomic<std::size_t> totalLost_{0};
};
