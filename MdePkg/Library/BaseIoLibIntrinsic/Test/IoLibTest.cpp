// Register access through a device window of the host platform, and the port routines.
#include <gtest/gtest.h>

#include <Library/IoLib.h>

#include <string>
#include <vector>

#include "Platform/Host/HostAssert.h"
#include "Platform/Host/HostMmio.h"

// The fixture maps a recording device at a fixed window, and the tests call the register routines
// on addresses inside it. The device's list shows how many accesses were made, with which offset,
// width and value, while a ScopedAssertCapture collects the alignment reports. Two tests leave the
// window: one reads and writes a local variable as plain memory, the other calls the port
// routines.
extern "C" const CHAR8 gEfiCallerBaseName[] = "IoLibTest";

namespace {

constexpr UINT64 kWindow = 0x40000000;

// Answers every read with a byte pattern and records each access.
class RecordingDevice final : public HostMmioDevice {
 public:
  struct Access {
    UINT64 Offset;
    UINT32 Width;
    UINT64 Value;
    bool Write;
    // The defaulted comparison covers all four fields and lets whole access lists be compared at
    // once.
    bool operator==(const Access &) const = default;
  };
  // No two bytes are alike, so a result shows which of them were kept. The device returns all 8
  // bytes whatever the width, which leaves the narrowing to the library.
  static constexpr UINT64 kPattern = 0x8877665544332211;

  UINT64 MmioRead(UINT64 Offset, UINT32 Width) override {
    // Reads are recorded with value 0, as the expected lists below assume.
    Accesses.push_back({Offset, Width, 0, false});
    return kPattern;
  }
  void MmioWrite(UINT64 Offset, UINT32 Width, UINT64 Value) override {
    Accesses.push_back({Offset, Width, Value, true});
  }
  std::vector<Access> Accesses;
};

class IoLibTest : public testing::Test {
 protected:
  void SetUp() override { HostMapMmio(kWindow, 0x100, &Device); }
  // The device is a member of the fixture, so its mapping must go before the fixture is destroyed.
  void TearDown() override { HostUnmapMmio(&Device); }
  RecordingDevice Device;
};

// One access of exactly the register's width; a read gives the low bytes of what the
// device answered and a write returns its value.
TEST_F(IoLibTest, EachRoutineMakesOneAccessOfItsWidth) {
  // The pattern does not depend on the offset: a byte read gives 0x11 at any address, and a
  // two-byte read gives 0x2211.
  EXPECT_EQ(ReadMmio8(kWindow + 3), 0x11);
  EXPECT_EQ(ReadMmio16(kWindow + 2), 0x2211);
  EXPECT_EQ(ReadMmio32(kWindow + 4), 0x44332211u);
  EXPECT_EQ(ReadMmio64(kWindow + 8), RecordingDevice::kPattern);
  EXPECT_EQ(WriteMmio8(kWindow + 1, 0xA1), 0xA1);
  EXPECT_EQ(WriteMmio16(kWindow + 2, 0xB2B2), 0xB2B2);
  EXPECT_EQ(WriteMmio32(kWindow + 4, 0xC3C3C3C3), 0xC3C3C3C3u);
  EXPECT_EQ(WriteMmio64(kWindow + 8, 0xD4D4D4D4D4D4D4D4), 0xD4D4D4D4D4D4D4D4u);
  const std::vector<RecordingDevice::Access> Expected = {
      {3, 1, 0, false}, {2, 2, 0, false}, {4, 4, 0, false}, {8, 8, 0, false},
      {1, 1, 0xA1, true}, {2, 2, 0xB2B2, true}, {4, 4, 0xC3C3C3C3, true}, {8, 8, 0xD4D4D4D4D4D4D4D4, true},
  };
  EXPECT_EQ(Device.Accesses, Expected);
}

TEST_F(IoLibTest, MisalignedRegisterIsReported) {
  const struct {
    UINT32 Width;
    const char *Expression;
  } Cases[] = {{2, "(Address & 1) == 0"}, {4, "(Address & 3) == 0"}, {8, "(Address & 7) == 0"}};
  for (const auto &C : Cases) {
    for (UINT64 Offset = 0; Offset < 8; Offset++) {
      SCOPED_TRACE(testing::Message() << "width " << C.Width << " offset " << Offset);
      // A new capture for each offset keeps the reports of earlier rounds out of the comparison.
      ScopedAssertCapture Capture;
      // The base is a multiple of 8, so Offset alone decides the alignment.
      const UINTN Address = kWindow + 0x10 + Offset;
      switch (C.Width) {
        case 2: ReadMmio16(Address); WriteMmio16(Address, 0); break;
        case 4: ReadMmio32(Address); WriteMmio32(Address, 0); break;
        default: ReadMmio64(Address); WriteMmio64(Address, 0); break;
      }
      const bool Aligned = Offset % C.Width == 0;
      // A misaligned pair of calls gives two reports, one from the read and one from the write.
      // Width 4 at offset 6 is such a case, as 6 % 4 is 2.
      const std::vector<std::string> Expected =
          Aligned ? std::vector<std::string>{} : std::vector<std::string>{C.Expression, C.Expression};
      EXPECT_EQ(Capture.Expressions(), Expected);
    }
  }
  ScopedAssertCapture Capture;
  ReadMmio8(kWindow + 1);
  WriteMmio8(kWindow + 1, 0);
  EXPECT_EQ(Capture.Count(), 0u);
}

// An address no device claims is plain memory.
TEST_F(IoLibTest, UnclaimedAddressIsMemory) {
  UINT64 Word = 0x0102030405060708;
  const UINTN Address = reinterpret_cast<UINTN>(&Word);
  EXPECT_EQ(ReadMmio32(Address), 0x05060708u);
  // With the low byte first in memory, offset 6 holds the top two bytes of the word, so 0x0102
  // becomes 0xAABB and the rest stays.
  WriteMmio16(Address + 6, 0xAABB);
  EXPECT_EQ(ReadMmio64(Address), 0xAABB030405060708u);
  EXPECT_TRUE(Device.Accesses.empty());
}

TEST(IoLibPortTest, PortRoutinesReportAndTouchNothing) {
  ScopedAssertCapture Capture;
  EXPECT_EQ(ReadPort8(0x80), 0);
  EXPECT_EQ(ReadPort16(0x80), 0);
  EXPECT_EQ(ReadPort32(0x80), 0u);
  EXPECT_EQ(ReadPort64(0x80), 0u);
  EXPECT_EQ(WritePort8(0x80, 0x12), 0x12);
  EXPECT_EQ(WritePort16(0x80, 0x1234), 0x1234);
  EXPECT_EQ(WritePort32(0x80, 0x12345678), 0x12345678u);
  EXPECT_EQ(WritePort64(0x80, 0x123456789), 0u);
  // Eight calls give eight reports. The text is compared literally, so it must match the library's
  // assertion character for character.
  EXPECT_EQ(Capture.Expressions(), std::vector<std::string>(8, "((BOOLEAN)(0==1))"));
}

}  // namespace
