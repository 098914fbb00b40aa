// The registry of commands, the profiles they belong to and the built-in aliases, with the
// dynamic commands that other images offer.
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PoolBuffer.h>
#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include "ShellCommandLibInternal.h"

namespace {

// The shell implements support level 3.
constexpr UINT32 kShellSupportLevel = 3;

// The command found last and the text it was found by: a command line looks its name up more
// than once, and the text alone decides the answer while the registry stands (a registration
// cannot take a found name).
CHAR16 mLastFoundName[32];
const SHELL_COMMAND_RECORD *mLastFound = nullptr;

bool IsLastFoundName(const CHAR16 *Name) {
  UINTN Index = 0;
  while (Index < ARRAY_SIZE(mLastFoundName) && mLastFoundName[Index] == Name[Index] && Name[Index] != 0) {
    Index++;
  }
  return Index < ARRAY_SIZE(mLastFoundName) && mLastFoundName[Index] == Name[Index];
}

void RememberFound(const CHAR16 *Name, const SHELL_COMMAND_RECORD *Record) {
  mLastFound = nullptr;
  for (UINTN Index = 0; Index < ARRAY_SIZE(mLastFoundName); Index++) {
    mLastFoundName[Index] = Name[Index];
    if (Name[Index] == 0) {
      mLastFound = Record;
      return;
    }
  }
}

// Inserts Record behind every node whose name sorts before or equal to its own, so the list
// stays in collation order and equal names keep the order they were added in.
template <typename RECORD>
void InsertSorted(LIST_LINK *List, RECORD *Record, CHAR16 *RECORD::*Name) {
  LIST_LINK *Node = GetFirstNode(List);
  while (!IsListHead(List, Node) && InternalCompareNames(BASE_CR(Node, RECORD, Link)->*Name, Record->*Name) <= 0) {
    Node = GetNodeAfter(List, Node);
  }
  AppendListEntry(Node, &Record->Link);  // in front of Node
}

// TRUE when the profile list holds Name between two ';' (a name that is only part of
// another, such as Debug in Debug1, is not held).
BOOLEAN ProfileListHolds(const CHAR16 *Name) {
  const UINTN Length = StrLen(Name);
  for (const CHAR16 *Entry = mProfileList; Entry != nullptr && *Entry != 0; Entry++) {
    if (Entry[0] == u';' && StrnCompare(Entry + 1, Name, Length) == 0 && Entry[Length + 1] == u';') {
      return TRUE;
    }
  }
  return FALSE;
}

// A failed append is not reported: the command is registered all the same.
VOID AddProfile(const CHAR16 *Name) {
  if (*Name == 0 || ProfileListHolds(Name)) {
    return;
  }
  if (mProfileList == nullptr && AppendToGrowingString(&mProfileList, &mProfileListSize, u";", 0) == nullptr) {
    return;
  }
  if (AppendToGrowingString(&mProfileList, &mProfileListSize, Name, 0) != nullptr) {
    (void)AppendToGrowingString(&mProfileList, &mProfileListSize, u";", 0);
  }
}

}  // namespace

VOID InternalFreeAliasRecord(ALIAS_RECORD *Record) {
  if (Record->CommandString != nullptr) {
    FreeBuffer(Record->CommandString);
  }
  if (Record->Alias != nullptr) {
    FreeBuffer(Record->Alias);
  }
  FreeBuffer(Record);
}

EFI_STATUS RegisterShellCommand(const CHAR16 *CommandString, SHELL_RUN_COMMAND CommandHandler,
                                SHELL_GET_MAN_FILENAME GetManFileName, UINT32 ShellMinSupportLevel,
                                const CHAR16 *ProfileName, BOOLEAN CanAffectLastError, EFI_HII_HANDLE HiiHandle,
                                EFI_STRING_ID HelpStringId) {
  CHECK_OR_RETURN(CommandString != NULL_POINTER, EFI_INVALID_PARAMETER);
  CHECK_OR_RETURN(CommandHandler != NULL_POINTER, EFI_INVALID_PARAMETER);
  CHECK_OR_RETURN(GetManFileName != NULL_POINTER, EFI_INVALID_PARAMETER);
  CHECK_OR_RETURN(ProfileName != NULL_POINTER, EFI_INVALID_PARAMETER);
  CHECK_OR_RETURN(mCommandCollation != NULL_POINTER, EFI_NOT_READY);
  if (ShellMinSupportLevel > kShellSupportLevel) {
    return EFI_UNSUPPORTED;
  }
  if (IsCommandKnown(CommandString)) {
    return EFI_ALREADY_STARTED;
  }
  POOL_BUFFER<SHELL_COMMAND_RECORD> Record(AllocateZeroedBuffer(sizeof(SHELL_COMMAND_RECORD)));
  if (Record.Get() == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Record.Get()->CommandString = static_cast<CHAR16 *>(AllocateBufferCopy(StrSize(CommandString), CommandString));
  if (Record.Get()->CommandString == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Record.Get()->GetManFileName = GetManFileName;
  Record.Get()->CommandHandler = CommandHandler;
  Record.Get()->CanAffectLastError = CanAffectLastError;
  Record.Get()->HiiHandle = HiiHandle;
  Record.Get()->HelpStringId = HelpStringId;
  AddProfile(ProfileName);
  InsertSorted(&mRegisteredCommands, Record.Release(), &SHELL_COMMAND_RECORD::CommandString);
  return EFI_SUCCESS;
}

const SHELL_COMMAND_RECORD *FindRegisteredCommand(const CHAR16 *Name) {
  CHECK_OR_RETURN(Name != NULL_POINTER, nullptr);
  if (mCommandCollation == nullptr) {
    return nullptr;
  }
  if (mLastFound != nullptr && IsLastFoundName(Name)) {
    return mLastFound;
  }
  // Every command line looks its name up: the links are followed directly, since with the
  // full list check (UEFI_LIST_FULL_CHECK) the list routines walk the whole list at each step.  The list is in the order of the collation
  // it was built with, which stays while it holds anything: the search ends where Name would
  // stand.
  for (LIST_LINK *Node = mRegisteredCommands.ForwardLink; Node != &mRegisteredCommands; Node = Node->ForwardLink) {
    const SHELL_COMMAND_RECORD *Record = BASE_CR(Node, SHELL_COMMAND_RECORD, Link);
    const INTN Order = InternalCompareNames(Record->CommandString, Name);
    if (Order == 0) {
      RememberFound(Name, Record);
      return Record;
    }
    if (Order > 0) {
      break;
    }
  }
  return nullptr;
}

const LIST_LINK *GetRegisteredCommands() { return &mRegisteredCommands; }

BOOLEAN IsCommandKnown(const CHAR16 *Name) {
  CHECK_OR_RETURN(Name != NULL_POINTER, FALSE);
  return FindRegisteredCommand(Name) != nullptr || FindDynamicCommand(Name) != nullptr;
}

EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *FindDynamicCommand(const CHAR16 *Name) {
  CHECK_OR_RETURN(Name != NULL_POINTER, nullptr);
  UINTN Count = 0;
  EFI_HANDLE *Buffer = nullptr;
  if (mCommandCollation == nullptr ||
      EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiShellDynamicCommandProtocolGuid, nullptr, &Count, &Buffer))) {
    return nullptr;
  }
  POOL_BUFFER<EFI_HANDLE> Handles(Buffer);
  for (UINTN Index = 0; Index < Count; Index++) {
    VOID *Interface = nullptr;
    if (EFI_ERROR(gBS->HandleProtocol(Handles.Get()[Index], &gEfiShellDynamicCommandProtocolGuid, &Interface))) {
      continue;
    }
    auto *Command = static_cast<EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *>(Interface);
    if (Command->CommandName != nullptr && InternalCompareNames(Command->CommandName, Name) == 0) {
      return Command;
    }
  }
  return nullptr;
}

const CHAR16 *GetProfileList() { return mProfileList; }

EFI_STATUS AddBuiltInAlias(const CHAR16 *Command, const CHAR16 *Alias) {
  CHECK_OR_RETURN(Command != NULL_POINTER, EFI_INVALID_PARAMETER);
  CHECK_OR_RETURN(Alias != NULL_POINTER, EFI_INVALID_PARAMETER);
  CHECK_OR_RETURN(mCommandCollation != NULL_POINTER, EFI_NOT_READY);
  ALIAS_RECORD *Record = static_cast<ALIAS_RECORD *>(AllocateZeroedBuffer(sizeof(ALIAS_RECORD)));
  if (Record == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Record->CommandString = static_cast<CHAR16 *>(AllocateBufferCopy(StrSize(Command), Command));
  Record->Alias = static_cast<CHAR16 *>(AllocateBufferCopy(StrSize(Alias), Alias));
  if (Record->CommandString == nullptr || Record->Alias == nullptr) {
    InternalFreeAliasRecord(Record);
    return EFI_OUT_OF_RESOURCES;
  }
  InsertSorted(&mAliasRecords, Record, &ALIAS_RECORD::Alias);
  return EFI_SUCCESS;
}

BOOLEAN IsAliasDefined(const CHAR16 *Name) {
  CHECK_OR_RETURN(Name != NULL_POINTER, FALSE);
  if (mCommandCollation == nullptr) {
    return FALSE;
  }
  for (LIST_LINK *Node = mAliasRecords.ForwardLink; Node != &mAliasRecords; Node = Node->ForwardLink) {  // as above
    const ALIAS_RECORD *Record = BASE_CR(Node, ALIAS_RECORD, Link);
    if (InternalCompareNames(Record->CommandString, Name) == 0 || InternalCompareNames(Record->Alias, Name) == 0) {
      return TRUE;
    }
  }
  return FALSE;
}

const LIST_LINK *GetBuiltInAliases() { return &mAliasRecords; }

VOID InternalFreeCommandRegistry() {
  mLastFound = nullptr;
  InternalEmptyList(&mRegisteredCommands, [](LIST_LINK *Node) {
    SHELL_COMMAND_RECORD *Record = BASE_CR(Node, SHELL_COMMAND_RECORD, Link);
    FreeBuffer(Record->CommandString);
    FreeBuffer(Record);
  });
  InternalEmptyList(&mAliasRecords, [](LIST_LINK *Node) { InternalFreeAliasRecord(BASE_CR(Node, ALIAS_RECORD, Link)); });
}
