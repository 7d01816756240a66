#include "fias/FiasDoorlockKeys.h"

#include "config/SysOption.h"
#include "doorlock/BaseDoorlock.h"
#include "fias/FiasFields.h"

#include <cstdint>

namespace {

// A field's value, or nothing when the field is missing or empty.
std::optional<std::string> Given(const FiasRecord& record, std::string_view id)
{
    auto value = record.Value(id);
    if (value && value->empty())
        return std::nullopt;
    return value;
}

const std::string Busy = "编码器忙";

} // namespace

FiasDoorlockKeys::FiasDoorlockKeys(TBaseDoorlock* driver, const TCardIssuer& issuer, const TSysOption& options,
                                   const Clock& clock, const FiasSettings& settings)
    : driver_(driver), issuer_(issuer), options_(options), clock_(clock), settings_(settings)
{
}

FiasRecord FiasDoorlockKeys::Answer(const FiasRecord& request)
{
    if (const auto refusal = Refusal(request))
        return MakeAnswer(request, *refusal);
    if (request.Type() == "KR")
        return MakeAnswer(request, NewCard(request));
    if (request.Type() == "KD")
        return MakeAnswer(request, DeleteCard(request));
    TCardDetails card;
    return MakeAnswer(request, ReadCard(card));
}

FiasRecord FiasDoorlockKeys::AnswerBusy(const FiasRecord& request)
{
    if (const auto refusal = Refusal(request))
        return MakeAnswer(request, *refusal);
    return MakeAnswer(request, {"BY", Busy, nullptr});
}

std::optional<FiasDoorlockKeys::Outcome> FiasDoorlockKeys::Refusal(const FiasRecord& request) const
{
    if (!IsFiasKeyRequest(request.Type()))
        return Outcome{"UR", "不支持的记录 " + request.Type(), nullptr};
    const std::string encoder = request.Value("KC").value_or("");
    if (!settings_.IsOwnEncoder(encoder))
        return Outcome{"UR", "本机不服务编码器 " + encoder, nullptr};
    if (!driver_)
        return Outcome{"UR", "未安装门锁驱动", nullptr};
    return std::nullopt;
}

FiasDoorlockKeys::Outcome FiasDoorlockKeys::NewCard(const FiasRecord& request)
{
    const std::string room = request.Value("RN").value_or("");
    if (room.empty())
        return {"UR", "缺少房号", nullptr};
    const std::string keyType = request.Value("KT").value_or("");
    if (keyType != "N" && keyType != "D" && keyType != "O")
        return {"UR", "卡类型无效 " + keyType, nullptr};

    const DateTime now = clock_.Now();
    const std::string time = Given(request, "DT").value_or(settings_.DefaultDepartureTime);
    std::optional<DateTime> departure = AtFiasHourMinute(now, time);
    if (!departure)
        return {"UR", "离店时间无效", nullptr};
    if (const auto date = Given(request, "GD")) {
        const auto day = ParseFiasDate(*date);
        if (!day)
            return {"UR", "离店日期无效", nullptr};
        departure = AtFiasHourMinute(*day, time);
    } else if (!(now < departure->AddMinutes(options_.DelayMinutes2))) {
        // No date means today; but a card asked for after today's departure
        // time would be dead when written, so it runs until tomorrow's.
        departure = departure->AddMinutes(24 * 60);
    }

    const auto hold = driver_->TryHoldEncoder();
    if (!hold)
        return {"BY", Busy, nullptr};
    // The card is valid from now: the issuing rules move that earlier by
    // DelayMinutes and the departure later by DelayMinutes2, and keep the
    // room's time and the issue record as for any other card. A one-shot
    // card is written like a duplicate: the encoder has no one-use card,
    // and the room's other cards stay valid.
    const TCardToIssue card{request.Value("G#").value_or(""), "", "", room, request.Value("GN").value_or(""),
                            now, *departure, keyType != "N"};
    std::int64_t cardNo = 0;
    if (issuer_.IssueCard(card, cardNo))
        return {"OK", keyType == "N" ? "制卡成功" : keyType == "D" ? "复制卡成功" : "一次性卡制卡成功", nullptr};
    const std::string message = driver_->LastFailureMessage();
    return {"UR", message.empty() ? "制卡失败" : message, nullptr};
}

// Only the card of the room named is cancelled: the card on the encoder is
// read first, in the same hold, and its room compared with RN exactly. KR
// writes RN to the card as it is, and the encoder gives it back as it was
// written, so the card of a FIAS key reads back byte for byte; leading
// zeros and blanks are part of a room number on the link ("0415" is not
// "415"), so nothing is trimmed or folded before comparing.
FiasDoorlockKeys::Outcome FiasDoorlockKeys::DeleteCard(const FiasRecord& request)
{
    const std::string room = request.Value("RN").value_or("");
    if (room.empty())
        return {"UR", "缺少房号", nullptr};
    const auto hold = driver_->TryHoldEncoder();
    if (!hold)
        return {"BY", Busy, nullptr};
    TCardDetails card;
    if (!driver_->ReadCardDetails(card)) {
        const std::string message = driver_->LastFailureMessage();
        return {"UR", message.empty() ? "读卡失败，未注销" : message, nullptr};
    }
    if (card.RoomNo != room)
        return {"UR", "卡上房号 " + card.RoomNo + " 不是 " + room + "，未注销", nullptr};
    if (driver_->EraseCard())
        return {"OK", "注销卡成功", nullptr};
    const std::string message = driver_->LastFailureMessage();
    return {"UR", message.empty() ? "注销卡失败" : message, nullptr};
}

FiasDoorlockKeys::Outcome FiasDoorlockKeys::ReadCard(TCardDetails& card)
{
    const auto hold = driver_->TryHoldEncoder();
    if (!hold)
        return {"BY", Busy, nullptr};
    if (driver_->ReadCardDetails(card))
        return {"OK", "读卡成功", &card};
    const std::string message = driver_->LastFailureMessage();
    return {"UR", message.empty() ? "读卡失败" : message, nullptr};
}

FiasRecord FiasDoorlockKeys::MakeAnswer(const FiasRecord& request, const Outcome& outcome) const
{
    FiasRecord answer =
        FiasKeyAnswer(request, outcome.Status, outcome.Text, outcome.Card ? outcome.Card->RoomNo : std::string());
    if (outcome.Card && outcome.Card->CheckOutTime) {
        answer.Add("GD", FiasDate(*outcome.Card->CheckOutTime));
        answer.Add("DT", FiasHourMinute(*outcome.Card->CheckOutTime));
    }
    AddFiasTimeStamp(answer, clock_.Now());
    return answer;
}
