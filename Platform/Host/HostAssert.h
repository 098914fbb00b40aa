// Where an image stops after an assertion report.  On the host the report is already on
// the debug UART; the stop copies it to stderr (for death tests), flushes the serial log and
// ends the process with kHostAssertionExitCode, unless a test has "attached a debugger",
// in which case the stop returns and the library routine carries on to its error status.
#pragma once

#include <Base.h>
#include <HostSeam.h>

#include <string>
#include <vector>

constexpr int kHostAssertionExitCode = 0xAE;

void HostSetDebuggerAttached(bool Attached);
// Runs right before a stop ends the process (the runner puts the terminal back).
void HostSetStopCleanup(void (*Cleanup)());
bool HostDebuggerAttached();
// Stops that returned because a debugger was attached.
UINT64 HostAssertionStops();

// Attaches the debugger for its scope and collects the assertion reports written meanwhile:
//
//   ScopedAssertCapture Capture;
//   EXPECT_EQ(DivU64x32(9, 0), 0u);
//   EXPECT_EQ(Capture.Expressions(), std::vector<std::string>{"Divisor != 0"});
class ScopedAssertCapture {
 public:
  ScopedAssertCapture();
  ~ScopedAssertCapture();
  ScopedAssertCapture(const ScopedAssertCapture &) = delete;
  ScopedAssertCapture &operator=(const ScopedAssertCapture &) = delete;

  // Everything the debug UART sent since the capture began.
  std::string Text() const;
  // Each "ASSERT [Module] File(Line): Expression" line, without its line end.
  std::vector<std::string> Lines() const;
  // The expression text of each report, in order.
  std::vector<std::string> Expressions() const;
  // Number of assertion stops (each report ends in one).
  UINT64 Count() const;

 private:
  bool mWasAttached;
  UINTN mTranscriptStart;
  UINT64 mStopsStart;
};
