/*
 * Ends or resumes the run after an assertion report, depending on one process-wide flag. Without a
 * debugger, the text not yet taken from the UART goes to stderr and the process exits; with one,
 * the stop is only counted. A capture sets the flag, remembers where the transcript and the
 * counter stood, and later reads its reports as the difference from those marks.
 */
#include "HostAssert.h"

#include <unistd.h>

#include <cstdio>

#include "DebugUart.h"

namespace {

bool mDebuggerAttached = false;
UINT64 mStops = 0;
void (*mStopCleanup)() = nullptr;

}  // namespace

extern "C" void HostAssertionStop(void) {
  DebugUart &Uart = DebugUart::Instance();
  if (mDebuggerAttached) {
    mStops++;
    return;
  }
  const std::string Report = Uart.TakeNewText();
  std::fwrite(Report.data(), 1, Report.size(), stderr);
  std::fflush(stderr);
  Uart.FlushLog();
  // _exit skips atexit handlers and destructors, so whatever must still be restored has to happen
  // in this hook.
  if (mStopCleanup != nullptr) {
    mStopCleanup();
  }
  // No exit handlers: the machine stops where it is.
  _exit(kHostAssertionExitCode);
}

void HostSetDebuggerAttached(bool Attached) { mDebuggerAttached = Attached; }

void HostSetStopCleanup(void (*Cleanup)()) { mStopCleanup = Cleanup; }

bool HostDebuggerAttached() { return mDebuggerAttached; }

UINT64 HostAssertionStops() { return mStops; }

ScopedAssertCapture::ScopedAssertCapture()
    : mWasAttached(mDebuggerAttached),
      mTranscriptStart(DebugUart::Instance().Transcript().size()),
      mStopsStart(mStops) {
  mDebuggerAttached = true;
}

// Putting back the saved value, not false, lets captures nest.
ScopedAssertCapture::~ScopedAssertCapture() { mDebuggerAttached = mWasAttached; }

std::string ScopedAssertCapture::Text() const {
  const std::string &Transcript = DebugUart::Instance().Transcript();
  // A Reset inside the scope starts the transcript again.
  return Transcript.size() < mTranscriptStart ? Transcript : Transcript.substr(mTranscriptStart);
}

std::vector<std::string> ScopedAssertCapture::Lines() const {
  const std::string Sent = Text();
  std::vector<std::string> Found;
  for (std::string::size_type At = Sent.find("ASSERT ["); At != std::string::npos;
       At = Sent.find("ASSERT [", At + 1)) {
    std::string::size_type End = Sent.find("\r\n", At);
    Found.push_back(Sent.substr(At, End == std::string::npos ? std::string::npos : End - At));
  }
  return Found;
}

std::vector<std::string> ScopedAssertCapture::Expressions() const {
  std::vector<std::string> Found;
  for (const std::string &Line : Lines()) {
    // Starting at "] " skips the module name: "ASSERT [M] F.c(9): x > 0" yields "x > 0". A line
    // without the pattern gives an empty string, which keeps the result in step with Lines().
    std::string::size_type At = Line.find("): ", Line.find("] "));
    Found.push_back(At == std::string::npos ? std::string() : Line.substr(At + 3));
  }
  return Found;
}

UINT64 ScopedAssertCapture::Count() const { return mStops - mStopsStart; }
