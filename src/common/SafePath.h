#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

// Decides whether code (a library, a loader, a folder code is taken from)
// may be used from a path: links resolved, the entry and every folder above
// it must be owned by root or by the user the program runs as and be
// writable by nobody else. A folder with the sticky bit (such as /tmp) may
// be writable by all, since only an entry's owner can then replace it. On
// top of that, nothing inside the folders the service itself writes counts
// as safe, whoever owns it: there the service user, or code it ran, could
// have put it.
//
// The caller uses the resolved path, never the one it was given, so a link
// changed after the check changes nothing.
class SafePath {
public:
    enum class Kind { File, Folder };

    struct Verdict {
        std::filesystem::path Resolved;  // the path with every link resolved
        std::string Problem;             // empty when the path is safe
        bool Safe() const { return Problem.empty(); }
    };

    // user: whose files count as safe beside root's (the running user).
    // unsafeFolders: folders nothing is taken from.
    SafePath(uid_t user, std::vector<std::filesystem::path> unsafeFolders);

    // The running user, no folders excluded beyond the owner rule.
    static SafePath ForThisUser(std::vector<std::filesystem::path> unsafeFolders);

    Verdict Check(const std::filesystem::path& path, Kind kind) const;

private:
    uid_t user_;
    std::vector<std::filesystem::path> unsafeFolders_;
};
