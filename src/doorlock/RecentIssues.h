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

// The cards T_IssueCardRecord says were written from since on, oldest
// first, read through a read-only connection of its own. The table keeps
// every attempt: one whose card number is "0" wrote no card and is left
// out (an empty number is a card written whose number never came back).
// A row whose time does not parse is left out too. Throws SqliteError
// when the file cannot be read.
std::vector<StoredIssue> ReadIssuesSince(const std::filesystem::path& dbFile, DateTime since);
