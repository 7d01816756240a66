/*
 * Appends text lines to a file, reads them back and empties it. Append goes through Descriptor,
 * which opens the file on first use and keeps it open, while Lines and Clear work on the path
 * alone. O_APPEND puts each write at the file's current end, also after another process has
 * emptied it.
 */
#include "Journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace {

std::runtime_error Failure(const char* what, const std::filesystem::path& file)
{
    return std::runtime_error(std::string(what) + " " + file.string() + ": " + std::strerror(errno));
}

} // namespace

Journal::Journal(std::filesystem::path file, std::filesystem::path ownerFile)
    : file_(std::move(file)), ownerFile_(std::move(ownerFile))
{
}

int Journal::Descriptor()
{
    if (fd_)
        return fd_->Get();
    constexpr int Flags = O_WRONLY | O_APPEND | O_CLOEXEC;
    int fd = ::open(file_.c_str(), Flags);
    if (fd < 0 && errno == ENOENT) {
        // O_EXCL lets one process alone create the file, so only the creator sets the owner.
        fd = ::open(file_.c_str(), Flags | O_CREAT | O_EXCL, 0600);
        struct stat owner {};
        if (fd >= 0 && ::geteuid() == 0 && ::stat(ownerFile_.c_str(), &owner) == 0)
            if (::fchown(fd, owner.st_uid, owner.st_gid) != 0) {
                // Kept as root's: readable, and the tool run as root again
                // still writes it.
            }
        if (fd < 0 && errno == EEXIST)  // another process made it first
            fd = ::open(file_.c_str(), Flags);
    }
    if (fd < 0)
        throw Failure("cannot open", file_);
    fd_.emplace(fd);
    return fd;
}

void Journal::Append(std::string_view line)
{
    std::string text;
    text.reserve(line.size() + 1);
    text.append(line).push_back('\n');
    const int fd = Descriptor();
    ssize_t written = -1;
    do
        written = ::write(fd, text.data(), text.size());
    while (written < 0 && errno == EINTR);
    // A short write is an error and is not continued, since another process's line could land
    // between the two parts.
    if (written != static_cast<ssize_t>(text.size()))
        throw Failure("cannot write to", file_);
}

std::vector<std::string> Journal::Lines() const
{
    std::vector<std::string> lines;
    std::ifstream in(file_, std::ios::binary);
    for (std::string line; std::getline(in, line);)
        lines.push_back(std::move(line));
    return lines;
}

void Journal::Clear()
{
    // A file that does not exist counts as empty.
    if (::truncate(file_.c_str(), 0) != 0 && errno != ENOENT)
        throw Failure("cannot empty", file_);
}
