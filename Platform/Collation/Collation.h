// Unicode collation of the emulated platform (UEFI 2.10, 19.1): the English collation for
// Basic Latin and Latin-1, published as both protocol revisions on one handle.
#pragma once

#include <Uefi.h>
#include <Protocol/UnicodeCollation.h>

// The two interfaces: SupportedLanguages "en" (RFC 4646) and "eng" (ISO 639-2).
EFI_UNICODE_COLLATION_PROTOCOL *PlatformUnicodeCollation2();
EFI_UNICODE_COLLATION_PROTOCOL *PlatformUnicodeCollation();

// Installs both protocols on a new handle (or on *Handle when it is not NULL) through the
// boot services of the running platform.
EFI_STATUS PlatformInstallCollation(EFI_HANDLE *Handle);
EFI_STATUS PlatformUninstallCollation(EFI_HANDLE Handle);

// The case mappings both interfaces use (unchanged outside Basic Latin and Latin-1).
CHAR16 CollationToUpper(CHAR16 Char);
CHAR16 CollationToLower(CHAR16 Char);
