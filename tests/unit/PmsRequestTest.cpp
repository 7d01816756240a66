// The requests pmsclient builds, read back the way the interface server
// reads them: the root's type and the children's texts by position.
#include "client/PmsRequest.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <string>
#include <vector>

namespace {

// Element names are dropped here, so comparing Children proves the order and number of the
// children but not their names. The tests that compare whole request texts cover the names.
struct ParsedRequest {
    std::string Type;
    std::vector<std::string> Children;
};

ParsedRequest Parse(const std::string& text)
{
    pugi::xml_document document;
    // parse_default turns a raw CR LF inside a text into LF, so a carriage return comes back only
    // if the request wrote it as a character reference. The encoding is fixed so that nothing is
    // guessed from the first bytes. A failed parse is recorded without ending the function.
    EXPECT_TRUE(document.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8)) << text;
    const pugi::xml_node root = document.document_element();
    ParsedRequest parsed{root.attribute("type").value(), {}};
    // A child without text yields an empty string and still takes its position; the empty
    // RequestID is therefore position 0 and every later index counts from there.
    for (const pugi::xml_node& child : root.children())
        parsed.Children.emplace_back(child.text().get());
    return parsed;
}

// IsCopy and KeepConnection keep their defaults, which give "0" at position 10 and no twelfth
// child. Tests change single fields on the copy they get.
IssueCardArgs Stay()
{
    IssueCardArgs args;
    args.RegisterId = "R-17";
    args.RoomBuildingCode = "00";
    args.RoomFloorCode = "01";
    args.RoomNo = "0101";
    args.GuestName = "张三";
    args.CheckInDate = "2026-12-16";
    args.CheckInTime = "14:00:00";
    args.CheckOutDate = "2026-12-18";
    args.CheckOutTime = "12:00:00";
    return args;
}

} // namespace

TEST(PmsRequestTest, IssueCardHasItsElevenChildrenInPlace)
{
    const std::string text = IssueCardRequest(Stay());
    // Pins what Parse cannot show: the root's name, the children's names, and an empty RequestID
    // written as a pair of tags.
    EXPECT_EQ(text, "<DoorRequest type=\"IssueCard\"><RequestID></RequestID><RegisterId>R-17</RegisterId>"
                    "<RoomBuildingCode>00</RoomBuildingCode><RoomFloorCode>01</RoomFloorCode><RoomNo>0101</RoomNo>"
                    "<GuestName>张三</GuestName><CheckInDate>2026-12-16</CheckInDate><CheckInTime>14:00:00</CheckInTime>"
                    "<CheckOutDate>2026-12-18</CheckOutDate><CheckOutTime>12:00:00</CheckOutTime><IsCopy>0</IsCopy>"
                    "</DoorRequest>");
    const ParsedRequest parsed = Parse(text);
    EXPECT_EQ(parsed.Type, "IssueCard");
    EXPECT_EQ(parsed.Children, (std::vector<std::string>{"", "R-17", "00", "01", "0101", "张三", "2026-12-16",
                                                         "14:00:00", "2026-12-18", "12:00:00", "0"}));
}

TEST(PmsRequestTest, IssueCardCopyAndKeepFlags)
{
    struct Case {
        bool IsCopy;
        std::optional<bool> Keep;
        std::string Position10;
        // nullopt means the child must be absent, not present and empty.
        std::optional<std::string> Position11;
    };
    const Case cases[] = {
        {true, std::nullopt, "1", std::nullopt},
        {false, true, "0", "1"},
        {true, false, "1", "0"},
    };
    for (const Case& c : cases) {
        IssueCardArgs args = Stay();
        args.IsCopy = c.IsCopy;
        args.KeepConnection = c.Keep;
        const ParsedRequest parsed = Parse(IssueCardRequest(args));
        // Has to be an ASSERT: the lines below index positions 10 and 11, which would read past
        // the end of a shorter vector. With Keep unset there are 11 children, with either value of
        // it 12.
        ASSERT_EQ(parsed.Children.size(), c.Position11 ? 12u : 11u);
        EXPECT_EQ(parsed.Children[10], c.Position10);
        if (c.Position11) {
            EXPECT_EQ(parsed.Children[11], *c.Position11);
        }
    }
}

TEST(PmsRequestTest, TextsReachTheServerAsGiven)
{
    IssueCardArgs args = Stay();
    // Mixes markup characters, both kinds of quotes, line-break controls and a multi-byte
    // character, so that one round trip covers escaping and encoding.
    args.GuestName = "A&B <\"x\"> 'y'\r\n\t李";
    // XML forbids this sequence in plain character data, so its ">" cannot be left as it is.
    args.RoomNo = "]]>";
    const std::string text = IssueCardRequest(args);
    // A raw carriage return would be normalised away by the reader, and the name compared below
    // would come back shorter than it was given.
    EXPECT_EQ(text.find("\r"), std::string::npos);
    const ParsedRequest parsed = Parse(text);
    EXPECT_EQ(parsed.Children[5], args.GuestName);
    EXPECT_EQ(parsed.Children[4], args.RoomNo);

    const ParsedRequest print = Parse(MemberPrintRequest("51736294", "\r\n当前消费:100\r\n卡内余额:300"));
    EXPECT_EQ(print.Children[2], "\r\n当前消费:100\r\n卡内余额:300");
}

TEST(PmsRequestTest, RequestsOfEveryKind)
{
    struct Case {
        std::string Text;
        std::string Type;
        std::vector<std::string> Children;
    };
    MemberWriteArgs write{"80001234", "a", "b", "c", std::nullopt};
    // With a channel, position 2 carries 11 in place of the first text and a trailing "1" is
    // added, making six children instead of five.
    MemberWriteArgs writeOnChannel{"80001234", "", "b", "c", 11};
    const Case cases[] = {
        {ReadCardRequest(), "ReadCard", {}},
        {EraseCardRequest(), "EraseCard", {}},
        {GuestRequest(), "GetGuest", {}},
        // Position 1 the card number, 2 to 4 the driver's texts.
        {MemberWriteRequest(write), "WriteMemberCard", {"", "80001234", "a", "b", "c"}},
        // A sixth child makes the server read the channel from position 2.
        {MemberWriteRequest(writeOnChannel), "WriteMemberCard", {"", "80001234", "11", "b", "c", "1"}},
        // Position 1 the flag, position 2 the channel when given.
        {MemberReadRequest(1, std::nullopt), "ReadMemberCard", {"", "1"}},
        {MemberReadRequest(0, -1), "ReadMemberCard", {"", "0", "-1"}},
        // Position 1 the card password, 2 the text to print.
        {MemberPrintRequest("51736294", "当前消费:100"), "PrintMemberCard", {"", "51736294", "当前消费:100"}},
        {HandIssueRequest(), "IssueHand", {}},
        {HandReadRequest(), "ReadHand", {}},
        {HandEraseRequest(), "EraseHand", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        const ParsedRequest parsed = Parse(c.Text);
        EXPECT_EQ(parsed.Type, c.Type);
        EXPECT_EQ(parsed.Children, c.Children);
        // The builders leave the terminator to FrameRequest; a NUL here would cut the request in
        // two for a reader that splits on it.
        EXPECT_EQ(c.Text.find('\0'), std::string::npos);
    }
    // Parse keeps only the root's type, so the root names HandRequest and MemberRequest need exact
    // texts.
    EXPECT_EQ(HandReadRequest(), "<HandRequest type=\"ReadHand\"></HandRequest>");
    EXPECT_EQ(MemberReadRequest(1, 11), "<MemberRequest type=\"ReadMemberCard\"><RequestID></RequestID><Flag>1</Flag>"
                                        "<Channel>11</Channel></MemberRequest>");
}

TEST(PmsRequestTest, FramingAddsOneNul)
{
    using namespace std::string_literals;
    // The s suffix keeps the NUL in the expected value: 5 bytes. Without it the comparison would
    // stop after the 4 visible characters.
    EXPECT_EQ(FrameRequest("<a/>"), "<a/>\0"s);
    // Framing a text that already ends in NUL changes nothing: 5 bytes in, 5 bytes out.
    EXPECT_EQ(FrameRequest("<a/>\0"s), "<a/>\0"s);
    // A line feed does not count as a terminator, so the NUL follows it.
    EXPECT_EQ(FrameRequest("<a/>\n"), "<a/>\n\0"s);
    EXPECT_EQ(FrameRequest(""), "\0"s);
}
