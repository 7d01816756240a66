// DateTime: whatever Parse accepts prints and parses back to the same value,
// and any value in years 1 to 9999 survives print and parse. What
// ParseCompactDate accepts (a daily log's day, given on the command line) is
// exactly the eight digits ToCompactDate prints for it, a midnight.
#include "fuzz/PropertyCheck.h"
#include "common/DateTime.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>

namespace {

void CheckRoundTrip(DateTime value, const std::string& source)
{
    const std::string printed = value.ToString();
    const auto reparsed = DateTime::Parse(printed);
    if (!reparsed || *reparsed != value)
        Fail("a printed date-time parses back to itself", source + " -> " + printed);
    const DateTime::Parts p = value.ToParts();
    if (DateTime::FromParts(p.Year, p.Month, p.Day, p.Hour, p.Minute, p.Second) != value)
        Fail("parts rebuild the same date-time", printed);
    if (value.ToMinuteString() != printed.substr(0, 16) || value.ToLogStamp() != printed + ' ')
        Fail("the short text forms agree with the long one", printed);
}

// 0001-01-01 00:00:00 and 9999-12-31 23:59:59 in seconds from 1899-12-30.
constexpr std::int64_t FirstSecond = -693593LL * 86400;
constexpr std::int64_t LastSecond = 2958466LL * 86400 - 1;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    const auto seconds = input.ConsumeIntegralInRange<std::int64_t>(FirstSecond, LastSecond);
    const auto minutes = input.ConsumeIntegralInRange<std::int64_t>(INT32_MIN, INT32_MAX);
    const auto anySeconds = input.ConsumeIntegral<std::int64_t>();
    const std::string text = input.ConsumeRemainingBytesAsString();

    if (const auto parsed = DateTime::Parse(text))
        CheckRoundTrip(*parsed, text);
    if (const auto day = DateTime::ParseCompactDate(text)) {
        if (day->ToCompactDate() != text || day->ToString().substr(11) != "00:00:00" || !day->IsInRange())
            Fail("a compact date is exactly the date it prints", text + " -> " + day->ToString());
        CheckRoundTrip(*day, text);
    }
    // Each compact date prints and parses back to its day.
    const DateTime midnight = DateTime::FromSeconds(seconds - (seconds - FirstSecond) % 86400);
    if (DateTime::ParseCompactDate(midnight.ToCompactDate()) != midnight)
        Fail("a printed compact date parses back to its day", midnight.ToString());

    const DateTime value = DateTime::FromSeconds(seconds);
    CheckRoundTrip(value, std::to_string(seconds));
    // Moving by whole minutes and back is exact.
    if (value.AddMinutes(minutes).AddMinutes(-minutes) != value)
        Fail("minute arithmetic is exact", std::to_string(seconds) + " + " + std::to_string(minutes));
    // Any value prints without crashing, however far from today.
    (void)DateTime::FromSeconds(anySeconds).ToString();
    return 0;
}
