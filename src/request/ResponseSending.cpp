/*
 * Copies the text into one buffer with its terminator, so a single Write carries both, and absorbs
 * only std::system_error; other exceptions reach the caller.
 */
#include "request/ResponseSending.h"

#include "config/LogFile.h"
#include "request/MessageHandler.h"

#include <string>
#include <system_error>

void SendResponseText(TConnection& Connection, std::string_view ResponseText, TLogFile* WriteErrorLog)
{
    std::string bytes(ResponseText);
    bytes.push_back('\0');
    try {
        Connection.Write(bytes);
    } catch (const std::system_error& e) {
        if (WriteErrorLog)
            WriteErrorLog->Write(e.what());
    }
}
