// The system table and its headers, configuration tables (with the HOB list and the DXE
// services table), CRC32, the monotonic count, ExitBootServices and ResetSystem.
#include <Guid/DxeServices.h>
#include <Guid/HobList.h>
#include <Pi/PiDxeCis.h>
#include <Pi/PiHob.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "ConfigTables.h"
#include "Memory.h"
#include "Misc.h"
#include "Reset.h"
#include "Platform/TestSupport/PlatformFixture.h"
#include "Platform/TestSupport/ScratchFolder.h"

namespace {

constexpr EFI_GUID kTableGuid = {0x6C1F0A2E, 0x55B3, 0x4E0D, {0x8B, 0x7A, 0x13, 0xC4, 0x9D, 0x20, 0x6E, 0x01}};
// Differs from kTableGuid in the last byte only, so a comparison that stops short of 16 bytes
// would mix up the two entries.
constexpr EFI_GUID kOtherGuid = {0x6C1F0A2E, 0x55B3, 0x4E0D, {0x8B, 0x7A, 0x13, 0xC4, 0x9D, 0x20, 0x6E, 0x02}};

class SystemTableTest : public PlatformTest {
 protected:
  // The table's CRC as a reader checks it: over HeaderSize bytes with the field zero.
  static bool CrcHolds(const EFI_TABLE_HEADER *Header) {
    // Works on a copy, because the CRC field has to be zero while summing and the live table must
    // stay as it is. HeaderSize sets how much is covered, so it has to be right before the CRC can
    // be.
    std::string Copy(reinterpret_cast<const char *>(Header), Header->HeaderSize);
    std::memset(&Copy[offsetof(EFI_TABLE_HEADER, CRC32)], 0, sizeof(UINT32));
    return PlatformCrc32(Copy.data(), Copy.size()) == Header->CRC32;
  }

  VOID *Find(const EFI_GUID &Guid) {
    for (UINTN I = 0; I < St->NumberOfTableEntries; I++) {
      if (std::memcmp(&St->ConfigurationTable[I].VendorGuid, &Guid, sizeof(Guid)) == 0) {
        return St->ConfigurationTable[I].VendorTable;
      }
    }
    return nullptr;
  }
};

TEST_F(SystemTableTest, HeadersAreCompleteAndTheirCrcsHold) {
  EXPECT_EQ(St->Hdr.Signature, EFI_SYSTEM_TABLE_SIGNATURE);
  EXPECT_EQ(St->Hdr.Revision, UINT32(EFI_2_100_SYSTEM_TABLE_REVISION));
  EXPECT_EQ(St->Hdr.HeaderSize, sizeof(EFI_SYSTEM_TABLE));
  EXPECT_EQ(Bs->Hdr.Signature, EFI_BOOT_SERVICES_SIGNATURE);
  EXPECT_EQ(Bs->Hdr.HeaderSize, sizeof(EFI_BOOT_SERVICES));
  EXPECT_EQ(Rt->Hdr.Signature, EFI_RUNTIME_SERVICES_SIGNATURE);
  EXPECT_EQ(Rt->Hdr.HeaderSize, sizeof(EFI_RUNTIME_SERVICES));
  for (const EFI_TABLE_HEADER *Header : {&St->Hdr, &Bs->Hdr, &Rt->Hdr}) {
    EXPECT_TRUE(CrcHolds(Header)) << std::hex << Header->Signature;
  }
  EXPECT_EQ(std::u16string(St->FirmwareVendor), std::u16string(kPlatformFirmwareVendor));
  EXPECT_EQ(St->FirmwareRevision, kPlatformFirmwareRevision);
  // Every service is there.
  const auto *Slots = reinterpret_cast<VOID *const *>(reinterpret_cast<const UINT8 *>(Bs) + sizeof(EFI_TABLE_HEADER));
  // Treats everything behind the header as an array of pointers, so a service left unset is
  // reported by its index. Reserved is the one slot that may be null: the header takes 24 bytes,
  // or three pointers, hence offset / 8 - 3.
  for (UINTN I = 0; I < (sizeof(EFI_BOOT_SERVICES) - sizeof(EFI_TABLE_HEADER)) / sizeof(VOID *); I++) {
    EXPECT_TRUE(Slots[I] != nullptr || I == offsetof(EFI_BOOT_SERVICES, Reserved) / 8 - 3) << I;
  }
  // The system table has to lie below 4 GiB.
  EXPECT_LT(reinterpret_cast<UINT64>(St), 0x100000000ULL);
}

TEST_F(SystemTableTest, ChangingAFieldAndUpdatingTheCrcKeepsItValid) {
  // Written straight into the table, past the services, so nothing refreshes the CRC. Whoever
  // changes a field this way must call PlatformUpdateTableCrc afterwards.
  St->ConsoleInHandle = reinterpret_cast<EFI_HANDLE>(0x1234);
  EXPECT_FALSE(CrcHolds(&St->Hdr));
  PlatformUpdateTableCrc(&St->Hdr);
  EXPECT_TRUE(CrcHolds(&St->Hdr));
}

TEST_F(SystemTableTest, InstallConfigurationTableAddsReplacesAndRemoves) {
  // Booting already publishes entries, such as the HOB list, so the counts are checked relative to
  // this one.
  const UINTN Initial = St->NumberOfTableEntries;
  // Static because the table stores the bare addresses, which then stay valid beyond this test
  // body.
  static int First;
  static int Second;
  ASSERT_EQ(Bs->InstallConfigurationTable(&kTableGuid, &First), EFI_SUCCESS);
  EXPECT_EQ(St->NumberOfTableEntries, Initial + 1);
  EXPECT_EQ(Find(kTableGuid), &First);
  EXPECT_TRUE(CrcHolds(&St->Hdr));
  // The same GUID again replaces the pointer in place, so the count stays at Initial + 1.
  ASSERT_EQ(Bs->InstallConfigurationTable(&kTableGuid, &Second), EFI_SUCCESS);
  EXPECT_EQ(St->NumberOfTableEntries, Initial + 1);
  EXPECT_EQ(Find(kTableGuid), &Second);
  EXPECT_TRUE(CrcHolds(&St->Hdr));
  ASSERT_EQ(Bs->InstallConfigurationTable(&kOtherGuid, &First), EFI_SUCCESS);
  // A null table removes the entry. The other GUID was added after this one, so this also checks
  // that closing the gap keeps the later entry intact.
  ASSERT_EQ(Bs->InstallConfigurationTable(&kTableGuid, nullptr), EFI_SUCCESS);
  EXPECT_EQ(St->NumberOfTableEntries, Initial + 1);
  EXPECT_EQ(Find(kTableGuid), nullptr);
  EXPECT_EQ(Find(kOtherGuid), &First);
  EXPECT_TRUE(CrcHolds(&St->Hdr));
  // Removing what is already gone is an error, not a silent success.
  EXPECT_EQ(Bs->InstallConfigurationTable(&kTableGuid, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(Bs->InstallConfigurationTable(nullptr, &First), EFI_INVALID_PARAMETER);
}

TEST_F(SystemTableTest, TheHobListStartsWithTheHandoffTableAndEnds) {
  auto *Handoff = static_cast<EFI_HOB_HANDOFF_INFO_TABLE *>(Find(gEfiHobListGuid));
  ASSERT_NE(Handoff, nullptr);
  static const UINT8 kData[] = {1, 2, 3, 4, 5};
  ASSERT_TRUE(PlatformAddGuidHob(&kTableGuid, kData, sizeof(kData)));
  // Looked up again after the HOB was added, so that the walk starts from the list as it is
  // published now.
  Handoff = static_cast<EFI_HOB_HANDOFF_INFO_TABLE *>(Find(gEfiHobListGuid));
  ASSERT_EQ(Handoff->Header.HobType, EFI_HOB_TYPE_HANDOFF);
  EXPECT_EQ(Handoff->Version, UINT32(EFI_HOB_HANDOFF_TABLE_VERSION));
  EXPECT_EQ(Handoff->EfiMemoryBottom, kPlatformMemoryBase);
  EFI_PEI_HOB_POINTERS Hob;
  Hob.Raw = reinterpret_cast<UINT8 *>(Handoff);
  bool SawMemory = false;
  bool SawGuid = false;
  while (!END_OF_HOB_LIST(Hob.Raw)) {
    ASSERT_EQ(GET_HOB_LENGTH(Hob.Raw) % 8, 0);
    // The walk advances by this length, so a zero would keep it on the same HOB for good; the
    // assertion leaves the test instead.
    ASSERT_GT(GET_HOB_LENGTH(Hob.Raw), 0);
    if (GET_HOB_TYPE(Hob.Raw) == EFI_HOB_TYPE_RESOURCE_DESCRIPTOR) {
      SawMemory = Hob.ResourceDescriptor->ResourceType == EFI_RESOURCE_SYSTEM_MEMORY &&
                  Hob.ResourceDescriptor->PhysicalStart == kPlatformMemoryBase;
    }
    if (GET_HOB_TYPE(Hob.Raw) == EFI_HOB_TYPE_GUID_EXTENSION &&
        std::memcmp(&Hob.Guid->Name, &kTableGuid, sizeof(EFI_GUID)) == 0) {
      // HOB lengths are multiples of 8, so the data size may include padding: a 24-byte header and
      // 5 bytes of data make 29, rounded up to 32, and the size reads as 8. Hence at least, not
      // equal.
      SawGuid = std::memcmp(GET_GUID_HOB_DATA(Hob.Raw), kData, sizeof(kData)) == 0 &&
                GET_GUID_HOB_DATA_SIZE(Hob.Raw) >= sizeof(kData);
    }
    Hob.Raw = static_cast<UINT8 *>(GET_NEXT_HOB(Hob.Raw));
  }
  // The loop stops on the end HOB itself, and that is the address the handoff table has to record.
  EXPECT_EQ(reinterpret_cast<UINT64>(Hob.Raw), Handoff->EfiEndOfHobList);
  EXPECT_TRUE(SawMemory);
  EXPECT_TRUE(SawGuid);
}

TEST_F(SystemTableTest, TheDxeServicesTableIsPublished) {
  auto *Ds = static_cast<DXE_SERVICES *>(Find(gEfiDxeServicesTableGuid));
  ASSERT_NE(Ds, nullptr);
  EXPECT_EQ(Ds->Hdr.Signature, DXE_SERVICES_SIGNATURE);
  EXPECT_EQ(Ds->Hdr.HeaderSize, sizeof(DXE_SERVICES));
  EXPECT_TRUE(CrcHolds(&Ds->Hdr));
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR Descriptor{};
  ASSERT_EQ(Ds->GetMemorySpaceDescriptor(kPlatformMemoryBase + 0x1000, &Descriptor), EFI_SUCCESS);
  EXPECT_EQ(Descriptor.GcdMemoryType, EfiGcdMemoryTypeSystemMemory);
  UINTN Count = 0;
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR *Map = nullptr;
  ASSERT_EQ(Ds->GetMemorySpaceMap(&Count, &Map), EFI_SUCCESS);
  // The map must begin at address 0, and each range must start where the previous one ended, so it
  // can have neither gaps nor overlaps.
  UINT64 Next = 0;
  for (UINTN I = 0; I < Count; I++) {
    EXPECT_EQ(Map[I].BaseAddress, Next);
    Next = Map[I].BaseAddress + Map[I].Length;
  }
  // GetMemorySpaceMap allocates the array from pool and the caller has to free it.
  EXPECT_EQ(Bs->FreePool(Map), EFI_SUCCESS);
  // With no driver waiting, Dispatch reports EFI_NOT_FOUND.
  EXPECT_EQ(Ds->Dispatch(), EFI_NOT_FOUND);
}

TEST_F(SystemTableTest, Crc32MatchesKnownVectors) {
  struct VECTOR {
    std::string Data;
    UINT32 Crc;
  };
  // 0xCBF43926 is the well-known check value of the common CRC-32 for "123456789". The runs of 32
  // equal bytes are built with an explicit length, since a literal of zeros would become an empty
  // string, and an empty input is refused, as checked below.
  const VECTOR kVectors[] = {
    {"123456789", 0xCBF43926},
    {"a", 0xE8B7BE43},
    {"The quick brown fox jumps over the lazy dog", 0x414FA339},
    {std::string(32, '\0'), 0x190A55AD},
    {std::string(32, '\xFF'), 0xFF6CAB0B},
  };
  for (const VECTOR &Each : kVectors) {
    UINT32 Crc = 0;
    ASSERT_EQ(Bs->CalculateCrc32(Each.Data.data(), Each.Data.size(), &Crc), EFI_SUCCESS);
    EXPECT_EQ(Crc, Each.Crc) << Each.Data;
  }
  UINT32 Crc = 0;
  EXPECT_EQ(Bs->CalculateCrc32("x", 0, &Crc), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs->CalculateCrc32(nullptr, 1, &Crc), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs->CalculateCrc32("x", 1, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(SystemTableTest, CopyMemHandlesOverlapAndSetMemFills) {
  char Buffer[] = "abcdefgh";
  // The target starts inside the source, so a plain forward copy would read bytes it had just
  // written and give "abababah". The second copy overlaps the other way round, so both directions
  // are covered.
  Bs->CopyMem(Buffer + 2, Buffer, 5);
  EXPECT_STREQ(Buffer, "ababcdeh");
  Bs->CopyMem(Buffer, Buffer + 2, 5);
  EXPECT_EQ(std::string(Buffer), "abcdedeh");
  Bs->SetMem(Buffer, 3, 'z');
  EXPECT_EQ(std::string(Buffer), "zzzdedeh");
}

TEST_F(SystemTableTest, TheMonotonicCountRisesWithinAndAcrossBoots) {
  SCRATCH_FOLDER Scratch("SystemTableTest");
  PLATFORM_CONFIG Config;
  // The count has to survive a restart, so this test needs a variable store on disk. The fixture
  // is already running without one, hence the shutdown and second boot with this configuration.
  Config.VariableStorePath = Scratch.Path("Variables.bin");
  PlatformShutdown();
  Boot(Config);
  UINT64 First = 0;
  UINT64 Second = 0;
  ASSERT_EQ(Bs->GetNextMonotonicCount(&First), EFI_SUCCESS);
  ASSERT_EQ(Bs->GetNextMonotonicCount(&Second), EFI_SUCCESS);
  EXPECT_EQ(Second, First + 1);
  UINT32 High = 0;
  // Raises the upper 32 bits by one. The next ordinary count has to continue from there, or it
  // would fall behind a value already handed out.
  ASSERT_EQ(Rt->GetNextHighMonotonicCount(&High), EFI_SUCCESS);
  EXPECT_EQ(High, UINT32(First >> 32) + 1);
  ASSERT_EQ(Bs->GetNextMonotonicCount(&Second), EFI_SUCCESS);
  EXPECT_EQ(Second >> 32, High);
  PlatformShutdown();
  Boot(Config);
  UINT64 AfterBoot = 0;
  ASSERT_EQ(Bs->GetNextMonotonicCount(&AfterBoot), EFI_SUCCESS);
  // Each boot moves the upper half on, so counts of the new run exceed all earlier ones even
  // though the lower half was not saved.
  EXPECT_GT(AfterBoot >> 32, UINT64(High));
  EXPECT_EQ(Bs->GetNextMonotonicCount(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Rt->GetNextHighMonotonicCount(nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(SystemTableTest, ExitBootServicesChecksTheMapKeyAndSignalsTheGroup) {
  // Static, because the notification below must be a lambda without captures to convert to a plain
  // function pointer.
  static int Notified = 0;
  EFI_EVENT Event = nullptr;
  ASSERT_EQ(Bs->CreateEvent(EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_NOTIFY,
                            [](EFI_EVENT, VOID *) { Notified++; }, nullptr, &Event),
            EFI_SUCCESS);
  // Has boot service access only, so it serves at the end to show that such variables disappear
  // once boot services are gone.
  ASSERT_EQ(Rt->SetVariable(u"BootOnly", &gEfiGlobalVariableGuid, EFI_VARIABLE_BOOTSERVICE_ACCESS, 1, "b"),
            EFI_SUCCESS);
  UINTN Size = 0;
  UINTN Key = 0;
  UINTN DescriptorSize = 0;
  UINT32 Version = 0;
  ASSERT_EQ(Bs->GetMemoryMap(&Size, nullptr, &Key, &DescriptorSize, &Version), EFI_BUFFER_TOO_SMALL);
  const UINTN Room = Size + 4 * DescriptorSize;  // the map may grow meanwhile
  std::string Map(Room, '\0');
  ASSERT_EQ(Bs->GetMemoryMap(&Size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(Map.data()), &Key, &DescriptorSize,
                             &Version),
            EFI_SUCCESS);
  EFI_PHYSICAL_ADDRESS Page = 0;
  ASSERT_EQ(Bs->AllocatePages(AllocateAnyPages, EfiLoaderData, 1, &Page), EFI_SUCCESS);  // the map changes
  // The allocation made Key stale. The call must fail, and it must do so before the event group is
  // signalled, as the count of 0 shows.
  EXPECT_EQ(Bs->ExitBootServices(nullptr, Key), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Notified, 0);
  // GetMemoryMap replaced Size with the bytes it used, so the full room is given again. Nothing
  // may allocate between this map and ExitBootServices, or the new key would be stale too.
  Size = Room;
  ASSERT_EQ(Bs->GetMemoryMap(&Size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(Map.data()), &Key, &DescriptorSize,
                             &Version),
            EFI_SUCCESS);
  EXPECT_EQ(Bs->ExitBootServices(nullptr, Key), EFI_SUCCESS);
  EXPECT_EQ(Notified, 1);
  // Leaving boot services clears the pointers that are no longer usable, which changes the system
  // table, so its CRC has to be computed again.
  EXPECT_EQ(St->BootServices, nullptr);
  EXPECT_EQ(St->ConOut, nullptr);
  EXPECT_TRUE(CrcHolds(&St->Hdr));
  char Data[4];
  Size = sizeof(Data);
  EXPECT_EQ(Rt->GetVariable(u"BootOnly", &gEfiGlobalVariableGuid, nullptr, &Size, Data), EFI_NOT_FOUND);
  Size = sizeof(Data);
  // Too small, rather than not found: the variable is still visible at runtime and its value is
  // merely longer than the 4 bytes offered. Size is set again before each call because GetVariable
  // may write to it.
  EXPECT_EQ(Rt->GetVariable(u"PlatformLang", &gEfiGlobalVariableGuid, nullptr, &Size, Data), EFI_BUFFER_TOO_SMALL);
}

TEST_F(SystemTableTest, ResetSystemEndsTheRunWithItsTypeStatusAndData) {
  const char16_t Text[] = u"firmware update";
  try {
    // The service leaves by throwing PLATFORM_RESET, so FAIL is reached only if it returns. The
    // data is 32 bytes, 15 characters and the terminator; Description gives the text without the
    // terminator.
    Rt->ResetSystem(EfiResetWarm, EFI_ABORTED, sizeof(Text), Text);
    FAIL() << "ResetSystem returned";
  } catch (const PLATFORM_RESET &Reset) {
    EXPECT_EQ(Reset.ResetType, EfiResetWarm);
    EXPECT_STREQ(Reset.TypeName(), "warm");
    EXPECT_EQ(Reset.ResetStatus, EFI_ABORTED);
    EXPECT_EQ(Reset.Description(), "firmware update");
    EXPECT_FALSE(Reset.Watchdog);
  }
}

}  // namespace
