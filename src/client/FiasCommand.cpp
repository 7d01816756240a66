/*
 * Turns the words after "pmsclient fias" into a FiasCommand and each of its key commands into a
 * record for the link. ParseFiasCommand splits the words, reads the positional ones as key
 * commands and then applies the options; what nobody gave stays an empty optional.
 * ApplyFiasDefaults fills those optionals from the settings, so it has to run after parsing and
 * before the port, encoder code or code page is used. FiasKeyRecord then builds one record per key
 * command from the shared FiasCommand. Wrong input ends in a PmsUsageError whose message names the
 * option or command at fault.
 */
#include "client/FiasCommand.h"

#include "client/CommandLine.h"
#include "client/PmsCommand.h"
#include "common/Gbk.h"
#include "common/TextCompare.h"
#include "fias/FiasFields.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <map>
#include <set>
#include <tuple>

// The names and defaults in this text are written by hand: 60 seconds stands for the 60000 ms of
// FiasCommand::Timeout, PMSCLIENT for its Workstation. A change there, or in the tables below,
// needs one here. The text must not hold a closing parenthesis followed directly by a double
// quote, which would end the literal.
const char* const FiasUsage = R"(Usage: pmsclient fias [OPTIONS] [COMMAND...]

Plays the PMS's interface on the key-card link (FIAS): waits for lockgate
to connect (or connects to it), starts the link, sends one key record per
COMMAND back to back without waiting, prints each answer as it comes, ends
the link and exits with
  0  every answer's status (AS) is OK
  1  any answer's status is not OK (BY busy, UR cannot be done, ...)
  2  the link did not come up, an answer did not come within the timeout,
     lockgate ended the link, or the command line is wrong
Without a COMMAND it only starts the link and ends it again.

Commands (several may follow one another):
  new ROOM [DEPARTURE]        a new card; earlier cards of the room stop
                              working. DEPARTURE is YYMMDD (lockgate takes
                              today without it)
  duplicate ROOM [DEPARTURE]  one more card; earlier cards keep working
  oneshot ROOM [DEPARTURE]    a card for one use
  delete ROOM                 cancel the card on the encoder
  read                        read the card on the encoder

Options:
  --listen [HOST:]PORT  wait for lockgate (in Client mode) on this port;
                        HOST defaults to 127.0.0.1 (0.0.0.0 for every
                        address), PORT 0 takes any free port. The port
                        is printed on standard error
  --connect HOST:PORT   connect to lockgate in Server mode instead
                        (without either: [Fias] Port of Option.ini beside
                        pmsclient; listening, or connecting when its Mode
                        is Server)
  --port-file FILE      write the port listened on to FILE
  --kc CODE             encoder code (default [Fias] EncoderCode)
  --ws NAME             workstation (default PMSCLIENT)
  --guest NAME          guest name (GN)
  --reservation NO      reservation number (G#)
  --time HH:MM          departure time (DT; lockgate takes its
                        DepartureTime without it)
  --code-page GBK|UTF-8 text on the link (default [Fias] CodePage, or GBK)
  --timeout SECONDS     longest wait for the connection, for the link to
                        come up and for each answer (default 60; fractions
                        as 0.5, or milliseconds as 500ms)
  --verbose             print every record sent and received on standard
                        error ("> " sent, "< " received), and the
                        answers ignored there because their KC, WS or G#
                        are not those of a record sent (another desk's)
  --raw                 print the answers as record texts instead of one
                        line per field
  -h, --help            this text

Examples:
    pmsclient fias new 415 261218 --guest 张三 --reservation 88412
    pmsclient fias --listen 5010 new 415 duplicate 415
    pmsclient fias read
    pmsclient fias delete 415
    pmsclient fias --connect 127.0.0.1:5010 --kc 2 read

A lockgate that routes ([FiasDesks]) passes each record to the desk of its
encoder code: one run per desk, --kc choosing it, on the router's port:
    pmsclient fias --listen 5010 --kc 2 new 415 261218
    pmsclient fias --listen 5010 --kc 3 read
)";

namespace {

// Serves two purposes: it gives the kind of a command word, and it tells ParseKeyCommand whether
// the word after a room starts the next command. A word added here can therefore no longer stand
// where a DEPARTURE may.
const std::map<std::string_view, FiasKeyCommand::Kind>& Commands()
{
    using Kind = FiasKeyCommand::Kind;
    static const std::map<std::string_view, Kind> commands{
        {"new", Kind::New},       {"duplicate", Kind::Duplicate}, {"oneshot", Kind::OneShot},
        {"delete", Kind::Delete}, {"read", Kind::Read},
    };
    return commands;
}

// SplitCommandLine gets this set apart from --verbose and --raw, which carry no value. A new
// option that takes one belongs here as well as in the Apply function that reads it.
const std::set<std::string_view>& OptionsWithValue()
{
    static const std::set<std::string_view> options{"--listen", "--connect",     "--port-file", "--kc",
                                                    "--ws",     "--guest",       "--reservation", "--time",
                                                    "--code-page", "--timeout"};
    return options;
}

// Checks a text from the command line before it becomes a field of a record or a host name; what
// names the option in the message. Empty text passes, so callers that need a value, such as ROOM
// and --kc, check for that themselves.
std::string FieldText(std::string_view text, std::string_view what)
{
    if (!IsValidUtf8(text))
        throw PmsUsageError(std::string(what) + " is not UTF-8 text");
    // The cast matters where char is signed: the first byte of 张, 0xE5, would be -27 there, count
    // as less than 0x20, and every Chinese guest name would be refused.
    const bool control = std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
    // The record's separator or a control byte would end the field early.
    if (control || text.find('|') != std::string_view::npos)
        throw PmsUsageError(std::string(what) + " must not hold '|' or control characters: " + std::string(text));
    return std::string(text);
}

// Accepts plain decimal digits only. The test of end refuses "5010x", from_chars itself refuses an
// empty text, a sign or a number too large for unsigned, and the range test refuses 70000. The
// caller sets least: 0 for listening, where it means any free port, and 1 for connecting.
std::uint16_t Port(std::string_view text, std::string_view what, std::uint16_t least)
{
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < least || value > 65535)
        throw PmsUsageError(std::string(what) + " needs a port from " + std::to_string(least) +
                            " to 65535: " + std::string(text));
    return static_cast<std::uint16_t>(value);
}

// "HOST:PORT" (or "[v6]:PORT"); HOST optional when a default is given.
std::pair<std::string, std::uint16_t> HostAndPort(std::string_view text, std::string_view what,
                                                  std::optional<std::string_view> defaultHost, std::uint16_t least)
{
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) {
        if (!defaultHost)
            throw PmsUsageError(std::string(what) + " needs HOST:PORT: " + std::string(text));
        return {std::string(*defaultHost), Port(text, what, least)};
    }
    std::string_view host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    // The default host stands in only when there is no colon at all; ":5010" is refused even for
    // --listen.
    if (host.empty())
        throw PmsUsageError(std::string(what) + " has no host: " + std::string(text));
    return {FieldText(host, what), Port(text.substr(colon + 1), what, least)};
}

// One key command and what follows it, from positional[i] on; i moves past
// them.
FiasKeyCommand ParseKeyCommand(const std::vector<std::string_view>& positional, std::size_t& i)
{
    using Kind = FiasKeyCommand::Kind;
    // The caller guarantees that i is inside positional. On return i is at least one further,
    // which ends the caller's loop.
    const auto found = Commands().find(positional[i]);
    if (found == Commands().end())
        throw PmsUsageError("unknown command " + std::string(positional[i]));
    const std::string name(found->first);
    FiasKeyCommand key;
    key.What = found->second;
    ++i;
    if (key.What != Kind::Read) {
        if (i == positional.size())
            throw PmsUsageError(name + " needs a ROOM");
        // The word after the command is the room whatever it says, even if it is also a command
        // word: "new read" asks for a card for room "read".
        key.Room = FieldText(positional[i++], "ROOM");
        if (key.Room.empty())
            throw PmsUsageError(name + " needs a ROOM");
    }
    const bool takesDeparture = key.What == Kind::New || key.What == Kind::Duplicate || key.What == Kind::OneShot;
    // A word that is no command must be the departure here, so a mistyped date is reported as such
    // and not as an unknown command. In "new 415 duplicate 415" the third word is a command, and
    // the first card gets no departure. After "delete 415" a date is not taken; it comes up as the
    // next command and is refused as unknown.
    if (takesDeparture && i < positional.size() && !Commands().contains(positional[i])) {
        // The parsed date serves only as a check; the record carries the six digits as typed.
        if (!ParseFiasDate(positional[i]))
            throw PmsUsageError("DEPARTURE of " + name + " must be a date YYMMDD: " + std::string(positional[i]));
        key.Departure = std::string(positional[i++]);
    }
    return key;
}

// Where pmsclient meets lockgate: --listen, --connect, --port-file.
void ApplyPlaceOptions(const CommandLine& line, FiasCommand& command)
{
    // Both options write Host and Port, so the second would silently replace the first without
    // this check.
    if (line.Option("--listen") && line.Option("--connect"))
        throw PmsUsageError("--listen and --connect do not go together");
    if (const auto listen = line.Option("--listen"))
        std::tie(command.Host, command.Port) = HostAndPort(*listen, "--listen", "127.0.0.1", 0);
    if (const auto connect = line.Option("--connect")) {
        // Listening is the default of FiasCommand, so --connect is the only option that has to
        // change it.
        command.Listen = false;
        std::tie(command.Host, command.Port) = HostAndPort(*connect, "--connect", std::nullopt, 1);
    }
    if (const auto file = line.Option("--port-file")) {
        if (line.Option("--connect"))
            throw PmsUsageError("--port-file goes with listening, not with --connect");
        command.PortFile = std::string(*file);
    }
}

// The fields the key records carry: --kc, --ws, --guest, --reservation, --time.
void ApplyRecordOptions(const CommandLine& line, FiasCommand& command)
{
    if (const auto kc = line.Option("--kc")) {
        command.EncoderCode = FieldText(*kc, "--kc");
        // An empty code would still fill the optional, and ApplyFiasDefaults would then not take
        // the one from the settings.
        if (command.EncoderCode->empty())
            throw PmsUsageError("--kc must not be empty");
    }
    if (const auto ws = line.Option("--ws"))
        command.Workstation = FieldText(*ws, "--ws");
    // An empty --guest or --reservation has the same effect as none: FiasKeyRecord leaves out GN
    // or G# when the text is empty. WS differs, as it is added even when empty.
    if (const auto guest = line.Option("--guest"))
        command.Guest = FieldText(*guest, "--guest");
    if (const auto reservation = line.Option("--reservation"))
        command.Reservation = FieldText(*reservation, "--reservation");
    if (const auto time = line.Option("--time")) {
        if (!IsFiasHourMinute(*time))
            throw PmsUsageError("--time must be HH:MM: " + std::string(*time));
        command.DepartureTime = std::string(*time);
    }
}

// How the run goes: --code-page, --timeout, --verbose, --raw.
void ApplyRunOptions(const CommandLine& line, FiasCommand& command)
{
    if (const auto codePage = line.Option("--code-page")) {
        if (EqualsIgnoringCase(*codePage, "GBK"))
            command.CodePage = FiasSettings::LinkCodePage::Gbk;
        else if (EqualsIgnoringCase(*codePage, "UTF-8") || EqualsIgnoringCase(*codePage, "UTF8"))
            command.CodePage = FiasSettings::LinkCodePage::Utf8;
        else
            throw PmsUsageError("--code-page must be GBK or UTF-8: " + std::string(*codePage));
    }
    if (const auto timeout = line.Option("--timeout"))
        command.Timeout = ParseTimeout(*timeout);
    command.Verbose = line.Option("--verbose").has_value();
    command.Raw = line.Option("--raw").has_value();
}

} // namespace

FiasCommand ParseFiasCommand(const std::vector<std::string_view>& args)
{
    FiasCommand command;
    const CommandLine line = SplitCommandLine(args, OptionsWithValue(), {"--verbose", "--raw"});
    // Help wins over the checks below: with it, a missing room or a wrong port is not reported.
    if (line.Help) {
        command.Help = true;
        return command;
    }
    // No increment here, as ParseKeyCommand moves i itself: for "new 415 261218 read" i goes from
    // 0 to 3 to 4. Without positional words Keys stays empty and the run only starts and ends the
    // link.
    for (std::size_t i = 0; i < line.Positional.size();)
        command.Keys.push_back(ParseKeyCommand(line.Positional, i));
    ApplyPlaceOptions(line, command);
    ApplyRecordOptions(line, command);
    ApplyRunOptions(line, command);
    return command;
}

void ApplyFiasDefaults(FiasCommand& command, const FiasSettings& settings, const std::string& iniName)
{
    // Tests whether a port was given, not whether it is zero: "--listen 0" sets the optional to 0
    // and keeps the settings' port, mode and host out.
    if (!command.Port) {
        if (settings.Mode == FiasSettings::LinkMode::Off) {
            // The problems found while reading the settings are added to the message, since they
            // may explain why the link is off.
            std::string why = "the key-card link is off in " + iniName;
            for (const std::string& problem : settings.Problems)
                why += "; " + problem;
            throw PmsUsageError(why + " (give --listen PORT or --connect HOST:PORT)");
        }
        command.Port = settings.Port;
        // lockgate listens in Server mode: pmsclient goes to it.
        if (settings.Mode == FiasSettings::LinkMode::Server) {
            command.Listen = false;
            command.Host = settings.Host.empty() ? "127.0.0.1" : settings.Host;
        }
    }
    // Applies whether or not the place came from the command line, so "--listen 5010" alone still
    // uses the settings' encoder code.
    if (!command.EncoderCode) {
        if (settings.EncoderCode.empty())
            throw PmsUsageError("no encoder code: give --kc or set [Fias] EncoderCode in " + iniName);
        command.EncoderCode = settings.EncoderCode;
    }
    // With the link off the settings' code page is not consulted and GBK is used. From here on
    // Port, EncoderCode and CodePage all hold a value.
    if (!command.CodePage)
        command.CodePage = settings.Mode == FiasSettings::LinkMode::Off ? FiasSettings::LinkCodePage::Gbk
                                                                         : settings.CodePage;
}

// "new 415 261218" with encoder code 2 gives a KR with KC 2, KT N, RN 415, WS PMSCLIENT and GD
// 261218, then the time stamp. FiasSession::Exchange later finds the answer by the KC, WS and G#
// set here, so leaving one out makes that match looser.
FiasRecord FiasKeyRecord(const FiasKeyCommand& key, const FiasCommand& command, DateTime now)
{
    using Kind = FiasKeyCommand::Kind;
    const std::string kc = command.EncoderCode.value_or("");
    const auto reservation = [&](FiasRecord& record) {
        if (!command.Reservation.empty())
            record.Add("G#", command.Reservation);
    };
    FiasRecord record(key.What == Kind::Delete ? "KD" : key.What == Kind::Read ? "KZ" : "KR");
    switch (key.What) {
    case Kind::New:
    case Kind::Duplicate:
    case Kind::OneShot:
        record.Add("KC", kc)
            .Add("KT", key.What == Kind::New ? "N" : key.What == Kind::Duplicate ? "D" : "O")
            .Add("RN", key.Room)
            .Add("WS", command.Workstation);
        reservation(record);
        if (!command.Guest.empty())
            record.Add("GN", command.Guest);
        if (!key.Departure.empty())
            record.Add("GD", key.Departure);
        if (!command.DepartureTime.empty())
            record.Add("DT", command.DepartureTime);
        break;
    case Kind::Delete:
        record.Add("KC", kc).Add("RN", key.Room).Add("WS", command.Workstation);
        reservation(record);
        break;
    case Kind::Read:
        record.Add("KC", kc).Add("WS", command.Workstation);
        break;
    }
    AddFiasTimeStamp(record, now);
    return record;
}
