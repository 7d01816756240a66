// The police, member-card and hand-tag handlers on arbitrary request text.
// The first byte chooses the kind and how its driver answers; the rest is
// the request as the listener would hand it over.
#include "fuzz/PropertyCheck.h"
#include "support/RecordingHand.h"
#include "support/RecordingMember.h"
#include "support/RecordingPolice.h"

#include "common/Gbk.h"
#include "config/LogFile.h"
#include "config/SysOption.h"
#include "request/MessageHandler.h"
#include "kinds/hand/HandMessageHandler.h"
#include "kinds/member/MemberMessageHandler.h"
#include "kinds/police/PoliceMessageHandler.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace {

class CollectingConnection final : public TConnection {
public:
    void Write(std::string_view bytes) override { Written.emplace_back(bytes); }
    std::vector<std::string> Written;
};

// Logging stays off: the handlers' log texts are covered by their tests,
// and a run would otherwise fill a file.
TLogFile& Log()
{
    static TSysOption options("/nonexistent/Option.ini", "");
    static TLogFile log("/nonexistent", (options.WriteLog = false, options));
    return log;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::uint8_t choice = data[0];
    const std::string request(reinterpret_cast<const char*>(data) + 1, size - 1);
    const bool noDriver = choice & 4;
    const bool driverFails = choice & 8;

    RecordingPolice police;
    RecordingMember member;
    RecordingHand hand;
    std::unique_ptr<TMessageHandler> handler;
    switch (choice % 3) {
    case 0:
        police.Raise = driverFails;
        if (choice & 16)
            police.Guest = SampleGuest();
        handler = std::make_unique<TPoliceMessageHandler>(Log(), noDriver ? nullptr : &police);
        break;
    case 1:
        member.WriteResult = member.ReadResult = member.PrintResult = !driverFails;
        handler = std::make_unique<TMemberMessageHandler>(Log(), noDriver ? nullptr : &member);
        break;
    default:
        hand.IssueResult = hand.ReadResult = hand.EraseResult = !driverFails;
        handler = std::make_unique<THandMessageHandler>(Log(), noDriver ? nullptr : &hand);
        break;
    }

    CollectingConnection connection;
    bool thrown = false;
    try {
        handler->HandleMessage(connection, request);
    } catch (const std::exception&) {
        thrown = true;  // nothing may have been sent
    }
    if (thrown && !connection.Written.empty())
        Fail("a rejected request gets no response", request);
    if (connection.Written.size() > 1)
        Fail("one request gets at most one response", request);
    for (const std::string& bytes : connection.Written) {
        if (bytes.empty() || bytes.back() != '\0' || bytes.find('\0') != bytes.size() - 1)
            Fail("a response is ended by exactly one NUL", bytes);
        if (!IsValidUtf8(std::string_view(bytes).substr(0, bytes.size() - 1)))
            Fail("a response is UTF-8", bytes);
    }
    return 0;
}
