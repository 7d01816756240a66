#include "config/LogFile.h"

#include "common/Gbk.h"
#include "config/SysOption.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <unordered_map>

namespace {

// How many of the bytes reached the file.
std::size_t WriteAll(int fd, std::string_view bytes)
{
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += static_cast<std::size_t>(n);
    }
    return written;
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

// Looks up a string by a string_view, with no copy made for the look-up.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// A run of non-ASCII text in GBK. Most runs are the log's own phrases, the
// same in every request, and a call of the converter costs far more than a
// look-up: each thread keeps the runs it has converted, up to a bound.
const std::string& RunToGbk(std::string_view run)
{
    constexpr std::size_t MaxRuns = 256, MaxRunLength = 64;
    thread_local std::unordered_map<std::string, std::string, TextHash, std::equal_to<>> converted;
    thread_local std::string single;
    if (run.size() > MaxRunLength)
        return single = Utf8ToGbk(run);
    if (const auto found = converted.find(run); found != converted.end())
        return found->second;
    if (converted.size() >= MaxRuns)
        converted.clear();
    return converted.emplace(std::string(run), Utf8ToGbk(run)).first->second;
}

// The text in GBK, as Utf8ToGbk makes it. ASCII, which most entries are
// made of (requests and answers), stays as it is: only the runs of other
// characters go through the converter. A run that is not well-formed UTF-8
// is converted with all that follows, so that a broken sequence next to
// ASCII turns out as it does in one piece.
std::string ToGbk(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 16);
    std::size_t at = 0;
    while (at < text.size()) {
        const auto other = std::find_if_not(text.begin() + at, text.end(), IsAscii);
        const auto ascii = std::find_if(other, text.end(), IsAscii);
        out.append(text.begin() + at, other);
        if (other == text.end())
            break;
        const std::string_view run(other, ascii);
        if (!IsValidUtf8(run))
            return out + Utf8ToGbk(text.substr(static_cast<std::size_t>(other - text.begin())));
        out += RunToGbk(run);
        at = static_cast<std::size_t>(ascii - text.begin());
    }
    return out;
}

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

TLogFile::TLogFile(std::filesystem::path fileName, const TSysOption& options, const Clock& clock)
    : FileName(std::move(fileName)), options_(options), clock_(clock)
{
}

std::filesystem::path TLogFile::FileNameFor(const std::filesystem::path& folder, DateTime startDate)
{
    return folder / (startDate.ToCompactDate() + ".LOG");
}

void TLogFile::Write(std::string_view text)
{
    if (!options_.WriteLog)
        return;
    const DateTime now = clock_.Now();
    std::string entry = StampOf(now);
    entry += ToGbk(text);
    entry += "\r\n";
    std::shared_ptr<const FileDescriptor> file;
    {
        std::lock_guard lock(mutex_);
        file = File(now);
        if (!file)
            return CountLost();
        if (torn_ || lostCount_ > 0)
            return AppendAfterNotice(now, *file, entry);
    }
    const std::size_t written = WriteAll(file->Get(), entry);
    if (written < entry.size()) {
        std::lock_guard lock(mutex_);
        EntryCutShort(file, entry, written);
    }
}

std::string TLogFile::LostNotice(std::size_t lost)
{
    return "此前有 " + std::to_string(lost) + " 条日志未能写入";
}

void TLogFile::AppendAfterNotice(DateTime now, const FileDescriptor& file, std::string_view entry)
{
    const std::size_t lost = lostCount_.load();
    std::string prefixed;
    if (torn_)
        prefixed = "\r\n";
    if (lost > 0)
        prefixed += StampOf(now) + Utf8ToGbk(LostNotice(lost)) + "\r\n";
    const std::size_t noticeEnd = prefixed.size();
    prefixed += entry;
    const std::size_t written = WriteAll(file.Get(), prefixed);
    if (written == prefixed.size()) {
        torn_ = false;
        lostCount_ = 0;
        return;
    }
    if (written > 0)
        torn_ = prefixed[written - 1] != '\n';
    if (lost > 0 && written >= noticeEnd)
        lostCount_ = 0;  // the notice is out; only this entry is lost
    CountLost();
}

void TLogFile::EntryCutShort(const std::shared_ptr<const FileDescriptor>& file, std::string_view entry,
                             std::size_t written)
{
    // Bytes that got out and stop mid-line tear the file's last line, unless
    // the file was replaced meanwhile.
    if (written > 0 && file == file_)
        torn_ = entry[written - 1] != '\n';
    CountLost();
}

void TLogFile::CountLost()
{
    ++lostCount_;
    ++totalLost_;
}

std::shared_ptr<const FileDescriptor> TLogFile::File(DateTime now)
{
    if (file_ && StillNamed(now))
        return file_;
    file_.reset();
    auto file = std::make_shared<const FileDescriptor>(
        ::open(FileName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    struct stat info {};
    if (file->Get() < 0 || ::fstat(file->Get(), &info) != 0)
        return nullptr;  // tried again with the next entry
    file_ = std::move(file);
    // A torn last line: of an earlier run, or of this run in a file that
    // was moved back.
    torn_ = EndsMidLine(FileName, info);
    device_ = info.st_dev;
    inode_ = info.st_ino;
    lastNameCheck_ = now;
    watched_ = Watched();
    return file_;
}

bool TLogFile::Watched()
{
    if (!watch_ || !watch_->Active())
        watch_.emplace();
    return watch_->Watch(file_->Get());
}

// The name is looked up when the watch reported a change (a changed
// attribute, say, leaves the file where it was) and when the log's clock has
// moved on to another second. Without a watch, a deleted file shows at once
// as an open file without links (one fstat per entry).
bool TLogFile::StillNamed(DateTime now)
{
    struct stat info {};
    bool lookUp = !(now == lastNameCheck_);
    if (watched_ && watch_->Active())
        lookUp = watch_->TakeChange() || lookUp;
    else if (::fstat(file_->Get(), &info) != 0 || info.st_nlink == 0)
        return false;
    if (!lookUp)
        return true;
    lastNameCheck_ = now;
    return ::stat(FileName.c_str(), &info) == 0 && info.st_dev == device_ && info.st_ino == inode_;
}
