// The key-record handling on arbitrary records. The last bytes of an input
// are the settings, the clock and the driver's behaviour (FuzzedDataProvider
// takes numbers from the end), the rest is the record text as the link
// hands it over. Runs against a recording driver and a real Client.db in a
// temporary folder.
#include "fuzz/HostFiles.h"
#include "fuzz/PropertyCheck.h"
#include "support/DoorlockTestHost.h"
#include "support/RecordingDoorlock.h"

#include "common/Gbk.h"
#include "fias/FiasDoorlockKeys.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

// Bits of the settings byte; all clear is a driver that succeeds.
enum Flag : std::uint8_t {
    NoDriver = 1,
    DriverFails = 2,
    HeldElsewhere = 4,
    UseNativeDoorlockDb = 8,
    SaveDoorlockRecord = 16,
    AnswerBusy = 32,
    NoCheckOut = 64,
    CardOfTheRoom = 128,  // the card on the encoder is one of the request's RN
};

bool IsDigits(const std::string& text, std::size_t size)
{
    return text.size() == size && text.find_first_not_of("0123456789") == std::string::npos;
}

std::size_t Characters(const std::string& utf8)
{
    std::size_t count = 0;
    for (const char c : utf8)
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

// At most the first bytes of text, cut before a character rather than in
// it: the driver hands back whole characters, as it converts what the
// encoder holds.
std::string Leading(const std::string& text, std::size_t bytes)
{
    std::size_t end = std::min(bytes, text.size());
    while (end > 0 && end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

// The answer's fields in the agreed order: AS, CT, KC, WS, [G#], [RN, GD,
// DT for a read], DA, TI.
void CheckAnswer(const FiasRecord& request, const FiasRecord& answer)
{
    const std::string text = request.Text() + "\n" + answer.Text();
    if (answer.Type() != (request.Type() == "KZ" ? "KZ" : "KA"))
        Fail("a read is answered KZ, everything else KA", text);
    const auto& fields = answer.Fields();
    if (fields.size() < 6 || fields[0].first != "AS" || fields[1].first != "CT" || fields[2].first != "KC" ||
        fields[3].first != "WS" || fields[fields.size() - 2].first != "DA" || fields.back().first != "TI")
        Fail("AS, CT, KC, WS first, DA and TI last", text);
    const std::string status = fields[0].second;
    if (status != "OK" && status != "BY" && status != "UR")
        Fail("the status is OK, BY or UR", text);
    if (Characters(fields[1].second) > 40)
        Fail("CT holds at most 40 characters", text);
    if (IsValidUtf8(request.Text()) && !IsValidUtf8(answer.Text()))
        Fail("a UTF-8 request gets a UTF-8 answer", text);
    if (request.Has("G#") != answer.Has("G#"))
        Fail("G# is echoed when, and only when, the request had it", text);
    if (!IsDigits(fields[fields.size() - 2].second, 6) || !IsDigits(fields.back().second, 6))
        Fail("DA and TI are six digits", text);
    if (FiasRecord::Parse(answer.Text()) != answer)
        Fail("the answer reads back as itself", text);
    if (request.Type() == "KZ" && !answer.Has("RN"))
        Fail("a read's answer carries RN, empty when no card was read", text);
}

DoorlockTestHost& Host()
{
    static DoorlockTestHost host(DoorlockTestHost::StoreKind::Real);
    return host;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    const auto flags = input.ConsumeIntegral<std::uint8_t>();
    // Any moment from 2000 to about 2136, and delays of up to a few days.
    const auto now = input.ConsumeIntegral<std::uint32_t>();
    const auto delayMinutes = input.ConsumeIntegralInRange<std::int32_t>(-10000, 10000);
    const auto delayMinutes2 = input.ConsumeIntegralInRange<std::int32_t>(-10000, 10000);
    const std::string text = input.ConsumeRemainingBytesAsString();
    const auto request = FiasRecord::Parse(text);
    if (!request)
        return 0;

    DoorlockTestHost& host = Host();
    host.Clock.Set(DateTime::FromParts(2000, 1, 1).AddSeconds(now));
    host.Options.DelayMinutes = delayMinutes;
    host.Options.DelayMinutes2 = delayMinutes2;
    host.Options.UseNativeDoorlockDb = flags & UseNativeDoorlockDb;
    host.Options.SaveDoorlockRecord = flags & SaveDoorlockRecord;
    host.Options.WriteLog = false;

    RecordingDoorlock driver;
    driver.IssueResult = driver.ReadResult = driver.EraseResult = !(flags & DriverFails);
    driver.HeldElsewhere = flags & HeldElsewhere;
    driver.FailureMessage = Leading(text, 200);
    driver.ReadDetails = {1, (flags & CardOfTheRoom) ? request->Value("RN").value_or("") : Leading(text, 20),
                          std::nullopt, std::nullopt};
    if (!(flags & NoCheckOut))
        driver.ReadDetails.CheckOutTime = host.Clock.Now().AddMinutes(delayMinutes2);
    host.Host.DoorlockDriver = (flags & NoDriver) ? nullptr : &driver;

    FiasSettings settings;
    settings.EncoderCode = "2";
    FiasDoorlockKeys keys(host.Host.DoorlockDriver, TCardIssuer(host.Host), host.Options, host.Clock, settings);
    const FiasRecord answer = (flags & AnswerBusy) ? keys.AnswerBusy(*request) : keys.Answer(*request);
    CheckAnswer(*request, answer);

    const auto status = answer.Value("AS");
    const bool cardOperation = !driver.Issues.empty() ||
                               std::count(driver.Calls.begin(), driver.Calls.end(), "EraseCard") +
                                       std::count(driver.Calls.begin(), driver.Calls.end(), "ReadCardDetails") >
                                   0;
    if ((flags & (AnswerBusy | HeldElsewhere | NoDriver)) && cardOperation)
        Fail("a busy encoder or a missing driver is never used", request->Text());
    if (status == "OK" && !cardOperation)
        Fail("OK only after the encoder did it", request->Text() + "\n" + answer.Text());
    if (status == "BY" && !(flags & (AnswerBusy | HeldElsewhere)))
        Fail("BY only while the encoder is busy", request->Text());
    if ((flags & NoDriver) && status != "UR")
        Fail("without a driver every request is UR", request->Text());
    if (driver.Issues.size() > 1)
        Fail("one request writes at most one card", request->Text());
    const bool erased = std::count(driver.Calls.begin(), driver.Calls.end(), "EraseCard") > 0;
    if (erased && (request->Type() != "KD" || request->Value("RN").value_or("").empty() ||
                   driver.ReadDetails.RoomNo != *request->Value("RN")))
        Fail("only a KD cancels, and only the card of the room it names", request->Text());

    host.Host.DoorlockDriver = nullptr;
    TrimFiles(host);
    return 0;
}
