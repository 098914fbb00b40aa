// The shell protocol's Execute member and the image runner: an image is loaded, handed the
// command line as load options and a shell-parameters record with its arguments and the
// running shell's streams, started, and cleaned up after.
#include "ShellProtocolExecute.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PoolBuffer.h>
#include <Library/ScopeGuard.h>
#include <Library/ShellLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/UnicodeCollation.h>

#include "ShellCommandLine.h"
#include "ShellEnvVar.h"
#include "ShellGlobalState.h"
#include "ShellParametersProtocol.h"
#include "ShellProtocol.h"
#include "ShellStrings.h"

namespace {

// The escaped '#' of a command line ("^#") becomes a plain '#'.
VOID UnescapeHashes(CHAR16 *Line) {
  CHAR16 *Out = Line;
  for (const CHAR16 *In = Line; *In != 0; ++In) {
    if (In[0] == u'^' && In[1] == u'#') {
      continue;
    }
    *Out++ = *In;
  }
  *Out = 0;
}

VOID FreeArgv(CHAR16 **Argv, UINTN Argc) {
  if (Argv == nullptr) {
    return;
  }
  for (UINTN Index = 0; Index < Argc; ++Index) {
    if (Argv[Index] != nullptr) {
      FreeBuffer(Argv[Index]);
    }
  }
  FreeBuffer(Argv);
}

// Argv[0] becomes the mapped file path of the image (a one-element vector when there were no
// arguments).  Without a mapping for the image the vector stays as typed.
[[nodiscard]] EFI_STATUS NameImageInArgv(const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                         EFI_SHELL_PARAMETERS_PROTOCOL *Parameters) {
  CHAR16 *Mapped = EfiShellGetFilePathFromDevicePath(DevicePath);
  if (Mapped == nullptr) {
    return EFI_SUCCESS;
  }
  if (Parameters->Argc == 0) {
    Parameters->Argv = static_cast<CHAR16 **>(AllocateZeroedBuffer(sizeof(CHAR16 *)));
    if (Parameters->Argv == nullptr) {
      FreeBuffer(Mapped);
      return EFI_OUT_OF_RESOURCES;
    }
    Parameters->Argc = 1;
  }
  if (Parameters->Argv[0] != nullptr) {
    FreeBuffer(Parameters->Argv[0]);
  }
  Parameters->Argv[0] = Mapped;
  return EFI_SUCCESS;
}

// Saves the environment into Saved and makes Environment the environment.
[[nodiscard]] EFI_STATUS ApplyEnvironment(CHAR16 *const *Environment, LIST_LINK *Saved) {
  InitListHead(Saved);
  RETURN_IF_ERROR(LoadAllEnv(Saved));
  const EFI_STATUS Status = ReplaceAllEnvFromText(Environment);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "the environment given was not applied: %r\n", Status));
  }
  return EFI_SUCCESS;
}

VOID PutEnvironmentBack(LIST_LINK *Saved) {
  const EFI_STATUS Status = ReplaceAllEnv(Saved);
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "the environment was not restored: %r\n", Status));
  }
}

// Execute without nesting: the line runs in this shell, with Environment while it runs.
[[nodiscard]] EFI_STATUS ExecuteHere(CHAR16 *CommandLine, CHAR16 *const *Environment, EFI_STATUS *StatusCode) {
  LIST_LINK Saved;
  if (Environment != nullptr) {
    RETURN_IF_ERROR(ApplyEnvironment(Environment, &Saved));
  }
  UINT64 Code = StatusCode != nullptr ? *StatusCode : 0;  // scripts and drive changes leave it
  const EFI_STATUS Status = RunCommandLine(CommandLine, &Code);
  if (StatusCode != nullptr) {
    *StatusCode = static_cast<EFI_STATUS>(Code);
  }
  if (Environment != nullptr) {
    PutEnvironmentBack(&Saved);
  }
  return Status;
}

// Starts an application image: its load options, its own environment while it runs, its
// shell parameters installed on its handle for the run.
[[nodiscard]] EFI_STATUS StartApplication(EFI_HANDLE Image, EFI_LOADED_IMAGE_PROTOCOL *Loaded,
                                          const EFI_DEVICE_PATH_PROTOCOL *DevicePath, CHAR16 *Line,
                                          CHAR16 *const *Environment, EFI_STATUS *StartImageStatus) {
  Loaded->LoadOptionsSize = static_cast<UINT32>(StrSize(Line));
  Loaded->LoadOptions = Line;

  LIST_LINK Saved;
  const BOOLEAN Replaced = Environment != nullptr && !EFI_ERROR(ApplyEnvironment(Environment, &Saved));
  SCOPE_GUARD PutBack([&] {
    if (Replaced) {
      PutEnvironmentBack(&Saved);
    }
  });

  EFI_SHELL_PARAMETERS_PROTOCOL Parameters = {};
  const EFI_SHELL_PARAMETERS_PROTOCOL *Running = ShellInfoObject.NewShellParametersProtocol;
  if (Running != nullptr) {
    Parameters.StdIn = Running->StdIn;
    Parameters.StdOut = Running->StdOut;
    Parameters.StdErr = Running->StdErr;
  }
  SCOPE_GUARD FreeArguments([&] { FreeArgv(Parameters.Argv, Parameters.Argc); });
  RETURN_IF_ERROR(SplitCommandLine(Line, TRUE, &Parameters.Argv, &Parameters.Argc));
  RETURN_IF_ERROR(NameImageInArgv(DevicePath, &Parameters));

  EFI_HANDLE Handle = Image;
  RETURN_IF_ERROR(
    gBS->InstallProtocolInterface(&Handle, &gEfiShellParametersProtocolGuid, EFI_NATIVE_INTERFACE, &Parameters));
  UINTN ExitDataSize = 0;
  CHAR16 *ExitData = nullptr;
  const EFI_STATUS Started = gBS->StartImage(Image, &ExitDataSize, &ExitData);
  if (ExitData != nullptr) {
    FreeBuffer(ExitData);  // the caller of StartImage owns it; no one here reads it
  }
  if (StartImageStatus != nullptr) {
    *StartImageStatus = Started;
  }
  (void)gBS->UninstallProtocolInterface(Image, &gEfiShellParametersProtocolGuid, &Parameters);  // installed above
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS RunImage(EFI_HANDLE ParentImageHandle, const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                    const CHAR16 *CommandLine, CHAR16 *const *Environment, EFI_STATUS *StartImageStatus) {
  POOL_BUFFER<CHAR16> Line(CloneWideString(CommandLine != nullptr ? CommandLine : u""));
  if (Line.Get() == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  UnescapeHashes(Line.Get());
  EFI_HANDLE Image = nullptr;
  const EFI_STATUS Loaded = gBS->LoadImage(FALSE, ParentImageHandle, const_cast<EFI_DEVICE_PATH_PROTOCOL *>(DevicePath),
                                           nullptr, 0, &Image);
  if (EFI_ERROR(Loaded)) {
    if (Image != nullptr) {
      (void)gBS->UnloadImage(Image);  // a refused image (a security violation) is loaded: nothing may stay
    }
    return Loaded;
  }
  EFI_LOADED_IMAGE_PROTOCOL *Info = nullptr;
  EFI_STATUS Status = gBS->OpenProtocol(Image, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID **>(&Info),
                                        gImageHandle, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  if (!EFI_ERROR(Status) && Info->ImageCodeType != EfiLoaderCode) {
    (void)PrintHiiStringAt(-1, -1, nullptr, STR_SHELL_IMAGE_NOT_APP, ShellInfoObject.CoreHiiHandle);  // a message only
    Status = EFI_UNSUPPORTED;
  }
  if (!EFI_ERROR(Status)) {
    Status = StartApplication(Image, Info, DevicePath, Line.Get(), Environment, StartImageStatus);
  }
  if (EFI_ERROR(Status)) {
    (void)gBS->UnloadImage(Image);  // never started: nothing of it may stay loaded
  }
  return Status;
}

EFI_STATUS EFIAPI EfiShellExecute(EFI_HANDLE *ParentImageHandle, CHAR16 *CommandLine, CHAR16 **Environment,
                                  EFI_STATUS *StatusCode) {
  if (ParentImageHandle == nullptr || CommandLine == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const CHAR16 *NoNesting = nullptr;
  const BOOLEAN Nested = !ShellInfoObject.ShellInitSettings.Bits.NoNest ||
                         (NoNesting = EfiShellGetEnv(u"nonesting")) == nullptr || !ShellNamesEqual(NoNesting, u"True");
  if (!Nested) {
    return ExecuteHere(CommandLine, Environment, StatusCode);
  }
  POOL_BUFFER<EFI_DEVICE_PATH_PROTOCOL> ShellPath(
    JoinDevicePaths(ShellInfoObject.ImageDevicePath, ShellInfoObject.ImageFilePath));
  // Without a banner and without the map listing: the nested shell's output is the command's.
  POOL_BUFFER<CHAR16> Line(CatPrintToNewString(nullptr, u"Shell.efi -nomap -noversion -exit %s", CommandLine));
  if (ShellPath.Get() == nullptr || Line.Get() == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  return RunImage(*ParentImageHandle, ShellPath.Get(), Line.Get(), Environment, StatusCode);
}
