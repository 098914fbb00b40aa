// The command-line processor: comments, expansion, pipes, classification and the run of one
// command with its redirection.
#include "ShellCommandLine.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PcdLib.h>
#include <Library/PoolBuffer.h>
#include <Library/PrintLib.h>
#include <Library/ScopeGuard.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellLib.h>
#include <Library/SortLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>

#include "ConsoleLogger.h"
#include "FileHandleWrappers.h"
#include "ShellEnvVar.h"
#include "ShellGlobalState.h"
#include "ShellParametersProtocol.h"
#include "ShellProtocol.h"
#include "ShellProtocolExecute.h"
#include "ShellScript.h"
#include "ShellStrings.h"

namespace {

bool IsBlank(CHAR16 Char) { return Char == u' ' || Char == u'\t'; }

bool Contains(const CHAR16 *Text, CHAR16 Char) {
  for (; *Text != 0; ++Text) {
    if (*Text == Char) {
      return true;
    }
  }
  return false;
}

// Messages the processor printed so far: a failure already explained is not reported again
// by the layers it passes on its way out.
UINTN mMessages = 0;

// Command lines running inside one another (scripts, Execute from an application): each level
// costs stack, which on firmware is far smaller than a host thread's.
UINTN mNesting = 0;
UINTN mOutermostFrame = 0;  // the address of the outermost level's frame, for the report

// TRUE while the line that runs is the text of an alias: its pipe stages do not expand their
// first word again, so an alias naming itself inside a pipe cannot recurse.
BOOLEAN mLineFromAlias = FALSE;

// FALSE when the message could not be printed, which only a shortage of pool does.
bool PrintCore(EFI_STRING_ID Id, const CHAR16 *Argument) {
  if (EFI_ERROR(PrintHiiStringAt(-1, -1, nullptr, Id, ShellInfoObject.CoreHiiHandle, Argument))) {
    return false;  // explains nothing
  }
  mMessages++;
  return true;
}

VOID ReportFailure(EFI_STATUS Status);

// The command name is no command: said, and lasterror 0xE; EFI_SUCCESS.  When not even that
// can be said the pool has run short, and the search that found nothing may have failed for
// that very reason: EFI_OUT_OF_RESOURCES, which the processor reports without the pool.
[[nodiscard]] EFI_STATUS ReportUnknown(const CHAR16 *Name) {
  if (!PrintCore(STR_SHELL_NOT_FOUND, Name)) {
    return EFI_OUT_OF_RESOURCES;
  }
  (void)SetLastErrorVariables(SHELL_NOT_FOUND);
  return EFI_SUCCESS;
}

// The first '|' of Line that pipes: not escaped, not inside double quotes.  A quote that is
// never closed quotes nothing, so the first '|' behind it pipes.  NULL when there is none.
const CHAR16 *FindPipe(const CHAR16 *Line) {
  bool Quoted = false;
  const CHAR16 *InOpenQuote = nullptr;  // the first '|' behind the quote now open
  for (const CHAR16 *Char = Line; *Char != 0; ++Char) {
    if (*Char == u'^') {
      if (Char[1] == 0) {
        break;
      }
      ++Char;
    } else if (*Char == u'"') {
      Quoted = !Quoted;
      InOpenQuote = nullptr;
    } else if (*Char == u'|') {
      if (!Quoted) {
        return Char;
      }
      InOpenQuote = InOpenQuote == nullptr ? Char : InOpenQuote;
    }
  }
  return Quoted ? InOpenQuote : nullptr;
}

// Where the stage behind the pipe at Pipe begins: behind "|a" when the 'a' stands alone.
const CHAR16 *BehindPipe(const CHAR16 *Pipe, BOOLEAN *Unicode) {
  const CHAR16 *Next = Pipe + 1;
  *Unicode = !(Next[0] == u'a' && (Next[1] == 0 || IsBlank(Next[1])));
  return *Unicode ? Next : Next + 1;
}

// The first argument of Line (quotes stripped) in a new buffer; NULL when Line has none or
// the pool is exhausted (*Status says which).
CHAR16 *FirstArgument(const CHAR16 *Line, EFI_STATUS *Status) {
  const UINTN Size = StrSize(Line);
  POOL_BUFFER<CHAR16> Copy(AllocateBufferCopy(Size, Line));
  POOL_BUFFER<CHAR16> Argument(AllocateZeroedBuffer(Size));
  if (Copy.Get() == nullptr || Argument.Get() == nullptr) {
    *Status = EFI_OUT_OF_RESOURCES;
    return nullptr;
  }
  CHAR16 *Walker = Copy.Get();
  *Status = NextArgument(&Walker, Argument.Get(), Size, TRUE);
  return EFI_ERROR(*Status) ? nullptr : Argument.Release();
}

// ---- Expansion ---------------------------------------------------------------------------

bool IsNameChar(CHAR16 Char) {
  return (Char >= u'0' && Char <= u'9') || (Char >= u'A' && Char <= u'Z') || (Char >= u'a' && Char <= u'z') ||
         Char == u'_';
}

// A name an undefined reference may have: name characters, the first no digit.
bool IsReferenceName(const CHAR16 *Name, UINTN Length) {
  if (Length == 0 || (Name[0] >= u'0' && Name[0] <= u'9')) {
    return false;
  }
  for (UINTN Index = 0; Index < Length; ++Index) {
    if (!IsNameChar(Name[Index])) {
      return false;
    }
  }
  return true;
}

// The value of the variable named by the Length characters at Name (case-sensitive), or NULL.
const CHAR16 *VariableValue(const CHAR16 *Name, UINTN Length) {
  for (const LIST_LINK *Link = gShellEnvList.ForwardLink; Link != &gShellEnvList; Link = Link->ForwardLink) {
    const ENV_NODE *Node = BASE_CR(Link, ENV_NODE, Link);
    if (StrnCompare(Node->Key, Name, Length) == 0 && Node->Key[Length] == 0) {
      return Node->Value;
    }
  }
  return nullptr;
}

// The running script's loop variable written at Text (such as %a), or NULL.
const ALIAS_RECORD *LoopVariableAt(const CHAR16 *Text) {
  const SCRIPT_FILE_RECORD *Script = GetRunningScript();
  if (Script == nullptr) {
    return nullptr;
  }
  for (const LIST_LINK *Link = Script->LoopVariables.ForwardLink; Link != &Script->LoopVariables;
       Link = Link->ForwardLink) {
    const ALIAS_RECORD *Variable = BASE_CR(Link, ALIAS_RECORD, Link);
    if (StrnCompare(Text, Variable->Alias, StrLen(Variable->Alias)) == 0) {
      return Variable;
    }
  }
  return nullptr;
}

// The next '%' behind From that no '^' escapes, or NULL.
const CHAR16 *NextPercent(const CHAR16 *From) {
  for (const CHAR16 *Char = From; *Char != 0; ++Char) {
    if (*Char == u'%' && Char[-1] != u'^') {
      return Char;
    }
  }
  return nullptr;
}

bool HasQuote(const CHAR16 *From, const CHAR16 *To) {
  for (const CHAR16 *Char = From; Char < To; ++Char) {
    if (*Char == u'"') {
      return true;
    }
  }
  return false;
}

// Writes the expansion of Source to Out (when not NULL) and returns its length in characters.
// One pass: what a value brings is copied as it stands and never looked at again, so the
// first pass measures exactly what the second writes.
UINTN ExpandVariables(const CHAR16 *Source, CHAR16 *Out) {
  UINTN Length = 0;
  auto Emit = [&](const CHAR16 *Text, UINTN Count) {
    if (Out != nullptr) {
      CopyMem(Out + Length, Text, Count * sizeof(CHAR16));
    }
    Length += Count;
  };
  // Undefined references are removed only while no quote is left open for good: behind an
  // unterminated quote they stay.
  const CHAR16 *OpenForGood = nullptr;
  UINTN Quotes = 0;
  for (const CHAR16 *Char = Source; *Char != 0; ++Char) {
    if (*Char == u'"' && (Char == Source || Char[-1] != u'^')) {
      OpenForGood = (Quotes++ % 2 == 0) ? Char : nullptr;
    }
  }
  bool Removing = true;
  const CHAR16 *NoRemovalAt = nullptr;  // the closing '%' of a pair that named nothing
  const CHAR16 *Char = Source;
  while (*Char != 0) {
    if (Char[0] == u'^' && Char[1] == u'%') {
      Emit(u"%", 1);
      Char += 2;
      continue;
    }
    if (Char[0] == u'^' && Char[1] == u'^' && Char[2] == u'%') {
      Emit(Char, 3);  // the percent sign is escaped and its caret stays
      Char += 3;
      continue;
    }
    if (*Char == u'"' && Char == OpenForGood) {
      Removing = false;
    }
    if (*Char != u'%') {
      Emit(Char, 1);
      ++Char;
      continue;
    }
    const CHAR16 *Close = NextPercent(Char + 1);
    const UINTN NameLength = Close != nullptr ? static_cast<UINTN>(Close - Char - 1) : 0;
    const CHAR16 *Value = Close != nullptr ? VariableValue(Char + 1, NameLength) : nullptr;
    if (Value != nullptr) {
      Emit(Value, StrLen(Value));
      Char = Close + 1;
      continue;
    }
    if (const ALIAS_RECORD *Loop = LoopVariableAt(Char)) {
      Emit(Loop->CommandString, StrLen(Loop->CommandString));
      Char += StrLen(Loop->Alias);
      continue;
    }
    if (Close != nullptr && Removing && Char != NoRemovalAt && !HasQuote(Char, Close)) {
      if (IsReferenceName(Char + 1, NameLength)) {
        Char = Close + 1;
        continue;
      }
      NoRemovalAt = Close;
    }
    Emit(Char, 1);
    ++Char;
  }
  if (Out != nullptr) {
    Out[Length] = 0;
  }
  return Length;
}

// Replaces the first word of *Line by its alias, unless it is a command.  *Expanded (when
// given) says whether it was replaced.
[[nodiscard]] EFI_STATUS ExpandAlias(CHAR16 **Line, BOOLEAN *Expanded = nullptr) {
  CHAR16 *Blank = *Line;
  while (*Blank != 0 && *Blank != u' ') {
    ++Blank;
  }
  POOL_BUFFER<CHAR16> Word(CopyTextPrefix(*Line, static_cast<UINTN>(Blank - *Line)));
  if (Word.Get() == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (IsCommandKnown(Word.Get())) {
    return EFI_SUCCESS;
  }
  const CHAR16 *Alias = EfiShellGetAlias(Word.Get(), nullptr);
  if (Alias == nullptr) {
    return EFI_SUCCESS;
  }
  CHAR16 *Replaced = CatPrintToNewString(nullptr, u"%s%s", Alias, Blank);
  if (Replaced == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  FreeBuffer(*Line);
  *Line = Replaced;
  if (Expanded != nullptr) {
    *Expanded = TRUE;
  }
  return EFI_SUCCESS;
}

// TRUE when an argument of Line begins with "-?".
bool AsksForHelp(const CHAR16 *Line) {
  if (StrStr(Line, u"?") == nullptr) {
    return false;
  }
  const UINTN Size = StrSize(Line);
  POOL_BUFFER<CHAR16> Copy(AllocateBufferCopy(Size, Line));
  POOL_BUFFER<CHAR16> Argument(AllocateZeroedBuffer(Size));
  if (Copy.Get() == nullptr || Argument.Get() == nullptr) {
    return false;
  }
  for (CHAR16 *Walker = Copy.Get(); !EFI_ERROR(NextArgument(&Walker, Argument.Get(), Size, TRUE));) {
    if (Argument.Get()[0] == u'-' && Argument.Get()[1] == u'?') {
      return true;
    }
  }
  return false;
}

// A line with an argument "-?" becomes "help " and the line.
[[nodiscard]] EFI_STATUS ApplyHelp(CHAR16 **Line) {
  (void)TrimBlanksAndTabs(*Line);
  if (!AsksForHelp(*Line)) {
    return EFI_SUCCESS;
  }
  CHAR16 *WithHelp = CatPrintToNewString(nullptr, u"help %s", *Line);
  if (WithHelp == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  FreeBuffer(*Line);
  *Line = WithHelp;
  return EFI_SUCCESS;
}

// The alias and help steps, which every pipe stage takes again for its own first word (unless
// the whole line came from an alias).
[[nodiscard]] EFI_STATUS ExpandWords(CHAR16 **Line, BOOLEAN Help) {
  (void)TrimBlanksAndTabs(*Line);
  if (!mLineFromAlias) {
    RETURN_IF_ERROR(ExpandAlias(Line));
  }
  return Help ? ApplyHelp(Line) : TrimBlanksAndTabs(*Line);
}

// The first '#' that is not written "^#" ends the line.
VOID CutComment(CHAR16 *Line) {
  for (CHAR16 *Char = Line; *Char != 0; ++Char) {
    if (Char[0] == u'^' && Char[1] == u'#') {
      ++Char;
    } else if (*Char == u'#') {
      *Char = 0;
      return;
    }
  }
}

// ---- Running -----------------------------------------------------------------------------

const SPLIT_LIST *RunningSplit() {
  const LIST_LINK *Head = &ShellInfoObject.SplitList;
  return IsListEmpty(Head) ? nullptr : BASE_CR(Head->ForwardLink, SPLIT_LIST, Link);
}

// A copy of Line without the caret of each "^#".
CHAR16 *UnescapeHashes(const CHAR16 *Line) {
  CHAR16 *Copy = CloneWideString(Line);
  if (Copy == nullptr) {
    return nullptr;
  }
  CHAR16 *Out = Copy;
  for (const CHAR16 *In = Copy; *In != 0; ++In) {
    if (!(In[0] == u'^' && In[1] == u'#')) {
      *Out++ = *In;
    }
  }
  *Out = 0;
  return Copy;
}

[[nodiscard]] EFI_STATUS RunInternal(EFI_SHELL_PARAMETERS_PROTOCOL *Parameters, const CHAR16 *Line,
                                     const CHAR16 *Name, UINT64 *ExitCode) {
  POOL_BUFFER<CHAR16> Copy(UnescapeHashes(Line));
  if (Copy.Get() == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  CHAR16 **SavedArgv = Parameters->Argv;
  UINTN SavedArgc = Parameters->Argc;
  CHAR16 **Argv = nullptr;
  UINTN Argc = 0;
  RETURN_IF_ERROR(SplitCommandLine(Copy.Get(), TRUE, &Argv, &Argc));
  Parameters->Argv = Argv;
  Parameters->Argc = Argc;
  SCOPE_GUARD PutArgvBack([&] { RestoreArgv(Parameters, &SavedArgv, &SavedArgc); });

  const SHELL_COMMAND_RECORD *Command = FindRegisteredCommand(Name);
  EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *Dynamic = Command == nullptr ? FindDynamicCommand(Name) : nullptr;
  if (Command == nullptr && Dynamic == nullptr) {
    return EFI_NOT_FOUND;
  }
  const UINTN Writes = ConsoleLoggerWrites();
  const SHELL_STATUS Status = Command != nullptr ? Command->CommandHandler(nullptr, gST)
                                                 : Dynamic->Handler(Dynamic, gST, gShellParameters, gShellProtocol);
  // A command that ran short of pool without a word (its own message needs pool too) failed
  // further than an ordinary failure: reported here, it ends the script like a failing line.
  const bool Unexplained = Status == SHELL_OUT_OF_RESOURCES && ConsoleLoggerWrites() == Writes;
  if (ExitCode != nullptr) {
    *ExitCode = Status == SHELL_SUCCESS ? 0 : (MAX_BIT | Status);
  }
  if (Command != nullptr && Command->CanAffectLastError) {
    (void)SetLastErrorVariables(Status);
  }
  if (IsShellExitPending()) {
    return static_cast<EFI_STATUS>(Status);  // the exit's own code; no error to report
  }
  if (Unexplained) {
    return EFI_OUT_OF_RESOURCES;  // reported by RunRedirected
  }
  const bool Control = IsScriptControlCommand(Name);
  const bool InScript = GetRunningScript() != nullptr;
  if (Control && Status == SHELL_OUT_OF_RESOURCES) {
    return EFI_OUT_OF_RESOURCES;  // a shortage, not the script's own mistake
  }
  if ((Status != SHELL_SUCCESS && Control) || (InScript && Status == SHELL_ABORTED)) {
    return EFI_ABORTED;
  }
  return EFI_SUCCESS;  // an ordinary failure is in lasterror; it ends no script
}

// The file a script or application name stands for, in a new string; NULL when none.
CHAR16 *FileOfCommand(const CHAR16 *Name) {
  if (StrStr(Name, u":") != nullptr && IsRegularFile(Name) == EFI_SUCCESS) {
    return CloneWideString(Name);
  }
  return LocateFileOnPathWithExtensions(Name);
}

[[nodiscard]] EFI_STATUS RunApplication(const CHAR16 *File, const CHAR16 *Line, UINT64 *ExitCode) {
  POOL_BUFFER<EFI_DEVICE_PATH_PROTOCOL> Path(EfiShellGetDevicePathFromFilePath(File));
  if (Path.Get() == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_STATUS Started = EFI_SUCCESS;
  const EFI_STATUS Status = RunImage(gImageHandle, Path.Get(), Line, nullptr, &Started);
  const UINT32 Code = static_cast<UINT32>(EFI_ERROR(Status) ? Status : Started);
  if (ExitCode != nullptr) {
    *ExitCode = Code;
  }
  (void)SetLastErrorVariables(Code);
  return Status;
}

[[nodiscard]] EFI_STATUS RunKind(EFI_SHELL_PARAMETERS_PROTOCOL *Parameters, COMMAND_KIND Kind, const CHAR16 *Line,
                                 const CHAR16 *Name, UINT64 *ExitCode) {
  if (Kind == InternalCommand) {
    return RunInternal(Parameters, Line, Name, ExitCode);
  }
  POOL_BUFFER<CHAR16> File(FileOfCommand(Name));
  if (File.Get() == nullptr) {
    return EFI_NOT_FOUND;  // gone since it was classified
  }
  if (IsDirectoryPath(File.Get()) == EFI_SUCCESS) {
    return ReportUnknown(Name);  // a folder is no program: nothing is loaded
  }
  if (Kind == Application) {
    return RunApplication(File.Get(), Line, ExitCode);
  }
  if (IsRegularFile(File.Get()) != EFI_SUCCESS) {
    return EFI_INVALID_PARAMETER;
  }
  // A script that a failure of the shell's own ended (a shortage, a line too long or nested
  // too deep) gives that failure as its exit code (the start file's with -exit); its caller
  // goes on.  A failing script-control command or a break (EFI_ABORTED) is the script's own
  // end, already reported, and gives none.
  EFI_STATUS Ended = EFI_SUCCESS;
  const EFI_STATUS Status = RunScriptFromFile(File.Get(), Line, Parameters, &Ended);
  if (ExitCode != nullptr && EFI_ERROR(Ended) && Ended != EFI_ABORTED) {
    *ExitCode = Ended;
  }
  return Status;
}

// With the string package's text; when the pool is too short for that, the same text is
// formatted on the stack and written straight to the console, so a shortage is never silent.
VOID ReportFailure(EFI_STATUS Status) {
  mMessages++;
  const SCRIPT_FILE_RECORD *Script = GetRunningScript();
  const bool InScript = Script != nullptr && Script->CurrentCommand != nullptr;
  const UINTN Line = InScript ? Script->CurrentCommand->LineNumber : 0;
  const EFI_STATUS Printed =
    InScript ? PrintHiiStringAt(-1, -1, nullptr, STR_SHELL_ERROR_SCRIPT, ShellInfoObject.CoreHiiHandle, Status, Line)
             : PrintHiiStringAt(-1, -1, nullptr, STR_SHELL_ERROR, ShellInfoObject.CoreHiiHandle, Status);
  if (!EFI_ERROR(Printed)) {
    return;
  }
  CHAR16 Text[96];
  if (InScript) {
    (void)FormatWideStr(Text, sizeof(Text), u"Script Error Status: %r (line number %d)\r\n", Status, Line);
  } else {
    (void)FormatWideStr(Text, sizeof(Text), u"Command Error Status: %r\r\n", Status);
  }
  (void)gST->ConOut->OutputString(gST->ConOut, Text);  // nothing more to do when even this fails
}

// Internal commands, scripts and applications: with the line's redirection in force.
[[nodiscard]] EFI_STATUS RunRedirected(CHAR16 *Line, COMMAND_KIND Kind, const CHAR16 *Name, UINT64 *ExitCode) {
  EFI_SHELL_PARAMETERS_PROTOCOL *Parameters = ShellInfoObject.NewShellParametersProtocol;
  if (Parameters == nullptr) {
    ReportFailure(EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  SYSTEM_TABLE_INFO Saved = {};
  EFI_STATUS Status = SetUpRedirection(Parameters, Line, &Saved);
  if (EFI_ERROR(Status)) {
    ReportFailure(Status);
    return Status;
  }
  (void)TrimBlanksAndTabs(Line);
  const UINTN Messages = mMessages;
  Status = RunKind(Parameters, Kind, Line, Name, ExitCode);
  if (EFI_ERROR(Status) && mMessages == Messages) {
    ReportFailure(Status);
  }
  (void)RestoreRedirection(Parameters, &Saved);  // always succeeds
  return Status;
}

// A current directory whose folder went away (deleted by the command) is forgotten; one that
// could not be looked at (a shortage) is kept.
VOID ForgetVanishedDirectory() {
  const CHAR16 *Current = EfiShellGetCurDir(nullptr);
  if (Current != nullptr && CheckFileExists(Current) == EFI_NOT_FOUND) {
    (void)SetEnvInternal(u"cwd", nullptr, TRUE);  // deleting cannot be refused
    gCurrentMapping = nullptr;
  }
}

// One command without a pipe, already expanded.
[[nodiscard]] EFI_STATUS RunCommand(CHAR16 *Line, UINT64 *ExitCode) {
  EFI_STATUS Status = EFI_SUCCESS;
  POOL_BUFFER<CHAR16> Name(FirstArgument(Line, &Status));
  if (Name.Get() == nullptr) {
    if (Status == EFI_OUT_OF_RESOURCES) {
      return Status;
    }
    return ReportUnknown(Line);
  }
  const COMMAND_KIND Kind = ClassifyCommandName(Name.Get());
  switch (Kind) {
    case DriveChange:
      Status = EfiShellSetCurDir(nullptr, Name.Get());
      if (EFI_ERROR(Status)) {
        PrintCore(STR_SHELL_INVALID_MAPPING, Name.Get());
      }
      break;
    case UnknownCommand:
      Status = ReportUnknown(Name.Get());
      break;
    default:
      Status = RunRedirected(Line, Kind, Name.Get(), ExitCode);
      break;
  }
  ForgetVanishedDirectory();
  return Status;
}

// Every stage but the last must name something that runs; otherwise no stage runs.
[[nodiscard]] EFI_STATUS CheckStages(const CHAR16 *Line) {
  for (const CHAR16 *Stage = Line, *Pipe = FindPipe(Line); Pipe != nullptr; Pipe = FindPipe(Stage)) {
    CHAR16 *Text = CopyTextPrefix(Stage, static_cast<UINTN>(Pipe - Stage));
    if (Text == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    const EFI_STATUS Expanded = ExpandWords(&Text, FALSE);
    POOL_BUFFER<CHAR16> Owned(Text);
    RETURN_IF_ERROR(Expanded);
    if (Owned.Get()[0] == 0) {
      return EFI_SUCCESS;  // the pipeline refuses an empty side
    }
    EFI_STATUS Status = EFI_SUCCESS;
    POOL_BUFFER<CHAR16> Name(FirstArgument(Owned.Get(), &Status));
    if (Status == EFI_OUT_OF_RESOURCES) {
      return Status;
    }
    if (Name.Get() == nullptr || ClassifyCommandName(Name.Get()) == UnknownCommand) {
      RETURN_IF_ERROR(ReportUnknown(Name.Get() != nullptr ? Name.Get() : Owned.Get()));
      return EFI_NOT_FOUND;
    }
    BOOLEAN Unicode = TRUE;
    Stage = BehindPipe(Pipe, &Unicode);
  }
  return EFI_SUCCESS;
}

// An expanded line: its pipes, or its one command.
[[nodiscard]] EFI_STATUS RunExpanded(CHAR16 *Line, UINT64 *ExitCode) {
  if (FindPipe(Line) == nullptr) {
    return RunCommand(Line, ExitCode);
  }
  RETURN_IF_ERROR(CheckStages(Line));
  const SPLIT_LIST *Enclosing = RunningSplit();
  const EFI_STATUS Status = RunPipeline(Line, Enclosing != nullptr ? Enclosing->SplitStdIn : nullptr,
                                        Enclosing != nullptr ? Enclosing->SplitStdOut : nullptr);
  if (EFI_ERROR(Status)) {
    PrintCore(STR_SHELL_INVALID_SPLIT, nullptr);
  }
  return Status;
}

// One side of a pipe: its text is already expanded; only its own first word's alias and the
// help form remain.
[[nodiscard]] EFI_STATUS RunStage(const CHAR16 *Text) {
  CHAR16 *Line = CloneWideString(Text);
  if (Line == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  const EFI_STATUS Expanded = ExpandWords(&Line, FindPipe(Line) == nullptr);
  POOL_BUFFER<CHAR16> Owned(Line);
  RETURN_IF_ERROR(Expanded);
  if (Owned.Get()[0] == 0) {
    return EFI_SUCCESS;
  }
  return RunExpanded(Owned.Get(), nullptr);
}

}  // namespace

// ---- Failure reports ---------------------------------------------------------------------

UINTN CommandLineMessages() { return mMessages; }

VOID ReportCommandLineFailure(EFI_STATUS Status) { ReportFailure(Status); }

// ---- Text routines -----------------------------------------------------------------------

CHAR16 *FindFirstUnescapedChar(CHAR16 *String, const CHAR16 *Set, CHAR16 Escape) {
  CHECK_OR_RETURN(String != NULL_POINTER && Set != NULL_POINTER, nullptr);
  for (; *String != 0; ++String) {
    if (*String == Escape) {
      if (String[1] == 0) {
        break;
      }
      ++String;
    } else if (Contains(Set, *String)) {
      return String;
    }
  }
  return String;
}

CHAR16 *FindNextUnescaped(CHAR16 *String, const CHAR16 *Pattern) {
  if (String == nullptr) {
    return nullptr;
  }
  for (CHAR16 *Found = StrStr(String, Pattern); Found != nullptr; Found = StrStr(Found + 1, Pattern)) {
    if (Found == String || Found[-1] != u'^') {
      return Found;
    }
  }
  return nullptr;
}

EFI_STATUS TrimBlanksAndTabs(CHAR16 *String) {
  CHECK_OR_RETURN(String != NULL_POINTER, EFI_INVALID_PARAMETER);
  UINTN Start = 0;
  while (IsBlank(String[Start])) {
    ++Start;
  }
  UINTN End = StrLen(String);
  while (End > Start && IsBlank(String[End - 1])) {
    --End;
  }
  CopyMem(String, String + Start, (End - Start) * sizeof(CHAR16));
  String[End - Start] = 0;
  return EFI_SUCCESS;
}

BOOLEAN NamesEqualNoCase(const CHAR16 *First, const CHAR16 *Second) {
  return CompareStringsNoCase(&First, &Second) == 0;
}

BOOLEAN IsScriptControlCommand(const CHAR16 *Name) {
  static constexpr const CHAR16 *kNames[] = {u"for", u"endfor", u"if", u"else", u"endif", u"goto"};
  for (const CHAR16 *Control : kNames) {
    if (NamesEqualNoCase(Name, Control)) {
      return TRUE;
    }
  }
  return FALSE;
}

BOOLEAN HasUnquotedPipe(const CHAR16 *Line) { return Line != nullptr && FindPipe(Line) != nullptr; }

EFI_STATUS SetLastErrorText(UINT64 Code) {
  CHAR16 Text[24];  // "0x" and sixteen digits
  FormatWideStr(Text, sizeof(Text), u"0x%Lx", Code);
  (void)SetEnvInternal(u"debuglasterror", Text, TRUE);  // volatile writes of plain values
  (void)SetEnvInternal(u"lasterror", Text, TRUE);
  return EFI_SUCCESS;
}

EFI_STATUS SetLastErrorVariables(UINT32 Code) { return SetLastErrorText(Code); }

COMMAND_KIND ClassifyCommandName(const CHAR16 *Name) {
  if (IsCommandKnown(Name)) {
    return InternalCommand;
  }
  const UINTN Length = StrLen(Name);
  if (Length != 0 && Name[Length - 1] == u':') {
    const bool Plain = !Contains(Name, u' ') && FindFirstUnescapedChar(const_cast<CHAR16 *>(Name), u":", 0) == Name + Length - 1;
    return Plain ? DriveChange : UnknownCommand;
  }
  POOL_BUFFER<CHAR16> Found(LocateFileOnPathWithExtensions(Name));
  if (Found.Get() == nullptr) {
    return UnknownCommand;
  }
  const UINTN FoundLength = StrLen(Found.Get());
  if (FoundLength <= 4) {
    return Application;
  }
  const CHAR16 *Extension = Found.Get() + FoundLength - 4;
  return NamesEqualNoCase(Extension, u".NSH") ? ScriptFile : Application;
}

// ---- Expansion and running ---------------------------------------------------------------

EFI_STATUS ExpandCommandLine(CHAR16 **Line) {
  BOOLEAN FromAlias = FALSE;
  return ExpandCommandLineFrom(Line, &FromAlias);
}

EFI_STATUS ExpandCommandLineFrom(CHAR16 **Line, BOOLEAN *FromAlias) {
  CHECK_OR_RETURN(Line != NULL_POINTER && *Line != NULL_POINTER, EFI_INVALID_PARAMETER);
  SCOPE_GUARD DropLine([&] {
    if (*Line != nullptr) {
      FreeBuffer(*Line);
      *Line = nullptr;
    }
  });
  (void)TrimBlanksAndTabs(*Line);
  *FromAlias = FALSE;
  RETURN_IF_ERROR(ExpandAlias(Line, FromAlias));
  // A line that would expand beyond what the string routines take is refused before it
  // reaches them.
  const UINTN Length = ExpandVariables(*Line, nullptr);
  if (Length >= PcdGet32(PcdMaximumUnicodeStringLength)) {
    return EFI_BAD_BUFFER_SIZE;
  }
  CHAR16 *Expanded = static_cast<CHAR16 *>(AllocateBuffer((Length + 1) * sizeof(CHAR16)));
  if (Expanded == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  (void)ExpandVariables(*Line, Expanded);
  FreeBuffer(*Line);
  *Line = Expanded;
  // With a pipe, each stage asks for help on its own.
  RETURN_IF_ERROR(FindPipe(*Line) == nullptr ? ApplyHelp(Line) : TrimBlanksAndTabs(*Line));
  DropLine.Cancel();
  return EFI_SUCCESS;
}

EFI_STATUS RunPipeline(const CHAR16 *Line, SHELL_FILE_HANDLE StageIn, SHELL_FILE_HANDLE StageOut) {
  CHECK_OR_RETURN(Line != NULL_POINTER, EFI_INVALID_PARAMETER);
  const CHAR16 *Pipe = FindPipe(Line);
  if (Pipe == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  BOOLEAN Unicode = TRUE;
  const CHAR16 *RightStart = BehindPipe(Pipe, &Unicode);
  POOL_BUFFER<CHAR16> Left(CopyTextPrefix(Line, static_cast<UINTN>(Pipe - Line)));
  POOL_BUFFER<CHAR16> Right(CloneWideString(RightStart));
  if (Left.Get() == nullptr || Right.Get() == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  (void)TrimBlanksAndTabs(Left.Get());
  (void)TrimBlanksAndTabs(Right.Get());
  if (Left.Get()[0] == 0 || Right.Get()[0] == 0) {
    return EFI_INVALID_PARAMETER;  // a pipe needs a command on either side
  }
  POOL_BUFFER<SPLIT_LIST> Split(AllocateZeroedBuffer(sizeof(SPLIT_LIST)));
  EFI_FILE_PROTOCOL *Memory = NewMemoryFile(Unicode);
  if (Split.Get() == nullptr || Memory == nullptr) {
    if (Memory != nullptr) {
      (void)Memory->Close(Memory);  // empty: nothing to lose
    }
    return EFI_OUT_OF_RESOURCES;
  }
  Split.Get()->SplitStdIn = StageIn;
  Split.Get()->SplitStdOut = Memory;
  PrependListEntry(&ShellInfoObject.SplitList, &Split.Get()->Link);
  SCOPE_GUARD Unlink([&] {
    UnlinkListEntry(&Split.Get()->Link);
    (void)EfiShellCloseFile(Memory);  // a memory file: closing frees it
  });

  EFI_STATUS Status = RunStage(Left.Get());
  // Turned round: the right side reads what the left wrote and writes where the whole
  // pipeline writes.
  Split.Get()->SplitStdIn = Memory;
  Split.Get()->SplitStdOut = StageOut;
  (void)EfiShellSetFilePosition(Memory, 0);  // a memory file can always be rewound
  // A pending exit (exit, or exit /b, on the left) leaves the right side unrun.
  if (!EFI_ERROR(Status) && !IsShellExitPending()) {
    Status = RunStage(Right.Get());
  }
  return Status;
}

EFI_STATUS RunCommandLine(const CHAR16 *CommandLine, UINT64 *ExitCode) {
  if (CommandLine == nullptr || CommandLine[0] == 0) {
    return EFI_SUCCESS;
  }
  CHAR16 *Line = CloneWideString(CommandLine);
  if (Line == nullptr) {
    ReportFailure(EFI_OUT_OF_RESOURCES);
    return EFI_OUT_OF_RESOURCES;
  }
  (void)TrimBlanksAndTabs(Line);
  CutComment(Line);
  (void)TrimBlanksAndTabs(Line);
  if (Line[0] == 0) {
    FreeBuffer(Line);
    return EFI_SUCCESS;
  }
  const UINTN Messages = mMessages;
  const BOOLEAN FromAlias = mLineFromAlias;
  if (mNesting++ == 0) {
    mOutermostFrame = reinterpret_cast<UINTN>(&Messages);
  }
  SCOPE_GUARD Leave([&] {
    mNesting--;
    mLineFromAlias = FromAlias;
  });
  EFI_STATUS Status = EFI_OUT_OF_RESOURCES;
  if (mNesting > kMaxCommandNesting) {
    DEBUG((DEBUG_ERROR, "Shell: command lines nested %d deep (%d bytes of stack): the line is refused\n",
           INT32(mNesting), INT32(mOutermostFrame - reinterpret_cast<UINTN>(&Messages))));
    FreeBuffer(Line);
  } else {
    Status = ExpandCommandLineFrom(&Line, &mLineFromAlias);  // frees the line on failure
  }
  if (!EFI_ERROR(Status)) {
    POOL_BUFFER<CHAR16> Owned(Line);
    Status = RunExpanded(Owned.Get(), ExitCode);
  }
  // A failure on the way (a shortage, a line nested too deep) that nothing explained yet.
  if (EFI_ERROR(Status) && mMessages == Messages) {
    ReportFailure(Status);
  }
  return Status;
}
