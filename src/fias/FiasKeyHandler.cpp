#include "fias/FiasKeyHandler.h"

#include "fias/FiasFields.h"

namespace {

// The user sees at most this many characters of an answer's text.
constexpr std::size_t MaxTextCharacters = 40;

} // namespace

FiasRecord FiasKeyAnswer(const FiasRecord& request, std::string_view status, std::string_view text,
                         std::string_view room)
{
    const bool read = request.Type() == "KZ";
    FiasRecord answer(read ? "KZ" : "KA");
    answer.Add("AS", status);
    answer.Add("CT", FiasCutText(text, MaxTextCharacters));
    answer.Add("KC", request.Value("KC").value_or(""));
    answer.Add("WS", request.Value("WS").value_or(""));
    if (const auto reservation = request.Value("G#"))
        answer.Add("G#", *reservation);
    // The room is mandatory in a read's answer: empty when no card was read.
    if (read)
        answer.Add("RN", room);
    return answer;
}
