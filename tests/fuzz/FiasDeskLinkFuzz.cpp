// The router's side of a desk's link driven by arbitrary bytes from the
// desk, with key records outstanding and time passing. Properties: the
// link itself only ever sends whole frames of link records (LS, LA, LE);
// no answer reaches the router before the link is up, and each one is a
// KA or KZ; an answer matched to a request is one it answers; and every
// request sent is accounted for exactly once (matched, expired or taken
// when the link closes), never lost or doubled.
//
// Input: byte 0 picks the code page. The rest is a list of steps: a step
// byte, then its length byte and that many bytes of data.
#include "fias/FiasDeskLink.h"
#include "fias/FiasDeskRequests.h"
#include "support/TestClock.h"

#include "PropertyCheck.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

using namespace std::chrono_literals;

// A request whose asker comes from two bytes: a small alphabet, so that
// answers from the desk's bytes often match.
FiasRecord Request(std::uint8_t a, std::uint8_t b)
{
    static const char* const types[] = {"KR", "KD", "KZ"};
    FiasRecord request(types[a % 3]);
    request.Add("KC", std::string(1, static_cast<char>('1' + (a >> 2) % 3)));
    request.Add("WS", std::string(1, static_cast<char>('A' + b % 2)));
    if (b & 2)
        request.Add("G#", std::string(1, static_cast<char>('7' + (b >> 2) % 2)));
    return request;
}

void CheckSent(const std::string& bytes, const std::string& trace)
{
    FiasFrameReader reader(FiasRecord::MaxSize);
    const FiasFrameReader::Result sent = reader.Feed(bytes);
    if (sent.DroppedFrames != 0 || sent.StrayBytes != 0)
        Fail("sent bytes are not whole frames", trace);
    for (const std::string& text : sent.Records) {
        const auto record = FiasRecord::Parse(text);
        if (!record || (record->Type() != "LS" && record->Type() != "LA" && record->Type() != "LE"))
            Fail("the link sent something other than a link record", trace + text);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const auto codePage = data[0] & 1 ? FiasSettings::LinkCodePage::Utf8 : FiasSettings::LinkCodePage::Gbk;
    TestClock clock(DateTime::FromParts(2025, 3, 14, 10, 15, 1));
    FiasDeskLink link(codePage, clock);
    FiasDeskRequests outstanding(8s);
    auto now = std::chrono::steady_clock::time_point{} + 1h;
    std::size_t added = 0, accounted = 0;
    std::string trace;

    const auto apply = [&](const FiasDeskLink::Actions& actions, bool aliveBefore) {
        CheckSent(actions.Bytes, trace);
        if (!actions.Answers.empty() && !aliveBefore && !actions.CameUp)
            Fail("an answer before the link was up", trace);
        for (const FiasRecord& answer : actions.Answers) {
            if (answer.Type() != "KA" && answer.Type() != "KZ")
                Fail("an answer that is no KA or KZ", trace + answer.Text());
            if (const auto request = outstanding.Match(answer)) {
                if (!FiasDeskRequests::Answers(answer, *request))
                    Fail("an answer matched to a request it does not answer", trace + answer.Text());
                ++accounted;
            }
        }
        if (actions.Close)
            accounted += outstanding.TakeAll().size();
    };

    apply(link.Open(now), false);
    std::size_t at = 1;
    while (at + 2 <= size) {
        const std::uint8_t step = data[at];
        const std::size_t length = std::min<std::size_t>(data[at + 1], size - at - 2);
        const std::string bytes(reinterpret_cast<const char*>(data + at + 2), length);
        at += 2 + length;
        trace += "step " + std::to_string(step % 4) + " (" + std::to_string(length) + " bytes)\n";
        const bool alive = link.IsAlive();
        switch (step % 4) {
        case 0:
            apply(link.Receive(bytes, now), alive);
            break;
        case 1:
            if (link.Send(Request(length, step))) {
                outstanding.Add(Request(length, step), now);
                ++added;
            }
            break;
        case 2:
            now += std::chrono::milliseconds(length * 1000);
            accounted += outstanding.Expired(now).size();
            apply(link.Tick(now), alive);
            break;
        default:
            apply(link.End(now), alive);
            break;
        }
        if (!link.IsOpen()) {
            accounted += outstanding.TakeAll().size();
            apply(link.Open(now), false);
        }
    }
    accounted += outstanding.TakeAll().size();
    if (accounted != added)
        Fail("a request was lost or counted twice", trace);
    return 0;
}
