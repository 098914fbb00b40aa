// Graphics output modes and the display's EDID.
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellLib.h>
#include <Protocol/Edid.h>
#include <Protocol/GraphicsOutput.h>

#include "HandleParsingStrings.h"
#include "ProtocolDump.h"

namespace {

// Indexed by the PixelFormat value, so the order must follow the EFI_GRAPHICS_PIXEL_FORMAT
// enumeration: 0 gives the red-green-blue name, 2 PixelBitMask, 4 PixelFormatMax.
const CHAR16 *const mPixelFormatNames[] = {
  u"PixelRedGreenBlueReserved8BitPerColor", u"PixelBlueGreenRedReserved8BitPerColor", u"PixelBitMask",
  u"PixelBltOnly", u"PixelFormatMax",
};

// Serves both EDID protocols. The active one is read through the discovered type too, which works
// because both structures hold a 32-bit size followed by a pointer to the bytes. Returns NULL when
// the handle lacks Protocol.
CHAR16 *DumpEdid(EFI_HANDLE TheHandle, const EFI_GUID *Protocol, EFI_STRING_ID SizeLine, EFI_STRING_ID DataLine) {
  auto *Edid = static_cast<EFI_EDID_DISCOVERED_PROTOCOL *>(GetDumpedInterface(TheHandle, Protocol));
  if (Edid == nullptr) {
    return nullptr;
  }
  CHAR16 *Text = AppendDumpString(nullptr, SizeLine, Edid->SizeOfEdid);
  // A display without EDID data still gets its size line; the data heading and hex dump are left
  // out.
  if (Text == nullptr || Edid->SizeOfEdid == 0 || Edid->Edid == nullptr) {
    return Text;
  }
  Text = AppendDumpString(Text, DataLine);
  return Text == nullptr ? nullptr : AppendHexDump(Text, Edid->SizeOfEdid, Edid->Edid);
}

}  // namespace

CHAR16 *DumpGraphicsOutput(EFI_HANDLE TheHandle, BOOLEAN Verbose) {
  auto *Gop =
    static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL *>(GetDumpedInterface(TheHandle, &gEfiGraphicsOutputProtocolGuid));
  // Tested before Verbose, so a handle whose mode information is absent yields NULL in the short
  // form as well.
  if (Gop == nullptr || Gop->Mode == nullptr || Gop->Mode->Info == nullptr) {
    return nullptr;
  }
  if (!Verbose) {
    return AppendDumpFormat(nullptr, u"GraphicsOutput");
  }
  const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE *Mode = Gop->Mode;
  const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Info = Mode->Info;
  // A format value of 5 or more lies past the table and gives a NULL name instead of an
  // out-of-range read.
  const CHAR16 *Format = Info->PixelFormat < ARRAY_SIZE(mPixelFormatNames) ? mPixelFormatNames[Info->PixelFormat]
                                                                           : nullptr;
  // The mask fields have meaning just for PixelBitMask; with another format they may hold
  // leftovers, so zeros are printed.
  const BOOLEAN Masks = Info->PixelFormat == PixelBitMask;
  CHAR16 *Text = AppendDumpString(
    nullptr, STR_GOP_DUMP_MAIN, Mode->MaxMode, Mode->Mode, Mode->FrameBufferBase, UINT64(Mode->FrameBufferSize),
    UINT64(Mode->SizeOfInfo), Info->Version, Info->HorizontalResolution, Info->VerticalResolution, Format,
    Info->PixelsPerScanLine, Masks ? Info->PixelInformation.RedMask : 0, Masks ? Info->PixelInformation.GreenMask : 0,
    Masks ? Info->PixelInformation.BlueMask : 0);
  Text = AppendDumpString(Text, STR_GOP_RES_LIST_MAIN);
  // MaxMode is a count, so the valid numbers run from 0 to MaxMode - 1. A failed append ends the
  // loop.
  for (UINT32 Number = 0; Text != nullptr && Number < Mode->MaxMode; Number++) {
    UINTN Size;
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Queried;
    // A mode that cannot be queried is skipped, and later entries keep their firmware mode
    // numbers: if 1 fails, the list reads 0, 2.
    if (EFI_ERROR(Gop->QueryMode(Gop, Number, &Size, &Queried))) {
      continue;
    }
    Text = AppendDumpString(Text, STR_GOP_RES_LIST_ENTRY, Number, Queried->HorizontalResolution,
                            Queried->VerticalResolution);
    // QueryMode allocates a new buffer on each success and leaves it to the caller to free.
    FreeBuffer(Queried);
  }
  return Text;
}

CHAR16 *DumpEdidDiscovered(EFI_HANDLE TheHandle, BOOLEAN Verbose) {
  // The short form just tests that the protocol is present; it does not look at the EDID size.
  if (!Verbose) {
    return GetDumpedInterface(TheHandle, &gEfiEdidDiscoveredProtocolGuid) == nullptr
             ? nullptr
             : AppendDumpFormat(nullptr, u"EDIDDiscovered");
  }
  return DumpEdid(TheHandle, &gEfiEdidDiscoveredProtocolGuid, STR_EDID_DISCOVERED_MAIN, STR_EDID_DISCOVERED_DATA);
}

CHAR16 *DumpEdidActive(EFI_HANDLE TheHandle, BOOLEAN Verbose) {
  if (!Verbose) {
    return GetDumpedInterface(TheHandle, &gEfiEdidActiveProtocolGuid) == nullptr
             ? nullptr
             : AppendDumpFormat(nullptr, u"EDIDActive");
  }
  return DumpEdid(TheHandle, &gEfiEdidActiveProtocolGuid, STR_EDID_ACTIVE_MAIN, STR_EDID_ACTIVE_DATA);
}
