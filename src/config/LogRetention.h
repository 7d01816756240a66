#pragma once

#include "common/DateTime.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

// The day of a daily log file's name: exactly yyyymmdd.LOG, a real date
// (the name TLogFile::FileNameFor gives); nothing else is a daily log.
std::optional<DateTime> DayOfDailyLogName(std::string_view name);

// Removes the daily log files of the folder whose day is more than keepDays
// days before today's (with 90, the file of 1 March goes on 31 May), and
// gives how many it removed. Only regular files directly in the folder
// whose names are daily log names are touched: a link is never followed nor
// removed, a subfolder never entered. keepDays 0 keeps every file. A folder
// that cannot be read removes nothing.
std::size_t RemoveExpiredDailyLogs(const std::filesystem::path& folder, DateTime today, int keepDays);
