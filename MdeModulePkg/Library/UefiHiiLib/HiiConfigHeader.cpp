// The <ConfigHdr> of the image's own store (gHiiLibStoreGuid, gHiiLibStoreName), matching a
// header against it, and exchanging the store's results with the form browser.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/FormBrowser2.h>

namespace {

// Writes a header as GUID, NAME and PATH sections in hexadecimal, compares headers section by
// section, and passes result strings to or from the form browser. HiiConfigHeaderMatches builds
// the store's own header without a device path and compares the first two sections. Strings that
// are built or fetched here are newly allocated and belong to the caller. The browser protocol is
// located on first use and kept in mFormBrowser2.
EFI_FORM_BROWSER2_PROTOCOL *mFormBrowser2;

// Highest digit first, with no terminator: 0x1F in two digits shifts by 4 for '1', then by 0 for
// 'f'. The returned position lets calls be chained.
CHAR16 *PutHex(CHAR16 *Out, UINTN Value, UINTN Digits) {
  for (UINTN Index = 0; Index < Digits; Index++) {
    Out[Index] = u"0123456789abcdef"[(Value >> (4 * (Digits - 1 - Index))) & 0xF];
  }
  return Out + Digits;
}

// Leaves the terminator out so the next piece can follow directly; HiiBuildConfigHeader ends the
// string itself.
CHAR16 *PutText(CHAR16 *Out, const CHAR16 *Text) {
  while (*Text != 0) {
    *Out++ = *Text++;
  }
  return Out;
}

// The section of String from Start up to Stop (both searched with StrStr); false when either
// is missing.
bool Section(const CHAR16 *String, const CHAR16 *Start, const CHAR16 *Stop, const CHAR16 **Begin, UINTN *Length) {
  const CHAR16 *From = StrStr(String, Start);
  if (From == nullptr) {
    return false;
  }
  // Searched from the start match onward, so an earlier Stop does not count. The section includes
  // the Start text and ends before Stop.
  const CHAR16 *To = StrStr(From, Stop);
  if (To == nullptr) {
    return false;
  }
  *Begin = From;
  *Length = static_cast<UINTN>(To - From);
  return true;
}

}  // namespace

// A null handle gives an empty PATH section, whereas a handle without a device path gives nullptr.
CHAR16 *HiiBuildConfigHeader(EFI_HANDLE DriverHandle) {
  const UINT8 *Path = nullptr;
  UINTN PathSize = 0;
  if (DriverHandle != nullptr) {
    EFI_DEVICE_PATH_PROTOCOL *DevicePath = GetHandleDevicePath(DriverHandle);
    if (DevicePath == nullptr) {
      return nullptr;
    }
    Path = reinterpret_cast<const UINT8 *>(DevicePath);
    PathSize = DevicePathSizeChecked(DevicePath);
  }
  const UINTN NameLength = StrLen(gHiiLibStoreName);
  // Two digits per path byte and four per name character, plus 50: 5 for "GUID=", 32 GUID digits,
  // 6 each for "&NAME=" and "&PATH=", and the terminator.
  const UINTN Characters = 2 * (PathSize + 2 * NameLength + 25);
  CHAR16 *Header = static_cast<CHAR16 *>(AllocateZeroedBuffer(Characters * sizeof(CHAR16)));
  if (Header == nullptr) {
    return nullptr;
  }
  CHAR16 *Out = PutText(Header, u"GUID=");
  const auto *Guid = reinterpret_cast<const UINT8 *>(&gHiiLibStoreGuid);
  // Bytes go out in memory order, which differs from the usual printed form of a GUID.
  for (UINTN Index = 0; Index < sizeof(EFI_GUID); Index++) {
    Out = PutHex(Out, Guid[Index], 2);
  }
  Out = PutText(Out, u"&NAME=");
  for (UINTN Index = 0; Index < NameLength; Index++) {
    Out = PutHex(Out, gHiiLibStoreName[Index], 4);
  }
  Out = PutText(Out, u"&PATH=");
  for (UINTN Index = 0; Index < PathSize; Index++) {
    Out = PutHex(Out, Path[Index], 2);
  }
  *Out = 0;
  return Header;
}

BOOLEAN HiiCompareConfigSection(const CHAR16 *FirstString, const CHAR16 *SecondString,
                                const CHAR16 *StartSearchString, const CHAR16 *StopSearchString) {
  const CHAR16 *First;
  const CHAR16 *Second;
  UINTN FirstLength;
  UINTN SecondLength;
  if (!Section(FirstString, StartSearchString, StopSearchString, &First, &FirstLength) ||
      !Section(SecondString, StartSearchString, StopSearchString, &Second, &SecondLength)) {
    return FALSE;
  }
  // An exact comparison: hexadecimal digits in upper case do not match the lower case that PutHex
  // writes.
  return FirstLength == SecondLength && CompareMem(First, Second, FirstLength * sizeof(CHAR16)) == 0;
}

BOOLEAN HiiConfigHeaderMatches(const CHAR16 *ConfigHdr) {
  ASSERT_EXPANDED(ConfigHdr != NULL_POINTER);
  if (ConfigHdr == nullptr) {
    return FALSE;
  }
  CHAR16 *Own = HiiBuildConfigHeader(nullptr);
  if (Own == nullptr) {
    return FALSE;
  }
  // The path's value is ignored, but ConfigHdr must contain "&PATH=", since that text ends the
  // NAME section.
  const BOOLEAN Matches = HiiCompareConfigSection(ConfigHdr, Own, u"GUID=", u"&NAME=") &&
                          HiiCompareConfigSection(ConfigHdr, Own, u"&NAME=", u"&PATH=");
  FreeBuffer(Own);
  return Matches;
}

CHAR16 *HiiExchangeBrowserResults(CHAR16 *Results) {
  if (mFormBrowser2 == nullptr &&
      EFI_ERROR(gBS->LocateProtocol(&gEfiFormBrowser2ProtocolGuid, nullptr, reinterpret_cast<VOID **>(&mFormBrowser2)))) {
    // Keeps the cache empty after a failure, so the next call tries the lookup again.
    mFormBrowser2 = nullptr;
    return nullptr;
  }
  UINTN Size = 0;
  // Given results go to the browser and the same pointer comes back on success; a null Results
  // asks for the browser's current ones instead.
  if (Results != nullptr) {
    const EFI_STATUS Status =
        mFormBrowser2->BrowserCallback(mFormBrowser2, &Size, Results, FALSE, &gHiiLibStoreGuid, gHiiLibStoreName);
    return EFI_ERROR(Status) ? nullptr : Results;
  }
  CHAR16 Probe = 0;
  EFI_STATUS Status =
      mFormBrowser2->BrowserCallback(mFormBrowser2, &Size, &Probe, TRUE, &gHiiLibStoreGuid, gHiiLibStoreName);
  // Success with a size of zero means there is nothing to fetch; the caller still gets an
  // allocated empty string, distinct from the nullptr of a failure.
  if (Status == EFI_SUCCESS) {
    return static_cast<CHAR16 *>(AllocateZeroedBuffer(sizeof(CHAR16)));
  }
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return nullptr;
  }
  // Size was set by the first call and is in bytes, so it is not multiplied by the character size.
  CHAR16 *Current = static_cast<CHAR16 *>(AllocateZeroedBuffer(Size));
  if (Current == nullptr) {
    return nullptr;
  }
  Status = mFormBrowser2->BrowserCallback(mFormBrowser2, &Size, Current, TRUE, &gHiiLibStoreGuid, gHiiLibStoreName);
  if (EFI_ERROR(Status)) {
    FreeBuffer(Current);
    return nullptr;
  }
  return Current;
}
