// Unicode collation of the emulated platform (UEFI 2.10, 19.1): the English collation for
// Basic Latin and Latin-1, published as both protocol revisions on one handle, and a French
// collation, published as a second Unicode Collation 2 instance on a handle of its own, so that
// a choice by PlatformLang has two instances to choose from.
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

// The French collation ("fr", Unicode Collation 2 only).  Case is folded by the simple case
// folding of Unicode for Latin-1, Latin Extended-A, the Greek letters and Cyrillic; StriColl orders as a
// French dictionary does: letters first with accents set aside and ligatures spelled out
// ("\u0153" as "oe"), then the accents, compared from the end of the word (cote, c\u00F4te, cot\u00E9,
// c\u00F4t\u00E9).  It is 0 only for strings that are equal once folded.
EFI_UNICODE_COLLATION_PROTOCOL *PlatformFrenchCollation2();
EFI_STATUS PlatformInstallFrenchCollation(EFI_HANDLE *Handle);
EFI_STATUS PlatformUninstallFrenchCollation(EFI_HANDLE Handle);

// The case mappings of the French collation: the simple case fold and its inverse.
CHAR16 CollationFoldCase(CHAR16 Char);
CHAR16 CollationFoldToUpper(CHAR16 Char);
