#pragma once

#include "Database.h"
#include "Journal.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What lies on the encoder.
struct EncoderCard {
    enum class Kind { None, Blank, Written };
    Kind Present = Kind::Blank;
    // Only for a written card:
    std::string Serial;     // zero-padded decimal text
    std::string RoomNo;
    std::string BeginTime;
    std::string EndTime;
    std::string State;      // "valid", "cancelled" or "superseded"
};

// A failure armed by "encodersim fail".
struct SimFault {
    std::int32_t Code = 0;
    std::string Message;
};

// What encodersim armed for one library function.
struct ArmedCall {
    std::int64_t DelayMs = 0;
    std::optional<SimFault> Fault;
};

// The simulated lock-management database and encoder device, kept in
// encodersim.db in the program folder so that every process that loads the
// library, and the encodersim tool, see one device; the journal of calls is
// kept beside it (see Journal). Each operation is one transaction, or part
// of the caller's (see Storage). Statements are
// prepared once, with the object. Texts are UTF-8. Simulated failures throw SimError; a
// failure of the file itself throws std::runtime_error.
class SimState {
public:
    static constexpr const char* FileName = "encodersim.db";

    explicit SimState(const std::filesystem::path& folder);

    // The lock-management database's accounts.
    void SetAccount(std::string_view userName, std::string_view password);
    void CheckAccount(std::string_view userName, std::string_view password);

    // Card operations of the library. RenewRoom writes only when the room
    // has a valid card: inside a read transaction it then throws
    // WriteNeeded (see Transaction).
    void RenewRoom(std::string_view roomNo);
    std::string WriteCard(std::string_view roomNo, std::string_view beginTime, std::string_view endTime);
    EncoderCard ReadWrittenCard();
    void CancelCard(bool mandatory);

    // What encodersim arms, and what the library consumes.
    void PutCard(EncoderCard::Kind kind);  // None or Blank
    void SetFault(std::string_view function, const SimFault& fault, std::int64_t count);
    // The function's delay and fault in one look-up; the fault is used up
    // (counted down). Writes only when there is a fault: inside a read
    // transaction it then throws WriteNeeded (see Transaction).
    ArmedCall TakeArmed(std::string_view function);
    void SetSerialOverride(std::string_view serial);
    std::optional<std::string> TakeSerialOverride();
    void SetDelay(std::string_view function, std::int64_t milliseconds);

    void AddJournal(std::string_view line);
    std::vector<std::string> JournalLines() const;

    // A blank card, no faults, delays or serial override, an empty journal.
    void Reset();

    // The device as "key=value" lines.
    std::vector<std::string> Status();
    EncoderCard Encoder();

    // For a caller that runs several operations as one transaction.
    Database& Storage() { return db_; }

private:
    Database db_;
    Journal journal_;
    // Declared after db_: finalised before it closes.
    Statement insertAccount_, findAccount_;
    Statement validCardsOfRoom_, supersedeCard_, insertCard_, cancelCard_;
    Statement encoder_, cardState_, lastSerial_, setWritten_, putCard_;
    Statement armed_, setFault_, countDownFault_, deleteFault_, faults_;
    Statement setSerialOverride_, findSerialOverride_, clearSerialOverride_;
    Statement setDelay_, deleteDelay_, delays_;
};
