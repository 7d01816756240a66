/*
 * Converts DateTime values to the link's fixed-width digit texts and back, and cuts UTF-8 text by
 * characters. Formatting goes through one helper that prints three two-digit groups. Parsing
 * checks the shape of the text first, then rebuilds a full date text and lets DateTime::Parse
 * decide whether it names a real day.
 */
#include "fias/FiasFields.h"

#include "fias/FiasRecord.h"

#include <algorithm>
#include <cstdio>

namespace {

std::string DigitPairs(int a, int b, int c)
{
    // The remainders keep each group to two digits, so 2025, 3, 7 gives "250307".
    char text[16];
    std::snprintf(text, sizeof text, "%02d%02d%02d", a % 100, b % 100, c % 100);
    return text;
}

bool IsDigits(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Checks nothing: both positions must exist and hold digits.
int TwoDigits(std::string_view text, std::size_t at)
{
    return (text[at] - '0') * 10 + (text[at + 1] - '0');
}

} // namespace

std::string FiasDate(DateTime time)
{
    const DateTime::Parts p = time.ToParts();
    return DigitPairs(p.Year, p.Month, p.Day);
}

std::string FiasTime(DateTime time)
{
    const DateTime::Parts p = time.ToParts();
    return DigitPairs(p.Hour, p.Minute, p.Second);
}

std::string FiasHourMinute(DateTime time)
{
    // Seconds are dropped, not rounded: "143059" gives "14:30".
    const std::string hhmmss = FiasTime(time);
    return hhmmss.substr(0, 2) + ":" + hhmmss.substr(2, 2);
}

std::optional<DateTime> ParseFiasDate(std::string_view yymmdd)
{
    if (yymmdd.size() != 6 || !IsDigits(yymmdd))
        return std::nullopt;
    return DateTime::Parse("20" + std::string(yymmdd.substr(0, 2)) + "-" + std::string(yymmdd.substr(2, 2)) + "-" +
                           std::string(yymmdd.substr(4, 2)));
}

bool IsFiasHourMinute(std::string_view text)
{
    // The size test guards the indexing and the digit tests guard TwoDigits, so the order matters.
    return text.size() == 5 && text[2] == ':' && IsDigits(text.substr(0, 2)) && IsDigits(text.substr(3)) &&
           TwoDigits(text, 0) < 24 && TwoDigits(text, 3) < 60;
}

std::optional<DateTime> AtFiasHourMinute(DateTime day, std::string_view hhmm)
{
    if (!IsFiasHourMinute(hhmm))
        return std::nullopt;
    // Only the date part of the day is kept; its own time is replaced.
    return DateTime::Parse(day.ToString().substr(0, 10) + " " + std::string(hhmm));
}

void AddFiasTimeStamp(FiasRecord& record, DateTime time)
{
    record.Add("DA", FiasDate(time)).Add("TI", FiasTime(time));
}

std::string FiasCutText(std::string_view utf8, std::size_t characters)
{
    std::size_t count = 0;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        // UTF-8 continuation bytes have the form 10xxxxxx; any other byte begins a character. The
        // cut falls before the first character over the limit: "a编b" with a limit of 2 is cut at
        // byte 4.
        const bool startsCharacter = (static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80;
        if (startsCharacter && ++count > characters)
            return std::string(utf8.substr(0, i));
    }
    return std::string(utf8);
}
