// The exception report: what firmware prints when the processor faults, for the host.
#include "Fault.h"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "Platform/Host/DebugUart.h"
#include "Platform/Host/HostAssert.h"

namespace {

// A copy of the caller's path, made at install time so that the handler relies on no caller
// memory. An empty string means there is no log to append to.
char mSerialLogPath[4096];
void (*mCleanup)() = nullptr;
alignas(16) char mAlternateStack[64 * 1024];

// Only SIGSEGV looks at the code: SEGV_ACCERR means the page is mapped but its protection forbids
// the access.
const char *Describe(int Signal, int Code) {
  if (Signal == SIGSEGV) {
    return Code == SEGV_ACCERR ? "access violation (page protection)" : "access to unmapped memory";
  }
  if (Signal == SIGBUS) {
    return "bus error (misaligned or beyond a mapping)";
  }
  if (Signal == SIGILL) {
    return "undefined instruction";
  }
  if (Signal == SIGFPE) {
    return "arithmetic exception";
  }
  return "exception";
}

// write may accept only part of the text, so the rest is offered again. An error or a zero count
// drops the remainder, as there is nowhere left to report it.
void WriteAll(int Fd, const char *Text, size_t Length) {
  while (Length > 0) {
    const ssize_t Written = write(Fd, Text, Length);
    if (Written <= 0) {
      return;
    }
    Text += Written;
    Length -= size_t(Written);
  }
}

void OnFault(int Signal, siginfo_t *Info, void *Context) {
  // Comes before any output, so that the report reaches a terminal already put back.
  if (mCleanup != nullptr) {
    mCleanup();
  }
  char Report[512];
  const int Length = std::snprintf(Report, sizeof(Report),
                                   "\r\n!!!! Synchronous exception: %s (%s) at address 0x%016lx !!!!\r\n"
                                   "!!!! The platform stopped; exit status %d !!!!\r\n",
                                   Describe(Signal, Info->si_code), strsignal(Signal),
                                   static_cast<unsigned long>(reinterpret_cast<uintptr_t>(Info->si_addr)),
                                   kPlatformExceptionExitCode);
  WriteAll(STDERR_FILENO, Report, size_t(Length));
  // What the images already sent must reach the log before the report does.
  DebugUart::Instance().FlushLog();
  if (mSerialLogPath[0] != 0) {
    const int Fd = open(mSerialLogPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (Fd >= 0) {
      WriteAll(Fd, Report, size_t(Length));
      close(Fd);
    }
  }
  // _exit skips atexit handlers and static destructors, which would otherwise run on the state the
  // fault interrupted.
  _exit(kPlatformExceptionExitCode);
}

}  // namespace

void PlatformInstallFaultHandlers(const char *SerialLogPath) {
  // Cleared first, so a later call without a path also drops the log of an earlier one.
  mSerialLogPath[0] = 0;
  if (SerialLogPath != nullptr) {
    std::snprintf(mSerialLogPath, sizeof(mSerialLogPath), "%s", SerialLogPath);
  }
  stack_t Stack{};
  Stack.ss_sp = mAlternateStack;
  Stack.ss_size = sizeof(mAlternateStack);
  sigaltstack(&Stack, nullptr);
  struct sigaction Action{};
  Action.sa_sigaction = OnFault;
  Action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  // Nothing extra is blocked, but the signal being handled is, since SA_NODEFER is not set: a
  // second fault of the same kind inside the handler kills the process instead of recursing.
  sigemptyset(&Action.sa_mask);
  for (int Signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) {
    sigaction(Signal, &Action, nullptr);
  }
}

// An assertion stop ends the run as a fault does, so it gets the same cleanup.
void PlatformSetFaultCleanup(void (*Cleanup)()) {
  mCleanup = Cleanup;
  HostSetStopCleanup(Cleanup);
}
