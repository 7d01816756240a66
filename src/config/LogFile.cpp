#include "config/LogFile.h"

#include "common/Gbk.h"
#include "config/SysOption.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

void WriteAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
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
    entry += Utf8ToGbk(text);
    entry += "\r\n";
    std::lock_guard lock(mutex_);
    if (const int fd = File(now); fd >= 0)
        WriteAll(fd, entry);
}

int TLogFile::File(DateTime now)
{
    if (file_ && StillNamed(now))
        return file_->Get();
    file_.reset();
    const int fd = ::open(FileName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;  // tried again with the next entry
    }
    file_.emplace(fd);
    device_ = info.st_dev;
    inode_ = info.st_ino;
    lastNameCheck_ = now;
    return fd;
}

// A deleted file shows at once as an open file without links (one fstat per
// entry); a file moved away or replaced only when the name is looked up,
// which is done when the log's clock has moved on to another second.
bool TLogFile::StillNamed(DateTime now)
{
    struct stat info {};
    if (::fstat(file_->Get(), &info) != 0 || info.st_nlink == 0)
        return false;
    if (now == lastNameCheck_)
        return true;
    lastNameCheck_ = now;
    return ::stat(FileName.c_str(), &info) == 0 && info.st_dev == device_ && info.st_ino == inode_;
}
