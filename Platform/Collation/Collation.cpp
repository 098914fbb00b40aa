// The English Unicode collation: case mapping for Basic Latin and Latin-1, wildcard
// matching and the 8.3 FAT name conversions.
#include "Collation.h"
#include "CollationInternal.h"

#include "Platform/Core/SystemTable.h"

namespace {

// Latin-1 letters map between 0xC0-0xDE and 0xE0-0xFE, except the multiplication and
// division signs at 0xD7 and 0xF7.
bool IsLatin1Upper(CHAR16 Char) { return Char >= 0xC0 && Char <= 0xDE && Char != 0xD7; }
bool IsLatin1Lower(CHAR16 Char) { return Char >= 0xE0 && Char <= 0xFE && Char != 0xF7; }

// Matches one character against the pattern element at Pattern ('?', a "[...]" set or a
// literal).  Returns the element's length, or 0 when the character does not match or the
// set is not closed.
UINTN MatchElement(const CHAR16 *Pattern, CHAR16 Char, CHAR16 (*ToUpper)(CHAR16)) {
  CHAR16 Upper = ToUpper(Char);
  if (*Pattern == u'?') {
    return 1;
  }
  if (*Pattern != u'[') {
    return ToUpper(*Pattern) == Upper ? 1 : 0;
  }
  bool Found = false;
  const CHAR16 *Walk = Pattern + 1;
  while (*Walk != 0 && *Walk != u']') {
    CHAR16 Low = ToUpper(*Walk);
    CHAR16 High = Low;
    if (Walk[1] == u'-' && Walk[2] != 0 && Walk[2] != u']') {
      High = ToUpper(Walk[2]);
      Walk += 2;
    }
    if (Upper >= Low && Upper <= High) {
      Found = true;
    }
    Walk++;
  }
  if (*Walk != u']' || !Found) {
    return 0;
  }
  return static_cast<UINTN>(Walk - Pattern) + 1;
}

// Characters a short (8.3) FAT name may hold besides upper-case letters and digits.
bool IsFatSpecial(CHAR16 Char) {
  for (const CHAR8 *Walk = "$%'-_@~`!(){}^#&"; *Walk != 0; Walk++) {
    if (Char == static_cast<CHAR16>(*Walk)) {
      return true;
    }
  }
  return false;
}

}  // namespace

CHAR16 CollationToUpper(CHAR16 Char) {
  if ((Char >= u'a' && Char <= u'z') || IsLatin1Lower(Char)) {
    return static_cast<CHAR16>(Char - 0x20);
  }
  return Char;
}

CHAR16 CollationToLower(CHAR16 Char) {
  if ((Char >= u'A' && Char <= u'Z') || IsLatin1Upper(Char)) {
    return static_cast<CHAR16>(Char + 0x20);
  }
  return Char;
}

// '*' is matched by remembering the last star and retrying one character further on each
// mismatch, so no pattern takes more than length(String) x length(Pattern) steps.
BOOLEAN CollationMatch(const CHAR16 *String, const CHAR16 *Pattern, CHAR16 (*ToUpper)(CHAR16)) {
  const CHAR16 *StarPattern = nullptr;
  const CHAR16 *StarString = nullptr;
  while (*String != 0) {
    if (*Pattern == u'*') {
      while (*Pattern == u'*') {
        Pattern++;
      }
      StarPattern = Pattern;
      StarString = String;
      continue;
    }
    UINTN Length = *Pattern == 0 ? 0 : MatchElement(Pattern, *String, ToUpper);
    if (Length != 0) {
      Pattern += Length;
      String++;
      continue;
    }
    if (StarPattern == nullptr) {
      return FALSE;
    }
    Pattern = StarPattern;
    String = ++StarString;
  }
  while (*Pattern == u'*') {
    Pattern++;
  }
  return *Pattern == 0 ? TRUE : FALSE;
}

// OEM bytes are taken as Latin-1; the name ends at FatSize bytes or at a NUL byte.
VOID EFIAPI CollationFatToStr(EFI_UNICODE_COLLATION_PROTOCOL *This, UINTN FatSize, const CHAR8 *Fat, CHAR16 *String) {
  for (UINTN Index = 0; Index < FatSize && Fat[Index] != 0; Index++) {
    *String++ = static_cast<UINT8>(Fat[Index]);
  }
  *String = 0;
}

// Letters are upper-cased as short names store them; '.' and ' ' separate and pad the
// name and extension fields and are left out.  Anything else without a FAT form becomes
// '_'.  Fat is NUL-terminated when room is left.
BOOLEAN EFIAPI CollationStrToFat(EFI_UNICODE_COLLATION_PROTOCOL *This, const CHAR16 *String, UINTN FatSize, CHAR8 *Fat) {
  BOOLEAN Replaced = FALSE;
  UINTN Index = 0;
  for (; *String != 0 && Index < FatSize; String++) {
    if (*String == u'.' || *String == u' ') {
      continue;
    }
    CHAR16 Char = CollationToUpper(*String);
    bool Legal = (Char >= u'A' && Char <= u'Z') || (Char >= u'0' && Char <= u'9') || IsFatSpecial(Char);
    if (!Legal) {
      Char = u'_';
      Replaced = TRUE;
    }
    Fat[Index++] = static_cast<CHAR8>(Char);
  }
  if (Index < FatSize) {
    Fat[Index] = 0;
  }
  return Replaced;
}

namespace {

INTN EFIAPI StriColl(EFI_UNICODE_COLLATION_PROTOCOL *This, const CHAR16 *S1, const CHAR16 *S2) {
  while (*S1 != 0 && CollationToUpper(*S1) == CollationToUpper(*S2)) {
    S1++;
    S2++;
  }
  return static_cast<INTN>(CollationToUpper(*S1)) - static_cast<INTN>(CollationToUpper(*S2));
}

BOOLEAN EFIAPI MetaiMatch(EFI_UNICODE_COLLATION_PROTOCOL *This, const CHAR16 *String, const CHAR16 *Pattern) {
  return CollationMatch(String, Pattern, CollationToUpper);
}

VOID EFIAPI StrLwr(EFI_UNICODE_COLLATION_PROTOCOL *This, CHAR16 *Str) {
  for (; *Str != 0; Str++) {
    *Str = CollationToLower(*Str);
  }
}

VOID EFIAPI StrUpr(EFI_UNICODE_COLLATION_PROTOCOL *This, CHAR16 *Str) {
  for (; *Str != 0; Str++) {
    *Str = CollationToUpper(*Str);
  }
}

CHAR8 mLanguagesRfc4646[] = "en";
CHAR8 mLanguagesIso639[] = "eng";

EFI_UNICODE_COLLATION_PROTOCOL mCollation2 = {StriColl, MetaiMatch, StrLwr, StrUpr, CollationFatToStr,
                                              CollationStrToFat, mLanguagesRfc4646};
EFI_UNICODE_COLLATION_PROTOCOL mCollation = {StriColl, MetaiMatch, StrLwr, StrUpr, CollationFatToStr,
                                             CollationStrToFat, mLanguagesIso639};

}  // namespace

EFI_UNICODE_COLLATION_PROTOCOL *PlatformUnicodeCollation2() { return &mCollation2; }
EFI_UNICODE_COLLATION_PROTOCOL *PlatformUnicodeCollation() { return &mCollation; }

EFI_STATUS PlatformInstallCollation(EFI_HANDLE *Handle) {
  EFI_BOOT_SERVICES *BootServices = PlatformBootServices();
  if (BootServices == nullptr || Handle == nullptr) {
    return EFI_NOT_READY;
  }
  return BootServices->InstallMultipleProtocolInterfaces(Handle, &gEfiUnicodeCollation2ProtocolGuid, &mCollation2,
                                                         &gEfiUnicodeCollationProtocolGuid, &mCollation, static_cast<VOID *>(nullptr));
}

EFI_STATUS PlatformUninstallCollation(EFI_HANDLE Handle) {
  EFI_BOOT_SERVICES *BootServices = PlatformBootServices();
  if (BootServices == nullptr) {
    return EFI_NOT_READY;
  }
  return BootServices->UninstallMultipleProtocolInterfaces(Handle, &gEfiUnicodeCollation2ProtocolGuid, &mCollation2,
                                                           &gEfiUnicodeCollationProtocolGuid, &mCollation, static_cast<VOID *>(nullptr));
}
