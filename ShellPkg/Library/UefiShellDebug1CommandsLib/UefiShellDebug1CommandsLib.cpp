// The debug-1 command library's registration record and what its commands share: the
// prologue and the default name of a new file.
#include "UefiShellDebug1CommandsLib.h"

#include <Library/FileHandleLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PoolBuffer.h>
#include <Library/ScopeGuard.h>
#include <Library/UefiLib.h>

#include "Debug1CommandsStrings.h"

EFI_HII_HANDLE gDebug1CommandsHiiHandle = nullptr;

const CHAR16 *EFIAPI GetDebug1ManFileName() { return u"Debug1Commands"; }

namespace {

constexpr EFI_GUID mDebug1PackageListGuid = {
  0x25F200AA, 0xD3CB, 0x470A, {0xBF, 0x51, 0xE7, 0xD1, 0x62, 0xD2, 0x2E, 0x6F}};

// In registration order; the other diagnostic commands take their rows here as they are
// built: setsize, comp, mode, memmap, eficompress, efidecompress, dmem, loadpcirom, mm,
// setvar, sermode, pci, smbiosview, dmpstore, dblk, edit, hexedit.
const SHELL_COMMAND_ENTRY mDebug1Commands[] = {
  {u"setsize", SetSizeCommandHandler, 0, TRUE, STR_GET_HELP_SETSIZE},
  {u"comp", CompCommandHandler, 0, TRUE, STR_GET_HELP_COMP},
  {u"smbiosview", SmbiosViewCommandHandler, 0, TRUE, STR_GET_HELP_SMBIOSVIEW},
};

// The strings fetched during the running command, by id.
constexpr UINTN mStringCacheSize = 1024;
CHAR16 *mStringCache[mStringCacheSize];

VOID ForgetDebug1Strings() {
  for (CHAR16 *&String : mStringCache) {
    if (String != nullptr) {
      FreeBuffer(String);
      String = nullptr;
    }
  }
}

}  // namespace

// bcfg is registered once, by its own record after this one, in the profile "Debug1".  The
// alias "mem" for "dmem" joins (.Aliases) once dmem is built.
const SHELL_COMMAND_LIBRARY gDebug1CommandsLibrary = {
  .PackageListGuid = &mDebug1PackageListGuid,
  .Strings = Debug1CommandsStrings,
  .HiiHandle = &gDebug1CommandsHiiHandle,
  .GetManFileName = GetDebug1ManFileName,
  .ProfileName = u"Debug1",
  .Commands = mDebug1Commands,
  .CommandCount = ARRAY_SIZE(mDebug1Commands),
};

const CHAR16 *Debug1String(EFI_STRING_ID Id) {
  if (Id >= mStringCacheSize) {
    return nullptr;
  }
  if (mStringCache[Id] == nullptr) {
    mStringCache[Id] = HiiFetchString(gDebug1CommandsHiiHandle, Id, nullptr);
  }
  return mStringCache[Id];
}

const SHELL_COMMAND_PROLOGUE gDebug1Prologue = {
  .HiiHandle = &gDebug1CommandsHiiHandle,
  .ProblemStringId = STR_GEN_PROBLEM,
  // Any other failure of the parser is exhausted pool: the command did not run.
  .OtherParseFailure = SHELL_OUT_OF_RESOURCES,
  .OtherParseFailureStringId = STR_GEN_OUT_MEM,
};

SHELL_STATUS RunDebug1Command(const CHAR16 *Command, const PARAM_TABLE_ENTRY *Flags, BOOLEAN Prologue,
                              SHELL_COMMAND_RUN Run) {
  SCOPE_GUARD ForgetStrings([] { ForgetDebug1Strings(); });
  return RunShellCommand(gDebug1Prologue, Command, Flags, Prologue ? kStartChoosesCollation : kStartKeepsBinding, Run);
}

CHAR16 *MakeUnusedDefaultFileName(const CHAR16 *Extension) {
  for (UINT64 Number = 0;; Number++) {
    CHAR16 *Name = CatPrintToNewString(nullptr, u"NewFile%ld.%s", Number, Extension);
    if (Name == nullptr) {
      return nullptr;
    }
    const EFI_STATUS Status = CheckFileExists(Name);
    if (Status == EFI_NOT_FOUND) {
      return Name;
    }
    FreeBuffer(Name);
    if (Status != EFI_SUCCESS) {
      return nullptr;
    }
  }
}

EFI_STATUS OpenDebug1FileForWriting(const CHAR16 *Name, SHELL_FILE_HANDLE *Handle) {
  constexpr UINT64 ReadWrite = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;
  if (!EFI_ERROR(OpenFileWithAttributes(Name, Handle, ReadWrite, 0))) {
    return EFI_SUCCESS;
  }
  POOL_BUFFER<CHAR16> Folder(static_cast<CHAR16 *>(AllocateBufferCopy(StrSize(Name), Name)));
  if (Folder.Get() == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (TrimLastPathElement(Folder.Get()) && EFI_ERROR(IsDirectoryPath(Folder.Get()))) {
    return EFI_NOT_FOUND;
  }
  return OpenFileWithAttributes(Name, Handle, ReadWrite | EFI_FILE_MODE_CREATE, 0);
}
