// The PCI root bridge I/O protocol (UEFI 2.10, 14.2): the memory, I/O and configuration
// spaces below one root bridge.  The accessors are kept as their places only where unused.
#pragma once

#include <Uefi.h>

inline constexpr EFI_GUID gEfiPciRootBridgeIoProtocolGuid = {
  0x2F707EBB, 0x4A1A, 0x11D4, {0x9A, 0x38, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};

struct EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL;

struct EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ACCESS {
  VOID *Read;
  VOID *Write;
};

typedef EFI_STATUS(EFIAPI *EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GET_ATTRIBUTES)(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,
                                                                          UINT64 *Supports, UINT64 *Attributes);
// *Resources: ACPI QWORD address-space descriptors ended by an end-tag descriptor, owned by
// the driver.
typedef EFI_STATUS(EFIAPI *EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_CONFIGURATION)(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *This,
                                                                         VOID **Resources);

struct EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL {
  EFI_HANDLE ParentHandle;
  VOID *PollMem;
  VOID *PollIo;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ACCESS Mem;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ACCESS Io;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_ACCESS Pci;
  VOID *CopyMem;
  VOID *Map;
  VOID *Unmap;
  VOID *AllocateBuffer;
  VOID *FreeBuffer;
  VOID *Flush;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_GET_ATTRIBUTES GetAttributes;
  VOID *SetAttributes;
  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_CONFIGURATION Configuration;
  UINT32 SegmentNumber;
};
static_assert(offsetof(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL, Mem) == 24);
static_assert(offsetof(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL, GetAttributes) == 120);
static_assert(offsetof(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL, Configuration) == 136);
static_assert(offsetof(EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL, SegmentNumber) == 144);

// The ACPI QWORD address-space descriptor (ACPI 6.5, 6.4.3.5.1) that Configuration returns.
#define ACPI_ADDRESS_SPACE_DESCRIPTOR 0x8A
#define ACPI_END_TAG_DESCRIPTOR       0x79
#define ACPI_ADDRESS_SPACE_TYPE_MEM   0x00
#define ACPI_ADDRESS_SPACE_TYPE_IO    0x01
#define ACPI_ADDRESS_SPACE_TYPE_BUS   0x02

#pragma pack(push, 1)
struct EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR {
  UINT8 Desc;
  UINT16 Len;     // 0x2B: the bytes after this field
  UINT8 ResType;
  UINT8 GenFlag;
  UINT8 SpecificFlag;
  UINT64 AddrSpaceGranularity;
  UINT64 AddrRangeMin;
  UINT64 AddrRangeMax;
  UINT64 AddrTranslationOffset;
  UINT64 AddrLen;
};
#pragma pack(pop)
static_assert(sizeof(EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR) == 46);
