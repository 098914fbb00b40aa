// for %v in items ... endfor and for %v run (start end [step]) ... endfor.  Each run of the
// for line makes one pass: the first builds the loop's state on the line, later ones (after
// endfor made the line current again) move it on, and the pass after the last ends the loop
// past its endfor.
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PoolBuffer.h>
#include <Library/PrintLib.h>
#include <Library/ScopeGuard.h>

#include "Level1CommandsStrings.h"
#include "UefiShellLevel1CommandsLib.h"

namespace {

// One running loop: the fixed fields, then its texts (an item loop's item text with its
// terminator, then the variable's name with its terminator).  One pool block on the for
// line's Data, freed with the script when the loop is left another way.
struct FOR_LOOP_STATE {
  UINT32 Signature;
  INTN Current;  // range loop: this pass's value
  INTN End;      // range loop: the last value allowed
  INTN Step;     // range loop: the increment; 0 for an item loop
  CHAR16 *VariableName;
  CHAR16 *NextItem;  // item loop: where the next item begins
  BOOLEAN RemoveVariableAtEnd;  // the loop made the variable, so its end removes it
};

constexpr UINT32 kForLoopSignature = 0x73494653;  // "SFIs"
constexpr UINTN kRangeWordLimit = 6;              // digits of a range word

// The first-pass check and the end of a loop: the line after the matching endfor.
constexpr TAG_SEARCH kCheckEndFor = {
  .Forward = true, .Closing = u"endfor", .Opening = u"for", .MovePast = true, .FindOnly = true
};
constexpr TAG_SEARCH kPastEndFor = {.Forward = true, .Closing = u"endfor", .Opening = u"for", .MovePast = true};

CHAR16 *TextsOf(FOR_LOOP_STATE *State) { return reinterpret_cast<CHAR16 *>(State + 1); }

FOR_LOOP_STATE *NewLoopState(const CHAR16 *Items, const CHAR16 *Name, LIST_LINK *Variables) {
  const UINTN ItemsSize = Items != nullptr ? StrSize(Items) : 0;
  auto *State = static_cast<FOR_LOOP_STATE *>(AllocateZeroedBuffer(sizeof(FOR_LOOP_STATE) + ItemsSize + StrSize(Name)));
  if (State == nullptr) {
    return nullptr;
  }
  State->Signature = kForLoopSignature;
  CHAR16 *Texts = TextsOf(State);
  CopyMem(Texts, Items, ItemsSize);
  State->NextItem = Items != nullptr ? Texts : nullptr;
  State->VariableName = Texts + ItemsSize / sizeof(CHAR16);
  CopyMem(State->VariableName, Name, StrSize(Name));
  State->RemoveVariableAtEnd = FindLoopVariable(Name, Variables) == nullptr;
  return State;
}

// Appends Count characters of Text (0: all); FALSE once the pool is exhausted (*String NULL).
bool Append(CHAR16 **String, UINTN *Size, const CHAR16 *Text, UINTN Count = 0) {
  return AppendToGrowingString(String, Size, Text, Count) != nullptr;
}

bool AppendQuoted(CHAR16 **String, UINTN *Size, const CHAR16 *Item) {
  return Append(String, Size, u" \"") && Append(String, Size, Item) && Append(String, Size, u"\"");
}

bool HasWildcard(const CHAR16 *Text) {
  for (; *Text != 0; ++Text) {
    if (*Text == u'*' || *Text == u'?' || *Text == u'[' || *Text == u']') {
      return true;
    }
  }
  return false;
}

// One argument of the item list: a pattern stands for the files it matches (or for itself when
// none does), each item in double quotes after a blank.
bool AppendItem(CHAR16 **String, UINTN *Size, const CHAR16 *Argument) {
  const UINTN Length = StrLen(Argument);
  if (!HasWildcard(Argument)) {
    if (Length != 0 && Argument[0] == u'"' && Argument[Length - 1] == u'"') {
      return Append(String, Size, u" ") && Append(String, Size, Argument);
    }
    return AppendQuoted(String, Size, Argument);
  }
  EFI_SHELL_FILE_INFO *Files = nullptr;
  if (EFI_ERROR(OpenFilesByWildcard(Argument, EFI_FILE_MODE_READ, &Files)) || Files == nullptr ||
      IsListEmpty(&Files->Link)) {
    if (Files != nullptr) {
      (void)FreeFileInfoList(&Files);
    }
    return AppendQuoted(String, Size, Argument);
  }
  SCOPE_GUARD FreeFiles([&] { (void)FreeFileInfoList(&Files); });
  for (LIST_LINK *Link = Files->Link.ForwardLink; Link != &Files->Link; Link = Link->ForwardLink) {
    if (!AppendQuoted(String, Size, BASE_CR(Link, EFI_SHELL_FILE_INFO, Link)->FullName)) {
      return false;
    }
  }
  return true;
}

// ---- Ranges ----------------------------------------------------------------------------------

// All ones when the word (up to a blank) is no number.
UINTN RangeTextToNumber(const CHAR16 *Text) {
  UINT64 Value = 0;
  return EFI_ERROR(ParseTextNumber64(Text, &Value, FALSE, TRUE)) ? MAX_UINTN : static_cast<UINTN>(Value);
}

// A word of at most six digits, after one optional '-', that reads as a number up to the
// next blank.  Reading it whole matters: "1x" is no number, and taking its failed conversion
// (all ones) would start the loop at -1.
bool IsValidRangeNumber(const CHAR16 *Text) {
  if (Text == nullptr || *Text == 0) {
    return false;
  }
  if (*Text == u'-') {
    ++Text;
  }
  UINTN Length = 0;
  while (Text[Length] != 0 && Text[Length] != u' ') {
    ++Length;
  }
  return Length != 0 && Length <= kRangeWordLimit && Text[0] >= u'0' && Text[0] <= u'9' &&
         RangeTextToNumber(Text) != MAX_UINTN;
}

INTN RangeWord(const CHAR16 *Text) {
  return Text[0] == u'-' ? -static_cast<INTN>(RangeTextToNumber(Text + 1)) : static_cast<INTN>(RangeTextToNumber(Text));
}

const CHAR16 *SkipBlanks(const CHAR16 *Text) {
  while (*Text == u' ') {
    ++Text;
  }
  return Text;
}

// The blank after the word at Text, or its terminator.
const CHAR16 *WordEnd(const CHAR16 *Text) {
  while (*Text != 0 && *Text != u' ') {
    ++Text;
  }
  return Text;
}

// "(start end [step])" with only blanks after the ")".  FALSE for anything else, including a
// step of 0, which would never reach the end.
bool ParseRange(CHAR16 *Text, FOR_LOOP_STATE *State) {
  if (Text[0] != u'(') {
    return false;
  }
  CHAR16 *Close = StrStr(Text, u")");
  if (Close == nullptr || *SkipBlanks(Close + 1) != 0) {
    return false;
  }
  *Close = 0;
  const CHAR16 *Word = SkipBlanks(Text + 1);
  if (!IsValidRangeNumber(Word)) {
    return false;
  }
  State->Current = RangeWord(Word);
  Word = SkipBlanks(WordEnd(Word));
  if (!IsValidRangeNumber(Word)) {
    return false;
  }
  State->End = RangeWord(Word);
  State->Step = State->Current < State->End ? 1 : -1;
  Word = SkipBlanks(WordEnd(Word));
  if (*Word == 0) {
    return true;
  }
  if (!IsValidRangeNumber(Word) || *WordEnd(Word) != 0) {
    return false;
  }
  State->Step = RangeWord(Word);
  return State->Step != 0;
}

// ---- Passes ----------------------------------------------------------------------------------

// The value as it must be written on a command line to come back as exactly this one
// argument: the line expansion puts it in as it stands, so a blank, quote, caret, pipe or
// hash of a file name is escaped here, and an empty value is an empty quoted argument.
CHAR16 *AsLiteralArgument(const CHAR16 *Value) {
  if (*Value == 0) {
    return static_cast<CHAR16 *>(AllocateBufferCopy(sizeof(u"\"\""), u"\"\""));
  }
  auto *Literal = static_cast<CHAR16 *>(AllocateZeroedBuffer((2 * StrLen(Value) + 1) * sizeof(CHAR16)));
  if (Literal == nullptr) {
    return nullptr;
  }
  CHAR16 *Out = Literal;
  for (; *Value != 0; ++Value) {
    if (*Value == u' ' || *Value == u'"' || *Value == u'^' || *Value == u'|' || *Value == u'#') {
      *Out++ = u'^';
    }
    *Out++ = *Value;
  }
  return Literal;
}

// Ends the loop: the line after its endfor becomes current, the state goes.
SHELL_STATUS EndLoop(SCRIPT_FILE_RECORD *Script, SCRIPT_LINE_RECORD *Line, FOR_LOOP_STATE *State) {
  Line->Data = nullptr;
  SHELL_STATUS Status = SHELL_SUCCESS;
  if (!MoveToMatchingTag(kPastEndFor, Script)) {
    PrintNoMatch(u"EndFor", u"For");
    Status = SHELL_DEVICE_ERROR;
  }
  if (State->RemoveVariableAtEnd) {
    (void)RemoveLoopVariable(State->VariableName, &Script->LoopVariables);
  }
  FreeBuffer(State);
  return Status;
}

SHELL_STATUS RangePass(SCRIPT_FILE_RECORD *Script, SCRIPT_LINE_RECORD *Line, FOR_LOOP_STATE *State, bool First) {
  if (!First) {
    State->Current += State->Step;
  }
  CHAR16 Value[24];
  (void)FormatWideStr(Value, sizeof(Value), u"%Ld", static_cast<INT64>(State->Current));
  (void)SetLoopVariable(State->VariableName, Value, &Script->LoopVariables);  // a value lost to exhaustion is not reported
  if ((State->Step > 0 && State->Current > State->End) || (State->Step < 0 && State->Current < State->End)) {
    return EndLoop(Script, Line, State);
  }
  return SHELL_SUCCESS;
}

// Items are a blank, a double quote, the text, a double quote.  Only what is there is passed
// over, so an item text cut short (an argument "a"^" of its own) ends at its terminator.
SHELL_STATUS ItemPass(SCRIPT_FILE_RECORD *Script, SCRIPT_LINE_RECORD *Line, FOR_LOOP_STATE *State) {
  CHAR16 *Item = State->NextItem;
  if (Item != nullptr && *Item == u' ') {
    ++Item;
  }
  if (Item != nullptr && *Item == u'"') {
    ++Item;
  }
  if (Item == nullptr || *Item == 0) {
    return EndLoop(Script, Line, State);
  }
  POOL_BUFFER<CHAR16> Copy(AllocateBufferCopy(StrSize(Item), Item));
  if (Copy.Get() == nullptr) {
    return SHELL_OUT_OF_RESOURCES;
  }
  CHAR16 *Cut = StrStr(Copy.Get(), u"\" \"");
  if (Cut != nullptr) {
    *Cut = 0;
  }
  UINTN Length = StrLen(Copy.Get());
  while (Length > 1 && Copy.Get()[Length - 1] == u'"') {
    Copy.Get()[--Length] = 0;
  }
  State->NextItem = Item + Length;
  if (*State->NextItem == u'"') {
    ++State->NextItem;
  }
  POOL_BUFFER<CHAR16> Literal(AsLiteralArgument(Copy.Get()));
  if (Literal.Get() != nullptr) {
    (void)SetLoopVariable(State->VariableName, Literal.Get(), &Script->LoopVariables);  // as in RangePass
  }
  return SHELL_SUCCESS;
}

// ---- First pass ------------------------------------------------------------------------------

bool IsVariableName(const CHAR16 *Name) {
  const CHAR16 Letter = Name[1];
  return Name[0] == u'%' && ((Letter >= u'a' && Letter <= u'z') || (Letter >= u'A' && Letter <= u'Z')) &&
         Name[2] == 0;
}

VOID PrintBadArgument(const CHAR16 *Text) {
  Level1Print(STR_GEN_INV_ARGUMENT, Text, CurrentLineNumber());
}

SHELL_STATUS StartItemLoop(SCRIPT_FILE_RECORD *Script, CHAR16 *const *Argv, UINTN Argc, FOR_LOOP_STATE **State) {
  CHAR16 *Items = nullptr;
  UINTN Size = 0;
  for (UINTN Index = 3; Index < Argc; ++Index) {
    if (!AppendItem(&Items, &Size, Argv[Index])) {
      return SHELL_OUT_OF_RESOURCES;
    }
  }
  SCOPE_GUARD FreeItems([&] { FreeBuffer(Items); });
  *State = NewLoopState(Items, Argv[1], &Script->LoopVariables);
  return *State != nullptr ? SHELL_SUCCESS : SHELL_OUT_OF_RESOURCES;
}

SHELL_STATUS StartRangeLoop(SCRIPT_FILE_RECORD *Script, CHAR16 *const *Argv, UINTN Argc, FOR_LOOP_STATE **State) {
  CHAR16 *Range = nullptr;
  UINTN Size = 0;
  SCOPE_GUARD FreeRange([&] { FreeBuffer(Range); });
  for (UINTN Index = 3; Index < Argc; ++Index) {
    if (Index + 1 < Argc && StrStr(Argv[Index], u")") != nullptr) {
      return SHELL_INVALID_PARAMETER;  // words after the range
    }
    if ((Index > 3 && !Append(&Range, &Size, u" ")) || !Append(&Range, &Size, Argv[Index])) {
      return SHELL_OUT_OF_RESOURCES;
    }
  }
  POOL_BUFFER<FOR_LOOP_STATE> New(NewLoopState(nullptr, Argv[1], &Script->LoopVariables));
  POOL_BUFFER<CHAR16> Shown(AllocateBufferCopy(StrSize(Range), Range));  // ParseRange cuts the text
  if (New.Get() == nullptr || Shown.Get() == nullptr) {
    return SHELL_OUT_OF_RESOURCES;
  }
  if (!ParseRange(Range, New.Get())) {
    PrintBadArgument(Shown.Get());
    return SHELL_INVALID_PARAMETER;
  }
  *State = New.Release();
  return SHELL_SUCCESS;
}

SHELL_STATUS StartLoop(SCRIPT_FILE_RECORD *Script, SCRIPT_LINE_RECORD *Line, CHAR16 *const *Argv, UINTN Argc) {
  if (!MoveToMatchingTag(kCheckEndFor, Script)) {
    PrintNoMatch(u"EndFor", u"For");
    return SHELL_DEVICE_ERROR;
  }
  if (!IsVariableName(Argv[1])) {
    Level1Print(STR_GEN_INV_VARIABLE, Argv[1]);
    return SHELL_INVALID_PARAMETER;
  }
  EFI_UNICODE_COLLATION_PROTOCOL *Collation = GetCommandCollation();
  auto Is = [&](const CHAR16 *Word) { return Collation->StriColl(Collation, Argv[2], const_cast<CHAR16 *>(Word)) == 0; };
  FOR_LOOP_STATE *State = nullptr;
  SHELL_STATUS Status = SHELL_INVALID_PARAMETER;
  if (Is(u"in")) {
    Status = StartItemLoop(Script, Argv, Argc, &State);
  } else if (Is(u"run")) {
    Status = StartRangeLoop(Script, Argv, Argc, &State);
  } else {
    PrintBadArgument(Argv[2]);
  }
  Line->Data = State;
  return Status;
}

}  // namespace

SHELL_STATUS EFIAPI ForCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  RETURN_IF_SHELL_FAILED(StartShellCommand(gLevel1Prologue, kStartChoosesCollation));
  if (!RequireScript(u"for")) {
    return SHELL_UNSUPPORTED;
  }
  CHAR16 *const *Argv = gShellParameters->Argv;
  const UINTN Argc = gShellParameters->Argc;
  if (Argc < 4) {
    Level1Print(STR_GEN_TOO_FEW, u"for");
    return SHELL_INVALID_PARAMETER;
  }
  SCRIPT_FILE_RECORD *Script = GetRunningScript();
  SCRIPT_LINE_RECORD *Line = Script != nullptr ? Script->CurrentCommand : nullptr;
  if (Line == nullptr) {
    return SHELL_UNSUPPORTED;
  }
  bool First = Line->Data == nullptr;
  if (First) {
    RETURN_IF_SHELL_FAILED(StartLoop(Script, Line, Argv, Argc));
  }
  auto *State = static_cast<FOR_LOOP_STATE *>(Line->Data);
  // Reached by the runner moving on (not through endfor or goto): the loop starts over.
  if (Line->Restart) {
    Line->Restart = FALSE;
    First = true;
    if (State->Step == 0) {
      State->NextItem = TextsOf(State);
    }
  }
  return State->Step != 0 ? RangePass(Script, Line, State, First) : ItemPass(Script, Line, State);
}
