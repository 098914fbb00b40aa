// bcfg's handler: the command line parsed into one request, checked against the order list
// before any variable is touched, then the one operation it names.
#include "Bcfg.h"

#include <Library/MemoryAllocationLib.h>
#include <Library/ScopeGuard.h>
#include <Library/ShellCommandLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/UnicodeCollation.h>


namespace {

const PARAM_TABLE_ENTRY mBcfgFlags[] = {
  {u"-v", ParamFlag},
  {u"-opt", ParamValueList},
  {nullptr, ParamFlag},
};

struct OPERATION_WORD {
  const CHAR16 *Word;
  BCFG_OPERATION Operation;
  UINTN Arguments;  // positionals that follow the word
};

const OPERATION_WORD mOperationWords[] = {
  {u"dump", BcfgTypeDump, 0}, {u"add", BcfgTypeAdd, 3},  {u"addp", BcfgTypeAddp, 3}, {u"addh", BcfgTypeAddh, 3},
  {u"rm", BcfgTypeRm, 1},     {u"mv", BcfgTypeMv, 2},    {u"mod", BcfgTypeMod, 2},   {u"modf", BcfgTypeModf, 2},
  {u"modp", BcfgTypeModp, 2}, {u"modh", BcfgTypeModh, 2},
};

// Indexed by BCFG_OPERATION.
SHELL_STATUS (*const mOperations[BcfgTypeMax])(const BCFG_REQUEST *) = {
  BcfgDump, BcfgAdd,    BcfgAdd,    BcfgAdd,    BcfgRemove, BcfgMove,
  BcfgAddOptionalData,  BcfgModify, BcfgModify, BcfgModify, BcfgModify,
};

BOOLEAN SameWord(const CHAR16 *Text, const CHAR16 *Word) {
  EFI_UNICODE_COLLATION_PROTOCOL *Collation = GetCommandCollation();
  return Collation->StriColl(Collation, Text, Word) == 0;
}

const OPERATION_WORD *FindOperationWord(const CHAR16 *Text) {
  for (const OPERATION_WORD &Each : mOperationWords) {
    if (SameWord(Text, Each.Word)) {
      return &Each;
    }
  }
  return nullptr;
}

// A hexadecimal number of up to 64 bits; message 5 with the text otherwise.
SHELL_STATUS ParseHexNumber(const CHAR16 *Text, UINT64 *Value) {
  if (!IsNumberText(Text, TRUE) || EFI_ERROR(ParseTextNumber64(Text, Value, TRUE, FALSE))) {
    PrintBcfgMessage(STR_GEN_PARAM_INV, Text);
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}

// A position of the order list: tested on the whole parsed value, so that 0x10000 is not
// taken as position 0.
SHELL_STATUS ParsePosition(const CHAR16 *Text, const BCFG_REQUEST *Request, UINT16 *Position) {
  UINT64 Value = 0;
  if (ParseHexNumber(Text, &Value) != SHELL_SUCCESS) {
    return SHELL_INVALID_PARAMETER;
  }
  if (Value >= Request->OrderCount) {
    PrintBcfgMessage(STR_BCFG_NUMBER_RANGE, static_cast<UINT32>(Request->OrderCount));
    return SHELL_INVALID_PARAMETER;
  }
  *Position = static_cast<UINT16>(Value);
  return SHELL_SUCCESS;
}

SHELL_STATUS CopyText(const CHAR16 *Text, CHAR16 **Copy) {
  *Copy = static_cast<CHAR16 *>(AllocateBufferCopy(StrSize(Text), Text));
  return *Copy == nullptr ? SHELL_OUT_OF_RESOURCES : SHELL_SUCCESS;
}

SHELL_STATUS ParseHandleNumber(const CHAR16 *Text, BCFG_REQUEST *Request) {
  UINT64 Value = 0;
  if (ParseHexNumber(Text, &Value) != SHELL_SUCCESS) {
    return SHELL_INVALID_PARAMETER;
  }
  Request->HandleNumber = static_cast<UINTN>(Value);
  return SHELL_SUCCESS;
}

// The add forms insert at the position given, or at the end when it lies beyond the list.
SHELL_STATUS ParseInsertPosition(const CHAR16 *Text, BCFG_REQUEST *Request) {
  UINT64 Value = 0;
  if (ParseHexNumber(Text, &Value) != SHELL_SUCCESS) {
    return SHELL_INVALID_PARAMETER;
  }
  Request->Position = static_cast<UINT16>(Value < Request->OrderCount ? Value : Request->OrderCount);
  return SHELL_SUCCESS;
}

SHELL_STATUS ParseNewPosition(const CHAR16 *Text, BCFG_REQUEST *Request) {
  UINT64 Value = 0;
  if (ParseHexNumber(Text, &Value) != SHELL_SUCCESS) {
    return SHELL_INVALID_PARAMETER;
  }
  if (Value == Request->Position || Value >= Request->OrderCount) {
    PrintBcfgMessage(STR_BCFG_NUMBER_RANGE, static_cast<UINT32>(Request->OrderCount));
    return SHELL_INVALID_PARAMETER;
  }
  Request->NewPosition = static_cast<UINT16>(Value);
  return SHELL_SUCCESS;
}

// The values of one operation word, from Arguments (as many as the word takes).
SHELL_STATUS ParseOperationArguments(BCFG_OPERATION Operation, const CHAR16 *const *Arguments,
                                     BCFG_REQUEST *Request) {
  switch (Operation) {
    case BcfgTypeAdd:
    case BcfgTypeAddp:
      RETURN_IF_SHELL_FAILED(ParseInsertPosition(Arguments[0], Request));
      RETURN_IF_SHELL_FAILED(CopyText(Arguments[1], &Request->FileName));
      return CopyText(Arguments[2], &Request->Description);
    case BcfgTypeAddh:
      RETURN_IF_SHELL_FAILED(ParseInsertPosition(Arguments[0], Request));
      RETURN_IF_SHELL_FAILED(ParseHandleNumber(Arguments[1], Request));
      return CopyText(Arguments[2], &Request->Description);
    case BcfgTypeRm:
      return ParsePosition(Arguments[0], Request, &Request->Position);
    case BcfgTypeMv:
      RETURN_IF_SHELL_FAILED(ParsePosition(Arguments[0], Request, &Request->Position));
      return ParseNewPosition(Arguments[1], Request);
    case BcfgTypeMod:
      RETURN_IF_SHELL_FAILED(ParsePosition(Arguments[0], Request, &Request->Position));
      return CopyText(Arguments[1], &Request->Description);
    case BcfgTypeModf:
    case BcfgTypeModp:
      RETURN_IF_SHELL_FAILED(ParsePosition(Arguments[0], Request, &Request->Position));
      return CopyText(Arguments[1], &Request->FileName);
    case BcfgTypeModh:
      RETURN_IF_SHELL_FAILED(ParsePosition(Arguments[0], Request, &Request->Position));
      return ParseHandleNumber(Arguments[1], Request);
    default:
      return SHELL_SUCCESS;
  }
}

// The operation words after the target.  One operation per command line: a second one (or
// one beside "-opt") is refused, since its values would mix with the first one's.
SHELL_STATUS ParseOperations(const LIST_LINK *Package, BCFG_REQUEST *Request) {
  const UINTN Count = CountPositionalParams(Package);
  for (UINTN Index = 2; Index < Count;) {
    const CHAR16 *Text = GetPositionalParam(Package, Index);
    const OPERATION_WORD *Word = FindOperationWord(Text);
    const BOOLEAN Dump = Word != nullptr && Word->Operation == BcfgTypeDump;
    if (Request->Verbose && !Dump) {
      PrintBcfgMessage(STR_GEN_PARAM_INV, u"-v (without dump)");
      return SHELL_INVALID_PARAMETER;
    }
    if (Word == nullptr) {
      PrintBcfgMessage(STR_GEN_PARAM_INV, Text);
      return SHELL_INVALID_PARAMETER;
    }
    if (Request->Operation != BcfgTypeMax || (Dump && Count > 3)) {
      PrintBcfgMessage(STR_GEN_TOO_MANY);
      return SHELL_INVALID_PARAMETER;
    }
    if (Count - Index - 1 < Word->Arguments) {
      PrintBcfgMessage(STR_GEN_TOO_FEW);
      return SHELL_INVALID_PARAMETER;
    }
    const CHAR16 *Arguments[3] = {};
    for (UINTN Argument = 0; Argument < Word->Arguments; Argument++) {
      Arguments[Argument] = GetPositionalParam(Package, Index + 1 + Argument);
    }
    Request->Operation = Word->Operation;
    RETURN_IF_SHELL_FAILED(ParseOperationArguments(Word->Operation, Arguments, Request));
    Index += 1 + Word->Arguments;
  }
  return SHELL_SUCCESS;
}

// The target's order list, zero-filled and 8 bytes longer than the variable.  A missing or
// unreadable list is empty.  A list with more entries than a 16-bit count holds cannot be a
// list of distinct option numbers, and positions could not address it: it is refused.
SHELL_STATUS ReadOrder(BCFG_REQUEST *Request) {
  const CHAR16 *Name = OrderVariableName(Request->Target);
  UINTN Size = 0;
  EFI_STATUS Status = gRT->GetVariable(Name, &gEfiGlobalVariableGuid, nullptr, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return SHELL_SUCCESS;
  }
  if (Size / sizeof(UINT16) > MAX_UINT16) {
    PrintBcfgMessage(STR_BCFG_VAR_CORRUPT, Name);
    return SHELL_INVALID_PARAMETER;
  }
  Request->Order = static_cast<UINT16 *>(AllocateZeroedBuffer(Size + 8));
  if (Request->Order == nullptr) {
    return SHELL_OUT_OF_RESOURCES;
  }
  Status = gRT->GetVariable(Name, &gEfiGlobalVariableGuid, nullptr, &Size, Request->Order);
  if (EFI_ERROR(Status)) {
    FreeBuffer(Request->Order);
    Request->Order = nullptr;
    return SHELL_SUCCESS;
  }
  Request->OrderCount = Size / sizeof(UINT16);
  return SHELL_SUCCESS;
}

SHELL_STATUS ParseTarget(const LIST_LINK *Package, BCFG_REQUEST *Request) {
  const CHAR16 *Text = GetPositionalParam(Package, 1);
  if (Text != nullptr && SameWord(Text, u"boot")) {
    Request->Target = BcfgTargetBootOrder;
    return SHELL_SUCCESS;
  }
  if (Text != nullptr && SameWord(Text, u"driver")) {
    Request->Target = BcfgTargetDriverOrder;
    return SHELL_SUCCESS;
  }
  PrintBcfgMessage(STR_BCFG_TARGET);
  return SHELL_INVALID_PARAMETER;
}

SHELL_STATUS RunBcfg(const LIST_LINK *Package, BCFG_REQUEST *Request) {
  SHELL_STATUS OptStatus = SHELL_SUCCESS;
  if (IsParamFlagPresent(Package, u"-opt")) {
    Request->Operation = BcfgTypeOpt;
    Request->OptData = GetParamValue(Package, u"-opt");
    if (Request->OptData == nullptr) {
      PrintBcfgMessage(STR_GEN_NO_VALUE, u"-opt");
      OptStatus = SHELL_INVALID_PARAMETER;
    }
  }
  Request->Verbose = IsParamFlagPresent(Package, u"-v");
  if (CountPositionalParams(Package) < (Request->Operation == BcfgTypeOpt ? 2u : 3u)) {
    PrintBcfgMessage(STR_GEN_TOO_FEW);
    return SHELL_INVALID_PARAMETER;
  }
  RETURN_IF_SHELL_FAILED(ParseTarget(Package, Request));
  RETURN_IF_SHELL_FAILED(OptStatus);
  RETURN_IF_SHELL_FAILED(ReadOrder(Request));
  RETURN_IF_SHELL_FAILED(ParseOperations(Package, Request));
  if (Request->Target == BcfgTargetMax || Request->Operation == BcfgTypeMax) {
    return SHELL_SUCCESS;
  }
  return mOperations[Request->Operation](Request);
}

// How bcfg starts: an unknown flag is shown after "bcfg", any other failure of the parser is
// SHELL_OUT_OF_RESOURCES.
const SHELL_COMMAND_PROLOGUE mBcfgPrologue = {
  .HiiHandle = &gBcfgCommandHiiHandle,
  .ProblemStringId = STR_GEN_PROBLEM,
  .OtherParseFailure = SHELL_OUT_OF_RESOURCES,
  .StrictStart = FALSE,
};

}  // namespace

SHELL_STATUS EFIAPI BcfgCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  LIST_LINK *Package = nullptr;
  SCOPE_GUARD FreePackage([&] { FreeParamList(Package); });
  // Numbers are values, never flags.
  RETURN_IF_SHELL_FAILED(StartShellCommandWithParams(mBcfgPrologue, mBcfg, mBcfgFlags,
                                                     kStartChoosesCollation | kStartTakesNumbers, &Package));
  BCFG_REQUEST Request = {};
  Request.Target = BcfgTargetMax;
  Request.Operation = BcfgTypeMax;
  SCOPE_GUARD FreeRequest([&] {
    VOID *const Owned[] = {Request.FileName, Request.Description, Request.Order};
    for (VOID *Buffer : Owned) {
      if (Buffer != nullptr) {
        FreeBuffer(Buffer);
      }
    }
  });
  return RunBcfg(Package, &Request);
}
