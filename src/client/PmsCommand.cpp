/*
 * Turns pmsclient's command line into one PmsCommand: a finished XML request, or a file name for
 * send, with the connection settings around it. ParsePmsCommand splits the arguments, finds the
 * command's row in a table, checks argument count and options against the tables, and then calls
 * the row's function to build the request. Those functions index their arguments without looking,
 * so the checks must come first. A bad command line ends in PmsUsageError. DefaultPort is
 * separate: it picks a port from the settings by the command's kind.
 */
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

// A raw string, so quotes and line breaks print as they stand here. Nothing ties the text to the
// code: a change to the rows of Commands(), to the option tables, or to defaults such as building
// 00 and floor 01 in Issue has to be repeated here by hand.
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
                    long (default 5; fractions as 0.5, or milliseconds
                    as 500ms; the same in the fias mode)
  --repeat N        send the request N times on one connection, as a PMS
                    with a kept connection does; the server must keep the
                    connection (issue --keep switches that on)
  --raw             print the answers as they came instead of their fields
  -h, --help        this text
    pmsclient --repeat 3 issue 0101 "2026-12-16 14:00" "2026-12-18 12:00" --keep
)";

namespace {

// T sets the first bound: as a std::uint16_t, "70000" already fails in from_chars, and "0" is then
// refused by least. No sign "+" and no leading blank is accepted.
template <typename T>
T Number(std::string_view text, std::string_view what, T least, T most)
{
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use and still reports success, so "8886x"
    // would pass as 8886 without the test that end reached the end of the text. Empty text fails
    // with an error code.
    if (error != std::errc() || end != text.data() + text.size() || value < least || value > most)
        throw PmsUsageError(std::string(what) + " must be a whole number from " + std::to_string(least) + " to " +
                            std::to_string(most) + ": " + std::string(text));
    return value;
}

// Copies the view into a string of its own once it is known to be UTF-8. The request builders put
// these texts into XML that is read as UTF-8, so bad bytes are refused here, where the message can
// still name the argument.
std::string Text(std::string_view text, std::string_view what)
{
    if (!IsValidUtf8(text))
        throw PmsUsageError(std::string(what) + " is not UTF-8 text");
    return std::string(text);
}

// "YYYY-MM-DD HH:MM[:SS]" (or with T) as the request's date and time texts.
std::pair<std::string, std::string> DateAndTime(std::string_view text, std::string_view what)
{
    // Static, so the pattern is compiled once. It checks digits and separators, not the calendar,
    // and regex_match needs the whole text to fit, so trailing characters are refused.
    static const std::regex form(R"((\d{4}-\d\d-\d\d)[ T](\d\d:\d\d)(:\d\d)?)");
    std::match_results<std::string_view::const_iterator> match;
    if (!std::regex_match(text.begin(), text.end(), match, form))
        throw PmsUsageError(std::string(what) + " must be \"YYYY-MM-DD HH:MM[:SS]\": " + std::string(text));
    // The third group holds its own colon. "2026-12-16T14:00" gives "2026-12-16" and "14:00:00";
    // with ":30" at the end the time is "14:00:30".
    return {match[1].str(), match[2].str() + (match[3].matched ? match[3].str() : ":00")};
}

// What a command's request is made from: its arguments and options.
struct CommandInput {
    // Line and ReadSecret are references and Arguments holds views, so a CommandInput may not
    // outlive the ParsePmsCommand call that made it. What goes into PmsCommand is copied into
    // strings.
    const CommandLine& Line;
    // The positional arguments after the command's name, so index 0 is the first real argument.
    std::vector<std::string_view> Arguments;
    std::optional<int> Channel;
    const std::function<std::string()>& ReadSecret;

    std::optional<std::string_view> Option(std::string_view name) const { return Line.Option(name); }
};

// Needs exactly three arguments, which the command's row guarantees. Options left out become the
// defaults here, so the request still carries a text for each of them.
void Issue(const CommandInput& in, PmsCommand& command)
{
    IssueCardArgs issue;
    issue.RegisterId = Text(in.Option("--register").value_or(""), "--register");
    issue.RoomBuildingCode = Text(in.Option("--building").value_or("00"), "--building");
    issue.RoomFloorCode = Text(in.Option("--floor").value_or("01"), "--floor");
    issue.RoomNo = Text(in.Arguments[0], "ROOM");
    issue.GuestName = Text(in.Option("--guest").value_or(""), "--guest");
    std::tie(issue.CheckInDate, issue.CheckInTime) = DateAndTime(in.Arguments[1], "CHECKIN");
    std::tie(issue.CheckOutDate, issue.CheckOutTime) = DateAndTime(in.Arguments[2], "CHECKOUT");
    issue.IsCopy = in.Option("--copy").has_value();
    // Three states: true, false, or no value at all, which makes IssueCardRequest leave the
    // element out. Both options together were refused before this runs, so the order of the two
    // tests decides nothing.
    if (in.Option("--keep"))
        issue.KeepConnection = true;
    else if (in.Option("--no-keep"))
        issue.KeepConnection = false;
    command.Request = IssueCardRequest(issue);
}

void MemberWrite(const CommandInput& in, PmsCommand& command)
{
    MemberWriteArgs write;
    write.CardNo = Text(in.Arguments[0], "CARDNO");
    // Maps argument 1 to Text1, 2 to Text2 and 3 to Text3. The row's maximum of four arguments
    // keeps i - 1 at 2 or below; raising it would run past this array.
    std::string* texts[] = {&write.Text1, &write.Text2, &write.Text3};
    for (std::size_t i = 1; i < in.Arguments.size(); ++i)
        *texts[i - 1] = Text(in.Arguments[i], "TEXT" + std::to_string(i));
    // The request has one place for both values, so one would be lost silently. As a result a
    // write with a channel has only CARDNO as an argument, and its Text2 and Text3 stay empty.
    if (in.Channel && in.Arguments.size() > 1)
        throw PmsUsageError("--channel takes TEXT1's place: give one of the two");
    write.Channel = in.Channel;
    command.Request = MemberWriteRequest(write);
}

// A missing --flag is sent as 0, while a missing --channel stays absent and drops its element from
// the request.
void MemberRead(const CommandInput& in, PmsCommand& command)
{
    const auto flag = in.Option("--flag");
    command.Request = MemberReadRequest(flag ? Number<int>(*flag, "--flag", INT32_MIN, INT32_MAX) : 0, in.Channel);
}

void MemberPrint(const CommandInput& in, PmsCommand& command)
{
    // TEXT is checked before the password is fetched, so a bad TEXT is refused without consuming
    // any standard input.
    const std::string text = Text(in.Arguments[1], "TEXT");
    std::string password(in.Arguments[0]);
    if (password == "-") {
        // An empty std::function throws std::bad_function_call when called, which would reach the
        // user as something other than a usage error.
        if (!in.ReadSecret)
            throw PmsUsageError("PASSWORD - needs the password on standard input");
        password = in.ReadSecret();
    }
    // The password gets the same UTF-8 check whichever way it came. The error names only
    // "PASSWORD" and does not repeat its value.
    command.Request = MemberPrintRequest(Text(password, "PASSWORD"), text);
}

// Only notes the path. The file is not opened here, and Request stays empty.
void Send(const CommandInput& in, PmsCommand& command)
{
    command.RequestFile = std::string(in.Arguments[0]);
}

// A command whose request takes nothing from the command line.
template <std::string (*Request)()>
void Plain(const CommandInput&, PmsCommand& command)
{
    command.Request = Request();
}

// One row of the command table. Make runs only after the argument count has been found to lie
// between the two limits, both inclusive.
struct CommandInfo {
    PmsServerKind Kind;
    std::size_t LeastArguments;
    std::size_t MostArguments;
    void (*Make)(const CommandInput&, PmsCommand&);
};

// Built on first use and kept for the whole run. The keys are views of string literals, so they
// stay valid as long as the map does.
const std::map<std::string_view, CommandInfo>& Commands()
{
    static const std::map<std::string_view, CommandInfo> commands{
        {"issue", {PmsServerKind::Doorlock, 3, 3, Issue}},
        {"read", {PmsServerKind::Doorlock, 0, 0, Plain<ReadCardRequest>}},
        {"erase", {PmsServerKind::Doorlock, 0, 0, Plain<EraseCardRequest>}},
        {"guest", {PmsServerKind::Police, 0, 0, Plain<GuestRequest>}},
        {"member-write", {PmsServerKind::Member, 1, 4, MemberWrite}},
        {"member-read", {PmsServerKind::Member, 0, 0, MemberRead}},
        {"member-print", {PmsServerKind::Member, 2, 2, MemberPrint}},
        {"hand-issue", {PmsServerKind::Hand, 0, 0, Plain<HandIssueRequest>}},
        {"hand-read", {PmsServerKind::Hand, 0, 0, Plain<HandReadRequest>}},
        {"hand-erase", {PmsServerKind::Hand, 0, 0, Plain<HandEraseRequest>}},
        {"send", {PmsServerKind::Doorlock, 1, 1, Send}},
    };
    return commands;
}

// The options of single commands, with the commands that take them.
const std::map<std::string_view, std::vector<std::string_view>>& CommandOptions()
{
    // An option that is not listed here, such as --host or --raw, goes with every command. One
    // that belongs to several commands lists them all, as --channel does.
    static const std::map<std::string_view, std::vector<std::string_view>> options{
        {"--building", {"issue"}}, {"--floor", {"issue"}},   {"--guest", {"issue"}},
        {"--register", {"issue"}}, {"--copy", {"issue"}},    {"--keep", {"issue"}},
        {"--no-keep", {"issue"}},  {"--flag", {"member-read"}}, {"--channel", {"member-read", "member-write"}},
    };
    return options;
}

// Options that are followed by a value; those without one are listed in ParsePmsCommand's call of
// SplitCommandLine. A new option goes into one of the two lists, and into CommandOptions() if only
// some commands take it.
const std::set<std::string_view>& OptionsWithValue()
{
    static const std::set<std::string_view> options{"--host",  "--port",  "--timeout",  "--repeat", "--building",
                                                    "--floor", "--guest", "--register", "--flag",   "--channel"};
    return options;
}

// Refuses an option of one command given with another.
void CheckCommandOptions(const CommandLine& line, const std::string& name)
{
    // With "read --guest X", --guest is found with only "issue" beside it, so the command line is
    // refused rather than the option being ignored.
    for (const auto& [option, value] : line.Options) {
        const auto only = CommandOptions().find(option);
        if (only != CommandOptions().end() && std::find(only->second.begin(), only->second.end(), name) == only->second.end())
            throw PmsUsageError(std::string(option) + " does not go with " + name);
    }
}

// The options every command takes.
void ApplyConnectionOptions(const CommandLine& line, PmsCommand& command)
{
    // An option that is not given leaves PmsCommand's own default. For the port that is an empty
    // optional, which stays distinct from a chosen number.
    if (const auto host = line.Option("--host"))
        command.Host = Text(*host, "--host");
    if (const auto port = line.Option("--port"))
        command.Port = Number<std::uint16_t>(*port, "--port", 1, 65535);
    if (const auto timeout = line.Option("--timeout"))
        command.Timeout = ParseTimeout(*timeout);
    if (const auto repeat = line.Option("--repeat"))
        command.Repeat = Number<int>(*repeat, "--repeat", 1, 1000000);
    command.Raw = line.Option("--raw").has_value();
}

} // namespace

PmsCommand ParsePmsCommand(const std::vector<std::string_view>& args, const std::function<std::string()>& readSecret)
{
    PmsCommand command;
    const CommandLine line =
        SplitCommandLine(args, OptionsWithValue(), {"--raw", "--copy", "--keep", "--no-keep"});
    // Help comes before the checks of the command, so --help works with no command or an unknown
    // one. The other fields then keep their defaults.
    if (line.Help) {
        command.Help = true;
        return command;
    }
    if (line.Positional.empty())
        throw PmsUsageError("no command given");
    const auto found = Commands().find(line.Positional[0]);
    if (found == Commands().end())
        throw PmsUsageError("unknown command " + std::string(line.Positional[0]));
    const CommandInfo& info = found->second;
    command.Name = found->first;
    command.Kind = info.Kind;
    // "issue 0101 A B" leaves three arguments here. Channel starts empty and is filled in below,
    // before Make reads it.
    CommandInput input{line, {line.Positional.begin() + 1, line.Positional.end()}, std::nullopt, readSecret};
    if (input.Arguments.size() < info.LeastArguments || input.Arguments.size() > info.MostArguments)
        throw PmsUsageError("wrong number of arguments for " + command.Name);
    CheckCommandOptions(line, command.Name);

    ApplyConnectionOptions(line, command);
    if (line.Option("--keep") && line.Option("--no-keep"))
        throw PmsUsageError("--keep and --no-keep do not go together");
    if (const auto channel = line.Option("--channel"))
        input.Channel = Number<int>(*channel, "--channel", INT32_MIN, INT32_MAX);
    // Last on purpose: Make relies on the checks above, and for member-print it may read the
    // password, which should not happen for a command line that is refused anyway.
    info.Make(input, command);
    return command;
}

std::uint16_t DefaultPort(PmsServerKind kind, const TSysOption& options)
{
    // Kept in 32 bits until the range is checked: 70000 cast straight to 16 bits would become port
    // 4464. The starting 0 is out of range, so a kind that matches no case is refused too.
    std::int32_t port = 0;
    // Chosen together with the port so that the error can name the setting to correct.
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
