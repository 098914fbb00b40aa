// The debug channel against the register-level model of the debug UART.
#include <gtest/gtest.h>

#include <Library/DebugLib.h>
#include <Library/IoLib.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/Host/DebugUart.h"
#include "Platform/Host/HostAssert.h"

// The tests drive the debug library against a simulated UART and compare the register writes, the
// number of flag polls and the transmitted text with exact expectations. They follow the path of a
// message: set-up of the port, waiting for the FIFO, filtering by level, formatting, and the
// assertion report with the stop after it. The simulated port is a single shared instance, so the
// fixture resets it before each test. The name defined here is the one that assertion reports
// print in brackets.
extern "C" const CHAR8 gEfiCallerBaseName[] = "DebugLibTest";

namespace {

constexpr UINT32 kWord = 4;

class DebugLibTest : public testing::Test {
 protected:
  void SetUp() override { Uart().Reset(); }
  static DebugUart &Uart() { return DebugUart::Instance(); }
};

TEST_F(DebugLibTest, SetUpWritesTheRegistersInOrder) {
  Uart().Reset(DebugUart::kPowerOn);
  EXPECT_EQ(InitDebugUart(), EFI_SUCCESS);
  // The order matters as much as the values: the port is switched off before its settings change
  // and switched on by the last write. 0x301 is the enable bit 0x001 with transmitter 0x100 and
  // receiver 0x200.
  const std::vector<DebugUartWrite> Expected = {
      {DebugUart::kControl, kWord, 0},
      {DebugUart::kIntegerDivisor, kWord, 13},
      {DebugUart::kFractionalDivisor, kWord, 1},
      {DebugUart::kLineControl, kWord, 0x70},
      {DebugUart::kReceiveStatus, kWord, 0},
      {DebugUart::kControl, kWord, 0x301},
  };
  EXPECT_EQ(Uart().Writes(), Expected);
  EXPECT_EQ(Uart().Registers(), DebugUart::kConfigured);
}

// A port counts as configured only when it transmits and has the line settings; a port
// enabled with its transmitter off would never drain its FIFO, so it is set up again.
TEST_F(DebugLibTest, SetUpIsSkippedOnlyOnAConfiguredTransmittingPort) {
  struct Case {
    DebugUartRegisters Registers;
    bool SetUp;
  };
  // The second row has its receiver off and still counts as configured, because only the bits of
  // 0x101 are tested. Every other change to a setting leads to a full set-up.
  const Case Cases[] = {
      {{0x301, 0x70, 13, 1}, false},
      {{0x101, 0x70, 13, 1}, false},
      {{0x001, 0x70, 13, 1}, true},  // transmitter off
      {{0x300, 0x70, 13, 1}, true},  // port off
      {{0x301, 0x60, 13, 1}, true},
      {{0x301, 0x70, 12, 1}, true},
      {{0x301, 0x70, 13, 0}, true},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(testing::Message() << "control 0x" << std::hex << C.Registers.Control << " line control 0x"
                                    << C.Registers.LineControl << std::dec << " divisors "
                                    << C.Registers.IntegerDivisor << "/" << C.Registers.FractionalDivisor);
    Uart().Reset(C.Registers);
    EXPECT_EQ(InitDebugUart(), EFI_SUCCESS);
    EXPECT_EQ(Uart().Writes().size(), C.SetUp ? 6u : 0u);
    EXPECT_EQ(Uart().Registers(), C.SetUp ? DebugUart::kConfigured : C.Registers);
  }
}

TEST_F(DebugLibTest, PortWithTransmitterOffIsSetUpAndKeepsWhatWasQueued) {
  Uart().Reset({0x001, 0x70, 13, 1});
  // The byte is stored straight into the data register, so it waits in the FIFO while the
  // transmitter is off. Set-up must not wait for it to drain, since that would never happen.
  WriteMmio8(DebugUart::kBase + DebugUart::kData, 'q');
  ASSERT_EQ(Uart().PendingBytes(), 1u);
  EXPECT_EQ(InitDebugUart(), EFI_SUCCESS);
  // More than a FIFO's worth, so a stalled transmitter would hang here.
  const std::string Long(2 * DebugUart::kFifoDepth, 'x');
  WriteDebugText(DEBUG_ERROR, "%a", Long.c_str());
  EXPECT_EQ(Uart().Transcript(), "q" + Long);
}

TEST_F(DebugLibTest, SetUpWaitsForTheFifoToEmpty) {
  // Line control 0x60 makes set-up necessary, while 0x301 means that the port is transmitting, so
  // set-up has to wait for queued bytes first.
  Uart().Reset({0x301, 0x60, 13, 1});
  Uart().HoldTxFull(5);
  InitDebugUart();
  // Five polls find the FIFO busy and the sixth finds it empty.
  EXPECT_EQ(Uart().FlagPolls(), 6u);
  ASSERT_FALSE(Uart().Writes().empty());
  // Switching the port off must be the first write after the wait; done earlier, it could cut off
  // queued output.
  EXPECT_EQ(Uart().Writes().front(), (DebugUartWrite{DebugUart::kControl, kWord, 0}));
}

TEST_F(DebugLibTest, EachByteWaitsWhileTheFifoIsFull) {
  Uart().HoldTxFull(3);
  WriteDebugText(DEBUG_ERROR, "ab");
  // 'a' takes three polls that find the FIFO full and one that finds room; 'b' needs one more.
  EXPECT_EQ(Uart().FlagPolls(), 5u);
  const std::vector<DebugUartWrite> Expected = {{DebugUart::kData, 1, 'a'}, {DebugUart::kData, 1, 'b'}};
  EXPECT_EQ(Uart().Writes(), Expected);
  EXPECT_EQ(Uart().Transcript(), "ab");
}

TEST_F(DebugLibTest, LevelMaskSelectsErrorsAndTheFourLowestLevels) {
  // A message goes out when its level shares at least one bit with the mask, so the combined level
  // in the last row passes through its error bit alone.
  const struct {
    DEBUG_ERROR_LEVEL Level;
    bool Written;
  } Cases[] = {
      {DEBUG_INFO, false}, {DEBUG_POOL, false},  {DEBUG_VERBOSE, false},     {DEBUG_ERROR, true},
      {DEBUG_INIT, true},  {DEBUG_WARN, true},   {DEBUG_LOAD, true},        {DEBUG_FS, true},
      {DEBUG_INFO | DEBUG_ERROR, true},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(testing::Message() << "level 0x" << std::hex << C.Level);
    Uart().Reset();
    // The double parentheses pass level and format to the macro as a single argument.
    DEBUG((C.Level, "m"));
    EXPECT_EQ(Uart().Transcript(), C.Written ? "m" : "");
  }
  // DebugLevelOn checks only for a non-zero level and does not consult the mask: DEBUG_INFO counts
  // as on here although its message is filtered out above.
  EXPECT_FALSE(DebugLevelOn(0));
  EXPECT_TRUE(DebugLevelOn(DEBUG_INFO));
}

TEST_F(DebugLibTest, LongMessageIsCutAt255Characters) {
  const std::string Long(300, 'z');
  WriteDebugText(DEBUG_ERROR, "%a", Long.c_str());
  // The buffer has 256 bytes and one is kept for the terminator.
  EXPECT_EQ(Uart().Transcript(), std::string(255, 'z'));
}

TEST_F(DebugLibTest, LineEndsGoOutAsCarriageReturnLineFeed) {
  WriteDebugText(DEBUG_ERROR, "a\nb %d\n", 7);
  EXPECT_EQ(Uart().Transcript(), "a\r\nb 7\r\n");
}

TEST_F(DebugLibTest, FailedStatusCheckReportsTheStatusThenTheAssertion) {
  ScopedAssertCapture Capture;
  EFI_STATUS Status = EFI_NOT_FOUND;
  // This must stay on the line directly above the assertion, with nothing in between, or the
  // expected line number no longer matches.
  const int Line = __LINE__ + 1;
  ASSERT_EFI_ERROR(Status);
  std::ostringstream Expected;
  Expected << "\r\nASSERT_EFI_ERROR (Status = Not Found)\r\n"
           << "ASSERT [DebugLibTest] " << __FILE__ << "(" << Line << "): !EFI_ERROR (Status)\r\n";
  EXPECT_EQ(Uart().Transcript(), Expected.str());
  EXPECT_EQ(Capture.Count(), 1u);
  EXPECT_EQ(Capture.Expressions(), std::vector<std::string>{"!EFI_ERROR (Status)"});
}

TEST_F(DebugLibTest, SuccessfulStatusCheckWritesNothing) {
  ScopedAssertCapture Capture;
  // A warning status lacks the error bit, so EFI_ERROR is false for it.
  EFI_STATUS Status = EFI_WARN_STALE_DATA;
  ASSERT_EFI_ERROR(Status);
  EXPECT_EQ(Capture.Count(), 0u);
  EXPECT_EQ(Uart().Transcript(), "");
}

TEST_F(DebugLibTest, NullFormatIsReported) {
  ScopedAssertCapture Capture;
  // The capture lets the assertion return, after which the function's own null check ends the call
  // before any formatting.
  WriteDebugText(DEBUG_ERROR, nullptr);
  EXPECT_EQ(Capture.Expressions(), std::vector<std::string>{"Format != ((void *) 0)"});
}

// The report is on the serial log before the run ends.
TEST_F(DebugLibTest, AssertionEndsTheRunAfterItsReport) {
  const std::string Log = testing::TempDir() + "DebugLibTestSerial.log";
  // A log left by an earlier run could otherwise satisfy the comparison below.
  std::remove(Log.c_str());
  // The statement runs in a child process, so its simulated port cannot be inspected from here.
  // The log file carries the serial output back to the test.
  EXPECT_EXIT(
      {
        Uart().SetLogFile(Log);
        ReportAssertion("Dir/File.c", 12, "Value < 3");
      },
      testing::ExitedWithCode(kHostAssertionExitCode), "ASSERT \\[DebugLibTest\\] Dir/File.c\\(12\\): Value < 3");
  std::ifstream Stream(Log, std::ios::binary);
  std::string Written((std::istreambuf_iterator<char>(Stream)), std::istreambuf_iterator<char>());
  EXPECT_EQ(Written, "ASSERT [DebugLibTest] Dir/File.c(12): Value < 3\r\n");
  std::remove(Log.c_str());
}

}  // namespace
