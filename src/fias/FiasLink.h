#pragma once

#include "common/Clock.h"
#include "fias/FiasFrameReader.h"
#include "fias/FiasRecord.h"
#include "fias/FiasSettings.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// How long the link waits for its peer. The defaults are the protocol's;
// tests shorten them.
struct FiasLinkTimings {
    // After connecting as the client: how long to wait for the PMS's LS
    // before sending ours.
    std::chrono::milliseconds StartWait{std::chrono::seconds(3)};
    // Silence before the link checks its peer with an LS.
    std::chrono::milliseconds IdleBeforeCheck{std::chrono::minutes(4)};
    // Silence after that LS before the link counts as dead.
    std::chrono::milliseconds CheckAnswerWait{std::chrono::seconds(30)};
    // After our LE: how long to wait for the peer's.
    std::chrono::milliseconds EndWait{std::chrono::seconds(2)};
    // Client: the first pause before connecting again, doubled after each
    // failure up to the last.
    std::chrono::milliseconds FirstRetry{std::chrono::seconds(1)};
    std::chrono::milliseconds LastRetry{std::chrono::seconds(30)};
    // Client: only a link that stayed up this long starts the pauses again
    // from FirstRetry, so a PMS that takes each link and drops it at once
    // is not reconnected to every second.
    std::chrono::milliseconds StableLink{std::chrono::minutes(1)};
    // Refused connections and input that cannot be read are logged at most
    // once per interval.
    std::chrono::milliseconds RefusalLogInterval{std::chrono::seconds(10)};
};

// The lock side of the key-card link over one connection at a time, without
// the socket: it is fed the bytes received and the time, and says what to
// send, which key records to carry out and when the connection is to be
// closed. The service owning the socket calls it from one thread.
//
// Link records: a connection starts with LS (ours at once as the server;
// as the client, the PMS's, or ours after StartWait of silence). Every LS
// received is answered by the description (LD, one LR per record type, LA);
// the link is Alive when the PMS's LA follows. An LA from the PMS that we
// did not ask for (before Alive) is answered with LA and makes the link
// Alive; an LA while Alive is not answered. Silence for IdleBeforeCheck
// sends an LS; no record within CheckAnswerWait after it, and the
// connection is dead. LE is answered by LE and ends the connection.
//
// Key records (KR, KD, KZ) go to the caller only while Alive. Answers are
// sent only while Alive; one made while the link is not is kept and sent,
// in order, once it is Alive again, on this or a later connection.
//
// Bytes on the wire are in the link's code page; records, key records and
// log lines here are UTF-8. A received record is split on its raw '|'
// bytes first and each value converted after, so a GBK lead byte before
// '|' cannot take the separator into a character; bytes that are no GBK
// character become '?'. On a UTF-8 link, and on either link for a control
// byte inside the record, a record whose bytes are not text is not carried
// out: a key record among them is answered UR at once while Alive. Sent
// values never hold a '|' byte either: a character whose GBK form has one
// is sent as '?'.
class FiasLink {
public:
    using Time = std::chrono::steady_clock::time_point;
    enum class Role { Client, Server };

    // Answers kept while the link is down, at most; beyond that the oldest
    // is dropped (and logged).
    static constexpr std::size_t MaxKept = 1000;
    // Our version in LD.
    static constexpr std::string_view Version = "1.0.0";

    // What the caller does after a call, in this order: write Bytes, write
    // each log line, hand the key records over, then close when Close says.
    struct Actions {
        std::string Bytes;                    // frames to send, in the link's code page
        std::vector<std::string> LogLines;    // one log entry each
        std::vector<FiasRecord> KeyRecords;   // received while Alive, in order
        bool CameUp = false;                  // the link became Alive on this connection
        bool Close = false;                   // close the connection now
        // Input that was dropped, for a log at a limited rate (a peer
        // sending noise must not fill the log): records that could not be
        // read, printable and cut short, and the frames and stray bytes the
        // frame reader dropped.
        std::vector<std::string> Malformed;
        std::size_t CutFrames = 0;            // cut short by an STX
        std::size_t LongFrames = 0;           // longer than a record may be
        std::size_t StrayBytes = 0;           // outside any frame
    };

    FiasLink(Role role, FiasSettings::LinkCodePage codePage, const Clock& clock, FiasLinkTimings timings = {});

    // A connection was opened: starts the link on it.
    Actions Open(Time now);
    // Bytes received on the connection.
    Actions Receive(std::string_view bytes, Time now);
    // Timers: call at NextDeadline(), or whenever convenient.
    Actions Tick(Time now);
    // Sends the answer to a key record, or keeps it until the link is Alive.
    Actions Send(const FiasRecord& answer, Time now);
    // Ends the connection: sends LE and waits for the peer's (see
    // NextDeadline); Close follows on its LE or after EndWait.
    Actions End(Time now);
    // The connection is gone (closed by either side).
    void Closed();

    // When Tick has something to do; nothing while no connection is open.
    std::optional<Time> NextDeadline() const;

    bool IsOpen() const { return state_ != State::Closed; }
    bool IsAlive() const { return state_ == State::Alive; }
    std::size_t KeptAnswers() const { return kept_.size(); }

    // The record types and their fields as announced in LR.
    static const std::vector<FiasRecord>& LinkRecords();

private:
    enum class State {
        Closed,
        AwaitingStart,  // client: waiting for the PMS's LS
        Starting,       // our LS sent at the start, waiting for its reply
        Describing,     // LD/LR/LA sent, waiting for the PMS's LA
        Alive,
        Ending,         // our LE sent, waiting for the PMS's
    };

    void HandleText(std::string text, Time now, Actions& actions);
    void HandleRecord(const FiasRecord& record, Actions& actions);
    void Describe(Actions& actions);
    void BecomeAlive(Actions& actions);
    void Emit(const FiasRecord& record, Actions& actions);
    FiasRecord Stamped(const char* type) const;
    void Close(Actions& actions);

    const Role role_;
    const FiasSettings::LinkCodePage codePage_;
    const Clock& clock_;
    const FiasLinkTimings timings_;
    FiasFrameReader reader_;
    State state_ = State::Closed;
    bool cameUp_ = false;            // Alive at least once on this connection
    Time lastReceived_{};            // or the connection's start
    std::optional<Time> checkSent_;  // our LS, not yet followed by any record
    Time endSent_{};
    std::deque<FiasRecord> kept_;
};
