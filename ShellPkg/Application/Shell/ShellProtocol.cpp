// The shell protocol record, its installation, and the members for the environment, aliases,
// mappings, current directories, paths, device names, help text, GUID names, paging and the
// shell's state.
#include "ShellProtocol.h"

#include <Guid/ShellVariableGuid.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/FileHandleLib.h>
#include <Library/HandleParsingLib.h>
#include <Library/HiiLib.h>
#include <Library/ListRange.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PoolBuffer.h>
#include <Library/ScopeGuard.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellLib.h>
#include <Library/SortLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/BlockIo.h>
#include <Protocol/ComponentName.h>
#include <Protocol/ComponentName2.h>
#include <Protocol/SimpleFileSystem.h>
#include <Protocol/UnicodeCollation.h>

#include "ShellEnvVar.h"
#include "ShellGlobalState.h"
#include "ShellManParser.h"

namespace {

BOOLEAN EFIAPI EfiShellBatchIsActive() { return GetRunningScript() != nullptr; }
BOOLEAN EFIAPI EfiShellIsRootShell() { return ShellInfoObject.RootShell; }
VOID EFIAPI EfiShellEnablePageBreak() { ShellInfoObject.PageBreakEnabled = TRUE; }
VOID EFIAPI EfiShellDisablePageBreak() { ShellInfoObject.PageBreakEnabled = FALSE; }
BOOLEAN EFIAPI EfiShellGetPageBreak() { return ShellInfoObject.PageBreakEnabled; }

EFI_STATUS EFIAPI EfiShellGetHelpText(const CHAR16 *Command, const CHAR16 *Sections, CHAR16 **HelpText);
EFI_STATUS EFIAPI EfiShellGetDeviceName(EFI_HANDLE DeviceHandle, EFI_SHELL_DEVICE_NAME_FLAGS Flags, CHAR8 *Language,
                                        CHAR16 **BestDeviceName);
EFI_STATUS EFIAPI EfiShellGetGuidName(const EFI_GUID *Guid, const CHAR16 **GuidName);
EFI_STATUS EFIAPI EfiShellGetGuidFromName(const CHAR16 *GuidName, EFI_GUID *Guid);

}  // namespace

EFI_SHELL_PROTOCOL mShellProtocol = {
  EfiShellExecute,
  EfiShellGetEnv,
  EfiShellSetEnv,
  EfiShellGetAlias,
  EfiShellSetAlias,
  EfiShellGetHelpText,
  EfiShellGetDevicePathFromMap,
  EfiShellGetMapFromDevicePath,
  EfiShellGetDevicePathFromFilePath,
  EfiShellGetFilePathFromDevicePath,
  EfiShellSetMap,
  EfiShellGetCurDir,
  EfiShellSetCurDir,
  EfiShellOpenFileList,
  EfiShellFreeFileList,
  EfiShellRemoveDupInFileList,
  EfiShellBatchIsActive,
  EfiShellIsRootShell,
  EfiShellEnablePageBreak,
  EfiShellDisablePageBreak,
  EfiShellGetPageBreak,
  EfiShellGetDeviceName,
  EfiShellGetFileInfo,
  EfiShellSetFileInfo,
  EfiShellOpenFileByName,
  EfiShellCloseFile,
  EfiShellCreateFile,
  EfiShellReadFile,
  EfiShellWriteFile,
  EfiShellDeleteFile,
  EfiShellDeleteFileByName,
  EfiShellGetFilePosition,
  EfiShellSetFilePosition,
  EfiShellFlushFile,
  EfiShellFindFiles,
  EfiShellFindFilesInDir,
  EfiShellGetFileSize,
  EfiShellOpenRoot,
  EfiShellOpenRootByHandle,
  nullptr,  // ExecutionBreak, made at installation
  SHELL_MAJOR_VERSION,
  SHELL_MINOR_VERSION,
  RegisterProtocolGuidName,
  EfiShellGetGuidName,
  EfiShellGetGuidFromName,
  EfiShellGetEnvEx,
};

namespace {

// ---- Shared helpers -------------------------------------------------------------------------

// Hands Text (Size bytes) to the running command line: it is freed after the line.  NULL
// when Text is NULL or cannot be recorded (it is then freed).
const CHAR16 *HandOut(CHAR16 *Text, UINTN Size) {
  if (Text == nullptr) {
    return nullptr;
  }
  VOID *Kept = RecordReturnedData(Text, Size);
  if (Kept == nullptr) {
    FreeBuffer(Text);
  }
  return static_cast<const CHAR16 *>(Kept);
}

const CHAR16 *HandOutText(CHAR16 *Text) { return HandOut(Text, Text == nullptr ? 0 : StrSize(Text)); }

CHAR16 FoldAscii(CHAR16 Char) { return Char >= u'A' && Char <= u'Z' ? static_cast<CHAR16>(Char - u'A' + u'a') : Char; }


const CHAR16 *FindChar(const CHAR16 *Text, CHAR16 Char) {
  for (; *Text != 0; ++Text) {
    if (*Text == Char) {
      return Text;
    }
  }
  return nullptr;
}

bool EndsWith(const CHAR16 *Text, CHAR16 Char) {
  const UINTN Length = StrLen(Text);
  return Length != 0 && Text[Length - 1] == Char;
}

VOID CutTrailingBackslash(CHAR16 *Text) {
  const UINTN Length = StrLen(Text);
  if (Length != 0 && Text[Length - 1] == u'\\') {
    Text[Length - 1] = 0;
  }
}


// ---- Environment ----------------------------------------------------------------------------

ENV_NODE *FindEnvNode(const CHAR16 *Name) {
  // Looked up for every line: the links are followed directly, since with the full list
  // check (UEFI_LIST_FULL_CHECK) the list routines walk the whole list at each step.
  for (LIST_LINK *Link = gShellEnvList.ForwardLink; Link != &gShellEnvList; Link = Link->ForwardLink) {
    ENV_NODE *Node = BASE_CR(Link, ENV_NODE, Link);
    if (StrCompare(Node->Key, Name) == 0) {
      return Node;
    }
  }
  return nullptr;
}

// A new copy of the value of the shell variable Name, from the list or else from the store;
// one found only in the store (another party set it) joins the list.  NULL when there is none.
CHAR16 *CopyEnvValue(const CHAR16 *Name, UINT32 *Attributes) {
  const ENV_NODE *Node = FindEnvNode(Name);
  if (Node != nullptr) {
    if (Attributes != nullptr) {
      *Attributes = Node->Attributes;
    }
    return CloneWideString(Node->Value);
  }
  UINT32 Found = 0;
  UINTN Size = 0;
  if (gRT->GetVariable(Name, &SHELL_VARIABLE_VENDOR_GUID, &Found, &Size, nullptr) != EFI_BUFFER_TOO_SMALL) {
    return nullptr;
  }
  // Whole characters and a terminator, however odd the stored size.
  const UINTN TextSize = ((Size + 1) & ~static_cast<UINTN>(1)) + sizeof(CHAR16);
  POOL_BUFFER<CHAR16> Value(AllocateZeroedBuffer(TextSize));
  if (Value.Get() == nullptr ||
      EFI_ERROR(gRT->GetVariable(Name, &SHELL_VARIABLE_VENDOR_GUID, &Found, &Size, Value.Get()))) {
    return nullptr;
  }
  // Only this variable joins the list: reloading the whole list would free nodes that others
  // may still hold.  Without pool for the node the list just stays behind the store.
  (void)PutEnvInList(Name, Value.Get(), TextSize, Found);
  if (Attributes != nullptr) {
    *Attributes = Found;
  }
  return Value.Release();
}

// Every name on the environment list, each terminated, and one more terminator.
CHAR16 *CopyEnvNames(UINTN *Size) {
  *Size = 2 * sizeof(CHAR16);
  for (LIST_LINK *Link = GetFirstNode(&gShellEnvList); !IsListHead(&gShellEnvList, Link);
       Link = GetNodeAfter(&gShellEnvList, Link)) {
    *Size += StrSize(BASE_CR(Link, ENV_NODE, Link)->Key);
  }
  CHAR16 *Block = static_cast<CHAR16 *>(AllocateZeroedBuffer(*Size));
  if (Block == nullptr) {
    return nullptr;
  }
  CHAR16 *Next = Block;
  for (LIST_LINK *Link = GetFirstNode(&gShellEnvList); !IsListHead(&gShellEnvList, Link);
       Link = GetNodeAfter(&gShellEnvList, Link)) {
    const CHAR16 *Key = BASE_CR(Link, ENV_NODE, Link)->Key;
    CopyMem(Next, Key, StrSize(Key));
    Next += StrLen(Key) + 1;
  }
  return Block;
}

// ---- Aliases --------------------------------------------------------------------------------

// The variable name of an alias: the alias with A-Z in lower case.
CHAR16 *AliasVariableName(const CHAR16 *Alias) {
  CHAR16 *Name = CloneWideString(Alias);
  for (CHAR16 *Char = Name; Char != nullptr && *Char != 0; ++Char) {
    *Char = FoldAscii(*Char);
  }
  return Name;
}

// A new copy of the alias's command, with the variable's attributes; NULL when there is none.
CHAR16 *ReadAlias(const CHAR16 *Alias, UINT32 *Attributes) {
  POOL_BUFFER<CHAR16> Name(AliasVariableName(Alias));
  if (Name.Get() == nullptr) {
    return nullptr;
  }
  UINTN Size = 0;
  if (gRT->GetVariable(Name.Get(), &SHELL_ALIAS_STORE_GUID, Attributes, &Size, nullptr) != EFI_BUFFER_TOO_SMALL) {
    return nullptr;
  }
  POOL_BUFFER<CHAR16> Value(AllocateZeroedBuffer(((Size + 1) & ~static_cast<UINTN>(1)) + sizeof(CHAR16)));
  if (Value.Get() == nullptr ||
      EFI_ERROR(gRT->GetVariable(Name.Get(), &SHELL_ALIAS_STORE_GUID, Attributes, &Size, Value.Get()))) {
    return nullptr;
  }
  return Value.Release();
}

// Every alias name, each followed by ";"; NULL on a failure of the walk or without aliases.
CHAR16 *ListAliasNames() {
  UINTN NameSize = 128;
  POOL_BUFFER<CHAR16> Name(AllocateZeroedBuffer(NameSize));
  CHAR16 *Text = nullptr;
  UINTN TextSize = 0;
  SCOPE_GUARD FreeText([&] {
    if (Text != nullptr) {
      FreeBuffer(Text);
    }
  });
  if (Name.Get() == nullptr) {
    return nullptr;
  }
  for (;;) {
    UINTN Size = NameSize;
    EFI_GUID Guid;
    const EFI_STATUS Status = gRT->GetNextVariableName(&Size, Name.Get(), &Guid);
    if (Status == EFI_BUFFER_TOO_SMALL) {
      const UINTN Grown = Size > NameSize * 2 ? Size : NameSize * 2;
      VOID *Resized = ResizeBuffer(NameSize, Grown, Name.Get());
      if (Resized == nullptr) {
        return nullptr;
      }
      (void)Name.Release();  // ResizeBuffer freed it
      Name.Reset(Resized);
      NameSize = Grown;
      continue;
    }
    if (Status == EFI_NOT_FOUND) {
      break;
    }
    if (EFI_ERROR(Status)) {
      return nullptr;
    }
    if (!CompareGuid(&Guid, &SHELL_ALIAS_STORE_GUID)) {
      continue;
    }
    if (AppendToGrowingString(&Text, &TextSize, Name.Get(), 0) == nullptr ||
        AppendToGrowingString(&Text, &TextSize, u";", 0) == nullptr) {
      return nullptr;
    }
  }
  FreeText.Cancel();
  return Text;
}

// ---- Mappings -------------------------------------------------------------------------------

// The mapping named Mapping, with or without its colon.
MAP_LIST_RECORD *FindMapping(const CHAR16 *Mapping) {
  if (Mapping == nullptr || Mapping[0] == 0) {
    return nullptr;
  }
  if (EndsWith(Mapping, u':')) {
    return FindMapEntryByName(Mapping);
  }
  POOL_BUFFER<CHAR16> WithColon(CatPrintToNewString(nullptr, u"%s:", Mapping));
  return WithColon.Get() == nullptr ? nullptr : FindMapEntryByName(WithColon.Get());
}

// The mapping named by the text up to and including the first ':' of Path.
MAP_LIST_RECORD *FindMappingOfPath(const CHAR16 *Path, const CHAR16 *Colon) {
  POOL_BUFFER<CHAR16> Name(CopyTextPrefix(Path, static_cast<UINTN>(Colon - Path) + 1));
  return Name.Get() == nullptr ? nullptr : FindMapEntryByName(Name.Get());
}

const CHAR16 *DirectoryOf(const MAP_LIST_RECORD *Record) {
  return Record->CurrentDirectoryPath != nullptr ? Record->CurrentDirectoryPath : u"";
}

[[nodiscard]] EFI_STATUS DeleteMapping(const CHAR16 *Mapping) {
  for (MAP_LIST_RECORD *Record : LIST_RANGE<MAP_LIST_RECORD>(&gMapList)) {
    if (ShellNamesEqual(Record->MapName, Mapping)) {
      DeleteMapRecord(Record);
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

// The file path of a path that names its mapping: the mapping's volume and a file node for
// the rest.  The rest is relative to the mapping's current directory unless it begins at the
// root ("fs0:a" is the file a in fs0:'s directory, not the root).
EFI_DEVICE_PATH_PROTOCOL *DevicePathOfMappedPath(const CHAR16 *Path, const CHAR16 *Colon) {
  const MAP_LIST_RECORD *Record = FindMappingOfPath(Path, Colon);
  if (Record == nullptr) {
    return nullptr;
  }
  const EFI_HANDLE Volume = LocateFileSystem(Record->DevicePath, nullptr);
  if (Volume == nullptr) {
    return nullptr;
  }
  const CHAR16 *Rest = Colon + 1;
  if (Rest[0] == 0) {
    return BuildFileDevicePath(Volume, u"\\");
  }
  if (Rest[0] == u'\\') {
    return BuildFileDevicePath(Volume, Rest);
  }
  POOL_BUFFER<CHAR16> Relative(CatPrintToNewString(nullptr, u"%s\\%s", DirectoryOf(Record), Rest));
  return Relative.Get() == nullptr ? nullptr : BuildFileDevicePath(Volume, Relative.Get());
}

// ---- Current directories --------------------------------------------------------------------

// Sets cwd when Record is the current mapping.
[[nodiscard]] EFI_STATUS UpdateCwd(const MAP_LIST_RECORD *Record) {
  if (Record != gCurrentMapping) {
    return EFI_SUCCESS;
  }
  POOL_BUFFER<CHAR16> Cwd(CatPrintToNewString(nullptr, u"%s%s", Record->MapName, DirectoryOf(Record)));
  if (Cwd.Get() == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  return SetEnvInternal(u"cwd", Cwd.Get(), TRUE);  // the shell's own write: not refused as read-only
}

// Makes Directory (normalised, below the root) the record's current directory: "\" in front
// when it lacks one, no trailing '\', the root as "".
[[nodiscard]] EFI_STATUS StoreDirectory(MAP_LIST_RECORD *Record, const CHAR16 *Directory) {
  CHAR16 *New = CatPrintToNewString(nullptr, u"%s%s", Directory[0] == u'\\' ? u"" : u"\\", Directory);
  if (New == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  CutTrailingBackslash(New);
  if (Record->CurrentDirectoryPath != nullptr) {
    FreeBuffer(Record->CurrentDirectoryPath);
  }
  Record->CurrentDirectoryPath = New;
  return EFI_SUCCESS;
}

// ---- Device names ---------------------------------------------------------------------------

// The name that a driver's component name 2 (else component name) protocol gives the
// controller, or its child Child; NULL when it gives none.
CHAR16 *AskDriverForName(EFI_HANDLE Driver, EFI_HANDLE Controller, EFI_HANDLE Child, const CHAR8 *Language) {
  struct NAME_PROTOCOL {  // the common head of both revisions
    VOID *GetDriverName;
    EFI_COMPONENT_NAME2_GET_CONTROLLER_NAME GetControllerName;
    const CHAR8 *SupportedLanguages;
  };
  const EFI_GUID *const Revisions[] = {&gEfiComponentName2ProtocolGuid, &gEfiComponentNameProtocolGuid};
  for (const EFI_GUID *Guid : Revisions) {
    NAME_PROTOCOL *Names = nullptr;
    if (EFI_ERROR(gBS->OpenProtocol(Driver, Guid, reinterpret_cast<VOID **>(&Names), gImageHandle, nullptr,
                                    EFI_OPEN_PROTOCOL_GET_PROTOCOL)) ||
        Names == nullptr) {
      continue;
    }
    // The older revision lists ISO 639-2 codes ("engfra"), which the RFC 4646 choice cannot read.
    POOL_BUFFER<CHAR8> Best(Guid == &gEfiComponentName2ProtocolGuid
                              ? PickDriverLanguage(Names->SupportedLanguages, Language)
                              : SelectBestLanguage(Names->SupportedLanguages, TRUE, Language != nullptr ? Language : "",
                                                   Names->SupportedLanguages, NULL_POINTER));
    CHAR16 *Name = nullptr;
    if (!EFI_ERROR(Names->GetControllerName(reinterpret_cast<EFI_COMPONENT_NAME2_PROTOCOL *>(Names), Controller,
                                            Child, Best.Get(), &Name)) &&
        Name != nullptr) {
      return Name;
    }
    return nullptr;  // the newer revision answered for the driver; the older one is not asked
  }
  return nullptr;
}

// The first name that a driver managing Controller gives Device (Device itself when it is
// the controller, else as Controller's child).
CHAR16 *NameFromManagingDrivers(EFI_HANDLE Controller, EFI_HANDLE Device, const CHAR8 *Language) {
  UINTN Count = 0;
  EFI_HANDLE *Drivers = nullptr;
  if (EFI_ERROR(FindHandlesByRelationship(nullptr, Controller, REL_DRIVER_BINDING_HANDLE | REL_DEVICE_DRIVER, &Count,
                                          &Drivers))) {
    return nullptr;
  }
  POOL_BUFFER<EFI_HANDLE> Owned(Drivers);
  for (UINTN Index = 0; Index < Count; ++Index) {
    CHAR16 *Name = AskDriverForName(Drivers[Index], Controller, Controller == Device ? nullptr : Device, Language);
    if (Name != nullptr) {
      return Name;
    }
  }
  return nullptr;
}

CHAR16 *ComponentNameOf(EFI_HANDLE Device, const CHAR8 *Language) {
  CHAR16 *Name = NameFromManagingDrivers(Device, Device, Language);
  if (Name != nullptr) {
    return Name;
  }
  UINTN Count = 0;
  EFI_HANDLE *Parents = nullptr;
  if (EFI_ERROR(FindHandlesByRelationship(nullptr, Device, REL_PARENT_HANDLE, &Count, &Parents))) {
    return nullptr;
  }
  POOL_BUFFER<EFI_HANDLE> Owned(Parents);
  for (UINTN Index = 0; Index < Count && Name == nullptr; ++Index) {
    Name = NameFromManagingDrivers(Parents[Index], Device, Language);
  }
  return Name;
}

EFI_STATUS EFIAPI EfiShellGetDeviceName(EFI_HANDLE DeviceHandle, EFI_SHELL_DEVICE_NAME_FLAGS Flags, CHAR8 *Language,
                                        CHAR16 **BestDeviceName) {
  const UINT32 Known = EFI_DEVICE_NAME_USE_COMPONENT_NAME | EFI_DEVICE_NAME_USE_DEVICE_PATH;
  if (BestDeviceName == nullptr || DeviceHandle == nullptr || (Flags & Known) == 0) {
    return EFI_INVALID_PARAMETER;
  }
  *BestDeviceName = nullptr;
  if ((Flags & EFI_DEVICE_NAME_USE_COMPONENT_NAME) != 0) {
    const CHAR16 *Name = ComponentNameOf(DeviceHandle, Language);  // the driver's memory
    if (Name != nullptr) {
      *BestDeviceName = CloneWideString(Name);
      return *BestDeviceName != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
    }
  }
  if ((Flags & EFI_DEVICE_NAME_USE_DEVICE_PATH) != 0) {
    const EFI_DEVICE_PATH_PROTOCOL *Path = GetHandleDevicePath(DeviceHandle);
    if (Path != nullptr) {
      *BestDeviceName = DevicePathToText(Path, TRUE, TRUE);
      return *BestDeviceName != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
    }
  }
  return EFI_NOT_FOUND;
}

// ---- Help text and GUID names ---------------------------------------------------------------

EFI_STATUS EFIAPI EfiShellGetHelpText(const CHAR16 *Command, const CHAR16 *Sections, CHAR16 **HelpText) {
  if (Command == nullptr || HelpText == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const SHELL_COMMAND_RECORD *Record = FindRegisteredCommand(Command);
  const CHAR16 *ManFileName = Record != nullptr && Record->GetManFileName != nullptr ? Record->GetManFileName() : nullptr;
  if (ManFileName != nullptr) {
    return LookupHelpText(ManFileName, Command, Sections, HelpText);
  }
  // Any other command is its own man file, without a final ".efi".
  const UINTN Length = StrLen(Command);
  if (Length <= 4 || !ShellNamesEqual(Command + Length - 4, u".efi")) {
    return LookupHelpText(Command, Command, Sections, HelpText);
  }
  POOL_BUFFER<CHAR16> Bare(CopyTextPrefix(Command, Length - 4));
  if (Bare.Get() == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  return LookupHelpText(Bare.Get(), Bare.Get(), Sections, HelpText);
}

EFI_STATUS EFIAPI EfiShellGetGuidName(const EFI_GUID *Guid, const CHAR16 **GuidName) {
  if (Guid == nullptr || GuidName == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  CHAR16 *Name = GetProtocolNameForGuid(Guid, nullptr);
  if (Name == nullptr || Name[0] == 0) {
    if (Name != nullptr) {
      FreeBuffer(Name);
    }
    return EFI_NOT_FOUND;
  }
  *GuidName = HandOutText(Name);
  return *GuidName != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

EFI_STATUS EFIAPI EfiShellGetGuidFromName(const CHAR16 *GuidName, EFI_GUID *Guid) {
  if (GuidName == nullptr || Guid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_GUID *Found = nullptr;
  RETURN_IF_ERROR(FindGuidByProtocolName(GuidName, nullptr, &Found));
  CopyGuid(Guid, Found);
  return EFI_SUCCESS;
}

}  // namespace

// ---- Shared with the other member files -----------------------------------------------------

EFI_UNICODE_COLLATION_PROTOCOL *ShellCollation() { return GetCommandCollation(); }

INTN ShellNamesCompare(const CHAR16 *First, const CHAR16 *Second) {
  EFI_UNICODE_COLLATION_PROTOCOL *Collation = ShellCollation();
  if (Collation != nullptr) {
    return Collation->StriColl(Collation, First, Second);
  }
  for (; FoldAscii(*First) == FoldAscii(*Second); ++First, ++Second) {
    if (*First == 0) {
      return 0;
    }
  }
  return INTN(FoldAscii(*First)) - INTN(FoldAscii(*Second));
}

BOOLEAN ShellNamesEqual(const CHAR16 *First, const CHAR16 *Second) { return ShellNamesCompare(First, Second) == 0; }

CHAR16 *CopyTextPrefix(const CHAR16 *Text, UINTN Length) {
  CHAR16 *Copy = static_cast<CHAR16 *>(AllocateZeroedBuffer((Length + 1) * sizeof(CHAR16)));
  if (Copy != nullptr) {
    CopyMem(Copy, Text, Length * sizeof(CHAR16));
  }
  return Copy;
}

namespace {

// The text of Path (made once into *Text), or NULL.
const CHAR16 *TextOf(const EFI_DEVICE_PATH_PROTOCOL *Path, CHAR16 **Text) {
  if (*Text == nullptr) {
    *Text = DevicePathToText(Path, FALSE, FALSE);
  }
  return *Text;
}

// TRUE when the record's device path has the text of DevicePath (whose size is Size, 0 when
// it is malformed).  Equal bytes give equal text; only paths that differ are compared as text,
// case-blind, the record's text kept with it.
bool MapsDevicePath(MAP_LIST_RECORD *Record, const EFI_DEVICE_PATH_PROTOCOL *DevicePath, UINTN Size, CHAR16 **Text) {
  if (Size != 0 && DevicePathSizeChecked(Record->DevicePath) == Size &&
      CompareMem(Record->DevicePath, DevicePath, Size) == 0) {
    return true;
  }
  const CHAR16 *RecordText = TextOf(Record->DevicePath, &Record->DevicePathText);
  const CHAR16 *PathText = TextOf(DevicePath, Text);
  return RecordText != nullptr && PathText != nullptr && CompareStringsNoCase(&RecordText, &PathText) == 0;
}

}  // namespace

CHAR16 *CopyMapNamesOf(const EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  if (DevicePath == nullptr) {
    return nullptr;
  }
  CHAR16 *Names = nullptr;
  UINTN Size = 0;
  const UINTN PathSize = DevicePathSizeChecked(DevicePath);
  CHAR16 *Text = nullptr;  // DevicePath's own, made when a record's bytes differ
  SCOPE_GUARD FreeText([&] {
    if (Text != nullptr) {
      FreeBuffer(Text);
    }
  });
  for (MAP_LIST_RECORD *Record : LIST_RANGE<MAP_LIST_RECORD>(&gMapList)) {
    if (!MapsDevicePath(Record, DevicePath, PathSize, &Text)) {
      continue;
    }
    if ((Names != nullptr && AppendToGrowingString(&Names, &Size, u";", 0) == nullptr) ||
        AppendToGrowingString(&Names, &Size, Record->MapName, 0) == nullptr) {
      return nullptr;  // the growing string freed what it held
    }
  }
  return Names;
}

EFI_HANDLE LocateFileSystem(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, EFI_DEVICE_PATH_PROTOCOL **Remaining) {
  if (DevicePath == nullptr) {
    return nullptr;
  }
  EFI_DEVICE_PATH_PROTOCOL *Walk = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(DevicePath);
  EFI_HANDLE Handle = nullptr;
  if (EFI_ERROR(gBS->LocateDevicePath(&gEfiSimpleFileSystemProtocolGuid, &Walk, &Handle))) {
    return nullptr;
  }
  if (Remaining != nullptr) {
    *Remaining = Walk;
  }
  return Handle;
}

BOOLEAN IsReadOnlyEnvName(const CHAR16 *Name) {
  static const CHAR16 *const kReadOnly[] = {u"cwd",          u"lasterror",        u"profiles",
                                            u"uefishellsupport", u"uefishellversion", u"uefiversion"};
  if (Name == nullptr) {
    return FALSE;
  }
  for (const CHAR16 *ReadOnly : kReadOnly) {
    if (ShellNamesEqual(Name, ReadOnly)) {
      return TRUE;
    }
  }
  return !ShellInfoObject.ShellInitSettings.Bits.NoNest && ShellNamesEqual(Name, u"nonesting");
}

CHAR16 *CopyCurrentDirectory(const CHAR16 *Mapping) {
  if (IsListEmpty(&gMapList)) {
    return nullptr;
  }
  if (Mapping == nullptr) {
    return CopyEnvValue(u"cwd", nullptr);
  }
  const MAP_LIST_RECORD *Record = FindMapping(Mapping);
  return Record == nullptr ? nullptr : CatPrintToNewString(nullptr, u"%s%s", Record->MapName, DirectoryOf(Record));
}

CHAR16 *MakeFullPathFromCurrentDirectory(const CHAR16 *Path) {
  POOL_BUFFER<CHAR16> Current(CopyCurrentDirectory(nullptr));
  if (Current.Get() == nullptr) {
    return nullptr;
  }
  if (Path[0] == u'\\') {
    const CHAR16 *Colon = FindChar(Current.Get(), u':');
    if (Colon != nullptr) {
      Current.Get()[Colon - Current.Get() + 1] = 0;  // back to the mapping's root
    }
    ++Path;
  }
  return CatPrintToNewString(nullptr, u"%s\\%s", Current.Get(), Path);
}

// ---- Environment ----------------------------------------------------------------------------

const CHAR16 *EFIAPI EfiShellGetEnv(const CHAR16 *Name) { return EfiShellGetEnvEx(Name, nullptr); }

const CHAR16 *EFIAPI EfiShellGetEnvEx(const CHAR16 *Name, UINT32 *Attributes) {
  if (Name == nullptr) {
    UINTN Size = 0;
    CHAR16 *Block = CopyEnvNames(&Size);
    return HandOut(Block, Size);
  }
  return HandOutText(CopyEnvValue(Name, Attributes));
}

EFI_STATUS EFIAPI EfiShellSetEnv(const CHAR16 *Name, const CHAR16 *Value, BOOLEAN Volatile) {
  if (Name == nullptr || Name[0] == 0 || IsReadOnlyEnvName(Name)) {
    return EFI_INVALID_PARAMETER;
  }
  return SetEnvInternal(Name, Value, Volatile);
}

// ---- Aliases --------------------------------------------------------------------------------

const CHAR16 *EFIAPI EfiShellGetAlias(const CHAR16 *Alias, BOOLEAN *Volatile) {
  if (Alias == nullptr) {
    return HandOutText(ListAliasNames());
  }
  UINT32 Attributes = 0;
  CHAR16 *Command = ReadAlias(Alias, &Attributes);
  if (Command != nullptr && Volatile != nullptr) {
    *Volatile = (Attributes & EFI_VARIABLE_NON_VOLATILE) == 0;
  }
  return HandOutText(Command);
}

EFI_STATUS EFIAPI EfiShellSetAlias(const CHAR16 *Command, const CHAR16 *Alias, BOOLEAN Replace, BOOLEAN Volatile) {
  const CHAR16 *Name = Alias != nullptr ? Alias : Command;
  if (Name != nullptr && IsAliasDefined(Name)) {
    return EFI_ACCESS_DENIED;  // built-in aliases and the commands they name are protected
  }
  if (Command == nullptr || Command[0] == 0) {
    return EFI_INVALID_PARAMETER;
  }
  // Without Replace an existing alias stays as it is.
  if (Alias != nullptr && !Replace) {
    POOL_BUFFER<CHAR16> Existing(ReadAlias(Alias, nullptr));
    if (Existing.Get() != nullptr) {
      return EFI_ACCESS_DENIED;
    }
  }
  POOL_BUFFER<CHAR16> Variable(AliasVariableName(Name));
  if (Variable.Get() == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (Alias == nullptr) {
    return gRT->SetVariable(Variable.Get(), &SHELL_ALIAS_STORE_GUID, 0, 0, nullptr);
  }
  const UINT32 Attributes = Volatile ? EFI_VARIABLE_BOOTSERVICE_ACCESS
                                     : EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
  return gRT->SetVariable(Variable.Get(), &SHELL_ALIAS_STORE_GUID, Attributes, StrSize(Command),
                          const_cast<CHAR16 *>(Command));
}

// ---- Mappings and paths ---------------------------------------------------------------------

const EFI_DEVICE_PATH_PROTOCOL *EFIAPI EfiShellGetDevicePathFromMap(const CHAR16 *Mapping) {
  const MAP_LIST_RECORD *Record = FindMapping(Mapping);
  return Record == nullptr ? nullptr : Record->DevicePath;
}

const CHAR16 *EFIAPI EfiShellGetMapFromDevicePath(EFI_DEVICE_PATH_PROTOCOL **DevicePath) {
  if (DevicePath == nullptr || *DevicePath == nullptr) {
    return nullptr;
  }
  CHAR16 *Names = CopyMapNamesOf(*DevicePath);
  if (Names == nullptr) {
    return nullptr;
  }
  // The whole path matched: the pointer moves to its end.  The path is the caller's (another
  // driver's, often) and is never written.
  EFI_DEVICE_PATH_PROTOCOL *Node = *DevicePath;
  while (!IsDevicePathEnd(Node)) {
    Node = AdvanceDevicePathNode(Node);
  }
  *DevicePath = Node;
  return HandOutText(Names);
}

EFI_DEVICE_PATH_PROTOCOL *EFIAPI EfiShellGetDevicePathFromFilePath(const CHAR16 *Path) {
  if (Path == nullptr) {
    return nullptr;
  }
  const CHAR16 *Colon = FindChar(Path, u':');
  if (Colon != nullptr) {
    return DevicePathOfMappedPath(Path, Colon);
  }
  POOL_BUFFER<CHAR16> Full(MakeFullPathFromCurrentDirectory(Path));
  if (Full.Get() == nullptr) {
    return nullptr;
  }
  Colon = FindChar(Full.Get(), u':');
  return Colon == nullptr ? nullptr : DevicePathOfMappedPath(Full.Get(), Colon);
}

CHAR16 *EFIAPI EfiShellGetFilePathFromDevicePath(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  EFI_DEVICE_PATH_PROTOCOL *Remaining = nullptr;
  const EFI_HANDLE Volume = LocateFileSystem(Path, &Remaining);
  if (Volume == nullptr) {
    return nullptr;
  }
  const MAP_LIST_RECORD *Mapping = nullptr;
  for (LIST_LINK *Link = GetFirstNode(&gMapList); !IsListHead(&gMapList, Link) && Mapping == nullptr;
       Link = GetNodeAfter(&gMapList, Link)) {
    const MAP_LIST_RECORD *Record = BASE_CR(Link, MAP_LIST_RECORD, Link);
    if (LocateFileSystem(Record->DevicePath, nullptr) == Volume) {
      Mapping = Record;
    }
  }
  if (Mapping == nullptr) {
    return nullptr;
  }
  CHAR16 *Text = nullptr;
  UINTN Size = 0;
  if (AppendToGrowingString(&Text, &Size, Mapping->MapName, 0) == nullptr) {
    return nullptr;
  }
  POOL_BUFFER<CHAR16> Owned(Text);
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Remaining; !HasDevicePathEndType(Node);
       Node = AdvanceDevicePathNode(Node)) {
    const UINTN NodeSize = DevicePathNodeSize(Node);
    if (DevicePathType(Node) != MEDIA_DEVICE_PATH || DevicePathSubType(Node) != MEDIA_FILEPATH_DP ||
        NodeSize < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      return nullptr;
    }
    // Copied out whole and terminated: nodes may be unaligned and need not end in a NUL.
    POOL_BUFFER<CHAR16> Piece(AllocateZeroedBuffer(NodeSize + sizeof(CHAR16)));
    if (Piece.Get() == nullptr) {
      return nullptr;
    }
    CopyMem(Piece.Get(), reinterpret_cast<const UINT8 *>(Node) + sizeof(EFI_DEVICE_PATH_PROTOCOL),
            NodeSize - sizeof(EFI_DEVICE_PATH_PROTOCOL));
    const bool NeedsSeparator = !EndsWith(Owned.Get(), u'\\') && Piece.Get()[0] != u'\\';
    CHAR16 *Grown = Owned.Release();
    if ((NeedsSeparator && AppendToGrowingString(&Grown, &Size, u"\\", 0) == nullptr) ||
        AppendToGrowingString(&Grown, &Size, Piece.Get(), 0) == nullptr) {
      return nullptr;
    }
    Owned.Reset(Grown);
  }
  return Owned.Release();
}

EFI_STATUS EFIAPI EfiShellSetMap(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, const CHAR16 *Mapping) {
  if (Mapping == nullptr || !EndsWith(Mapping, u':')) {
    return EFI_INVALID_PARAMETER;
  }
  if (DevicePath == nullptr) {
    return DeleteMapping(Mapping);
  }
  EFI_DEVICE_PATH_PROTOCOL *Walk = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(DevicePath);
  EFI_HANDLE Handle = nullptr;
  if (LocateFileSystem(DevicePath, nullptr) == nullptr &&
      EFI_ERROR(gBS->LocateDevicePath(&gEfiBlockIoProtocolGuid, &Walk, &Handle))) {
    return EFI_INVALID_PARAMETER;
  }
  // The path may be the very record that the old mapping of this name frees (map fs0 fs0:).
  POOL_BUFFER<EFI_DEVICE_PATH_PROTOCOL> Path(CloneDevicePath(DevicePath));
  if (Path.Get() == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  const EFI_STATUS Deleted = DeleteMapping(Mapping);
  if (EFI_ERROR(Deleted) && Deleted != EFI_NOT_FOUND) {
    return Deleted;
  }
  return AddMapping(Mapping, Path.Get(), FALSE);
}

const CHAR16 *EFIAPI EfiShellGetCurDir(const CHAR16 *FileSystemMapping) {
  return HandOutText(CopyCurrentDirectory(FileSystemMapping));
}

EFI_STATUS EFIAPI EfiShellSetCurDir(const CHAR16 *FileSystem, const CHAR16 *Dir) {
  if (Dir == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (IsListEmpty(&gMapList)) {
    return EFI_NOT_FOUND;
  }
  POOL_BUFFER<CHAR16> Directory(CloneWideString(Dir));
  if (Directory.Get() == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  NormalizePathText(Directory.Get());
  const CHAR16 *Colon = FindChar(Directory.Get(), u':');
  if (FileSystem != nullptr) {
    MAP_LIST_RECORD *Record = FindMapping(FileSystem);
    if (Colon != nullptr || Record == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    RETURN_IF_ERROR(StoreDirectory(Record, Directory.Get()));
    return UpdateCwd(Record);
  }
  MAP_LIST_RECORD *Record = Colon != nullptr ? FindMappingOfPath(Directory.Get(), Colon) : gCurrentMapping;
  if (Record == nullptr) {
    return EFI_NOT_FOUND;
  }
  gCurrentMapping = Record;
  const CHAR16 *Rest = Colon != nullptr ? Colon + 1 : Directory.Get();
  if (Colon == nullptr || Rest[0] != 0) {  // "fs1:" alone switches drives and keeps fs1:'s directory
    RETURN_IF_ERROR(StoreDirectory(Record, Rest));
  }
  return UpdateCwd(Record);
}

// ---- Installation ---------------------------------------------------------------------------

EFI_STATUS InstallShellProtocol(EFI_HANDLE ImageHandle) {
  RETURN_IF_ERROR(gBS->CreateEvent(0, 0, nullptr, nullptr, &mShellProtocol.ExecutionBreak));
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (!EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiShellProtocolGuid, nullptr, &Count, &Handles))) {
    POOL_BUFFER<EFI_HANDLE> Owned(Handles);
    for (UINTN Index = 0; Index < Count; ++Index) {
      POOL_BUFFER<OLD_SHELL_NODE> Node(AllocateZeroedBuffer(sizeof(OLD_SHELL_NODE)));
      if (Node.Get() == nullptr) {
        (void)UninstallShellProtocol(ImageHandle);  // puts back what was replaced so far
        return EFI_OUT_OF_RESOURCES;
      }
      EFI_SHELL_PROTOCOL *Old = nullptr;
      if (EFI_ERROR(gBS->HandleProtocol(Handles[Index], &gEfiShellProtocolGuid, reinterpret_cast<VOID **>(&Old))) ||
          EFI_ERROR(gBS->ReinstallProtocolInterface(Handles[Index], &gEfiShellProtocolGuid, Old, &mShellProtocol))) {
        continue;  // only what was replaced is remembered and put back
      }
      Node.Get()->Interface = Old;
      Node.Get()->Handle = Handles[Index];
      AppendListEntry(&ShellInfoObject.OldShellList, &Node.Release()->Link);
    }
  }
  if (IsListEmpty(&ShellInfoObject.OldShellList)) {
    EFI_HANDLE Handle = ImageHandle;
    const EFI_STATUS Status =
      gBS->InstallProtocolInterface(&Handle, &gEfiShellProtocolGuid, EFI_NATIVE_INTERFACE, &mShellProtocol);
    if (EFI_ERROR(Status)) {
      (void)gBS->CloseEvent(mShellProtocol.ExecutionBreak);  // nothing was installed
      mShellProtocol.ExecutionBreak = nullptr;
      return Status;
    }
  }
  ShellInfoObject.NewEfiShellProtocol = &mShellProtocol;
  return EFI_SUCCESS;
}

EFI_STATUS UninstallShellProtocol(EFI_HANDLE ImageHandle) {
  if (IsListEmpty(&ShellInfoObject.OldShellList)) {
    (void)gBS->UninstallProtocolInterface(ImageHandle, &gEfiShellProtocolGuid, &mShellProtocol);  // at exit: nothing to do on failure
  }
  while (!IsListEmpty(&ShellInfoObject.OldShellList)) {
    OLD_SHELL_NODE *Node = BASE_CR(GetFirstNode(&ShellInfoObject.OldShellList), OLD_SHELL_NODE, Link);
    UnlinkListEntry(&Node->Link);
    (void)gBS->ReinstallProtocolInterface(Node->Handle, &gEfiShellProtocolGuid, &mShellProtocol, Node->Interface);  // as above
    FreeBuffer(Node);
  }
  if (mShellProtocol.ExecutionBreak != nullptr) {
    (void)gBS->CloseEvent(mShellProtocol.ExecutionBreak);  // as above
    mShellProtocol.ExecutionBreak = nullptr;
  }
  ShellInfoObject.NewEfiShellProtocol = nullptr;
  return EFI_SUCCESS;
}
