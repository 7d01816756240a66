#include "kinds/member/MemberMessageHandler.h"

#include "common/TextCompare.h"
#include "common/WholeNumber.h"
#include "config/LogFile.h"
#include "request/RequestDocument.h"
#include "kinds/member/BaseMember.h"
#include "kinds/member/Response.h"

#include <memory>
#include <optional>

namespace {

constexpr std::string_view MaskedPassword = "******";

// The request as it goes to the log: a print request's card password
// (position 1) is replaced by a fixed mask, which hides its length too.
// A print request that does not parse cannot be masked: where its password
// stands is unknown, so its text stays out of the log.
std::string LoggedRequest(const std::string& text, const RequestDocument* document)
{
    if (!document) {
        if (ContainsIgnoringCase(text, "PrintMemberCard"))
            return "(无法解析的打印卡请求，共 " + std::to_string(text.size()) + " 字节，内容未记录)";
        return text;
    }
    if (document->Type() != "PrintMemberCard")
        return text;
    std::string logged = text;
    const auto ranges = document->ChildTextRanges(1);
    for (auto range = ranges.rbegin(); range != ranges.rend(); ++range)
        logged.replace(range->first, range->second, MaskedPassword);
    return logged;
}

// The channel of a request element: -1 when absent or no whole number.
std::int32_t ChannelAt(const std::vector<std::string>& children, std::size_t position)
{
    if (position >= children.size())
        return -1;
    return ParseWholeNumber(children[position]).value_or(-1);
}

} // namespace

void TMemberMessageHandler::HandleMessage(TConnection& Connection, const std::string& RequestText)
{
    // The received request is logged before a parse error leaves.
    std::unique_ptr<RequestDocument> document;
    std::optional<MalformedRequest> parseError;
    try {
        document = std::make_unique<RequestDocument>(RequestText);
    } catch (const MalformedRequest& e) {
        parseError = e;
    }
    log_.Write("收到消息: \r\n" + LoggedRequest(RequestText, document.get()));
    if (parseError)
        throw *parseError;

    const std::string_view type = document->Type();
    TellFacts({.Type = std::string(type)});
    member::TResponse response;
    auto answer = [&](bool succeeded, const char* successMessage, const char* failureMessage,
                      const std::string& logLine) {
        response.ResultCode = succeeded ? "200" : "500";
        response.ResultMessage = succeeded ? successMessage : failureMessage;
        log_.Write(logLine);
        member::SendResponse(Connection, response);
    };
    if (type == "WriteMemberCard") {
        const std::vector<std::string> children = RequireChildren(*document, 5, type);
        const bool written = WriteCard(children);
        response.CardNo = children[1];
        answer(written, "写卡成功", "写卡失败", (written ? "写卡成功,卡号为:" : "写卡失败,卡号为:") + children[1]);
    } else if (type == "ReadMemberCard") {
        const std::vector<std::string> children = RequireChildren(*document, 2, type);
        const std::optional<std::int32_t> flag = ParseWholeNumber(children[1]);
        if (!flag)
            throw MalformedRequest("ReadMemberCard flag \"" + children[1] + "\" is no whole number");
        const bool read = ReadCard(*flag == 1, ChannelAt(children, 2), response);
        if (!read)
            response = member::TResponse{};
        answer(read, "读卡成功", "读卡失败", read ? "读卡成功，卡号为：" + response.CardNo : "读卡失败");
    } else if (type == "PrintMemberCard") {
        const std::vector<std::string> children = RequireChildren(*document, 3, type);
        const bool printed = PrintCard(children);
        answer(printed, "打印卡成功", "打印卡失败", printed ? "打印卡成功" : "打印卡失败");
    }
}

bool TMemberMessageHandler::WriteCard(const std::vector<std::string>& Children)
{
    // A write request carries no channel element of its own: with a sixth
    // element present, the channel is read from the third, which also goes
    // to the driver as its second text.
    const std::int32_t channel = Children.size() >= 6 ? ChannelAt(Children, 2) : -1;
    return driver_ && driver_->WriteCard(Children[1], Children[2], Children[3], Children[4], channel);
}

bool TMemberMessageHandler::ReadCard(bool Flag, std::int32_t Channel, member::TResponse& Response)
{
    return driver_ && driver_->ReadCard(Flag, Response.CardNo, Response.Password, Response.ExpireDate,
                                        Response.GuestName, Response.Score, Channel);
}

bool TMemberMessageHandler::PrintCard(const std::vector<std::string>& Children)
{
    return driver_ && driver_->PrintCard(Children[1], Children[2]);
}
