// The HII string protocol (UEFI 2.10, 34.2): the strings of a registered package list, by id
// and language.
#pragma once

#include <Uefi.h>
#include <Uefi/UefiHii.h>

inline constexpr EFI_GUID gEfiHiiStringProtocolGuid = {
  0x0FD96974, 0x23AA, 0x4CDC, {0xB9, 0xCB, 0x98, 0xD1, 0x77, 0x50, 0x32, 0x2A}};

struct EFI_HII_STRING_PROTOCOL;

// Adds String in Language under a new id that is reserved in every language of the list; a
// language the list lacks gets a new string package named LanguageName.
typedef EFI_STATUS(EFIAPI *EFI_HII_NEW_STRING)(const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList,
                                               EFI_STRING_ID *StringId, const CHAR8 *Language,
                                               const CHAR16 *LanguageName, const CHAR16 *String,
                                               const EFI_FONT_INFO *StringFontInfo);
// Copies the string in exactly Language; *StringSize is in bytes, terminator included.  A
// font, when asked for, is a new pool buffer (NULL when the string has none).
typedef EFI_STATUS(EFIAPI *EFI_HII_GET_STRING)(const EFI_HII_STRING_PROTOCOL *This, const CHAR8 *Language,
                                               EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId, EFI_STRING String,
                                               UINTN *StringSize, EFI_FONT_INFO **StringFontInfo);
typedef EFI_STATUS(EFIAPI *EFI_HII_SET_STRING)(const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList,
                                               EFI_STRING_ID StringId, const CHAR8 *Language, const CHAR16 *String,
                                               const EFI_FONT_INFO *StringFontInfo);
// The primary languages of the list's string packages, ';'-separated, terminated; sizes in bytes.
typedef EFI_STATUS(EFIAPI *EFI_HII_GET_LANGUAGES)(const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList,
                                                  CHAR8 *Languages, UINTN *LanguagesSize);
// The secondary languages that the string package of PrimaryLanguage names.
typedef EFI_STATUS(EFIAPI *EFI_HII_GET_2ND_LANGUAGES)(const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList,
                                                      const CHAR8 *PrimaryLanguage, CHAR8 *SecondaryLanguages,
                                                      UINTN *SecondaryLanguagesSize);

struct EFI_HII_STRING_PROTOCOL {
  EFI_HII_NEW_STRING NewString;
  EFI_HII_GET_STRING GetString;
  EFI_HII_SET_STRING SetString;
  EFI_HII_GET_LANGUAGES GetLanguages;
  EFI_HII_GET_2ND_LANGUAGES GetSecondaryLanguages;
};
static_assert(offsetof(EFI_HII_STRING_PROTOCOL, GetLanguages) == 24);
static_assert(sizeof(EFI_HII_STRING_PROTOCOL) == 40);
