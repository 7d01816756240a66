#include "client/PmsCommand.h"

#include "client/CommandLine.h"
#include "client/PmsRequest.h"
#include "common/Gbk.h"
#include "config/SysOption.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <map>
#include <regex>
#include <set>
#include <tuple>

const char* const PmsUsage = R"(Usage: pmsclient [OPTIONS] COMMAND [ARGUMENTS]

Sends one request to a running interface server as the hotel management
system (the PMS) would, prints the answer's fields and exits with
  0  the answer's result code is 200 (or it has none, as the police kind's)
  1  any other result code (500: the operation failed)
  2  no answer: the server cannot be reached, closed the connection, did
     not answer in time or answered something that is not XML; or the
     command line is wrong

Door-lock commands (port DoorlockPortNo):
  issue ROOM CHECKIN CHECKOUT   write a guest card; CHECKIN and CHECKOUT are
                                "YYYY-MM-DD HH:MM[:SS]" (or with a T)
      --building CODE   room building code (default 00)
      --floor CODE      room floor code (default 01)
      --guest NAME      guest name (default empty)
      --register ID     the stay's registration id (default empty)
      --copy            a copy card: earlier cards of the room stay valid
      --keep / --no-keep  switch the server's keep-connection flag on or
                        off (without either the request leaves it alone)
    pmsclient issue 0101 "2026-12-16 14:00" "2026-12-18 12:00" --guest 张三
  read                          read the card on the encoder
    pmsclient read
  erase                         erase the card on the encoder
    pmsclient erase

Police command (port PolicePortNo):
  guest                         the guest record the server holds
    pmsclient guest

Member-card commands (port MemberPortNo):
  member-write CARDNO [TEXT1 TEXT2 TEXT3]   write a member card
      --channel N       card kind (-1 hotel card, 11 alliance card); it
                        takes TEXT1's place, where the server reads it
    pmsclient member-write 80001234 --channel 11
  member-read                   read a member card
      --flag N          the read flag (1 true, anything else false; default 0)
      --channel N       card kind (the server takes -1 without it)
    pmsclient member-read --channel 11
  member-print PASSWORD TEXT    print on a member card; PASSWORD "-" reads
                                it from the first line of standard input,
                                out of sight of the process list
    pmsclient member-print - "当前消费:100" < card-password.txt

Hand-tag commands (port HandPortNo):
  hand-issue                    issue a hand tag
    pmsclient hand-issue
  hand-read                     read a hand tag
    pmsclient hand-read
  hand-erase                    erase a hand tag
    pmsclient hand-erase

Any kind:
  send FILE                     send a request file's bytes as they are
                                (one NUL is added unless the file ends in one)
    pmsclient send request.xml --port 8886

Key-card link (FIAS), pmsclient in the place of the PMS's interface:
  fias [OPTIONS] COMMAND...     new, duplicate, oneshot, delete, read
                                (pmsclient fias --help says more)
    pmsclient fias new 415 261218 --guest 张三

Options:
  --host HOST       server host (default 127.0.0.1)
  --port PORT       server port (default: the kind's port in Option.ini
                    beside pmsclient, or the server's default when there
                    is none: 8886 door lock and hand tag, 8885 police,
                    8883 member card)
  --timeout SECONDS give up connecting or waiting for an answer after this
                    long (default 5)
  --repeat N        send the request N times on one connection, as a PMS
                    with a kept connection does; the server must keep the
                    connection (issue --keep switches that on)
  --raw             print the answers as they came instead of their fields
  -h, --help        this text
    pmsclient --repeat 3 issue 0101 "2026-12-16 14:00" "2026-12-18 12:00" --keep
)";

namespace {

struct CommandInfo {
    PmsServerKind Kind;
    std::size_t LeastArguments;
    std::size_t MostArguments;
};

const std::map<std::string_view, CommandInfo>& Commands()
{
    static const std::map<std::string_view, CommandInfo> commands{
        {"issue", {PmsServerKind::Doorlock, 3, 3}},      {"read", {PmsServerKind::Doorlock, 0, 0}},
        {"erase", {PmsServerKind::Doorlock, 0, 0}},      {"guest", {PmsServerKind::Police, 0, 0}},
        {"member-write", {PmsServerKind::Member, 1, 4}}, {"member-read", {PmsServerKind::Member, 0, 0}},
        {"member-print", {PmsServerKind::Member, 2, 2}}, {"hand-issue", {PmsServerKind::Hand, 0, 0}},
        {"hand-read", {PmsServerKind::Hand, 0, 0}},      {"hand-erase", {PmsServerKind::Hand, 0, 0}},
        {"send", {PmsServerKind::Doorlock, 1, 1}},
    };
    return commands;
}

// The options of single commands, with the commands that take them.
const std::map<std::string_view, std::vector<std::string_view>>& CommandOptions()
{
    static const std::map<std::string_view, std::vector<std::string_view>> options{
        {"--building", {"issue"}}, {"--floor", {"issue"}},   {"--guest", {"issue"}},
        {"--register", {"issue"}}, {"--copy", {"issue"}},    {"--keep", {"issue"}},
        {"--no-keep", {"issue"}},  {"--flag", {"member-read"}}, {"--channel", {"member-read", "member-write"}},
    };
    return options;
}

const std::set<std::string_view>& OptionsWithValue()
{
    static const std::set<std::string_view> options{"--host",  "--port",  "--timeout",  "--repeat", "--building",
                                                    "--floor", "--guest", "--register", "--flag",   "--channel"};
    return options;
}

template <typename T>
T Number(std::string_view text, std::string_view what, T least, T most)
{
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < least || value > most)
        throw PmsUsageError(std::string(what) + " must be a whole number from " + std::to_string(least) + " to " +
                            std::to_string(most) + ": " + std::string(text));
    return value;
}

std::string Text(std::string_view text, std::string_view what)
{
    if (!IsValidUtf8(text))
        throw PmsUsageError(std::string(what) + " is not UTF-8 text");
    return std::string(text);
}

// "YYYY-MM-DD HH:MM[:SS]" (or with T) as the request's date and time texts.
std::pair<std::string, std::string> DateAndTime(std::string_view text, std::string_view what)
{
    static const std::regex form(R"((\d{4}-\d\d-\d\d)[ T](\d\d:\d\d)(:\d\d)?)");
    std::match_results<std::string_view::const_iterator> match;
    if (!std::regex_match(text.begin(), text.end(), match, form))
        throw PmsUsageError(std::string(what) + " must be \"YYYY-MM-DD HH:MM[:SS]\": " + std::string(text));
    return {match[1].str(), match[2].str() + (match[3].matched ? match[3].str() : ":00")};
}

} // namespace

PmsCommand ParsePmsCommand(const std::vector<std::string_view>& args, const std::function<std::string()>& readSecret)
{
    PmsCommand command;
    const CommandLine line =
        SplitCommandLine(args, OptionsWithValue(), {"--raw", "--copy", "--keep", "--no-keep"});
    if (line.Help) {
        command.Help = true;
        return command;
    }
    const std::vector<std::string_view>& positional = line.Positional;
    if (positional.empty())
        throw PmsUsageError("no command given");
    const auto found = Commands().find(positional[0]);
    if (found == Commands().end())
        throw PmsUsageError("unknown command " + std::string(positional[0]));
    command.Name = found->first;
    command.Kind = found->second.Kind;
    const std::vector<std::string_view> arguments(positional.begin() + 1, positional.end());
    if (arguments.size() < found->second.LeastArguments || arguments.size() > found->second.MostArguments)
        throw PmsUsageError("wrong number of arguments for " + command.Name);
    for (const auto& [option, value] : line.Options) {
        const auto only = CommandOptions().find(option);
        if (only != CommandOptions().end() &&
            std::find(only->second.begin(), only->second.end(), command.Name) == only->second.end())
            throw PmsUsageError(std::string(option) + " does not go with " + command.Name);
    }
    const auto option = [&](std::string_view name) { return line.Option(name); };

    if (const auto host = option("--host"))
        command.Host = Text(*host, "--host");
    if (const auto port = option("--port"))
        command.Port = Number<std::uint16_t>(*port, "--port", 1, 65535);
    if (const auto timeout = option("--timeout"))
        command.Timeout = std::chrono::seconds(Number<int>(*timeout, "--timeout", 1, 3600));
    if (const auto repeat = option("--repeat"))
        command.Repeat = Number<int>(*repeat, "--repeat", 1, 1000000);
    command.Raw = option("--raw").has_value();
    if (option("--keep") && option("--no-keep"))
        throw PmsUsageError("--keep and --no-keep do not go together");
    std::optional<int> channel;
    if (const auto text = option("--channel"))
        channel = Number<int>(*text, "--channel", INT32_MIN, INT32_MAX);

    const std::string_view name = command.Name;
    if (name == "issue") {
        IssueCardArgs issue;
        issue.RegisterId = Text(option("--register").value_or(""), "--register");
        issue.RoomBuildingCode = Text(option("--building").value_or("00"), "--building");
        issue.RoomFloorCode = Text(option("--floor").value_or("01"), "--floor");
        issue.RoomNo = Text(arguments[0], "ROOM");
        issue.GuestName = Text(option("--guest").value_or(""), "--guest");
        std::tie(issue.CheckInDate, issue.CheckInTime) = DateAndTime(arguments[1], "CHECKIN");
        std::tie(issue.CheckOutDate, issue.CheckOutTime) = DateAndTime(arguments[2], "CHECKOUT");
        issue.IsCopy = option("--copy").has_value();
        if (option("--keep"))
            issue.KeepConnection = true;
        else if (option("--no-keep"))
            issue.KeepConnection = false;
        command.Request = IssueCardRequest(issue);
    } else if (name == "read")
        command.Request = ReadCardRequest();
    else if (name == "erase")
        command.Request = EraseCardRequest();
    else if (name == "guest")
        command.Request = GuestRequest();
    else if (name == "member-write") {
        MemberWriteArgs write;
        write.CardNo = Text(arguments[0], "CARDNO");
        std::string* texts[] = {&write.Text1, &write.Text2, &write.Text3};
        for (std::size_t i = 1; i < arguments.size(); ++i)
            *texts[i - 1] = Text(arguments[i], "TEXT" + std::to_string(i));
        if (channel && arguments.size() > 1)
            throw PmsUsageError("--channel takes TEXT1's place: give one of the two");
        write.Channel = channel;
        command.Request = MemberWriteRequest(write);
    } else if (name == "member-read") {
        const int flag = option("--flag") ? Number<int>(*option("--flag"), "--flag", INT32_MIN, INT32_MAX) : 0;
        command.Request = MemberReadRequest(flag, channel);
    } else if (name == "member-print") {
        const std::string text = Text(arguments[1], "TEXT");
        std::string password(arguments[0]);
        if (password == "-") {
            if (!readSecret)
                throw PmsUsageError("PASSWORD - needs the password on standard input");
            password = readSecret();
        }
        command.Request = MemberPrintRequest(Text(password, "PASSWORD"), text);
    }
    else if (name == "hand-issue")
        command.Request = HandIssueRequest();
    else if (name == "hand-read")
        command.Request = HandReadRequest();
    else if (name == "hand-erase")
        command.Request = HandEraseRequest();
    else if (name == "send")
        command.RequestFile = std::string(arguments[0]);
    return command;
}

std::uint16_t DefaultPort(PmsServerKind kind, const TSysOption& options)
{
    std::int32_t port = 0;
    const char* key = "";
    switch (kind) {
    case PmsServerKind::Doorlock: port = options.DoorlockPortNo; key = "DoorlockPortNo"; break;
    case PmsServerKind::Police: port = options.PolicePortNo; key = "PolicePortNo"; break;
    case PmsServerKind::Member: port = options.MemberPortNo; key = "MemberPortNo"; break;
    case PmsServerKind::Hand: port = options.HandPortNo; key = "HandPortNo"; break;
    }
    if (port < 1 || port > 65535)
        throw PmsUsageError(std::string(key) + " in " + options.IniFileName.string() + " is no TCP port: " +
                            std::to_string(port) + " (give --port)");
    return static_cast<std::uint16_t>(port);
}
