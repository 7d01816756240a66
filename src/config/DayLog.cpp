#include "config/DayLog.h"

#include "common/FileDescriptor.h"
#include "common/Gbk.h"
#include "config/LogFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>

namespace {

// The line in UTF-8 with its control characters made visible. GBK never
// uses a byte below 0x40 within a character, so the bytes of a line break
// are never part of one.
std::string PrintableLine(std::string_view gbk)
{
    const std::string utf8 = GbkToUtf8(gbk);
    std::string line;
    line.reserve(utf8.size());
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\t') || byte == 0x7F) {
            line += '^';
            line += static_cast<char>(byte ^ 0x40);
        } else {
            line += c;
        }
    }
    return line;
}

// yyyy-mm-dd
std::string Shown(DateTime day)
{
    return day.ToString().substr(0, 10);
}

// The line of the file (without its LF), without its CR, for an operator.
std::string ShownLine(std::string_view line)
{
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    return PrintableLine(line);
}

} // namespace

int ReadDayLog(const std::filesystem::path& logFolder, DateTime day, const std::function<void(std::string_view)>& line,
               std::ostream& err)
{
    const std::filesystem::path fileName = TLogFile::FileNameFor(logFolder, day);
    // A link in the log folder is not followed: the log is the file itself.
    FileDescriptor file(::open(fileName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat info {};
    if (file.Get() < 0 || ::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        const int error = file.Get() < 0 ? errno : 0;
        if (error == ENOENT)
            err << "lockgated: there is no log of " << Shown(day) << " (no file "
                << fileName.string() << ")\n";
        else
            err << "lockgated: the log of " << Shown(day) << " cannot be read ("
                << fileName.string() << ": " << (error ? std::strerror(error) : "not a regular file") << ")\n";
        return 1;
    }
    // Read in pieces, a line given as soon as it is whole: a busy day's
    // log is never held in memory at once.
    std::string pending;
    std::array<char, 64 * 1024> piece{};
    for (;;) {
        const ssize_t n = ::read(file.Get(), piece.data(), piece.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            err << "lockgated: the log of " << Shown(day) << " could not be read to its end (" << fileName.string()
                << ": " << std::strerror(errno) << ")\n";
            return 1;
        }
        if (n == 0)
            break;
        pending.append(piece.data(), static_cast<std::size_t>(n));
        std::size_t start = 0;
        for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1)
            line(ShownLine(std::string_view(pending).substr(start, end - start)));
        pending.erase(0, start);
    }
    if (!pending.empty())
        line(ShownLine(pending));  // a torn last line
    return 0;
}

int PrintDayLog(const std::filesystem::path& logFolder, std::optional<std::string_view> day, const Clock& clock,
                std::ostream& out, std::ostream& err)
{
    std::optional<DateTime> date = clock.Now();
    if (day) {
        date = DateTime::ParseCompactDate(*day);
        if (!date) {
            err << "lockgated: the day must be a date written yyyymmdd, such as 20260314; \"" << *day
                << "\" is not one\n";
            return 2;
        }
    }
    const int result = ReadDayLog(logFolder, *date, [&out](std::string_view line) { out << line << '\n'; }, err);
    out.flush();
    return result;
}
