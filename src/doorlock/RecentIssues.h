#pragma once

#include "common/DateTime.h"

#include <filesystem>
#include <string>
#include <vector>

// One card the record store kept.
struct StoredIssue {
    DateTime At;       // OpratingTime
    std::string Room;  // the full room number
    bool Copy = false;
};

// The cards T_IssueCardRecord holds from since on, oldest first, read
// through a read-only connection of its own. A row whose time does not
// parse is left out. Throws SqliteError when the file cannot be read.
std::vector<StoredIssue> ReadIssuesSince(const std::filesystem::path& dbFile, DateTime since);
