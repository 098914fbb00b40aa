// The vendor GUIDs under which the shell keeps its environment variables and its aliases as
// UEFI variables (UEFI Shell Specification 2.2, 3.6 and 3.7).
#pragma once

#include <Uefi/UefiBaseType.h>

// Shell environment variables: volatile ones with attributes 2, non-volatile ones with 3,
// each value UTF-16 text stored without its terminator.  "ShellOpt" lives here too.
inline constexpr EFI_GUID SHELL_VARIABLE_VENDOR_GUID = {
  0x158DEF5A, 0xF656, 0x419C, {0xB0, 0x27, 0x7A, 0x31, 0x92, 0xC0, 0x79, 0xD2}};

// Aliases: one variable per alias, named by the alias in lower case.
inline constexpr EFI_GUID SHELL_ALIAS_STORE_GUID = {
  0x0053D9D6, 0x2659, 0x4599, {0xA2, 0x6B, 0xEF, 0x45, 0x36, 0xE6, 0x31, 0xA9}};
