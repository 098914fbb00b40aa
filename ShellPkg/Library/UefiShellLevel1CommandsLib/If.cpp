// if [/i] [/s] [not] statement [and|or [not] statement]... then: the condition is evaluated
// strictly from left to right; a false one moves past the block's else or endif.
//
// Keywords (not, the functions, the operators) are whole words, or for a function the word
// followed by its parenthesis: a value such as "nothing" or "lte" is no keyword, so it cannot
// turn into "not" or "lt" silently.
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PoolBuffer.h>
#include <Library/PrintLib.h>
#include <Library/UefiLib.h>

#include "Level1CommandsStrings.h"
#include "UefiShellLevel1CommandsLib.h"

namespace {

enum END_TAG_TYPE { EndTagOr, EndTagAnd, EndTagThen, EndTagNone };

enum OPERATOR_KIND { OperatorGreater, OperatorLess, OperatorEqual, OperatorNotEqual, OperatorGreaterOrEqual,
                     OperatorLessOrEqual };

struct OPERATOR {
  const CHAR16 *Keyword;
  OPERATOR_KIND Kind;
  bool Unsigned;  // numbers compared as unsigned 64-bit values, else as signed ones
};

const OPERATOR mOperators[] = {
  {u"gt", OperatorGreater, false},         {u"lt", OperatorLess, false},
  {u"eq", OperatorEqual, false},           {u"ne", OperatorNotEqual, false},
  {u"ge", OperatorGreaterOrEqual, false},  {u"le", OperatorLessOrEqual, false},
  {u"==", OperatorEqual, false},           {u"ugt", OperatorGreater, true},
  {u"ult", OperatorLess, true},            {u"uge", OperatorGreaterOrEqual, true},
  {u"ule", OperatorLessOrEqual, true},
};

// The mapping functions of an item and the bits they set.
struct ERROR_MAPPING {
  const CHAR16 *Keyword;
  UINT64 Bits;
};

const ERROR_MAPPING mErrorMappings[] = {
  {u"efierror", 0x8000000000000000ULL},
  {u"pierror", 0xA000000000000000ULL},
  {u"oemerror", 0xC000000000000000ULL},
};

struct CONDITION {
  CHAR16 *const *Argv;
  UINTN Argc;
  bool NoCase;  // /i: strings compared without regard to case
  bool Strings;  // /s: always compared as strings
};

INTN Collate(const CHAR16 *First, const CHAR16 *Second) {
  EFI_UNICODE_COLLATION_PROTOCOL *Collation = GetCommandCollation();
  return Collation->StriColl(Collation, const_cast<CHAR16 *>(First), const_cast<CHAR16 *>(Second));
}

bool IsWord(const CHAR16 *Argument, const CHAR16 *Keyword) { return Collate(Argument, Keyword) == 0; }

// The text after Keyword when Argument begins with it (case ignored) and then ends or goes on
// with '('; NULL otherwise.
const CHAR16 *AfterFunctionName(const CHAR16 *Argument, const CHAR16 *Keyword) {
  const UINTN Length = StrLen(Keyword);
  CHAR16 Prefix[16] = {};
  if (StrLen(Argument) < Length || Length >= sizeof(Prefix) / sizeof(Prefix[0])) {
    return nullptr;
  }
  CopyMem(Prefix, Argument, Length * sizeof(CHAR16));
  const CHAR16 *After = Argument + Length;
  return (*After == 0 || *After == u'(') && IsWord(Prefix, Keyword) ? After : nullptr;
}

// The text between "(" (and the blanks after it) and a final ")", as a new string; NULL when
// Text has no such parentheses or the pool is exhausted.
CHAR16 *ParenthesisedText(const CHAR16 *Text) {
  if (*Text != u'(') {
    return nullptr;
  }
  ++Text;
  while (*Text == u' ') {
    ++Text;
  }
  const UINTN Length = StrLen(Text);
  if (Length == 0 || Text[Length - 1] != u')') {
    return nullptr;
  }
  auto *Inner = static_cast<CHAR16 *>(AllocateZeroedBuffer(Length * sizeof(CHAR16)));
  if (Inner != nullptr) {
    CopyMem(Inner, Text, (Length - 1) * sizeof(CHAR16));
  }
  return Inner;
}

VOID PrintSyntax(EFI_STRING_ID Id, const CHAR16 *Text) {
  Level1Print(Id, Text);
}

// A number, decimal or hexadecimal, after one optional '-'.
bool IsSignedNumber(const CHAR16 *Text) { return IsNumberText(Text[0] == u'-' ? Text + 1 : Text, FALSE) != FALSE; }

// ";name;" stands in the profiles variable.
bool HasProfile(const CHAR16 *Name) {
  const CHAR16 *Profiles = GetEnvValue(u"profiles");
  if (*Name == 0 || Profiles == nullptr) {
    return false;
  }
  POOL_BUFFER<CHAR16> Wanted(CatPrintToNewString(nullptr, u";%s;", Name));
  return Wanted.Get() != nullptr && StrStr(Profiles, Wanted.Get()) != nullptr;
}

bool IsAvailable(const CHAR16 *Name) {
  if (IsRegularFile(Name) == EFI_SUCCESS) {
    return true;
  }
  POOL_BUFFER<CHAR16> Found(LocateFileOnPath(Name));
  return Found.Get() != nullptr && IsRegularFile(Found.Get()) == EFI_SUCCESS;
}

// The functions with their argument in parentheses.
bool Exists(const CHAR16 *Name) { return CheckFileExists(Name) == EFI_SUCCESS; }

struct FUNCTION {
  const CHAR16 *Keyword;
  bool (*Test)(const CHAR16 *Argument);
  bool NameMayFollow;  // exist and exists also take the name as the statement's next argument
};

const FUNCTION mFunctions[] = {
  {u"isint", IsSignedNumber, false},
  {u"exists", Exists, true},
  {u"exist", Exists, true},
  {u"available", IsAvailable, false},
  {u"profile", HasProfile, false},
};

// A function statement at Argv[Start].  FALSE when Argv[Start] names no function; else
// *Status tells whether it was well formed and *Result what it found.
bool EvaluateFunction(const CONDITION &Condition, UINTN Start, UINTN End, bool *Result, EFI_STATUS *Status) {
  for (const FUNCTION &Function : mFunctions) {
    const CHAR16 *After = AfterFunctionName(Condition.Argv[Start], Function.Keyword);
    if (After == nullptr) {
      continue;
    }
    *Status = EFI_SUCCESS;
    POOL_BUFFER<CHAR16> Inner(ParenthesisedText(After));
    const CHAR16 *Argument = Inner.Get();
    if (Argument == nullptr && Function.NameMayFollow && *After == 0 && Start + 1 == End) {
      Argument = Condition.Argv[End];
    }
    if (Argument == nullptr) {
      PrintSyntax(STR_IF_SYNTAX_ANALYZING, Function.NameMayFollow ? u"exist(s)" : Function.Keyword);
      *Status = EFI_INVALID_PARAMETER;
      return true;
    }
    *Result = Function.Test(Argument);
    return true;
  }
  return false;
}

// An item of a comparison: efierror(n), pierror(n), oemerror(n) as the error status in
// "0x%Lx", or the argument itself.  NULL (the message printed) for a malformed function.
CHAR16 *ComparisonItem(const CHAR16 *Argument) {
  for (const ERROR_MAPPING &Mapping : mErrorMappings) {
    const CHAR16 *After = AfterFunctionName(Argument, Mapping.Keyword);
    if (After == nullptr) {
      continue;
    }
    POOL_BUFFER<CHAR16> Inner(ParenthesisedText(After));
    if (Inner.Get() == nullptr || !IsNumberText(Inner.Get(), FALSE)) {
      PrintSyntax(STR_IF_SYNTAX_ANALYZING, Mapping.Keyword);
      return nullptr;
    }
    return CatPrintToNewString(nullptr, u"0x%Lx", static_cast<UINT64>(TextToUnsigned(Inner.Get())) | Mapping.Bits);
  }
  return static_cast<CHAR16 *>(AllocateBufferCopy(StrSize(Argument), Argument));
}

const OPERATOR *FindOperator(const CHAR16 *Argument) {
  for (const OPERATOR &Operator : mOperators) {
    if (IsWord(Argument, Operator.Keyword)) {
      return &Operator;
    }
  }
  return nullptr;
}

// The value of a number operand: a leading '-' negates.
UINT64 OperandValue(const CHAR16 *Text) {
  return Text[0] == u'-' ? 0 - static_cast<UINT64>(TextToUnsigned(Text + 1)) : static_cast<UINT64>(TextToUnsigned(Text));
}

// The relation that Order (negative, zero, positive) makes true.
bool Holds(OPERATOR_KIND Kind, INTN Order) {
  switch (Kind) {
    case OperatorGreater:
      return Order > 0;
    case OperatorLess:
      return Order < 0;
    case OperatorEqual:
      return Order == 0;
    case OperatorNotEqual:
      return Order != 0;
    case OperatorGreaterOrEqual:
      return Order >= 0;
    case OperatorLessOrEqual:
      return Order <= 0;
  }
  return false;
}

// Two numbers compare as numbers, anything else (or everything with /s) as strings.
bool CompareOperands(const CONDITION &Condition, const CHAR16 *First, const OPERATOR &Operator, const CHAR16 *Second) {
  if (Condition.Strings || !IsSignedNumber(First) || !IsSignedNumber(Second)) {
    return Holds(Operator.Kind, Condition.NoCase ? Collate(First, Second) : StrCompare(First, Second));
  }
  const UINT64 Left = OperandValue(First);
  const UINT64 Right = OperandValue(Second);
  INTN Order = 0;
  if (Operator.Unsigned) {
    Order = Left < Right ? -1 : (Left > Right ? 1 : 0);
  } else {
    const auto SignedLeft = static_cast<INT64>(Left);
    const auto SignedRight = static_cast<INT64>(Right);
    Order = SignedLeft < SignedRight ? -1 : (SignedLeft > SignedRight ? 1 : 0);
  }
  return Holds(Operator.Kind, Order);
}

// item operator item at Argv[Start], Argv[Start + 1], Argv[Start + 2].  Every part is looked at
// even when one before failed, so each prints its message.
EFI_STATUS EvaluateComparison(const CONDITION &Condition, UINTN Start, UINTN End, bool *Result) {
  CHAR16 *const *Argv = Condition.Argv;
  bool Mapped = false;
  for (const ERROR_MAPPING &Mapping : mErrorMappings) {
    Mapped = Mapped || AfterFunctionName(Argv[Start], Mapping.Keyword) != nullptr;
  }
  const bool TooMany = !Mapped && End - Start > 2;
  if (TooMany) {
    PrintSyntax(STR_IF_SYNTAX_AFTER_TEXT, Argv[Start + 2]);
  }
  POOL_BUFFER<CHAR16> First(TooMany ? nullptr : ComparisonItem(Argv[Start]));
  const OPERATOR *Operator = FindOperator(Argv[Start + 1]);
  if (Operator == nullptr) {
    Level1Print(STR_IF_NO_OPERATOR, Argv[Start + 1]);
  }
  POOL_BUFFER<CHAR16> Second(ComparisonItem(Argv[Start + 2]));
  if (First.Get() == nullptr || Operator == nullptr || Second.Get() == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Result = CompareOperands(Condition, First.Get(), *Operator, Second.Get());
  return EFI_SUCCESS;
}

// One statement, Argv[Start] to Argv[End], joined to *Value by Join.
EFI_STATUS EvaluateStatement(const CONDITION &Condition, UINTN Start, UINTN End, END_TAG_TYPE Join, bool *Value) {
  const bool Not = IsWord(Condition.Argv[Start], u"not");
  if (Not) {
    ++Start;
  }
  bool Result = false;
  EFI_STATUS Status = EFI_SUCCESS;
  if (Start > End) {
    PrintSyntax(STR_IF_SYNTAX_ANALYZING, Condition.Argv[Start - 1]);
    return EFI_INVALID_PARAMETER;
  }
  if (!EvaluateFunction(Condition, Start, End, &Result, &Status)) {
    if (Start + 1 >= End) {
      PrintSyntax(STR_IF_SYNTAX_ANALYZING, Condition.Argv[Start]);
      return EFI_INVALID_PARAMETER;
    }
    Status = EvaluateComparison(Condition, Start, End, &Result);
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Result = Result != Not;
  *Value = Join == EndTagNone ? Result : (Join == EndTagOr ? (*Value || Result) : (*Value && Result));
  return EFI_SUCCESS;
}

// The first "or", "and" or "then" from Index: the statement ends before it.
END_TAG_TYPE FindStatementEnd(const CONDITION &Condition, UINTN Index, UINTN *End) {
  static constexpr const CHAR16 *kEndings[] = {u"or", u"and", u"then"};
  for (; Index < Condition.Argc; ++Index) {
    for (UINTN Ending = 0; Ending < 3; ++Ending) {
      if (IsWord(Condition.Argv[Index], kEndings[Ending])) {
        *End = Index - 1;
        return static_cast<END_TAG_TYPE>(Ending);
      }
    }
  }
  return EndTagNone;
}

// A false condition: the line after the block's else or endif becomes current.
SHELL_STATUS SkipBlock(const CHAR16 *Shown) {
  if (SkipToElseOrEndIf(GetRunningScript())) {
    return SHELL_SUCCESS;
  }
  Level1Print(STR_IF_SYNTAX_AFTER, u"if", Shown);
  return SHELL_INVALID_PARAMETER;
}

// The condition must end with "then" before any of it is evaluated: one that ends with "and"
// or "or", or with any other word, would otherwise let the block run.
bool EndsWithThen(const CONDITION &Condition, UINTN Start) {
  if (IsWord(Condition.Argv[Condition.Argc - 1], u"then")) {
    return true;
  }
  for (UINTN Index = Start; Index + 1 < Condition.Argc; ++Index) {
    if (IsWord(Condition.Argv[Index], u"then")) {
      Level1Print(STR_IF_THEN_NOT_LAST, u"if");
      return false;
    }
  }
  PrintNoMatch(u"Then", u"If");
  return false;
}

SHELL_STATUS EvaluateCondition(const CONDITION &Condition, UINTN Index) {
  bool Value = false;
  END_TAG_TYPE Previous = EndTagNone;
  while (Index < Condition.Argc) {
    if (IsWord(Condition.Argv[Index], u"then")) {
      if (Index + 1 != Condition.Argc) {
        Level1Print(STR_IF_THEN_NOT_LAST, u"if");
        return SHELL_INVALID_PARAMETER;
      }
      return Value ? SHELL_SUCCESS : SkipBlock(Condition.Argv[Index]);
    }
    UINTN End = 0;
    const END_TAG_TYPE Ending = FindStatementEnd(Condition, Index, &End);
    if (Ending == EndTagNone) {
      PrintNoMatch(u"Then", u"If");
      return SHELL_INVALID_PARAMETER;
    }
    if (EFI_ERROR(EvaluateStatement(Condition, Index, End, Previous, &Value))) {
      return SHELL_INVALID_PARAMETER;
    }
    // Strictly from left to right: the first or that finds TRUE, or and that finds FALSE, decides.
    if (Ending == EndTagOr && Value) {
      return SHELL_SUCCESS;
    }
    if (Ending == EndTagAnd && !Value) {
      return SkipBlock(Condition.Argv[Index]);
    }
    Previous = Ending;
    Index = End + (Ending == EndTagThen ? 1 : 2);
  }
  return SHELL_SUCCESS;
}

}  // namespace

SHELL_STATUS EFIAPI IfCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  RETURN_IF_SHELL_FAILED(StartShellCommand(gLevel1Prologue, kStartChoosesCollation | kStartKeepsBinding));
  if (!RequireScript(u"if")) {
    return SHELL_UNSUPPORTED;
  }
  const CONDITION Arguments = {gShellParameters->Argv, gShellParameters->Argc, false, false};
  if (Arguments.Argc < 3) {
    Level1Print(STR_GEN_TOO_FEW, u"if");
    return SHELL_INVALID_PARAMETER;
  }
  constexpr TAG_SEARCH kCheckEndIf = {
    .Forward = true, .Closing = u"endif", .Opening = u"if", .MovePast = true, .FindOnly = true
  };
  if (!MoveToMatchingTag(kCheckEndIf, GetRunningScript())) {
    PrintNoMatch(u"EndIf", u"If");
    return SHELL_DEVICE_ERROR;
  }
  if (EFI_ERROR(ReinitShellLibrary())) {
    return SHELL_DEVICE_ERROR;
  }
  // The switches are meant to stand first; one behind a condition word still counts.
  CONDITION Condition = Arguments;
  const UINTN Last = Condition.Argc > 3 ? 3 : 2;
  for (UINTN Index = 1; Index <= Last; ++Index) {
    Condition.NoCase = Condition.NoCase || IsWord(Condition.Argv[Index], u"/i");
    Condition.Strings = Condition.Strings || IsWord(Condition.Argv[Index], u"/s");
  }
  const UINTN Start = 1 + (Condition.NoCase ? 1 : 0) + (Condition.Strings ? 1 : 0);
  if (!EndsWithThen(Condition, Start)) {
    return SHELL_INVALID_PARAMETER;
  }
  return EvaluateCondition(Condition, Start);
}
