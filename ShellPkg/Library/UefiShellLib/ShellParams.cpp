// The command-line parameter parser: the running command's arguments checked against its
// flag table into a list of flags, values and positionals, and the queries on that list.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PoolBuffer.h>
#include <Library/ShellLib.h>
#include <Library/SortLib.h>

namespace {

// Turns an argument array into a list of nodes and answers queries on it. ParseParamsFromArgv
// hands each non-null argument to TakeArgument, which makes a flag node, adds a value to the flag
// still collecting, or makes a positional, with one PARSE_STATE carrying the progress between
// arguments. A flag that takes values stays outside the list until it has them all, another flag
// comes or the arguments end. The queries accept a null list and return pointers into the nodes,
// so FreeParamList must come after their last use.
constexpr UINTN kNoPosition = ~static_cast<UINTN>(0);
// As a ValuesLeft count this means no limit: AddValue never counts it down, so only another flag
// or the end of the arguments closes such a list.
constexpr UINTN kAnyNumber = ~static_cast<UINTN>(0);

bool EqualNoCase(const CHAR16 *First, const CHAR16 *Second) { return CompareStringsNoCase(&First, &Second) == 0; }

// Whether Text begins with Prefix, without regard to case: one character at a time through
// the collation, so that no allocation can fail here.
bool BeginsWithNoCase(const CHAR16 *Text, const CHAR16 *Prefix) {
  for (; *Prefix != 0; Text++, Prefix++) {
    const CHAR16 First[2] = {*Text, 0};
    const CHAR16 Second[2] = {*Prefix, 0};
    // The terminator test comes first: a Text shorter than Prefix fails here before the pointer
    // can run past its end.
    if (*Text == 0 || !EqualNoCase(First, Second)) {
      return false;
    }
  }
  return true;
}

PARSED_PARAM *NodeOf(LIST_LINK *Link) { return BASE_CR(Link, PARSED_PARAM, Link); }
const PARSED_PARAM *NodeOf(const LIST_LINK *Link) { return BASE_CR(Link, PARSED_PARAM, Link); }

// The node must not be linked any more, since its link is freed with it. Either text may be null:
// a positional has no Name, a plain flag no Value.
void FreeNode(PARSED_PARAM *Node) {
  if (Node->Name != nullptr) {
    FreeBuffer(Node->Name);
  }
  if (Node->Value != nullptr) {
    FreeBuffer(Node->Value);
  }
  FreeBuffer(Node);
}

CHAR16 *CopyText(const CHAR16 *Text) { return static_cast<CHAR16 *>(AllocateBufferCopy(StrSize(Text), Text)); }

// The row that Argument names, or NULL.  "-?" and "-b" are flags of every command.
const PARAM_TABLE_ENTRY *FindRow(const PARAM_TABLE_ENTRY *CheckList, const CHAR16 *Argument) {
  // Static, because a pointer to a row is returned. These two names match by exact case and are
  // tried before the command's own table.
  static constexpr PARAM_TABLE_ENTRY kEveryCommand[] = {{u"-?", ParamFlag}, {u"-b", ParamFlag}};
  for (const PARAM_TABLE_ENTRY &Row : kEveryCommand) {
    if (StrCompare(Argument, Row.Name) == 0) {
      return &Row;
    }
  }
  // The table ends at a row with a null Name, and the first match wins, so an early prefix row
  // hides later rows that begin with it.
  for (const PARAM_TABLE_ENTRY *Row = CheckList; Row->Name != nullptr; Row++) {
    if (Row->Kind == ParamPrefix) {
      if (StrnCompare(Argument, Row->Name, StrLen(Row->Name)) == 0 || BeginsWithNoCase(Argument, Row->Name)) {
        return Row;
      }
    } else if (EqualNoCase(Argument, Row->Name)) {
      return Row;
    }
  }
  return nullptr;
}

UINTN ValuesExpected(PARAM_KIND Kind) {
  switch (Kind) {
    case ParamValue:
    case ParamTimeValue:
      return 1;
    case ParamTwoValues:
      return 2;
    case ParamValueList:
      return kAnyNumber;
    // A prefix flag expects none because its value is part of the argument itself; GetParamValue
    // cuts it out of the name.
    default:
      return 0;
  }
}

// The parse in progress: the list, the flag still collecting values and the positionals.
struct PARSE_STATE {
  LIST_LINK *List = nullptr;
  // Not yet in List, so an error path has to free it separately.
  PARSED_PARAM *Pending = nullptr;
  UINTN ValuesLeft = 0;
  // Size in bytes of Pending's Value buffer with its terminator, 0 while there is none; AddValue
  // passes it on as the old size.
  UINTN ValueBytes = 0;
  UINTN Positionals = 0;
};

void InsertPending(PARSE_STATE *State) {
  // A flag that got fewer values than its kind expects goes in as it is, possibly with a null
  // Value.
  if (State->Pending != nullptr) {
    PrependListEntry(State->List, &State->Pending->Link);
    State->Pending = nullptr;
  }
}

PARSED_PARAM *NewNode(const CHAR16 *Name, PARAM_KIND Kind, const CHAR16 *Value, UINTN Position) {
  POOL_BUFFER<PARSED_PARAM> Node(AllocateZeroedBuffer(sizeof(PARSED_PARAM)));
  if (Node.Get() == nullptr) {
    return nullptr;
  }
  Node.Get()->Kind = Kind;
  Node.Get()->Position = Position;
  Node.Get()->Name = Name != nullptr ? CopyText(Name) : nullptr;
  Node.Get()->Value = Value != nullptr ? CopyText(Value) : nullptr;
  if ((Name != nullptr && Node.Get()->Name == nullptr) || (Value != nullptr && Node.Get()->Value == nullptr)) {
    // Release comes first so that the holder does not free the node again; FreeNode also frees
    // whichever copy succeeded.
    FreeNode(Node.Release());
    return nullptr;
  }
  return Node.Release();
}

// Appends a value to the pending flag, after one blank when it has one already.
EFI_STATUS AddValue(PARSE_STATE *State, const CHAR16 *Value) {
  PARSED_PARAM *Node = State->Pending;
  const UINTN Held = Node->Value != nullptr ? StrLen(Node->Value) : 0;
  // With "abc" held and "de" added this is (3 + 1 + 2 + 1) * 2 = 14 bytes; for "abc" as first
  // value it is (0 + 0 + 3 + 1) * 2 = 8.
  const UINTN NewBytes = (Held + (Held != 0 ? 1 : 0) + StrLen(Value) + 1) * sizeof(CHAR16);
  auto *Grown = static_cast<CHAR16 *>(ResizeBuffer(State->ValueBytes, NewBytes, Node->Value));
  if (Grown == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Node->Value = Grown;
  State->ValueBytes = NewBytes;
  if (Held != 0) {
    StrAppendSafe(Grown, NewBytes / sizeof(CHAR16), u" ");
  }
  StrAppendSafe(Grown, NewBytes / sizeof(CHAR16), Value);
  // For two values the count goes from 2 to 1 to 0, and the second value moves the flag into the
  // list.
  if (State->ValuesLeft != kAnyNumber && --State->ValuesLeft == 0) {
    InsertPending(State);
  }
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS TakeArgument(PARSE_STATE *State, const PARAM_TABLE_ENTRY *CheckList, const CHAR16 *Argument,
                                      BOOLEAN AlwaysAllowNumbers) {
  const PARAM_TABLE_ENTRY *Row = FindRow(CheckList, Argument);
  if (Row != nullptr) {
    // Any match with the table ends the pending flag, even one still short of values. This must
    // precede the assignment to Pending below, which would otherwise lose the old node.
    InsertPending(State);
    PARSED_PARAM *Node = NewNode(Argument, Row->Kind, nullptr, kNoPosition);
    if (Node == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    State->ValuesLeft = ValuesExpected(Row->Kind);
    if (State->ValuesLeft == 0) {
      PrependListEntry(State->List, &Node->Link);
    } else {
      State->Pending = Node;
      State->ValueBytes = 0;
    }
    return EFI_SUCCESS;
  }
  // Values come before positionals, so "^-r" after a flag still collecting is stored with its
  // caret. For a time value, "-1:30" counts as a value when numbers are allowed.
  if (State->Pending != nullptr &&
      !IsFlagArgument(Argument, AlwaysAllowNumbers, State->Pending->Kind == ParamTimeValue)) {
    return AddValue(State, Argument);
  }
  // An unknown flag gets here even while another is pending; this status tells the caller to
  // report the argument.
  if (IsFlagArgument(Argument, AlwaysAllowNumbers, FALSE)) {
    return EFI_VOLUME_CORRUPTED;
  }
  // "^-r" is the positional "-r": the caret keeps a text that looks like a flag.
  if (Argument[0] == u'^' && (Argument[1] == u'-' || Argument[1] == u'/' || Argument[1] == u'+')) {
    Argument++;
  }
  PARSED_PARAM *Node = NewNode(nullptr, ParamPositional, Argument, State->Positionals);
  if (Node == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  State->Positionals++;
  PrependListEntry(State->List, &Node->Link);
  return EFI_SUCCESS;
}

// The first node that Key names: a prefix node by the beginning of its name.
const PARSED_PARAM *FindFlag(const LIST_LINK *CheckPackage, const CHAR16 *Key) {
  if (CheckPackage == nullptr || Key == nullptr) {
    return nullptr;
  }
  for (const LIST_LINK *Link = GetFirstNode(CheckPackage); !IsListHead(CheckPackage, Link);
       Link = GetNodeAfter(CheckPackage, Link)) {
    const PARSED_PARAM *Node = NodeOf(Link);
    if (Node->Name == nullptr) {
      continue;
    }
    // The stored name is the longer text: the node "-s10" of a prefix row "-s" is found by the key
    // "-s".
    if (Node->Kind == ParamPrefix ? BeginsWithNoCase(Node->Name, Key) : EqualNoCase(Node->Name, Key)) {
      return Node;
    }
  }
  return nullptr;
}

}  // namespace

BOOLEAN IsFlagArgument(const CHAR16 *Argument, BOOLEAN AlwaysAllowNumbers, BOOLEAN TimeNumbers) {
  CHECK_OR_RETURN(Argument != NULL_POINTER, FALSE);
  const bool Signed = Argument[0] == u'-' || Argument[0] == u'+';
  // The sign is skipped, so "-5" and "+0x1F" are no flags when numbers are allowed, while "-1F"
  // and a lone "-" still are. A leading '/' is a flag even before digits.
  if (Signed && AlwaysAllowNumbers && IsHexOrDecimalText(Argument + 1, FALSE, FALSE, TimeNumbers)) {
    return FALSE;
  }
  return Signed || Argument[0] == u'/';
}

EFI_STATUS ParseParamsFromArgv(const PARAM_TABLE_ENTRY *CheckList, LIST_LINK **CheckPackage, CHAR16 **ProblemParam,
                               CHAR16 *const *Argv, UINTN Argc, BOOLEAN AlwaysAllowNumbers) {
  CHECK_OR_RETURN(CheckList != NULL_POINTER, EFI_INVALID_PARAMETER);
  CHECK_OR_RETURN(CheckPackage != NULL_POINTER, EFI_INVALID_PARAMETER);
  *CheckPackage = nullptr;
  PARSE_STATE State;
  State.List = static_cast<LIST_LINK *>(AllocateZeroedBuffer(sizeof(LIST_LINK)));
  if (State.List == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  InitListHead(State.List);
  for (UINTN Index = 0; Index < Argc; Index++) {
    if (Argv[Index] == nullptr) {
      continue;
    }
    const EFI_STATUS Status = TakeArgument(&State, CheckList, Argv[Index], AlwaysAllowNumbers);
    if (EFI_ERROR(Status)) {
      // The copy belongs to the caller and is null when its allocation fails; other errors leave
      // ProblemParam untouched.
      if (Status == EFI_VOLUME_CORRUPTED && ProblemParam != nullptr) {
        *ProblemParam = CopyText(Argv[Index]);
      }
      if (State.Pending != nullptr) {
        FreeNode(State.Pending);
      }
      FreeParamList(State.List);
      return Status;
    }
  }
  // The last flag may still be waiting for values; without this it would be missing from the list
  // and leak.
  InsertPending(&State);
  if (IsParamFlagPresent(State.List, u"-b")) {
    if (gShellProtocol != nullptr) {
      gShellProtocol->EnablePageBreak();
    } else if (mEfiShellEnvironment2 != nullptr) {
      mEfiShellEnvironment2->EnablePageBreak(1, FALSE);
    }
  }
  *CheckPackage = State.List;
  return EFI_SUCCESS;
}

EFI_STATUS ParseCommandLineParams(const PARAM_TABLE_ENTRY *CheckList, LIST_LINK **CheckPackage,
                                  CHAR16 **ProblemParam, BOOLEAN AlwaysAllowNumbers) {
  CHECK_OR_RETURN(CheckList != NULL_POINTER, EFI_INVALID_PARAMETER);
  CHECK_OR_RETURN(CheckPackage != NULL_POINTER, EFI_INVALID_PARAMETER);
  CHECK_OR_RETURN(gShellParameters != NULL_POINTER || mEfiShellInterface != NULL_POINTER, EFI_UNSUPPORTED);
  CHAR16 *const *Argv = gShellParameters != nullptr ? gShellParameters->Argv : mEfiShellInterface->Argv;
  const UINTN Argc = gShellParameters != nullptr ? gShellParameters->Argc : mEfiShellInterface->Argc;
  // No arguments give a null list with success, which the queries treat as empty.
  if (Argc == 0) {
    *CheckPackage = nullptr;
    return EFI_SUCCESS;
  }
  return ParseParamsFromArgv(CheckList, CheckPackage, ProblemParam, Argv, Argc, AlwaysAllowNumbers);
}

BOOLEAN IsParamFlagPresent(const LIST_LINK *CheckPackage, const CHAR16 *Key) {
  return FindFlag(CheckPackage, Key) != nullptr;
}

const CHAR16 *GetParamValue(const LIST_LINK *CheckPackage, const CHAR16 *Key) {
  const PARSED_PARAM *Node = FindFlag(CheckPackage, Key);
  if (Node == nullptr) {
    return nullptr;
  }
  // For the name "-s10" and the key "-s" this points at "10" inside the node. A null Value looks
  // like an absent flag, which IsParamFlagPresent can tell apart.
  return Node->Kind == ParamPrefix ? Node->Name + StrLen(Key) : Node->Value;
}

UINTN CountPositionalParams(const LIST_LINK *CheckPackage) {
  if (CheckPackage == nullptr) {
    return 0;
  }
  UINTN Count = 0;
  for (const LIST_LINK *Link = GetFirstNode(CheckPackage); !IsListHead(CheckPackage, Link);
       Link = GetNodeAfter(CheckPackage, Link)) {
    Count += NodeOf(Link)->Name == nullptr ? 1 : 0;
  }
  return Count;
}

const CHAR16 *GetPositionalParam(const LIST_LINK *CheckPackage, UINTN Position) {
  if (CheckPackage == nullptr) {
    return nullptr;
  }
  for (const LIST_LINK *Link = GetFirstNode(CheckPackage); !IsListHead(CheckPackage, Link);
       Link = GetNodeAfter(CheckPackage, Link)) {
    const PARSED_PARAM *Node = NodeOf(Link);
    // Matched by the stored number, not by place in the list, because nodes are prepended as they
    // are parsed.
    if (Node->Name == nullptr && Node->Position == Position) {
      return Node->Value;
    }
  }
  return nullptr;
}

VOID FreeParamList(LIST_LINK *CheckPackage) {
  if (CheckPackage == nullptr) {
    return;
  }
  while (!IsListEmpty(CheckPackage)) {
    LIST_LINK *Link = GetFirstNode(CheckPackage);
    // Unlinked before it is freed, as the link lies inside the node; the list head is a separate
    // allocation and goes last.
    UnlinkListEntry(Link);
    FreeNode(NodeOf(Link));
  }
  FreeBuffer(CheckPackage);
}
