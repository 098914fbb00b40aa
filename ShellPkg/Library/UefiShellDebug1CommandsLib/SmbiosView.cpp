// smbiosview: finds the SMBIOS tables through the configuration table (a 2.x and a 3.x entry
// point, each optional), shows the entry point and then the structures: all, those of one
// type, the one of a handle, or a statistics line for each.  Both tables are shown when both
// exist, the 2.x table first.
#include "SmbiosView.h"

#include <Guid/SmBios.h>
#include <IndustryStandard/SmBios.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PoolBuffer.h>
#include <Library/UefiLib.h>

#include "Debug1CommandsStrings.h"
#include "UefiShellDebug1CommandsLib.h"

namespace {

constexpr const CHAR16 *mSmbiosView = u"smbiosview";

const PARAM_TABLE_ENTRY mSmbiosViewFlags[] = {
    {u"-t", ParamValue}, {u"-h", ParamValue}, {u"-s", ParamFlag}, {u"-a", ParamFlag}, {nullptr, ParamFlag}};

// What a run shows of each structure.
enum SHOW_LEVEL : UINT8 { SHOW_NONE, SHOW_OUTLINE, SHOW_NORMAL, SHOW_DETAIL, SHOW_ALL };
constexpr const CHAR16 *mShowLevelNames[] = {u"SHOW_NONE", u"SHOW_OUTLINE", u"SHOW_NORMAL", u"SHOW_DETAIL",
                                              u"SHOW_ALL"};
// -a raises it for the rest of the shell's life; the banner of later runs says so.
UINT8 mSmbiosShowLevel = SHOW_DETAIL;

constexpr UINT8 mAnyType = 0xFE;
constexpr const CHAR16 *mSeparator = u"=========================================================\n";
constexpr const CHAR16 *mStatisticsSeparator = u"============================================================\n";

// One structure of a table as the walk found it.
struct SMBIOS_STRUCTURE_STATISTICS {
  UINT32 Index;   // its position, from 1
  UINT8 Type;
  UINT16 Handle;
  UINT32 Offset;  // from the table's start (a 3.x table may pass 64 KiB)
  UINT32 Length;  // formatted area, strings and double NUL
};

// A table as its entry point gives it.
struct SMBIOS_TABLE {
  const UINT8 *EntryPoint;
  BOOLEAN Is64Bit;
  const UINT8 *Start;
  UINTN Length;         // 2.x: the table length; 3.x: the maximum size
  UINT64 MaxCount;      // 2.x: the number of structures; 3.x: no limit
  SMBIOS_VERSION Version;
};

// The query of one run.
struct SMBIOS_QUERY {
  UINT8 Type;           // mAnyType: every type
  BOOLEAN ByHandle;
  UINT16 Handle;
  BOOLEAN Statistics;
};

template <typename T> T ReadAt(const UINT8 *At) {
  T Value;
  CopyMem(&Value, At, sizeof(Value));
  return Value;
}

VOID Print(const CHAR16 *Text) { (void)PrintFormatAt(-1, -1, u"%s", Text); }  // output errors are not the command's

VOID PrintAnchor(const UINT8 *Anchor, UINTN Length) {
  CHAR8 Text[6] = {};
  CopyMem(Text, Anchor, Length);
  Debug1Print(STR_SMBIOSVIEW_ANCHOR, Text);
}

VOID ShowEntryPoint(const SMBIOS_TABLE &Table, UINT8 Level) {
  const UINT8 *Entry = Table.EntryPoint;
  if (Level == SHOW_NONE) {
    return;
  }
  if (Level == SHOW_OUTLINE) {
    Print(u"\n");
    return;
  }
  if (Table.Is64Bit) {
    Debug1Print(STR_SMBIOSVIEW_ENTRY_POINT_64);
    PrintAnchor(Entry, 5);
    Debug1Print(STR_SMBIOSVIEW_EPS_CHECKSUM, UINT32(Entry[5]));
    Debug1Print(STR_SMBIOSVIEW_ENTRY_POINT_LENGTH, UINT32(Entry[6]));
    Debug1Print(STR_SMBIOSVIEW_VERSION, UINT32(Entry[7]), UINT32(Entry[8]));
    Debug1Print(STR_SMBIOSVIEW_DOCREV, UINT32(Entry[9]));
    Debug1Print(STR_SMBIOSVIEW_TABLE_MAX_SIZE, ReadAt<UINT32>(Entry + 12));
    Debug1Print(STR_SMBIOSVIEW_TABLE_ADDRESS, reinterpret_cast<VOID *>(ReadAt<UINT64>(Entry + 16)));
    if (Level > SHOW_NORMAL) {
      Debug1Print(STR_SMBIOSVIEW_ENTRY_POINT_REVISION, UINT32(Entry[10]));
    }
  } else {
    Debug1Print(STR_SMBIOSVIEW_ENTRY_POINT);
    PrintAnchor(Entry, 4);
    Debug1Print(STR_SMBIOSVIEW_EPS_CHECKSUM, UINT32(Entry[4]));
    Debug1Print(STR_SMBIOSVIEW_ENTRY_POINT_LENGTH, UINT32(Entry[5]));
    Debug1Print(STR_SMBIOSVIEW_VERSION, UINT32(Entry[6]), UINT32(Entry[7]));
    Debug1Print(STR_SMBIOSVIEW_NUMBER_OF_STRUCTS, UINT32(ReadAt<UINT16>(Entry + 28)));
    Debug1Print(STR_SMBIOSVIEW_MAX_STRUCT_SIZE, UINT32(ReadAt<UINT16>(Entry + 8)));
    Debug1Print(STR_SMBIOSVIEW_TABLE_ADDRESS, reinterpret_cast<VOID *>(UINTN(ReadAt<UINT32>(Entry + 24))));
    Debug1Print(STR_SMBIOSVIEW_TABLE_LENGTH, UINT32(ReadAt<UINT16>(Entry + 22)));
    if (Level > SHOW_NORMAL) {
      Debug1Print(STR_SMBIOSVIEW_ENTRY_POINT_REVISION, UINT32(Entry[10]));
      Debug1Print(STR_SMBIOSVIEW_BCD_REVISION, UINT32(Entry[30]));
      CHAR8 Inter[6] = {};
      CopyMem(Inter, Entry + 16, 5);
      Debug1Print(STR_SMBIOSVIEW_INTER_ANCHOR, Inter);
      Debug1Print(STR_SMBIOSVIEW_INTER_CHECKSUM, UINT32(Entry[21]));
      Debug1Print(STR_SMBIOSVIEW_FORMATTED_AREA);
      (void)PrintHexDump(2, 0, 5, Entry + 11);  // as above
    }
  }
  Print(u"\n");
}

// The table an entry point describes; FALSE (after message 513) for a wrong anchor, checked
// before anything the entry point points at is read.
BOOLEAN OpenTable(const UINT8 *Entry, BOOLEAN Is64Bit, SMBIOS_TABLE *Table) {
  const BOOLEAN Anchored = Is64Bit ? CompareMem(Entry, "_SM3_", 5) == 0 : CompareMem(Entry, "_SM_", 4) == 0;
  if (!Anchored) {
    Debug1Print(STR_SMBIOSVIEW_TABLE_DAMAGED);
    return FALSE;
  }
  Table->EntryPoint = Entry;
  Table->Is64Bit = Is64Bit;
  if (Is64Bit) {
    Table->Start = reinterpret_cast<const UINT8 *>(ReadAt<UINT64>(Entry + 16));
    Table->Length = ReadAt<UINT32>(Entry + 12);
    Table->MaxCount = MAX_UINT64;
    Table->Version = {Entry[7], Entry[8]};
  } else {
    Table->Start = reinterpret_cast<const UINT8 *>(UINTN(ReadAt<UINT32>(Entry + 24)));
    Table->Length = ReadAt<UINT16>(Entry + 22);
    Table->MaxCount = ReadAt<UINT16>(Entry + 28);
    Table->Version = {Entry[6], Entry[7]};
  }
  return TRUE;
}

// Walks the table by position into Records (NULL: only counts).  The walk ends after the
// entry point's number of structures (2.x) or the end-of-table structure (3.x); *Damaged when
// a structure did not fit before that, or a 3.x table has no end-of-table structure.
UINTN WalkTable(const SMBIOS_TABLE &Table, SMBIOS_STRUCTURE_STATISTICS *Records, BOOLEAN *Damaged) {
  UINTN Count = 0;
  UINTN Offset = 0;
  *Damaged = FALSE;
  while (Count < Table.MaxCount) {
    const UINTN Size = SmbiosStructureSize(Table.Start, Table.Length, Offset);
    if (Size == 0) {
      *Damaged = TRUE;
      return Count;
    }
    const UINT8 *Structure = Table.Start + Offset;
    if (Records != nullptr) {
      Records[Count] = {UINT32(Count + 1), Structure[0], ReadAt<UINT16>(Structure + 2), UINT32(Offset), UINT32(Size)};
    }
    Count++;
    Offset += Size;
    if (Table.Is64Bit && Structure[0] == SMBIOS_TYPE_END_OF_TABLE) {
      return Count;
    }
  }
  return Count;
}

VOID ShowStatistics(const SMBIOS_TABLE &Table, const SMBIOS_STRUCTURE_STATISTICS *Records, UINTN Count) {
  Print(u"\n");
  Print(mStatisticsSeparator);
  ShowEntryPoint(Table, SHOW_DETAIL);
  Print(mStatisticsSeparator);
  for (UINTN Index = 0; Index < Count; Index++) {
    const SMBIOS_STRUCTURE_STATISTICS &Record = Records[Index];
    Debug1Print(STR_SMBIOSVIEW_STAT_INDEX, Record.Index);
    Debug1Print(STR_SMBIOSVIEW_STAT_TYPE, UINT32(Record.Type));
    Debug1Print(STR_SMBIOSVIEW_STAT_HANDLE, UINT32(Record.Handle));
    Debug1Print(STR_SMBIOSVIEW_STAT_OFFSET, Record.Offset);
    Debug1Print(STR_SMBIOSVIEW_STAT_LENGTH, Record.Length);
    Print(u"\n");
  }
}

VOID ShowQueryBanner(const SMBIOS_QUERY &Query) {
  Print(mSeparator);
  Debug1Print(STR_SMBIOSVIEW_QUERY);
  if (Query.Type == mAnyType) {
    Debug1Print(STR_SMBIOSVIEW_QUERY_TYPE_RANDOM);
  } else {
    Debug1Print(STR_SMBIOSVIEW_QUERY_TYPE, UINT32(Query.Type));
  }
  if (Query.ByHandle) {
    Debug1Print(STR_SMBIOSVIEW_QUERY_HANDLE, UINT32(Query.Handle));
  } else {
    Debug1Print(STR_SMBIOSVIEW_QUERY_HANDLE_RANDOM);
  }
  Debug1Print(STR_SMBIOSVIEW_SHOW_TYPE);
  Print(mSmbiosShowLevel < ARRAY_SIZE(mShowLevelNames) ? mShowLevelNames[mSmbiosShowLevel] : u"Undefined type");
  Print(u"\n\n");
}

// Shows the structures the query selects; SHELL_ABORTED when the user stopped it.
SHELL_STATUS ShowStructures(const SMBIOS_TABLE &Table, const SMBIOS_QUERY &Query,
                            const SMBIOS_STRUCTURE_STATISTICS *Records, UINTN Count) {
  UINTN First = 0;
  if (Query.ByHandle) {
    while (First < Count && Records[First].Handle != Query.Handle) {
      First++;
    }
  }
  for (UINTN Index = First; Index < Count; Index++) {
    const SMBIOS_STRUCTURE_STATISTICS &Record = Records[Index];
    if (Query.Type != mAnyType && Record.Type != Query.Type) {
      continue;
    }
    const UINT8 *Structure = Table.Start + Record.Offset;
    Print(u"\n");
    Print(mSeparator);
    Debug1Print(STR_SMBIOSVIEW_TYPE_HANDLE_DUMP, UINT32(Record.Type), UINT32(Record.Handle));
    Debug1Print(STR_SMBIOSVIEW_INDEX_LENGTH, UINT32(Index - First), Record.Length);
    Debug1Print(STR_SMBIOSVIEW_ADDRESS, Structure);
    (void)PrintHexDump(0, 0, Record.Length, Structure);  // output errors are not the command's
    if (mSmbiosShowLevel != SHOW_NONE) {
      PrintSmbiosStructure(Structure, Record.Length, Table.Version);
      Print(u"\n");
    }
    if (Query.ByHandle) {
      break;
    }
    if (IsBreakRequested()) {
      return SHELL_ABORTED;
    }
  }
  return SHELL_SUCCESS;
}

// One table: its statistics, or its entry point and the structures the query selects.
SHELL_STATUS ShowTable(const UINT8 *Entry, BOOLEAN Is64Bit, const SMBIOS_QUERY &Query) {
  SMBIOS_TABLE Table;
  if (!OpenTable(Entry, Is64Bit, &Table)) {
    return SHELL_NOT_FOUND;
  }
  BOOLEAN Damaged = FALSE;
  const UINTN Count = WalkTable(Table, nullptr, &Damaged);
  POOL_BUFFER<SMBIOS_STRUCTURE_STATISTICS> Records(AllocateZeroedBuffer(MAX(Count, 1) * sizeof(SMBIOS_STRUCTURE_STATISTICS)));
  if (Records.Get() == nullptr) {
    Debug1Print(STR_SMBIOSVIEW_OUT_OF_MEMORY);
    return SHELL_OUT_OF_RESOURCES;
  }
  (void)WalkTable(Table, Records.Get(), &Damaged);  // the same walk again, recorded
  SHELL_STATUS Result = SHELL_SUCCESS;
  if (Query.Statistics) {
    ShowStatistics(Table, Records.Get(), Count);
  } else {
    ShowEntryPoint(Table, mSmbiosShowLevel);
    ShowQueryBanner(Query);
    Result = ShowStructures(Table, Query, Records.Get(), Count);
    if (Result == SHELL_SUCCESS && !Damaged) {
      Print(u"\n");
      Print(mSeparator);
    }
  }
  if (Result == SHELL_SUCCESS && Damaged) {
    Debug1Print(STR_SMBIOSVIEW_TABLE_DAMAGED);
    Result = SHELL_NOT_FOUND;
  }
  return Result;
}

// The query of the command line; SHELL_INVALID_PARAMETER after its message.
SHELL_STATUS ReadQuery(LIST_LINK *Package, SMBIOS_QUERY *Query) {
  if (CountPositionalParams(Package) > 1) {
    Debug1Print(STR_GEN_TOO_MANY, mSmbiosView);
    return SHELL_INVALID_PARAMETER;
  }
  static constexpr const CHAR16 *ValueFlags[] = {u"-t", u"-h"};
  static constexpr const CHAR16 *QueryFlags[] = {u"-t", u"-h", u"-s", u"-a"};
  for (const CHAR16 *Flag : ValueFlags) {
    if (IsParamFlagPresent(Package, Flag) && GetParamValue(Package, Flag) == nullptr) {
      Debug1Print(STR_GEN_NO_VALUE, mSmbiosView, Flag);
      return SHELL_INVALID_PARAMETER;
    }
  }
  UINTN Given = 0;
  for (const CHAR16 *Flag : QueryFlags) {
    Given += IsParamFlagPresent(Package, Flag) ? 1 : 0;
  }
  if (Given > 1) {
    Debug1Print(STR_GEN_TOO_MANY, mSmbiosView);
    return SHELL_INVALID_PARAMETER;
  }
  *Query = {mAnyType, FALSE, 0, IsParamFlagPresent(Package, u"-s")};
  if (IsParamFlagPresent(Package, u"-t")) {
    Query->Type = static_cast<UINT8>(TextToUnsigned(GetParamValue(Package, u"-t")));
  }
  // A handle is typed in hexadecimal, as the viewer shows it.
  UINT64 Handle = 0;
  if (IsParamFlagPresent(Package, u"-h")) {
    const CHAR16 *Text = GetParamValue(Package, u"-h");
    if (EFI_ERROR(ParseTextNumber64(Text, &Handle, TRUE, TRUE)) || Handle > MAX_UINT16) {
      Debug1Print(STR_GEN_PARAM_INV, mSmbiosView, Text, u"-h");
      return SHELL_INVALID_PARAMETER;
    }
    Query->ByHandle = TRUE;
    Query->Handle = static_cast<UINT16>(Handle);
  }
  if (IsParamFlagPresent(Package, u"-a")) {
    mSmbiosShowLevel = SHOW_ALL;
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS RunSmbiosView(LIST_LINK *Package) {
  SMBIOS_QUERY Query;
  const SHELL_STATUS Read = ReadQuery(Package, &Query);
  if (Read != SHELL_SUCCESS) {
    return Read;
  }
  VOID *Entry32 = nullptr;
  VOID *Entry64 = nullptr;
  const BOOLEAN Has32 = !EFI_ERROR(FindSystemConfigurationTable(&gEfiSmbiosTableGuid, &Entry32));
  const BOOLEAN Has64 = !EFI_ERROR(FindSystemConfigurationTable(&gEfiSmbios3TableGuid, &Entry64));
  if (!Has32 && !Has64) {
    Debug1Print(STR_SMBIOSVIEW_CANNOT_GET_TABLE);
    return SHELL_NOT_FOUND;
  }
  if (Has32) {
    const SHELL_STATUS Result = ShowTable(static_cast<const UINT8 *>(Entry32), FALSE, Query);
    if (Result != SHELL_SUCCESS) {
      return Result;
    }
  }
  return Has64 ? ShowTable(static_cast<const UINT8 *>(Entry64), TRUE, Query) : SHELL_SUCCESS;
}

}  // namespace

SHELL_STATUS EFIAPI SmbiosViewCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return RunDebug1Command(mSmbiosView, mSmbiosViewFlags, FALSE, RunSmbiosView);
}
