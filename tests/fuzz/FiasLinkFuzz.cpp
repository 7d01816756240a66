// The key-card link's lock side driven by arbitrary bytes from the PMS, the
// passing of time and answers with arbitrary values. Properties: whatever
// is sent is a sequence of whole frames, each holding a record that parses
// on its raw '|' bytes into fields the link sends (a value never holds a
// '|' byte, also in GBK) and is at most the record size; no key record
// reaches the caller before the link is up; a key record handed over is
// one, with as many fields as its raw text has; and, fed frame by frame,
// a key record that meets a live link is either handed over or answered
// at once, never dropped in silence.
//
// Input: byte 0 picks the role, the code page and whether frames are fed
// one at a time (then a key record may only come while the link is already
// up). The rest is a list of steps: a step byte, then its length byte and
// that many bytes of data.
#include "common/Gbk.h"
#include "fias/FiasKeyHandler.h"
#include "fias/FiasLink.h"
#include "support/TestClock.h"

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

namespace {

[[noreturn]] void Broken(const char* what, std::string_view detail)
{
    std::fprintf(stderr, "property broken: %s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
    std::abort();
}

// The fields of every record the link sends.
bool IsSentField(const std::string& id)
{
    static const std::set<std::string> ids = {"DA", "TI", "V#", "IF", "RI", "FL", "AS", "CT", "KC", "WS", "G#", "RN"};
    return ids.count(id) > 0;
}

struct Checker {
    FiasSettings::LinkCodePage codePage;
    bool upOnThisConnection = false;

    void Check(const FiasLink::Actions& actions, bool aliveBefore, bool strict)
    {
        FiasFrameReader reader(FiasRecord::MaxSize);
        const FiasFrameReader::Result sent = reader.Feed(actions.Bytes);
        if (sent.DroppedFrames != 0 || sent.StrayBytes != 0)
            Broken("sent bytes are not whole frames within the size", actions.Bytes);
        for (const std::string& bytes : sent.Records) {
            const auto record = FiasRecord::Parse(bytes);
            if (!record)
                Broken("sent record does not parse", bytes);
            for (const auto& [id, value] : record->Fields())
                if (!IsSentField(id))
                    Broken("a sent value holds a '|' byte", bytes);
        }
        if (actions.CameUp)
            upOnThisConnection = true;
        if (!actions.KeyRecords.empty() && !upOnThisConnection)
            Broken("key record before the link came up", actions.KeyRecords.front().Text());
        if (!actions.KeyRecords.empty() && strict && !aliveBefore)
            Broken("key record in the frame that brought the link up", actions.KeyRecords.front().Text());
        for (const FiasRecord& record : actions.KeyRecords) {
            if (record.Type() != "KR" && record.Type() != "KD" && record.Type() != "KZ")
                Broken("handed over a record that is not a key record", record.Text());
            if (!IsValidUtf8(record.Text()))
                Broken("handed over a record that is not UTF-8", record.Text());
        }
    }

    // One frame's record text fed on its own to a link that was alive.
    void CheckKeyRecord(std::string_view text, const FiasLink::Actions& actions)
    {
        const auto split = FiasRecord::Split(text);
        if (!split || !IsFiasKeyRequest(split->Type()))
            return;
        if (actions.KeyRecords.size() == 1) {
            if (actions.KeyRecords[0].Fields().size() != split->Fields().size())
                Broken("a key record's fields are not those of its raw text", text);
            return;
        }
        FiasFrameReader reader(FiasRecord::MaxSize);
        const std::vector<std::string> sent = reader.Feed(actions.Bytes).Records;
        const std::string answer = split->Type() == "KZ" ? "KZ|ASUR|" : "KA|ASUR|";
        if (sent.size() != 1 || sent[0].rfind(answer, 0) != 0)
            Broken("a key record met a live link and was neither handed over nor answered UR", text);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::uint8_t mode = data[0];
    const auto role = (mode & 1) ? FiasLink::Role::Server : FiasLink::Role::Client;
    const auto codePage = (mode & 2) ? FiasSettings::LinkCodePage::Gbk : FiasSettings::LinkCodePage::Utf8;
    const bool strict = (mode & 4) != 0;

    TestClock clock(DateTime::FromParts(2025, 3, 14, 10, 15, 1));
    FiasLink link(role, codePage, clock);
    Checker checker{codePage};
    FiasLink::Time now{};
    checker.Check(link.Open(now), false, strict);

    std::size_t at = 1;
    while (at + 2 <= size) {
        const std::uint8_t step = data[at];
        const std::size_t length = std::min<std::size_t>(data[at + 1], size - at - 2);
        const std::string_view bytes(reinterpret_cast<const char*>(data + at + 2), length);
        at += 2 + length;
        const bool aliveBefore = link.IsAlive();
        switch (step % 6) {
        case 0:
        case 1:
            if (strict) {
                // One frame per call: the state before it is the state the
                // record met.
                FiasFrameReader reader(FiasRecord::MaxSize);
                for (const std::string& text : reader.Feed(bytes).Records) {
                    const bool alive = link.IsAlive();
                    const FiasLink::Actions actions = link.Receive(FiasFrame(text), now);
                    checker.Check(actions, alive, true);
                    if (alive)
                        checker.CheckKeyRecord(text, actions);
                }
            } else {
                checker.Check(link.Receive(bytes, now), aliveBefore, false);
            }
            break;
        case 2:
            // Time passes: up to about 8.5 minutes in steps of 2 s.
            now += std::chrono::milliseconds(2000) * (length > 0 ? static_cast<std::uint8_t>(bytes[0]) : 1);
            clock.Set(clock.Now().AddSeconds(length > 0 ? static_cast<std::uint8_t>(bytes[0]) : 1));
            checker.Check(link.Tick(now), aliveBefore, strict);
            break;
        case 3: {
            // Up to a few times the record size, to meet the limit too.
            std::string workstation;
            for (int i = 0; i < 8; ++i)
                workstation += bytes;
            FiasRecord answer("KA");
            answer.Add("AS", "OK").Add("CT", bytes).Add("WS", workstation);
            checker.Check(link.Send(answer, now), aliveBefore, strict);
            break;
        }
        case 4:
            checker.Check(link.End(now), aliveBefore, strict);
            break;
        case 5:
            // The connection drops and a new one opens.
            link.Closed();
            checker.upOnThisConnection = false;
            checker.Check(link.Open(now), false, strict);
            break;
        }
        if (!link.IsOpen()) {
            link.Closed();
            checker.upOnThisConnection = false;
            checker.Check(link.Open(now), false, strict);
        }
        if (link.KeptAnswers() > FiasLink::MaxKept)
            Broken("more answers kept than allowed", std::to_string(link.KeptAnswers()));
    }
    return 0;
}
