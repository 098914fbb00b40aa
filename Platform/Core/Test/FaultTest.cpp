// An access to unmapped memory ends the run with an exception report, not silently.
#include <gmock/gmock.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "Fault.h"
#include "Platform/TestSupport/PlatformFixture.h"

namespace {

using FaultTest = PlatformTest;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winfinite-recursion"  // running out of stack is what is tested
// The volatile frame and the addition after the recursive call make each level keep at least 4 KiB
// of stack, so the recursion cannot shrink into a loop. There is no base case, so the call never
// returns.
int Deeper(int Depth) {
  volatile char Frame[4096];
  Frame[0] = char(Depth);
  return Deeper(Depth + 1) + Frame[0];
}
#pragma GCC diagnostic pop

TEST_F(FaultTest, AnUnmappedReadEndsTheRunWithAReport) {
  char Template[] = "/tmp/FaultTest.XXXXXX";
  const int Fd = mkstemp(Template);
  ASSERT_GE(Fd, 0);
  close(Fd);
  const std::string Log = Template;
  // The statement runs in a child process, so its exit does not end the test run. The address read
  // is 0x7F0000000000 - 0x1000 = 0x7EFFFFFFF000, which the expected message shows padded to 16
  // digits.
  EXPECT_EXIT(
    {
      PlatformInstallFaultHandlers(Log.c_str());
      volatile UINT64 *Nowhere = reinterpret_cast<volatile UINT64 *>(0x7F0000000000ULL - 0x1000);
      (void)*Nowhere;
    },
    ::testing::ExitedWithCode(kPlatformExceptionExitCode),
    "Synchronous exception: access to unmapped memory .* at address 0x00007efffffff000");
  // The child has exited by now; the file is how its report reaches this process besides stderr.
  std::ifstream In(Log);
  const std::string Written((std::istreambuf_iterator<char>(In)), {});
  EXPECT_THAT(Written, ::testing::HasSubstr("Synchronous exception"));
  std::remove(Log.c_str());
}

TEST_F(FaultTest, AStackOverflowIsReportedToo) {
  EXPECT_EXIT(
    {
      PlatformInstallFaultHandlers();
      Deeper(0);
    },
    ::testing::ExitedWithCode(kPlatformExceptionExitCode), "Synchronous exception");
}

}  // namespace
