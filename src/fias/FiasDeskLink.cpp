/*
 * Keeps the protocol state of one desk link and does no I/O itself: bytes and times go in through
 * Open, Receive, Tick and End, and what the caller has to do comes back as Actions. Receive cuts
 * the bytes into records and HandleRecord moves state_ on; Tick acts on the one deadline that
 * NextDeadline derives from that state. Open has to come first on each connection, since a Closed
 * link ignores input.
 */
#include "fias/FiasDeskLink.h"

#include "fias/FiasFields.h"
#include "fias/FiasWireText.h"

FiasDeskLink::FiasDeskLink(FiasSettings::LinkCodePage codePage, const Clock& clock, FiasLinkTimings timings)
    : codePage_(codePage), clock_(clock), timings_(timings), reader_(FiasRecord::MaxSize)
{
}

FiasDeskLink::Actions FiasDeskLink::Open(Time now)
{
    // Anything the reader still holds from an earlier connection must not run into the first bytes
    // of this one.
    reader_.Reset();
    state_ = State::AwaitingStart;
    opened_ = now;
    lastReceived_ = now;
    return {};
}

FiasDeskLink::Actions FiasDeskLink::Receive(std::string_view bytes, Time now)
{
    Actions actions;
    if (state_ == State::Closed)
        return actions;
    for (std::string& text : reader_.Feed(bytes).Records) {
        // An LE earlier in the same bytes closes the link; the records after it are dropped.
        if (state_ == State::Closed)
            break;
        // Set for unreadable records too: they also show that the desk is there, and the idle
        // deadline counts from this time.
        lastReceived_ = now;
        FiasReceivedRecord received = FiasReadRecord(text, codePage_);
        if (!received.Record || !received.Readable)
            actions.Malformed.push_back(std::move(received.Shown));
        else
            HandleRecord(*received.Record, actions);
    }
    return actions;
}

void FiasDeskLink::HandleRecord(const FiasRecord& record, Actions& actions)
{
    const std::string& type = record.Type();
    // Once our LE is out only the desk's LE matters; key answers that still arrive are ignored.
    if (state_ == State::Ending) {
        if (type == "LE") {
            actions.Close = true;
            Closed();
        }
        return;
    }
    if (type == "LS") {
        if (state_ == State::Alive) {
            Emit(Stamped("LA"), actions);
        } else {
            // Also reached in Starting: when Tick has already sent LS and the desk's own comes
            // late, it is answered by a second LS and the state stays.
            Emit(Stamped("LS"), actions);
            state_ = State::Starting;
        }
    } else if (type == "LA") {
        // A repeated LA while Alive changes nothing, so CameUp is reported once per connection.
        if (state_ != State::Alive) {
            Emit(Stamped("LA"), actions);
            state_ = State::Alive;
            actions.CameUp = true;
        }
    } else if (type == "LE") {
        Emit(Stamped("LE"), actions);
        actions.Close = true;
        Closed();
    } else if ((type == "KA" || type == "KZ") && state_ == State::Alive) {
        actions.Answers.push_back(record);
    }
    // LD, LR and anything else are the desk's own business.
}

std::optional<std::string> FiasDeskLink::Send(const FiasRecord& request) const
{
    if (state_ != State::Alive)
        return std::nullopt;
    return FiasFrame(FiasWireText(request, codePage_));
}

FiasDeskLink::Actions FiasDeskLink::End(Time now)
{
    Actions actions;
    if (state_ == State::Closed || state_ == State::Ending)
        return actions;
    Emit(Stamped("LE"), actions);
    state_ = State::Ending;
    endSent_ = now;
    return actions;
}

void FiasDeskLink::Closed()
{
    state_ = State::Closed;
    reader_.Reset();
}

std::optional<FiasDeskLink::Time> FiasDeskLink::NextDeadline() const
{
    switch (state_) {
    case State::Closed:
        return std::nullopt;
    case State::AwaitingStart:
        return opened_ + timings_.StartWait;
    case State::Ending:
        return endSent_ + timings_.EndWait;
    // Starting and Alive share this bound. Open sets lastReceived_ as well, so a desk that never
    // finishes the start-up is caught too.
    default:
        return lastReceived_ + timings_.IdleBeforeCheck + timings_.CheckAnswerWait;
    }
}

FiasDeskLink::Actions FiasDeskLink::Tick(Time now)
{
    Actions actions;
    const std::optional<Time> due = NextDeadline();
    if (!due || now < *due)
        return actions;
    // A silent start is no failure yet: LS goes out and the idle bound takes over as the next
    // deadline.
    if (state_ == State::AwaitingStart) {
        Emit(Stamped("LS"), actions);
        state_ = State::Starting;
        return actions;
    }
    // EndWait running out closes without a log line, as we asked for the end. The seconds are
    // rounded up: 1500 ms is logged as 2.
    if (state_ != State::Ending)
        actions.LogLines.push_back("FIAS 前台在 " +
                                   std::to_string(std::chrono::ceil<std::chrono::seconds>(
                                                      timings_.IdleBeforeCheck + timings_.CheckAnswerWait)
                                                      .count()) +
                                   " 秒内没有任何记录，断开连接");
    actions.Close = true;
    Closed();
    return actions;
}

void FiasDeskLink::Emit(const FiasRecord& record, Actions& actions) const
{
    // Appended, so that several replies to one Receive go out together in the order of the
    // records.
    actions.Bytes += FiasFrame(FiasWireText(record, codePage_));
}

FiasRecord FiasDeskLink::Stamped(const char* type) const
{
    FiasRecord record{type};
    AddFiasTimeStamp(record, clock_.Now());
    return record;
}
