#pragma once

#include "support/DoorlockTestHost.h"

#include <filesystem>
#include <system_error>

// Keeps the files of a long run small: every 4096th call empties the
// host's log and record store.
inline void TrimFiles(DoorlockTestHost& host)
{
    static unsigned runs = 0;
    if (++runs % 4096 != 0)
        return;
    std::error_code ignored;
    std::filesystem::remove(host.Log.FileName(), ignored);
    if (host.Store)
        RunSql(host.DbFile(), "delete from T_IssueCardRecord; delete from T_Room;");
}
