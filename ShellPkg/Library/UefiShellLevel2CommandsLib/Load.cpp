// The load command: loads and starts UEFI driver images from files (wildcards allowed) and,
// unless -nc is given, connects every controller afterwards so that the new drivers can bind.
#include "UefiShellLevel2CommandsLib.h"

#include <Library/ListRange.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PoolBuffer.h>
#include <Library/ScopeGuard.h>
#include <Library/ShellLib.h>
#include <Library/ShellOwners.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/LoadedImage.h>

#include "Level2CommandsStrings.h"

namespace {

constexpr const CHAR16 *mLoad = u"load";

const PARAM_TABLE_ENTRY mLoadFlags[] = {
    {u"-nc", ParamFlag},
    {nullptr, ParamFlag},
};

BOOLEAN IsDriverCode(const EFI_LOADED_IMAGE_PROTOCOL *Info) {
  return Info != nullptr &&
         (Info->ImageCodeType == EfiBootServicesCode || Info->ImageCodeType == EfiRuntimeServicesCode);
}

// Every controller connected recursively, so that the new driver (and those loaded before it)
// can bind; a controller that no driver takes is no failure.
EFI_STATUS ConnectEveryController() {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  RETURN_IF_ERROR(gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Handles));
  POOL_BUFFER<EFI_HANDLE> Owned(Handles);
  for (UINTN Index = 0; Index < Count; Index++) {
    (void)gBS->ConnectController(Handles[Index], nullptr, nullptr, TRUE);
  }
  return EFI_SUCCESS;
}

// Starts the loaded image when it is a driver; an application is ended unstarted.
EFI_STATUS StartDriver(const CHAR16 *FileName, EFI_HANDLE Image, BOOLEAN Connect) {
  EFI_LOADED_IMAGE_PROTOCOL *Info = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(Image, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID **>(&Info))) ||
      !IsDriverCode(Info)) {
    Level2Print(STR_LOAD_NOT_DRIVER, FileName);
    (void)gBS->Exit(Image, EFI_INVALID_PARAMETER, 0, nullptr);  // unstarted: unloads it
    return EFI_INVALID_PARAMETER;
  }
  const UINTN Base = reinterpret_cast<UINTN>(Info->ImageBase);  // read before a failing start unloads it
  const EFI_STATUS Status = gBS->StartImage(Image, nullptr, nullptr);
  if (EFI_ERROR(Status)) {
    Level2Print(STR_LOAD_START_ERROR, FileName, Status);
    return Status;
  }
  Level2Print(STR_LOAD_LOADED, FileName, UINT64{Base}, Status);
  return Connect ? ConnectEveryController() : EFI_SUCCESS;
}

}  // namespace

EFI_STATUS LoadDriverImage(const CHAR16 *FileName, BOOLEAN Connect) {
  (void)SelectCollationForPlatformLang();  // chosen once at start-up; nothing here compares names
  POOL_BUFFER<EFI_DEVICE_PATH_PROTOCOL> Path(gShellProtocol->GetDevicePathFromFilePath(FileName));
  if (Path.Get() == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_HANDLE Image = nullptr;
  const EFI_STATUS Status = gBS->LoadImage(FALSE, gImageHandle, Path.Get(), nullptr, 0, &Image);
  if (Status == EFI_SECURITY_VIOLATION) {
    // The image is loaded all the same (so that a caller may keep it for later); a refused
    // driver must not stay in memory.
    if (Image != nullptr) {
      (void)gBS->UnloadImage(Image);
    }
    Level2Print(STR_LOAD_REFUSED, FileName, Status);
    return Status;
  }
  if (EFI_ERROR(Status)) {
    Level2Print(STR_LOAD_NOT_IMAGE, FileName);
    return Status;
  }
  return StartDriver(FileName, Image, Connect);
}

namespace {

// Loads every file the argument stands for, in list order; the first failure's status.
EFI_STATUS LoadMatches(EFI_SHELL_FILE_INFO *List, BOOLEAN Connect) {
  EFI_STATUS First = EFI_SUCCESS;
  for (const EFI_SHELL_FILE_INFO *Node : LIST_RANGE<EFI_SHELL_FILE_INFO>(&List->Link)) {
    const EFI_STATUS Status = LoadDriverImage(Node->FullName, Connect);
    First = EFI_ERROR(First) ? First : Status;
  }
  return First;
}

SHELL_STATUS RunLoad(LIST_LINK *Package) {
  const UINTN Count = CountPositionalParams(Package);
  if (Count < 2) {
    Level2Print(STR_FILES_TOO_FEW, mLoad);
    return SHELL_INVALID_PARAMETER;
  }
  const BOOLEAN Connect = !IsParamFlagPresent(Package, u"-nc");
  BOOLEAN Missing = FALSE;
  EFI_STATUS Failure = EFI_SUCCESS;
  for (UINTN Index = 1; Index < Count; Index++) {
    const CHAR16 *Argument = GetPositionalParam(Package, Index);
    FILE_INFO_LIST List;  // freed also when the open failed after finding some
    if (EFI_ERROR(OpenFilesByWildcard(Argument, EFI_FILE_MODE_READ, List.Out())) || List.Get() == nullptr) {
      Level2Print(STR_FILES_FILE_NF, mLoad, Argument);
      Missing = TRUE;
      continue;
    }
    const EFI_STATUS Status = LoadMatches(List.Get(), Connect);
    Failure = EFI_ERROR(Failure) ? Failure : Status;
  }
  // A failure of any file counts, with its own status: a refusal by the security policy is
  // SHELL_SECURITY_VIOLATION, an application SHELL_INVALID_PARAMETER.
  if (Missing) {
    return SHELL_NOT_FOUND;
  }
  return EFI_ERROR(Failure) ? ShellStatusOf(Failure) : SHELL_SUCCESS;
}

}  // namespace

SHELL_STATUS EFIAPI LoadCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  // Without the shell's protocols no file can be found.
  if (EFI_ERROR(ReinitShellLibrary()) || gShellProtocol == nullptr) {
    return SHELL_UNSUPPORTED;
  }
  return RunShellCommand(gLevel2Prologue, mLoad, mLoadFlags, kStartKeepsBinding, RunLoad);
}
