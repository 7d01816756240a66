#include "config/LogRetention.h"

#include "common/FileDescriptor.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace {

struct CloseDirectory {
    void operator()(DIR* directory) const { ::closedir(directory); }
};

} // namespace

std::optional<DateTime> DayOfDailyLogName(std::string_view name)
{
    constexpr std::string_view Suffix = ".LOG";
    if (name.size() != 8 + Suffix.size() || !name.ends_with(Suffix))
        return std::nullopt;
    return DateTime::ParseCompactDate(name.substr(0, 8));
}

// The folder is read and its files removed through one descriptor, so a
// folder moved or replaced meanwhile never sends a removal elsewhere; each
// name is looked at without following a link, and unlinkat with no flag
// removes no folder (and a link swapped in for a file after the look, only
// the link itself).
std::size_t RemoveExpiredDailyLogs(const std::filesystem::path& folder, DateTime today, int keepDays)
{
    if (keepDays <= 0)
        return 0;
    FileDescriptor folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folderFd.Get() < 0)
        return 0;
    // The listing gets a descriptor of its own; folderFd stays for the removals.
    FileDescriptor listingFd(::dup(folderFd.Get()));
    const std::unique_ptr<DIR, CloseDirectory> directory(listingFd.Get() < 0 ? nullptr : ::fdopendir(listingFd.Get()));
    if (!directory)
        return 0;
    listingFd.Release();  // closedir closes it
    const std::int64_t lastExpiredDay = today.DayNumber() - keepDays - 1;
    std::size_t removed = 0;
    while (const dirent* entry = ::readdir(directory.get())) {
        const std::optional<DateTime> day = DayOfDailyLogName(entry->d_name);
        if (!day || day->DayNumber() > lastExpiredDay)
            continue;
        struct stat info {};
        if (::fstatat(folderFd.Get(), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
            continue;
        if (::unlinkat(folderFd.Get(), entry->d_name, 0) == 0)
            ++removed;
    }
    return removed;
}
