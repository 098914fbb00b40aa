// The vol command: shows a volume's label, size and free space, and sets or clears its label.
#include "UefiShellLevel2CommandsLib.h"

#include <Guid/FileSystemInfo.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PoolBuffer.h>
#include <Library/ScopeGuard.h>
#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Protocol/SimpleFileSystem.h>
#include <Protocol/SimpleTextOut.h>

#include "Level2CommandsStrings.h"

namespace {

// Runs vol in one pass: RunVol checks the arguments, reduces the named path or current directory
// to a volume root, opens it, writes the label if asked and then shows the volume. Reading and
// writing both go through the EFI_FILE_SYSTEM_INFO record, which ReadVolumeInfo fetches anew for
// each use, so what is shown after a change comes from the file system and not from the arguments.
// Failures are printed by Report, which hands the shell status back for the caller to return. The
// label must pass CheckLabel before the volume is opened, so a bad one changes nothing.
constexpr const CHAR16 *mVol = u"vol";

const PARAM_TABLE_ENTRY mVolFlags[] = {
    {u"-d", ParamFlag},
    {u"-n", ParamValue},
    {nullptr, ParamFlag},
};

constexpr UINTN kMaxLabelLength = 11;
// The fixed part of EFI_FILE_SYSTEM_INFO, before VolumeLabel.
constexpr UINTN kFixedInfoSize = 36;
// The label starts at byte 36, inside what sizeof would count as tail padding, so sizeof can't
// stand in for the fixed size; the assertion stops the build if the layout differs.
static_assert(offsetof(EFI_FILE_SYSTEM_INFO, VolumeLabel) == kFixedInfoSize);

// The command name always fills the first argument of the message; First to Third follow it and
// stay null where a message has no use for them.
SHELL_STATUS Report(EFI_STRING_ID Message, SHELL_STATUS Status, const CHAR16 *First = nullptr,
                    const CHAR16 *Second = nullptr, const CHAR16 *Third = nullptr) {
  Level2Print(Message, mVol, First, Second, Third);  // output errors are not vol's
  return Status;
}

BOOLEAN IsForbiddenLabelChar(CHAR16 Char) {
  for (const CHAR16 *Forbidden = u"%^*+=[]|:;\"<>?/ "; *Forbidden != 0; Forbidden++) {
    if (Char == *Forbidden) {
      return TRUE;
    }
  }
  return FALSE;
}

// The root of the volume the text names: its mapping ("fs0", "fs0:" or "fs0:\efi") and ":\".
CHAR16 *VolumeRootOf(const CHAR16 *Text) {
  // Stops at the first ':' or '\', so "fs0", "fs0:" and "fs0:\efi" each give Length 3 and the
  // result "fs0:\". The caller frees the new string.
  UINTN Length = 0;
  while (Text[Length] != 0 && Text[Length] != u':' && Text[Length] != u'\\') {
    Length++;
  }
  return CatPrintToNewString(nullptr, u"%.*s:\\", Length, Text);
}

// The volume's information in a new record of *Size bytes; NULL when it cannot be read.
EFI_FILE_SYSTEM_INFO *ReadVolumeInfo(EFI_FILE_PROTOCOL *Root, UINTN *Size) {
  *Size = 0;
  // Asking with size 0 and no buffer makes the file system report the size it needs in *Size. Any
  // other answer, even success, leaves no usable size and counts as unreadable.
  if (Root->GetInfo(Root, &gEfiFileSystemInfoGuid, Size, nullptr) != EFI_BUFFER_TOO_SMALL) {
    return nullptr;
  }
  POOL_BUFFER<EFI_FILE_SYSTEM_INFO> Info(AllocateZeroedBuffer(*Size));
  if (Info.Get() == nullptr || EFI_ERROR(Root->GetInfo(Root, &gEfiFileSystemInfoGuid, Size, Info.Get()))) {
    return nullptr;
  }
  // Release hands the record to the caller, who must free it; on the failure paths above
  // POOL_BUFFER frees it instead.
  return Info.Release();
}

// Writes Label (empty to clear it) as the volume's label.
SHELL_STATUS WriteLabel(EFI_FILE_PROTOCOL *Root, const CHAR16 *Label, const CHAR16 *RootPath) {
  UINTN Size = 0;
  POOL_BUFFER<EFI_FILE_SYSTEM_INFO> Info(ReadVolumeInfo(Root, &Size));
  if (Info.Get() == nullptr) {
    return Report(STR_GEN_FILE_AD, SHELL_ACCESS_DENIED, RootPath);
  }
  // The record grows by the label's bytes, not its characters.
  const UINTN Needed = kFixedInfoSize + StrSize(Label);
  // For "DATA" StrSize is 10 with the terminator, so Needed is 46. A record of 38 bytes, which
  // holds an empty label, must grow before the copy or CopyMem would write past its end; one of 54
  // bytes is already large enough.
  if (Needed > Size) {
    EFI_FILE_SYSTEM_INFO *Grown = static_cast<EFI_FILE_SYSTEM_INFO *>(ResizeBuffer(Size, Needed, Info.Get()));
    if (Grown == nullptr) {
      return Report(STR_FILES_NO_MEMORY, SHELL_OUT_OF_RESOURCES);
    }
    // ResizeBuffer has already replaced the old buffer, so its pointer is let go without being
    // freed; Reset alone would free it a second time.
    Info.Release();
    Info.Reset(Grown);
  }
  CopyMem(Info.Get()->VolumeLabel, Label, StrSize(Label));
  // Size must describe the new label: when a longer one is replaced, the record ends after the new
  // terminator and the old tail is left out.
  Info.Get()->Size = Needed;
  if (EFI_ERROR(Root->SetInfo(Root, &gEfiFileSystemInfoGuid, Needed, Info.Get()))) {
    return Report(STR_GEN_FILE_AD, SHELL_ACCESS_DENIED, RootPath);
  }
  return SHELL_SUCCESS;
}

VOID ShowVolume(EFI_FILE_PROTOCOL *Root, const CHAR16 *RootPath) {
  UINTN Size = 0;
  POOL_BUFFER<EFI_FILE_SYSTEM_INFO> Info(ReadVolumeInfo(Root, &Size));
  if (Info.Get() == nullptr) {
    (void)Report(STR_GEN_FILE_AD, SHELL_ACCESS_DENIED, RootPath);
    return;
  }
  (void)PrintHiiStringAt(0, gST->ConOut->Mode->CursorRow, nullptr, STR_VOL_VOLINFO, gLevel2CommandsHiiHandle,
                         Info.Get()->VolumeLabel, Info.Get()->ReadOnly ? u"r" : u"rw", Info.Get()->VolumeSize,
                         Info.Get()->FreeSpace, Info.Get()->BlockSize);  // output errors are not vol's
}

// The label's syntax; SHELL_SUCCESS when it may be written.
SHELL_STATUS CheckLabel(const CHAR16 *Label) {
  // The limit counts characters without the terminator: 11 pass, 12 are refused.
  if (StrLen(Label) > kMaxLabelLength) {
    return Report(STR_GEN_PROBLEM_VAL, SHELL_INVALID_PARAMETER, Label, u"-n");
  }
  for (const CHAR16 *Walk = Label; *Walk != 0; Walk++) {
    if (IsForbiddenLabelChar(*Walk)) {
      return Report(STR_GEN_PARAM_INV, SHELL_INVALID_PARAMETER, Label);
    }
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS RunVol(LIST_LINK *Package) {
  // Position 0 is the command name, so a count of 2 means one volume argument.
  if (CountPositionalParams(Package) > 2) {
    return Report(STR_GEN_TOO_MANY, SHELL_INVALID_PARAMETER);
  }
  const CHAR16 *Named = GetPositionalParam(Package, 1);
  const CHAR16 *Volume = Named != nullptr ? Named : gShellProtocol->GetCurDir(nullptr);
  if (Volume == nullptr) {
    return Report(STR_GEN_NO_CWD, SHELL_NOT_FOUND);
  }
  // Presence and value of -n are read separately, because a null value alone can't tell "-n
  // without a label" from "no -n at all".
  const BOOLEAN Clear = IsParamFlagPresent(Package, u"-d");
  const BOOLEAN NewLabel = IsParamFlagPresent(Package, u"-n");
  const CHAR16 *Label = GetParamValue(Package, u"-n");
  if (Clear && NewLabel) {
    return Report(STR_GEN_FLAG_CON, SHELL_INVALID_PARAMETER, u"-d", u"-n");
  }
  if (NewLabel && Label == nullptr) {
    return Report(STR_GEN_NO_VALUE, SHELL_INVALID_PARAMETER, u"-n");
  }
  if (NewLabel) {
    const SHELL_STATUS Status = CheckLabel(Label);
    if (Status != SHELL_SUCCESS) {
      return Status;
    }
  }
  POOL_BUFFER<CHAR16> RootPath(VolumeRootOf(Volume));
  if (RootPath.Get() == nullptr) {
    return Report(STR_FILES_NO_MEMORY, SHELL_OUT_OF_RESOURCES);
  }
  SHELL_FILE_HANDLE Handle = nullptr;
  // Write access is asked for only when the label changes, so a volume that can't be opened for
  // writing can still be shown.
  const UINT64 Mode = Clear || NewLabel ? EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE : EFI_FILE_MODE_READ;
  if (EFI_ERROR(gShellProtocol->OpenFileByName(RootPath.Get(), &Handle, Mode))) {
    return Report(STR_GEN_FILE_OPEN, SHELL_ACCESS_DENIED, RootPath.Get());
  }
  // The guard is set up only after the open succeeded and runs on leaving the function, after
  // ShowVolume has used Root.
  SCOPE_GUARD Close([&] { (void)gShellProtocol->CloseFile(Handle); });  // the label is written by SetInfo already
  EFI_FILE_PROTOCOL *Root = static_cast<EFI_FILE_PROTOCOL *>(Handle);
  SHELL_STATUS Status = SHELL_SUCCESS;
  if (Clear || NewLabel) {
    Status = WriteLabel(Root, Clear ? u"" : Label, RootPath.Get());
  }
  // The volume is shown even when the write failed, but the status returned is that of the write.
  ShowVolume(Root, RootPath.Get());
  return Status;
}

}  // namespace

SHELL_STATUS EFIAPI VolCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  return RunShellCommand(gLevel2Prologue, mVol, mVolFlags, kStartChoosesCollation, RunVol);
}
