#pragma once

#include <string>

// How an encoder host process ended, from its wait status, for the log
// and the operator: "退出码 N" or "信号 N". A host stopped by the kernel's
// system-call filter (SIGSYS: a seccomp filter such as the unit's
// SystemCallArchitectures= and SystemCallFilter=) is told so, with the
// drop-in that a 32-bit Windows library under systemd needs.
std::string HostEndText(int waitStatus);
