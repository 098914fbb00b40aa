// 64-bit arithmetic, byte swaps, unaligned access and the dead loop.
#include <gtest/gtest.h>

#include <Library/BaseLib.h>

#include <cstring>
#include <string>
#include <vector>

#include "Platform/Host/HostAssert.h"

// Declared with extern "C" and kept outside the unnamed namespace so that the array has external
// linkage; a plain const at namespace scope would be local to this source file in C++.
extern "C" const CHAR8 gEfiCallerBaseName[] = "BaseLibTest";

namespace {

// Bits pushed out at either end are lost: 2 has only bit 1 set, so a left shift by 63 gives zero.
TEST(Math64Test, Shifts) {
  EXPECT_EQ(LShiftU64(0xFFFFFFFFFFFFFFFFu, 63), 0x8000000000000000u);
  EXPECT_EQ(LShiftU64(0x2, 63), 0u);
  EXPECT_EQ(RShiftU64(0xFFFFFFFFFFFFFFFFu, 63), 1u);
  EXPECT_EQ(LShiftU64(0x1234, 0), 0x1234u);
  EXPECT_EQ(LShiftU64By12(3), 3u * 4096);
  EXPECT_EQ(RemainderBy16(0x12345), 5u);
  ScopedAssertCapture Capture;
  // A shift by the full width is undefined in C++, so a count of 64 must be caught before the
  // shift. Once the report is let go, the result is zero.
  EXPECT_EQ(LShiftU64(1, 64), 0u);
  EXPECT_EQ(RShiftU64(1, 64), 0u);
  EXPECT_EQ(Capture.Expressions(), (std::vector<std::string>{"Count < 64", "Count < 64"}));
}

TEST(Math64Test, DivideWithRemainder) {
  // The rows cover a dividend below the divisor, a divisor of 1, and divisors that need more than
  // 32 bits. In the last row the divisor is 2 to the power 32, so the quotient is the upper half
  // of the dividend and the remainder the lower half, 5.
  const struct {
    UINT64 Dividend;
    UINT64 Divisor;
    UINT64 Quotient;
    UINT64 Remainder;
  } Cases[] = {
      {100, 7, 14, 2},
      {5, 10, 0, 5},
      {0xFFFFFFFFFFFFFFFFu, 1, 0xFFFFFFFFFFFFFFFFu, 0},
      {0xFFFFFFFFFFFFFFFFu, 0xFFFFFFFFFFFFFFFEu, 1, 1},
      {0x8000000000000005u, 0x100000000u, 0x80000000u, 5},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(testing::Message() << C.Dividend << " / " << C.Divisor);
    // The start value differs from each expected remainder, so a remainder that is not written
    // shows even where 0 is expected.
    UINT64 Remainder = 0xDEAD;
    EXPECT_EQ(DivU64x64Remainder(C.Dividend, C.Divisor, &Remainder), C.Quotient);
    EXPECT_EQ(Remainder, C.Remainder);
    EXPECT_EQ(DivU64x64Remainder(C.Dividend, C.Divisor, nullptr), C.Quotient);
  }
  UINT32 Remainder32 = 0;
  EXPECT_EQ(DivU64x32Remainder(0x100000007u, 0x10, &Remainder32), 0x10000000u);
  EXPECT_EQ(Remainder32, 7u);
  // The quotient needs 33 bits, so it must not be cut to the width of the divisor. The next line
  // multiplies back to the same dividend, which just fits.
  EXPECT_EQ(DivU64x32(0xFFFFFFFFFFFFFFFFu, 0xFFFFFFFFu), 0x100000001u);
  EXPECT_EQ(MultiplyU64x32(0x100000001u, 0xFFFFFFFFu), 0xFFFFFFFFFFFFFFFFu);
  // The full product is 2 to the power 64 plus 2; the carry out of bit 63 is dropped and 2
  // remains.
  EXPECT_EQ(MultiplyU64x32(0x8000000000000001u, 2), 2u);
}

// After the report a division by zero gives quotient 0 and leaves the caller's remainder as it
// was.
TEST(Math64Test, DivisionByZeroIsReported) {
  ScopedAssertCapture Capture;
  UINT64 Remainder = 0xDEAD;
  UINT32 Remainder32 = 0xBEEF;
  EXPECT_EQ(DivU64x64Remainder(9, 0, &Remainder), 0u);
  EXPECT_EQ(DivU64x32Remainder(9, 0, &Remainder32), 0u);
  EXPECT_EQ(DivU64x32(9, 0), 0u);
  EXPECT_EQ(Remainder, 0xDEADu);
  EXPECT_EQ(Remainder32, 0xBEEFu);
  EXPECT_EQ(Capture.Expressions(), std::vector<std::string>(3, "Divisor != 0"));
}

TEST(SwapBytesTest, ReversesTheBytes) {
  EXPECT_EQ(ByteSwap16(0x1234), 0x3412);
  EXPECT_EQ(ByteSwap32(0x12345678), 0x78563412u);
  EXPECT_EQ(ByteSwap64(0x0102030405060708u), 0x0807060504030201u);
  EXPECT_EQ(ByteSwap64(ByteSwap64(0xF0E1D2C3B4A59687u)), 0xF0E1D2C3B4A59687u);
}

// Each value goes in little-endian at every offset and touches nothing around it.
TEST(UnalignedTest, RoundTripAtEveryOffset) {
  // All eight bytes differ, so a byte at the wrong place cannot go unnoticed.
  constexpr UINT64 kValue = 0x8877665544332211u;
  for (UINTN Offset = 0; Offset < 8; Offset++) {
    SCOPED_TRACE(testing::Message() << "offset " << Offset);
    // Eight bytes lead, then up to 7 of offset and 8 of value. At offset 7 the value ends at index
    // 22, which leaves index 23 for the guard byte behind it.
    UINT8 Buffer[24];
    std::memset(Buffer, 0xEE, sizeof(Buffer));
    UINT8 *At = Buffer + 8 + Offset;
    EXPECT_EQ(StoreUnaligned64(reinterpret_cast<UINT64 *>(At), kValue), kValue);
    const UINT8 Expected[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    EXPECT_EQ(std::memcmp(At, Expected, 8), 0);
    EXPECT_EQ(At[-1], 0xEE);
    EXPECT_EQ(At[8], 0xEE);
    EXPECT_EQ(LoadUnaligned64(reinterpret_cast<UINT64 *>(At)), kValue);
    // Offsets within the value pick known bytes: four from index 1 are 0x22 to 0x55, two from
    // index 3 are 0x44 and 0x55.
    EXPECT_EQ(LoadUnaligned32(reinterpret_cast<UINT32 *>(At + 1)), 0x55443322u);
    EXPECT_EQ(LoadUnaligned16(reinterpret_cast<UINT16 *>(At + 3)), 0x5544);

    // The two narrower stores replace bytes 0 to 3 and 4 to 5, so 0x77 and 0x88 from the first
    // store must survive at the top.
    EXPECT_EQ(StoreUnaligned32(reinterpret_cast<UINT32 *>(At), 0xA4A3A2A1u), 0xA4A3A2A1u);
    EXPECT_EQ(StoreUnaligned16(reinterpret_cast<UINT16 *>(At + 4), 0xB2B1), 0xB2B1);
    EXPECT_EQ(LoadUnaligned64(reinterpret_cast<UINT64 *>(At)), 0x8877B2B1A4A3A2A1u);
    EXPECT_EQ(At[-1], 0xEE);
    EXPECT_EQ(At[8], 0xEE);
  }
}

// After the report a load gives zero and a store still returns the value it was given.
TEST(UnalignedTest, NullBufferIsReported) {
  ScopedAssertCapture Capture;
  EXPECT_EQ(LoadUnaligned16(nullptr), 0);
  EXPECT_EQ(StoreUnaligned32(nullptr, 5), 5u);
  EXPECT_EQ(LoadUnaligned64(nullptr), 0u);
  EXPECT_EQ(Capture.Expressions(), std::vector<std::string>(3, "Buffer != ((void *) 0)"));
}

TEST(CpuDeadLoopTest, StopsTheRunUnlessADebuggerIsAttached) {
  {
    // The block ends the capture before the second call, which must meet the assertion uncaptured.
    ScopedAssertCapture Capture;
    CpuDeadLoop();
    EXPECT_EQ(Capture.Count(), 1u);
  }
  // EXPECT_EXIT runs the call in a child process, so the exit can be checked without ending this
  // run.
  EXPECT_EXIT(CpuDeadLoop(), testing::ExitedWithCode(kHostAssertionExitCode), "");
}

}  // namespace
