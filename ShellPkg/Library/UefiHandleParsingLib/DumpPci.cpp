// PCI root bridges (their resources) and PCI functions (location, ids and the first 64
// bytes of configuration space).
#include <Library/BaseMemoryLib.h>
#include <Protocol/PciIo.h>
#include <Protocol/PciRootBridgeIo.h>

#include "HandleParsingStrings.h"
#include "ProtocolDump.h"

namespace {

// Also the read count, since the header is read in byte-wide units. The code uses offsets up to 11
// by name and dumps the whole as four rows of 16.
constexpr UINTN kConfigurationHeaderBytes = 64;

struct RESOURCE_LABEL {
  UINT8 Type;
  EFI_STRING_ID Label;
};

// Types are matched by value, so the row order does not matter.
constexpr RESOURCE_LABEL mResourceLabels[] = {
  {ACPI_ADDRESS_SPACE_TYPE_MEM, STR_PCIRB_DUMP_MEM},
  {ACPI_ADDRESS_SPACE_TYPE_IO, STR_PCIRB_DUMP_IO},
  {ACPI_ADDRESS_SPACE_TYPE_BUS, STR_PCIRB_DUMP_BUS},
};

// Walks address space descriptors laid end to end and stops at the first record whose leading byte
// is another tag, such as the end tag. The list carries no count, so that closing tag is what
// bounds the walk.
CHAR16 *AppendResources(CHAR16 *Text, const UINT8 *Descriptor) {
  Text = AppendDumpString(Text, STR_PCIRB_DUMP_TITLE);
  for (; Text != nullptr && Descriptor[0] == ACPI_ADDRESS_SPACE_DESCRIPTOR;
       Descriptor += sizeof(EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR)) {
    EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR Space;
    CopyMem(&Space, Descriptor, sizeof(Space));  // packed records, read as bytes
    // A type without a row here gets no label, but its flags, range and granularity are still
    // printed.
    for (const RESOURCE_LABEL &Row : mResourceLabels) {
      if (Row.Type == Space.ResType) {
        Text = AppendDumpFormat(Text, u"\r\n");
        Text = AppendDumpString(Text, Row.Label);
      }
    }
    Text = AppendDumpString(Text, STR_PCIRB_DUMP_RESOURCE, Space.SpecificFlag, Space.AddrRangeMin,
                            Space.AddrRangeMax, UINT32(Space.AddrSpaceGranularity));
  }
  return Text;
}

}  // namespace

CHAR16 *DumpPciRootBridgeIo(EFI_HANDLE TheHandle, BOOLEAN Verbose) {
  auto *Bridge =
    static_cast<EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *>(GetDumpedInterface(TheHandle, &gEfiPciRootBridgeIoProtocolGuid));
  if (Bridge == nullptr) {
    return nullptr;
  }
  if (!Verbose) {
    return AppendDumpFormat(nullptr, u"PciRootBridgeIo");
  }
  CHAR16 *Text = AppendDumpString(nullptr, STR_PCIRB_DUMP_PH, UINTN(Bridge->ParentHandle));
  Text = AppendDumpString(Text, STR_PCIRB_DUMP_SEG, Bridge->SegmentNumber);
  UINT64 Supports;
  UINT64 Attributes;
  // Supports and Attributes are unset until GetAttributes succeeds, so both lines are left out on
  // failure.
  if (Text != nullptr && !EFI_ERROR(Bridge->GetAttributes(Bridge, &Supports, &Attributes))) {
    Text = AppendDumpString(Text, STR_PCIRB_DUMP_ATT, Attributes);
    Text = AppendDumpString(Text, STR_PCIRB_DUMP_SUPPORTS, Supports);
  }
  VOID *Resources = nullptr;
  // The descriptor list remains the bridge's: it is read here and not freed.
  if (Text != nullptr && !EFI_ERROR(Bridge->Configuration(Bridge, &Resources)) && Resources != nullptr) {
    Text = AppendResources(Text, static_cast<const UINT8 *>(Resources));
  }
  return Text;
}

CHAR16 *DumpPciIo(EFI_HANDLE TheHandle, BOOLEAN Verbose) {
  // The short form gives NULL even for a handle that has the protocol, before any device access.
  if (!Verbose) {
    return nullptr;
  }
  auto *Pci = static_cast<EFI_PCI_IO_PROTOCOL *>(GetDumpedInterface(TheHandle, &gEfiPciIoProtocolGuid));
  if (Pci == nullptr) {
    return nullptr;
  }
  UINT8 Header[kConfigurationHeaderBytes] = {};
  (void)Pci->Pci.Read(Pci, EfiPciIoWidthUint8, 0, sizeof(Header), Header);  // a failed read shows zeros
  // These stay zero if GetLocation fails without storing them, so the location then reads as
  // 0/0/0/0.
  UINTN Segment = 0;
  UINTN Bus = 0;
  UINTN Device = 0;
  UINTN Function = 0;
  (void)Pci->GetLocation(Pci, &Segment, &Bus, &Device, &Function);
  // Configuration space is little-endian: bytes 0x34, 0x12 at offsets 0 and 1 join to vendor id
  // 0x1234, and offsets 2 and 3 give the device id likewise. Offsets 9 to 11 are the class code,
  // from programming interface up to base class. The UINT32 casts fix the argument widths, as
  // UINTN varies with the platform.
  CHAR16 *Text = AppendDumpString(nullptr, STR_PCI_DUMP_MAIN, UINT32(Segment), UINT32(Bus), UINT32(Device),
                                  UINT32(Function), Pci->RomSize, UINTN(Pci->RomImage),
                                  UINT32(Header[0] | (Header[1] << 8)), UINT32(Header[2] | (Header[3] << 8)),
                                  UINT32(Header[9]), UINT32(Header[10]), UINT32(Header[11]));
  // Indexes 0, 16, 32 and 48 start a new indented row; the bytes between follow on the same row.
  for (UINTN Index = 0; Text != nullptr && Index < sizeof(Header); Index++) {
    Text = AppendDumpFormat(Text, Index % 16 == 0 ? u"\r\n       %02x" : u"%02x", UINT32(Header[Index]));
  }
  return Text;
}
