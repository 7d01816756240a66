#pragma once

#include <optional>
#include <string>
#include <string_view>

// The requests a PMS sends, as the XML texts the interface server reads.
// The server reads children by position, not by name: the element names
// here only make a request readable in a log. Texts go in as UTF-8 and are
// escaped; the texts returned carry no terminating NUL (PmsConnection adds
// the one NUL on the wire).

// A door-lock card for a stay. Dates are "yyyy-mm-dd", times "hh:mm:ss".
struct IssueCardArgs {
    std::string RegisterId;
    std::string RoomBuildingCode;
    std::string RoomFloorCode;
    std::string RoomNo;
    std::string GuestName;
    std::string CheckInDate;
    std::string CheckInTime;
    std::string CheckOutDate;
    std::string CheckOutTime;
    bool IsCopy = false;
    // Sets the server's keep-connection flag; absent leaves it as it is.
    std::optional<bool> KeepConnection;
};

std::string IssueCardRequest(const IssueCardArgs& args);
std::string ReadCardRequest();
std::string EraseCardRequest();

// The police kind answers every request with its current guest.
std::string GuestRequest();

// A member card. With a channel, the third child carries it and a sixth
// child is added, which is how the server tells that a write names one.
struct MemberWriteArgs {
    std::string CardNo;
    std::string Text1;
    std::string Text2;
    std::string Text3;
    std::optional<int> Channel;
};

std::string MemberWriteRequest(const MemberWriteArgs& args);
// flag: the number the server turns into the driver's Flag (1 is true).
std::string MemberReadRequest(int flag, std::optional<int> channel);
std::string MemberPrintRequest(std::string_view password, std::string_view text);

std::string HandIssueRequest();
std::string HandReadRequest();
std::string HandEraseRequest();

// Text with &, <, >, " and ' written as XML entities and CR as a character
// reference, so that the text the server reads is the text given.
std::string XmlEscape(std::string_view text);

// The bytes that go on the wire for a request: the text and one NUL. A text
// that already ends with a NUL (a request file saved with its terminator)
// is sent as it is.
std::string FrameRequest(std::string_view request);
