// The cd command: shows the current directory, or changes it within the current file system.
// Another file system is chosen by typing its mapping name as a command, not through cd.
#include "UefiShellLevel2CommandsLib.h"

#include <Library/FileHandleLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PoolBuffer.h>
#include <Library/ShellLib.h>
#include <Library/UefiLib.h>

#include "Level2CommandsStrings.h"

namespace {

constexpr const CHAR16 *mCd = u"cd";

const PARAM_TABLE_ENTRY mCdFlags[] = {
    {nullptr, ParamFlag},
};

// The characters before the first ':' of Text; Text's length when it holds none.
UINTN MapNameLength(const CHAR16 *Text) {
  UINTN Length = 0;
  while (Text[Length] != 0 && Text[Length] != u':') {
    Length++;
  }
  return Length;
}

SHELL_STATUS Report(EFI_STRING_ID Message, SHELL_STATUS Status, const CHAR16 *Path = nullptr) {
  Level2Print(Message, mCd, Path);  // output errors are not cd's
  return Status;
}

// The argument (quotes removed) as a full path "map:\\dir", normalised: a path on another
// mapping's name (not that of the current directory) gives SHELL_NOT_FOUND.  The current
// directory, or the root of its mapping for a path that starts with "\\", goes in front before
// the path is normalised, so that a run of ".." climbs from there.
[[nodiscard]] SHELL_STATUS BuildFullPath(const CHAR16 *Argument, const CHAR16 *CurrentDirectory, CHAR16 **FullPath) {
  CHAR16 *Unquoted = nullptr;
  if (EFI_ERROR(CopyWithoutQuotes(Argument, &Unquoted))) {
    return Report(STR_GEN_NO_MAPPING, SHELL_OUT_OF_RESOURCES);
  }
  POOL_BUFFER<CHAR16> Path(Unquoted);
  const UINTN MapLength = MapNameLength(CurrentDirectory);
  const UINTN ArgumentMapLength = MapNameLength(Path.Get());
  const CHAR16 *Rest = Path.Get();
  if (Path.Get()[ArgumentMapLength] == u':') {
    // A failed cd must not let a script go on as if it had changed directory.
    if (ArgumentMapLength != MapLength || CompareTextPrefixNoCase(Path.Get(), CurrentDirectory, MapLength) != 0) {
      return Report(STR_GEN_NO_MAPPING, SHELL_NOT_FOUND);
    }
    Rest += ArgumentMapLength + 1;
  }
  const BOOLEAN FromRoot = Rest[0] == u'\\' || Rest[0] == u'/';
  POOL_BUFFER<CHAR16> Full(FromRoot ? CatPrintToNewString(nullptr, u"%.*s%s", MapLength + 1, CurrentDirectory, Rest)
                                    : CatPrintToNewString(nullptr, u"%s\\%s", CurrentDirectory, Rest));
  if (NormalizePathText(Full.Get()) == nullptr) {
    return SHELL_OUT_OF_RESOURCES;
  }
  *FullPath = Full.Release();
  return SHELL_SUCCESS;
}

SHELL_STATUS ChangeDirectory(const CHAR16 *Argument, const CHAR16 *CurrentDirectory) {
  CHAR16 *FullPathText = nullptr;
  RETURN_IF_SHELL_FAILED(BuildFullPath(Argument, CurrentDirectory, &FullPathText));
  POOL_BUFFER<CHAR16> FullPath(FullPathText);
  const UINTN MapLength = MapNameLength(FullPath.Get());
  const CHAR16 *Rest = FullPath.Get() + MapLength + 1;
  if (Rest[0] == 0) {
    return SHELL_SUCCESS;
  }
  if (EFI_ERROR(IsDirectoryPath(FullPath.Get()))) {
    return Report(STR_GEN_NOT_DIR, SHELL_NOT_FOUND, FullPath.Get());
  }
  POOL_BUFFER<CHAR16> MapName(CatPrintToNewString(nullptr, u"%.*s", MapLength + 1, FullPath.Get()));
  if (MapName.Get() == nullptr) {
    return SHELL_OUT_OF_RESOURCES;
  }
  if (EFI_ERROR(gShellProtocol->SetCurDir(MapName.Get(), Rest + 1))) {
    return Report(STR_GEN_DIR_NF, SHELL_NOT_FOUND, FullPath.Get());
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS RunCd(LIST_LINK *Package) {
  if (CountPositionalParams(Package) > 2) {
    return Report(STR_GEN_TOO_MANY, SHELL_INVALID_PARAMETER);
  }
  const CHAR16 *CurrentDirectory = GetCurrentDirOf(nullptr);
  if (CurrentDirectory == nullptr) {
    return Report(STR_GEN_NO_CWD, SHELL_NOT_FOUND);
  }
  const CHAR16 *Argument = GetPositionalParam(Package, 1);
  if (Argument == nullptr) {
    Level2Print(STR_GEN_TEXT_LINE, CurrentDirectory);  // as above
    return SHELL_SUCCESS;
  }
  return ChangeDirectory(Argument, CurrentDirectory);
}

}  // namespace

SHELL_STATUS EFIAPI CdCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  return RunShellCommand(gLevel2Prologue, mCd, mCdFlags, kStartChoosesCollation, RunCd);
}
