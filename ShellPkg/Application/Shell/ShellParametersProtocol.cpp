// Argument splitting and the redirection of a command line's standard streams.
#include "ShellParametersProtocol.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/FileHandleLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PoolBuffer.h>
#include <Library/ScopeGuard.h>
#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/UnicodeCollation.h>

#include "FileHandleWrappers.h"
#include "ShellEnvVar.h"
#include "ShellGlobalState.h"
#include "ShellProtocol.h"

namespace {

constexpr CHAR16 kByteOrderMark = 0xFEFF;
constexpr EFI_STRING_ID kUnableToRedirect = 14;
constexpr EFI_STRING_ID kRedundantRedirection = 15;
constexpr UINT64 kCreateMode = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE;

bool IsBlankOrTab(CHAR16 Char) { return Char == u' ' || Char == u'\t'; }

// The first character of Set in String that no '^' escapes, or the terminator.
CHAR16 *FindUnescaped(CHAR16 *String, const CHAR16 *Set) {
  for (; *String != 0; String++) {
    if (*String == u'^') {
      if (String[1] == 0) {
        break;
      }
      String++;
      continue;
    }
    for (const CHAR16 *Wanted = Set; *Wanted != 0; Wanted++) {
      if (*String == *Wanted) {
        return String;
      }
    }
  }
  return String;
}

VOID TrimInPlace(CHAR16 *String) {
  UINTN Start = 0;
  while (IsBlankOrTab(String[Start])) {
    Start++;
  }
  UINTN Length = StrLen(String + Start);
  CopyMem(String, String + Start, (Length + 1) * sizeof(CHAR16));
  while (Length != 0 && IsBlankOrTab(String[Length - 1])) {
    String[--Length] = 0;
  }
}

// Carets go (the character behind each stays as it is); so do double quotes when asked.
VOID UnescapeArgument(CHAR16 *Text, BOOLEAN StripQuotation) {
  CHAR16 *Out = Text;
  for (CHAR16 *In = Text; *In != 0; In++) {
    if (*In == u'^' && In[1] != 0) {
      *Out++ = *++In;
      continue;
    }
    if (*In == u'"' && StripQuotation) {
      continue;
    }
    *Out++ = *In;
  }
  *Out = 0;
}

}  // namespace

EFI_STATUS NextArgument(CHAR16 **Walker, CHAR16 *Parameter, UINTN Length, BOOLEAN StripQuotation) {
  if (Walker == nullptr || *Walker == nullptr || Parameter == nullptr || Length < sizeof(CHAR16)) {
    return EFI_INVALID_PARAMETER;
  }
  CHAR16 *Start = *Walker;
  while (*Start == u' ') {
    Start++;
  }
  if (*Start == 0) {
    *Walker = nullptr;
    return EFI_INVALID_PARAMETER;
  }
  CHAR16 *End = FindUnescaped(Start, u" \"");
  while (*End == u'"') {
    CHAR16 *Closing = FindUnescaped(End + 1, u"\"");
    if (*Closing == 0) {
      *Walker = nullptr;
      return EFI_NOT_FOUND;
    }
    End = FindUnescaped(Closing + 1, u" \"");
  }
  UINTN Count = static_cast<UINTN>(End - Start);
  if (Count > Length / sizeof(CHAR16) - 1) {
    Count = Length / sizeof(CHAR16) - 1;
  }
  CopyMem(Parameter, Start, Count * sizeof(CHAR16));
  Parameter[Count] = 0;
  *Walker = End;
  UnescapeArgument(Parameter, StripQuotation);
  return EFI_SUCCESS;
}

EFI_STATUS SplitCommandLine(const CHAR16 *CommandLine, BOOLEAN StripQuotation, CHAR16 ***Argv, UINTN *Argc) {
  CHECK_OR_RETURN(Argv != NULL_POINTER && Argc != NULL_POINTER, EFI_INVALID_PARAMETER);
  *Argv = nullptr;
  *Argc = 0;
  if (CommandLine == nullptr || CommandLine[0] == 0) {
    return EFI_SUCCESS;
  }
  // The copy and the scratch buffer (written before it is read) share one block.
  const UINTN Size = StrSize(CommandLine);
  POOL_BUFFER<CHAR16> Line(AllocateBuffer(2 * Size));
  if (Line.Get() == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  CopyMem(Line.Get(), CommandLine, Size);
  CHAR16 *const Scratch = Line.Get() + Size / sizeof(CHAR16);
  TrimInPlace(Line.Get());
  // First pass: the count.  The walk ends with EFI_INVALID_PARAMETER when no argument is left,
  // with EFI_NOT_FOUND at an unbalanced double quote.
  UINTN Count = 0;
  EFI_STATUS Status = EFI_SUCCESS;
  for (CHAR16 *Walker = Line.Get(); !EFI_ERROR(Status = NextArgument(&Walker, Scratch, Size, TRUE));) {
    Count++;
  }
  if (Status == EFI_NOT_FOUND) {
    return EFI_INVALID_PARAMETER;
  }
  if (Count == 0) {
    return EFI_SUCCESS;
  }
  POOL_BUFFER<CHAR16 *> Vector(AllocateZeroedBuffer(Count * sizeof(CHAR16 *)));
  if (Vector.Get() == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  SCOPE_GUARD FreeStrings([&] {
    for (UINTN Index = 0; Index < Count; Index++) {
      if (Vector.Get()[Index] != nullptr) {
        FreeBuffer(Vector.Get()[Index]);
      }
    }
  });
  CHAR16 *Walker = Line.Get();
  for (UINTN Index = 0; Index < Count; Index++) {
    if (EFI_ERROR(NextArgument(&Walker, Scratch, Size, StripQuotation))) {
      return EFI_INVALID_PARAMETER;
    }
    Vector.Get()[Index] = static_cast<CHAR16 *>(AllocateBufferCopy(StrSize(Scratch), Scratch));
    if (Vector.Get()[Index] == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
  }
  FreeStrings.Cancel();
  *Argv = Vector.Release();
  *Argc = Count;
  return EFI_SUCCESS;
}

VOID RestoreArgv(EFI_SHELL_PARAMETERS_PROTOCOL *ShellParameters, CHAR16 ***OldArgv, UINTN *OldArgc) {
  if (ShellParameters->Argv != nullptr) {
    for (UINTN Index = 0; Index < ShellParameters->Argc; Index++) {
      if (ShellParameters->Argv[Index] != nullptr) {
        FreeBuffer(ShellParameters->Argv[Index]);
      }
    }
    FreeBuffer(ShellParameters->Argv);
  }
  ShellParameters->Argv = *OldArgv;
  ShellParameters->Argc = *OldArgc;
  *OldArgv = nullptr;
  *OldArgc = 0;
}

VOID UpdateTableCrc(EFI_TABLE_HEADER *Header) {
  UINT32 Crc = 0;
  Header->CRC32 = 0;
  if (!EFI_ERROR(gBS->CalculateCrc32(Header, Header->HeaderSize, &Crc))) {
    Header->CRC32 = Crc;
  }
}

EFI_STATUS WriteUnicodeTag(SHELL_FILE_HANDLE Handle) {
  CHAR16 Mark = kByteOrderMark;
  UINTN Size = sizeof(Mark);
  return WriteFileHandle(static_cast<EFI_FILE_PROTOCOL *>(Handle), &Size, &Mark);
}

namespace {

enum class TAG { Marked, Unmarked, Empty };

// What the file begins with; its position is left where it was.
[[nodiscard]] EFI_STATUS ReadTag(const CHAR16 *FileName, TAG *Tag) {
  EFI_SHELL_PROTOCOL *Shell = ShellInfoObject.NewEfiShellProtocol;
  SHELL_FILE_HANDLE Handle = nullptr;
  RETURN_IF_ERROR(Shell->OpenFileByName(FileName, &Handle, EFI_FILE_MODE_READ));
  SCOPE_GUARD Close([&] { (void)Shell->CloseFile(Handle); });  // read-only: nothing to lose
  UINT64 Position = 0;
  (void)Shell->GetFilePosition(Handle, &Position);  // a stream without one reads from where it is
  (void)Shell->SetFilePosition(Handle, 0);
  CHAR16 Mark = 0;
  UINTN Size = sizeof(Mark);
  const EFI_STATUS Status = Shell->ReadFile(Handle, &Size, &Mark);
  (void)Shell->SetFilePosition(Handle, Position);
  if (EFI_ERROR(Status) || Size == 0) {
    *Tag = TAG::Empty;
    return EFI_SUCCESS;
  }
  *Tag = Size == sizeof(Mark) && Mark == kByteOrderMark ? TAG::Marked : TAG::Unmarked;
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS FileHasUnicodeTag(const CHAR16 *FileName) {
  TAG Tag = TAG::Empty;
  RETURN_IF_ERROR(ReadTag(FileName, &Tag));
  return Tag == TAG::Marked ? EFI_SUCCESS : EFI_BUFFER_TOO_SMALL;
}

namespace {

// ---- The redirection request -------------------------------------------------------------

enum STREAM : UINT8 { StreamError, StreamOutput, StreamInput, StreamCount };

struct OPERATOR {
  const CHAR16 *Text;  // with one blank before and after
  STREAM Stream;
  BOOLEAN Variable;    // the target names a shell variable, else a file
  BOOLEAN Append;
  BOOLEAN Unicode;     // UCS-2 file text; FALSE for the 8-bit ("a") operators
};

// Longer operators first, so that a shorter one never matches inside them.
constexpr OPERATOR kOperators[] = {
    {u" 2>>v ", StreamError, TRUE, TRUE, TRUE},     {u" 1>>v ", StreamOutput, TRUE, TRUE, TRUE},
    {u" >>v ", StreamOutput, TRUE, TRUE, TRUE},     {u" >v ", StreamOutput, TRUE, FALSE, TRUE},
    {u" 1>>a ", StreamOutput, FALSE, TRUE, FALSE},  {u" 1>> ", StreamOutput, FALSE, TRUE, TRUE},
    {u" >> ", StreamOutput, FALSE, TRUE, TRUE},     {u" >>a ", StreamOutput, FALSE, TRUE, FALSE},
    {u" 1>a ", StreamOutput, FALSE, FALSE, FALSE},  {u" >a ", StreamOutput, FALSE, FALSE, FALSE},
    {u" 2>> ", StreamError, FALSE, TRUE, TRUE},     {u" 2>v ", StreamError, TRUE, FALSE, TRUE},
    {u" 1>v ", StreamOutput, TRUE, FALSE, TRUE},    {u" 2>a ", StreamError, FALSE, FALSE, FALSE},
    {u" 2> ", StreamError, FALSE, FALSE, TRUE},     {u" 1> ", StreamOutput, FALSE, FALSE, TRUE},
    {u" > ", StreamOutput, FALSE, FALSE, TRUE},     {u" < ", StreamInput, FALSE, FALSE, TRUE},
    {u" <a ", StreamInput, FALSE, FALSE, FALSE},    {u" <v ", StreamInput, TRUE, FALSE, TRUE},
};

struct TARGET {
  const OPERATOR *Operator;  // NULL: the stream is not redirected
  CHAR16 *Name;              // pool copy of the cleaned target
};

struct REQUEST {
  TARGET Targets[StreamCount];
  UINTN Earliest;  // where the first operator begins
  ~REQUEST() {
    for (TARGET &Target : Targets) {
      if (Target.Name != nullptr) {
        FreeBuffer(Target.Name);
      }
    }
  }
};

// The line with everything inside double quotes blanked out, so that no operator is seen there.
CHAR16 *MaskQuotedText(const CHAR16 *Line) {
  auto *Copy = static_cast<CHAR16 *>(AllocateBufferCopy(StrSize(Line), Line));
  if (Copy == nullptr) {
    return nullptr;
  }
  bool Quoted = false;
  for (CHAR16 *Walk = Copy; *Walk != 0; Walk++) {
    if (Walk[0] == u'^' && Walk[1] == u'"') {
      Walk++;
      if (Quoted) {
        Walk[-1] = Walk[0] = u' ';
      }
      continue;
    }
    if (*Walk == u'"') {
      Quoted = !Quoted;
      *Walk = u' ';
      continue;
    }
    if (Quoted) {
      *Walk = u' ';
    }
  }
  return Copy;
}

// The target's name from Text: inside the first pair of double quotes, or up to the next blank;
// a variable's also without the percent signs of %name%.
CHAR16 *CleanTarget(const CHAR16 *Text, BOOLEAN Variable) {
  while (IsBlankOrTab(*Text)) {
    Text++;
  }
  if (Variable && *Text == u'%') {
    Text++;
  }
  const CHAR16 *End = Text;
  if (*Text == u'"') {
    Text++;
    End = Text;
    while (*End != 0 && *End != u'"') {
      End++;
    }
  } else {
    while (*End != 0 && !IsBlankOrTab(*End) && !(Variable && *End == u'%')) {
      End++;
    }
  }
  return CopyTextPrefix(Text, static_cast<UINTN>(End - Text));
}

// The first place of Text in String, or NULL.
CHAR16 *FindOperator(CHAR16 *String, const CHAR16 *Text) {
  for (; *String != 0; String++) {
    UINTN Index = 0;
    while (Text[Index] != 0 && String[Index] == Text[Index]) {
      Index++;
    }
    if (Text[Index] == 0) {
      return String;
    }
  }
  return nullptr;
}

// Finds every operator in Masked (blanking each), fills Request from Line.  EFI_NOT_FOUND for
// an operator given twice, EFI_INVALID_PARAMETER for a stream redirected twice or an empty
// target.
[[nodiscard]] EFI_STATUS ParseRequest(const CHAR16 *Line, CHAR16 *Masked, REQUEST *Request) {
  Request->Earliest = StrLen(Line);
  // Every operator has its '>' or '<' second or third: none begins more than two characters
  // before the first of them, and a line without one has none.
  UINTN First = 0;
  while (Masked[First] != 0 && Masked[First] != u'>' && Masked[First] != u'<') {
    First++;
  }
  if (Masked[First] == 0) {
    return EFI_SUCCESS;
  }
  CHAR16 *const From = Masked + (First > 2 ? First - 2 : 0);
  for (const OPERATOR &Operator : kOperators) {
    CHAR16 *Found = FindOperator(From, Operator.Text);
    if (Found == nullptr) {
      continue;
    }
    const UINTN Length = StrLen(Operator.Text);
    SetMem16(Found, Length * sizeof(CHAR16), u' ');
    if (FindOperator(From, Operator.Text) != nullptr) {
      return EFI_NOT_FOUND;
    }
    TARGET &Target = Request->Targets[Operator.Stream];
    if (Target.Operator != nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    const UINTN Offset = static_cast<UINTN>(Found - Masked);
    Request->Earliest = Offset < Request->Earliest ? Offset : Request->Earliest;
    Target.Operator = &Operator;
    Target.Name = CleanTarget(Line + Offset + Length, Operator.Variable);
    if (Target.Name == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    if (Target.Name[0] == 0) {
      return EFI_INVALID_PARAMETER;
    }
  }
  return EFI_SUCCESS;
}

bool IsNulName(const CHAR16 *Name) {
  EFI_UNICODE_COLLATION_PROTOCOL *Collation = ShellCollation();
  if (Collation != nullptr) {
    return Collation->MetaiMatch(Collation, Name, u"NUL") || Collation->MetaiMatch(Collation, Name, u"NULL");
  }
  return ShellNamesEqual(Name, u"NUL") || ShellNamesEqual(Name, u"NULL");
}

// The normalised full path a file target stands for (a new string), so that two spellings of
// one file are seen as one.
CHAR16 *FullPathOf(const CHAR16 *Name) {
  bool HasMapping = false;
  for (const CHAR16 *Walk = Name; *Walk != 0; Walk++) {
    HasMapping = HasMapping || *Walk == u':';
  }
  CHAR16 *Full = HasMapping ? nullptr : MakeFullPathFromCurrentDirectory(Name);
  if (Full == nullptr) {
    Full = static_cast<CHAR16 *>(AllocateBufferCopy(StrSize(Name), Name));
  }
  return Full == nullptr ? nullptr : NormalizePathText(Full);
}

[[nodiscard]] EFI_STATUS CheckDistinctFiles(const REQUEST &Request) {
  CHAR16 *Paths[StreamCount] = {};
  SCOPE_GUARD Free([&] {
    for (CHAR16 *Path : Paths) {
      if (Path != nullptr) {
        FreeBuffer(Path);
      }
    }
  });
  for (UINTN Stream = 0; Stream < StreamCount; Stream++) {
    const TARGET &Target = Request.Targets[Stream];
    if (Target.Operator == nullptr) {
      continue;
    }
    Paths[Stream] = Target.Operator->Variable ? static_cast<CHAR16 *>(AllocateBufferCopy(StrSize(Target.Name),
                                                                                         Target.Name))
                                              : FullPathOf(Target.Name);
    if (Paths[Stream] == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    for (UINTN Earlier = 0; Earlier < Stream; Earlier++) {
      const TARGET &Other = Request.Targets[Earlier];
      if (Paths[Earlier] != nullptr && Other.Operator->Variable == Target.Operator->Variable &&
          ShellNamesEqual(Paths[Earlier], Paths[Stream])) {
        return EFI_INVALID_PARAMETER;
      }
    }
  }
  return EFI_SUCCESS;
}

// An output variable must be one the shell may write and not an existing non-volatile one.
bool WritableVariable(const CHAR16 *Name) {
  if (IsReadOnlyEnvName(Name)) {
    return false;
  }
  BOOLEAN Volatile = TRUE;
  return EFI_ERROR(EnvIsVolatile(Name, &Volatile)) || Volatile;
}

// Appending UCS-2 text needs a file that begins with the mark, appending 8-bit text one that
// does not; an empty or missing file takes either.
bool AppendFits(const TARGET &Target) {
  if (!Target.Operator->Append || Target.Operator->Variable || IsNulName(Target.Name) ||
      EFI_ERROR(CheckFileExists(Target.Name))) {
    return true;
  }
  TAG Tag = TAG::Empty;
  if (EFI_ERROR(ReadTag(Target.Name, &Tag))) {
    return true;  // the open below reports it
  }
  return Tag == TAG::Empty || (Tag == TAG::Marked) == static_cast<bool>(Target.Operator->Unicode);
}

[[nodiscard]] EFI_STATUS CheckRequest(const REQUEST &Request, const CHAR16 *Line, const SPLIT_LIST *Split) {
  RETURN_IF_ERROR(CheckDistinctFiles(Request));
  const TARGET &Input = Request.Targets[StreamInput];
  const TARGET &Output = Request.Targets[StreamOutput];
  if (Split != nullptr && ((Split->SplitStdIn != nullptr && Input.Operator != nullptr) ||
                           (Split->SplitStdOut != nullptr && Output.Operator != nullptr))) {
    return EFI_INVALID_PARAMETER;
  }
  const bool Connect = StrStr(Line, u"connect -r") != nullptr;
  constexpr STREAM kWritten[] = {StreamError, StreamOutput};
  for (STREAM Stream : kWritten) {
    const TARGET &Target = Request.Targets[Stream];
    if (Target.Operator == nullptr) {
      continue;
    }
    if (Connect || (Target.Operator->Variable && !WritableVariable(Target.Name)) || !AppendFits(Target)) {
      return EFI_INVALID_PARAMETER;
    }
  }
  return EFI_SUCCESS;
}

// ---- Opening -------------------------------------------------------------------------------

// An output file ready for writing: emptied unless appending, the mark in front of UCS-2 text,
// wrapped when the text is 8-bit.
[[nodiscard]] EFI_STATUS OpenOutputFile(const TARGET &Target, SHELL_FILE_HANDLE *Handle) {
  if (IsNulName(Target.Name)) {
    *Handle = &NulFile;
    return EFI_SUCCESS;
  }
  if (!Target.Operator->Append) {
    (void)ShellInfoObject.NewEfiShellProtocol->DeleteFileByName(Target.Name);  // a missing file is fine
  }
  SHELL_FILE_HANDLE File = nullptr;
  RETURN_IF_ERROR(OpenFileWithAttributes(Target.Name, &File, kCreateMode, 0));
  if (File == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  SCOPE_GUARD Close([&] { (void)ShellInfoObject.NewEfiShellProtocol->CloseFile(File); });
  UINT64 Size = 0;
  if (Target.Operator->Append) {
    RETURN_IF_ERROR(GetFileHandleSize(static_cast<EFI_FILE_PROTOCOL *>(File), &Size));
    RETURN_IF_ERROR(SetFileHandlePosition(static_cast<EFI_FILE_PROTOCOL *>(File), Size));
  }
  if (Target.Operator->Unicode && Size == 0) {
    RETURN_IF_ERROR(WriteUnicodeTag(File));
  }
  if (!Target.Operator->Unicode) {
    File = NewWrappedFile(static_cast<EFI_FILE_PROTOCOL *>(File));
    if (File == nullptr) {
      return EFI_OUT_OF_RESOURCES;  // the guard closes the real file
    }
  }
  Close.Cancel();
  *Handle = File;
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS OpenOutputVariable(const TARGET &Target, SHELL_FILE_HANDLE *Handle) {
  if (!Target.Operator->Append) {
    const EFI_STATUS Status = gRT->SetVariable(Target.Name, &SHELL_VARIABLE_VENDOR_GUID, 0, 0, nullptr);
    if (EFI_ERROR(Status) && Status != EFI_NOT_FOUND) {
      return Status;
    }
    (void)DropEnvFromList(Target.Name);  // EFI_NOT_FOUND when it was not listed
  }
  *Handle = NewVariableFile(Target.Name);
  return *Handle == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS OpenInput(const TARGET &Target, SHELL_FILE_HANDLE *Handle) {
  if (Target.Operator->Variable) {
    SHELL_FILE_HANDLE Variable = NewVariableFile(Target.Name);
    if (Variable == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    UINTN Size = 0;
    if (ReadFileHandle(static_cast<EFI_FILE_PROTOCOL *>(Variable), &Size, nullptr) != EFI_BUFFER_TOO_SMALL) {
      (void)CloseFileHandle(static_cast<EFI_FILE_PROTOCOL *>(Variable));  // nothing was written
      return EFI_INVALID_PARAMETER;  // a missing or empty variable is no input
    }
    *Handle = Variable;
    return EFI_SUCCESS;
  }
  if (IsNulName(Target.Name)) {
    *Handle = &NulFile;
    return EFI_SUCCESS;
  }
  SHELL_FILE_HANDLE File = nullptr;
  RETURN_IF_ERROR(OpenFileWithAttributes(Target.Name, &File, EFI_FILE_MODE_READ, 0));
  if (!Target.Operator->Unicode) {
    SHELL_FILE_HANDLE Wrapped = NewWrappedFile(static_cast<EFI_FILE_PROTOCOL *>(File));
    if (Wrapped == nullptr) {
      (void)ShellInfoObject.NewEfiShellProtocol->CloseFile(File);  // opened for reading only
      return EFI_OUT_OF_RESOURCES;
    }
    File = Wrapped;
  }
  *Handle = File;
  return EFI_SUCCESS;
}

// Makes Handle the record's stream and, through an adapter, the system table's console.  The
// console changes only once its adapter exists.
[[nodiscard]] EFI_STATUS PlaceStream(EFI_SHELL_PARAMETERS_PROTOCOL *ShellParameters, STREAM Stream,
                                     SHELL_FILE_HANDLE Handle) {
  switch (Stream) {
    case StreamInput: {
      ShellParameters->StdIn = Handle;
      EFI_HANDLE NewHandle = nullptr;
      EFI_SIMPLE_TEXT_INPUT_PROTOCOL *TextIn = NewFileTextIn(Handle, &NewHandle);
      if (TextIn == nullptr) {
        return EFI_OUT_OF_RESOURCES;
      }
      gST->ConIn = TextIn;
      gST->ConsoleInHandle = NewHandle;
      return EFI_SUCCESS;
    }
    case StreamOutput:
    case StreamError: {
      const bool Output = Stream == StreamOutput;
      (Output ? ShellParameters->StdOut : ShellParameters->StdErr) = Handle;
      EFI_HANDLE NewHandle = nullptr;
      EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *TextOut = NewFileTextOut(Handle, &NewHandle, Output ? gST->ConOut : gST->StdErr);
      if (TextOut == nullptr) {
        return EFI_OUT_OF_RESOURCES;
      }
      (Output ? gST->ConOut : gST->StdErr) = TextOut;
      (Output ? gST->ConsoleOutHandle : gST->StandardErrorHandle) = NewHandle;
      return EFI_SUCCESS;
    }
    default:
      return EFI_INVALID_PARAMETER;
  }
}

[[nodiscard]] EFI_STATUS OpenTarget(const TARGET &Target, SHELL_FILE_HANDLE *Handle) {
  if (Target.Operator->Stream == StreamInput) {
    return OpenInput(Target, Handle);
  }
  return Target.Operator->Variable ? OpenOutputVariable(Target, Handle) : OpenOutputFile(Target, Handle);
}

// In the order error, output, input; the first failure stops.  What was placed is undone by
// the caller's restore.
[[nodiscard]] EFI_STATUS OpenRequest(EFI_SHELL_PARAMETERS_PROTOCOL *ShellParameters, const REQUEST &Request) {
  constexpr STREAM kOrder[] = {StreamError, StreamOutput, StreamInput};
  for (STREAM Stream : kOrder) {
    const TARGET &Target = Request.Targets[Stream];
    if (Target.Operator == nullptr) {
      continue;
    }
    if (Stream == StreamInput) {
      StdInIsAscii = !Target.Operator->Variable && !Target.Operator->Unicode;
    }
    SHELL_FILE_HANDLE Handle = nullptr;
    RETURN_IF_ERROR(OpenTarget(Target, &Handle));
    const EFI_STATUS Status = PlaceStream(ShellParameters, Stream, Handle);
    if (EFI_ERROR(Status)) {
      return Status;  // the record holds Handle now: the restore closes it
    }
  }
  return EFI_SUCCESS;
}

const SPLIT_LIST *RunningStage() {
  LIST_LINK *Head = &ShellInfoObject.SplitList;
  if (Head->ForwardLink == nullptr || IsListEmpty(Head)) {
    return nullptr;
  }
  return BASE_CR(GetFirstNode(Head), SPLIT_LIST, Link);
}

// An operator given twice says so; every other failure (an open that finds no file included)
// is "Unable to redirect file."
VOID ReportFailure(BOOLEAN Redundant) {
  (void)PrintHiiStringAt(-1, -1, nullptr, Redundant ? kRedundantRedirection : kUnableToRedirect,
                         ShellInfoObject.CoreHiiHandle);  // the failure itself is what the caller acts on
}

[[nodiscard]] EFI_STATUS SetUp(EFI_SHELL_PARAMETERS_PROTOCOL *ShellParameters, CHAR16 *CommandLine,
                               BOOLEAN *Redundant) {
  POOL_BUFFER<CHAR16> Masked(MaskQuotedText(CommandLine));
  if (Masked.Get() == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  const SPLIT_LIST *Split = RunningStage();
  if (Split != nullptr) {
    ShellParameters->StdIn = Split->SplitStdIn != nullptr ? Split->SplitStdIn : ShellParameters->StdIn;
    ShellParameters->StdOut = Split->SplitStdOut != nullptr ? Split->SplitStdOut : ShellParameters->StdOut;
  }
  REQUEST Request = {};
  const EFI_STATUS Status = ParseRequest(CommandLine, Masked.Get(), &Request);
  *Redundant = Status == EFI_NOT_FOUND;
  RETURN_IF_ERROR(Status);
  RETURN_IF_ERROR(CheckRequest(Request, CommandLine, Split));
  RETURN_IF_ERROR(OpenRequest(ShellParameters, Request));
  CommandLine[Request.Earliest] = 0;
  return EFI_SUCCESS;
}

bool IsPipeFile(SHELL_FILE_HANDLE Handle) {
  const SPLIT_LIST *Split = RunningStage();
  return Split != nullptr && Handle != nullptr && (Handle == Split->SplitStdIn || Handle == Split->SplitStdOut);
}

VOID CloseUnlessSaved(SHELL_FILE_HANDLE *Current, SHELL_FILE_HANDLE Saved, bool PipeOwned) {
  if (*Current != Saved && *Current != nullptr && !PipeOwned) {
    (void)ShellInfoObject.NewEfiShellProtocol->CloseFile(*Current);  // the command line is over
  }
  *Current = Saved;
}

}  // namespace

EFI_STATUS SetUpRedirection(EFI_SHELL_PARAMETERS_PROTOCOL *ShellParameters, CHAR16 *CommandLine,
                            SYSTEM_TABLE_INFO *SystemTableInfo) {
  CHECK_OR_RETURN(ShellParameters != NULL_POINTER && CommandLine != NULL_POINTER && SystemTableInfo != NULL_POINTER,
                  EFI_INVALID_PARAMETER);
  *SystemTableInfo = {ShellParameters->StdIn, ShellParameters->StdOut, ShellParameters->StdErr,
                      gST->ConIn,             gST->ConsoleInHandle,    gST->ConOut,
                      gST->ConsoleOutHandle,  gST->StdErr,             gST->StandardErrorHandle};
  StdInIsAscii = FALSE;
  BOOLEAN Redundant = FALSE;
  const EFI_STATUS Status = SetUp(ShellParameters, CommandLine, &Redundant);
  if (EFI_ERROR(Status)) {
    (void)RestoreRedirection(ShellParameters, SystemTableInfo);  // always succeeds
    StdInIsAscii = FALSE;
    ReportFailure(Redundant);
    return Status;
  }
  UpdateTableCrc(&gST->Hdr);
  return EFI_SUCCESS;
}

EFI_STATUS RestoreRedirection(EFI_SHELL_PARAMETERS_PROTOCOL *ShellParameters,
                              const SYSTEM_TABLE_INFO *SystemTableInfo) {
  CHECK_OR_RETURN(ShellParameters != NULL_POINTER && SystemTableInfo != NULL_POINTER, EFI_INVALID_PARAMETER);
  CloseUnlessSaved(&ShellParameters->StdIn, SystemTableInfo->StdIn, IsPipeFile(ShellParameters->StdIn));
  CloseUnlessSaved(&ShellParameters->StdOut, SystemTableInfo->StdOut, IsPipeFile(ShellParameters->StdOut));
  CloseUnlessSaved(&ShellParameters->StdErr, SystemTableInfo->StdErr, false);
  if (gST->ConIn != SystemTableInfo->ConIn) {
    (void)FreeFileTextIn(gST->ConIn);  // an adapter of ours; its handle goes with it
    gST->ConIn = SystemTableInfo->ConIn;
    gST->ConsoleInHandle = SystemTableInfo->ConInHandle;
  }
  if (gST->ConOut != SystemTableInfo->ConOut) {
    (void)FreeFileTextOut(gST->ConOut);
    gST->ConOut = SystemTableInfo->ConOut;
    gST->ConsoleOutHandle = SystemTableInfo->ConOutHandle;
  }
  if (gST->StdErr != SystemTableInfo->ErrOut) {
    (void)FreeFileTextOut(gST->StdErr);
    gST->StdErr = SystemTableInfo->ErrOut;
    gST->StandardErrorHandle = SystemTableInfo->ErrOutHandle;
  }
  UpdateTableCrc(&gST->Hdr);
  return EFI_SUCCESS;
}
