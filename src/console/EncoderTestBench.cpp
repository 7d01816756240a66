/*
 * Runs the four encoder operations through one frame, Held, which takes the encoder, calls the
 * operation and words the result. The operation returns success and may leave a card number and a
 * text that Held puts after the success word. Write checks its form for control characters before
 * it takes the encoder, and turns a bad date into a failed outcome instead of an exception.
 */
#include "console/EncoderTestBench.h"

#include "doorlock/BaseDoorlock.h"

#include <algorithm>

namespace {

// The cast matters where char is signed: the bytes of Chinese text in UTF-8 would be negative
// there and count as below 0x20.
bool HasControlCharacter(const std::string& text)
{
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

} // namespace

// operation returns whether the driver did it; it runs inside the hold.
template <typename Operation>
EncoderTestOutcome EncoderTestBench::Held(const std::string& what, Operation&& operation)
{
    // Lives to the end of the function, past the LastFailureMessage call below and through an
    // exception from the operation.
    const auto hold = driver_.TryHoldEncoder();
    if (!hold)
        return {EncoderTestOutcome::Result::Busy, what + "失败：编码器正忙，请稍后再试", std::nullopt};
    EncoderTestOutcome outcome;
    if (operation(outcome)) {
        outcome.Outcome = EncoderTestOutcome::Result::Done;
        // A read of card 5 gives 读卡成功，卡号 5.
        outcome.Text = what + "成功" + outcome.Text;
        return outcome;
    }
    const std::string message = driver_.LastFailureMessage();
    outcome.Outcome = EncoderTestOutcome::Result::Failed;
    outcome.Text = what + "失败" + (message.empty() ? std::string() : "：" + message);
    return outcome;
}

EncoderTestOutcome EncoderTestBench::Open()
{
    return Held("打开编码器", [this](EncoderTestOutcome&) { return driver_.Open(); });
}

EncoderTestOutcome EncoderTestBench::Write(const TestCardForm& card)
{
    for (const std::string* field : {&card.Building, &card.Floor, &card.Room, &card.CheckIn, &card.CheckOut})
        if (HasControlCharacter(*field))
            return {EncoderTestOutcome::Result::Failed, "写卡失败：输入中不能有控制字符", std::nullopt};
    // The form's default values give room 000101 here.
    const std::string what = "写卡（房间 " + card.Building + card.Floor + card.Room + (card.Copy ? "，复制卡" : "") + "）";
    try {
        return Held(what, [this, &card](EncoderTestOutcome& outcome) {
            std::int64_t cardNo = 0;
            const bool written = issuer_.IssueTestCard(card.Building, card.Floor, card.Room, card.CheckIn,
                                                       card.CheckOut, card.Copy, cardNo);
            // A write that succeeds with number 0 is still a success, but shows no card number.
            if (written && cardNo != 0) {
                outcome.CardNo = cardNo;
                outcome.Text = "，卡号 " + std::to_string(cardNo);
            }
            return written;
        });
    } catch (const InvalidDateTime& e) {
        // Thrown before the driver runs; the check-in time is read first.
        const char* name = e.Text() == card.CheckIn ? "起始时间" : "结束时间";
        return {EncoderTestOutcome::Result::Failed,
                what + "失败：" + name + "“" + e.Text() +
                    "”不是有效的日期和时间，请按“年-月-日 时:分:秒”输入，例如“2026-05-01 14:00:00”。",
                std::nullopt};
    }
}

EncoderTestOutcome EncoderTestBench::Read()
{
    return Held("读卡", [this](EncoderTestOutcome& outcome) {
        std::int64_t cardNo = 0;
        // Returning false leaves CardNo empty, and Held adds the driver's message.
        if (!driver_.ReadCard(cardNo))
            return false;
        outcome.CardNo = cardNo;
        outcome.Text = "，卡号 " + std::to_string(cardNo);
        return true;
    });
}

EncoderTestOutcome EncoderTestBench::Cancel()
{
    return Held("销卡", [this](EncoderTestOutcome&) { return driver_.EraseCard(); });
}
