#pragma once

// Whether this process is stopping: a service manager's stop signals every
// process of the service, the encoder host among them, and a host that
// ends then is part of the stop, not a failure to report. The program
// marks the stop as it takes its termination signal; a signal still
// pending (blocked, not taken yet) counts too.
void MarkProcessStopping();
bool ProcessStopping();
