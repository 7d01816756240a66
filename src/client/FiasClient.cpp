/*
 * Runs one client session: it gets a connection by listening or by connecting, starts the session,
 * sends one request per key command and prints each answer as it arrives. The listening and
 * connecting paths differ only in how the connection is made, and meet in the same FiasSession.
 * Answers go to one stream and everything about the connection to the other, so the output can be
 * read by a script. The result is an exit code.
 */
#include "client/FiasClient.h"

#include "client/FiasListener.h"
#include "client/FiasSession.h"
#include "client/PmsConnection.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>

namespace {

constexpr int AllOk = 0;
constexpr int NotOk = 1;
constexpr int NoAnswer = 2;

// Written under another name and renamed, so that whoever waits for the
// file never reads half a number.
void WritePortFile(const std::filesystem::path& file, std::uint16_t port)
{
    const std::filesystem::path partial = file.string() + ".partial";
    {
        // The inner block closes the file before the rename, which Windows may refuse for a file
        // that is still open.
        std::ofstream out(partial, std::ios::trunc);
        out << port << '\n';
        // Flushing here brings out a failed write, such as on a full disk, before the file gets
        // its final name.
        if (!out.flush())
            throw PmsConnectionError("cannot write " + partial.string());
    }
    std::error_code error;
    std::filesystem::rename(partial, file, error);
    if (error)
        throw PmsConnectionError("cannot write " + file.string() + ": " + error.message());
}

} // namespace

// Raw gives the record as one line; otherwise the type comes first, then one "id: value" line per
// field.
std::string FiasAnswerText(const FiasRecord& answer, bool raw)
{
    if (raw)
        return answer.Text() + "\n";
    std::string text = answer.Type() + "\n";
    for (const auto& [id, value] : answer.Fields())
        text += id + ": " + value + "\n";
    return text;
}

int RunFiasClient(const FiasCommand& command, const Clock& clock, std::ostream& out, std::ostream& err)
{
    const FiasSettings::LinkCodePage codePage = command.CodePage.value_or(FiasSettings::LinkCodePage::Gbk);
    int exitCode = AllOk;
    std::size_t answered = 0;
    try {
        std::unique_ptr<FiasConnection> connection;
        if (command.Listen) {
            FiasListener listener(command.Host, command.Port.value_or(0), command.Timeout);
            err << "pmsclient: waiting for lockgate on " << listener.Address() << std::endl;
            // Written once the listener exists and before the wait in Accept, so that whoever
            // reads the file can connect. The number comes from the listener, not from the
            // command, which may have left it out.
            if (!command.PortFile.empty())
                WritePortFile(command.PortFile, listener.Port());
            connection = listener.Accept(command.Timeout, codePage);
        } else {
            const std::uint16_t port = command.Port.value_or(0);
            connection = std::make_unique<FiasConnection>(PmsConnection::Connect(command.Host, port, command.Timeout),
                                                          command.Host + ":" + std::to_string(port), codePage);
        }
        if (command.Verbose)
            err << "pmsclient: connected with " << connection->Peer() << std::endl;

        // Records and ignored answers only with --verbose; skipped input
        // always.
        const auto trace = [&](FiasSession::TraceKind kind, std::string_view line) {
            if (kind == FiasSession::TraceKind::Record && command.Verbose)
                err << line << std::endl;
            else if (kind == FiasSession::TraceKind::Ignored && command.Verbose)
                err << "pmsclient: " << line << std::endl;
            else if (kind == FiasSession::TraceKind::Skipped)
                err << "pmsclient: " << line << std::endl;
        };
        FiasSession session(*connection, command.Timeout, clock, trace);
        // Has to come before Exchange; the flag tells the session which side opened the
        // connection.
        session.Start(command.Listen);
        std::vector<FiasRecord> requests;
        for (const FiasKeyCommand& key : command.Keys)
            requests.push_back(FiasKeyRecord(key, command, clock.Now()));
        session.Exchange(requests, [&](const FiasRecord& answer) {
            ++answered;
            // The heading appears only when there are several requests, and not in raw mode, where
            // it would mix with the records.
            if (requests.size() > 1 && !command.Raw)
                out << "--- answer " << answered << " of " << requests.size() << "\n";
            out << FiasAnswerText(answer, command.Raw) << std::flush;
            // One refused request decides the exit code; a later OK does not set it back.
            if (answer.Value("AS") != "OK")
                exitCode = NotOk;
        });
        session.End();
    } catch (const PmsConnectionError& e) {
        err << "pmsclient: " << e.what() << std::endl;
        // Replaces the code collected so far, even if some answers had already been printed.
        // Exceptions of other types pass through to the caller.
        return NoAnswer;
    }
    return exitCode;
}
