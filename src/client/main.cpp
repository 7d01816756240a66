// pmsclient: the PMS side of the interface protocol on the command line.
#include "client/FiasClient.h"
#include "client/FiasCommand.h"
#include "client/PmsCommand.h"
#include "client/PmsConnection.h"
#include "client/PmsRequest.h"
#include "client/PmsResponse.h"
#include "common/SecretLine.h"
#include "common/SiteFolders.h"
#include "common/ProgramInfo.h"
#include "config/IniFile.h"
#include "config/SysOption.h"
#include "fias/FiasSettings.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Exit code of a run that ends without a usable answer. Fail returns it for each error it prints,
// and the loop in main stops on it.
constexpr int NoAnswer = 2;

int Fail(const std::string& message)
{
    std::fprintf(stderr, "pmsclient: %s\n", message.c_str());
    return NoAnswer;
}

std::string ReadRequestFile(const std::filesystem::path& file)
{
    // Binary mode and the stream iterators keep the bytes as they are, blanks and line ends
    // included; an empty file gives an empty request.
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw PmsUsageError("cannot read " + file.string());
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The first line of standard input, without its line end.
std::string ReadPasswordLine()
{
    std::optional<std::string> line = ReadSecretLine(std::cin, "Password: ");
    if (!line)
        throw PmsUsageError("no line on standard input");
    // A plain return of *line would copy the string, since *line is not the name of a local
    // variable.
    return std::move(*line);
}

// Prints one answer; its exit code.
int Report(const std::string& answer, bool raw)
{
    // Raw output comes before the parse, so an answer that PmsResponse rejects is still printed
    // once; the catch block prints it only when raw is off.
    if (raw)
        std::printf("%s\n", answer.c_str());
    try {
        const PmsResponse response = PmsResponse::Parse(answer);
        if (!raw)
            std::fputs(response.Readable().c_str(), stdout);
        return response.ExitCode();
    } catch (const PmsResponseError& e) {
        if (!raw)
            std::printf("%s\n", answer.c_str());
        return Fail(e.what());
    }
}

// "pmsclient fias ...": the key-card link, as the PMS's interface.
int RunFias(const std::vector<std::string_view>& args)
{
    FiasCommand command;
    try {
        command = ParseFiasCommand(args);
        if (command.Help) {
            std::fputs(FiasUsage, stdout);
            return 0;
        }
        // Option.ini is looked up only after the help check, so asking for help needs no site
        // folder.
        const std::filesystem::path ini = SiteFolders::FromEnvironment().Data / "Option.ini";
        ApplyFiasDefaults(command, FiasSettings::Load(IniFile(ini)), ini.string());
    } catch (const PmsUsageError& e) {
        return Fail(std::string(e.what()) + "\nTry 'pmsclient fias --help'.");
    }
    return RunFiasClient(command, SystemClock::Instance(), std::cout, std::cerr);
}

} // namespace

int main(int argc, char** argv)
{
    if (const std::optional<int> answered = AnswerHelpOrVersion(argc, argv, "pmsclient", PmsUsage))
        return *answered;
    // Checked before ParsePmsCommand sees the arguments; argv + 2 leaves out the program's name
    // and the word "fias".
    if (argc > 1 && std::string_view(argv[1]) == "fias")
        return RunFias(std::vector<std::string_view>(argv + 2, argv + argc));
    PmsCommand command;
    std::string request;
    std::uint16_t port = 0;
    try {
        // ReadPasswordLine goes in as a function, so standard input is read only if the parser
        // calls it.
        command = ParsePmsCommand(std::vector<std::string_view>(argv + 1, argv + argc), ReadPasswordLine);
        if (command.Help) {
            std::fputs(PmsUsage, stdout);
            return 0;
        }
        request = command.Name == "send" ? ReadRequestFile(command.RequestFile) : command.Request;
        // A port given on the command line wins, and Option.ini is then not read at all.
        if (command.Port)
            port = *command.Port;
        else {
            TSysOption options(SiteFolders::FromEnvironment().Data / "Option.ini", "");
            options.Load();
            port = DefaultPort(command.Kind, options);
        }
    } catch (const PmsUsageError& e) {
        return Fail(std::string(e.what()) + "\nTry 'pmsclient --help'.");
    }

    int exitCode = 0;
    int answered = 0;
    try {
        PmsConnection connection(command.Host, port, command.Timeout);
        // Framed once: each repeat sends the same bytes over the same connection.
        const std::string bytes = FrameRequest(request);
        for (int i = 1; i <= command.Repeat; ++i) {
            if (command.Repeat > 1 && !command.Raw)
                std::printf("--- answer %d of %d\n", i, command.Repeat);
            connection.Send(bytes);
            const int code = Report(connection.ReadResponse(), command.Raw);
            // Output to a pipe or file is buffered in blocks; flushing shows each answer before
            // the wait for the next one.
            std::fflush(stdout);
            // The worst code wins: answers with the codes 0, 1 and 0 end the run with 1.
            exitCode = std::max(exitCode, code);
            ++answered;
            if (code == NoAnswer)
                break;
        }
    } catch (const PmsConnectionError& e) {
        // When the third exchange fails, answered is 2 and the message says "after 2 answer(s)".
        // The run then returns NoAnswer, whatever codes the earlier answers gave.
        if (answered > 0)
            return Fail(std::string(e.what()) + " after " + std::to_string(answered) +
                        " answer(s): the door-lock server keeps a connection only while its keep-connection "
                        "flag is on (issue --keep), the other kinds never do");
        return Fail(e.what());
    }
    return exitCode;
}
