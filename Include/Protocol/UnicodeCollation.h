// The Unicode collation protocols (UEFI 2.10, 19.1): case-insensitive comparison, wildcard
// matching, case mapping and the conversion of 8.3 FAT names.  Both revisions share one
// layout; SupportedLanguages is ISO 639-2 ("eng") in the older, RFC 4646 ("en") in the newer.
#pragma once

#include <Uefi.h>

inline constexpr EFI_GUID gEfiUnicodeCollationProtocolGuid = {
  0x1D85CD7F, 0xF43D, 0x11D2, {0x9A, 0x0C, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
inline constexpr EFI_GUID gEfiUnicodeCollation2ProtocolGuid = {
  0xA4C751FC, 0x23AE, 0x4C3E, {0x92, 0xE9, 0x49, 0x64, 0xCF, 0x63, 0xF3, 0x49}};

struct EFI_UNICODE_COLLATION_PROTOCOL;

// Negative, 0 or positive as S1 sorts before, equal to or after S2 without regard to case.
typedef INTN(EFIAPI *EFI_UNICODE_COLLATION_STRICOLL)(EFI_UNICODE_COLLATION_PROTOCOL *This, const CHAR16 *S1,
                                                     const CHAR16 *S2);
// '*' matches any run of characters, '?' one character, "[...]" one of a set or range.
typedef BOOLEAN(EFIAPI *EFI_UNICODE_COLLATION_METAIMATCH)(EFI_UNICODE_COLLATION_PROTOCOL *This,
                                                          const CHAR16 *String, const CHAR16 *Pattern);
typedef VOID(EFIAPI *EFI_UNICODE_COLLATION_STRLWR)(EFI_UNICODE_COLLATION_PROTOCOL *This, CHAR16 *Str);
typedef VOID(EFIAPI *EFI_UNICODE_COLLATION_STRUPR)(EFI_UNICODE_COLLATION_PROTOCOL *This, CHAR16 *Str);
// String must hold FatSize + 1 characters.
typedef VOID(EFIAPI *EFI_UNICODE_COLLATION_FATTOSTR)(EFI_UNICODE_COLLATION_PROTOCOL *This, UINTN FatSize,
                                                     const CHAR8 *Fat, CHAR16 *String);
// TRUE when some characters had no legal FAT form and were replaced by '_'.
typedef BOOLEAN(EFIAPI *EFI_UNICODE_COLLATION_STRTOFAT)(EFI_UNICODE_COLLATION_PROTOCOL *This,
                                                        const CHAR16 *String, UINTN FatSize, CHAR8 *Fat);

struct EFI_UNICODE_COLLATION_PROTOCOL {
  EFI_UNICODE_COLLATION_STRICOLL StriColl;
  EFI_UNICODE_COLLATION_METAIMATCH MetaiMatch;
  EFI_UNICODE_COLLATION_STRLWR StrLwr;
  EFI_UNICODE_COLLATION_STRUPR StrUpr;
  EFI_UNICODE_COLLATION_FATTOSTR FatToStr;
  EFI_UNICODE_COLLATION_STRTOFAT StrToFat;
  CHAR8 *SupportedLanguages;  // language codes, ';'-separated in the RFC 4646 form
};
static_assert(offsetof(EFI_UNICODE_COLLATION_PROTOCOL, FatToStr) == 32);
static_assert(offsetof(EFI_UNICODE_COLLATION_PROTOCOL, SupportedLanguages) == 48);
static_assert(sizeof(EFI_UNICODE_COLLATION_PROTOCOL) == 56);
