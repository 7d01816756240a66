#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

// A local (wall-clock) date and time with second precision.
//
// It counts seconds from 1899-12-30 00:00:00, so the zero value is the
// "no time" that the record store reports for a room without a check-in.
// Minute arithmetic is exact: moving by m minutes moves by m * 60 seconds.
class DateTime {
public:
    struct Parts {
        int Year, Month, Day, Hour, Minute, Second;
    };

    constexpr DateTime() = default;

    static DateTime FromParts(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);
    static DateTime FromLocalTime(std::time_t t);
    static DateTime FromSeconds(std::int64_t seconds) { return DateTime(seconds); }

    // Parses a request's date and time: year, month and day joined by '-',
    // then optionally a blank and hours, minutes and seconds joined by ':'
    // (minutes and seconds may be left out; no time means midnight).
    // Blanks around the whole text are allowed. Years have four digits.
    static std::optional<DateTime> Parse(std::string_view text);
    // Parses exactly eight digits yyyymmdd of a date in years 1 to 9999
    // (the form ToCompactDate prints); nothing else, no blanks.
    static std::optional<DateTime> ParseCompactDate(std::string_view text);

    // The dates a card, the store and the encoder can carry: years 1 to 9999.
    static DateTime MinValue() { return FromParts(1, 1, 1); }
    static DateTime MaxValue() { return FromParts(9999, 12, 31, 23, 59, 59); }
    bool IsInRange() const { return !(*this < MinValue()) && !(MaxValue() < *this); }

    Parts ToParts() const;
    std::int64_t Seconds() const { return seconds_; }
    bool IsZero() const { return seconds_ == 0; }
    // Whole days from 1899-12-30: the same for every time of one date, one
    // more for the next date.
    std::int64_t DayNumber() const { return (seconds_ - (seconds_ < 0 ? SecondsPerDay - 1 : 0)) / SecondsPerDay; }

    DateTime AddMinutes(std::int64_t minutes) const { return DateTime(seconds_ + minutes * 60); }
    DateTime AddSeconds(std::int64_t seconds) const { return DateTime(seconds_ + seconds); }

    std::string ToString() const;          // yyyy-mm-dd hh:nn:ss
    std::string ToMinuteString() const;    // yyyy-mm-dd hh:nn
    std::string ToCompactDate() const;     // yyyymmdd
    std::string ToLogStamp() const;        // "yyyy-mm-dd hh:nn:ss " (20 characters)

    friend constexpr bool operator==(DateTime, DateTime) = default;
    friend constexpr bool operator<(DateTime a, DateTime b) { return a.seconds_ < b.seconds_; }

private:
    static constexpr std::int64_t SecondsPerDay = 24 * 60 * 60;
    constexpr explicit DateTime(std::int64_t seconds) : seconds_(seconds) {}
    std::int64_t seconds_ = 0;
};
