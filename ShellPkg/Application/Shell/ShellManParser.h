// The help lookup: finds a command's man page (the registered command's HII string, a dynamic
// command's help, a ".man" file, or the strings an ".efi" image carries) and takes the
// requested sections out of it.  A page begins with ".TH name ...", sections with ".SH NAME";
// lines beginning with "#" are comments.
#pragma once

#include <Uefi.h>
#include <Protocol/Shell.h>

// The text lines of the sections listed in Sections ("NAME,SYNOPSIS"; NULL: all) of Command's
// page, each ended by "\r\n", in a new string (*HelpText, freed by the caller).  ManFileName
// names the man file (".man" added when missing) and, for the image's strings, the image.
// EFI_NOT_FOUND when no page has such text; EFI_INVALID_PARAMETER; EFI_OUT_OF_RESOURCES.
EFI_STATUS LookupHelpText(const CHAR16 *ManFileName, const CHAR16 *Command, const CHAR16 *Sections,
                          CHAR16 **HelpText);

// Reads up to the first title line of Handle: EFI_SUCCESS when it names Command (its last
// path element, without regard to the case of a to z), the file then positioned behind it;
// EFI_NOT_FOUND otherwise, or a read error.  *Ascii as the line reader has it.
EFI_STATUS FindManTitle(SHELL_FILE_HANDLE Handle, const CHAR16 *Command, BOOLEAN *Ascii);

// Appends the lines of the selected sections, from the position FindManTitle left up to the
// next title line, to *HelpText (a growing string of *HelpSize bytes).  EFI_SUCCESS when a
// line was appended, EFI_NOT_FOUND when none, or a read error.
EFI_STATUS CollectManSections(SHELL_FILE_HANDLE Handle, const CHAR16 *Sections, CHAR16 **HelpText, UINTN *HelpSize,
                              BOOLEAN Ascii);
