// touch: the modification and last-access times of files, and with -r of everything below
// a directory, set to the current time.
#include <Library/DebugLib.h>
#include <Library/FileHandleLib.h>
#include <Library/ListRange.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PoolBuffer.h>
#include <Library/ScopeGuard.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#include "Level3CommandsStrings.h"
#include "UefiShellLevel3CommandsLib.h"

namespace {

constexpr const CHAR16 *kTouch = u"touch";

const PARAM_TABLE_ENTRY mTouchFlags[] = {{u"-r", ParamFlag}, {nullptr, ParamFlag}};

struct TOUCH_WALK {
  EFI_TIME Now;
  BOOLEAN Recurse;
};

BOOLEAN IsDotEntry(const CHAR16 *Name) {
  return Name[0] == u'.' && (Name[1] == 0 || (Name[1] == u'.' && Name[2] == 0));
}

EFI_STATUS TouchChildren(const CHAR16 *Name, SHELL_FILE_HANDLE Directory, const EFI_TIME &Now);

}  // namespace

EFI_STATUS TouchFileAndChildren(const CHAR16 *Name, SHELL_FILE_HANDLE Handle, BOOLEAN Recurse, const EFI_TIME &Now) {
  POOL_BUFFER<EFI_FILE_INFO> Info(gShellProtocol->GetFileInfo(Handle));
  if (Info.Get() == nullptr) {
    return EFI_DEVICE_ERROR;  // reported by the caller
  }
  if ((Info.Get()->Attribute & EFI_FILE_READ_ONLY) != 0) {
    Level3Print(STR_GEN_FILE_OPEN_FAIL, kTouch, Name);
    return EFI_ACCESS_DENIED;
  }
  Info.Get()->ModificationTime = Now;
  Info.Get()->LastAccessTime = Now;
  const EFI_STATUS Status = gShellProtocol->SetFileInfo(Handle, Info.Get());
  if (EFI_ERROR(Status)) {
    Level3Print(STR_GEN_FILE_OPEN_FAIL, kTouch, Name);
    return Status;
  }
  if (!Recurse || EFI_ERROR(IsFileHandleDirectory(static_cast<EFI_FILE_PROTOCOL *>(Handle)))) {
    return EFI_SUCCESS;
  }
  if (IsBeyondTreeDepth(Name)) {
    (void)PrintHiiStringAt(-1, -1, nullptr, STR_GEN_TREE_DEEP, gLevel3CommandsHiiHandle, kTouch, Name);
    return EFI_VOLUME_CORRUPTED;
  }
  return TouchChildren(Name, Handle, Now);
}

namespace {

// The full name of an entry of the directory Name, for messages.
CHAR16 *ChildName(const CHAR16 *Name, const CHAR16 *FileName) {
  const UINTN Length = StrLen(Name);
  return CatPrintToNewString(nullptr, Length > 0 && Name[Length - 1] == u'\\' ? u"%s%s" : u"%s\\%s", Name, FileName);
}

// Every entry of the directory Name but "." and "..", the walk going on after a refused one;
// the last failure.  Entries are opened from the directory's own handle: their listed names
// lack the mapping, which need not be the current one.
EFI_STATUS TouchChildren(const CHAR16 *Name, SHELL_FILE_HANDLE Directory, const EFI_TIME &Now) {
  EFI_SHELL_FILE_INFO *List = nullptr;
  if (EFI_ERROR(gShellProtocol->FindFilesInDir(Directory, &List))) {
    return EFI_INVALID_PARAMETER;
  }
  if (List == nullptr) {
    return EFI_SUCCESS;  // an empty directory
  }
  EFI_FILE_PROTOCOL *Parent = static_cast<EFI_FILE_PROTOCOL *>(Directory);
  EFI_STATUS Result = EFI_SUCCESS;
  for (const EFI_SHELL_FILE_INFO *Entry : LIST_RANGE<EFI_SHELL_FILE_INFO>(&List->Link)) {
    if (IsDotEntry(Entry->FileName)) {
      continue;
    }
    POOL_BUFFER<CHAR16> FullName(ChildName(Name, Entry->FileName));
    if (FullName.Get() == nullptr) {
      Result = EFI_OUT_OF_RESOURCES;
      break;
    }
    EFI_FILE_PROTOCOL *Child = nullptr;
    if (EFI_ERROR(Parent->Open(Parent, &Child, const_cast<CHAR16 *>(Entry->FileName),
                               EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0))) {
      Level3Print(STR_GEN_FILE_OPEN_FAIL, kTouch, FullName.Get());
      Result = EFI_ACCESS_DENIED;
      continue;
    }
    const EFI_STATUS Status = TouchFileAndChildren(FullName.Get(), Child, TRUE, Now);
    (void)Child->Close(Child);
    Result = EFI_ERROR(Status) ? Status : Result;
  }
  return EFI_ERROR(gShellProtocol->FreeFileList(&List)) ? EFI_INVALID_PARAMETER : Result;
}

SHELL_STATUS TouchOneFile(EFI_SHELL_FILE_INFO *File, VOID *Context) {
  const TOUCH_WALK *Walk = static_cast<const TOUCH_WALK *>(Context);
  const EFI_STATUS Status = TouchFileAndChildren(File->FullName, File->Handle, Walk->Recurse, Walk->Now);
  if (Status == EFI_ACCESS_DENIED) {
    return SHELL_SUCCESS;  // a read-only file, reported with its name: a refusal, not a failure
  }
  if (EFI_ERROR(Status)) {
    Level3Print(STR_GEN_FILE_OPEN_FAIL, kTouch, File->FileName);
    return SHELL_NOT_FOUND;
  }
  return SHELL_SUCCESS;
}

}  // namespace

SHELL_STATUS EFIAPI TouchCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  LIST_LINK *Params = nullptr;
  SCOPE_GUARD FreeParams([&] { FreeParamList(Params); });
  RETURN_IF_SHELL_FAILED(
    StartShellCommandWithParams(gLevel3Prologue, kTouch, mTouchFlags, kStartChoosesCollation, &Params));

  if (CountPositionalParams(Params) < 2) {
    Level3Print(STR_GEN_TOO_FEW, kTouch);
    return SHELL_INVALID_PARAMETER;
  }
  // One reading of the clock for the whole walk: without it nothing is changed.
  TOUCH_WALK Walk = {};
  Walk.Recurse = IsParamFlagPresent(Params, u"-r");
  const EFI_STATUS Clock = gRT->GetTime(&Walk.Now, nullptr);
  if (EFI_ERROR(Clock)) {
    Level3Print(STR_TOUCH_CLOCK, kTouch, Clock);
    return SHELL_DEVICE_ERROR;
  }
  return ForEachNamedFile(kTouch, Params, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, STR_GEN_PARAM_INV, TouchOneFile,
                          &Walk);
}
