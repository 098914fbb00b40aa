// The attrib command: shows the archive, system, hidden and read-only attributes of files
// (and whether they are directories), or sets and clears them.
#include "UefiShellLevel2CommandsLib.h"

#include <Library/ListRange.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PoolBuffer.h>
#include <Library/ShellLib.h>
#include <Library/ShellOwners.h>

#include "Level2CommandsStrings.h"

namespace {

constexpr const CHAR16 *mAttrib = u"attrib";

const PARAM_TABLE_ENTRY mAttribFlags[] = {
    {u"-a", ParamFlag}, {u"+a", ParamFlag}, {u"-s", ParamFlag}, {u"+s", ParamFlag}, {u"-h", ParamFlag},
    {u"+h", ParamFlag}, {u"-r", ParamFlag}, {u"+r", ParamFlag}, {nullptr, ParamFlag},
};

struct ATTRIBUTE_FLAG {
  const CHAR16 *Add;
  const CHAR16 *Remove;
  UINT64 Attribute;
};

const ATTRIBUTE_FLAG mAttributeFlags[] = {
    {u"+a", u"-a", EFI_FILE_ARCHIVE},
    {u"+s", u"-s", EFI_FILE_SYSTEM},
    {u"+h", u"-h", EFI_FILE_HIDDEN},
    {u"+r", u"-r", EFI_FILE_READ_ONLY},
};

// The letters of a listing line, in their order.
struct ATTRIBUTE_LETTER {
  UINT64 Attribute;
  CHAR16 Letter;
};

const ATTRIBUTE_LETTER mListedLetters[] = {
    {EFI_FILE_DIRECTORY, u'D'}, {EFI_FILE_ARCHIVE, u'A'}, {EFI_FILE_SYSTEM, u'S'},
    {EFI_FILE_HIDDEN, u'H'},    {EFI_FILE_READ_ONLY, u'R'},
};

VOID Report(EFI_STRING_ID Message, const CHAR16 *Argument = nullptr) {
  Level2Print(Message, mAttrib, Argument);  // output errors are not attrib's
}

BOOLEAN IsDotEntry(const CHAR16 *Name) { return StrCompare(Name, u".") == 0 || StrCompare(Name, u"..") == 0; }

UINTN LetterOf(UINT64 Attributes, const ATTRIBUTE_LETTER &Letter) {
  return (Attributes & Letter.Attribute) != 0 ? Letter.Letter : u' ';
}

// Lists one opened argument; SHELL_ABORTED on a break.
SHELL_STATUS ListEntries(EFI_SHELL_FILE_INFO *List) {
  for (const EFI_SHELL_FILE_INFO *Node : LIST_RANGE<EFI_SHELL_FILE_INFO>(&List->Link)) {
    const UINT64 Attributes = Node->Info->Attribute;
    // as above
    Level2Print(STR_ATTRIB_OUTPUT_LINE, LetterOf(Attributes, mListedLetters[0]),
                LetterOf(Attributes, mListedLetters[1]), LetterOf(Attributes, mListedLetters[2]),
                LetterOf(Attributes, mListedLetters[3]), LetterOf(Attributes, mListedLetters[4]), Node->FileName);
    if (IsBreakRequested()) {
      return SHELL_ABORTED;
    }
  }
  return SHELL_SUCCESS;
}

// Writes the entry's attributes: read-only cleared alone first when it goes, so that a
// read-only entry takes the second change.  FALSE when a write was refused.
BOOLEAN ChangeEntry(const EFI_SHELL_FILE_INFO *Node, UINT64 Add, UINT64 Remove) {
  POOL_BUFFER<EFI_FILE_INFO> Info(gShellProtocol->GetFileInfo(Node->Handle));
  if (Info.Get() == nullptr) {
    return FALSE;
  }
  if ((Remove & EFI_FILE_READ_ONLY) != 0) {
    Info.Get()->Attribute &= ~EFI_FILE_READ_ONLY;
    if (EFI_ERROR(mFileFunctionTable.SetFileInfo(Node->Handle, Info.Get()))) {
      return FALSE;
    }
  }
  Info.Get()->Attribute = (Info.Get()->Attribute & ~Remove) | Add;
  return !EFI_ERROR(mFileFunctionTable.SetFileInfo(Node->Handle, Info.Get()));
}

SHELL_STATUS ChangeEntries(EFI_SHELL_FILE_INFO *List, const CHAR16 *Argument, UINT64 Add, UINT64 Remove) {
  SHELL_STATUS Status = SHELL_SUCCESS;
  for (const EFI_SHELL_FILE_INFO *Node : LIST_RANGE<EFI_SHELL_FILE_INFO>(&List->Link)) {
    if (IsDotEntry(Node->FileName)) {
      continue;
    }
    if (!ChangeEntry(Node, Add, Remove)) {
      Report(STR_GEN_FILE_AD, Argument);
      Status = SHELL_ACCESS_DENIED;
    }
  }
  return Status;
}

// Each argument (or "*") opened and listed or changed; the last failure is the result.
SHELL_STATUS ForEachArgument(LIST_LINK *Package, UINT64 Add, UINT64 Remove) {
  SHELL_STATUS Status = SHELL_SUCCESS;
  const UINTN Count = CountPositionalParams(Package);
  const UINTN Last = Count > 1 ? Count - 1 : 1;
  for (UINTN Position = 1; Position <= Last; Position++) {
    const CHAR16 *Argument = Count > 1 ? GetPositionalParam(Package, Position) : u"*";
    FILE_INFO_LIST List;  // freed also when the open failed after finding some
    if (EFI_ERROR(OpenFilesByWildcard(Argument, EFI_FILE_MODE_READ, List.Out())) || List.Get() == nullptr) {
      Report(STR_GEN_FILE_OPEN, Argument);
      Status = SHELL_NOT_FOUND;
      continue;
    }
    const SHELL_STATUS One =
      (Add | Remove) == 0 ? ListEntries(List.Get()) : ChangeEntries(List.Get(), Argument, Add, Remove);
    Status = One != SHELL_SUCCESS ? One : Status;
    if (EFI_ERROR(List.Free())) {
      Report(STR_GEN_FILE_CLOSE, Argument);
      Status = SHELL_NOT_FOUND;
    }
  }
  return Status;
}

SHELL_STATUS RunAttrib(LIST_LINK *Package) {
  UINT64 Add = 0;
  UINT64 Remove = 0;
  for (const ATTRIBUTE_FLAG &Flag : mAttributeFlags) {
    Add |= IsParamFlagPresent(Package, Flag.Add) ? Flag.Attribute : 0;
    Remove |= IsParamFlagPresent(Package, Flag.Remove) ? Flag.Attribute : 0;
  }
  if ((Add & Remove) != 0) {
    Report(STR_GEN_PARAM_CON);
    return SHELL_INVALID_PARAMETER;
  }
  if ((Add | Remove) != 0 && CountPositionalParams(Package) <= 1) {
    Report(STR_FILES_TOO_FEW);
    return SHELL_INVALID_PARAMETER;
  }
  return ForEachArgument(Package, Add, Remove);
}

}  // namespace

SHELL_STATUS EFIAPI AttribCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  return RunShellCommand(gLevel2Prologue, mAttrib, mAttribFlags, 0, RunAttrib);
}
