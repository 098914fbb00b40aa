// Hand-off blocks: the list of records that the earlier boot phase hands to DXE (PI 1.7,
// volume 3, chapter 5).  The list starts with the phase hand-off information table and ends
// with an end-of-list HOB; each HOB's length is a multiple of 8.
#pragma once

#include <Uefi/UefiBaseType.h>
#include <Uefi/UefiTables.h>

// HobType selects which of the structures below overlays a record. A reader tests it before
// touching anything past the 8-byte generic header.
#define EFI_HOB_TYPE_HANDOFF             0x0001
#define EFI_HOB_TYPE_MEMORY_ALLOCATION   0x0002
#define EFI_HOB_TYPE_RESOURCE_DESCRIPTOR 0x0003
#define EFI_HOB_TYPE_GUID_EXTENSION      0x0004
#define EFI_HOB_TYPE_FV                  0x0005
#define EFI_HOB_TYPE_CPU                 0x0006
#define EFI_HOB_TYPE_MEMORY_POOL         0x0007
#define EFI_HOB_TYPE_FV2                 0x0009
#define EFI_HOB_TYPE_LOAD_PEIM_UNUSED    0x000A
#define EFI_HOB_TYPE_UEFI_CAPSULE        0x000B
#define EFI_HOB_TYPE_FV3                 0x000C
// A record of this type carries no information, but its HobLength must still be valid because a
// walk steps over it by that length.
#define EFI_HOB_TYPE_UNUSED              0xFFFE
#define EFI_HOB_TYPE_END_OF_HOB_LIST     0xFFFF

struct EFI_HOB_GENERIC_HEADER {
  UINT16 HobType;
  // Sixteen bits and the multiple-of-8 rule cap a HOB at 65528 bytes, so larger data has to be
  // stored elsewhere and referred to by address.
  UINT16 HobLength;  // bytes of the whole HOB, header included
  UINT32 Reserved;
};
static_assert(sizeof(EFI_HOB_GENERIC_HEADER) == 8);

typedef UINT32 EFI_BOOT_MODE;
// Boot modes are distinct values, not flags, so compare them for equality: 0x11 is not a
// combination of 0x10 and 0x01.
#define BOOT_WITH_FULL_CONFIGURATION 0x00
#define BOOT_WITH_MINIMAL_CONFIGURATION 0x01
#define BOOT_ASSUMING_NO_CONFIGURATION_CHANGES 0x02
#define BOOT_ON_S3_RESUME 0x11
#define BOOT_IN_RECOVERY_MODE 0x20

#define EFI_HOB_HANDOFF_TABLE_VERSION 0x0009

// The phase hand-off information table: always the first HOB.
struct EFI_HOB_HANDOFF_INFO_TABLE {
  EFI_HOB_GENERIC_HEADER Header;
  UINT32 Version;
  EFI_BOOT_MODE BootMode;
  EFI_PHYSICAL_ADDRESS EfiMemoryTop;
  EFI_PHYSICAL_ADDRESS EfiMemoryBottom;
  // The unused memory lies between EfiFreeMemoryBottom and this address.
  EFI_PHYSICAL_ADDRESS EfiFreeMemoryTop;
  EFI_PHYSICAL_ADDRESS EfiFreeMemoryBottom;
  EFI_PHYSICAL_ADDRESS EfiEndOfHobList;  // address of the end-of-list HOB
};
// These size checks pin a binary layout shared with the phase that built the list. Reordering or
// widening a field would misread its records. Here 8 + 4 + 4 + 5 * 8 = 56.
static_assert(sizeof(EFI_HOB_HANDOFF_INFO_TABLE) == 56);

struct EFI_HOB_MEMORY_ALLOCATION_HEADER {
  EFI_GUID Name;
  EFI_PHYSICAL_ADDRESS MemoryBaseAddress;
  UINT64 MemoryLength;
  EFI_MEMORY_TYPE MemoryType;
  // Pads the 36 bytes before it to 40, which keeps the enclosing HOB at 48, a multiple of 8.
  UINT8 Reserved[4];
};
static_assert(sizeof(EFI_HOB_MEMORY_ALLOCATION_HEADER) == 40);

struct EFI_HOB_MEMORY_ALLOCATION {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_HOB_MEMORY_ALLOCATION_HEADER AllocDescriptor;
};
static_assert(sizeof(EFI_HOB_MEMORY_ALLOCATION) == 48);

typedef UINT32 EFI_RESOURCE_TYPE;
#define EFI_RESOURCE_SYSTEM_MEMORY         0x00000000
#define EFI_RESOURCE_MEMORY_MAPPED_IO      0x00000001
#define EFI_RESOURCE_IO                    0x00000002
#define EFI_RESOURCE_FIRMWARE_DEVICE       0x00000003
#define EFI_RESOURCE_MEMORY_MAPPED_IO_PORT 0x00000004
#define EFI_RESOURCE_MEMORY_RESERVED       0x00000005
#define EFI_RESOURCE_IO_RESERVED           0x00000006

typedef UINT32 EFI_RESOURCE_ATTRIBUTE_TYPE;
// Unlike the resource types, these are bits that combine: memory that is present, initialized and
// tested has 0x7 set.
#define EFI_RESOURCE_ATTRIBUTE_PRESENT                 0x00000001
#define EFI_RESOURCE_ATTRIBUTE_INITIALIZED             0x00000002
#define EFI_RESOURCE_ATTRIBUTE_TESTED                  0x00000004
#define EFI_RESOURCE_ATTRIBUTE_UNCACHEABLE             0x00000400
#define EFI_RESOURCE_ATTRIBUTE_WRITE_COMBINEABLE       0x00000800
#define EFI_RESOURCE_ATTRIBUTE_WRITE_THROUGH_CACHEABLE 0x00001000
#define EFI_RESOURCE_ATTRIBUTE_WRITE_BACK_CACHEABLE    0x00002000

struct EFI_HOB_RESOURCE_DESCRIPTOR {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_GUID Owner;
  EFI_RESOURCE_TYPE ResourceType;
  EFI_RESOURCE_ATTRIBUTE_TYPE ResourceAttribute;
  EFI_PHYSICAL_ADDRESS PhysicalStart;
  UINT64 ResourceLength;
};
static_assert(sizeof(EFI_HOB_RESOURCE_DESCRIPTOR) == 48);

// A GUID extension HOB: the GUID names the data that follows the header.
struct EFI_HOB_GUID_TYPE {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_GUID Name;
};
static_assert(sizeof(EFI_HOB_GUID_TYPE) == 24);

struct EFI_HOB_FIRMWARE_VOLUME {
  EFI_HOB_GENERIC_HEADER Header;
  EFI_PHYSICAL_ADDRESS BaseAddress;
  UINT64 Length;
};
static_assert(sizeof(EFI_HOB_FIRMWARE_VOLUME) == 24);

struct EFI_HOB_CPU {
  EFI_HOB_GENERIC_HEADER Header;
  // Address widths in bits, not bytes: 36 here means 64 GiB of physical address space.
  UINT8 SizeOfMemorySpace;
  UINT8 SizeOfIoSpace;
  UINT8 Reserved[6];
};
static_assert(sizeof(EFI_HOB_CPU) == 16);

// All members view the same address. Header is valid for any HOB, a typed member only once HobType
// matches, and Raw allows stepping in bytes.
union EFI_PEI_HOB_POINTERS {
  EFI_HOB_GENERIC_HEADER *Header;
  EFI_HOB_HANDOFF_INFO_TABLE *HandoffInformationTable;
  EFI_HOB_MEMORY_ALLOCATION *MemoryAllocation;
  EFI_HOB_RESOURCE_DESCRIPTOR *ResourceDescriptor;
  EFI_HOB_GUID_TYPE *Guid;
  EFI_HOB_FIRMWARE_VOLUME *FirmwareVolume;
  EFI_HOB_CPU *Cpu;
  UINT8 *Raw;
};

#define GET_HOB_TYPE(HobStart)   (((const EFI_HOB_GENERIC_HEADER *)(HobStart))->HobType)
#define GET_HOB_LENGTH(HobStart) (((const EFI_HOB_GENERIC_HEADER *)(HobStart))->HobLength)
// Does no bounds check and relies on a nonzero HobLength, since zero would return the same HOB
// forever. Test END_OF_HOB_LIST before stepping. From a 56-byte table at 0x1000 the next HOB is at
// 0x1038.
#define GET_NEXT_HOB(HobStart)   ((VOID *)((UINT8 *)(HobStart) + GET_HOB_LENGTH(HobStart)))
#define END_OF_HOB_LIST(HobStart) (GET_HOB_TYPE(HobStart) == (UINT16)EFI_HOB_TYPE_END_OF_HOB_LIST)
#define GET_GUID_HOB_DATA(HobStart) ((VOID *)((UINT8 *)(HobStart) + sizeof(EFI_HOB_GUID_TYPE)))
// Includes any padding added to reach a multiple of 8: 5 bytes of data make a 32-byte HOB and give
// 8 here. HobLength must be at least 24, or the subtraction wraps.
#define GET_GUID_HOB_DATA_SIZE(HobStart) ((UINT16)(GET_HOB_LENGTH(HobStart) - sizeof(EFI_HOB_GUID_TYPE)))
