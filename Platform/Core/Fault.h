// Exceptions: an access to unmapped memory (SIGSEGV, SIGBUS) or an illegal instruction ends
// the run with an exception report on stderr and the serial log, and exit status
// kPlatformExceptionExitCode, instead of killing the process silently.
#pragma once

constexpr int kPlatformExceptionExitCode = 0xEC;

// Installs the handlers (on an alternate stack, so a stack overflow is reported too).
// SerialLogPath, when given, receives the report as well.
void PlatformInstallFaultHandlers(const char *SerialLogPath = nullptr);
// Runs first in the handler (it must be async-signal-safe): puts the host terminal back.
void PlatformSetFaultCleanup(void (*Cleanup)());
