// Consoles, block devices, partitions, the debug support and the EFI version a driver was
// written for.
#include <Library/BaseLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PoolBuffer.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/BlockIo.h>
#include <Protocol/DebugSupport.h>
#include <Protocol/DriverSupportedEfiVersion.h>
#include <Protocol/PartitionInfo.h>
#include <Protocol/SimpleTextOut.h>

#include "HandleParsingStrings.h"
#include "ProtocolDump.h"

namespace {

// A driver's MaxMode is taken at most this far: a wild value costs no more than this.
constexpr INT32 kMaxTextModes = 256;

struct ISA_NAME {
  EFI_INSTRUCTION_SET_ARCHITECTURE Isa;
  const CHAR16 *Name;
};

constexpr ISA_NAME mIsaNames[] = {
  {IsaIa32, u"IA-32"}, {IsaIpf, u"IPF"},   {IsaEbc, u"EBC"},
  {IsaX64, u"X64"},    {IsaArm, u"ARM"},   {IsaAArch64, u"AArch64"},
};

}  // namespace

// Verbose makes no difference here. The number is padded to eight hex digits: 0x20032 prints as
// 0x00020032.
CHAR16 *DumpSupportedEfiSpecVersion(EFI_HANDLE TheHandle, BOOLEAN Verbose) {
  auto *Version = static_cast<EFI_DRIVER_SUPPORTED_EFI_VERSION_PROTOCOL *>(
    GetDumpedInterface(TheHandle, &gEfiDriverSupportedEfiVersionProtocolGuid));
  if (Version == nullptr) {
    return nullptr;  // only asked for on handles that carry it
  }
  return AppendDumpFormat(nullptr, u"0x%08x", Version->FirmwareVersion);
}

CHAR16 *DumpSimpleTextOutput(EFI_HANDLE TheHandle, BOOLEAN Verbose) {
  if (!Verbose) {
    return nullptr;
  }
  auto *Out =
    static_cast<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *>(GetDumpedInterface(TheHandle, &gEfiSimpleTextOutProtocolGuid));
  if (Out == nullptr || Out->Mode == nullptr) {
    return nullptr;
  }
  CHAR16 *Text = AppendDumpString(nullptr, STR_TXT_OUT_DUMP_HEADER, UINTN(Out), Out->Mode->Attribute);
  // MaxMode is the driver's INT32: none at or below 0, and never more than the cap.
  const INT32 Modes = MIN(Out->Mode->MaxMode, kMaxTextModes);
  // A null Text means that an append failed. Going on would start a new text from null, a table
  // without its header.
  for (INT32 Mode = 0; Text != nullptr && Mode < Modes; Mode++) {
    UINTN Columns;
    UINTN Rows;
    if (EFI_ERROR(Out->QueryMode(Out, Mode, &Columns, &Rows))) {
      // A mode number below MaxMode may still be unsupported. Its line is kept, with -1 for both
      // sizes after the cast to INT32, and the modes after it are still listed.
      Columns = UINTN(-1);
      Rows = UINTN(-1);
    }
    Text = AppendDumpString(Text, STR_TXT_OUT_DUMP_LINE, UINTN(Mode == Out->Mode->Mode ? u'*' : u' '), Mode,
                            INT32(Columns), INT32(Rows));
  }
  return Text;
}

CHAR16 *DumpBlockIo(EFI_HANDLE TheHandle, BOOLEAN Verbose) {
  if (!Verbose) {
    return nullptr;
  }
  auto *BlockIo = static_cast<EFI_BLOCK_IO_PROTOCOL *>(GetDumpedInterface(TheHandle, &gEfiBlockIoProtocolGuid));
  if (BlockIo == nullptr || BlockIo->Media == nullptr) {
    return nullptr;
  }
  // A read of nothing lets the driver notice a media change before its record is read.
  (void)BlockIo->ReadBlocks(BlockIo, BlockIo->Media->MediaId, 0, 0, nullptr);
  // Taken after the read, since the driver may have changed the record, or the pointer to it, on
  // noticing new media.
  const EFI_BLOCK_IO_MEDIA *Media = BlockIo->Media;
  // LastBlock is an index, so the block count is one more: 2047 with blocks of 512 bytes gives
  // 2048 * 512 = 1048576 bytes.
  return AppendDumpString(nullptr, STR_BLOCK_IO_DUMP, Media->RemovableMedia ? u"Removable " : u"Fixed ",
                          Media->MediaPresent ? u"" : u"not-present ", Media->MediaId, Media->BlockSize,
                          Media->LastBlock, (Media->LastBlock + 1) * Media->BlockSize,
                          Media->LogicalPartition ? u"partition" : u"raw", Media->ReadOnly ? u"ro" : u"rw",
                          Media->WriteCaching ? u"cached" : u"!cached");
}

CHAR16 *DumpDebugSupport(EFI_HANDLE TheHandle, BOOLEAN Verbose) {
  if (!Verbose) {
    return nullptr;
  }
  auto *Debug =
    static_cast<EFI_DEBUG_SUPPORT_PROTOCOL *>(GetDumpedInterface(TheHandle, &gEfiDebugSupportProtocolGuid));
  if (Debug == nullptr) {
    return nullptr;
  }
  // Only the types in the table have names; any other value falls through to its number, so an
  // unknown machine is still reported.
  for (const ISA_NAME &Row : mIsaNames) {
    if (Row.Isa == Debug->Isa) {
      return AppendDumpString(nullptr, STR_DEBUGSUPPORT_INFO, Row.Name);
    }
  }
  // Room for the longest case: 0x, eight digits and the terminator make 11 characters of the 12.
  // The size goes in as bytes, 24.
  CHAR16 Number[12];
  (void)FormatWideStr(Number, sizeof(Number), u"0x%x", Debug->Isa);
  return AppendDumpString(nullptr, STR_DEBUGSUPPORT_UNKNOWN, Number);
}

CHAR16 *DumpPartitionInfo(EFI_HANDLE TheHandle, BOOLEAN Verbose) {
  if (!Verbose) {
    return nullptr;
  }
  auto *Info =
    static_cast<EFI_PARTITION_INFO_PROTOCOL *>(GetDumpedInterface(TheHandle, &gEfiPartitionInfoProtocolGuid));
  // Type indexes the table below, which has rows for 0 to 2 only; a larger value from the driver
  // must not get that far.
  if (Info == nullptr || Info->Type > PARTITION_TYPE_GPT) {
    return nullptr;
  }
  constexpr EFI_STRING_ID Types[] = {STR_PARTINFO_DUMP_TYPE_OTHER, STR_PARTINFO_DUMP_TYPE_MBR,
                                     STR_PARTINFO_DUMP_TYPE_GPT};
  POOL_BUFFER<CHAR16> Type(AppendDumpString(nullptr, Types[Info->Type]));
  POOL_BUFFER<CHAR16> System(
    AppendDumpString(nullptr, Info->System == 1 ? STR_PARTINFO_DUMP_EFI_SYS_PART : STR_PARTINFO_DUMP_NOT_EFI_SYS_PART));
  // A failed half gives no dump at all, as a null must not reach the %s below.
  if (Type.Get() == nullptr || System.Get() == nullptr) {
    return nullptr;
  }
  return AppendDumpFormat(nullptr, u"%s\r\n%s", Type.Get(), System.Get());
}
