/*
 * Check resolves the path first and runs the later tests on the resolved form: its type, then the
 * excluded folders, then the owner and mode of each entry up to the root. The first test that
 * fails fills Problem and ends the check, so an empty Problem means that none did. The constructor
 * resolves the excluded folders in the same way, which lets the two be compared component by
 * component.
 */
#include "common/SafePath.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

bool Inside(const std::filesystem::path& path, const std::filesystem::path& folder)
{
    // Compares whole components, not characters: /srv/database is not inside /srv/data, while
    // /srv/data itself counts as inside.
    return std::mismatch(folder.begin(), folder.end(), path.begin(), path.end()).first == folder.end();
}

// Why one entry of the chain is not safe; empty when it is.
std::string EntryProblem(const std::filesystem::path& entry, uid_t user)
{
    struct stat st {};
    if (::stat(entry.c_str(), &st) != 0)
        return entry.string() + ": " + std::strerror(errno);
    if (st.st_uid != 0 && st.st_uid != user)
        return entry.string() + " 的属主是 uid " + std::to_string(st.st_uid) +
               "，既不是 root 也不是运行程序的用户 (owned by uid " + std::to_string(st.st_uid) +
               ", neither root nor the user running the program)";
    // The sticky bit excuses folders only: a folder of mode 1777 passes this test, one of mode
    // 0777 fails.
    const bool sticky = S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0;
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !sticky)
        return entry.string() + " 可被组或其他用户写入 (writable by group or others)";
    return {};
}

} // namespace

SafePath::SafePath(uid_t user, std::vector<std::filesystem::path> unsafeFolders) : user_(user)
{
    // Compared with resolved paths: resolved themselves where they exist.
    for (std::filesystem::path& folder : unsafeFolders) {
        std::error_code ec;
        const std::filesystem::path resolved = std::filesystem::weakly_canonical(folder, ec);
        // A folder that cannot be resolved stays excluded, under its lexically normal form.
        unsafeFolders_.push_back(ec ? folder.lexically_normal() : resolved);
    }
}

SafePath SafePath::ForThisUser(std::vector<std::filesystem::path> unsafeFolders)
{
    return SafePath(::geteuid(), std::move(unsafeFolders));
}

SafePath::Verdict SafePath::Check(const std::filesystem::path& path, Kind kind) const
{
    Verdict verdict;
    std::error_code ec;
    verdict.Resolved = std::filesystem::canonical(path, ec);
    if (ec) {
        verdict.Resolved = path;
        verdict.Problem = path.string() + " 不存在或无法访问 (cannot be reached): " + ec.message();
        return verdict;
    }
    struct stat st {};
    if (::stat(verdict.Resolved.c_str(), &st) != 0 ||
        (kind == Kind::File ? !S_ISREG(st.st_mode) : !S_ISDIR(st.st_mode))) {
        verdict.Problem = verdict.Resolved.string() +
                          (kind == Kind::File ? " 不是普通文件 (not a regular file)" : " 不是文件夹 (not a folder)");
        return verdict;
    }
    for (const std::filesystem::path& folder : unsafeFolders_) {
        if (Inside(verdict.Resolved, folder)) {
            verdict.Problem = verdict.Resolved.string() + " 在服务自己写入的文件夹 " + folder.string() +
                              " 中 (inside a folder the service writes)";
            return verdict;
        }
    }
    // Goes from /a/b to /a to /. The root is its own parent, so it is tested as well and then ends
    // the loop.
    for (std::filesystem::path entry = verdict.Resolved;; entry = entry.parent_path()) {
        verdict.Problem = EntryProblem(entry, user_);
        if (!verdict.Problem.empty() || entry == entry.root_path())
            break;
    }
    return verdict;
}
