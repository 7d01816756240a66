/*
 * Converts between a count of seconds from 1899-12-30, calendar fields and text. FromParts turns a
 * date into a day number through DaysFromCivil and adds the time of day; ToParts goes the other
 * way through CivilFromDays, and the text forms print its fields. FromParts checks no ranges, so
 * the two parsers check each field before they call it. Both day functions count from 1970-01-01,
 * and EpochDays shifts that to the class's own zero.
 */
#include "common/DateTime.h"

#include "common/TextCompare.h"

#include <charconv>
#include <cstdio>

namespace {

// Days from 1970-01-01 to the civil date (proleptic Gregorian calendar).
constexpr std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    // Years run from March here, so a leap day is the last day of its year; January and February
    // belong to the year before.
    y -= m <= 2;
    // Division truncates towards zero, so negative years are moved down first: year -1 belongs to
    // era -1, not 0.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day of the March-based year: 1 March gives 0, 1 January gives (153 * 10 + 2) / 5 = 306.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days; 719468 is the distance from 0000-03-01 to 1970-01-01.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, int& year, int& month, int& day)
{
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days before dividing by 365. The last day of an era, 146096, gives
    // (146096 - 100 + 4 - 1) / 365 = 399, where a plain division would give 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    // Months 0 to 9 are March to December; 10 and 11 are January and February, which the next line
    // puts into the following calendar year.
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2));
}

// constexpr, so DateTimes built during static initialisation are right too.
constexpr std::int64_t EpochDays = DaysFromCivil(1899, 12, 30);

int DaysInMonth(int year, int month)
{
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // The month must be 1 to 12, as it indexes the table.
    return month == 2 && leap ? 29 : days[month - 1];
}

// Reads an unsigned decimal number of minDigits to maxDigits digits.
bool ReadNumber(std::string_view& text, int minDigits, int maxDigits, int& value)
{
    std::size_t n = 0;
    while (n < text.size() && n < static_cast<std::size_t>(maxDigits) && text[n] >= '0' && text[n] <= '9')
        ++n;
    // On failure the text stays as it was. Digits beyond maxDigits stay in the text, so a month
    // "123" reads as 12 and the '3' then fails the test for '-'.
    if (n < static_cast<std::size_t>(minDigits))
        return false;
    std::from_chars(text.data(), text.data() + n, value);
    text.remove_prefix(n);
    return true;
}

bool Consume(std::string_view& text, char c)
{
    if (text.empty() || text.front() != c)
        return false;
    text.remove_prefix(1);
    return true;
}


} // namespace

DateTime DateTime::FromParts(int year, int month, int day, int hour, int minute, int second)
{
    const std::int64_t days = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) - EpochDays;
    return DateTime(days * SecondsPerDay + hour * 3600 + minute * 60 + second);
}

DateTime DateTime::FromLocalTime(std::time_t t)
{
    std::tm tm{};
    // localtime_r fills the caller's own tm, so threads share no buffer.
    localtime_r(&t, &tm);
    return FromParts(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

DateTime::Parts DateTime::ToParts() const
{
    std::int64_t days = seconds_ / SecondsPerDay;
    std::int64_t rest = seconds_ % SecondsPerDay;
    // Brings times before the zero point to a positive time of day: -1 second becomes day -1 with
    // 86399 seconds, which is 1899-12-29 23:59:59.
    if (rest < 0) {
        rest += SecondsPerDay;
        --days;
    }
    Parts p{};
    CivilFromDays(days + EpochDays, p.Year, p.Month, p.Day);
    p.Hour = static_cast<int>(rest / 3600);
    p.Minute = static_cast<int>(rest / 60 % 60);
    p.Second = static_cast<int>(rest % 60);
    return p;
}

std::optional<DateTime> DateTime::Parse(std::string_view text)
{
    text = TrimBlanks(text);
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!ReadNumber(text, 4, 4, year) || !Consume(text, '-') || !ReadNumber(text, 1, 2, month) ||
        !Consume(text, '-') || !ReadNumber(text, 1, 2, day))
        return std::nullopt;
    if (!text.empty()) {
        if (!Consume(text, ' '))
            return std::nullopt;
        text = TrimBlanks(text);
        if (!ReadNumber(text, 1, 2, hour))
            return std::nullopt;
        // Each ':' must be followed by a number: "12" means 12:00:00, while "12:" is refused.
        if (Consume(text, ':')) {
            if (!ReadNumber(text, 1, 2, minute))
                return std::nullopt;
            if (Consume(text, ':') && !ReadNumber(text, 1, 2, second))
                return std::nullopt;
        }
        if (!text.empty())
            return std::nullopt;
    }
    // The month is tested before DaysInMonth uses it as an index; the order of these conditions
    // matters.
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 ||
        minute > 59 || second > 59)
        return std::nullopt;
    return FromParts(year, month, day, hour, minute, second);
}

std::optional<DateTime> DateTime::ParseCompactDate(std::string_view text)
{
    int year = 0, month = 0, day = 0;
    if (text.size() != 8 || !ReadNumber(text, 4, 4, year) || !ReadNumber(text, 2, 2, month) ||
        !ReadNumber(text, 2, 2, day) || !text.empty())
        return std::nullopt;
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
        return std::nullopt;
    return FromParts(year, month, day);
}

std::string DateTime::ToString() const
{
    const Parts p = ToParts();
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", p.Year, p.Month, p.Day, p.Hour, p.Minute,
                  p.Second);
    return buf;
}

std::string DateTime::ToMinuteString() const
{
    // Cuts off the seconds: "2024-01-05 14:30:07" becomes "2024-01-05 14:30".
    return ToString().substr(0, 16);
}

std::string DateTime::ToCompactDate() const
{
    const Parts p = ToParts();
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", p.Year, p.Month, p.Day);
    return buf;
}

std::string DateTime::ToLogStamp() const
{
    return ToString() + ' ';
}
