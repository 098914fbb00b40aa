// Shell environment variables: UEFI variables under SHELL_VARIABLE_VENDOR_GUID, and the
// environment list, the shell's in-memory copy of them, kept in step with the store.
#pragma once

#include <Uefi.h>
#include <Guid/ShellVariableGuid.h>
#include <Library/BaseLib.h>

#define SHELL_VOLATILE_ATTRIBUTES    EFI_VARIABLE_BOOTSERVICE_ACCESS
#define SHELL_NONVOLATILE_ATTRIBUTES (EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS)

struct ENV_NODE {
  LIST_LINK Link;
  CHAR16 *Key;        // pool copy of the variable name
  CHAR16 *Value;      // pool copy of the value, with its terminator
  UINT32 Attributes;  // as found in the store, or as written
};

// The shell's environment list (ENV_NODE), in store order.
extern LIST_LINK gShellEnvList;

// Volatile is TRUE when the variable lacks the non-volatile bit or does not exist.
[[nodiscard]] EFI_STATUS EnvIsVolatile(const CHAR16 *Name, BOOLEAN *Volatile);
// Sets Name to ValueSize bytes of Value (its terminator included) on the shell's list.
[[nodiscard]] EFI_STATUS PutEnvInList(const CHAR16 *Name, const CHAR16 *Value, UINTN ValueSize, UINT32 Attributes);
// EFI_NOT_FOUND when the shell's list has no such name.
EFI_STATUS DropEnvFromList(const CHAR16 *Name);
VOID FreeEnvList(LIST_LINK *List);
// Appends every shell variable of the store to List (an empty list head); on failure List is
// left empty.
[[nodiscard]] EFI_STATUS LoadAllEnv(LIST_LINK *List);
// Makes List the environment: volatile shell variables are replaced by List's volatile
// entries; non-volatile variables stay in the store as they are (a List entry that would
// change one is kept on the shell's list only).  The shell's list is rebuilt; List is freed.
// The first failure is returned, after every entry has been tried.
EFI_STATUS ReplaceAllEnv(LIST_LINK *List);
// ReplaceAllEnv with a volatile entry for each NAME=VALUE string of the NULL-terminated
// array; EFI_INVALID_PARAMETER, with nothing applied, when a string has no name before '='.
EFI_STATUS ReplaceAllEnvFromText(const CHAR16 *const *Strings);
// Sets Name to Value (volatile or not) in store and list; a NULL or empty Value deletes it.
// A refused write loses nothing: the old value stays in store and list.
EFI_STATUS SetEnvInternal(const CHAR16 *Name, const CHAR16 *Value, BOOLEAN Volatile);
