#pragma once

#include "console/DayTally.h"
#include "fias/FiasKeyHandler.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string_view>

// The key records the link answered, by record type and answer status, for
// the console's metrics: one link per process, one set of counts. Fixed
// label sets, so no peer's text can add a series. Lock-free.
class FiasKeyMetrics {
public:
    static constexpr std::array<std::string_view, 4> Types{"KR", "KD", "KZ", "other"};
    static constexpr std::array<std::string_view, 4> Statuses{"OK", "BY", "UR", "other"};

    static FiasKeyMetrics& Instance();

    void Add(std::string_view type, std::string_view status);
    std::uint64_t Count(std::size_t type, std::size_t status) const;

private:
    std::array<std::array<std::atomic<std::uint64_t>, Statuses.size()>, Types.size()> counts_{};
};

// A key handler that counts each answer of the one it wraps, and when
// given a tally, the day's cards with their room and a failure's text.
class MeteredKeyHandler final : public FiasKeyHandler {
public:
    explicit MeteredKeyHandler(FiasKeyHandler& inner, DayTally* tally = nullptr) : inner_(inner), tally_(tally) {}

    FiasRecord Answer(const FiasRecord& request) override;
    FiasRecord AnswerBusy(const FiasRecord& request) override;

private:
    FiasRecord Counted(const FiasRecord& request, FiasRecord answer);

    FiasKeyHandler& inner_;
    DayTally* const tally_;
};
