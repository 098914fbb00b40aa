// What every dump routine shares: getting the protocol, and building the text from the
// package's formats.  Driver-supplied texts only ever travel as arguments, never as formats.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PoolBuffer.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include "ProtocolDump.h"

namespace {

CHAR16 *AppendFormatVa(CHAR16 *Text, const CHAR16 *Format, VA_LIST Marker) {
  POOL_BUFFER<CHAR16> Old(Text);
  if (Format == nullptr) {
    return nullptr;
  }
  const UINTN OldLength = Text == nullptr ? 0 : StrLen(Text);
  const UINTN Added = CountWideFormatChars(Format, Marker);
  auto *New = static_cast<CHAR16 *>(AllocateBuffer((OldLength + Added + 1) * sizeof(CHAR16)));
  if (New == nullptr) {
    return nullptr;
  }
  if (OldLength != 0) {
    CopyMem(New, Text, OldLength * sizeof(CHAR16));
  }
  FormatWideStrVa(New + OldLength, (Added + 1) * sizeof(CHAR16), Format, Marker);
  return New;
}

}  // namespace

VOID *GetDumpedInterface(EFI_HANDLE TheHandle, const EFI_GUID *Protocol) {
  VOID *Interface;
  if (EFI_ERROR(gBS->OpenProtocol(TheHandle, Protocol, &Interface, gImageHandle, nullptr,
                                  EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return nullptr;
  }
  return Interface;
}

CHAR16 *AppendDumpString(CHAR16 *Text, UINTN StringId, ...) {
  EFI_HII_HANDLE Package = EnsureHandleParsingStrings();
  POOL_BUFFER<CHAR16> Format(Package == nullptr ? nullptr : HiiFetchString(Package, EFI_STRING_ID(StringId), nullptr));
  VA_LIST Marker;
  VA_START(Marker, StringId);
  CHAR16 *Result = AppendFormatVa(Text, Format.Get(), Marker);
  VA_END(Marker);
  return Result;
}

CHAR16 *AppendDumpFormat(CHAR16 *Text, const CHAR16 *Format, ...) {
  VA_LIST Marker;
  VA_START(Marker, Format);
  CHAR16 *Result = AppendFormatVa(Text, Format, Marker);
  VA_END(Marker);
  return Result;
}
