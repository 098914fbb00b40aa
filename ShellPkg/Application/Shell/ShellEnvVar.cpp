// The environment list and the variable store kept in step.  Values are UTF-16 text: stored
// without their terminator, listed with it.
#include "ShellEnvVar.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PoolBuffer.h>
#include <Library/ScopeGuard.h>
#include <Library/UefiRuntimeServicesTableLib.h>

LIST_LINK gShellEnvList = {&gShellEnvList, &gShellEnvList};

namespace {

constexpr UINTN kFirstNameBufferSize = 128;
constexpr UINTN kFirstValueBufferSize = 1024;

UINTN Larger(UINTN A, UINTN B) { return A > B ? A : B; }

bool IsNonVolatile(UINT32 Attributes) { return (Attributes & EFI_VARIABLE_NON_VOLATILE) != 0; }

// Zeroed room for Size bytes with a whole UTF-16 terminator behind them, however odd Size is
// (store data need not be text).
CHAR16 *AllocateText(UINTN Size) {
  const UINTN Padded = (Size + 1) & ~static_cast<UINTN>(1);
  return static_cast<CHAR16 *>(AllocateZeroedBuffer(Padded + sizeof(CHAR16)));
}

CHAR16 *CopyAsText(const VOID *Data, UINTN Size) {
  CHAR16 *Text = AllocateText(Size);
  if (Text != nullptr && Size != 0) {
    CopyMem(Text, Data, Size);
  }
  return Text;
}

// Bytes of a listed value without its terminator, as the store keeps it.
UINTN StoredSize(const CHAR16 *Value) { return StrSize(Value) - sizeof(CHAR16); }

// The shell variable Name as terminated text with its attributes and its stored size (the
// bytes, whatever they hold); EFI_NOT_FOUND passes through.
[[nodiscard]] EFI_STATUS ReadShellVariable(const CHAR16 *Name, CHAR16 **Value, UINT32 *Attributes,
                                           UINTN *StoredBytes = nullptr) {
  UINTN Size = 0;
  EFI_STATUS Status = gRT->GetVariable(Name, &SHELL_VARIABLE_VENDOR_GUID, Attributes, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;  // a variable is never empty
  }
  POOL_BUFFER<CHAR16> Text(AllocateText(Size));
  if (Text.Get() == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  RETURN_IF_ERROR(gRT->GetVariable(Name, &SHELL_VARIABLE_VENDOR_GUID, Attributes, &Size, Text.Get()));
  *Value = Text.Release();
  if (StoredBytes != nullptr) {
    *StoredBytes = Size;
  }
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS WriteShellVariable(const CHAR16 *Name, UINT32 Attributes, const CHAR16 *Value) {
  return gRT->SetVariable(Name, &SHELL_VARIABLE_VENDOR_GUID, Attributes, StoredSize(Value), Value);
}

EFI_STATUS DeleteShellVariable(const CHAR16 *Name) {
  return gRT->SetVariable(Name, &SHELL_VARIABLE_VENDOR_GUID, 0, 0, nullptr);
}

ENV_NODE *NodeOf(LIST_LINK *Link) { return BASE_CR(Link, ENV_NODE, Link); }

ENV_NODE *FindNode(LIST_LINK *List, const CHAR16 *Name) {
  // The links are followed directly: with the full list check (UEFI_LIST_FULL_CHECK) the list
  // routines walk the whole list at each step.
  for (LIST_LINK *Link = List->ForwardLink; Link != List; Link = Link->ForwardLink) {
    if (StrCompare(NodeOf(Link)->Key, Name) == 0) {
      return NodeOf(Link);
    }
  }
  return nullptr;
}

VOID FreeNode(ENV_NODE *Node) {
  FreeBuffer(Node->Key);
  FreeBuffer(Node->Value);
  FreeBuffer(Node);
}

// A node not yet on a list, holding copies of NameLength characters of Name and of ValueSize
// bytes of Value (made terminated); NULL when the pool is exhausted.
ENV_NODE *NewNode(const CHAR16 *Name, UINTN NameLength, const VOID *Value, UINTN ValueSize, UINT32 Attributes) {
  POOL_BUFFER<ENV_NODE> Node(AllocateZeroedBuffer(sizeof(ENV_NODE)));
  POOL_BUFFER<CHAR16> Key(CopyAsText(Name, NameLength * sizeof(CHAR16)));
  POOL_BUFFER<CHAR16> Text(CopyAsText(Value, ValueSize));
  if (Node.Get() == nullptr || Key.Get() == nullptr || Text.Get() == nullptr) {
    return nullptr;
  }
  Node.Get()->Key = Key.Release();
  Node.Get()->Value = Text.Release();
  Node.Get()->Attributes = Attributes;
  return Node.Release();
}

[[nodiscard]] EFI_STATUS AppendNode(LIST_LINK *List, const CHAR16 *Name, UINTN NameLength, const VOID *Value,
                                    UINTN ValueSize, UINT32 Attributes) {
  ENV_NODE *Node = NewNode(Name, NameLength, Value, ValueSize, Attributes);
  if (Node == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  AppendListEntry(List, &Node->Link);
  return EFI_SUCCESS;
}

// Puts a node made by NewNode on the shell's list: its value replaces that of a listed node
// of the same name, else it is appended.  Allocates nothing, so it cannot fail.
void CommitNode(ENV_NODE *Node) {
  ENV_NODE *Listed = FindNode(&gShellEnvList, Node->Key);
  if (Listed == nullptr) {
    AppendListEntry(&gShellEnvList, &Node->Link);
    return;
  }
  CHAR16 *OldValue = Listed->Value;
  Listed->Value = Node->Value;
  Listed->Attributes = Node->Attributes;
  Node->Value = OldValue;
  FreeNode(Node);
}

// Reads the variable Name into *Buffer (grown as needed, *Capacity bytes plus a terminator)
// and appends it to List.
[[nodiscard]] EFI_STATUS LoadOne(LIST_LINK *List, const CHAR16 *Name, CHAR16 **Buffer, UINTN *Capacity) {
  UINT32 Attributes = 0;
  UINTN Size = *Capacity;
  EFI_STATUS Status = gRT->GetVariable(Name, &SHELL_VARIABLE_VENDOR_GUID, &Attributes, &Size, *Buffer);
  if (Status == EFI_BUFFER_TOO_SMALL) {
    const UINTN Grown = Larger(*Capacity * 2, Size);
    FreeBuffer(*Buffer);
    *Buffer = static_cast<CHAR16 *>(AllocateBuffer(Grown + sizeof(CHAR16)));
    *Capacity = *Buffer == nullptr ? 0 : Grown;
    if (*Buffer == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    Size = *Capacity;
    Status = gRT->GetVariable(Name, &SHELL_VARIABLE_VENDOR_GUID, &Attributes, &Size, *Buffer);
  }
  RETURN_IF_ERROR(Status);
  return AppendNode(List, Name, StrLen(Name), *Buffer, Size, Attributes);
}

[[nodiscard]] EFI_STATUS LoadAllEnvInto(LIST_LINK *List) {
  UINTN NameCapacity = kFirstNameBufferSize;
  UINTN ValueCapacity = kFirstValueBufferSize;
  // One scratch buffer each for names and values, grown as needed; the nodes get exact copies.
  POOL_BUFFER<CHAR16> NameBuffer(AllocateZeroedBuffer(NameCapacity));
  CHAR16 *Value = static_cast<CHAR16 *>(AllocateBuffer(ValueCapacity + sizeof(CHAR16)));
  SCOPE_GUARD FreeValue([&] {
    if (Value != nullptr) {
      FreeBuffer(Value);
    }
  });
  if (NameBuffer.Get() == nullptr || Value == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  for (;;) {
    UINTN Size = NameCapacity;
    EFI_GUID Guid;
    EFI_STATUS Status = gRT->GetNextVariableName(&Size, NameBuffer.Get(), &Guid);
    if (Status == EFI_BUFFER_TOO_SMALL) {
      // The name in the buffer is where the walk goes on, so the larger buffer keeps it.
      const UINTN Grown = Larger(NameCapacity * 2, Size);
      VOID *Resized = ResizeBuffer(NameCapacity, Grown, NameBuffer.Get());
      if (Resized == nullptr) {
        return EFI_OUT_OF_RESOURCES;
      }
      (void)NameBuffer.Release();  // ResizeBuffer freed it
      NameBuffer.Reset(Resized);
      NameCapacity = Grown;
      continue;
    }
    if (Status == EFI_NOT_FOUND) {
      return EFI_SUCCESS;
    }
    RETURN_IF_ERROR(Status);
    if (!CompareGuid(&Guid, &SHELL_VARIABLE_VENDOR_GUID)) {
      continue;
    }
    RETURN_IF_ERROR(LoadOne(List, NameBuffer.Get(), &Value, &ValueCapacity));
  }
}

// Keeps the first failure of a walk that goes on past failures.
void Note(EFI_STATUS *First, EFI_STATUS Status, const CHAR8 *What, const CHAR16 *Name) {
  if (!EFI_ERROR(Status)) {
    return;
  }
  DEBUG((DEBUG_ERROR, "Shell environment: %a %s: %r\n", What, Name, Status));
  if (!EFI_ERROR(*First)) {
    *First = Status;
  }
}

// Deletes every volatile variable of Current that List will not overwrite in place.
void DeleteReplacedVolatiles(LIST_LINK *Current, LIST_LINK *List, EFI_STATUS *First) {
  for (LIST_LINK *Link = GetFirstNode(Current); !IsListHead(Current, Link); Link = GetNodeAfter(Current, Link)) {
    const ENV_NODE *Stored = NodeOf(Link);
    if (IsNonVolatile(Stored->Attributes)) {
      continue;
    }
    const ENV_NODE *Kept = FindNode(List, Stored->Key);
    if (Kept != nullptr && Kept->Attributes == Stored->Attributes && Kept->Value[0] != 0) {
      continue;
    }
    Note(First, DeleteShellVariable(Stored->Key), "delete", Stored->Key);
  }
}

// A variable that changes attributes must be deleted before it is written again; a store
// that plainly has no room for the new value is found out before the old one goes.
[[nodiscard]] EFI_STATUS CheckRoom(const CHAR16 *Name, const CHAR16 *Value, UINT32 Attributes) {
  UINT64 MaximumStorage = 0;
  UINT64 Remaining = 0;
  UINT64 MaximumVariable = 0;
  if (EFI_ERROR(gRT->QueryVariableInfo(Attributes, &MaximumStorage, &Remaining, &MaximumVariable))) {
    return EFI_SUCCESS;  // a store that cannot tell: the write itself will show
  }
  return Remaining < StoredSize(Value) + StrSize(Name) ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

}  // namespace

EFI_STATUS EnvIsVolatile(const CHAR16 *Name, BOOLEAN *Volatile) {
  CHECK_OR_RETURN(Name != NULL_POINTER && Volatile != NULL_POINTER, EFI_INVALID_PARAMETER);
  CHAR16 *Value = nullptr;
  UINT32 Attributes = 0;
  const EFI_STATUS Status = ReadShellVariable(Name, &Value, &Attributes);
  if (Status == EFI_NOT_FOUND) {
    *Volatile = TRUE;
    return EFI_SUCCESS;
  }
  RETURN_IF_ERROR(Status);
  FreeBuffer(Value);
  *Volatile = !IsNonVolatile(Attributes);
  return EFI_SUCCESS;
}

EFI_STATUS PutEnvInList(const CHAR16 *Name, const CHAR16 *Value, UINTN ValueSize, UINT32 Attributes) {
  if (Name == nullptr || Value == nullptr || ValueSize == 0) {
    return EFI_INVALID_PARAMETER;
  }
  ENV_NODE *Node = NewNode(Name, StrLen(Name), Value, ValueSize, Attributes);
  if (Node == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  CommitNode(Node);
  return EFI_SUCCESS;
}

EFI_STATUS DropEnvFromList(const CHAR16 *Name) {
  if (Name == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  ENV_NODE *Node = FindNode(&gShellEnvList, Name);
  if (Node == nullptr) {
    return EFI_NOT_FOUND;
  }
  UnlinkListEntry(&Node->Link);
  FreeNode(Node);
  return EFI_SUCCESS;
}

VOID FreeEnvList(LIST_LINK *List) {
  while (!IsListEmpty(List)) {
    LIST_LINK *Link = GetFirstNode(List);
    UnlinkListEntry(Link);
    FreeNode(NodeOf(Link));
  }
}

EFI_STATUS LoadAllEnv(LIST_LINK *List) {
  CHECK_OR_RETURN(List != NULL_POINTER, EFI_INVALID_PARAMETER);
  const EFI_STATUS Status = LoadAllEnvInto(List);
  if (EFI_ERROR(Status)) {
    FreeEnvList(List);
  }
  return Status;
}

EFI_STATUS ReplaceAllEnv(LIST_LINK *List) {
  CHECK_OR_RETURN(List != NULL_POINTER, EFI_INVALID_PARAMETER);
  EFI_STATUS First = EFI_SUCCESS;
  LIST_LINK Current;
  InitListHead(&Current);
  SCOPE_GUARD FreeLists([&] {
    FreeEnvList(&Current);
    FreeEnvList(List);
  });
  Note(&First, LoadAllEnv(&Current), "read", u"all");
  DeleteReplacedVolatiles(&Current, List, &First);

  // Non-volatile variables are the store's: never deleted or rewritten here, so a reset
  // while a caller's environment is in force loses none of them.  A volatile entry that
  // would change one is kept on the shell's list only; the others are written.
  LIST_LINK Shadows;
  InitListHead(&Shadows);
  while (!IsListEmpty(List)) {
    LIST_LINK *Link = GetFirstNode(List);
    ENV_NODE *Node = NodeOf(Link);
    const ENV_NODE *Stored = FindNode(&Current, Node->Key);
    if (IsNonVolatile(Node->Attributes) || Node->Value[0] == 0) {
      UnlinkListEntry(Link);
      FreeNode(Node);
      continue;
    }
    if (Stored != nullptr && IsNonVolatile(Stored->Attributes)) {
      UnlinkListEntry(Link);
      AppendListEntry(&Shadows, Link);
      continue;
    }
    Note(&First, WriteShellVariable(Node->Key, Node->Attributes, Node->Value), "write", Node->Key);
    UnlinkListEntry(Link);
    FreeNode(Node);
  }

  FreeEnvList(&gShellEnvList);
  Note(&First, LoadAllEnv(&gShellEnvList), "reload", u"all");
  while (!IsListEmpty(&Shadows)) {
    LIST_LINK *Link = GetFirstNode(&Shadows);
    UnlinkListEntry(Link);
    CommitNode(NodeOf(Link));
  }
  return First;
}

EFI_STATUS ReplaceAllEnvFromText(const CHAR16 *const *Strings) {
  if (Strings == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  for (const CHAR16 *const *String = Strings; *String != nullptr; String++) {
    const CHAR16 *Equals = StrStr(*String, u"=");
    if (Equals == nullptr || Equals == *String) {
      return EFI_INVALID_PARAMETER;
    }
  }
  LIST_LINK List;
  InitListHead(&List);
  for (const CHAR16 *const *String = Strings; *String != nullptr; String++) {
    const CHAR16 *Value = StrStr(*String, u"=") + 1;
    const EFI_STATUS Status = AppendNode(&List, *String, static_cast<UINTN>(Value - 1 - *String), Value,
                                         StoredSize(Value), SHELL_VOLATILE_ATTRIBUTES);
    if (EFI_ERROR(Status)) {
      // What was built is applied: a partial environment, then the caller puts its own back.
      if (IsListEmpty(&List)) {
        return Status;
      }
      (void)ReplaceAllEnv(&List);  // the exhaustion is the failure to report
      return Status;
    }
  }
  return ReplaceAllEnv(&List);
}

EFI_STATUS SetEnvInternal(const CHAR16 *Name, const CHAR16 *Value, BOOLEAN Volatile) {
  CHECK_OR_RETURN(Name != NULL_POINTER, EFI_INVALID_PARAMETER);
  const UINT32 Attributes = Volatile ? SHELL_VOLATILE_ATTRIBUTES : SHELL_NONVOLATILE_ATTRIBUTES;
  if (Value == nullptr || Value[0] == 0) {
    // A listed name whose variable someone else deleted goes from the list as well.
    const EFI_STATUS Status = DeleteShellVariable(Name);
    if (!EFI_ERROR(Status) || Status == EFI_NOT_FOUND) {
      (void)DropEnvFromList(Name);  // a variable set behind the shell's back is not listed
    }
    return Status;
  }

  // The list entry is made first, so that a value the store took is always listed.  The old
  // value is kept until the new one is in: overwritten in place when the attributes stay,
  // else deleted, and written back when the store refuses the new value.
  ENV_NODE *Prepared = NewNode(Name, StrLen(Name), Value, StrSize(Value), Attributes);
  if (Prepared == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  SCOPE_GUARD FreePrepared([Prepared] { FreeNode(Prepared); });
  CHAR16 *OldValue = nullptr;
  UINT32 OldAttributes = 0;
  UINTN OldSize = 0;
  const EFI_STATUS ReadStatus = ReadShellVariable(Name, &OldValue, &OldAttributes, &OldSize);
  if (EFI_ERROR(ReadStatus) && ReadStatus != EFI_NOT_FOUND) {
    return ReadStatus;
  }
  POOL_BUFFER<CHAR16> Old(OldValue);
  const bool Moves = Old.Get() != nullptr && OldAttributes != Attributes;
  if (Moves) {
    RETURN_IF_ERROR(CheckRoom(Name, Value, Attributes));
    RETURN_IF_ERROR(DeleteShellVariable(Name));
  }
  const EFI_STATUS Status = WriteShellVariable(Name, Attributes, Value);
  if (EFI_ERROR(Status)) {
    if (Moves && EFI_ERROR(gRT->SetVariable(Name, &SHELL_VARIABLE_VENDOR_GUID, OldAttributes, OldSize, Old.Get()))) {
      DEBUG((DEBUG_ERROR, "Shell environment: %s lost, the store took neither value\n", Name));
      (void)DropEnvFromList(Name);
    }
    return Status;
  }
  FreePrepared.Cancel();
  CommitNode(Prepared);
  return EFI_SUCCESS;
}
