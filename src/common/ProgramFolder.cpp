/*
 * Follows Linux's /proc/self/exe link, so the working directory plays no part.
 */
#include "common/ProgramFolder.h"

std::filesystem::path ProgramFolder()
{
    return std::filesystem::read_symlink("/proc/self/exe").parent_path();
}
