// What the English and the French collation share: wildcard matching under a given case
// mapping and the 8.3 FAT name conversions.
#pragma once

#include <Uefi.h>
#include <Protocol/UnicodeCollation.h>

// MetaiMatch with ToUpper as the case mapping of both the string and the pattern.
BOOLEAN CollationMatch(const CHAR16 *String, const CHAR16 *Pattern, CHAR16 (*ToUpper)(CHAR16));
VOID EFIAPI CollationFatToStr(EFI_UNICODE_COLLATION_PROTOCOL *This, UINTN FatSize, const CHAR8 *Fat, CHAR16 *String);
BOOLEAN EFIAPI CollationStrToFat(EFI_UNICODE_COLLATION_PROTOCOL *This, const CHAR16 *String, UINTN FatSize,
                                 CHAR8 *Fat);
