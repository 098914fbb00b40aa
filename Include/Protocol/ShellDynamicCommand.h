// The shell dynamic command protocol (UEFI Shell Specification 2.2, section 2.4): a command
// that another image offers; the shell runs it when no built-in command has the name.
#pragma once

#include <Protocol/ShellParameters.h>

inline constexpr EFI_GUID gEfiShellDynamicCommandProtocolGuid = {
  0x3C7200E9, 0x005F, 0x4EA4, {0x87, 0xDE, 0xA3, 0xDF, 0xAC, 0x8A, 0x27, 0xC3}};

struct EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL;

typedef SHELL_STATUS(EFIAPI *SHELL_COMMAND_HANDLER)(EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *This,
                                                     EFI_SYSTEM_TABLE *SystemTable,
                                                     EFI_SHELL_PARAMETERS_PROTOCOL *ShellParameters,
                                                     EFI_SHELL_PROTOCOL *Shell);
// The command's help text in the best match for Language (RFC 4646), from pool; NULL if none.
typedef CHAR16 *(EFIAPI *SHELL_COMMAND_GETHELP)(EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *This, const CHAR8 *Language);

struct EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL {
  const CHAR16 *CommandName;
  SHELL_COMMAND_HANDLER Handler;
  SHELL_COMMAND_GETHELP GetHelp;
};
