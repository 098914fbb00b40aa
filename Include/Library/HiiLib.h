// HII string packages of the image: registering and removing them, fetching a string in the
// best language, listing a package list's languages, and the language-matching rule.
// Every routine here uses the HII services located by UefiHiiServicesLib.
#pragma once

#include <Uefi.h>
#include <Uefi/UefiHii.h>

// Builds a package list under PackageListGuid from the built-in packages that follow (each a
// 32-bit length that counts itself, then the package bytes), up to a NULL, and registers it
// for DeviceHandle (may be NULL).  The new handle, or NULL when there is nothing to register,
// the pool is exhausted or the database refuses the list.
EFI_HII_HANDLE HiiRegisterPackageList(const EFI_GUID *PackageListGuid, EFI_HANDLE DeviceHandle, ...);
// Removes the package list; a refusal is an internal error (status assertion).
VOID HiiUnregisterPackageList(EFI_HII_HANDLE HiiHandle);

// The list's languages, ';'-separated ASCII in package order, in a new buffer; NULL on failure.
CHAR8 *HiiFetchSupportedLanguages(EFI_HII_HANDLE HiiHandle);

// String StringId of the package list in a new buffer, in the first of these languages that
// the list supports: Language (NULL for none), the platform's PlatformLang, the list's first
// language.  NULL when the string or the languages are missing.  The caller frees it.
CHAR16 *HiiFetchString(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId, const CHAR8 *Language);

// A new copy of the entry of SupportedLanguages that best matches the first candidate (the
// arguments after Iso639Language, up to a NULL) that matches at all; NULL when none does.
// Iso639Language (a BOOLEAN, passed as UINTN so that va_start is defined): TRUE for a run of
// 3-letter ISO 639-2 codes, FALSE for a ';'-separated RFC 4646 list, where a candidate is
// shortened at its last '-' until it matches ("en-GB-oed", "en-GB", "en").
CHAR8 *SelectBestLanguage(const CHAR8 *SupportedLanguages, UINTN Iso639Language, ...);
