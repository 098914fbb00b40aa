// The PCD services: get and set by token number and by token space, HII tokens kept in
// variables, callbacks on set, the token walk, token information, and the locks of read-only
// HII variables.
//
// Database memory is touched only under the database lock (TPL_NOTIFY).  Variable services
// are not allowed at that level, so the HII paths read and write their variables outside it
// and take the lock only to copy to or from the database.  Callbacks run before the lock is
// taken, so they may call these services themselves.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PoolBuffer.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/VariableLock.h>

#include "PcdInternal.h"

namespace {

// Attributes for a variable that WriteHiiValue has to create. They apply only when the token's own
// HII entry gives zero attributes; otherwise the entry's attributes are passed to SetVariable.
constexpr UINT32 kDefaultHiiAttributes =
  EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// Token numbers start at 1 and run through the PEI tokens, then the DXE tokens. 0 stands for "no
// token", and refusing it also keeps the T - 1 index used for tables and callback lists from
// wrapping.
BOOLEAN IsValidToken(UINTN TokenNumber) { return TokenNumber >= 1 && TokenNumber <= mPcdTotalTokenCount; }

// Where the token's value lives in its database (HII tokens: their default).
UINT8 *ValueAddress(UINTN TokenNumber) {
  UINT8 *Db = PcdDatabaseOf(TokenNumber);
  const UINT32 Local = PcdLocalToken(TokenNumber);
  const UINT32 Entry = Local & PCD_OFFSET_MASK;
  switch (Local & PCD_KIND_MASK) {
    // The token's offset leads to a 32-bit string table offset rather than to the characters, so
    // one more read is needed. An HII string takes two reads: the entry's field at +4 gives the
    // place of that string table offset.
    case PCD_KIND_STRING:
      return Db + PcdStringTable(Db) + PcdRead32(Db, Entry);
    case PCD_KIND_HII:
      return Db + PcdRead32(Db, Entry + 4);
    case PCD_KIND_HII_STRING:
      return Db + PcdStringTable(Db) + PcdRead32(Db, PcdRead32(Db, Entry + 4));
    default:
      return Db + Entry;
  }
}

// An HII token's entry, unpacked. Name and Guid point into the database and are not copies, so
// they last only as long as it does; the other fields are values and can be used after the lock is
// released.
struct HII_VARIABLE {
  const CHAR16 *Name;
  const EFI_GUID *Guid;
  UINT16 ValueOffset;
  UINT32 Attributes;
  UINT16 Property;
};

// Tests the HII bit instead of comparing the masked kind, so a kind that combines this bit with
// others counts too. ValueAddress, in contrast, switches on the exact kind.
BOOLEAN IsHii(UINT32 Local) { return (Local & PCD_KIND_HII) != 0; }

// Local must be the entry of an HII token, because its offset is taken as the place of an HII
// record. The field at +4, which locates the default, is left to ValueAddress. The GUID is stored
// as an index into the 16-byte GUID table: index 3 is found 48 bytes into it.
HII_VARIABLE HiiVariableOf(const UINT8 *Db, UINT32 Local) {
  const UINT32 Entry = Local & PCD_OFFSET_MASK;
  return {reinterpret_cast<const CHAR16 *>(Db + PcdStringTable(Db) + PcdRead32(Db, Entry)),
          reinterpret_cast<const EFI_GUID *>(Db + PcdGuidTable(Db) + 16 * PcdRead16(Db, Entry + 8)),
          PcdRead16(Db, Entry + 10), PcdRead32(Db, Entry + 12), PcdRead16(Db, Entry + 16)};
}

// Valid for pointer tokens only. The size table has entries just for those, found by counting the
// pointer tokens before this one, so another kind of token would be given an entry that is not its
// own.
UINT16 PointerMaximum(UINTN TokenNumber) {
  const UINT8 *Db = PcdDatabaseOf(TokenNumber);
  return PcdRead16(Db, PcdSizeEntryOf(Db, PcdIndexOf(TokenNumber)));
}

// A new size for a pointer token, within its maximum (Size is set to the maximum otherwise).
BOOLEAN PcdUpdatePtrSize(UINTN TokenNumber, UINTN *Size) {
  UINT8 *Db = PcdDatabaseOf(TokenNumber);
  const UINTN Entry = PcdSizeEntryOf(Db, PcdIndexOf(TokenNumber));
  const UINT16 Maximum = PcdRead16(Db, Entry);
  if (*Size > Maximum || *Size == MAX_UINTN) {
    *Size = Maximum;
    return FALSE;
  }
  // Each size entry is a pair of 16-bit values, the maximum and then the current size at +2. Only
  // the second changes, and the check above keeps it within 16 bits.
  StoreUnaligned16(reinterpret_cast<UINT16 *>(Db + Entry + 2), UINT16(*Size));
  return TRUE;
}

// The variable of an HII token read whole (outside the lock); NULL when it does not exist.
VOID *ReadHiiVariable(const HII_VARIABLE &Variable, UINTN *Size, UINT32 *Attributes) {
  *Size = 0;
  // A query with no room: an existing variable answers EFI_BUFFER_TOO_SMALL and puts its size in
  // *Size, which is why that error is the good case here.
  EFI_STATUS Status = gRT->GetVariable(Variable.Name, Variable.Guid, Attributes, Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    // A missing variable is ordinary, since the token then keeps the value in the database; only
    // other failures are reported.
    if (Status != EFI_NOT_FOUND) {
      DEBUG((DEBUG_ERROR, "Norvik - variable %s: %r\n", Variable.Name, Status));
    }
    return nullptr;
  }
  VOID *Buffer = AllocateZeroedBuffer(*Size);
  // The variable can change between the two calls, as no lock is held. If it has grown or gone,
  // this read fails and the caller gets NULL, the same as for a missing variable.
  if (Buffer != nullptr && EFI_ERROR(gRT->GetVariable(Variable.Name, Variable.Guid, Attributes, Size, Buffer))) {
    FreeBuffer(Buffer);
    Buffer = nullptr;
  }
  return Buffer;
}

// The token's value: its address in the database.  An HII token's variable, when it exists
// and holds the whole value, is copied over the default first.
VOID *PcdReadValue(UINTN TokenNumber, UINTN GetSize) {
  ASSERT(IsValidToken(TokenNumber));
  if (!IsValidToken(TokenNumber)) {
    return nullptr;
  }
  // GetSize is 0 for a pointer token and otherwise the exact width of the datum, so a 32-bit get
  // of a 16-bit token stops a build with asserts enabled.
  ASSERT(GetSize == 0 || GetSize == DxePcdGetSize(TokenNumber));
  const UINT32 Local = PcdLocalToken(TokenNumber);
  if (!IsHii(Local)) {
    TplLockAcquire(&mPcdDatabaseLock);
    // The result is an address inside the database, not a copy, so a later set of the same token
    // changes what the caller sees through it.
    VOID *Value = ValueAddress(TokenNumber);
    TplLockRelease(&mPcdDatabaseLock);
    return Value;
  }
  const HII_VARIABLE Variable = HiiVariableOf(PcdDatabaseOf(TokenNumber), Local);
  UINTN VariableSize = 0;
  UINT32 Attributes = 0;
  POOL_BUFFER<UINT8> Data(ReadHiiVariable(Variable, &VariableSize, &Attributes));
  TplLockAcquire(&mPcdDatabaseLock);
  UINT8 *Value = ValueAddress(TokenNumber);
  // This check must come before the subtractions below. They are unsigned: with a 4-byte variable
  // and a value offset of 8, 4 - 8 would wrap to a huge size.
  if (Data.Get() != nullptr && VariableSize >= Variable.ValueOffset) {
    UINTN Size = GetSize;
    if (Size == 0) {
      // A pointer token takes what the variable holds, up to its maximum.
      Size = PointerMaximum(TokenNumber);
      // With a maximum of 64, a 40-byte variable and a value offset of 8, Size drops from 64 to
      // 32. The bytes past those 32 keep what the database held.
      if (Size > VariableSize - Variable.ValueOffset) {
        Size = VariableSize - Variable.ValueOffset;
      }
    }
    // A fixed-size value is taken whole or not at all. A 4-byte token at offset 8 of a 10-byte
    // variable finds only 2 bytes, so nothing is copied and the database's value stands.
    if (VariableSize - Variable.ValueOffset >= Size) {
      CopyMem(Value, Data.Get() + Variable.ValueOffset, Size);
    }
  }
  TplLockRelease(&mPcdDatabaseLock);
  return Value;
}

// Every callback registered for T, in registration order.
VOID PcdRunSetCallbacks(UINTN ExTokenNumber, const EFI_GUID *Guid, UINTN TokenNumber, VOID *Data, UINTN Size) {
  LIST_LINK *List = &mCallbackFnTable[TokenNumber - 1];
  for (LIST_LINK *Link = GetFirstNode(List); !IsListHead(List, Link);) {
    LIST_LINK *Next = GetNodeAfter(List, Link);  // a callback may cancel itself
    // The cast relies on Link being the first member of PCD_CALLBACK_ENTRY. A set by space reports
    // the space and the ex token number; a plain set reports a null space and the token number.
    reinterpret_cast<PCD_CALLBACK_ENTRY *>(Link)->Function(Guid, Guid != nullptr ? ExTokenNumber : TokenNumber, Data,
                                                           Size);
    Link = Next;
  }
}

// The bytes of every HII default that maps to the variable (name, GUID), each at its
// offset: *Size is what they take together; Buffer, when given, receives them.
VOID GetHiiVariableDefaults(const EFI_GUID *Guid, const CHAR16 *Name, UINTN *Size, UINT8 *Buffer) {
  *Size = 0;
  // Tokens of both databases are visited, because several of them, in either one, can describe
  // parts of the same variable.
  for (UINTN TokenNumber = 1; TokenNumber <= mPcdTotalTokenCount; TokenNumber++) {
    const UINT32 Local = PcdLocalToken(TokenNumber);
    if (!IsHii(Local)) {
      continue;
    }
    const HII_VARIABLE Variable = HiiVariableOf(PcdDatabaseOf(TokenNumber), Local);
    if (!CompareGuid(Variable.Guid, Guid) || StrCompare(Variable.Name, Name) != 0) {
      continue;
    }
    const UINTN TokenSize = DxePcdGetSize(TokenNumber);
    if (Buffer != nullptr) {
      // Buffer has to be at least as large as the *Size of an earlier call without a buffer;
      // nothing here checks it.
      CopyMem(Buffer + Variable.ValueOffset, ValueAddress(TokenNumber), TokenSize);
    }
    // The furthest end counts, not the sum. A 4-byte default at offset 0 and a 2-byte one at
    // offset 8 give 10, and bytes 4 to 7 are not written, so they keep the zeros of the caller's
    // buffer.
    if (Variable.ValueOffset + TokenSize > *Size) {
      *Size = Variable.ValueOffset + TokenSize;
    }
  }
}

// Writes an HII token's value into its variable, made from every default of that variable
// when it does not exist yet.
EFI_STATUS WriteHiiValue(UINTN TokenNumber, const VOID *Data, UINTN Size) {
  TplLockAcquire(&mPcdDatabaseLock);
  const HII_VARIABLE Variable = HiiVariableOf(PcdDatabaseOf(TokenNumber), PcdLocalToken(TokenNumber));
  TplLockRelease(&mPcdDatabaseLock);
  UINTN VariableSize = 0;
  UINT32 Attributes = 0;
  EFI_STATUS Status = gRT->GetVariable(Variable.Name, Variable.Guid, &Attributes, &VariableSize, nullptr);
  // The query with no room should end in "too small" (the variable exists) or "not found" (it has
  // to be made). Any other status goes back to the caller with nothing written.
  if (Status != EFI_BUFFER_TOO_SMALL && Status != EFI_NOT_FOUND) {
    return Status;
  }
  const BOOLEAN Exists = Status == EFI_BUFFER_TOO_SMALL;
  UINTN BufferSize = Variable.ValueOffset + Size;
  // SetVariable replaces the whole variable, so the buffer must cover all of it. Writing 2 bytes
  // at offset 4 of a 16-byte variable needs 16 bytes, not 6, or the tail would be lost. A value
  // that ends past the variable makes it grow.
  if (Exists && VariableSize > BufferSize) {
    BufferSize = VariableSize;
  }
  UINTN DefaultsSize = 0;
  if (!Exists) {
    TplLockAcquire(&mPcdDatabaseLock);
    // First pass, sizes only. It lets the new variable hold the defaults of the other tokens that
    // share it, not just the bytes being set now.
    GetHiiVariableDefaults(Variable.Guid, Variable.Name, &DefaultsSize, nullptr);
    TplLockRelease(&mPcdDatabaseLock);
    BufferSize = DefaultsSize > BufferSize ? DefaultsSize : BufferSize;
  }
  POOL_BUFFER<UINT8> Buffer(AllocateZeroedBuffer(BufferSize));
  if (Buffer.Get() == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (Exists) {
    // VariableSize still holds the size from the query, and the buffer is at least that large. If
    // the variable has grown since, the call fails and the set ends without writing.
    Status = gRT->GetVariable(Variable.Name, Variable.Guid, &Attributes, &VariableSize, Buffer.Get());
    if (EFI_ERROR(Status)) {
      return Status;
    }
  } else {
    TplLockAcquire(&mPcdDatabaseLock);
    GetHiiVariableDefaults(Variable.Guid, Variable.Name, &DefaultsSize, Buffer.Get());
    TplLockRelease(&mPcdDatabaseLock);
    Attributes = kDefaultHiiAttributes;
  }
  // The new value goes in last, over the old contents or the defaults. Before the defaults were
  // copied it would be overwritten by this token's own default.
  CopyMem(Buffer.Get() + Variable.ValueOffset, Data, Size);
  // Attributes in the token's entry win. When they are zero, an existing variable keeps the ones
  // just read and a new one gets kDefaultHiiAttributes.
  return gRT->SetVariable(Variable.Name, Variable.Guid, Variable.Attributes != 0 ? Variable.Attributes : Attributes,
                          BufferSize, Buffer.Get());
}

// Checks the size of a set before anything runs: a refused set calls no callback.
EFI_STATUS CheckSetSize(UINTN TokenNumber, UINTN *Size, BOOLEAN PtrType) {
  // Fixed-size tokens need the exact size: a 2-byte set of a 4-byte token is refused, and *Size is
  // left as it was.
  if (!PtrType) {
    return *Size == DxePcdGetSize(TokenNumber) ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
  }
  const UINT32 Local = PcdLocalToken(TokenNumber);
  ASSERT((Local & PCD_DATUM_MASK) == PCD_DATUM_POINTER);
  if ((Local & PCD_DATUM_MASK) != PCD_DATUM_POINTER) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT16 Maximum = PointerMaximum(TokenNumber);
  // On refusal *Size comes back as the maximum, so the caller learns how much the token can take.
  if (*Size > Maximum) {
    *Size = Maximum;
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

// Stores a value whose token and size the callers have already checked and whose callbacks have
// run. An HII value goes to its variable only; the copy in the database follows when PcdReadValue
// next reads that variable.
EFI_STATUS PcdWriteValue(UINTN TokenNumber, VOID *Data, UINTN *Size, BOOLEAN PtrType) {
  const UINT32 Local = PcdLocalToken(TokenNumber);
  if (IsHii(Local)) {
    if (PtrType) {
      TplLockAcquire(&mPcdDatabaseLock);
      // The lock covers just the size update. It has to be released before WriteHiiValue, which
      // takes the lock itself and calls variable services.
      const BOOLEAN Fits = PcdUpdatePtrSize(TokenNumber, Size);
      TplLockRelease(&mPcdDatabaseLock);
      if (!Fits) {
        return EFI_INVALID_PARAMETER;
      }
    }
    return WriteHiiValue(TokenNumber, Data, *Size);
  }
  TplLockAcquire(&mPcdDatabaseLock);
  EFI_STATUS Status = EFI_SUCCESS;
  // The size is settled before the copy, so a pointer value longer than its maximum is never
  // copied into the database.
  if (PtrType && !PcdUpdatePtrSize(TokenNumber, Size)) {
    Status = EFI_INVALID_PARAMETER;
  } else {
    CopyMem(ValueAddress(TokenNumber), Data, *Size);
  }
  TplLockRelease(&mPcdDatabaseLock);
  return Status;
}

// Set by token number. The order matters: a bad token or size returns before the callbacks, and
// the callbacks run before the value changes, so a get made from inside one still finds the old
// value.
EFI_STATUS SetValue(UINTN TokenNumber, VOID *Data, UINTN *Size, BOOLEAN PtrType) {
  ASSERT(IsValidToken(TokenNumber));
  if (!IsValidToken(TokenNumber)) {
    return EFI_NOT_FOUND;
  }
  RETURN_IF_ERROR(CheckSetSize(TokenNumber, Size, PtrType));
  // In each database the tokens without an ex number come first. With 3 such tokens among 5 PEI
  // tokens, and 2 in DXE, tokens 1 to 3 and 6 to 7 are local. An ex token set through its plain
  // number (4, 5, or 8 and up) is written without callbacks.
  const BOOLEAN Local = PcdIsPeiToken(TokenNumber) ? TokenNumber <= mPeiNexTokenCount
                                                   : TokenNumber - mPeiLocalTokenCount <= mDxeNexTokenCount;
  if (Local) {
    // The callbacks get the same Data that is stored afterwards, so a change one makes to it ends
    // up in the token. Size is passed by value and cannot be changed that way.
    PcdRunSetCallbacks(0, nullptr, TokenNumber, Data, *Size);
  }
  return PcdWriteValue(TokenNumber, Data, Size, PtrType);
}

// A search by space runs in the PEI database first; its answer stands when it succeeds or
// when the DXE database has no ex tokens.
template <typename SEARCH> EFI_STATUS PeiThenDxe(SEARCH Search) {
  if (mPeiExMapTableEmpty && mDxeExMapTableEmpty) {
    return EFI_NOT_FOUND;
  }
  if (!mPeiExMapTableEmpty) {
    const EFI_STATUS Status = Search(mPcdDatabase.PeiDb);
    // A failure counts as final only when the DXE map is empty. The last line is therefore reached
    // only when that map has entries to search.
    if (!EFI_ERROR(Status) || mDxeExMapTableEmpty) {
      return Status;
    }
  }
  return Search(mPcdDatabase.DxeDb);
}

// The token an (space, ex token) pair names, 0 when neither database maps it.
UINTN PcdLocalTokenForEx(const EFI_GUID *Guid, UINTN ExTokenNumber) {
  if (Guid == nullptr) {
    return 0;
  }
  const UINT8 *Dbs[] = {mPcdDatabase.PeiDb, mPcdDatabase.DxeDb};
  for (const UINT8 *Db : Dbs) {
    UINT16 GuidIndex = 0;
    // The map stores 32-bit ex tokens. Without the range check the cast below would turn
    // 0x100000001 into 1 and find some other token.
    if (PcdExTokenCount(Db) == 0 || ExTokenNumber > MAX_UINT32 || !PcdFindGuid(Db, Guid, &GuidIndex)) {
      continue;
    }
    const UINTN Found = PcdFindExToken(Db, GuidIndex, UINT32(ExTokenNumber));
    if (Found != 0) {
      return Found;
    }
  }
  return 0;
}

// An Ex get of a pair no database maps: a caller's mistake, reported, with nothing read.
UINTN MappedForGet(const EFI_GUID *Guid, UINTN ExTokenNumber) {
  const UINTN TokenNumber = PcdLocalTokenForEx(Guid, ExTokenNumber);
  if (TokenNumber == 0) {
    DEBUG((DEBUG_ERROR, "Norvik - no token 0x%lx in space %g\n", UINT64(ExTokenNumber), Guid));
  }
  return TokenNumber;
}

// Set by space and ex token. Unlike SetValue it runs the callbacks for whatever token the pair
// maps to, and it hands them the caller's space and ex number instead of the token number.
EFI_STATUS PcdWriteValueEx(UINTN ExTokenNumber, const EFI_GUID *Guid, VOID *Data, UINTN *Size, BOOLEAN PtrType) {
  const UINTN TokenNumber = PcdLocalTokenForEx(Guid, ExTokenNumber);
  if (TokenNumber == 0) {
    return EFI_NOT_FOUND;
  }
  RETURN_IF_ERROR(CheckSetSize(TokenNumber, Size, PtrType));
  PcdRunSetCallbacks(ExTokenNumber, Guid, TokenNumber, Data, *Size);
  return PcdWriteValue(TokenNumber, Data, Size, PtrType);
}

// Copies the value out because it may lie at an unaligned address in the database. An invalid
// token gives 0, which a caller cannot tell from a stored 0.
template <typename VALUE> VALUE ReadAs(UINTN TokenNumber) {
  const VOID *Value = PcdReadValue(TokenNumber, sizeof(VALUE));
  if (Value == nullptr) {
    return 0;
  }
  VALUE Result;
  CopyMem(&Result, Value, sizeof(Result));
  return Result;
}

template <typename VALUE> VALUE ReadExAs(const EFI_GUID *Guid, UINTN ExTokenNumber) {
  const UINTN TokenNumber = MappedForGet(Guid, ExTokenNumber);
  return TokenNumber == 0 ? VALUE(0) : ReadAs<VALUE>(TokenNumber);
}

// The value is passed by address from this call's own parameter, so callbacks must not keep the
// Data pointer: it ends with the call. The same goes for SetExAs.
template <typename VALUE> EFI_STATUS SetAs(UINTN TokenNumber, VALUE Value) {
  UINTN Size = sizeof(Value);
  return SetValue(TokenNumber, &Value, &Size, FALSE);
}

template <typename VALUE> EFI_STATUS SetExAs(const EFI_GUID *Guid, UINTN ExTokenNumber, VALUE Value) {
  UINTN Size = sizeof(Value);
  return PcdWriteValueEx(ExTokenNumber, Guid, &Value, &Size, FALSE);
}

UINT8 EFIAPI DxePcdGet8(UINTN T) { return ReadAs<UINT8>(T); }
UINT16 EFIAPI DxePcdGet16(UINTN T) { return ReadAs<UINT16>(T); }
UINT32 EFIAPI DxePcdGet32(UINTN T) { return ReadAs<UINT32>(T); }
UINT64 EFIAPI DxePcdGet64(UINTN T) { return ReadAs<UINT64>(T); }
// A size of 0 marks a pointer read. For an HII token each call copies the variable into the
// database again, so a pointer returned earlier shows the newer bytes.
VOID *EFIAPI DxePcdGetPtr(UINTN T) { return PcdReadValue(T, 0); }
// Read as a byte and compared with zero, so any non-zero stored byte comes back as TRUE.
BOOLEAN EFIAPI DxePcdGetBool(UINTN T) { return ReadAs<UINT8>(T) != 0; }
UINT8 EFIAPI DxePcdGet8Ex(const EFI_GUID *G, UINTN T) { return ReadExAs<UINT8>(G, T); }
UINT16 EFIAPI DxePcdGet16Ex(const EFI_GUID *G, UINTN T) { return ReadExAs<UINT16>(G, T); }
UINT32 EFIAPI DxePcdGet32Ex(const EFI_GUID *G, UINTN T) { return ReadExAs<UINT32>(G, T); }
UINT64 EFIAPI DxePcdGet64Ex(const EFI_GUID *G, UINTN T) { return ReadExAs<UINT64>(G, T); }
BOOLEAN EFIAPI DxePcdGetBoolEx(const EFI_GUID *G, UINTN T) { return ReadExAs<UINT8>(G, T) != 0; }
VOID *EFIAPI DxePcdGetPtrEx(const EFI_GUID *G, UINTN T) {
  const UINTN TokenNumber = MappedForGet(G, T);
  return TokenNumber == 0 ? nullptr : PcdReadValue(TokenNumber, 0);
}
UINTN EFIAPI DxePcdGetSizeEx(const EFI_GUID *G, UINTN T) {
  const UINTN TokenNumber = MappedForGet(G, T);
  return TokenNumber == 0 ? 0 : DxePcdGetSize(TokenNumber);
}
EFI_STATUS EFIAPI DxePcdSet8(UINTN T, UINT8 V) { return SetAs(T, V); }
EFI_STATUS EFIAPI DxePcdSet16(UINTN T, UINT16 V) { return SetAs(T, V); }
EFI_STATUS EFIAPI DxePcdSet32(UINTN T, UINT32 V) { return SetAs(T, V); }
EFI_STATUS EFIAPI DxePcdSet64(UINTN T, UINT64 V) { return SetAs(T, V); }
// Names UINT8 so that the size checked against the token is 1 byte, matching the byte read in
// DxePcdGetBool.
EFI_STATUS EFIAPI DxePcdSetBool(UINTN T, BOOLEAN V) { return SetAs<UINT8>(T, V); }
EFI_STATUS EFIAPI DxePcdSetPtr(UINTN T, UINTN *Size, VOID *Buffer) { return SetValue(T, Buffer, Size, TRUE); }
EFI_STATUS EFIAPI DxePcdSet8Ex(const EFI_GUID *G, UINTN T, UINT8 V) { return SetExAs(G, T, V); }
EFI_STATUS EFIAPI DxePcdSet16Ex(const EFI_GUID *G, UINTN T, UINT16 V) { return SetExAs(G, T, V); }
EFI_STATUS EFIAPI DxePcdSet32Ex(const EFI_GUID *G, UINTN T, UINT32 V) { return SetExAs(G, T, V); }
EFI_STATUS EFIAPI DxePcdSet64Ex(const EFI_GUID *G, UINTN T, UINT64 V) { return SetExAs(G, T, V); }
EFI_STATUS EFIAPI DxePcdSetBoolEx(const EFI_GUID *G, UINTN T, BOOLEAN V) { return SetExAs<UINT8>(G, T, V); }
EFI_STATUS EFIAPI DxePcdSetPtrEx(const EFI_GUID *G, UINTN T, UINTN *Size, VOID *Buffer) {
  return PcdWriteValueEx(T, G, Buffer, Size, TRUE);
}

// The token a callback registration names: T itself, or the token its ex pair maps to.
EFI_STATUS CallbackToken(const EFI_GUID *Guid, UINTN TokenNumber, PCD_PROTOCOL_CALLBACK Function, UINTN *Token) {
  // Checked before the token, so a null function gives EFI_INVALID_PARAMETER even when the token
  // does not exist either.
  if (Function == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Token = Guid != nullptr ? PcdLocalTokenForEx(Guid, TokenNumber) : IsValidToken(TokenNumber) ? TokenNumber : 0;
  return *Token != 0 ? EFI_SUCCESS : EFI_NOT_FOUND;
}

// Call with the database lock held, as registering and cancelling both do, so that the list cannot
// change during the walk. Token must be valid, since T - 1 picks the list.
PCD_CALLBACK_ENTRY *FindCallback(UINTN TokenNumber, PCD_PROTOCOL_CALLBACK Function) {
  LIST_LINK *List = &mCallbackFnTable[TokenNumber - 1];
  for (LIST_LINK *Link = GetFirstNode(List); !IsListHead(List, Link); Link = GetNodeAfter(List, Link)) {
    if (reinterpret_cast<PCD_CALLBACK_ENTRY *>(Link)->Function == Function) {
      return reinterpret_cast<PCD_CALLBACK_ENTRY *>(Link);
    }
  }
  return nullptr;
}

EFI_STATUS EFIAPI DxeRegisterCallBackOnSet(const EFI_GUID *Guid, UINTN TokenNumber, PCD_PROTOCOL_CALLBACK Function) {
  UINTN Token = 0;
  RETURN_IF_ERROR(CallbackToken(Guid, TokenNumber, Function, &Token));
  TplLockAcquire(&mPcdDatabaseLock);
  EFI_STATUS Status = EFI_SUCCESS;
  // Registering the same function twice for a token succeeds but adds nothing. It is called once
  // per set, and one cancellation removes it.
  if (FindCallback(Token, Function) == nullptr) {
    auto *Entry = static_cast<PCD_CALLBACK_ENTRY *>(AllocateBuffer(sizeof(PCD_CALLBACK_ENTRY)));
    if (Entry == nullptr) {
      Status = EFI_OUT_OF_RESOURCES;
    } else {
      Entry->Function = Function;
      // Appending at the tail gives the registration order in which PcdRunSetCallbacks calls the
      // functions.
      AppendListEntry(&mCallbackFnTable[Token - 1], &Entry->Link);
    }
  }
  TplLockRelease(&mPcdDatabaseLock);
  return Status;
}

EFI_STATUS EFIAPI DxeUnRegisterCallBackOnSet(const EFI_GUID *Guid, UINTN TokenNumber, PCD_PROTOCOL_CALLBACK Function) {
  UINTN Token = 0;
  RETURN_IF_ERROR(CallbackToken(Guid, TokenNumber, Function, &Token));
  TplLockAcquire(&mPcdDatabaseLock);
  PCD_CALLBACK_ENTRY *Entry = FindCallback(Token, Function);
  if (Entry != nullptr) {
    // The entry leaves the list before its memory is freed; otherwise its neighbours would still
    // link to it. A function that was not registered skips this and yields EFI_INVALID_PARAMETER.
    UnlinkListEntry(&Entry->Link);
    FreeBuffer(Entry);
  }
  TplLockRelease(&mPcdDatabaseLock);
  return Entry != nullptr ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

// The next ex token of a space in one database (T 0: the first); T 0 with EFI_NOT_FOUND past
// the last, so that the walk goes on in the next database.
EFI_STATUS NextExToken(const UINT8 *Db, const EFI_GUID *Guid, UINTN *TokenNumber) {
  UINT16 GuidIndex = 0;
  if (!PcdFindGuid(Db, Guid, &GuidIndex)) {
    return EFI_NOT_FOUND;
  }
  const UINTN Count = PcdExTokenCount(Db);
  UINTN Entry = 0;
  if (*TokenNumber != 0) {
    // The walk follows the order of the map, not of the numbers. If a space has entries 0x30 and
    // then 0x10, the calls give 0x30, 0x10, then 0. Both the ex token and the space must match, as
    // another space may use the same number.
    while (Entry < Count && !(PcdRead32(Db, PcdExMap(Db) + 8 * Entry) == *TokenNumber &&
                              PcdRead16(Db, PcdExMap(Db) + 8 * Entry + 6) == GuidIndex)) {
      Entry++;
    }
    // *TokenNumber stays as it is here, so that PeiThenDxe can look for the same ex token in the
    // DXE database. Clearing it would restart the walk there from the first token.
    if (Entry == Count) {
      return EFI_NOT_FOUND;
    }
    Entry++;
  }
  for (; Entry < Count; Entry++) {
    if (PcdRead16(Db, PcdExMap(Db) + 8 * Entry + 6) == GuidIndex) {
      *TokenNumber = PcdRead32(Db, PcdExMap(Db) + 8 * Entry);
      return EFI_SUCCESS;
    }
  }
  *TokenNumber = 0;
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI DxePcdGetNextToken(const EFI_GUID *Guid, UINTN *TokenNumber) {
  if (TokenNumber == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const UINTN DxeEnd = mPeiLocalTokenCount + mDxeNexTokenCount;
  if (Guid == nullptr) {
    const UINTN T = *TokenNumber;
    // Refuses a start that is not a local token. It also keeps T + 1 below from overflowing, since
    // the largest UINTN lies past DxeEnd.
    if ((T > mPeiNexTokenCount && T <= mPeiLocalTokenCount) || T > DxeEnd) {
      return EFI_NOT_FOUND;
    }
    const UINTN Next = T + 1;
    // Steps over the PEI ex tokens. With 3 local tokens among 5 in PEI and 2 local ones in DXE, 3
    // is followed by 6, then 7, then 0 with EFI_NOT_FOUND.
    if (Next > mPeiNexTokenCount && Next <= mPeiLocalTokenCount) {
      *TokenNumber = mDxeNexTokenCount != 0 ? mPeiLocalTokenCount + 1 : 0;
      return *TokenNumber != 0 ? EFI_SUCCESS : EFI_NOT_FOUND;
    }
    if (Next > DxeEnd) {
      *TokenNumber = 0;
      return EFI_NOT_FOUND;
    }
    *TokenNumber = Next;
    return EFI_SUCCESS;
  }
  return PeiThenDxe([&](const UINT8 *Db) { return NextExToken(Db, Guid, TokenNumber); });
}

EFI_PCD_TYPE PcdTypeOf(UINT32 Local) {
  switch (Local & PCD_DATUM_MASK) {
    case PCD_DATUM_POINTER:
      return EFI_PCD_TYPE_PTR;
    case PCD_DATUM_UINT8:
      // A boolean is stored as a byte datum with an extra flag, so the flag is looked at only in
      // this case.
      return (Local & PCD_DATUM_BOOLEAN) != 0 ? EFI_PCD_TYPE_BOOL : EFI_PCD_TYPE_8;
    case PCD_DATUM_UINT16:
      return EFI_PCD_TYPE_16;
    case PCD_DATUM_UINT32:
      return EFI_PCD_TYPE_32;
    case PCD_DATUM_UINT64:
      return EFI_PCD_TYPE_64;
    default:
      ASSERT(FALSE);  // refused at entry
      return EFI_PCD_TYPE_8;
  }
}

// "TokenSpace.PcdName", or the space's name alone; NULL without a name table.
CHAR8 *PcdComposeName(BOOLEAN TokenSpaceOnly, UINTN TokenNumber) {
  const UINT8 *Db = PcdDatabaseOf(TokenNumber);
  if (PcdNameTable(Db) == 0) {
    return nullptr;
  }
  const UINTN Entry = PcdNameTable(Db) + 8 * PcdIndexOf(TokenNumber);
  const auto *Space = reinterpret_cast<const CHAR8 *>(Db + PcdStringTable(Db) + PcdRead32(Db, Entry));
  const auto *Name = reinterpret_cast<const CHAR8 *>(Db + PcdStringTable(Db) + PcdRead32(Db, Entry + 4));
  if (TokenSpaceOnly) {
    return static_cast<CHAR8 *>(AllocateBufferCopy(AsciiStrSize(Space), Space));
  }
  // Each size includes its terminator. One of the two makes room for the dot: "Ab" and "Cde" take
  // 3 + 4 = 7 bytes, exactly "Ab.Cde" and its end.
  const UINTN Size = AsciiStrSize(Space) + AsciiStrSize(Name);
  // Zeroed memory starts out as an empty string, which the first append needs. The result is a new
  // allocation that nothing here frees, and NULL when memory runs out.
  auto *Full = static_cast<CHAR8 *>(AllocateZeroedBuffer(Size));
  if (Full != nullptr) {
    AsciiStrAppendSafe(Full, Size, Space);
    AsciiStrAppendSafe(Full, Size, ".");
    AsciiStrAppendSafe(Full, Size, Name);
  }
  return Full;
}

// For a space the type and size are fixed fillers and only the name carries information. The name
// may be null in both cases without the call failing.
VOID FillInfo(UINTN TokenNumber, BOOLEAN TokenSpaceOnly, EFI_PCD_INFO *Info) {
  if (TokenSpaceOnly) {
    *Info = {EFI_PCD_TYPE_8, 0, PcdComposeName(TRUE, TokenNumber)};
    return;
  }
  *Info = {PcdTypeOf(PcdLocalToken(TokenNumber)), DxePcdGetSize(TokenNumber), PcdComposeName(FALSE, TokenNumber)};
}

// Information on an ex token of one database; token 0 names the space.
EFI_STATUS ExInfo(const UINT8 *Db, const EFI_GUID *Guid, UINTN ExTokenNumber, EFI_PCD_INFO *Info) {
  UINT16 GuidIndex = 0;
  if (!PcdFindGuid(Db, Guid, &GuidIndex)) {
    return EFI_NOT_FOUND;
  }
  for (UINTN Entry = 0; Entry < PcdExTokenCount(Db); Entry++) {
    const UINTN At = PcdExMap(Db) + 8 * Entry;
    // Ex token 0 takes the first entry of the space, whichever token that is, because only its
    // space name is wanted.
    if (PcdRead16(Db, At + 6) == GuidIndex && (ExTokenNumber == 0 || PcdRead32(Db, At) == ExTokenNumber)) {
      // The map's 16-bit field at +4 counts tokens across both databases, so it is passed on
      // without adding the PEI count.
      FillInfo(PcdRead16(Db, At + 4), ExTokenNumber == 0, Info);
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI DxeGetPcdInfoEx(const EFI_GUID *Guid, UINTN TokenNumber, EFI_PCD_INFO *Info) {
  ASSERT(Info != NULL_POINTER);
  if (Info == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Guid == nullptr) {
    const UINTN T = TokenNumber;
    if ((T > mPeiNexTokenCount && T <= mPeiLocalTokenCount) || T > mPeiLocalTokenCount + mDxeNexTokenCount) {
      return EFI_NOT_FOUND;
    }
    // Token 0 without a space asks about the local space itself, which has no name to give.
    if (T == 0) {
      *Info = {EFI_PCD_TYPE_8, 0, nullptr};
      return EFI_SUCCESS;
    }
    FillInfo(T, FALSE, Info);
    return EFI_SUCCESS;
  }
  // Info is written only when a match is found, so a failed PEI search leaves nothing behind for
  // the DXE one.
  return PeiThenDxe([&](const UINT8 *Db) { return ExInfo(Db, Guid, TokenNumber, Info); });
}

EFI_STATUS EFIAPI DxeGetPcdInfo(UINTN TokenNumber, EFI_PCD_INFO *Info) { return DxeGetPcdInfoEx(nullptr, TokenNumber, Info); }

// Covers one database's tokens, local and ex alike. With no PEI tokens the range is 1 to 0 and the
// loop does not run. A variable shared by several read-only tokens is requested once for each of
// them.
VOID LockReadOnlyHiiVariables(BOOLEAN Pei, VARIABLE_LOCK_REQUEST_PROTOCOL *Lock) {
  const UINTN First = Pei ? 1 : mPeiLocalTokenCount + 1;
  const UINTN Last = Pei ? mPeiLocalTokenCount : mPcdTotalTokenCount;
  for (UINTN TokenNumber = First; TokenNumber <= Last; TokenNumber++) {
    const UINT32 Local = PcdLocalToken(TokenNumber);
    if (!IsHii(Local)) {
      continue;
    }
    const HII_VARIABLE Variable = HiiVariableOf(PcdDatabaseOf(TokenNumber), Local);
    if ((Variable.Property & PCD_HII_PROPERTY_READ_ONLY) != 0) {
      const EFI_STATUS Status = Lock->RequestLock(Lock, Variable.Name, Variable.Guid);
      // A refused lock shows up only in builds with asserts enabled; the loop then carries on with
      // the next token.
      ASSERT_EFI_ERROR(Status);
    }
  }
}

}  // namespace

VOID EFIAPI VariableLockArrived(EFI_EVENT Event, VOID *Context) {
  VARIABLE_LOCK_REQUEST_PROTOCOL *Lock = nullptr;
  // While the protocol cannot be found nothing is locked, and a later call can still do the work,
  // as no state is kept here.
  if (EFI_ERROR(gBS->LocateProtocol(&gVariableLockRequestProtocolGuid, nullptr, reinterpret_cast<VOID **>(&Lock)))) {
    return;
  }
  LockReadOnlyHiiVariables(TRUE, Lock);
  LockReadOnlyHiiVariables(FALSE, Lock);
}

namespace {
UINTN EFIAPI DxePcdGetSku() { return PcdCurrentSku(); }
}  // namespace

// The entries are positional and must follow the member order of the protocol. Some functions
// share a signature, such as registering and cancelling a callback, so swapping them would still
// compile.
DYNAMIC_PCD_PROTOCOL mPcdInstance = {
  PcdSelectSku, DxePcdGet8, DxePcdGet16, DxePcdGet32, DxePcdGet64, DxePcdGetPtr, DxePcdGetBool, DxePcdGetSize,
  DxePcdGet8Ex, DxePcdGet16Ex, DxePcdGet32Ex, DxePcdGet64Ex, DxePcdGetPtrEx, DxePcdGetBoolEx, DxePcdGetSizeEx,
  DxePcdSet8, DxePcdSet16, DxePcdSet32, DxePcdSet64, DxePcdSetPtr, DxePcdSetBool, DxePcdSet8Ex, DxePcdSet16Ex,
  DxePcdSet32Ex, DxePcdSet64Ex, DxePcdSetPtrEx, DxePcdSetBoolEx, DxeRegisterCallBackOnSet, DxeUnRegisterCallBackOnSet,
  DxePcdGetNextToken, PcdNextTokenSpace};

// Offers gets and sets by space only, through the same functions as mPcdInstance, so callbacks
// registered through one protocol also run for sets made through the other.
EFI_PCD_PROTOCOL mEfiPcdInstance = {
  PcdSelectSku, DxePcdGet8Ex, DxePcdGet16Ex, DxePcdGet32Ex, DxePcdGet64Ex, DxePcdGetPtrEx, DxePcdGetBoolEx,
  DxePcdGetSizeEx, DxePcdSet8Ex, DxePcdSet16Ex, DxePcdSet32Ex, DxePcdSet64Ex, DxePcdSetPtrEx, DxePcdSetBoolEx,
  DxeRegisterCallBackOnSet, DxeUnRegisterCallBackOnSet, DxePcdGetNextToken, PcdNextTokenSpace};

DYNAMIC_PCD_INFO_PROTOCOL mPcdInfoInstance = {DxeGetPcdInfo, DxeGetPcdInfoEx, DxePcdGetSku};
EFI_GET_PCD_INFO_PROTOCOL mEfiPcdInfoInstance = {DxeGetPcdInfoEx, DxePcdGetSku};
