// The mkdir command: directories made together with every missing parent.
#include <Library/FileHandleLib.h>
#include <Library/PoolBuffer.h>
#include <Library/ScopeGuard.h>
#include <Library/UefiLib.h>

#include "FileCommands.h"
#include "Level2CommandsStrings.h"

namespace {

constexpr const CHAR16 *mMkdir = u"mkdir";

const PARAM_TABLE_ENTRY mMkdirFlags[] = {
    {nullptr, ParamFlag},
};

// Level is a directory, or has been made one.  A file of that name is no directory.
BOOLEAN MakeLevel(const CHAR16 *Level) {
  if (!EFI_ERROR(IsDirectoryPath(Level))) {
    return TRUE;
  }
  SHELL_FILE_HANDLE Made = nullptr;
  if (EFI_ERROR(MakeDirectory(Level, &Made))) {
    return FALSE;
  }
  const BOOLEAN Directory = !EFI_ERROR(IsFileHandleDirectory(static_cast<EFI_FILE_PROTOCOL *>(Made)));
  (void)CloseFileViaTable(&Made);  // only its existence was wanted
  return Directory;
}

// Each level of the normalised path in turn: up to each '\' after the first character, then
// the whole.
SHELL_STATUS MakeLevels(const CHAR16 *DirName) {
  POOL_BUFFER<CHAR16> Path(CatPrintToNewString(nullptr, u"%s", DirName));
  if (Path.Get() == nullptr) {
    return SHELL_OUT_OF_RESOURCES;
  }
  NormalizePathText(Path.Get());
  CHAR16 *Text = Path.Get();
  for (UINTN Index = 1; Text[Index] != 0; Index++) {
    if (Text[Index] != u'\\') {
      continue;
    }
    const CHAR16 Saved = Text[Index + 1];
    Text[Index + 1] = 0;
    const BOOLEAN Made = MakeLevel(Text);
    Text[Index + 1] = Saved;
    if (!Made) {
      Level2Print(STR_MKDIR_CREATE_FAIL, DirName);
      return SHELL_ACCESS_DENIED;
    }
  }
  if (!MakeLevel(Text)) {
    Level2Print(STR_MKDIR_CREATE_FAIL, DirName);
    return SHELL_ACCESS_DENIED;
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS RunMkdir(const LIST_LINK *Package, UINTN Count) {
  SHELL_STATUS Status = SHELL_SUCCESS;
  for (UINTN Position = 1; Position <= Count; Position++) {
    const CHAR16 *DirName = GetPositionalParam(Package, Position);
    SHELL_FILE_HANDLE Existing = nullptr;
    if (!EFI_ERROR(OpenFileWithAttributes(DirName, &Existing, EFI_FILE_MODE_READ, 0))) {
      (void)CloseFileViaTable(&Existing);  // read-only: nothing to lose
      Level2Print(STR_MKDIR_ALREADY_EXISTS, DirName);
      Status = SHELL_INVALID_PARAMETER;
      continue;
    }
    RETURN_IF_SHELL_FAILED(MakeLevels(DirName));
  }
  return Status;
}

}  // namespace

SHELL_STATUS EFIAPI MkDirCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  return RunFileCommand(mMkdir, mMkdirFlags, FALSE, FALSE, RunMkdir);
}
