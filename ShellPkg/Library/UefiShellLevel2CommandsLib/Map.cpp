// The map command: shows the shell's mappings (default names FS%d: and BLK%d: and consistent
// names), adds user-defined names, deletes names, rebuilds the defaults and maps file systems
// that arrived since.  The mapping list itself belongs to the shell protocol and the command
// library; map only calls their services.
#include "UefiShellLevel2CommandsLib.h"

#include <Library/DevicePathLib.h>
#include <Library/HandleParsingLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PoolBuffer.h>
#include <Library/ScopeGuard.h>
#include <Library/ShellLib.h>
#include <Library/SortLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Protocol/BlockIo.h>
#include <Protocol/SimpleFileSystem.h>
#include <Protocol/SimpleTextOut.h>

#include "Level2CommandsStrings.h"

namespace {

constexpr const CHAR16 *mMap = u"map";

const PARAM_TABLE_ENTRY mMapFlags[] = {
    {u"-d", ParamValue}, {u"-r", ParamFlag}, {u"-v", ParamFlag},    {u"-c", ParamFlag},
    {u"-f", ParamFlag},  {u"-u", ParamFlag}, {u"-t", ParamValue},   {u"-sfo", ParamValue},
    {nullptr, ParamFlag},
};

// The flags that change or filter the table, and those that -d goes with none of.
const CHAR16 *const mModifyFlags[] = {u"-r", u"-c", u"-f", u"-u", u"-t"};
const CHAR16 *const mDeleteConflicts[] = {u"-r", u"-v", u"-c", u"-f", u"-u", u"-t"};

// What the display routines are asked to show.
struct MAP_DISPLAY {
  BOOLEAN Verbose;
  BOOLEAN Consist;           // devices with a consistent name, shown under it
  BOOLEAN Normal;            // devices with a default name
  const CHAR16 *TypePattern; // "hd*", "cd*" or "fp*"; NULL for none
  BOOLEAN Sfo;
  const CHAR16 *Specific;    // a name or pattern; NULL for none
};

SHELL_STATUS Report(EFI_STRING_ID Message, SHELL_STATUS Status, const CHAR16 *Text = nullptr) {
  Level2Print(Message, mMap, Text);  // output errors are not map's
  return Status;
}

SHELL_STATUS ReportStatus(EFI_STATUS Status, SHELL_STATUS Result) {
  Level2Print(STR_GEN_ERR_UK, mMap, Status);  // as above
  return Result;
}

BOOLEAN IsMapDigitOrColon(CHAR16 Char) { return (Char >= u'0' && Char <= u'9') || Char == u':'; }

BOOLEAN NameMatches(const CHAR16 *Name, const CHAR16 *Target, BOOLEAN Meta) {
  if (!Meta) {
    return StrCompare(Name, Target) == 0;
  }
  EFI_UNICODE_COLLATION_PROTOCOL *Collation = GetCommandCollation();
  return Collation->MetaiMatch(Collation, const_cast<CHAR16 *>(Name), const_cast<CHAR16 *>(Target));
}

// The number of a handle as users type it: hexadecimal, as dh and every other command show it.
EFI_HANDLE HandleOfNumberText(const CHAR16 *Text) {
  UINT64 Number = 0;
  if (EFI_ERROR(ParseTextNumber64(Text, &Number, TRUE, FALSE))) {
    return nullptr;
  }
  return LookupHandleByIndex(static_cast<UINTN>(Number));
}

// Whether the handle has the protocol (tested without opening it).
BOOLEAN HasProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol) {
  return !EFI_ERROR(gBS->OpenProtocol(Handle, const_cast<EFI_GUID *>(Protocol), nullptr, gImageHandle, nullptr,
                                      EFI_OPEN_PROTOCOL_TEST_PROTOCOL));
}

// The handles with Protocol in a new buffer; none is an empty list (*Handles NULL).
[[nodiscard]] EFI_STATUS LocateHandles(const EFI_GUID *Protocol, EFI_HANDLE **Handles, UINTN *Count) {
  *Handles = nullptr;
  *Count = 0;
  const EFI_STATUS Status =
      gBS->LocateHandleBuffer(ByProtocol, const_cast<EFI_GUID *>(Protocol), nullptr, Count, Handles);
  if (Status == EFI_NOT_FOUND) {
    *Count = 0;
    return EFI_SUCCESS;
  }
  return Status;
}

// Visits every handle with First, then every handle with Second that lacks First, in the
// order of the handle database; stops at the first failure of Visit or of a search.
template <typename VISIT> [[nodiscard]] EFI_STATUS ForEachDevice(const EFI_GUID *First, const EFI_GUID *Second,
                                                                  VISIT Visit) {
  const EFI_GUID *const Protocols[] = {First, Second};
  for (const EFI_GUID *Protocol : Protocols) {
    EFI_HANDLE *Handles = nullptr;
    UINTN Count = 0;
    RETURN_IF_ERROR(LocateHandles(Protocol, &Handles, &Count));
    POOL_BUFFER<EFI_HANDLE> Owned(Handles);
    for (UINTN Index = 0; Index < Count; Index++) {
      if (Protocol == Second && HasProtocol(Handles[Index], First)) {
        continue;
      }
      RETURN_IF_ERROR(Visit(Handles[Index]));
    }
  }
  return EFI_SUCCESS;
}

// The ';'-separated names of the device (each ending in ':'), handed out by the shell; NULL
// when it has none.
const CHAR16 *MapListOf(EFI_HANDLE Handle) {
  EFI_DEVICE_PATH_PROTOCOL *DevicePath = GetHandleDevicePath(Handle);
  if (DevicePath == nullptr) {
    return nullptr;
  }
  return gShellProtocol->GetMapFromDevicePath(&DevicePath);
}

// A copy of the Length characters at Text; NULL on exhaustion.
CHAR16 *CopyName(const CHAR16 *Text, UINTN Length) {
  return CatPrintToNewString(nullptr, u"%.*s", Length, Text);
}

// The first name of the ';'-separated List that matches Target, and the length compared: the
// whole name, or (CutTrailingNumbers) the name without its trailing digits and ':'; exactly or
// (Meta) as a pattern.  NULL for none, for an empty or NULL List, and on exhaustion.
const CHAR16 *FindMapName(const CHAR16 *List, const CHAR16 *Target, BOOLEAN Meta, BOOLEAN CutTrailingNumbers,
                          UINTN *Length) {
  if (List == nullptr) {
    return nullptr;
  }
  for (const CHAR16 *Start = List; *Start != 0;) {
    UINTN Full = 0;
    while (Start[Full] != 0 && Start[Full] != u';') {
      Full++;
    }
    UINTN Compared = Full;
    for (; CutTrailingNumbers && Compared > 0 && IsMapDigitOrColon(Start[Compared - 1]); Compared--) {
    }
    POOL_BUFFER<CHAR16> Name(CopyName(Start, Compared));
    if (Name.Get() == nullptr) {
      return nullptr;
    }
    if (Full > 0 && NameMatches(Name.Get(), Target, Meta)) {
      *Length = Compared;
      return Start;
    }
    Start += Full;
    Start += *Start == u';' ? 1 : 0;
  }
  return nullptr;
}

}  // namespace

BOOLEAN SearchMapNameList(const CHAR16 *List, const CHAR16 *Target, CHAR16 **Match, BOOLEAN Meta,
                          BOOLEAN CutTrailingNumbers) {
  UINTN Length = 0;
  const CHAR16 *Found = FindMapName(List, Target, Meta, CutTrailingNumbers, &Length);
  if (Found == nullptr) {
    return FALSE;
  }
  if (Match != nullptr) {
    *Match = CopyName(Found, Length);
  }
  return TRUE;
}

BOOLEAN IsAlphanumericMapName(const CHAR16 *Name, UINTN Length) {
  for (UINTN Index = 0; Index < Length && Name[Index] != 0; Index++) {
    const CHAR16 Char = Name[Index];
    if (!((Char >= u'a' && Char <= u'z') || (Char >= u'A' && Char <= u'Z') || (Char >= u'0' && Char <= u'9'))) {
      return FALSE;
    }
  }
  return TRUE;
}

EFI_STATUS DeleteMatchingMapOfHandle(const CHAR16 *Pattern, EFI_HANDLE Handle) {
  CHAR16 *Match = nullptr;
  if (!SearchMapNameList(MapListOf(Handle), Pattern, &Match, TRUE, FALSE)) {
    return EFI_NOT_FOUND;
  }
  POOL_BUFFER<CHAR16> Name(Match);
  return gShellProtocol->SetMap(nullptr, Name.Get());
}

namespace {

// ---- Display ---------------------------------------------------------------------------------

const CHAR16 *const mConsistPatterns[] = {u"HD*", u"CD*", u"F*", u"FP*"};
// The order in which a consistent name is chosen to be shown.
const CHAR16 *const mShownConsistPatterns[] = {u"HD*", u"CD*", u"FP*", u"F*"};
const CHAR16 *const mDefaultNames[] = {u"FS", u"BLK"};

BOOLEAN IsShown(const CHAR16 *List, const MAP_DISPLAY &Display, const CHAR16 *Specific) {
  if (Specific != nullptr && SearchMapNameList(List, Specific, nullptr, TRUE, FALSE)) {
    return TRUE;
  }
  if (Specific == nullptr && Display.Consist) {
    for (const CHAR16 *Pattern : mConsistPatterns) {
      if (SearchMapNameList(List, Pattern, nullptr, TRUE, FALSE)) {
        return TRUE;
      }
    }
  }
  if (Specific == nullptr && Display.Normal) {
    for (const CHAR16 *Name : mDefaultNames) {
      if (SearchMapNameList(List, Name, nullptr, FALSE, TRUE)) {
        return TRUE;
      }
    }
  }
  return Display.TypePattern != nullptr && SearchMapNameList(List, Display.TypePattern, nullptr, TRUE, TRUE);
}

// The name a device is shown under and its aliases, both new texts.
[[nodiscard]] EFI_STATUS ChooseShownName(const CHAR16 *List, const MAP_DISPLAY &Display, CHAR16 **Name,
                                         CHAR16 **Aliases) {
  UINTN FirstLength = 0;
  while (List[FirstLength] != 0 && List[FirstLength] != u';') {
    FirstLength++;
  }
  const CHAR16 *Rest = List[FirstLength] == u';' ? List + FirstLength + 1 : List + FirstLength;
  if (Display.Consist && !Display.Normal) {
    for (const CHAR16 *Pattern : mShownConsistPatterns) {
      UINTN Length = 0;
      const CHAR16 *At = FindMapName(Rest, Pattern, TRUE, FALSE, &Length);
      if (At == nullptr) {
        continue;
      }
      // The full list without the chosen name and its ';', and no ';' at its end.
      const CHAR16 *After = At + Length;
      After += *After == u';' ? 1 : 0;
      POOL_BUFFER<CHAR16> Chosen(CopyName(At, Length));
      POOL_BUFFER<CHAR16> Others(CatPrintToNewString(nullptr, u"%.*s%s", static_cast<UINTN>(At - List), List, After));
      if (Chosen.Get() == nullptr || Others.Get() == nullptr) {
        return EFI_OUT_OF_RESOURCES;
      }
      const UINTN OthersLength = StrLen(Others.Get());
      if (OthersLength > 0 && Others.Get()[OthersLength - 1] == u';') {
        Others.Get()[OthersLength - 1] = 0;
      }
      *Name = Chosen.Release();
      *Aliases = Others.Release();
      return EFI_SUCCESS;
    }
  }
  POOL_BUFFER<CHAR16> First(CopyName(List, FirstLength));
  POOL_BUFFER<CHAR16> Others(CatPrintToNewString(nullptr, u"%s", Rest));
  if (First.Get() == nullptr || Others.Get() == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  *Name = First.Release();
  *Aliases = Others.Release();
  return EFI_SUCCESS;
}

// The medium the device path leads to, decided by its first telling node.
EFI_STRING_ID MediaTypeOf(const EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = DevicePath; !IsDevicePathEnd(Node); Node = AdvanceDevicePathNode(Node)) {
    if (DevicePathType(Node) == MEDIA_DEVICE_PATH && DevicePathSubType(Node) == MEDIA_HARDDRIVE_DP) {
      return STR_MAP_MEDIA_HARDDISK;
    }
    if (DevicePathType(Node) == MEDIA_DEVICE_PATH && DevicePathSubType(Node) == MEDIA_CDROM_DP) {
      return STR_MAP_MEDIA_CDROM;
    }
    if (DevicePathType(Node) == ACPI_DEVICE_PATH && DevicePathNodeSize(Node) >= sizeof(ACPI_HID_DEVICE_PATH) &&
        (LoadUnaligned32(&reinterpret_cast<const ACPI_HID_DEVICE_PATH *>(Node)->HID) >> 16) == 0x0604) {
      return STR_MAP_MEDIA_FLOPPY;  // PNP0604
    }
  }
  return STR_MAP_MEDIA_UNKNOWN;
}

// Removable when the first messaging node is SCSI or USB.
BOOLEAN IsRemovablePath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = DevicePath; !IsDevicePathEnd(Node); Node = AdvanceDevicePathNode(Node)) {
    if (DevicePathType(Node) == MESSAGING_DEVICE_PATH) {
      return DevicePathSubType(Node) == MSG_SCSI_DP || DevicePathSubType(Node) == MSG_USB_DP;
    }
  }
  return FALSE;
}

VOID PrintVerboseLines(EFI_HANDLE Handle, const EFI_DEVICE_PATH_PROTOCOL *DevicePath, const CHAR16 *Name) {
  POOL_BUFFER<CHAR16> Media(HiiFetchString(gLevel2CommandsHiiHandle, MediaTypeOf(DevicePath), nullptr));
  POOL_BUFFER<CHAR16> Removable(
      HiiFetchString(gLevel2CommandsHiiHandle, IsRemovablePath(DevicePath) ? STR_GEN_YES : STR_GEN_NO, nullptr));
  const CHAR16 *Directory = GetCurrentDirOf(Name);
  Level2Print(STR_MAP_ENTRY_VERBOSE, static_cast<UINT32>(LookupHandleIndex(Handle)),
              Media.Get() != nullptr ? Media.Get() : u"", Removable.Get() != nullptr ? Removable.Get() : u"",
              Directory != nullptr ? Directory : u"");  // output errors are not map's
}

}  // namespace

EFI_STATUS DisplayOneMapping(BOOLEAN Verbose, BOOLEAN Consist, BOOLEAN Normal, const CHAR16 *TypePattern, BOOLEAN Sfo,
                             const CHAR16 *Specific, EFI_HANDLE Handle) {
  const MAP_DISPLAY Display = {Verbose, Consist, Normal, TypePattern, Sfo, Specific};
  const EFI_DEVICE_PATH_PROTOCOL *DevicePath = GetHandleDevicePath(Handle);
  const CHAR16 *List = MapListOf(Handle);
  if (List == nullptr) {
    return EFI_NOT_FOUND;
  }
  POOL_BUFFER<CHAR16> WithColon;
  if (Specific != nullptr) {
    const UINTN Length = StrLen(Specific);
    WithColon.Reset(Length > 0 && Specific[Length - 1] == u':' ? CatPrintToNewString(nullptr, u"%s", Specific)
                                                               : CatPrintToNewString(nullptr, u"%s:", Specific));
    if (WithColon.Get() == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
  }
  if (!IsShown(List, Display, WithColon.Get())) {
    return EFI_NOT_FOUND;
  }
  CHAR16 *NameText = nullptr;
  CHAR16 *AliasesText = nullptr;
  RETURN_IF_ERROR(ChooseShownName(List, Display, &NameText, &AliasesText));
  POOL_BUFFER<CHAR16> Name(NameText);
  POOL_BUFFER<CHAR16> Aliases(AliasesText);
  POOL_BUFFER<CHAR16> PathText(DevicePathToText(DevicePath, TRUE, FALSE));
  if (PathText.Get() == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (Sfo) {
    const CHAR16 *Rest = List;
    while (*Rest != 0 && *Rest != u';') {
      Rest++;
    }
    Rest += *Rest == u';' ? 1 : 0;
    Level2Print(STR_MAP_SFO_MAPPINGS, Name.Get(), PathText.Get(), Consist ? u"" : Rest);  // output errors are not map's
    return EFI_SUCCESS;
  }
  Level2Print(STR_MAP_ENTRY, Name.Get(), Aliases.Get(), PathText.Get());  // as above
  if (Verbose && TypePattern == nullptr) {
    PrintVerboseLines(Handle, DevicePath, Name.Get());
  }
  return EFI_SUCCESS;
}

namespace {

const CHAR16 *const mTypePatterns[] = {u"cd*", u"hd*", u"fp*"};

// "cd", "hd" or "fp" at the start of the type text (exact case) as its pattern; NULL for others.
const CHAR16 *PatternOfType(const CHAR16 *TypeText) {
  for (const CHAR16 *Pattern : mTypePatterns) {
    if (StrnCompare(TypeText, Pattern, 2) == 0) {
      return Pattern;
    }
  }
  return nullptr;
}

}  // namespace

SHELL_STATUS DisplayMappings(BOOLEAN Verbose, BOOLEAN Consist, BOOLEAN Normal, const CHAR16 *TypeText, BOOLEAN Sfo,
                             const CHAR16 *Specific, BOOLEAN Header) {
  if (!Consist && !Normal && Specific == nullptr && TypeText == nullptr) {
    return Report(STR_FILES_TOO_FEW, SHELL_INVALID_PARAMETER);
  }
  const CHAR16 *TypePattern = nullptr;
  if (TypeText != nullptr) {
    TypePattern = PatternOfType(TypeText);
    if (TypePattern == nullptr) {
      return Report(STR_GEN_PARAM_INV, SHELL_INVALID_PARAMETER, TypeText);
    }
  }
  if (Header) {
    Level2Print(Sfo ? STR_GEN_SFO_HEADER : STR_MAP_HEADER, mMap);  // output errors are not map's
  }
  BOOLEAN Shown = FALSE;
  const EFI_STATUS Status =
      ForEachDevice(&gEfiSimpleFileSystemProtocolGuid, &gEfiBlockIoProtocolGuid, [&](EFI_HANDLE Handle) {
        const EFI_STATUS One = DisplayOneMapping(Verbose, Consist, Normal, TypePattern, Sfo, Specific, Handle);
        if (!EFI_ERROR(One)) {
          Shown = TRUE;
        }
        return One == EFI_OUT_OF_RESOURCES ? One : EFI_SUCCESS;
      });
  if (EFI_ERROR(Status)) {
    return SHELL_OUT_OF_RESOURCES;
  }
  if (!Shown) {
    // Over the line above, where the header stands when there is one.
    const EFI_SIMPLE_TEXT_OUTPUT_MODE *Mode = gST->ConOut->Mode;
    (void)PrintHiiStringAt(Mode->CursorColumn, Mode->CursorRow > 0 ? Mode->CursorRow - 1 : 0, nullptr,
                           Specific == nullptr ? STR_GEN_NO_MAPPING : STR_MAP_NF, gLevel2CommandsHiiHandle, mMap,
                           Specific);  // as above
  }
  return SHELL_SUCCESS;
}

namespace {

// ---- Changes ---------------------------------------------------------------------------------

SHELL_STATUS DeleteMappings(LIST_LINK *Package) {
  for (const CHAR16 *Flag : mDeleteConflicts) {
    if (IsParamFlagPresent(Package, Flag)) {
      return Report(STR_GEN_PARAM_CON, SHELL_INVALID_PARAMETER);
    }
  }
  const CHAR16 *Pattern = GetParamValue(Package, u"-d");
  if (Pattern == nullptr) {
    return Report(STR_FILES_TOO_FEW, SHELL_INVALID_PARAMETER);
  }
  BOOLEAN Removed = FALSE;
  // A system without block devices (or any device) is an empty list, not a failure.
  const EFI_STATUS Status =
      ForEachDevice(&gEfiDevicePathProtocolGuid, &gEfiBlockIoProtocolGuid, [&](EFI_HANDLE Handle) {
        if (!EFI_ERROR(DeleteMatchingMapOfHandle(Pattern, Handle))) {
          Removed = TRUE;
        }
        return EFI_SUCCESS;
      });
  if (Status == EFI_ACCESS_DENIED) {
    return Report(STR_GEN_ERR_AD, SHELL_ACCESS_DENIED);
  }
  if (EFI_ERROR(Status)) {
    return ReportStatus(Status, SHELL_UNSUPPORTED);
  }
  return Removed ? SHELL_SUCCESS : Report(STR_MAP_NF, SHELL_INVALID_PARAMETER, Pattern);
}

// Gives removable media drivers a chance to notice a new medium: a read of no bytes.
VOID TouchBlockDevices() {
  EFI_HANDLE *Handles = nullptr;
  UINTN Count = 0;
  if (EFI_ERROR(LocateHandles(&gEfiBlockIoProtocolGuid, &Handles, &Count))) {
    return;
  }
  POOL_BUFFER<EFI_HANDLE> Owned(Handles);
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_BLOCK_IO_PROTOCOL *BlockIo = nullptr;
    if (EFI_ERROR(gBS->HandleProtocol(Handles[Index], &gEfiBlockIoProtocolGuid, reinterpret_cast<VOID **>(&BlockIo))) ||
        BlockIo->Media->LogicalPartition) {
      continue;
    }
    (void)BlockIo->ReadBlocks(BlockIo, BlockIo->Media->MediaId, 0, 0, nullptr);  // only the probe matters
  }
}

// Maps each file system that has no name yet: the next FS%d: and its consistent name, in
// the order of the device paths' texts.
[[nodiscard]] EFI_STATUS MapNewFileSystems() {
  POOL_BUFFER<EFI_HANDLE> Handles(ListHandlesWithProtocol(&gEfiSimpleFileSystemProtocolGuid));
  if (Handles.Get() == nullptr) {
    return EFI_SUCCESS;
  }
  UINTN Count = 0;
  while (Handles.Get()[Count] != nullptr) {
    Count++;
  }
  POOL_BUFFER<EFI_DEVICE_PATH_PROTOCOL *> Paths(AllocateZeroedBuffer(Count * sizeof(EFI_DEVICE_PATH_PROTOCOL *)));
  if (Paths.Get() == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN PathCount = 0;
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_DEVICE_PATH_PROTOCOL *Path = GetHandleDevicePath(Handles.Get()[Index]);
    if (Path != nullptr) {
      Paths.Get()[PathCount++] = Path;
    }
  }
  RETURN_IF_ERROR(SortDevicePathArray(Paths.Get(), PathCount));
  EFI_DEVICE_PATH_PROTOCOL **Table = nullptr;
  RETURN_IF_ERROR(BuildConsistentMapTable(&Table));
  SCOPE_GUARD FreeTable([&] { (void)FreeConsistentMapTable(Table); });  // only frees
  for (UINTN Index = 0; Index < PathCount; Index++) {
    EFI_DEVICE_PATH_PROTOCOL *Walk = Paths.Get()[Index];
    if (gShellProtocol->GetMapFromDevicePath(&Walk) != nullptr) {
      continue;
    }
    POOL_BUFFER<CHAR16> Name(MakeDefaultMapName(MappingTypeFileSystem));
    if (Name.Get() == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    RETURN_IF_ERROR(gShellProtocol->SetMap(Paths.Get()[Index], Name.Get()));
    POOL_BUFFER<CHAR16> Consistent(MakeConsistentMapName(Paths.Get()[Index], Table));
    if (Consistent.Get() != nullptr) {
      RETURN_IF_ERROR(gShellProtocol->SetMap(Paths.Get()[Index], Consistent.Get()));
    }
  }
  return EFI_SUCCESS;
}

// -t's comma-separated types, each shown in turn; the header before the first only.
SHELL_STATUS DisplayTypes(const MAP_DISPLAY &Display, const CHAR16 *Types) {
  POOL_BUFFER<CHAR16> List(CatPrintToNewString(nullptr, u"%s", Types));
  if (List.Get() == nullptr) {
    return SHELL_OUT_OF_RESOURCES;
  }
  SHELL_STATUS Result = SHELL_SUCCESS;
  BOOLEAN Header = TRUE;
  for (CHAR16 *Piece = List.Get(); *Piece != 0;) {
    CHAR16 *End = Piece;
    while (*End != 0 && *End != u',') {
      End++;
    }
    const BOOLEAN Last = *End == 0;
    *End = 0;
    if (*Piece == 0) {
      break;
    }
    const SHELL_STATUS Status = DisplayMappings(Display.Verbose, Display.Consist, Display.Normal, Piece, Display.Sfo,
                                                Display.Specific, Header);
    Result = Result == SHELL_SUCCESS ? Status : Result;
    Header = FALSE;
    if (Last) {
      break;
    }
    Piece = End + 1;
  }
  return Result;
}

SHELL_STATUS ModifyAndDisplay(LIST_LINK *Package) {
  TouchBlockDevices();
  if (IsParamFlagPresent(Package, u"-r")) {
    const EFI_STATUS Status = BuildInitialMappings();
    if (EFI_ERROR(Status)) {
      return ReportStatus(Status, SHELL_UNSUPPORTED);
    }
  }
  if (IsParamFlagPresent(Package, u"-u")) {
    const EFI_STATUS Status = MapNewFileSystems();
    if (EFI_ERROR(Status)) {
      return ReportStatus(Status, SHELL_UNSUPPORTED);
    }
  }
  const BOOLEAN Consist = IsParamFlagPresent(Package, u"-c");
  const BOOLEAN Normal = IsParamFlagPresent(Package, u"-f");
  const MAP_DISPLAY Display = {IsParamFlagPresent(Package, u"-v"), Consist, Normal, nullptr,
                               IsParamFlagPresent(Package, u"-sfo"), GetPositionalParam(Package, 1)};
  if (IsParamFlagPresent(Package, u"-t")) {
    const CHAR16 *Types = GetParamValue(Package, u"-t");
    return Types == nullptr ? Report(STR_FILES_TOO_FEW, SHELL_INVALID_PARAMETER) : DisplayTypes(Display, Types);
  }
  if (!Consist && !Normal) {
    return DisplayMappings(Display.Verbose, TRUE, TRUE, nullptr, Display.Sfo, Display.Specific, TRUE);
  }
  return DisplayMappings(Display.Verbose, Consist, Normal, nullptr, Display.Sfo, Display.Specific, TRUE);
}

// map NAME TARGET: TARGET is a handle number or a mapping name ending in ':'.
SHELL_STATUS AddUserMapping(const CHAR16 *Name, const CHAR16 *Target, BOOLEAN Sfo) {
  EFI_HANDLE Handle = IsNumberText(Target, TRUE) ? HandleOfNumberText(Target) : nullptr;
  const UINTN TargetLength = StrLen(Target);
  if (Handle == nullptr && (TargetLength == 0 || Target[TargetLength - 1] != u':')) {
    return Report(STR_GEN_PARAM_INV, SHELL_INVALID_PARAMETER, Target);
  }
  UINTN NameLength = StrLen(Name);
  const BOOLEAN HasColon = NameLength > 0 && Name[NameLength - 1] == u':';
  if (!IsAlphanumericMapName(Name, HasColon ? NameLength - 1 : NameLength)) {
    return Report(STR_GEN_PARAM_INV, SHELL_INVALID_PARAMETER, Name);
  }
  POOL_BUFFER<CHAR16> NewName(CatPrintToNewString(nullptr, HasColon ? u"%s" : u"%s:", Name));
  if (NewName.Get() == nullptr) {
    return ReportStatus(EFI_OUT_OF_RESOURCES, SHELL_OUT_OF_RESOURCES);
  }
  VOID *DevicePath = nullptr;
  if (Handle == nullptr) {
    DevicePath = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(gShellProtocol->GetDevicePathFromMap(Target));
    if (DevicePath == nullptr) {
      return Report(STR_GEN_PARAM_INV, SHELL_INVALID_PARAMETER, Target);
    }
  } else if (EFI_ERROR(gBS->OpenProtocol(Handle, &gEfiDevicePathProtocolGuid, &DevicePath,
                                         gImageHandle, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return Report(STR_MAP_NOT_MAPPABLE, SHELL_DEVICE_ERROR, Target);
  }
  // SetMap copies the path before it replaces a mapping of the same name (map fs0 fs0:).
  if (EFI_ERROR(gShellProtocol->SetMap(static_cast<EFI_DEVICE_PATH_PROTOCOL *>(DevicePath), NewName.Get()))) {
    return Report(STR_MAP_NOT_MAPPABLE, SHELL_DEVICE_ERROR, Target);
  }
  return DisplayMappings(FALSE, FALSE, FALSE, nullptr, Sfo, Name, TRUE);
}

SHELL_STATUS RunMap(LIST_LINK *Package) {
  const UINTN Count = CountPositionalParams(Package);
  if (Count > 3) {
    return Report(STR_GEN_TOO_MANY, SHELL_INVALID_PARAMETER);
  }
  if (IsParamFlagPresent(Package, u"-d")) {
    return DeleteMappings(Package);
  }
  for (const CHAR16 *Flag : mModifyFlags) {
    if (IsParamFlagPresent(Package, Flag)) {
      return ModifyAndDisplay(Package);
    }
  }
  const BOOLEAN Sfo = IsParamFlagPresent(Package, u"-sfo");
  if (Count == 1) {
    return DisplayMappings(IsParamFlagPresent(Package, u"-v"), TRUE, TRUE, nullptr, Sfo, nullptr, TRUE);
  }
  if (Count == 2) {
    return DisplayMappings(FALSE, FALSE, FALSE, nullptr, Sfo, GetPositionalParam(Package, 1), TRUE);
  }
  return AddUserMapping(GetPositionalParam(Package, 1), GetPositionalParam(Package, 2), Sfo);
}

}  // namespace

SHELL_STATUS EFIAPI MapCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  return RunShellCommand(gLevel2Prologue, mMap, mMapFlags, kStartChoosesCollation, RunMap);
}
