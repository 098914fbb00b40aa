// SMBIOS tables published from dump files: where they land, what is rewritten and what a
// damaged fixture keeps.
#include <Guid/SmBios.h>

#include <cstring>
#include <string>

#include "Memory.h"
#include "SmbiosTables.h"
#include "Platform/TestSupport/PlatformFixture.h"

namespace {

const std::string kFixtures = SMBIOS_FIXTURES;

class SmbiosTablesTest : public PlatformTest {
 protected:
  // Returns the pointer as published, or null when no entry has this GUID. The tests rely on the
  // null to show that nothing is published before an install.
  const UINT8 *Find(const EFI_GUID &Guid) {
    for (UINTN I = 0; I < St->NumberOfTableEntries; I++) {
      if (std::memcmp(&St->ConfigurationTable[I].VendorGuid, &Guid, sizeof(Guid)) == 0) {
        return static_cast<const UINT8 *>(St->ConfigurationTable[I].VendorTable);
      }
    }
    return nullptr;
  }
  // The sum wraps at 8 bits. An SMBIOS checksum byte is chosen so that the bytes it covers add up
  // to 0 modulo 256.
  static UINT8 Sum(const UINT8 *Bytes, UINTN Length) {
    UINT8 Total = 0;
    for (UINTN I = 0; I < Length; I++) {
      Total = UINT8(Total + Bytes[I]);
    }
    return Total;
  }
  // Copies instead of casting, since a field inside the table need not be aligned for T.
  template <typename T> static T Read(const UINT8 *At) {
    T Value;
    std::memcpy(&Value, At, sizeof(Value));
    return Value;
  }
  // The memory type of the map's descriptor holding Address; -1 outside the map.
  int MemoryTypeAt(UINT64 Address) {
    UINTN Size = 0, Key = 0, DescriptorSize = 0;
    UINT32 Version = 0;
    // Called with no room, just to learn the map's size and the descriptor size. The buffer then
    // gets four spare descriptors, because allocating it may itself split entries of the map.
    Bs->GetMemoryMap(&Size, nullptr, &Key, &DescriptorSize, &Version);
    std::string Map(Size + 4 * DescriptorSize, '\0');
    Size = Map.size();
    EXPECT_EQ(Bs->GetMemoryMap(&Size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(Map.data()), &Key, &DescriptorSize,
                               &Version), EFI_SUCCESS);
    // Steps by the reported DescriptorSize, which the firmware may make larger than the structure.
    for (UINTN At = 0; At < Size; At += DescriptorSize) {
      const auto *Each = reinterpret_cast<const EFI_MEMORY_DESCRIPTOR *>(Map.data() + At);
      // Subtracting the start after the first comparison avoids computing the range's end, which
      // could overflow at the top of the address space.
      if (Address >= Each->PhysicalStart && Address - Each->PhysicalStart < Each->NumberOfPages * EFI_PAGE_SIZE) {
        return int(Each->Type);
      }
    }
    return -1;
  }
};

TEST_F(SmbiosTablesTest, BothEntryPointsLandAtFixedAddressesWithTheirTablesAndChecksums) {
  std::string Error;
  ASSERT_EQ(Find(gEfiSmbiosTableGuid), nullptr);  // without the option: no entry
  ASSERT_TRUE(PlatformInstallSmbiosFile(kFixtures + "/full-2.7.bin", &Error)) << Error;
  ASSERT_TRUE(PlatformInstallSmbiosFile(kFixtures + "/full-3.0.bin", &Error)) << Error;
  const UINT8 *Two = Find(gEfiSmbiosTableGuid);
  const UINT8 *Three = Find(gEfiSmbios3TableGuid);
  ASSERT_NE(Two, nullptr);
  ASSERT_NE(Three, nullptr);
  EXPECT_EQ(reinterpret_cast<UINTN>(Two), kPlatformSmbiosBase);
  EXPECT_GT(reinterpret_cast<UINTN>(Three), kPlatformSmbiosBase);
  EXPECT_EQ(std::memcmp(Two, "_SM_", 4), 0);
  // The 2.x entry point is 31 bytes with a checksum over all of it, and its last 15 bytes, from
  // offset 16, have a second one. Its 32-bit table address is at 24. The 3.0 form below is 24
  // bytes with one checksum and a 64-bit address at 16. Rewriting an address therefore means
  // recomputing every sum that covers it.
  EXPECT_EQ(Sum(Two, 31), 0);
  EXPECT_EQ(Sum(Two + 16, 15), 0);
  EXPECT_EQ(Read<UINT32>(Two + 24), reinterpret_cast<UINTN>(Two) + 0x20);
  EXPECT_EQ(Sum(Three, 24), 0);
  EXPECT_EQ(Read<UINT64>(Three + 16), reinterpret_cast<UINTN>(Three) + 0x20);
  EXPECT_EQ(MemoryTypeAt(reinterpret_cast<UINTN>(Two)), int(EfiRuntimeServicesData));
  EXPECT_EQ(Three[0x20], 0);  // the first structure, BIOS information
}

TEST_F(SmbiosTablesTest, ADamagedEntryPointKeepsItsAddressAndTheLogAreaGoesToReservedPages) {
  std::string Error;
  ASSERT_TRUE(PlatformInstallSmbiosFile(kFixtures + "/bad-anchor.bin", &Error)) << Error;
  const UINT8 *Bad = Find(gEfiSmbiosTableGuid);
  ASSERT_NE(Bad, nullptr);
  // The address is still the one from the file, not the entry point's own address plus 0x20 as for
  // an intact fixture.
  EXPECT_EQ(Read<UINT32>(Bad + 24), 0xFFFFF000u);

  PlatformShutdown();
  Boot();
  ASSERT_TRUE(PlatformInstallSmbiosFile(kFixtures + "/with-log.bin", &Error)) << Error;
  const UINT8 *Entry = Find(gEfiSmbiosTableGuid);
  ASSERT_EQ(reinterpret_cast<UINTN>(Entry), kPlatformSmbiosBase);  // a new boot starts the region again
  const UINT8 *Table = Entry + 0x20;
  // Table[1] is the length of the structure's formatted part. The strings behind it end with two
  // zero bytes, so the loop stops on the first of the pair and the step of 2 lands on the next
  // structure.
  const UINT8 *Log = Table + Table[1];  // BIOS information, then its strings, then type 15
  while (Log[0] != 0 || Log[1] != 0) {
    Log++;
  }
  Log += 2;
  ASSERT_EQ(Log[0], 15);
  // Offset 0x10 of a type 15 structure holds the log's address. Following it shows that the log's
  // content was placed there too, not just the number changed.
  const UINT32 Address = Read<UINT32>(Log + 0x10);
  EXPECT_EQ(MemoryTypeAt(Address), int(EfiReservedMemoryType));
  EXPECT_EQ(reinterpret_cast<const UINT8 *>(UINTN(Address))[0x10], 0x08);  // the first record after the header
  EXPECT_FALSE(PlatformInstallSmbiosFile(kFixtures + "/missing.bin", &Error));
}

}  // namespace
