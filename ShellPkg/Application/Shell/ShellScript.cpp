// The script runner: reading a script into its record, and running its lines with the
// positional parameters replaced, echo, labels and "@", until its end, an exit, a break or a
// failing line.
#include "ShellScript.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PoolBuffer.h>
#include <Library/ScopeGuard.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include "ShellCommandLine.h"
#include "ShellGlobalState.h"
#include "ShellParametersProtocol.h"
#include "ShellProtocol.h"
#include "ShellStrings.h"

namespace {

// The record of a script about to run, with copies of its Argc arguments.
SCRIPT_FILE_RECORD *NewScriptRecord(const CHAR16 *Path, CHAR16 *const *Argv, UINTN Argc) {
  POOL_BUFFER<SCRIPT_FILE_RECORD> Script(AllocateZeroedBuffer(sizeof(SCRIPT_FILE_RECORD)));
  if (Script.Get() == nullptr) {
    return nullptr;
  }
  InitListHead(&Script.Get()->CommandList);
  InitListHead(&Script.Get()->LoopVariables);
  SCOPE_GUARD Free([&] { FreeScriptRecord(Script.Release()); });
  Script.Get()->ScriptName = CloneWideString(Path);
  if (Script.Get()->ScriptName == nullptr) {
    return nullptr;
  }
  if (Argc != 0) {
    Script.Get()->Argv = static_cast<CHAR16 **>(AllocateZeroedBuffer(Argc * sizeof(CHAR16 *)));
    if (Script.Get()->Argv == nullptr) {
      return nullptr;
    }
    Script.Get()->Argc = Argc;
  }
  // Every argument is kept, though only %0 to %9 are replaced: shift brings the later ones in.
  for (UINTN Index = 0; Index < Argc; ++Index) {
    Script.Get()->Argv[Index] = CloneWideString(Argv[Index]);
    if (Script.Get()->Argv[Index] == nullptr) {
      return nullptr;
    }
  }
  Free.Cancel();
  return Script.Release();
}

// Every line that is neither empty nor a comment, numbered as in the file.  A line that cannot
// be read before the end refuses the whole script: running only a part of it is not safe.  A
// line longer than kScriptLineLimit characters is kept cut at that length, which RunScriptLine
// refuses when the script reaches it: no longer text than that is ever held.
[[nodiscard]] EFI_STATUS ReadScriptLines(SHELL_FILE_HANDLE File, SCRIPT_FILE_RECORD *Script) {
  BOOLEAN Ascii = FALSE;
  const UINTN WorkSize = (kScriptLineLimit + 1) * sizeof(CHAR16);
  POOL_BUFFER<CHAR16> Work(AllocateBuffer(WorkSize));
  if (Work.Get() == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  for (UINTN Number = 1; !IsFileAtEnd(File); ++Number) {
    UINTN Size = WorkSize;
    const EFI_STATUS Read = ShellFileHandleReadLine(File, Work.Get(), &Size, TRUE, &Ascii);
    if (EFI_ERROR(Read) && Read != EFI_BUFFER_TOO_SMALL && Read != EFI_END_OF_FILE) {
      return EFI_DEVICE_ERROR;
    }
    if (Read == EFI_END_OF_FILE && Work.Get()[0] == 0) {
      return EFI_SUCCESS;
    }
    CHAR16 *Text = CloneWideString(Work.Get());
    if (Text == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    if (Text[0] == 0 || Text[0] == u'#') {
      FreeBuffer(Text);
      continue;
    }
    auto *Line = static_cast<SCRIPT_LINE_RECORD *>(AllocateZeroedBuffer(sizeof(SCRIPT_LINE_RECORD)));
    if (Line == nullptr) {
      FreeBuffer(Text);
      return EFI_OUT_OF_RESOURCES;
    }
    Line->LineNumber = Number;
    Line->CommandLine = Text;
    AppendListEntry(&Script->CommandList, &Line->Link);
  }
  return EFI_SUCCESS;
}

// "^:" loses its caret; the first '#' not written "^#" ends the line.
VOID CutScriptComment(CHAR16 *Line) {
  CHAR16 *Out = Line;
  for (const CHAR16 *In = Line; *In != 0; ++In) {
    if (In[0] == u'^' && In[1] == u':') {
      continue;
    }
    if (In[0] == u'^' && In[1] == u'#') {
      *Out++ = *In++;
    } else if (*In == u'#') {
      break;
    }
    *Out++ = *In;
  }
  *Out = 0;
}

// Writes Line with %0 to %9 replaced into Out (kScriptLineLimit characters) in one pass, so a
// parameter's text is never replaced again.  A parameter beyond the arguments becomes an empty
// quoted argument; %0 stays as written when there are no arguments.  FALSE when the result
// does not fit.
bool ReplacePositional(const SCRIPT_FILE_RECORD *Script, const CHAR16 *Line, CHAR16 *Out) {
  UINTN Length = 0;
  auto Emit = [&](const CHAR16 *Text, UINTN Count) {
    if (Length + Count >= kScriptLineLimit) {
      return false;
    }
    CopyMem(Out + Length, Text, Count * sizeof(CHAR16));
    Length += Count;
    return true;
  };
  for (const CHAR16 *Char = Line; *Char != 0;) {
    const bool Parameter = Char[0] == u'%' && Char[1] >= u'0' && Char[1] <= u'9';
    if (!Parameter) {
      if (!Emit(Char++, 1)) {
        return false;
      }
      continue;
    }
    const UINTN Index = Char[1] - u'0';
    const CHAR16 *Text = u"\"\"";
    if (Index < Script->Argc) {
      Text = Script->Argv[Index] != nullptr ? Script->Argv[Index] : u"";
    } else if (Index == 0) {
      Text = u"%0";
    }
    if (!Emit(Text, StrLen(Text))) {
      return false;
    }
    Char += 2;
  }
  Out[Length] = 0;
  return true;
}

VOID ReportLine(EFI_STATUS Status, const SCRIPT_LINE_RECORD *Line) {
  (void)PrintHiiStringAt(-1, -1, nullptr, STR_SHELL_ERROR_SCRIPT, ShellInfoObject.CoreHiiHandle, Status,
                         Line->LineNumber);  // a message only
}

// The prompt and the line, as if typed.
VOID EchoLine(const CHAR16 *Line) {
  const CHAR16 *Current = EfiShellGetEnv(u"cwd");
  if (Current != nullptr && StrLen(Current) >= 2) {
    (void)PrintHiiStringAt(-1, -1, nullptr, STR_SHELL_CURDIR, ShellInfoObject.CoreHiiHandle, Current);
  } else {
    (void)PrintHiiStringAt(-1, -1, nullptr, STR_SHELL_SHELL, ShellInfoObject.CoreHiiHandle);
  }
  (void)WriteToStdOut(Line);  // as it stands: no colour codes read in it
  (void)WriteToStdOut(u"\r\n");
}

struct WORK {
  CHAR16 *Line;      // the line as read, cut at its comment
  CHAR16 *Expanded;  // with its positional parameters
};

// Runs one line.  *Checked is FALSE for a label or an empty line, which end nothing.
[[nodiscard]] EFI_STATUS RunScriptLine(const SCRIPT_FILE_RECORD *Script, const SCRIPT_LINE_RECORD *Line,
                                       const WORK &Work, BOOLEAN *Checked) {
  *Checked = FALSE;
  if (StrLen(Line->CommandLine) >= kScriptLineLimit) {
    *Checked = TRUE;
    ReportLine(EFI_BAD_BUFFER_SIZE, Line);  // a cut command could name another target
    return EFI_BAD_BUFFER_SIZE;
  }
  CopyMem(Work.Line, Line->CommandLine, StrSize(Line->CommandLine));
  CutScriptComment(Work.Line);
  if (Work.Line[0] == 0) {
    return EFI_SUCCESS;
  }
  *Checked = TRUE;
  if (!ReplacePositional(Script, Work.Line, Work.Expanded)) {
    ReportLine(EFI_BAD_BUFFER_SIZE, Line);
    return EFI_BAD_BUFFER_SIZE;
  }
  const CHAR16 *Start = Work.Expanded;
  while (*Start == u' ' || *Start == u'\t') {
    ++Start;
  }
  if (*Start == u':') {
    *Checked = FALSE;  // a label
    return EFI_SUCCESS;
  }
  if (*Start == 0) {
    return EFI_SUCCESS;
  }
  if (*Start != u'@') {
    if (gEchoOn) {
      EchoLine(Work.Expanded);
    }
    return RunCommandLine(Start, nullptr);
  }
  const BOOLEAN Echo = gEchoOn;
  gEchoOn = FALSE;
  const EFI_STATUS Status = RunCommandLine(Start + 1, nullptr);
  if (StrCompare(Start, u"@echo -off") != 0 && StrCompare(Start, u"@echo -on") != 0) {
    gEchoOn = Echo;  // only these two lines change the echo state for good
  }
  return Status;
}

// TRUE when the script must end after the line that ran.
bool EndsScript(EFI_STATUS Status) {
  if (ShellCommandGetScriptExit()) {
    (void)SetLastErrorText(GetShellExitCode());
    ClearShellExitRequest();  // it was meant for this script only
    return true;
  }
  return IsBreakRequested() || EFI_ERROR(Status) || IsShellExitPending();
}

// The status of the line that ended the script, EFI_SUCCESS when none failed.
EFI_STATUS RunLines(SCRIPT_FILE_RECORD *Script, const WORK &Work) {
  Script->CurrentCommand = IsListEmpty(&Script->CommandList)
                             ? nullptr
                             : BASE_CR(GetFirstNode(&Script->CommandList), SCRIPT_LINE_RECORD, Link);
  while (Script->CurrentCommand != nullptr) {
    SCRIPT_LINE_RECORD *Line = Script->CurrentCommand;
    const LIST_LINK SavedBuffers = ShellInfoObject.ReturnedBuffers;
    InitListHead(&ShellInfoObject.ReturnedBuffers);
    BOOLEAN Checked = FALSE;
    const EFI_STATUS Status = RunScriptLine(Script, Line, Work, &Checked);
    const bool End = Checked && EndsScript(Status);
    if (Script->CurrentCommand == Line) {
      // Directly: with the full list check (UEFI_LIST_FULL_CHECK) each list routine walks the
      // whole list, which would make each line cost the script's length.
      LIST_LINK *Next = Line->Link.ForwardLink;
      Script->CurrentCommand = Next == &Script->CommandList ? nullptr : BASE_CR(Next, SCRIPT_LINE_RECORD, Link);
      if (Script->CurrentCommand != nullptr) {
        Script->CurrentCommand->Restart = TRUE;
      }
    }
    RestoreRecordedBuffers(&SavedBuffers);
    if (End) {
      return EFI_ERROR(Status) ? Status : EFI_SUCCESS;
    }
  }
  return EFI_SUCCESS;
}

// A break ends every script it reaches; once the outermost has ended it is spent.
VOID ClearBreak() {
  if (gShellProtocol != nullptr && gShellProtocol->ExecutionBreak != nullptr) {
    (void)gBS->CheckEvent(gShellProtocol->ExecutionBreak);  // clears the signal; not signalled is fine
  }
}

}  // namespace

EFI_STATUS RunScriptFromFile(const CHAR16 *ScriptPath, const CHAR16 *ArgumentText,
                             EFI_SHELL_PARAMETERS_PROTOCOL *Parameters, EFI_STATUS *LineStatus) {
  if (LineStatus != nullptr) {
    *LineStatus = EFI_SUCCESS;
  }
  CHECK_OR_RETURN(ScriptPath != NULL_POINTER && Parameters != NULL_POINTER, EFI_INVALID_PARAMETER);
  if (IsShellExitPending()) {
    return EFI_ABORTED;  // an exit asked for before the script began is not this script's to take
  }
  CHAR16 **SavedArgv = Parameters->Argv;
  UINTN SavedArgc = Parameters->Argc;
  CHAR16 **Argv = nullptr;
  UINTN Argc = 0;
  RETURN_IF_ERROR(SplitCommandLine(ArgumentText != nullptr ? ArgumentText : u"", FALSE, &Argv, &Argc));
  Parameters->Argv = Argv;
  Parameters->Argc = Argc;
  SCOPE_GUARD PutArgvBack([&] { RestoreArgv(Parameters, &SavedArgv, &SavedArgc); });

  SHELL_FILE_HANDLE File = nullptr;
  RETURN_IF_ERROR(OpenFileWithAttributes(ScriptPath, &File, EFI_FILE_MODE_READ, 0));
  SCOPE_GUARD Close([&] { (void)CloseFileViaTable(&File); });  // read only: nothing to lose
  const BOOLEAN EchoBefore = gEchoOn;
  SCRIPT_FILE_RECORD *Script = NewScriptRecord(ScriptPath, Argv, Argc);
  if (Script == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  const EFI_STATUS Read = ReadScriptLines(File, Script);
  if (EFI_ERROR(Read) || PushOrPopScript(Script) != Script) {
    FreeScriptRecord(Script);
    return EFI_ERROR(Read) ? Read : EFI_OUT_OF_RESOURCES;
  }
  POOL_BUFFER<CHAR16> Line(AllocateBuffer(kScriptLineLimit * sizeof(CHAR16)));
  POOL_BUFFER<CHAR16> Expanded(AllocateBuffer(kScriptLineLimit * sizeof(CHAR16)));
  const bool Ran = Line.Get() != nullptr && Expanded.Get() != nullptr;
  if (Ran) {
    const EFI_STATUS Ended = RunLines(Script, WORK{Line.Get(), Expanded.Get()});
    if (LineStatus != nullptr) {
      *LineStatus = Ended;
    }
  }
  (void)PushOrPopScript(nullptr);  // frees the record
  if (GetRunningScript() == nullptr) {
    gEchoOn = EchoBefore;
    ClearBreak();
  }
  return Ran ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}
