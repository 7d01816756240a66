#pragma once

#include "common/Clock.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string_view>

// Prints one day's log for an operator (lockgated --log [DAY]): the daily
// file of the day in the log folder, converted from GBK to UTF-8, each line
// ending with "\n". day: exactly yyyymmdd of a real date (no path, no
// blanks); none means today by the clock. Control characters of an entry
// (other than a tab) show as ^X, so that no text a request carried can
// steer the operator's terminal.
//
// Gives 0 when printed, 1 when the day has no log file (or it cannot be
// read), 2 when day is not such a date; the message goes to err.
int PrintDayLog(const std::filesystem::path& logFolder, std::optional<std::string_view> day, const Clock& clock,
                std::ostream& out, std::ostream& err);

// The lines of one day's log, as PrintDayLog prints them (UTF-8, control
// characters shown as ^X, without line ends), each given to line as soon
// as it is read. 0 when read to its end, 1 when the day has no log file or
// it cannot be read (the message goes to err).
int ReadDayLog(const std::filesystem::path& logFolder, DateTime day, const std::function<void(std::string_view)>& line,
               std::ostream& err);
