/*
 * Runs the PMS's side of the link conversation over one FiasConnection. The calls belong in the
 * order Start, Exchange, End. Start and Exchange both read through Next, which traces and filters
 * the input, and pass whatever is no answer to HandleLinkRecord. That method keeps the link's
 * state in alive_, described_ and ended_, so alive checks and a new description are dealt with
 * even while answers are awaited. A lost link leaves Start and Exchange as PmsConnectionError.
 */
#include "client/FiasSession.h"

#include "client/FiasCommand.h"
#include "client/PmsErrors.h"
#include "fias/FiasFields.h"

#include <algorithm>
#include <iterator>

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr auto LinkEndWait = std::chrono::seconds(2);

// The fields by which an answer names its request.
constexpr const char* RequestKeys[] = {"KC", "WS", "G#"};

std::string Milliseconds(std::chrono::milliseconds timeout)
{
    return std::to_string(timeout.count()) + " ms";
}

} // namespace

FiasSession::FiasSession(FiasConnection& connection, std::chrono::milliseconds timeout, const Clock& clock,
                         Trace trace)
    : connection_(connection), timeout_(timeout), clock_(clock), trace_(std::move(trace))
{
}

FiasRecord FiasSession::Stamped(const char* type) const
{
    FiasRecord record(type);
    AddFiasTimeStamp(record, clock_.Now());
    return record;
}

void FiasSession::Send(const FiasRecord& record)
{
    // Traced before sending, so the trace also shows a record whose sending failed.
    trace_(TraceKind::Record, "> " + record.Text());
    connection_.Send(record, SteadyClock::now() + timeout_);
}

std::optional<FiasRecord> FiasSession::Next(Deadline deadline)
{
    for (;;) {
        // The connection only keeps a running total; the difference is what this call dropped. It
        // is reported even when no record came in time.
        const std::size_t droppedBefore = connection_.DroppedFrames();
        const std::optional<std::string> text = connection_.Receive(deadline);
        if (connection_.DroppedFrames() != droppedBefore)
            trace_(TraceKind::Skipped, "skipped " + std::to_string(connection_.DroppedFrames() - droppedBefore) +
                   " frame(s) too long or cut off");
        if (!text)
            return std::nullopt;
        std::optional<FiasRecord> record = FiasRecord::Parse(*text);
        if (!record) {
            trace_(TraceKind::Skipped, "skipped a text that is no record: " + *text);
            continue;
        }
        trace_(TraceKind::Record, "< " + record->Text());
        return record;
    }
}

// A usual start runs LS, LD, some LR, LA: LD sets described_, and the LA after it clears that,
// sets alive_ and is answered. A later LD takes alive_ back until its own LA has come.
void FiasSession::HandleLinkRecord(const FiasRecord& record)
{
    const std::string& type = record.Type();
    if (type == "LS") {
        // Before the link is up an LS asks us to start: our LS makes lockgate
        // describe its records. Once up, it is lockgate's alive check.
        Send(Stamped(alive_ ? "LA" : "LS"));
    } else if (type == "LD") {
        described_ = true;
        alive_ = false;
    } else if (type == "LA") {
        // Only the LA that ends a description is answered; an LA answering
        // our own is not.
        if (described_) {
            described_ = false;
            alive_ = true;
            Send(Stamped("LA"));
        }
    } else if (type == "LE") {
        // Set before sending, so End does not send a second LE even if this one fails.
        ended_ = true;
        Send(Stamped("LE"));
        throw PmsConnectionError(connection_.Peer() + " ended the link (LE)");
    }
    // LR, and records this side does not know, need nothing.
}

void FiasSession::Start(bool sendStart)
{
    if (sendStart)
        Send(Stamped("LS"));
    // One deadline covers the whole start; records that arrive in between do not extend it.
    const Deadline deadline = SteadyClock::now() + timeout_;
    while (!alive_) {
        const std::optional<FiasRecord> record = Next(deadline);
        if (!record)
            throw PmsConnectionError("the link with " + connection_.Peer() + " did not come up within " +
                                     Milliseconds(timeout_));
        HandleLinkRecord(*record);
    }
}

void FiasSession::Exchange(const std::vector<FiasRecord>& requests, const AnswerSink& sink)
{
    // Points into requests, which must stay unchanged until the last answer is in.
    std::vector<const FiasRecord*> waiting;
    for (const FiasRecord& request : requests) {
        Send(request);
        waiting.push_back(&request);
    }
    while (!waiting.empty()) {
        // Each accepted answer starts a fresh timeout, but link records and ignored answers do
        // not. A busy link therefore cannot put off the timeout for a missing answer.
        const Deadline deadline = SteadyClock::now() + timeout_;
        for (;;) {
            const std::optional<FiasRecord> record = Next(deadline);
            // The number counts answers, not requests: with 3 sent and 2 still waiting it reads
            // "answer 2 of 3".
            if (!record)
                throw PmsConnectionError("answer " + std::to_string(requests.size() - waiting.size() + 1) + " of " +
                                         std::to_string(requests.size()) + " did not come from " +
                                         connection_.Peer() + " within " + Milliseconds(timeout_));
            if (record->Type() != "KA" && record->Type() != "KZ") {
                HandleLinkRecord(*record);
                continue;
            }
            const auto asker = Asker(waiting, *record);
            if (asker == waiting.end()) {
                trace_(TraceKind::Ignored, "ignored an answer to another request: " + record->Text());
                continue;
            }
            // Removed before the sink runs, so one request takes one answer only.
            waiting.erase(asker);
            sink(*record);
            break;
        }
    }
}

// Gives the earliest waiting request that fits, or end(). Two cards asked for with the same KC, WS
// and G# are thus matched in the order sent. A request without G# accepts an answer with any G#,
// but an answer lacking a field the request has does not fit.
std::vector<const FiasRecord*>::iterator FiasSession::Asker(std::vector<const FiasRecord*>& waiting,
                                                            const FiasRecord& answer)
{
    return std::find_if(waiting.begin(), waiting.end(), [&](const FiasRecord* request) {
        // A read is answered by KZ, the others by KA.
        if ((request->Type() == "KZ") != (answer.Type() == "KZ"))
            return false;
        return std::all_of(std::begin(RequestKeys), std::end(RequestKeys), [&](const char* id) {
            const std::optional<std::string> asked = request->Value(id);
            return !asked || answer.Value(id) == asked;
        });
    });
}

void FiasSession::End()
{
    if (ended_)
        return;
    try {
        Send(Stamped("LE"));
        ended_ = true;
        // Uses the short LinkEndWait instead of timeout_, as nothing is lost if the closing LE
        // stays out. Other records arriving meanwhile are dropped unanswered.
        const Deadline deadline = SteadyClock::now() + LinkEndWait;
        while (const std::optional<FiasRecord> record = Next(deadline))
            if (record->Type() == "LE")
                return;
    } catch (const PmsConnectionError&) {
        // Closed before its LE: the session is over either way.
    }
}
