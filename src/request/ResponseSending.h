#pragma once

#include <string_view>

class TConnection;
class TLogFile;

// Writes a response text and one NUL byte on the connection in one write;
// nothing is retried. The kinds differ in what a failed write leaves
// behind: WriteErrorLog takes the error's message, and with none the error
// is dropped.
void SendResponseText(TConnection& Connection, std::string_view ResponseText, TLogFile* WriteErrorLog);
