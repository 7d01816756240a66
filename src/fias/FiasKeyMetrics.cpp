/*
 * Counts answered key records in a process-wide table, through a handler that wraps another one.
 * Both kinds of request run the inner handler first, then pass its answer through Counted, which
 * records it and returns it unchanged.
 */
#include "fias/FiasKeyMetrics.h"

#include <algorithm>

namespace {

template <std::size_t Size>
std::size_t IndexIn(const std::array<std::string_view, Size>& names, std::string_view name)
{
    // The search stops before the last name, so an unknown name gets the last index: "XX" among
    // the four types gives 3, "other".
    return static_cast<std::size_t>(std::find(names.begin(), names.end() - 1, name) - names.begin());
}

} // namespace

FiasKeyMetrics& FiasKeyMetrics::Instance()
{
    static FiasKeyMetrics metrics;
    return metrics;
}

void FiasKeyMetrics::Add(std::string_view type, std::string_view status)
{
    // Relaxed order is enough because no other data depends on these counters.
    counts_[IndexIn(Types, type)][IndexIn(Statuses, status)].fetch_add(1, std::memory_order_relaxed);
}

// The arguments are positions in Types and Statuses and are not range-checked.
std::uint64_t FiasKeyMetrics::Count(std::size_t type, std::size_t status) const
{
    return counts_[type][status].load(std::memory_order_relaxed);
}

FiasRecord MeteredKeyHandler::Answer(const FiasRecord& request)
{
    return Counted(request, inner_.Answer(request));
}

FiasRecord MeteredKeyHandler::AnswerBusy(const FiasRecord& request)
{
    return Counted(request, inner_.AnswerBusy(request));
}

FiasRecord MeteredKeyHandler::Counted(const FiasRecord& request, FiasRecord answer)
{
    // An answer without AS is counted under "other".
    const std::string status = answer.Value("AS").value_or("");
    FiasKeyMetrics::Instance().Add(request.Type(), status);
    if (!tally_)
        return answer;
    // KR writes a card (key type D: a duplicate, a copy), KD erases it, KZ reads it.
    const std::string type = request.Type();
    // A KR counts as Copy only when KT is "D"; N, O or a missing KT counts as Issue.
    DayTally::Operation op = DayTally::Operation::Other;
    if (type == "KR")
        op = request.Value("KT") == "D" ? DayTally::Operation::Copy : DayTally::Operation::Issue;
    else if (type == "KD")
        op = DayTally::Operation::Erase;
    else if (type == "KZ")
        op = DayTally::Operation::Read;
    // An unknown type is tallied under a fixed name, so the peer's text does not become a label.
    const bool known = type == "KR" || type == "KD" || type == "KZ";
    tally_->Add({op, status == "OK", "FIAS " + (known ? type : std::string("other")),
                 type == "KR" ? request.Value("RN").value_or("") : std::string(),
                 status + " " + answer.Value("CT").value_or("")});
    return answer;
}
