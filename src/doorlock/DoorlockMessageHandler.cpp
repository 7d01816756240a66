#include "doorlock/DoorlockMessageHandler.h"

#include "common/Gbk.h"
#include "config/LogFile.h"
#include "doorlock/BaseDoorlock.h"
#include "doorlock/CardIssuer.h"
#include "doorlock/Response.h"
#include "doorlock/WellFormedXml.h"
#include "host/InterfaceHost.h"

#include <pugixml.hpp>

#include <stdexcept>
#include <string_view>
#include <vector>

namespace {

class MalformedRequest : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

bool EqualsIgnoringCase(std::string_view a, std::string_view b)
{
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

// Leading and trailing characters up to code 32 (blanks and controls).
std::string_view TrimControls(std::string_view text)
{
    auto isControl = [](char c) { return static_cast<unsigned char>(c) <= 32; };
    while (!text.empty() && isControl(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isControl(text.back()))
        text.remove_suffix(1);
    return text;
}

// The root's type attribute, its name matched in any letter case; a missing
// attribute is empty text.
std::string_view TypeOf(pugi::xml_node root)
{
    for (pugi::xml_attribute attribute : root.attributes())
        if (EqualsIgnoringCase(attribute.name(), "type"))
            return attribute.value();
    return {};
}

pugi::xml_node ParseRoot(pugi::xml_document& document, const std::string& text)
{
    if (!IsValidUtf8(text))
        throw MalformedRequest("request is not valid UTF-8");
    // pugixml accepts text around the root, several roots and other faults;
    // only what a conformant parser accepts is served.
    if (const auto error = CheckWellFormedXml(text))
        throw MalformedRequest("request is not well-formed XML: " + *error);
    // Whitespace-only element texts are kept: element texts are used as sent.
    const pugi::xml_parse_result result =
        document.load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_ws_pcdata, pugi::encoding_utf8);
    if (!result)
        throw MalformedRequest(std::string("request is not an XML document: ") + result.description());
    return document.document_element();
}

// The texts of the root's child elements by position; comments and
// processing instructions take no position.
TIssueCardRequest ReadIssueCardRequest(pugi::xml_node root)
{
    std::vector<std::string> texts;
    for (pugi::xml_node child : root.children())
        if (child.type() == pugi::node_element)
            texts.emplace_back(child.child_value());
    if (texts.size() < 11)
        throw MalformedRequest("IssueCard request has " + std::to_string(texts.size()) +
                               " elements, 11 are required");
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
    log.Write("收到消息: \r\n" + RequestText);
    pugi::xml_document document;
    const pugi::xml_node root = ParseRoot(document, RequestText);
    const std::string_view type = TrimControls(TypeOf(root));
    log.Write("执行操作->");

    TResponse response;
    auto answer = [&](bool succeeded, const char* successMessage, const char* failureMessage,
                      const std::string& logLine) {
        response.ResultCode = succeeded ? "200" : "500";
        response.ResultMessage = succeeded ? successMessage : failureMessage;
        log.Write(logLine);
        SendResponse(Connection, response, log);
    };
    if (type == "IssueCard") {
        const TIssueCardRequest request = ReadIssueCardRequest(root);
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

    log.Write("返回数据:" + ResponseToXml(response));
    log.Write("完成一次操作");
}

bool TDoorlockMessageHandler::IssueCard(const TIssueCardRequest& Request, std::int64_t& CardNo)
{
    return TCardIssuer(host_).IssueCard(Request, CardNo);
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
