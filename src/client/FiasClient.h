#pragma once

#include "client/FiasCommand.h"
#include "common/Clock.h"

#include <ostream>
#include <string>

// Runs "pmsclient fias" once its command is complete (ApplyFiasDefaults):
// waits for lockgate or connects to it, runs the session, prints each
// answer on out and everything else on err. The exit code: 0 every answer
// OK, 1 any answer not OK, 2 the link or an answer did not come.
int RunFiasClient(const FiasCommand& command, const Clock& clock, std::ostream& out, std::ostream& err);

// One answer for the terminal: its type, then one "ID: value" line per
// field; or, raw, the record text on one line.
std::string FiasAnswerText(const FiasRecord& answer, bool raw);
