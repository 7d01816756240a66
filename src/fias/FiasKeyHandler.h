#pragma once

#include "fias/FiasRecord.h"

#include <string_view>

// Carries out the key records a PMS sends over the link (KR new, duplicate
// or one-shot card; KD delete; KZ read) and makes their answers: a KA, or a
// KZ for a read, echoing KC, WS and G#. Records are in UTF-8 here; the link
// converts from and to its code page.
class FiasKeyHandler {
public:
    virtual ~FiasKeyHandler() = default;

    // The answer to one key record. May take as long as the encoder does;
    // the link calls it for one record at a time. A record for an encoder
    // this installation does not serve, or one the encoder cannot take
    // (missing room), is answered at once.
    virtual FiasRecord Answer(const FiasRecord& request) = 0;

    // The answer to a key record that arrives while Answer is still running
    // for an earlier one: at once, without touching the encoder.
    virtual FiasRecord AnswerBusy(const FiasRecord& request) = 0;
};

// The start of the answer to a key record: a KZ for a read (KZ), a KA for
// anything else, with the status, the text for the user (cut to the 40
// characters the PMS shows), KC and WS echoed, G# when the request has it,
// and for a read the card's room (empty when no card was read). The caller
// adds the card's dates and the time stamp.
FiasRecord FiasKeyAnswer(const FiasRecord& request, std::string_view status, std::string_view text,
                         std::string_view room = {});

// The records a PMS asks for keys with: KR (new, duplicate or one-shot
// card), KD (delete) and KZ (read).
inline bool IsFiasKeyRequest(std::string_view type)
{
    return type == "KR" || type == "KD" || type == "KZ";
}
