/*
 * Builds the XML texts of the requests and frames them for the wire. The public builders hand a
 * root name, a type and an ordered list of children to Request, which escapes the values and joins
 * everything without white space. The order and number of children carry meaning, so empty values
 * are still written as elements. FrameRequest is a separate last step that supplies the ending
 * NUL.
 */
#include "client/PmsRequest.h"

#include <initializer_list>
#include <utility>

namespace {

using Child = std::pair<std::string_view, std::string_view>;

// <Root type="TYPE"><Name>text</Name>...</Root>, with nothing between the
// elements.
std::string Request(std::string_view root, std::string_view type, std::initializer_list<Child> children)
{
    std::string text;
    text.append("<").append(root).append(" type=\"").append(XmlEscape(type)).append("\">");
    // Only values are escaped; root and child names go in as given, so they must be valid XML
    // names. The list holds views, and their texts must live until this loop has copied them.
    for (const auto& [name, value] : children)
        text.append("<").append(name).append(">").append(XmlEscape(value)).append("</").append(name).append(">");
    text.append("</").append(root).append(">");
    return text;
}

const char* Flag(bool value)
{
    return value ? "1" : "0";
}

} // namespace

std::string XmlEscape(std::string_view text)
{
    std::string escaped;
    escaped.reserve(text.size());
    // Going byte by byte does not harm UTF-8: the bytes of a multi-byte character are all 0x80 or
    // above and match no case. "A&B" becomes "A&amp;B", and since each input byte is handled once,
    // the new "&" is not escaped again.
    for (const char c : text) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '"': escaped += "&quot;"; break;
        case '\'': escaped += "&apos;"; break;
        // A parser turns a bare CR (and CR LF) into LF; a reference keeps it.
        case '\r': escaped += "&#13;"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

std::string IssueCardRequest(const IssueCardArgs& a)
{
    std::string text = Request("DoorRequest", "IssueCard",
                               {{"RequestID", ""},
                                {"RegisterId", a.RegisterId},
                                {"RoomBuildingCode", a.RoomBuildingCode},
                                {"RoomFloorCode", a.RoomFloorCode},
                                {"RoomNo", a.RoomNo},
                                {"GuestName", a.GuestName},
                                {"CheckInDate", a.CheckInDate},
                                {"CheckInTime", a.CheckInTime},
                                {"CheckOutDate", a.CheckOutDate},
                                {"CheckOutTime", a.CheckOutTime},
                                {"IsCopy", Flag(a.IsCopy)}});
    // The flag is a twelfth child after the eleven fixed ones, so it is spliced in just before the
    // closing tag. Tested is whether there is a value, not the value: false still writes a "0".
    if (a.KeepConnection) {
        const std::string close = "</DoorRequest>";
        text.insert(text.size() - close.size(),
                    std::string("<KeepConnection>") + Flag(*a.KeepConnection) + "</KeepConnection>");
    }
    return text;
}

std::string ReadCardRequest()
{
    return Request("DoorRequest", "ReadCard", {});
}

std::string EraseCardRequest()
{
    return Request("DoorRequest", "EraseCard", {});
}

std::string GuestRequest()
{
    return Request("PoliceRequest", "GetGuest", {});
}

std::string MemberWriteRequest(const MemberWriteArgs& a)
{
    // Without a channel there are five children. With one there are six: the channel stands third,
    // where Text1 would be, and Text1 is not sent.
    if (!a.Channel)
        return Request("MemberRequest", "WriteMemberCard",
                       {{"RequestID", ""}, {"CardNo", a.CardNo}, {"Text1", a.Text1}, {"Text2", a.Text2},
                        {"Text3", a.Text3}});
    const std::string channel = std::to_string(*a.Channel);
    return Request("MemberRequest", "WriteMemberCard",
                   {{"RequestID", ""}, {"CardNo", a.CardNo}, {"Channel", channel}, {"Text2", a.Text2},
                    {"Text3", a.Text3}, {"HasChannel", "1"}});
}

std::string MemberReadRequest(int flag, std::optional<int> channel)
{
    const std::string flagText = std::to_string(flag);
    // Leaves the third child out altogether instead of sending a default number.
    if (!channel)
        return Request("MemberRequest", "ReadMemberCard", {{"RequestID", ""}, {"Flag", flagText}});
    const std::string channelText = std::to_string(*channel);
    return Request("MemberRequest", "ReadMemberCard",
                   {{"RequestID", ""}, {"Flag", flagText}, {"Channel", channelText}});
}

std::string MemberPrintRequest(std::string_view password, std::string_view text)
{
    return Request("MemberRequest", "PrintMemberCard", {{"RequestID", ""}, {"Password", password}, {"Text", text}});
}

std::string HandIssueRequest()
{
    return Request("HandRequest", "IssueHand", {});
}

std::string HandReadRequest()
{
    return Request("HandRequest", "ReadHand", {});
}

std::string HandEraseRequest()
{
    return Request("HandRequest", "EraseHand", {});
}

std::string FrameRequest(std::string_view request)
{
    std::string bytes(request);
    // "<a/>" goes out as five bytes, and the same text with its NUL already there stays at five.
    // An empty request becomes a single NUL.
    if (bytes.empty() || bytes.back() != '\0')
        bytes += '\0';
    return bytes;
}
