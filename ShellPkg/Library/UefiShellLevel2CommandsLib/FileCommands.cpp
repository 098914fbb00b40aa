// What the file commands share: their opening, their argument lists and the comparison of
// paths by the volume and the entry they name rather than by their text.
#include "FileCommands.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PoolBuffer.h>
#include <Library/ScopeGuard.h>
#include <Library/ShellCommandLib.h>
#include <Library/UefiLib.h>

#include "Level2CommandsStrings.h"

namespace {

UINTN CountNodes(const EFI_SHELL_FILE_INFO *List) {
  if (List == nullptr) {
    return 0;
  }
  UINTN Count = 0;
  for (const LIST_LINK *Link = GetFirstNode(&List->Link); !IsListHead(&List->Link, Link);
       Link = GetNodeAfter(&List->Link, Link)) {
    Count++;
  }
  return Count;
}

EFI_UNICODE_COLLATION_PROTOCOL *Collation() {
  if (GetCommandCollation() == nullptr) {
    (void)SelectCollationForPlatformLang();  // without one nothing compares equal below
  }
  return GetCommandCollation();
}

// The mapping part of an absolute path ("fs0:"), a new string.
CHAR16 *MapNameOf(const CHAR16 *Path) {
  UINTN Length = 0;
  while (Path[Length] != 0 && Path[Length] != u':') {
    Length++;
  }
  return CatPrintToNewString(nullptr, u"%.*s", Length + 1, Path);
}

// The path below the mapping of an absolute path, without separators at its ends: "" for the
// root.
const CHAR16 *EntryPartOf(CHAR16 *Path) {
  CHAR16 *Rest = Path;
  while (*Rest != 0 && *Rest != u':') {
    Rest++;
  }
  Rest = *Rest == u':' ? Rest + 1 : Path;
  while (*Rest == u'\\') {
    Rest++;
  }
  for (UINTN Length = StrLen(Rest); Length > 0 && Rest[Length - 1] == u'\\'; Length--) {
    Rest[Length - 1] = 0;
  }
  return Rest;
}

BOOLEAN SameDevicePath(const EFI_DEVICE_PATH_PROTOCOL *First, const EFI_DEVICE_PATH_PROTOCOL *Second) {
  const UINTN Size = DevicePathSizeChecked(First);
  return Size != 0 && Size == DevicePathSizeChecked(Second) && CompareMem(First, Second, Size) == 0;
}

// Whether the mappings of two absolute paths name one volume.
BOOLEAN SameVolumeOfAbsolute(const CHAR16 *First, const CHAR16 *Second) {
  POOL_BUFFER<CHAR16> FirstMap(MapNameOf(First));
  POOL_BUFFER<CHAR16> SecondMap(MapNameOf(Second));
  if (FirstMap.Get() == nullptr || SecondMap.Get() == nullptr || gShellProtocol == nullptr) {
    return FALSE;
  }
  return SameDevicePath(gShellProtocol->GetDevicePathFromMap(FirstMap.Get()),
                        gShellProtocol->GetDevicePathFromMap(SecondMap.Get()));
}

}  // namespace

SHELL_STATUS RunFileCommand(const CHAR16 *CommandName, const PARAM_TABLE_ENTRY *Flags, BOOLEAN SelectCollation,
                            BOOLEAN BreakAborts, SHELL_STATUS (*Run)(const LIST_LINK *Package, UINTN Count)) {
  LIST_LINK *Package = nullptr;
  SCOPE_GUARD FreePackage([&] { FreeParamList(Package); });
  RETURN_IF_SHELL_FAILED(StartShellCommandWithParams(gLevel2Prologue, CommandName, Flags,
                                                     SelectCollation ? kStartChoosesCollation : 0, &Package));
  const UINTN Count = CountPositionalParams(Package) - 1;
  if (Count == 0) {
    Level2Print(STR_FILES_TOO_FEW, CommandName);
    return SHELL_INVALID_PARAMETER;
  }
  const SHELL_STATUS Status = Run(Package, Count);
  return BreakAborts && IsBreakRequested() ? SHELL_ABORTED : Status;
}

SHELL_STATUS OpenArgumentList(const CHAR16 *CommandName, const LIST_LINK *Package, UINTN First, UINTN Last,
                              UINT64 OpenMode, EFI_SHELL_FILE_INFO **List) {
  for (UINTN Position = First; Position <= Last && !IsBreakRequested(); Position++) {
    const CHAR16 *Argument = GetPositionalParam(Package, Position);
    const UINTN Before = CountNodes(*List);
    // The open's status also fails when every match refused the mode (a read-only file
    // opened for writing); such a match is still found, and its own Status tells why.
    (void)OpenFilesByWildcard(Argument, OpenMode, List);
    if (CountNodes(*List) == Before) {
      Level2Print(STR_FILES_FILE_NF, CommandName, Argument);
      return SHELL_NOT_FOUND;
    }
  }
  return SHELL_SUCCESS;
}

BOOLEAN HasColon(const CHAR16 *Text) { return StrStr(Text, u":") != nullptr; }

CHAR16 *CurrentVolumeRoot() {
  const CHAR16 *Cwd = GetCurrentDirOf(nullptr);
  if (Cwd == nullptr) {
    return nullptr;
  }
  POOL_BUFFER<CHAR16> Map(MapNameOf(Cwd));
  return Map.Get() == nullptr ? nullptr : CatPrintToNewString(nullptr, u"%s\\", Map.Get());
}

PATH_RELATION RelatePaths(const CHAR16 *Path, const CHAR16 *Base) {
  POOL_BUFFER<CHAR16> Inner(BuildAbsoluteListingPath(Path));
  POOL_BUFFER<CHAR16> Outer(BuildAbsoluteListingPath(Base));
  EFI_UNICODE_COLLATION_PROTOCOL *Names = Collation();
  if (Inner.Get() == nullptr || Outer.Get() == nullptr || Names == nullptr ||
      !SameVolumeOfAbsolute(Inner.Get(), Outer.Get())) {
    return PathUnrelated;
  }
  CHAR16 *InnerEntry = const_cast<CHAR16 *>(EntryPartOf(Inner.Get()));
  CHAR16 *OuterEntry = const_cast<CHAR16 *>(EntryPartOf(Outer.Get()));
  if (Names->StriColl(Names, InnerEntry, OuterEntry) == 0) {
    return PathSame;
  }
  const UINTN Length = StrLen(OuterEntry);
  if (Length == 0) {
    return PathBelow;  // everything on the volume is below its root
  }
  return StrLen(InnerEntry) > Length && InnerEntry[Length] == u'\\' &&
                 CompareTextPrefixNoCase(InnerEntry, OuterEntry, Length) == 0
             ? PathBelow
             : PathUnrelated;
}

BOOLEAN IsSameVolume(const CHAR16 *First, const CHAR16 *Second) {
  POOL_BUFFER<CHAR16> A(BuildAbsoluteListingPath(First));
  POOL_BUFFER<CHAR16> B(BuildAbsoluteListingPath(Second));
  return A.Get() != nullptr && B.Get() != nullptr && SameVolumeOfAbsolute(A.Get(), B.Get());
}
