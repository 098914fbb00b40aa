// The per-image interface of the older EFI shell: installed on the image handle of every
// application it starts, with the argument vector and the standard streams.
#pragma once

#include <Uefi.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/SimpleFileSystem.h>

inline constexpr EFI_GUID gEfiShellInterfaceGuid = {
  0x47C7B223, 0xC42A, 0x11D2, {0x8E, 0x57, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

struct EFI_SHELL_INTERFACE {
  EFI_HANDLE ImageHandle;
  EFI_LOADED_IMAGE_PROTOCOL *Info;
  CHAR16 **Argv;               // Argv[0] is the command name
  UINTN Argc;
  CHAR16 **RedirArgv;          // the redirection operators of the command line
  UINTN RedirArgc;             // 0 when nothing is redirected
  EFI_FILE_PROTOCOL *StdIn;
  EFI_FILE_PROTOCOL *StdOut;   // characters unless redirected, then bytes
  EFI_FILE_PROTOCOL *StdErr;
};
