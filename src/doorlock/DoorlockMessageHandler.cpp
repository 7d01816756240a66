/*
 * Turns the text of one door-lock request into an encoder operation and an XML reply. The text is
 * logged and parsed, then its type picks a branch that runs the operation and hands the outcome to
 * one shared lambda, which fills the response, logs it and sends it. Issuing goes through a
 * TCardIssuer made for that request, while reading and erasing go straight to the host's driver.
 */
#include "doorlock/DoorlockMessageHandler.h"

#include "config/LogFile.h"
#include "doorlock/BaseDoorlock.h"
#include "doorlock/CardIssuer.h"
#include "doorlock/IssueCardRequest.h"
#include "doorlock/RequestFlag.h"
#include "doorlock/Response.h"
#include "request/InterfaceHost.h"
#include "request/RequestDocument.h"
#include "request/ResponseSending.h"

#include <string_view>
#include <vector>

namespace {

// The request's children by position: 11 are required, a twelfth carries the
// keep-connection flag.
TIssueCardRequest ReadIssueCardRequest(const RequestDocument& document)
{
    const std::vector<std::string> texts = RequireChildren(document, 11, "IssueCard");
    // The first child, texts[0], is skipped, so the ten fields take texts[1] to texts[10]. With 12
    // children texts[11] is the flag; with 11 KeepConnection stays nullopt.
    TIssueCardRequest request{texts[1], texts[2], texts[3], texts[4], texts[5], texts[6],
                              texts[7], texts[8], texts[9], texts[10], std::nullopt};
    if (texts.size() > 11)
        request.KeepConnection = texts[11];
    return request;
}

} // namespace

void TDoorlockMessageHandler::HandleMessage(TConnection& Connection, const std::string& RequestText)
{
    TLogFile& log = host_.LogFile;
    // Logged before parsing, so a request that makes the parser throw can still be found in the
    // log.
    log.Write("收到消息: \r\n" + RequestText);
    const RequestDocument document(RequestText);
    const std::string_view type = document.Type();
    TellFacts({.Type = std::string(type)});
    log.Write("执行操作->");

    TResponse response;
    // The lambda reads response by reference, so CardNo must hold its final value before answer is
    // called.
    auto answer = [&](bool succeeded, const char* successMessage, const char* failureMessage,
                      const std::string& logLine) {
        response.ResultCode = succeeded ? "200" : "500";
        response.ResultMessage = succeeded ? successMessage : failureMessage;
        log.Write(logLine);
        const std::string text = ResponseToXml(response);
        SendResponseText(Connection, text, &log);
        log.Write("返回数据:" + text);
    };
    if (type == "IssueCard") {
        const TIssueCardRequest request = ReadIssueCardRequest(document);
        TellFacts({.Type = std::string(type),
                   .Room = request.RoomBuildingCode + request.RoomFloorCode + request.RoomNo,
                   .Copy = ParseRequestFlag(request.IsCopy)});
        const bool issued = IssueCard(request, response.CardNo);
        answer(issued, "发卡成功", "发卡失败", "房间(" + request.RoomNo + (issued ? ")发卡成功" : ")发卡失败"));
    } else if (type == "ReadCard") {
        const bool read = ReadCard(response.CardNo);
        if (!read)
            response.CardNo = 0;
        answer(read, "读卡成功", "读卡失败", read ? "读卡成功，卡号为：" + std::to_string(response.CardNo) : "读卡失败");
    } else if (type == "EraseCard") {
        const bool erased = EraseCard();
        answer(erased, "注销卡成功 ", "注销卡失败 ", erased ? "注销卡成功" : "注销卡失败");
    }
    // A type that is none of these gets no answer, and so no 返回数据 line.
    log.Write("完成一次操作");
}

bool TDoorlockMessageHandler::IssueCard(const TIssueCardRequest& Request, std::int64_t& CardNo)
{
    // Every text is read before anything is touched: a date-time that does
    // not parse leaves the driver, the store and the flag alone.
    const TCardToIssue card = ReadCardToIssue(Request);
    // A request without the flag leaves the host's setting as it was. One that carries it changes
    // the setting before the card is issued, so the change stays even when issuing fails.
    if (Request.KeepConnection)
        host_.KeepConnection.store(ParseRequestFlag(*Request.KeepConnection));
    return TCardIssuer(host_).IssueCard(card, CardNo);
}

bool TDoorlockMessageHandler::ReadCard(std::int64_t& CardNo)
{
    CardNo = 0;
    return host_.DoorlockDriver && host_.DoorlockDriver->ReadCard(CardNo);
}

bool TDoorlockMessageHandler::EraseCard()
{
    return host_.DoorlockDriver && host_.DoorlockDriver->EraseCard();
}
