// The ls command: the entries of a directory, or of those matching a pattern, with their
// date, time, size and attributes, through every subdirectory with -r, and as standard-format
// output with -sfo.
#include "UefiShellLevel2CommandsLib.h"

#include <Guid/FileSystemInfo.h>
#include <Library/FileHandleLib.h>
#include <Library/HiiLib.h>
#include <Library/ListRange.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PoolBuffer.h>
#include <Library/ScopeGuard.h>
#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/SimpleFileSystem.h>
#include <Protocol/SimpleTextOut.h>

#include "Level2CommandsStrings.h"

namespace {

constexpr const CHAR16 *mLs = u"ls";

const PARAM_TABLE_ENTRY mLsFlags[] = {
    {u"-r", ParamFlag},
    {u"-a", ParamPrefix},
    {u"-sfo", ParamFlag},
    {nullptr, ParamFlag},
};

struct ATTRIBUTE_LETTER {
  CHAR16 Letter;
  UINT64 Attribute;
};

const ATTRIBUTE_LETTER mAttributeLetters[] = {
    {u'a', EFI_FILE_ARCHIVE}, {u'd', EFI_FILE_DIRECTORY}, {u'h', EFI_FILE_HIDDEN},
    {u'r', EFI_FILE_READ_ONLY}, {u's', EFI_FILE_SYSTEM},
};

// The attribute of one "-a" letter in either case; 0 for any other character.
UINT64 LetterAttribute(CHAR16 Letter) {
  const CHAR16 Lower = (Letter >= u'A' && Letter <= u'Z') ? static_cast<CHAR16>(Letter - u'A' + u'a') : Letter;
  for (const ATTRIBUTE_LETTER &Entry : mAttributeLetters) {
    if (Entry.Letter == Lower) {
      return Entry.Attribute;
    }
  }
  return 0;
}

BOOLEAN HasChar(const CHAR16 *Text, CHAR16 Char) {
  for (; *Text != 0; Text++) {
    if (*Text == Char) {
      return TRUE;
    }
  }
  return FALSE;
}

// The texts one after the other in a new pool string; NULL on exhaustion.
CHAR16 *JoinTexts(const CHAR16 *First, const CHAR16 *Second = u"", const CHAR16 *Third = u"") {
  const CHAR16 *const Texts[] = {First, Second, Third};
  UINTN Length = 0;
  for (const CHAR16 *Text : Texts) {
    Length += StrLen(Text);
  }
  CHAR16 *Result = static_cast<CHAR16 *>(AllocateBuffer((Length + 1) * sizeof(CHAR16)));
  if (Result == nullptr) {
    return nullptr;
  }
  CHAR16 *Out = Result;
  for (const CHAR16 *Text : Texts) {
    for (; *Text != 0; Text++) {
      *Out++ = *Text;
    }
  }
  *Out = 0;
  return Result;
}

// Path as an absolute path text (not normalised): a mapped path as it is, one that begins
// with '\' on the current directory's mapping, any other under the current directory.
// NULL without a current directory or on exhaustion.
CHAR16 *MakeAbsolute(const CHAR16 *Path) {
  if (HasChar(Path, u':')) {
    return JoinTexts(Path);
  }
  const CHAR16 *CurrentDirectory = GetCurrentDirOf(nullptr);
  if (CurrentDirectory == nullptr) {
    return nullptr;
  }
  if (Path[0] != u'\\') {
    return JoinTexts(CurrentDirectory, u"\\", Path);
  }
  POOL_BUFFER<CHAR16> Mapping(JoinTexts(CurrentDirectory));
  if (Mapping.Get() == nullptr) {
    return nullptr;
  }
  for (CHAR16 *Walk = Mapping.Get(); *Walk != 0; Walk++) {
    if (*Walk == u':') {
      Walk[1] = 0;
      break;
    }
  }
  return JoinTexts(Mapping.Get(), Path);
}

// RootPath, a '\' unless it ends in one (or '/'), then Tail, normalised.
CHAR16 *BuildSearchPath(const CHAR16 *RootPath, const CHAR16 *Tail) {
  const UINTN Length = StrLen(RootPath);
  const BOOLEAN EndsInSeparator = Length > 0 && (RootPath[Length - 1] == u'\\' || RootPath[Length - 1] == u'/');
  return NormalizePathText(JoinTexts(RootPath, EndsInSeparator ? u"" : u"\\", Tail));
}

// The value with a caret before each double quote and caret, as standard-format output
// quotes its values; a new string, NULL on exhaustion.
CHAR16 *EscapeSfoValue(const CHAR16 *Value) {
  UINTN Extra = 0;
  for (const CHAR16 *Walk = Value; *Walk != 0; Walk++) {
    Extra += (*Walk == u'"' || *Walk == u'^') ? 1 : 0;
  }
  CHAR16 *Escaped = static_cast<CHAR16 *>(AllocateBuffer((StrLen(Value) + Extra + 1) * sizeof(CHAR16)));
  if (Escaped == nullptr) {
    return nullptr;
  }
  CHAR16 *Out = Escaped;
  for (const CHAR16 *Walk = Value; *Walk != 0; Walk++) {
    if (*Walk == u'"' || *Walk == u'^') {
      *Out++ = u'^';
    }
    *Out++ = *Walk;
  }
  *Out = 0;
  return Escaped;
}

INT32 CursorRow() { return gST->ConOut->Mode->CursorRow; }

BOOLEAN IsValidZone(INT16 Zone) { return Zone >= -1440 && Zone <= 1440; }

// Shifts each of the entry's times that names its zone into the zone the clock reads now.
VOID ShiftTimesToLocalZone(EFI_FILE_INFO *Info) {
  EFI_TIME Now = {};
  if (EFI_ERROR(gRT->GetTime(&Now, nullptr)) || !IsValidZone(Now.TimeZone)) {
    return;
  }
  EFI_TIME *const Times[] = {&Info->CreateTime, &Info->LastAccessTime, &Info->ModificationTime};
  for (EFI_TIME *Time : Times) {
    if (Time->TimeZone != EFI_UNSPECIFIED_TIMEZONE && Time->Month >= 1 && Time->Month <= 12 &&
        IsValidZone(Time->TimeZone)) {
      AdjustTimeToLocalZone(Time, Now.TimeZone);
    }
  }
}

// Without -a: neither hidden nor system entries.  A mask other than all five attributes, or
// all five named once each: only entries with every attribute of the mask.  Otherwise all.
BOOLEAN IsShown(UINT64 Attribute, UINT64 RequiredAttributes, UINTN LetterCount) {
  if (RequiredAttributes == 0) {
    return (Attribute & (EFI_FILE_HIDDEN | EFI_FILE_SYSTEM)) == 0;
  }
  if (RequiredAttributes != EFI_FILE_VALID_ATTR || LetterCount == 5) {
    return (Attribute & RequiredAttributes) == RequiredAttributes;
  }
  return TRUE;
}

// Names ending in .efi or .nsh in any case.
BOOLEAN IsExecutableName(const CHAR16 *Name) {
  const UINTN Length = StrLen(Name);
  if (Length < 4) {
    return FALSE;
  }
  EFI_UNICODE_COLLATION_PROTOCOL *Collation = GetCommandCollation();
  CHAR16 *Tail = const_cast<CHAR16 *>(Name + Length - 4);
  return Collation->StriColl(Collation, Tail, const_cast<CHAR16 *>(u".efi")) == 0 ||
         Collation->StriColl(Collation, Tail, const_cast<CHAR16 *>(u".nsh")) == 0;
}

// Counters of one directory level.
struct LEVEL_TOTALS {
  UINT64 Files;
  UINT64 Directories;
  UINT64 Bytes;
};

// The formats of an entry's line, fetched once for a whole listing; a format that cannot be
// fetched prints nothing, as each print by its string would.
struct ENTRY_FORMATS {
  POOL_BUFFER<CHAR16> Start;
  POOL_BUFFER<CHAR16> DirectoryEnd;
  POOL_BUFFER<CHAR16> ExecutableEnd;
  POOL_BUFFER<CHAR16> FileEnd;
  explicit ENTRY_FORMATS(BOOLEAN Wanted)
      : Start(Wanted ? HiiFetchString(gLevel2CommandsHiiHandle, STR_LS_LINE_START_ALL, nullptr) : nullptr),
        DirectoryEnd(Wanted ? HiiFetchString(gLevel2CommandsHiiHandle, STR_LS_LINE_END_DIR, nullptr) : nullptr),
        ExecutableEnd(Wanted ? HiiFetchString(gLevel2CommandsHiiHandle, STR_LS_LINE_END_EXE, nullptr) : nullptr),
        FileEnd(Wanted ? HiiFetchString(gLevel2CommandsHiiHandle, STR_LS_LINE_END_FILE, nullptr) : nullptr) {}
};

VOID PrintEntry(const EFI_SHELL_FILE_INFO *Node, const ENTRY_FORMATS &Formats, LEVEL_TOTALS *Totals) {
  const EFI_FILE_INFO *Info = Node->Info;
  const BOOLEAN IsDirectory = (Info->Attribute & EFI_FILE_DIRECTORY) != 0;
  if (Formats.Start.Get() != nullptr) {
    (void)PrintFormatAt(-1, -1, Formats.Start.Get(), &Info->ModificationTime, IsDirectory ? u"<DIR>" : u"",
                        static_cast<UINTN>((Info->Attribute & EFI_FILE_READ_ONLY) != 0 ? u'r' : u' '),
                        Info->FileSize);  // output errors are not the listing's
  }
  const POOL_BUFFER<CHAR16> &End = IsDirectory                       ? Formats.DirectoryEnd
                                   : IsExecutableName(Node->FileName) ? Formats.ExecutableEnd
                                                                      : Formats.FileEnd;
  if (IsDirectory) {
    Totals->Directories++;
  } else {
    Totals->Files++;
    Totals->Bytes += Info->FileSize;
  }
  if (End.Get() != nullptr) {
    (void)PrintFormatAt(-1, -1, End.Get(), Node->FileName);  // as above
  }
}

const CHAR16 *AttributeText(const EFI_FILE_INFO *Info, UINT64 Attribute, const CHAR16 *Letter) {
  return (Info->Attribute & Attribute) != 0 ? Letter : u"";
}

[[nodiscard]] SHELL_STATUS PrintSfoEntry(const EFI_SHELL_FILE_INFO *Node) {
  POOL_BUFFER<CHAR16> Name(EscapeSfoValue(Node->FullName));
  if (Name.Get() == nullptr) {
    return SHELL_OUT_OF_RESOURCES;
  }
  const EFI_FILE_INFO *Info = Node->Info;
  const EFI_TIME &C = Info->CreateTime;
  const EFI_TIME &A = Info->LastAccessTime;
  const EFI_TIME &M = Info->ModificationTime;
  (void)PrintHiiStringAt(0, CursorRow(), nullptr, STR_LS_SFO_FILEINFO, gLevel2CommandsHiiHandle, Name.Get(),
                         Info->FileSize, Info->PhysicalSize, AttributeText(Info, EFI_FILE_ARCHIVE, u"a"),
                         AttributeText(Info, EFI_FILE_DIRECTORY, u"d"), AttributeText(Info, EFI_FILE_HIDDEN, u"h"),
                         AttributeText(Info, EFI_FILE_READ_ONLY, u"r"), AttributeText(Info, EFI_FILE_SYSTEM, u"s"),
                         UINT32{C.Hour}, UINT32{C.Minute}, UINT32{C.Second}, UINT32{C.Day}, UINT32{C.Month},
                         UINT32{C.Year}, UINT32{A.Hour}, UINT32{A.Minute}, UINT32{A.Second}, UINT32{A.Day},
                         UINT32{A.Month}, UINT32{A.Year}, UINT32{M.Hour}, UINT32{M.Minute}, UINT32{M.Second},
                         UINT32{M.Day}, UINT32{M.Month}, UINT32{M.Year});  // as above
  return SHELL_SUCCESS;
}

// The first node that has an open handle, or none.
SHELL_FILE_HANDLE FirstOpenHandle(EFI_SHELL_FILE_INFO *List) {
  for (const EFI_SHELL_FILE_INFO *Node : LIST_RANGE<EFI_SHELL_FILE_INFO>(&List->Link)) {
    if (Node->Handle != nullptr) {
      return Node->Handle;
    }
  }
  return nullptr;
}

// The file-system information of the volume behind Handle (a new record), or NULL.
EFI_FILE_SYSTEM_INFO *ReadVolumeInfo(SHELL_FILE_HANDLE Handle) {
  EFI_FILE_PROTOCOL *File = static_cast<EFI_FILE_PROTOCOL *>(Handle);
  UINTN Size = 0;
  if (File->GetInfo(File, &gEfiFileSystemInfoGuid, &Size, nullptr) != EFI_BUFFER_TOO_SMALL) {
    return nullptr;
  }
  POOL_BUFFER<EFI_FILE_SYSTEM_INFO> Info(AllocateZeroedBuffer(Size));
  if (Info.Get() == nullptr || EFI_ERROR(File->GetInfo(File, &gEfiFileSystemInfoGuid, &Size, Info.Get()))) {
    return nullptr;
  }
  return Info.Release();
}

// The standard-format header and, when the volume tells it, its VolumeInfo record.
VOID PrintSfoHeader(EFI_SHELL_FILE_INFO *List) {
  Level2Print(STR_GEN_SFO_HEADER, mLs);  // as above
  SHELL_FILE_HANDLE Handle = FirstOpenHandle(List);
  SHELL_FILE_HANDLE Opened = nullptr;
  SCOPE_GUARD Close([&] {
    if (Opened != nullptr) {
      (void)gShellProtocol->CloseFile(Opened);  // read-only: nothing to lose
    }
  });
  if (Handle == nullptr) {
    const EFI_SHELL_FILE_INFO *First = BASE_CR(GetFirstNode(&List->Link), EFI_SHELL_FILE_INFO, Link);
    POOL_BUFFER<CHAR16> Path(BuildAbsoluteListingPath(First->FullName));
    if (Path.Get() == nullptr || EFI_ERROR(gShellProtocol->OpenFileByName(Path.Get(), &Opened, EFI_FILE_MODE_READ))) {
      return;
    }
    Handle = Opened;
  }
  POOL_BUFFER<EFI_FILE_SYSTEM_INFO> Info(ReadVolumeInfo(Handle));
  if (Info.Get() == nullptr) {
    return;
  }
  POOL_BUFFER<CHAR16> Label(EscapeSfoValue(Info.Get()->VolumeLabel));
  if (Label.Get() == nullptr) {
    return;
  }
  // BlockSize is 32 bits; %Ld takes 64.
  Level2Print(STR_LS_SFO_VOLINFO, Label.Get(), Info.Get()->VolumeSize, Info.Get()->ReadOnly ? u"TRUE" : u"FALSE",
              Info.Get()->FreeSpace, UINT64{Info.Get()->BlockSize});
}

VOID PrintDirectoryHeader(const CHAR16 *SearchPath) {
  POOL_BUFFER<CHAR16> Directory(JoinTexts(SearchPath));
  if (Directory.Get() == nullptr) {
    return;
  }
  (void)TrimLastPathElement(Directory.Get());  // a bare mapping keeps its name
  POOL_BUFFER<CHAR16> Absolute(BuildAbsoluteListingPath(Directory.Get()));
  if (Absolute.Get() == nullptr) {
    return;
  }
  (void)PrintHiiStringAt(0, CursorRow(), nullptr, STR_LS_HEADER_LINE1, gLevel2CommandsHiiHandle, Absolute.Get());
}

struct LISTING {
  BOOLEAN Recursive;
  UINT64 RequiredAttributes;
  BOOLEAN Sfo;
  const CHAR16 *SearchString;
  UINTN LetterCount;
};

// The entries of one opened level, with the totals; *Found set once one is shown.
[[nodiscard]] SHELL_STATUS ListLevel(const LISTING &Listing, EFI_SHELL_FILE_INFO *List, const CHAR16 *SearchPath,
                                     BOOLEAN TopLevel, BOOLEAN *Found) {
  if (Listing.Sfo && TopLevel) {
    PrintSfoHeader(List);
  }
  LEVEL_TOTALS Totals = {};
  const ENTRY_FORMATS Formats(!Listing.Sfo);
  BOOLEAN HeaderPrinted = FALSE;
  for (LIST_LINK *Link = GetFirstNode(&List->Link); !IsListHead(&List->Link, Link);
       Link = GetNodeAfter(&List->Link, Link)) {
    if (IsBreakRequested()) {
      return SHELL_ABORTED;
    }
    const EFI_SHELL_FILE_INFO *Node = BASE_CR(Link, EFI_SHELL_FILE_INFO, Link);
    ShiftTimesToLocalZone(Node->Info);
    if (!IsShown(Node->Info->Attribute, Listing.RequiredAttributes, Listing.LetterCount)) {
      continue;
    }
    if (Listing.Sfo) {
      RETURN_IF_SHELL_FAILED(PrintSfoEntry(Node));
    } else {
      if (!HeaderPrinted) {
        PrintDirectoryHeader(SearchPath);
        HeaderPrinted = TRUE;
      }
      PrintEntry(Node, Formats, &Totals);
    }
    *Found = TRUE;
  }
  if (!Listing.Sfo) {
    Level2Print(STR_LS_FOOTER_LINE, Totals.Files, Totals.Bytes, Totals.Directories);  // as above
  }
  return SHELL_SUCCESS;
}

VOID FreeMatches(EFI_SHELL_FILE_INFO **List) {
  if (*List != nullptr) {
    (void)FreeFileInfoList(List);  // always EFI_SUCCESS
  }
}

BOOLEAN IsDotEntry(const CHAR16 *Name) { return StrCompare(Name, u".") == 0 || StrCompare(Name, u"..") == 0; }

[[nodiscard]] SHELL_STATUS ListSubdirectories(const LISTING &Listing, const CHAR16 *RootPath, BOOLEAN *Found) {
  POOL_BUFFER<CHAR16> AllPath(BuildSearchPath(RootPath, u"*"));
  if (AllPath.Get() == nullptr) {
    return SHELL_OUT_OF_RESOURCES;
  }
  EFI_SHELL_FILE_INFO *List = nullptr;
  SCOPE_GUARD FreeList([&] { FreeMatches(&List); });
  if (EFI_ERROR(OpenFilesByWildcard(AllPath.Get(), EFI_FILE_MODE_READ, &List))) {
    return SHELL_SUCCESS;
  }
  for (LIST_LINK *Link = GetFirstNode(&List->Link); !IsListHead(&List->Link, Link);
       Link = GetNodeAfter(&List->Link, Link)) {
    if (IsBreakRequested()) {
      return SHELL_ABORTED;
    }
    const EFI_SHELL_FILE_INFO *Node = BASE_CR(Link, EFI_SHELL_FILE_INFO, Link);
    if ((Node->Info->Attribute & EFI_FILE_DIRECTORY) == 0 || IsDotEntry(Node->FileName)) {
      continue;
    }
    if (IsBeyondTreeDepth(Node->FullName)) {
      (void)PrintHiiStringAt(-1, -1, nullptr, STR_GEN_TREE_DEEP, gLevel2CommandsHiiHandle, u"ls", Node->FullName);
      return SHELL_VOLUME_CORRUPTED;
    }
    const SHELL_STATUS Status = ListMatchingEntries(Listing.Recursive, Listing.RequiredAttributes, Listing.Sfo,
                                                    Node->FullName, Listing.SearchString, Found, Listing.LetterCount);
    if (Status != SHELL_SUCCESS) {
      return Status;
    }
  }
  return SHELL_SUCCESS;
}

// The listing of one level, then its subdirectories with -r.
[[nodiscard]] SHELL_STATUS ListWithSubdirectories(const LISTING &Listing, const CHAR16 *RootPath, BOOLEAN TopLevel,
                                                  BOOLEAN *Found) {
  POOL_BUFFER<CHAR16> SearchPath(BuildSearchPath(RootPath, Listing.SearchString));
  if (SearchPath.Get() == nullptr) {
    return SHELL_OUT_OF_RESOURCES;
  }
  SHELL_STATUS Status = SHELL_SUCCESS;
  {
    EFI_SHELL_FILE_INFO *List = nullptr;
    SCOPE_GUARD FreeList([&] { FreeMatches(&List); });
    if (!EFI_ERROR(OpenFilesByWildcard(SearchPath.Get(), EFI_FILE_MODE_READ, &List))) {
      if (List == nullptr || IsListEmpty(&List->Link)) {
        return SHELL_SUCCESS;
      }
      Status = ListLevel(Listing, List, SearchPath.Get(), TopLevel, Found);
    }
  }
  if (Listing.Recursive && Status == SHELL_SUCCESS) {
    Status = ListSubdirectories(Listing, RootPath, Found);
  }
  return Status;
}

// The "-a" letters into *Mask and *Count; FALSE at the first other character.
BOOLEAN ParseAttributeLetters(const CHAR16 *Letters, UINT64 *Mask, UINTN *Count) {
  for (; *Letters != 0; Letters++) {
    const UINT64 Attribute = LetterAttribute(*Letters);
    if (Attribute == 0) {
      return FALSE;
    }
    *Mask |= Attribute;
    (*Count)++;
  }
  if (*Mask == 0) {
    *Mask = EFI_FILE_VALID_ATTR;
  }
  return TRUE;
}

// The directory part and the pattern of the argument (or of the current directory).
[[nodiscard]] SHELL_STATUS ResolveListingPath(const CHAR16 *PathName, CHAR16 **FullPath, CHAR16 **SearchString) {
  if ((PathName == nullptr || !HasChar(PathName, u':')) && GetCurrentDirOf(nullptr) == nullptr) {
    Level2Print(STR_GEN_NO_CWD, mLs);  // as above
    return SHELL_NOT_FOUND;
  }
  POOL_BUFFER<CHAR16> Full(PathName == nullptr ? JoinTexts(GetCurrentDirOf(nullptr), u"\\") : MakeAbsolute(PathName));
  if (Full.Get() == nullptr) {
    return SHELL_OUT_OF_RESOURCES;
  }
  if (PathName == nullptr || !EFI_ERROR(IsDirectoryPath(Full.Get()))) {
    *SearchString = JoinTexts(u"*");
  } else {
    // The pattern is the last element; FullPath keeps the directory part with its separator.
    POOL_BUFFER<CHAR16> Pattern(JoinTexts(Full.Get()));
    if (Pattern.Get() == nullptr) {
      return SHELL_OUT_OF_RESOURCES;
    }
    *SearchString = TrimLastPathElement(Full.Get()) ? JoinTexts(Pattern.Get() + StrLen(Full.Get())) : JoinTexts(u"*");
  }
  if (*SearchString == nullptr) {
    return SHELL_OUT_OF_RESOURCES;
  }
  *FullPath = Full.Release();
  return SHELL_SUCCESS;
}

SHELL_STATUS RunLs(LIST_LINK *Package) {
  if (CountPositionalParams(Package) > 2) {
    Level2Print(STR_GEN_TOO_MANY, mLs);  // as above
    return SHELL_INVALID_PARAMETER;
  }
  UINT64 RequiredAttributes = 0;
  UINTN LetterCount = 0;
  if (IsParamFlagPresent(Package, u"-a")) {
    const CHAR16 *Letters = GetParamValue(Package, u"-a");
    if (!ParseAttributeLetters(Letters, &RequiredAttributes, &LetterCount)) {
      Level2Print(STR_LS_INVALID_ATTRIBUTE, mLs, Letters);
      return SHELL_INVALID_PARAMETER;
    }
  }
  CHAR16 *FullPathText = nullptr;
  CHAR16 *SearchStringText = nullptr;
  const SHELL_STATUS PathStatus = ResolveListingPath(GetPositionalParam(Package, 1), &FullPathText, &SearchStringText);
  POOL_BUFFER<CHAR16> FullPath(FullPathText);
  POOL_BUFFER<CHAR16> SearchString(SearchStringText);
  EFI_TIME Now = {};
  const EFI_STATUS TimeStatus = gRT->GetTime(&Now, nullptr);
  if (EFI_ERROR(TimeStatus)) {
    Level2Print(STR_GEN_UEFI_FUNC_WARN, mLs, u"gRT->GetTime", TimeStatus);
  }
  if (PathStatus != SHELL_SUCCESS) {
    return PathStatus;
  }
  const SHELL_STATUS Status =
      ListMatchingEntries(IsParamFlagPresent(Package, u"-r"), RequiredAttributes, IsParamFlagPresent(Package, u"-sfo"),
                          FullPath.Get(), SearchString.Get(), nullptr, LetterCount);
  if (Status == SHELL_NOT_FOUND) {
    Level2Print(STR_GEN_FILE_NF, mLs, FullPath.Get());
  } else if (Status != SHELL_SUCCESS && Status != SHELL_ABORTED) {
    Level2Print(STR_GEN_PARAM_INV, mLs, FullPath.Get());
  }
  return Status;
}

}  // namespace

CHAR16 *BuildAbsoluteListingPath(const CHAR16 *Path) {
  CHAR16 *Absolute = MakeAbsolute(Path);
  if (NormalizePathText(Absolute) == nullptr) {
    return nullptr;
  }
  for (UINTN Length = StrLen(Absolute); Length > 0 && Absolute[Length - 1] == u'*'; Length--) {
    Absolute[Length - 1] = 0;
  }
  return Absolute;
}

SHELL_STATUS ListMatchingEntries(BOOLEAN Recursive, UINT64 RequiredAttributes, BOOLEAN Sfo, const CHAR16 *RootPath,
                                 const CHAR16 *SearchString, BOOLEAN *Found, UINTN LetterCount) {
  const LISTING Listing = {Recursive, RequiredAttributes, Sfo, SearchString, LetterCount};
  BOOLEAN FoundSoFar = Found != nullptr ? *Found : FALSE;
  const SHELL_STATUS Status = ListWithSubdirectories(Listing, RootPath, Found == nullptr, &FoundSoFar);
  if (Found != nullptr) {
    *Found = FoundSoFar;
    return Status;
  }
  // A break or a failure is reported as itself, also before anything was shown.
  return Status == SHELL_SUCCESS && !FoundSoFar ? SHELL_NOT_FOUND : Status;
}

SHELL_STATUS EFIAPI LsCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  return RunShellCommand(gLevel2Prologue, mLs, mLsFlags, kStartChoosesCollation, RunLs);
}
