#pragma once

#include "client/FiasConnection.h"
#include "common/Clock.h"
#include "fias/FiasRecord.h"

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The PMS's side of one session on the key-card link: bring the link up,
// send key records, collect one answer for each, end the link. Failures
// that leave answers missing raise PmsConnectionError.
class FiasSession {
public:
    // What a line of the trace tells of.
    enum class TraceKind {
        Record,   // a record sent ("> LS|...") or received ("< LD|...")
        Ignored,  // an answer to a request of somebody else's
        Skipped,  // input that was no record
    };
    using Trace = std::function<void(TraceKind kind, std::string_view line)>;
    using AnswerSink = std::function<void(const FiasRecord& answer)>;

    // Each wait (link start, every answer) lasts at most the timeout.
    FiasSession(FiasConnection& connection, std::chrono::milliseconds timeout, const Clock& clock, Trace trace);

    // Brings the link up: LS (when sendStart; pmsclient listened, so it
    // starts, as the interface does) or lockgate's LS answered with LS,
    // then lockgate's LD, LR... and LA, answered with LA.
    void Start(bool sendStart);

    // Sends the key records back to back and passes each answer (KA, or KZ
    // for a read) to the sink as it comes, until there is one per record.
    // An answer is a request's when it carries the request's KC, WS and G#
    // (those the request has); others, such as an answer to another desk
    // left on the link, are ignored.
    void Exchange(const std::vector<FiasRecord>& requests, const AnswerSink& sink);

    // LE, then up to 2 s for lockgate's LE. Never throws.
    void End();

private:
    using Deadline = FiasConnection::Deadline;

    void Send(const FiasRecord& record);
    FiasRecord Stamped(const char* type) const;
    // The next parsable record before the deadline, or nothing.
    std::optional<FiasRecord> Next(Deadline deadline);
    // The request still waiting that the answer belongs to, if any.
    static std::vector<const FiasRecord*>::iterator Asker(std::vector<const FiasRecord*>& waiting,
                                                          const FiasRecord& answer);
    // Answers a link-control record as the interface does.
    void HandleLinkRecord(const FiasRecord& record);

    FiasConnection& connection_;
    std::chrono::milliseconds timeout_;
    const Clock& clock_;
    Trace trace_;
    bool alive_ = false;
    bool described_ = false;  // lockgate's LD came; its LA gets our LA
    bool ended_ = false;      // an LE went out
};
