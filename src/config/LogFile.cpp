#include "config/LogFile.h"

#include "common/FileDescriptor.h"
#include "common/Gbk.h"
#include "config/SysOption.h"

#include <fcntl.h>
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
    std::string entry = Utf8ToGbk(text);
    std::lock_guard lock(mutex_);
    entry.insert(0, clock_.Now().ToLogStamp());
    entry += "\r\n";
    const FileDescriptor fd(::open(FileName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    if (fd.Get() >= 0)
        WriteAll(fd.Get(), entry);
}
