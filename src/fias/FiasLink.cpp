/*
 * Runs the link's conversation as a state machine that leaves input, output and waiting to its
 * caller. Each step returns Actions: bytes to send, log lines, key records to carry out and
 * whether to close. Received bytes pass through the frame reader, then HandleText, then
 * HandleRecord, which moves the state. The caller asks NextDeadline how long to wait and calls
 * Tick when that time comes. Answers come back through Send, which keeps them while the link is
 * not Alive.
 */
#include "fias/FiasLink.h"

#include "fias/FiasFields.h"
#include "fias/FiasKeyHandler.h"
#include "fias/FiasWireText.h"

FiasLink::FiasLink(Role role, FiasSettings::LinkCodePage codePage, const Clock& clock, FiasLinkTimings timings)
    : role_(role), codePage_(codePage), clock_(clock), timings_(timings), reader_(FiasRecord::MaxSize)
{
}

const std::vector<FiasRecord>& FiasLink::LinkRecords()
{
    static const std::vector<FiasRecord> records = [] {
        std::vector<FiasRecord> list;
        // Each field list is a run of two-character field names: "ASCTKCWSDATIG#" is AS, CT, KC,
        // WS, DA, TI and G#.
        for (const auto& [type, fields] : {std::pair{"KR", "KCKTRNWSDATIG#GNGAGDDT"}, std::pair{"KD", "KCRNWSDATIG#"},
                                           std::pair{"KA", "ASCTKCWSDATIG#"}, std::pair{"KZ", "ASCTKCRNWSDATIG#GNGDDT"}})
            list.push_back(FiasRecord("LR").Add("RI", type).Add("FL", fields));
        return list;
    }();
    return records;
}

FiasLink::Actions FiasLink::Open(Time now)
{
    Actions actions;
    // Half a frame from an earlier connection must not join the new stream. The kept answers are
    // left alone, so they survive a reconnect.
    reader_.Reset();
    cameUp_ = false;
    lastReceived_ = now;
    checkSent_.reset();
    if (role_ == Role::Server) {
        Emit(Stamped("LS"), actions);
        state_ = State::Starting;
        // Our LS counts as a check, so the peer has CheckAnswerWait to react to it.
        checkSent_ = now;
    } else {
        state_ = State::AwaitingStart;
    }
    return actions;
}

FiasLink::Actions FiasLink::Receive(std::string_view bytes, Time now)
{
    Actions actions;
    if (state_ == State::Closed)
        return actions;
    FiasFrameReader::Result result = reader_.Feed(bytes);
    actions.CutFrames = result.CutFrames;
    // DroppedFrames includes the cut ones: 3 dropped with 1 cut means 2 too long.
    actions.LongFrames = result.DroppedFrames - result.CutFrames;
    actions.StrayBytes = result.StrayBytes;
    for (std::string& text : result.Records) {
        // An LE earlier in the same read may have closed the link; records behind it are
        // discarded.
        if (state_ == State::Closed)
            break;
        HandleText(std::move(text), now, actions);
    }
    return actions;
}

void FiasLink::HandleText(std::string text, Time now, Actions& actions)
{
    // Any record, even one that does not parse, shows the peer is there.
    lastReceived_ = now;
    // Any sign of life also settles an open check, whatever the record type.
    checkSent_.reset();
    FiasReceivedRecord received = FiasReadRecord(text, codePage_);
    if (!received.Record) {
        actions.Malformed.push_back(std::move(received.Shown));
        return;
    }
    const FiasRecord& record = *received.Record;
    if (!received.Readable) {
        // Not carried out; but a PMS waits for the answer to a key record,
        // so that gets one rather than its timeout.
        actions.Malformed.push_back(std::move(received.Shown));
        if (IsFiasKeyRequest(record.Type()) && state_ == State::Alive) {
            FiasRecord answer = FiasKeyAnswer(record, "UR", "记录含有控制字符或无效的字节");
            AddFiasTimeStamp(answer, clock_.Now());
            Emit(answer, actions);
        }
        return;
    }
    actions.LogLines.push_back("FIAS 收到: " + record.Text());
    HandleRecord(record, actions);
}

void FiasLink::HandleRecord(const FiasRecord& record, Actions& actions)
{
    const std::string& type = record.Type();
    if (state_ == State::Ending) {
        // The peer's LE confirms ours, so it gets no reply.
        if (type == "LE")
            Close(actions);
        return;  // anything else is late: we are leaving
    }
    if (type == "LS") {
        // An LS is answered with the full description even when Alive; key records are then
        // ignored until the peer's LA.
        Describe(actions);
    } else if (type == "LA") {
        // Here we have not sent an LA yet, so one is due. In Describing ours already went out at
        // the end of the description.
        if (state_ == State::AwaitingStart || state_ == State::Starting) {
            Emit(Stamped("LA"), actions);
            BecomeAlive(actions);
        } else if (state_ == State::Describing) {
            BecomeAlive(actions);
        }
        // While Alive an LA is the answer to our check, or the peer's own:
        // never answered, or the two sides would echo it forever.
    } else if (type == "LE") {
        // The LE bytes and the close request travel in the same Actions, so the bytes have to be
        // written before the connection is closed.
        Emit(Stamped("LE"), actions);
        Close(actions);
    } else if (IsFiasKeyRequest(type)) {
        if (state_ == State::Alive)
            actions.KeyRecords.push_back(record);
        else
            actions.LogLines.push_back("FIAS 链路尚未建立，已忽略: " + record.Text());
    }
    // Other records (LD, LR, LC, KM, database records ...) are not ours.
}

void FiasLink::Describe(Actions& actions)
{
    Emit(Stamped("LD").Add("V#", Version).Add("IF", "DL"), actions);
    for (const FiasRecord& record : LinkRecords())
        Emit(record, actions);
    Emit(Stamped("LA"), actions);
    state_ = State::Describing;
}

void FiasLink::BecomeAlive(Actions& actions)
{
    state_ = State::Alive;
    // Reported once per connection; a repeated description does not report it again.
    if (!cameUp_) {
        cameUp_ = true;
        actions.CameUp = true;
    }
    // Oldest first, so answers held back keep their order.
    while (!kept_.empty()) {
        Emit(kept_.front(), actions);
        kept_.pop_front();
    }
}

FiasLink::Actions FiasLink::Send(const FiasRecord& answer, Time)
{
    Actions actions;
    if (state_ == State::Alive) {
        Emit(answer, actions);
        return actions;
    }
    kept_.push_back(answer);
    actions.LogLines.push_back("FIAS 链路未建立，应答待链路恢复后发送: " + answer.Text());
    // The new answer is added before the check, so when the queue is full the oldest one gives
    // way.
    if (kept_.size() > MaxKept) {
        actions.LogLines.push_back("FIAS 待发送的应答超过 " + std::to_string(MaxKept) +
                                   " 条，丢弃了最早的一条: " + kept_.front().Text());
        kept_.pop_front();
    }
    return actions;
}

FiasLink::Actions FiasLink::End(Time now)
{
    Actions actions;
    // A second call neither repeats the LE nor extends EndWait.
    if (state_ == State::Closed || state_ == State::Ending)
        return actions;
    Emit(Stamped("LE"), actions);
    state_ = State::Ending;
    endSent_ = now;
    return actions;
}

void FiasLink::Closed()
{
    state_ = State::Closed;
    checkSent_.reset();
    reader_.Reset();
}

void FiasLink::Close(Actions& actions)
{
    actions.Close = true;
    Closed();
}

std::optional<FiasLink::Time> FiasLink::NextDeadline() const
{
    switch (state_) {
    case State::Closed:
        return std::nullopt;
    case State::AwaitingStart:
        return lastReceived_ + timings_.StartWait;
    case State::Ending:
        return endSent_ + timings_.EndWait;
    default:
        // Covers Starting, Describing and Alive. If the last record came at 100 s and
        // IdleBeforeCheck were 60 s, the check would be due at 160 s; once sent, CheckAnswerWait
        // counts from the sending.
        return checkSent_ ? *checkSent_ + timings_.CheckAnswerWait : lastReceived_ + timings_.IdleBeforeCheck;
    }
}

FiasLink::Actions FiasLink::Tick(Time now)
{
    Actions actions;
    const std::optional<Time> due = NextDeadline();
    // A call before the deadline does nothing, so waking early is harmless.
    if (!due || now < *due)
        return actions;
    switch (state_) {
    case State::AwaitingStart:
        // The peer did not open the conversation within StartWait, so we do.
        Emit(Stamped("LS"), actions);
        state_ = State::Starting;
        checkSent_ = now;
        break;
    case State::Ending:
        Close(actions);
        break;
    default:
        if (checkSent_) {
            // The wait is rounded up to whole seconds for the log: 1500 ms is shown as 2.
            actions.LogLines.push_back(
                "FIAS 对方在 " +
                std::to_string(std::chrono::ceil<std::chrono::seconds>(timings_.CheckAnswerWait).count()) +
                " 秒内没有应答，断开连接");
            Close(actions);
        } else {
            // The state stays as it is, so an Alive link still accepts key records while the check
            // is open.
            Emit(Stamped("LS"), actions);
            checkSent_ = now;
        }
        break;
    }
    return actions;
}

void FiasLink::Emit(const FiasRecord& record, Actions& actions)
{
    const std::string text = record.Text();
    // The limit applies to the bytes in the link's code page, without STX and ETX; the log keeps
    // the unconverted text.
    const std::string bytes = FiasWireText(record, codePage_);
    if (bytes.size() > FiasRecord::MaxSize) {
        // The peer would drop it; say so here rather than send it.
        actions.LogLines.push_back("FIAS 记录超过 " + std::to_string(FiasRecord::MaxSize) + " 字节，未发送: " + text);
        return;
    }
    actions.LogLines.push_back("FIAS 发送: " + text);
    // Appended, so several records from one step leave in the order they were emitted.
    actions.Bytes += FiasFrame(bytes);
}

FiasRecord FiasLink::Stamped(const char* type) const
{
    FiasRecord record{type};
    // Stamps come from clock_, while deadlines use the Time the caller passes in.
    AddFiasTimeStamp(record, clock_.Now());
    return record;
}
