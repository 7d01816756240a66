#pragma once

#include "common/Clock.h"
#include "common/FileDescriptor.h"
#include "config/FileWatch.h"

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <ostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

class TSysOption;

// The daily log: one GBK entry per Write, "yyyy-mm-dd hh:nn:ss " + text +
// CRLF, appended to the file of the entry's own day in the log folder
// (FileNameFor), whatever day the program started. A line break inside
// the text (CR, LF or CR LF) is written as CRLF and two blanks: only an
// entry's first line starts with a time stamp, so no text can make a line
// pass for an entry of its own. Other control bytes (ESC, BEL, ...; not TAB)
// are written as \xHH, so that a terminal showing the log never acts on
// them.
//
// The file stays open for appending until an entry of a later day comes:
// that entry opens its own day's file. The file of the day before stays
// open too, for entries stamped before midnight that reach the log after
// one stamped after it (from other threads): each goes to the file of its
// day. Entries that waited for room in the file (see below) go, in order,
// with the next entry written, into that entry's file.
//
// At start and when the first entry of a later day comes, the daily files
// more than LogKeepDays (Option.ini) days old are removed (see
// RemoveExpiredDailyLogs), and one entry says how many, when any.
//
// An entry outside a request finds the open file deleted (no link left, one
// fstat) before it is written, and then starts a new file of that name. A
// request's gathered entries (see Gathering) skip that look: the request
// looks once, after its last write, whether the file it wrote to was
// deleted, and if so writes all its entries again into a new file of that
// name (they were only in the deleted one). When the file is
// moved away or replaced, the entries go on in a new file of that name (or
// in the file now under it) as soon as the log learns of the change. The
// kernel reports it, a moment after it was made, to a watch of the open file
// (see FileWatch); the name is also looked up at most once a second of the
// log's clock, for changes no report tells of (a file system shared over the
// network).
//
// Each entry, or each run of entries a thread gathered, is one write to
// the descriptor opened for appending. A local file system puts each such
// write whole at the end of the file (the kernel holds the file's lock for
// it), so the entries of many threads never interleave and the write itself
// needs no lock of ours: a thread holds the writer's mutex only to find the
// open file, and threads never queue behind each other's system calls.
//
// An entry the file has no room for (disk full, quota, file size limit)
// waits in memory, up to MaxWaitingEntries or MaxWaitingBytes; the next
// entry that finds room writes those waiting before itself, in order, in
// the same write. An entry that cannot be kept (beyond the bound, no
// descriptor left, folder unwritable) is lost: counted, never reported to
// the caller; the next entry written is preceded, in the same write, by one
// entry saying how many were lost. A write cut short leaves the start of its
// entry in the file; the next write then starts with CRLF, so the torn entry
// ends on its own line and nothing later is glued to it (only an entry that
// another thread had under way at that very moment can still follow it on
// its line), and a torn entry that waits is written again whole. Cutting the
// torn bytes off again is no option: another process may append to the same
// file, e.g. a second instance started the same day.
//
// A thread may gather its entries and write them together (see Gathering):
// a gathered run goes through the same path as one entry, and what of it
// the file does not take waits or is lost entry by entry, as if each had
// been written alone.
//
// When the writer goes, it tries once more to write the waiting entries;
// those it cannot write go to unwrittenOut (standard error, the journal) in
// UTF-8, after a line with their number, each line as "Log entry: " and the
// line as the file would have had it; entries lost since the last notice
// are counted there too.
// Takes the text of every log entry as it is written (UTF-8), on the
// writing thread: it must not wait.
class LogEntryFollower {
public:
    virtual ~LogEntryFollower() = default;
    virtual void Entry(std::string_view text) = 0;
};

class TLogFile {
public:
    TLogFile(std::filesystem::path logFolder, const TSysOption& options, const Clock& clock = SystemClock::Instance(),
             std::ostream& unwrittenOut = DefaultUnwrittenOut());
    ~TLogFile();
    TLogFile(const TLogFile&) = delete;
    TLogFile& operator=(const TLogFile&) = delete;

    // A few MiB, room for a long while of a busy hotel's requests.
    static constexpr std::size_t MaxWaitingEntries = 10000;
    static constexpr std::size_t MaxWaitingBytes = 4 << 20;

    // folder/yyyymmdd.LOG, the file of the entries of the given day.
    static std::filesystem::path FileNameFor(const std::filesystem::path& folder, DateTime day);

    void Write(std::string_view text);
    // Gives every entry from now on to follower too, or to nobody; the
    // follower must outlive every Write that may still be running.
    void Follow(LogEntryFollower* follower) { follower_.store(follower, std::memory_order_release); }

    // While a Gathering lives on a thread, the entries that thread writes
    // are made at once (stamped with the time of their Write, converted)
    // but kept in the Gathering, and go to the file together, in one write,
    // when the thread calls WriteGathered and when the Gathering ends. A
    // request gathers its entries and writes them before anything that may
    // keep its thread waiting (a call of the encoder library, sending the
    // answer): no entry is held in memory while the thread could hang, and
    // a request costs a few writes instead of one per entry. A Gathering
    // made while another lives on the thread joins it: the outer one ends
    // the run. An entry of another log, or of a later day, first writes
    // what was gathered before it.
    //
    // The entries of a run go to one file, found without looking at its
    // links; the run keeps what it wrote. When the run ends, or the log has
    // gone on in another file meanwhile, one fstat tells whether the run's
    // file was deleted; the kept entries then go into the file now under
    // the name, before any later entry of the run: each entry is there once
    // and in order.
    class Gathering {
    public:
        Gathering();
        ~Gathering();
        Gathering(const Gathering&) = delete;
        Gathering& operator=(const Gathering&) = delete;

    private:
        friend class TLogFile;
        // Beyond this many bytes kept, a run checks its file and starts
        // anew: a long-lived gathering holds no more in memory.
        static constexpr std::size_t MaxKeptBytes = 256 << 10;

        // Where an entry of the log made at that time goes.
        std::string& RoomFor(TLogFile& log, DateTime made);
        void Flush();
        // Flushes, and sees the run's entries in a file that exists.
        void EndRun();

        bool joined_;               // another Gathering was living on the thread
        TLogFile* log_ = nullptr;   // the log of the run
        DateTime first_;            // when the run's first entry was made
        // The run's GBK entries, one after the other: the first written_
        // bytes are whole in file_, the rest are not written yet.
        std::string entries_;
        std::size_t written_ = 0;
        std::shared_ptr<const FileDescriptor> file_;
    };

    // Writes the entries the calling thread has gathered, if any.
    static void WriteGathered();

    // Entries not in the file: waiting for room, or lost since the log last
    // said how many were lost; 0 once an entry has been written again.
    std::size_t LostCount() const { return waitingCount_.load() + lostCount_.load(); }
    // Entries waiting for room in the file.
    std::size_t WaitingCount() const { return waitingCount_.load(); }
    // Entries lost since the writer was created.
    std::size_t TotalLost() const { return totalLost_.load(); }

    static std::ostream& DefaultUnwrittenOut();  // standard error

    // The entry that reports lost entries.
    static std::string LostNotice(std::size_t lost);
    // The entry that reports the daily files removed as too old.
    static std::string RemovedNotice(std::size_t removed, int keepDays);

    const std::filesystem::path Folder;
    // The file of today's entries, by the log's clock.
    std::filesystem::path FileName() const { return FileNameFor(Folder, clock_.Now()); }

private:
    // Appends the entry as the file holds it: stamp, GBK text, CRLF.
    static void AppendEntry(std::string& entries, DateTime now, std::string_view text);
    // One or more entries, all of now's day, in one write.
    void WriteEntries(DateTime now, std::string_view entries);
    // A run's entries not yet written, in one write to the run's file,
    // with no look at its links.
    void WriteRun(Gathering& run);
    // After a run's last write: when its file was deleted, writes the
    // run's entries again, into the file under the name.
    void EndRun(Gathering& run);
    // Whether now is of a later day than any entry (or the start) before.
    bool BeginsNewDay(DateTime now);
    void RemoveExpiredFiles(DateTime today);
    // Under mutex_: the open file of now's day, reopened when the name no
    // longer leads to it; null when it cannot be opened. A thread writing
    // keeps its own reference, so a reopen never closes a descriptor in use.
    // checkLinks: whether to look (fstat) whether the open file was deleted.
    std::shared_ptr<const FileDescriptor> File(DateTime now, bool checkLinks = true);
    bool StillNamed(DateTime now, bool checkLinks);
    // Under mutex_: the file of an entry of a day before the open file's
    // (earlier_), kept open while it is still linked.
    std::shared_ptr<const FileDescriptor> EarlierDayFile(DateTime now);
    // Under mutex_: a line end for the torn last line of earlier_'s file,
    // then the entry, in one write.
    void EndEarlierDaysTornLineAndWrite(const FileDescriptor& file, std::string_view entries);
    bool Watched();
    // Under mutex_, while entries wait, were lost or torn: the line end of a
    // torn entry, the waiting entries, the lost notice, when due, and the
    // entry (if any), written in one go; what does not get out whole waits
    // or is lost. Whether the entries got out whole.
    bool WriteInOrder(DateTime now, const FileDescriptor& file, std::string_view entries);
    // Under mutex_: what a write that did not get all the entries out leaves.
    void EntriesCutShort(const std::shared_ptr<const FileDescriptor>& file, std::string_view entries,
                         std::size_t written, int error);
    // Under mutex_: of entries of which the first `written` bytes reached
    // the file, those not wholly out wait, when the file lacked room (errno)
    // and the bound allows, or are lost; one cut short is written again
    // whole.
    void Unwritten(std::string_view entries, std::size_t written, int error);
    void CountLost();
    void ReportUnwritten();

    const TSysOption& options_;
    const Clock& clock_;
    std::mutex mutex_;
    std::shared_ptr<const FileDescriptor> file_;
    // The day of the open file (DateTime::DayNumber) and its name.
    std::int64_t fileDay_ = 0;
    std::filesystem::path fileName_;
    // The file of an earlier day (mostly the day before), its day, and
    // whether its last line is torn.
    std::shared_ptr<const FileDescriptor> earlier_;
    std::int64_t earlierDay_ = 0;
    bool earlierTorn_ = false;
    // The latest day an entry (or the start) was of.
    std::atomic<std::int64_t> latestDay_;
    // Made with the first file opened; made again while it is inactive.
    std::optional<FileWatch> watch_;
    bool watched_ = false;  // the watch reports on file_
    dev_t device_ = 0;
    ino_t inode_ = 0;
    DateTime lastNameCheck_;
    int openError_ = 0;  // errno of the last open that failed
    // The file's last entry is torn: it does not end with a line end.
    bool torn_ = false;
    std::ostream& unwrittenOut_;
    // The GBK entries that wait, one after the other, oldest first, in one
    // string: written with no copy made, and one failed write to try again
    // costs no copy either. Their sizes, in the same order.
    std::string waiting_;
    std::deque<std::size_t> waitingSizes_;
    std::atomic<LogEntryFollower*> follower_{nullptr};
    std::atomic<std::size_t> waitingCount_{0};
    std::atomic<std::size_t> lostCount_{0};
    std::atomic<std::size_t> totalLost_{0};
};
