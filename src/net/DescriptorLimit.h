#pragma once

#include <dirent.h>
#include <sys/resource.h>

#include <cstdint>

// The process's limit on open descriptors (RLIMIT_NOFILE).

// The soft limit in force; a very large one when there is none.
inline std::uint64_t DescriptorLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return UINT64_MAX;
    return limit.rlim_cur;
}

// The descriptors the process has open now (the entries of /proc/self/fd,
// less the one that lists them); 0 when that cannot be read.
inline std::uint64_t OpenDescriptors()
{
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir)
        return 0;
    std::uint64_t count = 0;
    while (const dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.')
            ++count;
    ::closedir(dir);
    return count > 0 ? count - 1 : 0;
}

// Raises the soft limit to the hard one, as far as the system lets it, so
// that the default of 1024 does not cap a busy server. Returns the soft
// limit in force afterwards.
inline std::uint64_t RaiseDescriptorLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    return DescriptorLimit();
}
