#pragma once

#include "common/Clock.h"
#include "fias/FiasFrameReader.h"
#include "fias/FiasLink.h"
#include "fias/FiasRecord.h"
#include "fias/FiasSettings.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The PMS's side of the key-card link to one front desk's lockgated (a
// FIAS server), without the socket: the router plays the interface there,
// as the PMS plays it towards the router. Fed the bytes received and the
// time, it says what to send, which answers arrived and when to close.
//
// Start-up: the desk sends LS on accepting; it is answered by LS, which
// asks the desk for its description (LD, LR..., LA); the desk's LA is
// answered by LA and the link is Alive. Without the desk's LS within
// StartWait we send LS ourselves. While Alive, the desk's LS (its check
// after a silence) is answered by LA, never by LS, which would make the
// desk describe itself again and drop key records meanwhile. LE is answered
// by LE and closes. Nothing at all from the desk for IdleBeforeCheck plus
// CheckAnswerWait (the desk checks us after IdleBeforeCheck of silence) and
// the connection is dead.
class FiasDeskLink {
public:
    using Time = std::chrono::steady_clock::time_point;

    struct Actions {
        std::string Bytes;                  // frames to send
        std::vector<std::string> LogLines;  // link events, one log entry each
        std::vector<FiasRecord> Answers;    // KA and KZ received while Alive, in order
        bool CameUp = false;
        bool Close = false;
        std::vector<std::string> Malformed;  // input that could not be read, for a rate-limited log
    };

    FiasDeskLink(FiasSettings::LinkCodePage codePage, const Clock& clock, FiasLinkTimings timings = {});

    Actions Open(Time now);
    Actions Receive(std::string_view bytes, Time now);
    Actions Tick(Time now);
    // Frames a key record for the desk; nothing unless Alive (the caller
    // answers the PMS itself then).
    std::optional<std::string> Send(const FiasRecord& request) const;
    // Sends LE; Close follows on the desk's LE or after EndWait.
    Actions End(Time now);
    void Closed();

    std::optional<Time> NextDeadline() const;
    bool IsOpen() const { return state_ != State::Closed; }
    bool IsAlive() const { return state_ == State::Alive; }

private:
    enum class State { Closed, AwaitingStart, Starting, Alive, Ending };

    void HandleRecord(const FiasRecord& record, Actions& actions);
    void Emit(const FiasRecord& record, Actions& actions) const;
    FiasRecord Stamped(const char* type) const;

    const FiasSettings::LinkCodePage codePage_;
    const Clock& clock_;
    const FiasLinkTimings timings_;
    FiasFrameReader reader_;
    State state_ = State::Closed;
    Time opened_{};
    Time lastReceived_{};
    Time endSent_{};
};
