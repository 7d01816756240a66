#pragma once

#include "server/InterfaceService.h"

#include <string>

// Operator messages for the journal: each line of the text with the
// priority prefix ("<3>" .. "<6>") that journald reads from a service's
// standard error, in UTF-8.
std::string JournalText(const OperatorMessage& message);

// Writes the message to standard error in one write, so that lines of
// several threads never mix.
void WriteToJournal(const OperatorMessage& message);
