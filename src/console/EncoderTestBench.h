#pragma once

#include "doorlock/CardIssuer.h"

#include <cstdint>
#include <optional>
#include <string>

class TBaseDoorlock;

// The test card as the console's form gives it: the test dialog's fields.
struct TestCardForm {
    std::string Building = "00", Floor = "01", Room = "01";
    std::string CheckIn, CheckOut;  // yyyy-mm-dd hh:nn:ss
    bool Copy = false;
};

// What one test operation did, for the page and the log.
struct EncoderTestOutcome {
    enum class Result { Done, Failed, Busy };
    Result Outcome = Result::Failed;
    std::string Text;                  // Chinese, with the library's message on failure
    std::optional<std::int64_t> CardNo;  // of a card read or written
};

// What the door-lock test dialog does, for the console: open the encoder,
// write a test card, read and cancel the card on it, through the driver the
// server uses. Each operation holds the encoder for itself, or reports it
// busy at once rather than waiting behind another caller; a failure carries
// the library's message, asked inside the same hold.
class EncoderTestBench {
public:
    EncoderTestBench(TBaseDoorlock& driver, TCardIssuer issuer) : driver_(driver), issuer_(std::move(issuer)) {}

    EncoderTestOutcome Open();
    EncoderTestOutcome Write(const TestCardForm& card);
    EncoderTestOutcome Read();
    EncoderTestOutcome Cancel();

private:
    template <typename Operation>
    EncoderTestOutcome Held(const std::string& what, Operation&& operation);

    TBaseDoorlock& driver_;
    TCardIssuer issuer_;
};
