// The parse command: one column of the records of one table in the standard-format output of
// a command instance, read from a file or from redirected or piped standard input.
//
// A record is the table name, then each value as a comma and a double-quoted text in which a
// caret escapes a caret or a double quote:  FileInfo,"fs0:\a^"b,","12"  has the values
// fs0:\a"b, and 12.  A value ends at its closing quote, so a comma or an escaped quote inside
// it never starts a column.
#include "UefiShellLevel2CommandsLib.h"

#include <Library/MemoryAllocationLib.h>
#include <Library/PoolBuffer.h>
#include <Library/ScopeGuard.h>
#include <Library/ShellLib.h>

#include "Level2CommandsStrings.h"

namespace {

constexpr const CHAR16 *mParse = u"parse";
constexpr const CHAR16 *mCommandHeader = u"ShellCommand,";
constexpr UINTN mEveryInstance = MAX_UINTN;

const PARAM_TABLE_ENTRY mParseFlags[] = {
    {u"-i", ParamValue},
    {u"-s", ParamValue},
    {nullptr, ParamFlag},
};

BOOLEAN BeginsWith(const CHAR16 *Text, const CHAR16 *Prefix) {
  for (; *Prefix != 0; Text++, Prefix++) {
    if (*Text != *Prefix) {
      return FALSE;
    }
  }
  return TRUE;
}

BOOLEAN IsEscaped(const CHAR16 *At) { return At[0] == u'^' && (At[1] == u'^' || At[1] == u'"'); }

const CHAR16 *NextSeparator(const CHAR16 *Walk) {
  while (*Walk != 0 && !(Walk[0] == u',' && Walk[1] == u'"')) {
    Walk++;
  }
  return Walk;
}

// One column: its value's text (quotes off, escapes still in) and where the search for the
// next column goes on.
struct COLUMN {
  const CHAR16 *Value;
  const CHAR16 *ValueEnd;
  const CHAR16 *Rest;
};

// The column that starts at Start.  A quoted value ends at its closing quote; an unquoted one
// (the table name), or one whose quote is never closed, at the next comma-and-quote, without
// one closing quote.
COLUMN ReadColumn(const CHAR16 *Start) {
  while (*Start == u' ') {
    Start++;
  }
  if (*Start == u'"') {
    for (const CHAR16 *Walk = Start + 1; *Walk != 0; Walk++) {
      if (IsEscaped(Walk)) {
        Walk++;
      } else if (*Walk == u'"') {
        return {Start + 1, Walk, Walk + 1};
      }
    }
    Start++;
  }
  const CHAR16 *End = NextSeparator(Start);
  const CHAR16 *ValueEnd = End > Start && End[-1] == u'"' ? End - 1 : End;
  return {Start, ValueEnd, End};
}

// The start of column Column (1 = the table name), or NULL when the record has fewer columns;
// then *Columns is how many it has.
const CHAR16 *FindColumn(const CHAR16 *Line, UINTN Column, UINTN *Columns) {
  const CHAR16 *Start = Line;
  for (UINTN Index = 1; Index < Column; Index++) {
    const CHAR16 *Separator = NextSeparator(ReadColumn(Start).Rest);  // text behind a closing quote is dropped
    if (*Separator == 0) {
      *Columns = Index;
      return nullptr;
    }
    Start = Separator + 1;
  }
  return Start;
}

// Prints the value of the column at Start with its escapes undone.
[[nodiscard]] SHELL_STATUS PrintColumn(const CHAR16 *Start) {
  const COLUMN Column = ReadColumn(Start);
  POOL_BUFFER<CHAR16> Value(
      static_cast<CHAR16 *>(AllocateBuffer((Column.ValueEnd - Column.Value + 1) * sizeof(CHAR16))));
  if (Value.Get() == nullptr) {
    return SHELL_OUT_OF_RESOURCES;
  }
  CHAR16 *Out = Value.Get();
  for (const CHAR16 *Walk = Column.Value; Walk < Column.ValueEnd; Walk++) {
    if (Walk + 1 < Column.ValueEnd && IsEscaped(Walk)) {
      Walk++;
    }
    *Out++ = *Walk;
  }
  *Out = 0;
  (void)PrintFormatAt(-1, -1, u"%s\r\n", Value.Get());  // output errors are not the command's
  return SHELL_SUCCESS;
}

// The next line in *Line (a new string), NULL at the end of the input; a failed read or an
// exhausted pool as its status, so that a cut-off input is never a success.
[[nodiscard]] SHELL_STATUS ReadNextLine(SHELL_FILE_HANDLE Handle, BOOLEAN *Ascii, CHAR16 **Line) {
  *Line = nullptr;
  UINTN Size = 0;
  EFI_STATUS Status = ShellFileHandleReadLine(Handle, nullptr, &Size, FALSE, Ascii);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return Status == EFI_END_OF_FILE ? SHELL_SUCCESS : ShellStatusOf(Status);
  }
  POOL_BUFFER<CHAR16> Text(static_cast<CHAR16 *>(AllocateZeroedBuffer(Size)));
  if (Text.Get() == nullptr) {
    return SHELL_OUT_OF_RESOURCES;
  }
  Status = ShellFileHandleReadLine(Handle, Text.Get(), &Size, FALSE, Ascii);
  if (Status == EFI_SUCCESS || (Status == EFI_END_OF_FILE && Text.Get()[0] != 0)) {
    *Line = Text.Release();
    return SHELL_SUCCESS;
  }
  return Status == EFI_END_OF_FILE ? SHELL_SUCCESS : ShellStatusOf(Status);
}

struct SFO_QUERY {
  const CHAR16 *TableName;
  UINTN ColumnIndex;
  UINTN TableInstance;    // mEveryInstance for all
  UINTN CommandInstance;  // 0: from the first line
  BOOLEAN FromStdIn;
};

// Reads up to the CommandInstance-th "ShellCommand," line.  *Found is FALSE when the input
// has fewer.
[[nodiscard]] SHELL_STATUS SkipToInstance(SHELL_FILE_HANDLE Handle, const SFO_QUERY &Query, BOOLEAN *Ascii,
                                          BOOLEAN *Found) {
  *Found = Query.CommandInstance == 0;
  for (UINTN Seen = 0; Seen < Query.CommandInstance && !IsFileAtEnd(Handle);) {
    CHAR16 *Text = nullptr;
    const SHELL_STATUS Status = ReadNextLine(Handle, Ascii, &Text);
    POOL_BUFFER<CHAR16> Line(Text);
    if (Status != SHELL_SUCCESS || Line.Get() == nullptr || (Query.FromStdIn && Line.Get()[0] == 0)) {
      return Status;
    }
    if (BeginsWith(Line.Get(), mCommandHeader) && ++Seen == Query.CommandInstance) {
      *Found = TRUE;
    }
  }
  return SHELL_SUCCESS;
}

// A record of the table: the name, then a comma (or nothing), so that "FileInfo" is no record
// of "File".
BOOLEAN IsRecordOf(const CHAR16 *Line, const CHAR16 *TableName) {
  if (!BeginsWith(Line, TableName)) {
    return FALSE;
  }
  const CHAR16 Next = Line[StrLen(TableName)];
  return Next == u',' || Next == 0;
}

}  // namespace

SHELL_STATUS ParseSfoFile(SHELL_FILE_HANDLE Handle, const CHAR16 *TableName, UINTN ColumnIndex, UINTN TableInstance,
                          UINTN CommandInstance, BOOLEAN FromStdIn) {
  const SFO_QUERY Query = {TableName, ColumnIndex, TableInstance, CommandInstance, FromStdIn};
  BOOLEAN Ascii = FALSE;
  BOOLEAN Found = FALSE;
  SHELL_STATUS Result = SkipToInstance(Handle, Query, &Ascii, &Found);
  if (Result != SHELL_SUCCESS || !Found) {
    return Result;
  }
  UINTN Record = 0;
  while (!IsFileAtEnd(Handle)) {
    CHAR16 *Text = nullptr;
    const SHELL_STATUS Status = ReadNextLine(Handle, &Ascii, &Text);
    POOL_BUFFER<CHAR16> Line(Text);
    if (Status != SHELL_SUCCESS) {
      return Status;
    }
    if (Line.Get() == nullptr || Line.Get()[0] == 0 || BeginsWith(Line.Get(), mCommandHeader)) {
      break;
    }
    if (!IsRecordOf(Line.Get(), TableName)) {
      continue;
    }
    Record++;
    if (TableInstance != mEveryInstance && TableInstance != Record) {
      continue;
    }
    UINTN Columns = 0;
    const CHAR16 *Column = FindColumn(Line.Get(), ColumnIndex, &Columns);
    if (Column != nullptr) {
      RETURN_IF_SHELL_FAILED(PrintColumn(Column));
      continue;
    }
    // One past the last column is a missing value; further out the record is passed over.
    if (Columns + 1 == ColumnIndex) {
      Level2Print(STR_GEN_NO_VALUE, mParse, u"Column Index");
      Result = SHELL_INVALID_PARAMETER;
    }
  }
  return Result;
}

namespace {

// Redirected or piped standard input: a read of 2 bytes gives 2 bytes (the console's line
// editor refuses so small a read).  The position is set back.
BOOLEAN StdInIsRedirected() {
  SHELL_FILE_HANDLE Handle = nullptr;
  if (EFI_ERROR(OpenFileWithAttributes(u">i", &Handle, EFI_FILE_MODE_READ, 0))) {
    return FALSE;
  }
  UINT64 Position = 0;
  UINT16 Probe = 0;
  UINTN Size = sizeof(Probe);
  const BOOLEAN Redirected = !EFI_ERROR(gShellProtocol->GetFilePosition(Handle, &Position)) &&
                             !EFI_ERROR(gShellProtocol->ReadFile(Handle, &Size, &Probe)) && Size == sizeof(Probe);
  (void)gShellProtocol->SetFilePosition(Handle, Position);
  return Redirected;
}

// A number argument of at least Minimum; FALSE (reported) when it is none.
BOOLEAN ReadNumber(const CHAR16 *Text, UINTN Minimum, UINTN *Value) {
  *Value = TextToUnsigned(Text);
  if (*Value != MAX_UINTN && *Value >= Minimum) {
    return TRUE;
  }
  Level2Print(STR_GEN_PARAM_INV, mParse, Text);
  return FALSE;
}

SHELL_STATUS OpenSource(const CHAR16 *Name, SHELL_FILE_HANDLE *Handle) {
  if (EFI_ERROR(OpenFileWithAttributes(Name, Handle, EFI_FILE_MODE_READ, 0))) {
    Level2Print(STR_GEN_FILE_OPEN_FAIL, mParse, Name);
    return SHELL_NOT_FOUND;
  }
  POOL_BUFFER<EFI_FILE_INFO> Info(GetFileInfoViaTable(*Handle));
  if (Info.Get() != nullptr && (Info.Get()->Attribute & EFI_FILE_DIRECTORY) != 0) {
    Level2Print(STR_GEN_NOT_A_FILE, mParse, Name);
    (void)gShellProtocol->CloseFile(*Handle);  // as below
    *Handle = nullptr;
    return SHELL_NOT_FOUND;
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS RunParse(LIST_LINK *Package) {
  const BOOLEAN FromStdIn = StdInIsRedirected();
  const UINTN Expected = FromStdIn ? 3 : 4;  // the command name counts
  const UINTN Count = CountPositionalParams(Package);
  if (Count != Expected) {
    Level2Print(Count < Expected ? STR_FILES_TOO_FEW : STR_GEN_TOO_MANY, mParse);
    return SHELL_INVALID_PARAMETER;
  }
  const UINTN First = FromStdIn ? 1 : 2;  // the table name's position
  UINTN Column = 0;
  UINTN TableInstance = mEveryInstance;
  UINTN CommandInstance = 1;
  const CHAR16 *TableText = GetParamValue(Package, u"-i");
  const CHAR16 *CommandText = GetParamValue(Package, u"-s");
  // Numbers that do not read are refused rather than matching nothing without a word.
  if (!ReadNumber(GetPositionalParam(Package, First + 1), 1, &Column) ||
      (TableText != nullptr && !ReadNumber(TableText, 0, &TableInstance)) ||
      (CommandText != nullptr && !ReadNumber(CommandText, 0, &CommandInstance))) {
    return SHELL_INVALID_PARAMETER;
  }
  const CHAR16 *Source = FromStdIn ? u">i" : GetPositionalParam(Package, 1);
  SHELL_FILE_HANDLE Handle = nullptr;
  RETURN_IF_SHELL_FAILED(OpenSource(Source, &Handle));
  // Standard input stays open for the shell that handed it over.
  SCOPE_GUARD Close([&] {
    if (!FromStdIn) {
      (void)gShellProtocol->CloseFile(Handle);  // read-only: nothing to lose
    }
  });
  return ParseSfoFile(Handle, GetPositionalParam(Package, First), Column, TableInstance, CommandInstance, FromStdIn);
}

}  // namespace

SHELL_STATUS EFIAPI ParseCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  // Without the shell's protocols nothing can be read.
  if (EFI_ERROR(ReinitShellLibrary()) || gShellProtocol == nullptr) {
    return SHELL_UNSUPPORTED;
  }
  return RunShellCommand(gLevel2Prologue, mParse, mParseFlags, kStartKeepsBinding, RunParse);
}
