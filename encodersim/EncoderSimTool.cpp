// encodersim: shows and steers the simulated encoder that the library in
// the same folder uses.

#include "SimFunctions.h"
#include "SimState.h"
#include "common/Gbk.h"
#include "common/SiteFolders.h"
#include "common/ProgramInfo.h"
#include "config/InstallSettings.h"

#include <charconv>
#include <cstdio>
#include <exception>
#include <iostream>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr const char* Usage = R"(usage: encodersim COMMAND [ARGUMENTS]

Shows and steers the stand-in encoder that the encoder library beside it
uses; its state lives in encodersim.db in the site's data folder: the
program folder (the folder of the encodersim binary) unless chosen with
--data-dir DIR or LOCKGATE_DATA_DIR.

Commands:
  encodersim status                              the device and the card, as key=value lines
  encodersim card blank|none                     put a blank card on the encoder / take the card away
  encodersim fail FUNCTION CODE MESSAGE [COUNT]  the next COUNT (1) calls of FUNCTION fail with CODE and MESSAGE
  encodersim serial TEXT                         the next GetCardSnrAfterEncode returns TEXT
  encodersim delay FUNCTION MS                   every call of FUNCTION takes MS milliseconds (0 clears)
  encodersim journal                             every library call since the last reset
  encodersim reset                               a blank card, no faults, no delays, an empty journal
  encodersim account USER [PASSWORD]             creates or changes an account of the lock database
                                                 (without PASSWORD: Install.ini's LockDbPassword;
                                                 "-": the first line of standard input)
  encodersim --help                              this text
  encodersim --version                           the program's name and version
)";

// A command line the user has to correct: main answers it with the usage text and exit code 2,
// where other failures give 1.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The whole text has to be a number that fits Integer and is not below minimum: "5x" stops before
// the end, "+5" and " 5" do not parse at all, and "0" with a minimum of 1 parses but is refused.
template <typename Integer>
Integer ParseInteger(std::string_view text, std::string_view what, Integer minimum)
{
    Integer value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < minimum)
        throw UsageError(std::string(what) + " is not a valid number: " + std::string(text));
    return value;
}

std::string_view Function(std::string_view name)
{
    // A misspelt name would otherwise be stored as a fault or delay that no library call ever
    // looks up.
    if (!IsSimFunction(name))
        throw UsageError("unknown function: " + std::string(name));
    return name;
}

// The state file holds UTF-8, which the library turns into GBK when it fills a caller's buffer, so
// other text is refused here.
std::string_view Utf8(std::string_view text, std::string_view what)
{
    if (!IsValidUtf8(text))
        throw UsageError(std::string(what) + " is not UTF-8 text");
    return text;
}

void Print(const std::vector<std::string>& lines)
{
    for (const std::string& line : lines)
        std::printf("%s\n", line.c_str());
}

// Each command checks its argument count before it constructs SimState, because that opens the
// state file, and creates or upgrades it, even for a command that only shows something. The
// SimState is a temporary, so the connection is closed again at the end of its statement.
void Run(const std::vector<std::string_view>& args, const std::filesystem::path& folder)
{
    if (args.empty())
        throw UsageError("no command given");
    const std::string_view command = args[0];
    // Without the command itself: "card blank" gives 1, and the arguments start at args[1].
    const std::size_t count = args.size() - 1;
    const auto expect = [&](std::size_t least, std::size_t most) {
        if (count < least || count > most)
            throw UsageError("wrong number of arguments for " + std::string(command));
    };
    if (command == "status") {
        expect(0, 0);
        Print(SimState(folder).Status());
    } else if (command == "card") {
        expect(1, 1);
        if (args[1] != "blank" && args[1] != "none")
            throw UsageError("card takes blank or none");
        SimState(folder).PutCard(args[1] == "none" ? EncoderCard::Kind::None : EncoderCard::Kind::Blank);
    } else if (command == "fail") {
        expect(3, 4);
        const std::string_view function = Function(args[1]);
        // The type's own lowest value as minimum leaves the sign free: -5 is a valid CODE, while
        // 3000000000 does not fit 32 bits and is refused.
        const SimFault fault{ParseInteger<std::int32_t>(args[2], "CODE", std::numeric_limits<std::int32_t>::min()),
                             std::string(Utf8(args[3], "MESSAGE"))};
        const std::int64_t times = count == 4 ? ParseInteger<std::int64_t>(args[4], "COUNT", 1) : 1;
        SimState(folder).SetFault(function, fault, times);
    } else if (command == "serial") {
        expect(1, 1);
        SimState(folder).SetSerialOverride(Utf8(args[1], "TEXT"));
    } else if (command == "delay") {
        expect(2, 2);
        const std::string_view function = Function(args[1]);
        // 0 is let through because SetDelay takes it as the order to remove the delay.
        SimState(folder).SetDelay(function, ParseInteger<std::int64_t>(args[2], "MS", 0));
    } else if (command == "journal") {
        expect(0, 0);
        Print(SimState(folder).JournalLines());
    } else if (command == "reset") {
        expect(0, 0);
        SimState(folder).Reset();
    } else if (command == "account") {
        expect(1, 2);
        std::string password;
        if (count == 2 && args[2] == "-") {
            // From standard input's first line: out of the process list.
            std::getline(std::cin, password);
            // getline removes the line feed only, so a line ending in CR LF would leave the CR as
            // the password's last character.
            if (!password.empty() && password.back() == '\r')
                password.pop_back();
            // Reached for an empty first line and for an input that ends at once. It is no
            // UsageError, so the usage text is not printed.
            if (password.empty())
                throw std::runtime_error("no password on standard input");
            Utf8(password, "PASSWORD");  // throws for text that is no UTF-8
        } else if (count == 2)
            password = Utf8(args[2], "PASSWORD");
        else {
            password = InstallSettings::Load(folder).LockDbPassword;
            if (password.empty())
                throw std::runtime_error("Install.ini in " + folder.string() + " has no [Install] LockDbPassword");
        }
        SimState(folder).SetAccount(Utf8(args[1], "USER"), password);
    } else
        throw UsageError("unknown command: " + std::string(command));
}

} // namespace

int main(int argc, char** argv)
{
    // Answered before a folder is chosen or a state file opened, so help works without either.
    if (const std::optional<int> answered = AnswerHelpOrVersion(argc, argv, "encodersim", Usage))
        return *answered;
    try {
        const SiteFolders folders = SiteFolders::Choose(argc, argv);
        // Run knows no --data-dir option, so that option and its value must be gone from argv by
        // now.
        Run(std::vector<std::string_view>(argv + 1, argv + argc), folders.Data);
        return 0;
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "encodersim: %s\n%s", e.what(), Usage);
        return 2;
    } catch (const UsageError& e) {
        // Has to stand before the std::exception handler, which would otherwise catch it and
        // return 1.
        std::fprintf(stderr, "encodersim: %s\n%s", e.what(), Usage);
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "encodersim: %s\n", e.what());
        return 1;
    }
}
