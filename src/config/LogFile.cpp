#include "config/LogFile.h"

#include "common/AsciiScan.h"
#include "common/Gbk.h"
#include "config/LogRetention.h"
#include "config/SysOption.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <optional>
#include <iostream>

namespace {

// How many of the bytes reached the file, and the errno of the write that
// stopped short (0 when none said why).
struct Written {
    std::size_t bytes = 0;
    int error = 0;
};

// The pieces one after the other, with one system call unless it is cut
// short: write for one piece, writev for more (no copy to join them).
Written WriteAll(int fd, std::initializer_list<std::string_view> pieces)
{
    Written written;
    for (;;) {
        std::array<iovec, 4> parts{};
        std::size_t count = 0, skip = written.bytes;
        for (const std::string_view piece : pieces) {
            if (skip >= piece.size()) {
                skip -= piece.size();
                continue;
            }
            parts.at(count++) = {const_cast<char*>(piece.data() + skip), piece.size() - skip};
            skip = 0;
        }
        if (count == 0)
            return written;
        const ssize_t n = count == 1 ? ::write(fd, parts[0].iov_base, parts[0].iov_len)
                                     : ::writev(fd, parts.data(), static_cast<int>(count));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            written.error = n < 0 ? errno : 0;
            return written;
        }
        written.bytes += static_cast<std::size_t>(n);
    }
}

// The byte at the given offset of the pieces one after the other.
char ByteAt(std::initializer_list<std::string_view> pieces, std::size_t at)
{
    for (const std::string_view piece : pieces) {
        if (at < piece.size())
            return piece[at];
        at -= piece.size();
    }
    return '\0';
}

// Whether the open file still has a name in some folder. When fstat fails
// (it does not on a descriptor that is open) nothing is written again.
bool IsLinked(const FileDescriptor& file)
{
    struct stat info {};
    return ::fstat(file.Get(), &info) != 0 || info.st_nlink > 0;
}

// The file (or the disk, or the quota) has no room for more.
bool IsLackOfSpace(int error)
{
    return error == ENOSPC || error == EDQUOT || error == EFBIG;
}

// Whether a file that holds bytes ends in the middle of a line. The log's
// own descriptor is write-only; the check reads through one of its own.
bool EndsMidLine(const std::filesystem::path& fileName, const struct stat& info)
{
    if (info.st_size == 0)
        return false;
    const FileDescriptor file(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC));
    char last = '\n';
    return file.Get() >= 0 && ::pread(file.Get(), &last, 1, info.st_size - 1) == 1 && last != '\n';
}

bool IsAscii(char c)
{
    return static_cast<unsigned char>(c) < 0x80;
}

// A run of non-ASCII text in GBK, or null when the run is not well-formed
// UTF-8. Most runs are the log's own phrases, the same in every request,
// and a call of the converter costs far more than a look-up: each thread
// keeps the well-formed runs it has converted in a small table with one
// place per hash (a run that meets another there takes its place), and a
// run found there needs no check.
const std::string* RunToGbk(std::string_view run)
{
    constexpr std::size_t Places = 256, MaxRunLength = 64;
    struct Converted {
        std::string Utf8, Gbk;
    };
    thread_local std::array<Converted, Places> converted;
    thread_local std::string single;
    if (run.size() > MaxRunLength)
        return IsValidUtf8(run) ? &(single = Utf8ToGbk(run)) : nullptr;
    std::uint64_t hash = 0xcbf29ce484222325ULL;  // FNV-1a
    for (const char c : run)
        hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
    Converted& place = converted[hash % Places];
    if (place.Utf8 == run)
        return &place.Gbk;
    if (!IsValidUtf8(run))
        return nullptr;
    place.Utf8.clear();  // never a run beside another's GBK, whatever throws
    place.Gbk = Utf8ToGbk(run);
    place.Utf8 = run;
    return &place.Gbk;
}

// Appends the text in GBK, as Utf8ToGbk makes it. ASCII, which most
// entries are made of (requests and answers), stays as it is: only the runs
// of other characters go through the converter. A run that is not
// well-formed UTF-8 is converted with all that follows, so that a broken
// sequence next to ASCII turns out as it does in one piece.
void AppendGbk(std::string& out, std::string_view text)
{
    std::size_t at = 0;
    while (at < text.size()) {
        const auto other = text.begin() + static_cast<std::ptrdiff_t>(at + AsciiPrefixLength(text.substr(at)));
        const auto ascii = std::find_if(other, text.end(), IsAscii);
        out.append(text.begin() + at, other);
        if (other == text.end())
            break;
        const std::string* gbk = RunToGbk(std::string_view(other, ascii));
        if (!gbk) {
            out += Utf8ToGbk(text.substr(static_cast<std::size_t>(other - text.begin())));
            break;
        }
        out += *gbk;
        at = static_cast<std::size_t>(ascii - text.begin());
    }
}

bool IsLineBreak(char c)
{
    return c == '\r' || c == '\n';
}

// Makes each line break (CR, LF or CR LF) in the text from `start` on CRLF
// and two blanks, so that no later line of an entry starts like an entry.
// In GBK neither byte is ever part of a two-byte character.
void IndentLineBreaks(std::string& entry, std::size_t start)
{
    const auto first = std::find_if(entry.begin() + static_cast<std::ptrdiff_t>(start), entry.end(), IsLineBreak);
    if (first == entry.end())
        return;  // most entries are one line
    const std::string text = entry.substr(static_cast<std::size_t>(first - entry.begin()));
    entry.erase(static_cast<std::size_t>(first - entry.begin()));
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t lineBreak =
            static_cast<std::size_t>(std::find_if(text.begin() + static_cast<std::ptrdiff_t>(at), text.end(),
                                                  IsLineBreak) - text.begin());
        entry.append(text, at, lineBreak - at);
        if (lineBreak == text.size())
            return;
        entry += "\r\n  ";
        at = lineBreak + (text.compare(lineBreak, 2, "\r\n") == 0 ? 2 : 1);
    }
}

// Writes each control byte of the text from `start` on (but the line
// breaks, which IndentLineBreaks handles, and TAB) as \xHH: an ESC or BEL
// from a request must not reach a terminal that shows the log (cat,
// tail -f) as a command. In GBK no byte below 0x40, nor 0x7F, is ever part
// of a two-byte character.
void EscapeControls(std::string& entry, std::size_t start)
{
    const auto isControl = [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && c != '\r' && c != '\n' && c != '\t') || byte == 0x7F;
    };
    const auto first = std::find_if(entry.begin() + static_cast<std::ptrdiff_t>(start), entry.end(), isControl);
    if (first == entry.end())
        return;
    const std::string text = entry.substr(static_cast<std::size_t>(first - entry.begin()));
    entry.erase(static_cast<std::size_t>(first - entry.begin()));
    for (const char c : text) {
        if (!isControl(c)) {
            entry += c;
            continue;
        }
        constexpr char Hex[] = "0123456789ABCDEF";
        const auto byte = static_cast<unsigned char>(c);
        entry += "\\x";
        entry += Hex[byte >> 4];
        entry += Hex[byte & 0x0F];
    }
}

// The size of the first of GBK entries, up to its line end: the CRLF not
// followed by the blank of a continued line (an entry starts with its
// stamp; neither CR nor LF is ever part of a GBK character).
std::size_t FirstEntrySize(std::string_view entries)
{
    for (std::size_t at = 0;;) {
        const std::size_t lineEnd = entries.find("\r\n", at);
        if (lineEnd == std::string_view::npos)
            return entries.size();
        at = lineEnd + 2;
        if (at == entries.size() || entries[at] != ' ')
            return at;
    }
}

// The Gathering living on this thread, if any.
thread_local TLogFile::Gathering* currentGathering = nullptr;

// The entry's stamp; made once per second and thread, as most entries
// come in bursts within one second.
const std::string& StampOf(DateTime now)
{
    thread_local DateTime stamped;
    thread_local std::string stamp;
    if (stamp.empty() || !(now == stamped)) {
        stamp = now.ToLogStamp();
        stamped = now;
    }
    return stamp;
}

} // namespace

TLogFile::TLogFile(std::filesystem::path logFolder, const TSysOption& options, const Clock& clock,
                   std::ostream& unwrittenOut)
    : Folder(std::move(logFolder)), options_(options), clock_(clock), latestDay_(clock.Now().DayNumber()),
      unwrittenOut_(unwrittenOut)
{
    RemoveExpiredFiles(clock_.Now());
}

TLogFile::~TLogFile()
{
    std::lock_guard lock(mutex_);
    if (waitingSizes_.empty() && lostCount_ == 0)
        return;
    const DateTime now = clock_.Now();
    if (const auto file = File(now))
        WriteInOrder(now, *file, std::string_view());
    ReportUnwritten();
}

std::ostream& TLogFile::DefaultUnwrittenOut()
{
    return std::cerr;
}

std::filesystem::path TLogFile::FileNameFor(const std::filesystem::path& folder, DateTime day)
{
    return folder / (day.ToCompactDate() + ".LOG");
}

// The files are looked at for their age even while no entry is written:
// those of earlier days still hold guests' names.
void TLogFile::Write(std::string_view text)
{
    const DateTime now = clock_.Now();
    const bool newDay = BeginsNewDay(now);
    if (options_.WriteLog) {
        if (currentGathering) {
            AppendEntry(currentGathering->RoomFor(*this, now), now, text);
        } else {
            thread_local std::string entry;
            entry.clear();
            AppendEntry(entry, now, text);
            WriteEntries(now, entry);
        }
    }
    if (LogEntryFollower* follower = follower_.load(std::memory_order_acquire))
        follower->Entry(text);
    if (newDay)
        RemoveExpiredFiles(now);
}

TLogFile::Gathering::Gathering() : joined_(currentGathering != nullptr)
{
    if (!joined_)
        currentGathering = this;
}

TLogFile::Gathering::~Gathering()
{
    if (joined_)
        return;
    currentGathering = nullptr;
    try {
        EndRun();
    } catch (...) {
        // Out of memory while making a waiting copy: nothing left to do.
    }
}

// A run is of one log and one day: its entries go to one file.
std::string& TLogFile::Gathering::RoomFor(TLogFile& log, DateTime made)
{
    if (log_ && (log_ != &log || made.DayNumber() != first_.DayNumber()))
        EndRun();
    if (!log_) {
        log_ = &log;
        first_ = made;
    }
    return entries_;
}

void TLogFile::Gathering::Flush()
{
    if (entries_.size() == written_)
        return;
    log_->WriteRun(*this);
    if (written_ > MaxKeptBytes)
        log_->EndRun(*this);
}

void TLogFile::Gathering::EndRun()
{
    if (!log_)
        return;
    Flush();
    log_->EndRun(*this);
    log_ = nullptr;
}

void TLogFile::WriteGathered()
{
    if (currentGathering)
        currentGathering->Flush();
}

bool TLogFile::BeginsNewDay(DateTime now)
{
    const std::int64_t day = now.DayNumber();
    std::int64_t latest = latestDay_.load();
    while (day > latest)
        if (latestDay_.compare_exchange_weak(latest, day))
            return true;
    return false;
}

void TLogFile::RemoveExpiredFiles(DateTime today)
{
    const int keepDays = options_.LogKeepDays;
    if (const std::size_t removed = RemoveExpiredDailyLogs(Folder, today, keepDays))
        Write(RemovedNotice(removed, keepDays));
}

void TLogFile::AppendEntry(std::string& entries, DateTime now, std::string_view text)
{
    entries += StampOf(now);
    const std::size_t textStart = entries.size();
    AppendGbk(entries, text);
    // One look for both (a line break is a control byte too, and so is the
    // TAB they leave): most entries hold neither.
    if (HasControlByte(std::string_view(entries).substr(textStart))) {
        EscapeControls(entries, textStart);
        IndentLineBreaks(entries, textStart);
    }
    entries += "\r\n";
}

void TLogFile::WriteEntries(DateTime now, std::string_view entries)
{
    std::shared_ptr<const FileDescriptor> file;
    {
        std::lock_guard lock(mutex_);
        if (!fileName_.empty() && now.DayNumber() < fileDay_) {
            file = EarlierDayFile(now);
            if (!file)
                return Unwritten(entries, 0, openError_);
            if (earlierTorn_)
                return EndEarlierDaysTornLineAndWrite(*file, entries);
        } else {
            file = File(now);
            if (!file)
                return Unwritten(entries, 0, openError_);
            if (torn_ || lostCount_ > 0 || !waitingSizes_.empty()) {
                WriteInOrder(now, *file, entries);
                return;
            }
        }
    }
    const Written written = WriteAll(file->Get(), {entries});
    if (written.bytes < entries.size()) {
        std::lock_guard lock(mutex_);
        EntriesCutShort(file, entries, written.bytes, written.error);
    }
}

// The run's file is the log's open file, as found by the name and the
// watch but not by its links; most runs write to it and find it linked at
// their end. When the log has gone on in another file since the run's last
// write, the run's file is looked at now: if it was deleted, what the run
// wrote there goes, with the new entries, into the open file.
void TLogFile::WriteRun(Gathering& run)
{
    const DateTime day = run.first_;
    std::string_view entries;
    std::shared_ptr<const FileDescriptor> file;
    std::optional<bool> whole;  // whether the entries got out whole
    {
        std::lock_guard lock(mutex_);
        if (fileName_.empty() || day.DayNumber() >= fileDay_)
            file = File(day, false);
        if (file) {
            if (run.file_ && run.file_ != file) {
                // Those written are kept only to be written again, all of
                // them, when their file was deleted.
                if (IsLinked(*run.file_))
                    run.entries_.erase(0, run.written_);
                run.written_ = 0;
            }
            run.file_ = file;
            entries = std::string_view(run.entries_).substr(run.written_);
            if (torn_ || lostCount_ > 0 || !waitingSizes_.empty())
                whole = WriteInOrder(day, *file, entries);
        }
    }
    if (!file) {
        // An entry of the day before after midnight, or no file to be had:
        // the run ends, and these entries are written as outside a run.
        const std::string rest = run.entries_.substr(run.written_);
        run.entries_.resize(run.written_);
        EndRun(run);
        WriteEntries(day, rest);
        return;
    }
    if (!whole) {
        const Written written = WriteAll(file->Get(), {entries});
        whole = written.bytes == entries.size();
        if (!*whole) {
            std::lock_guard lock(mutex_);
            EntriesCutShort(file, entries, written.bytes, written.error);
        }
    }
    // Entries that did not get out whole wait or are lost as the log keeps
    // count of them; the run keeps only what is whole in its file.
    if (*whole) {
        run.written_ = run.entries_.size();
    } else {
        run.entries_.clear();
        run.written_ = 0;
    }
}

// The file under the name is found as outside a run: the run's own file,
// deleted, is left for a new one, unless another thread has done so.
void TLogFile::EndRun(Gathering& run)
{
    const std::shared_ptr<const FileDescriptor> file = std::move(run.file_);
    if (file && run.written_ > 0 && !IsLinked(*file))
        WriteEntries(run.first_, std::string_view(run.entries_).substr(0, run.written_));
    run.entries_.clear();
    run.written_ = 0;
}

std::string TLogFile::LostNotice(std::size_t lost)
{
    return "此前有 " + std::to_string(lost) + " 条日志未能写入";
}

std::string TLogFile::RemovedNotice(std::size_t removed, int keepDays)
{
    return "已删除 " + std::to_string(removed) + " 个超过 " + std::to_string(keepDays) + " 天的日志文件";
}

bool TLogFile::WriteInOrder(DateTime now, const FileDescriptor& file, std::string_view entries)
{
    const std::size_t lost = lostCount_.load();
    const std::string_view lineEnd = torn_ ? "\r\n" : "";
    const std::string notice = lost > 0 ? StampOf(now) + Utf8ToGbk(LostNotice(lost)) + "\r\n" : "";
    const std::initializer_list<std::string_view> pieces = {lineEnd, waiting_, notice, entries};
    const Written written = WriteAll(file.Get(), pieces);
    if (written.bytes > 0)
        torn_ = ByteAt(pieces, written.bytes - 1) != '\n';
    const std::size_t noticeEnd = lineEnd.size() + waiting_.size() + notice.size();
    // The waiting entries that got out whole are done; one cut short waits
    // to be written whole.
    const std::size_t waitingOut = written.bytes - std::min(written.bytes, lineEnd.size());
    std::size_t done = 0;
    while (!waitingSizes_.empty() && done + waitingSizes_.front() <= waitingOut) {
        done += waitingSizes_.front();
        waitingSizes_.pop_front();
    }
    if (waitingSizes_.empty())
        std::string().swap(waiting_);  // gives back what a long wait took
    else
        waiting_.erase(0, done);
    waitingCount_ = waitingSizes_.size();
    if (lost > 0 && written.bytes >= noticeEnd)
        lostCount_ = 0;  // the notice is out
    if (written.bytes >= noticeEnd + entries.size())
        return true;
    Unwritten(entries, written.bytes - std::min(written.bytes, noticeEnd), written.error);
    return false;
}

void TLogFile::EntriesCutShort(const std::shared_ptr<const FileDescriptor>& file, std::string_view entries,
                               std::size_t written, int error)
{
    // Bytes that got out and stop mid-line tear the file's last line, unless
    // the file was replaced meanwhile.
    if (written > 0 && file == file_)
        torn_ = entries[written - 1] != '\n';
    else if (written > 0 && file == earlier_)
        earlierTorn_ = entries[written - 1] != '\n';
    Unwritten(entries, written, error);
}

void TLogFile::Unwritten(std::string_view entries, std::size_t written, int error)
{
    while (!entries.empty()) {
        const std::size_t size = FirstEntrySize(entries);
        if (written >= size)
            written -= size;  // in the file whole
        else if (IsLackOfSpace(error) && waitingSizes_.size() < MaxWaitingEntries &&
                 waiting_.size() + size <= MaxWaitingBytes) {
            waiting_ += entries.substr(0, size);
            waitingSizes_.push_back(size);
            written = 0;
        } else {
            CountLost();
            written = 0;
        }
        entries.remove_prefix(size);
    }
    waitingCount_ = waitingSizes_.size();
}

void TLogFile::CountLost()
{
    ++lostCount_;
    ++totalLost_;
}

// The waiting entries as the file would have had them, in UTF-8 and with the
// journal's line ends, then the number of entries lost.
void TLogFile::ReportUnwritten()
{
    if (!waitingSizes_.empty())
        unwrittenOut_ << "Log: entries not written to " << fileName_.string() << ": " << waitingSizes_.size()
                      << ", they follow\n";
    std::size_t start = 0;
    for (const std::size_t size : waitingSizes_) {
        // Without its CRLF.
        const std::string text = GbkToUtf8(std::string_view(waiting_).substr(start, size - 2));
        start += size;
        for (std::size_t at = 0; at <= text.size();) {
            const std::size_t end = std::min(text.find("\r\n", at), text.size());
            unwrittenOut_ << "Log entry: " << std::string_view(text).substr(at, end - at) << '\n';
            at = end + 2;
        }
    }
    if (lostCount_ > 0)
        unwrittenOut_ << "Log: entries lost and not kept since the last notice: " << lostCount_.load() << '\n';
    unwrittenOut_.flush();
}

std::shared_ptr<const FileDescriptor> TLogFile::File(DateTime now, bool checkLinks)
{
    const std::int64_t day = now.DayNumber();
    if (file_ && day == fileDay_ && StillNamed(now, checkLinks))
        return file_;
    if (file_ && day > fileDay_) {
        earlier_ = std::move(file_);
        earlierDay_ = fileDay_;
        earlierTorn_ = torn_;
    }
    file_.reset();
    if (day != fileDay_ || fileName_.empty()) {
        fileName_ = FileNameFor(Folder, now);
        fileDay_ = day;
    }
    auto file = std::make_shared<const FileDescriptor>(
        ::open(fileName_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    struct stat info {};
    if (file->Get() < 0 || ::fstat(file->Get(), &info) != 0) {
        openError_ = errno;
        return nullptr;  // tried again with the next entry
    }
    file_ = std::move(file);
    // A torn last line: of an earlier run, or of this run in a file that
    // was moved back.
    torn_ = EndsMidLine(fileName_, info);
    device_ = info.st_dev;
    inode_ = info.st_ino;
    lastNameCheck_ = now;
    watched_ = Watched();
    return file_;
}

// Opened only when the file of the day before is not open (the program
// started after midnight, the file was deleted, or the clock was set back),
// so no entry of ours is under way into it: the look at its last byte
// cannot see one of them half written.
std::shared_ptr<const FileDescriptor> TLogFile::EarlierDayFile(DateTime now)
{
    const std::int64_t day = now.DayNumber();
    struct stat info {};
    if (earlier_ && earlierDay_ == day && ::fstat(earlier_->Get(), &info) == 0 && info.st_nlink > 0)
        return earlier_;
    earlier_.reset();
    const std::filesystem::path fileName = FileNameFor(Folder, now);
    auto file = std::make_shared<const FileDescriptor>(
        ::open(fileName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    if (file->Get() < 0 || ::fstat(file->Get(), &info) != 0) {
        openError_ = errno;
        return nullptr;
    }
    earlier_ = std::move(file);
    earlierDay_ = day;
    earlierTorn_ = EndsMidLine(fileName, info);
    return earlier_;
}

void TLogFile::EndEarlierDaysTornLineAndWrite(const FileDescriptor& file, std::string_view entries)
{
    const std::initializer_list<std::string_view> pieces = {"\r\n", entries};
    const Written written = WriteAll(file.Get(), pieces);
    if (written.bytes > 0)
        earlierTorn_ = ByteAt(pieces, written.bytes - 1) != '\n';
    if (written.bytes < 2 + entries.size())
        Unwritten(entries, written.bytes - std::min<std::size_t>(written.bytes, 2), written.error);
}

bool TLogFile::Watched()
{
    if (!watch_ || !watch_->Active())
        watch_.emplace();
    return watch_->Watch(file_->Get());
}

// A deleted file shows at once as an open file without links (one fstat per
// entry outside a run; a run looks once, at its end): the watch reports the
// deletion only a moment later, when entries may have gone into the deleted
// file already. The name is looked up when the watch reported a change (a
// changed attribute, say, leaves the file where it was) and when the log's
// clock has moved on to another second.
bool TLogFile::StillNamed(DateTime now, bool checkLinks)
{
    struct stat info {};
    if (checkLinks && (::fstat(file_->Get(), &info) != 0 || info.st_nlink == 0))
        return false;
    bool lookUp = !(now == lastNameCheck_);
    if (watched_ && watch_->Active())
        lookUp = watch_->TakeChange() || lookUp;
    if (!lookUp)
        return true;
    lastNameCheck_ = now;
    return ::stat(fileName_.c_str(), &info) == 0 && info.st_dev == device_ && info.st_ino == inode_;
}
