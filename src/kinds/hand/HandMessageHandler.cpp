/*
 * Handles one hand-tag request from its text to the reply. The request's type selects a driver
 * operation, which writes the tag number straight into the response. A shared closing step then
 * sets the result, logs it and sends the response on the connection.
 */
#include "kinds/hand/HandMessageHandler.h"

#include "config/LogFile.h"
#include "request/RequestDocument.h"
#include "kinds/hand/BaseHand.h"
#include "kinds/hand/Response.h"

void THandMessageHandler::HandleMessage(TConnection& Connection, const std::string& RequestText)
{
    log_.Write("收到消息: \r\n" + RequestText);
    const RequestDocument document(RequestText);
    const std::string_view type = document.Type();
    TellFacts({.Type = std::string(type)});
    log_.Write("执行操作->");

    hand::TResponse response;
    // Sends the response as it stands, so HandNo must be final before the call; success gives code
    // 200, failure 500.
    auto answer = [&](bool succeeded, const char* successMessage, const char* failureMessage,
                      const std::string& logLine) {
        response.ResultCode = succeeded ? "200" : "500";
        response.ResultMessage = succeeded ? successMessage : failureMessage;
        log_.Write(logLine);
        hand::SendResponse(Connection, response, log_);
    };
    if (type == "IssueHand") {
        // A failed issue answers with whatever number the driver left.
        const bool issued = IssueHand(response.HandNo);
        answer(issued, "写手牌卡成功", "发手牌卡失败", issued ? "写手牌卡成功" : "发手牌失败");
    } else if (type == "ReadHand") {
        const bool read = ReadHand(response.HandNo);
        // Unlike a failed issue, a failed read drops whatever the driver left, so the 500 answer
        // carries no number.
        if (!read)
            response.HandNo.clear();
        answer(read, "读手牌卡成功", "读手牌卡失败", read ? "读手牌成功，卡号为：" + response.HandNo : "读手牌失败");
    } else if (type == "EraseHand") {
        const bool erased = EraseHand(response.HandNo);
        if (!erased)
            response.HandNo.clear();
        answer(erased, "注销手牌成功 ", "注销手牌失败 ", erased ? "注销手牌成功" : "注销手牌失败");
    }

    log_.Write("返回数据:" + hand::ResponseToXml(response));
    log_.Write("完成一次操作");
}

// Without a driver this returns false and leaves HandNo untouched, so the caller answers as for a
// device failure.
bool THandMessageHandler::IssueHand(std::string& HandNo)
{
    return driver_ && driver_->IssueHand(HandNo);
}

bool THandMessageHandler::ReadHand(std::string& HandNo)
{
    return driver_ && driver_->ReadHand(HandNo);
}

bool THandMessageHandler::EraseHand(std::string& HandNo)
{
    return driver_ && driver_->EraseHand(HandNo);
}
