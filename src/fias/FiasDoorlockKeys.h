#pragma once

#include "common/Clock.h"
#include "doorlock/CardIssuer.h"
#include "fias/FiasKeyHandler.h"
#include "fias/FiasSettings.h"

#include <optional>
#include <string>

class TBaseDoorlock;
class TSysOption;
struct TCardDetails;

// The key records of the link carried out on the installed door-lock
// driver: KR writes a new (N), duplicate (D) or one-shot (O) card through
// the card issuing rules, so the record store sees FIAS cards exactly like
// XML ones; KD cancels the card on the encoder when it is a card of the
// room the KD names; KZ reads it. Each request
// gets one answer at once: an encoder working for anybody else is "busy"
// (AS BY), never waited for.
class FiasDoorlockKeys final : public FiasKeyHandler {
public:
    // driver: the installed door-lock driver, or none; issuer: the issuing
    // rules over the same driver; options: the delay settings.
    FiasDoorlockKeys(TBaseDoorlock* driver, const TCardIssuer& issuer, const TSysOption& options,
                     const Clock& clock, const FiasSettings& settings);

    FiasRecord Answer(const FiasRecord& request) override;
    FiasRecord AnswerBusy(const FiasRecord& request) override;

private:
    // What became of a request: the answer status ("OK", "BY", "UR"), the
    // text for the user and, for a read, the card.
    struct Outcome {
        std::string Status;
        std::string Text;
        const TCardDetails* Card = nullptr;
    };

    // A request that cannot be carried out here: a record that is no key
    // request, an encoder this installation does not serve, or no driver.
    std::optional<Outcome> Refusal(const FiasRecord& request) const;
    Outcome NewCard(const FiasRecord& request);
    Outcome DeleteCard(const FiasRecord& request);
    Outcome ReadCard(TCardDetails& card);
    FiasRecord MakeAnswer(const FiasRecord& request, const Outcome& outcome) const;

    TBaseDoorlock* const driver_;
    TCardIssuer issuer_;
    const TSysOption& options_;
    const Clock& clock_;
    const FiasSettings settings_;
};
