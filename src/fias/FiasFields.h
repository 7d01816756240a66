#pragma once

#include "common/DateTime.h"

#include <optional>
#include <string>
#include <string_view>

class FiasRecord;

// The link's date and time fields: dates "YYMMDD" (DA, GA, GD), times
// "HHMMSS" (TI), and the departure time "HH:MM" (DT).
std::string FiasDate(DateTime time);
std::string FiasTime(DateTime time);
std::string FiasHourMinute(DateTime time);

// The day of a "YYMMDD" text, read as 20YY; nothing when it is no
// calendar day.
std::optional<DateTime> ParseFiasDate(std::string_view yymmdd);
// Whether the text is an "HH:MM" time of day (00:00 to 23:59).
bool IsFiasHourMinute(std::string_view text);
// The day at an "HH:MM" time of day; nothing when the text is none.
std::optional<DateTime> AtFiasHourMinute(DateTime day, std::string_view hhmm);

// Adds the DA and TI fields of the time.
void AddFiasTimeStamp(FiasRecord& record, DateTime time);

// The first characters of a UTF-8 text, at most that many; a character is
// never cut in two.
std::string FiasCutText(std::string_view utf8, std::size_t characters);
