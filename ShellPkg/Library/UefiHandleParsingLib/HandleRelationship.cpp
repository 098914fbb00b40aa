// How handles relate to a driver or a controller, read from the protocols on each handle and
// the firmware's open-protocol records; and handle lists by protocol.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PoolBuffer.h>
#include <Library/ScopeGuard.h>
#include <Library/SortLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/ComponentName.h>
#include <Protocol/ComponentName2.h>
#include <Protocol/DevicePath.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/DriverConfiguration.h>
#include <Protocol/DriverDiagnostics.h>
#include <Protocol/LoadedImage.h>

#include "HandleParsingInternal.h"

namespace {

struct PROTOCOL_BIT {
  const EFI_GUID *Protocol;
  UINTN Bit;
};

// The bit a protocol gives its handle; the first match wins.
constexpr PROTOCOL_BIT mProtocolBits[] = {
  {&gEfiLoadedImageProtocolGuid, REL_IMAGE_HANDLE},
  {&gEfiDriverBindingProtocolGuid, REL_DRIVER_BINDING_HANDLE},
  {&gEfiDriverConfiguration2ProtocolGuid, REL_DRIVER_CONFIGURATION_HANDLE},
  {&gEfiDriverConfigurationProtocolGuid, REL_DRIVER_CONFIGURATION_HANDLE},
  {&gEfiDriverDiagnostics2ProtocolGuid, REL_DRIVER_DIAGNOSTICS_HANDLE},
  {&gEfiDriverDiagnosticsProtocolGuid, REL_DRIVER_DIAGNOSTICS_HANDLE},
  {&gEfiComponentName2ProtocolGuid, REL_COMPONENT_NAME_HANDLE},
  {&gEfiComponentNameProtocolGuid, REL_COMPONENT_NAME_HANDLE},
  {&gEfiDevicePathProtocolGuid, REL_DEVICE_HANDLE},
};

// A handle bit of our own beside the relationship bits: a protocol's records could be read.
constexpr UINTN kHasRecords = 0x001;
static_assert((kHasRecords & REL_VALID_MASK) == 0);

UINTN ProtocolBit(const EFI_GUID *Protocol) {
  for (const PROTOCOL_BIT &Row : mProtocolBits) {
    if (IsSameGuid(Row.Protocol, Protocol)) {
      return Row.Bit;
    }
  }
  return 0;
}

// The zero-size probe of LocateHandle: the bytes it needs, or 0 when it gives anything but
// EFI_BUFFER_TOO_SMALL.
UINTN ProbeHandleBytes(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol) {
  UINTN Size = 0;
  if (gBS->LocateHandle(SearchType, Protocol, nullptr, &Size, nullptr) != EFI_BUFFER_TOO_SMALL) {
    return 0;
  }
  return Size;
}

// One open-protocol record of the database: on the handle at Position, for Agent, as
// Attributes say; Next* chain the records of one agent and of one controller.
struct OPEN_RECORD {
  UINTN Position;
  EFI_HANDLE Agent;
  EFI_HANDLE Controller;
  UINT32 Attributes;
  UINTN NextOfAgent;       // record index + 1; 0 ends the chain
  UINTN NextOfController;
};

// Chains by handle value (open addressing, at most half full): the positions of the handles,
// and the first record of each agent and of each controller, each stored + 1 (0: none).
struct HANDLE_MAP {
  EFI_HANDLE *Keys;
  UINTN *Values;
  UINTN Mask;  // slot count - 1, a power of two

  UINTN Slot(EFI_HANDLE Handle) const {
    // Handles are aligned addresses or keys: the low bits say little.
    UINTN Slot = UINTN((UINT64(reinterpret_cast<UINTN>(Handle)) >> 3) * 0x9E3779B97F4A7C15ull >> 20) & Mask;
    while (Values[Slot] != 0 && Keys[Slot] != Handle) {
      Slot = (Slot + 1) & Mask;
    }
    return Slot;
  }
  UINTN Find(EFI_HANDLE Handle) const { return Values[Slot(Handle)]; }
};

// The handle database as relationship queries read it: every handle, the bits its protocols
// give it, and every open-protocol record.
struct SNAPSHOT {
  UINTN Count;
  EFI_HANDLE *Handles;
  UINTN *Bits;             // per handle
  UINTN *FirstRecord;      // per handle and one more: its records are [FirstRecord[P], FirstRecord[P + 1])
  OPEN_RECORD *Records;
  UINTN RecordCount;
  HANDLE_MAP Positions;
  HANDLE_MAP Agents;
  HANDLE_MAP Controllers;
  UINTN *Types;            // per handle, zero between queries: the masks a query touches
  UINTN *Touched;          // per handle: the positions a query touched
};

// Queries held by a command read one snapshot; 0: each query reads the database anew.
UINTN mHolds = 0;
SNAPSHOT *mHeld = nullptr;

VOID FreeSnapshot(SNAPSHOT *S) {
  VOID *const Owned[] = {S->Handles,          S->Bits,          S->FirstRecord,         S->Records,
                         S->Positions.Keys,   S->Positions.Values, S->Agents.Keys,       S->Agents.Values,
                         S->Controllers.Keys, S->Controllers.Values, S->Types, S->Touched};
  for (VOID *Buffer : Owned) {
    if (Buffer != nullptr) {
      FreeBuffer(Buffer);
    }
  }
  FreeBuffer(S);
}

[[nodiscard]] BOOLEAN MakeMap(HANDLE_MAP *Map, UINTN Entries) {
  UINTN Size = 16;
  while (Size < 2 * Entries) {
    Size *= 2;
  }
  Map->Mask = Size - 1;
  Map->Keys = static_cast<EFI_HANDLE *>(AllocateZeroedBuffer(Size * sizeof(EFI_HANDLE)));
  Map->Values = static_cast<UINTN *>(AllocateZeroedBuffer(Size * sizeof(UINTN)));
  return Map->Keys != nullptr && Map->Values != nullptr;
}

// Appends the records of one protocol of the handle at Position.
[[nodiscard]] EFI_STATUS AddRecords(SNAPSHOT *S, UINTN *Capacity, UINTN Position,
                                    const EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Opens, UINTN OpenCount) {
  if (S->RecordCount + OpenCount > *Capacity) {
    UINTN Grown = *Capacity * 2 + OpenCount + 16;
    VOID *Records = ResizeBuffer(*Capacity * sizeof(OPEN_RECORD), Grown * sizeof(OPEN_RECORD), S->Records);
    if (Records == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    S->Records = static_cast<OPEN_RECORD *>(Records);
    *Capacity = Grown;
  }
  for (UINTN Index = 0; Index < OpenCount; Index++) {
    S->Records[S->RecordCount++] = {Position, Opens[Index].AgentHandle, Opens[Index].ControllerHandle,
                                    Opens[Index].Attributes, 0, 0};
  }
  return EFI_SUCCESS;
}

// Reads every handle's protocols and their open records.  A handle whose protocols (or a
// protocol whose records) cannot be read adds nothing.
[[nodiscard]] EFI_STATUS ReadHandle(SNAPSHOT *S, UINTN *Capacity, UINTN Position) {
  EFI_GUID **Protocols;
  UINTN ProtocolCount;
  if (EFI_ERROR(gBS->ProtocolsPerHandle(S->Handles[Position], &Protocols, &ProtocolCount))) {
    return EFI_SUCCESS;
  }
  POOL_BUFFER<EFI_GUID *> ProtocolsOwner(Protocols);
  for (UINTN Index = 0; Index < ProtocolCount; Index++) {
    S->Bits[Position] |= ProtocolBit(Protocols[Index]);
    EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Opens;
    UINTN OpenCount;
    if (EFI_ERROR(gBS->OpenProtocolInformation(S->Handles[Position], Protocols[Index], &Opens, &OpenCount))) {
      continue;
    }
    // The controller of a handle with records is its own device controller (see Classify).
    S->Bits[Position] |= kHasRecords;
    POOL_BUFFER<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY> OpensOwner(Opens);
    RETURN_IF_ERROR(AddRecords(S, Capacity, Position, Opens, OpenCount));
  }
  return EFI_SUCCESS;
}

// Chains Record into Map under Handle through its Next member.
void Chain(HANDLE_MAP *Map, EFI_HANDLE Handle, UINTN Record, UINTN *Next) {
  const UINTN Slot = Map->Slot(Handle);
  Map->Keys[Slot] = Handle;
  *Next = Map->Values[Slot];
  Map->Values[Slot] = Record + 1;
}

[[nodiscard]] EFI_STATUS ReadSnapshot(SNAPSHOT **Out) {
  POOL_BUFFER<SNAPSHOT> Made(AllocateZeroedBuffer(sizeof(SNAPSHOT)));
  if (Made.Get() == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  SNAPSHOT *S = Made.Release();
  SCOPE_GUARD Free([&] { FreeSnapshot(S); });
  RETURN_IF_ERROR(gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &S->Count, &S->Handles));
  S->Bits = static_cast<UINTN *>(AllocateZeroedBuffer(S->Count * sizeof(UINTN)));
  S->FirstRecord = static_cast<UINTN *>(AllocateZeroedBuffer((S->Count + 1) * sizeof(UINTN)));
  S->Types = static_cast<UINTN *>(AllocateZeroedBuffer((S->Count + 1) * sizeof(UINTN)));
  S->Touched = static_cast<UINTN *>(AllocateZeroedBuffer((S->Count + 1) * sizeof(UINTN)));
  if (S->Bits == nullptr || S->FirstRecord == nullptr || S->Types == nullptr || S->Touched == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Capacity = 0;
  for (UINTN Position = 0; Position < S->Count; Position++) {
    S->FirstRecord[Position] = S->RecordCount;
    RETURN_IF_ERROR(ReadHandle(S, &Capacity, Position));
  }
  S->FirstRecord[S->Count] = S->RecordCount;
  if (!MakeMap(&S->Positions, S->Count) || !MakeMap(&S->Agents, S->RecordCount) ||
      !MakeMap(&S->Controllers, S->RecordCount)) {
    return EFI_OUT_OF_RESOURCES;
  }
  for (UINTN Position = S->Count; Position-- > 0;) {  // the first of equal handles answers
    UINTN Ignored;
    Chain(&S->Positions, S->Handles[Position], Position, &Ignored);
  }
  for (UINTN Index = 0; Index < S->RecordCount; Index++) {
    OPEN_RECORD &Record = S->Records[Index];
    Chain(&S->Agents, Record.Agent, Index, &Record.NextOfAgent);
    Chain(&S->Controllers, Record.Controller, Index, &Record.NextOfController);
  }
  Free.Cancel();
  *Out = S;
  return EFI_SUCCESS;
}

// The snapshot a query about Driver and Controller reads: the held one (read again when it
// does not hold one of them: a handle that came since), else a new one that the query frees
// (*Own set).
[[nodiscard]] EFI_STATUS SnapshotForQuery(EFI_HANDLE Driver, EFI_HANDLE Controller, SNAPSHOT **S, BOOLEAN *Own) {
  *Own = mHolds == 0;
  if (mHeld != nullptr && ((Driver != nullptr && mHeld->Positions.Find(Driver) == 0) ||
                           (Controller != nullptr && mHeld->Positions.Find(Controller) == 0))) {
    FreeSnapshot(mHeld);
    mHeld = nullptr;
  }
  if (mHeld != nullptr) {
    *S = mHeld;
    return EFI_SUCCESS;
  }
  RETURN_IF_ERROR(ReadSnapshot(S));
  if (!*Own) {
    mHeld = *S;
  }
  return EFI_SUCCESS;
}

constexpr UINTN kDeviceController = REL_DEVICE_HANDLE | REL_CONTROLLER_HANDLE;
constexpr UINTN kDeviceChild = REL_DEVICE_HANDLE | REL_CHILD_HANDLE;
constexpr UINTN kBusDriver = REL_BUS_DRIVER | REL_DEVICE_DRIVER;
// The bits that only open records give.
constexpr UINTN kRecordBits = REL_DEVICE_DRIVER | REL_BUS_DRIVER | REL_PARENT_HANDLE | REL_CONTROLLER_HANDLE |
                              REL_CHILD_HANDLE;

BOOLEAN ByDriver(const OPEN_RECORD &Open) { return (Open.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0; }
BOOLEAN ByChild(const OPEN_RECORD &Open) { return (Open.Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) != 0; }

// Where a classification puts its bits: every handle's mask (Types), or only the masks that
// the open records touch (Touched: positions in the order met, each once, with Types zeroed
// elsewhere).  A mask starts from the bits of the handle's protocols.
struct SINK {
  const SNAPSHOT &S;
  UINTN *Types;             // one per handle
  UINTN *Touched;           // NULL: Types holds every mask
  UINTN TouchedCount;

  void Add(UINTN Position, UINTN Bits) {
    if (Touched != nullptr && Types[Position] == 0) {
      Types[Position] = (S.Bits[Position] & ~kHasRecords) | kHasRecords;  // kHasRecords: touched
      Touched[TouchedCount++] = Position;
    }
    Types[Position] |= Bits;
  }
  // The handle (listed once) gets Bits.
  void Mark(EFI_HANDLE Handle, UINTN Bits) {
    const UINTN Position = S.Positions.Find(Handle);
    if (Position != 0) {
      Add(Position - 1, Bits);
    }
  }
};

// The types of the handles of S towards Driver and Controller (either may be NULL): the bits
// of the handle's protocols and those of the open records.
void Classify(SINK *Sink, EFI_HANDLE Driver, EFI_HANDLE Controller) {
  const SNAPSHOT &S = Sink->S;
  if (Sink->Touched == nullptr) {
    for (UINTN Position = 0; Position < S.Count; Position++) {
      Sink->Types[Position] = S.Bits[Position] & ~kHasRecords;
    }
  }
  if (Controller == nullptr) {
    for (UINTN Next = S.Agents.Find(Driver); Next != 0; Next = S.Records[Next - 1].NextOfAgent) {
      const OPEN_RECORD &Open = S.Records[Next - 1];
      if (ByDriver(Open)) {
        Sink->Add(Open.Position, kDeviceController);
        Sink->Mark(Driver, REL_DEVICE_DRIVER);
      }
      if (ByChild(Open)) {
        Sink->Add(Open.Position, kDeviceController);
        Sink->Mark(Driver, kBusDriver);
        Sink->Mark(Open.Controller, kDeviceChild);
      }
    }
    return;
  }
  // Parents: handles whose protocols the controller was opened from as a child.
  for (UINTN Next = S.Controllers.Find(Controller); Next != 0; Next = S.Records[Next - 1].NextOfController) {
    const OPEN_RECORD &Open = S.Records[Next - 1];
    if (ByChild(Open) && S.Handles[Open.Position] != Controller) {
      Sink->Add(Open.Position, REL_DEVICE_HANDLE | REL_PARENT_HANDLE);
    }
  }
  const UINTN Found = S.Positions.Find(Controller);
  if (Found == 0) {
    return;
  }
  const UINTN Position = Found - 1;
  if ((S.Bits[Position] & kHasRecords) != 0) {
    Sink->Add(Position, kDeviceController);
  }
  for (UINTN Index = S.FirstRecord[Position]; Index < S.FirstRecord[Position + 1]; Index++) {
    const OPEN_RECORD &Open = S.Records[Index];
    if (Driver == nullptr) {
      if (ByDriver(Open)) {
        Sink->Mark(Open.Agent, REL_DEVICE_DRIVER);
      }
      if (ByChild(Open)) {
        Sink->Mark(Open.Agent, kBusDriver);
        Sink->Mark(Open.Controller, kDeviceChild);
      }
      continue;
    }
    if (ByDriver(Open) && Open.Agent == Driver) {
      Sink->Mark(Driver, REL_DEVICE_DRIVER);
    }
    if (ByChild(Open)) {
      if (Open.Agent == Driver) {
        Sink->Mark(Open.Controller, kDeviceChild);
      }
      Sink->Mark(Open.Agent, kBusDriver);
    }
  }
}

BOOLEAN Contains(const EFI_HANDLE *Handles, UINTN Count, EFI_HANDLE Handle) {
  for (UINTN Index = 0; Index < Count; Index++) {
    if (Handles[Index] == Handle) {
      return TRUE;
    }
  }
  return FALSE;
}

INTN EFIAPI ComparePositions(const VOID *First, const VOID *Second) {
  const UINTN A = *static_cast<const UINTN *>(First);
  const UINTN B = *static_cast<const UINTN *>(Second);
  return A < B ? -1 : A > B ? 1 : 0;
}

}  // namespace

VOID HoldHandleRelationships(BOOLEAN Hold) {
  if (Hold) {
    mHolds++;
    return;
  }
  if (mHolds != 0 && --mHolds == 0 && mHeld != nullptr) {
    FreeSnapshot(mHeld);
    mHeld = nullptr;
  }
}

EFI_STATUS ClassifyHandleRelationships(EFI_HANDLE DriverBindingHandle, EFI_HANDLE ControllerHandle,
                                       UINTN *HandleCount, EFI_HANDLE **HandleBuffer, UINTN **HandleType) {
  CHECK_OR_RETURN(DriverBindingHandle != NULL_POINTER || ControllerHandle != NULL_POINTER, EFI_INVALID_PARAMETER);
  CHECK_OR_RETURN(HandleCount != NULL_POINTER, EFI_INVALID_PARAMETER);
  CHECK_OR_RETURN(HandleBuffer != NULL_POINTER, EFI_INVALID_PARAMETER);
  CHECK_OR_RETURN(HandleType != NULL_POINTER, EFI_INVALID_PARAMETER);
  *HandleCount = 0;
  *HandleBuffer = nullptr;
  *HandleType = nullptr;
  SNAPSHOT *S = nullptr;
  BOOLEAN Own = FALSE;
  RETURN_IF_ERROR(SnapshotForQuery(DriverBindingHandle, ControllerHandle, &S, &Own));
  SCOPE_GUARD Free([&] {
    if (Own) {
      FreeSnapshot(S);
    }
  });
  POOL_BUFFER<EFI_HANDLE> Handles(AllocateBufferCopy(S->Count * sizeof(EFI_HANDLE), S->Handles));
  POOL_BUFFER<UINTN> Types(AllocateZeroedBuffer(S->Count * sizeof(UINTN)));
  if (Handles.Get() == nullptr || Types.Get() == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  SINK Sink = {*S, Types.Get(), nullptr, 0};
  Classify(&Sink, DriverBindingHandle, ControllerHandle);
  *HandleCount = S->Count;
  *HandleBuffer = Handles.Release();
  *HandleType = Types.Release();
  return EFI_SUCCESS;
}

EFI_STATUS FindHandlesByRelationship(EFI_HANDLE DriverBindingHandle, EFI_HANDLE ControllerHandle, UINTN Mask,
                                     UINTN *MatchingHandleCount, EFI_HANDLE **MatchingHandleBuffer) {
  CHECK_OR_RETURN(MatchingHandleCount != NULL_POINTER, EFI_INVALID_PARAMETER);
  CHECK_OR_RETURN(DriverBindingHandle != NULL_POINTER || ControllerHandle != NULL_POINTER, EFI_INVALID_PARAMETER);
  if ((Mask & ~REL_VALID_MASK) != 0 || ((Mask & REL_CHILD_HANDLE) != 0 && DriverBindingHandle == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  *MatchingHandleCount = 0;
  if (MatchingHandleBuffer != nullptr) {
    *MatchingHandleBuffer = nullptr;
  }
  SNAPSHOT *S = nullptr;
  BOOLEAN Own = FALSE;
  RETURN_IF_ERROR(SnapshotForQuery(DriverBindingHandle, ControllerHandle, &S, &Own));
  SCOPE_GUARD Free([&] {
    if (Own) {
      FreeSnapshot(S);
    }
  });
  // A mask with a bit that only open records give matches only handles that they touch:
  // those alone are looked at (in database order), in the reading's own arrays, so a query
  // costs what it finds.
  const BOOLEAN Sparse = (Mask & kRecordBits) != 0;
  POOL_BUFFER<UINTN> Dense(Sparse ? nullptr : AllocateZeroedBuffer(S->Count * sizeof(UINTN)));
  if (!Sparse && Dense.Get() == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  SINK Sink = {*S, Sparse ? S->Types : Dense.Get(), Sparse ? S->Touched : nullptr, 0};
  SCOPE_GUARD Clear([&] {
    for (UINTN Index = 0; Index < Sink.TouchedCount; Index++) {
      S->Types[S->Touched[Index]] = 0;
    }
  });
  Classify(&Sink, DriverBindingHandle, ControllerHandle);
  UINTN *const Types = Sink.Types;
  UINTN *Positions = Sink.Touched;
  UINTN Count = Sink.TouchedCount;
  if (Sparse && Count * 8 > S->Count) {
    // Touched positions are a good part of the reading: taken in order from all of them.
    Count = 0;
    for (UINTN Position = 0; Position < S->Count; Position++) {
      if (Types[Position] != 0) {
        Positions[Count++] = Position;
      }
    }
  } else if (Sparse) {
    UINTN Scratch;
    QuickSortRange(Positions, Count, sizeof(UINTN), ComparePositions, &Scratch);
  } else {
    Positions = nullptr;
    Count = S->Count;
  }
  UINTN Matching = 0;
  for (UINTN Index = 0; Index < Count; Index++) {
    UINTN &Type = Types[Positions != nullptr ? Positions[Index] : Index];
    Type &= ~kHasRecords;
    Matching += (Type & Mask) == Mask ? 1 : 0;
  }
  if (Matching == 0) {
    return EFI_NOT_FOUND;
  }
  if (MatchingHandleBuffer != nullptr) {
    auto *Buffer = static_cast<EFI_HANDLE *>(AllocateZeroedBuffer((Matching + 1) * sizeof(EFI_HANDLE)));
    if (Buffer == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    UINTN Next = 0;
    for (UINTN Index = 0; Index < Count; Index++) {
      const UINTN Position = Positions != nullptr ? Positions[Index] : Index;
      if ((Types[Position] & Mask) == Mask) {
        Buffer[Next++] = S->Handles[Position];
      }
    }
    *MatchingHandleBuffer = Buffer;
  }
  *MatchingHandleCount = Matching;
  return EFI_SUCCESS;
}

// The result grows with each driver's children, so handles that appear while it is built
// (notify functions run at every boot-service call) can never run it past its end.
EFI_STATUS FindChildControllers(EFI_HANDLE ControllerHandle, UINTN *MatchingHandleCount,
                                EFI_HANDLE **MatchingHandleBuffer) {
  CHECK_OR_RETURN(MatchingHandleCount != NULL_POINTER, EFI_INVALID_PARAMETER);
  *MatchingHandleCount = 0;
  if (MatchingHandleBuffer != nullptr) {
    *MatchingHandleBuffer = nullptr;
  }
  UINTN DriverCount;
  EFI_HANDLE *Drivers;
  RETURN_IF_ERROR(FindHandlesByRelationship(nullptr, ControllerHandle, REL_DRIVER_BINDING_HANDLE | REL_DEVICE_DRIVER,
                                            &DriverCount, &Drivers));
  POOL_BUFFER<EFI_HANDLE> DriversOwner(Drivers);
  POOL_BUFFER<EFI_HANDLE> Result;
  UINTN Count = 0;
  for (UINTN DriverIndex = 0; DriverIndex < DriverCount; DriverIndex++) {
    UINTN ChildCount;
    EFI_HANDLE *Children;
    if (EFI_ERROR(FindHandlesByRelationship(Drivers[DriverIndex], ControllerHandle,
                                            REL_DEVICE_HANDLE | REL_CHILD_HANDLE, &ChildCount, &Children))) {
      continue;
    }
    POOL_BUFFER<EFI_HANDLE> ChildrenOwner(Children);
    VOID *Grown = ResizeBuffer((Count + 1) * sizeof(EFI_HANDLE), (Count + ChildCount + 1) * sizeof(EFI_HANDLE),
                               Result.Get());
    if (Grown == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    (void)Result.Release();  // the resize freed the old buffer
    Result.Reset(Grown);
    for (UINTN Index = 0; Index < ChildCount; Index++) {
      if (!Contains(Result.Get(), Count, Children[Index])) {
        Result.Get()[Count++] = Children[Index];
      }
    }
  }
  *MatchingHandleCount = Count;
  if (MatchingHandleBuffer != nullptr && Count != 0) {
    *MatchingHandleBuffer = Result.Release();
  }
  return EFI_SUCCESS;
}

EFI_HANDLE *ListHandlesWithProtocol(const EFI_GUID *ProtocolGuid) {
  const EFI_LOCATE_SEARCH_TYPE SearchType = ProtocolGuid == nullptr ? AllHandles : ByProtocol;
  UINTN Size = ProbeHandleBytes(SearchType, ProtocolGuid);
  if (Size == 0) {
    return nullptr;
  }
  POOL_BUFFER<EFI_HANDLE> Handles(AllocateZeroedBuffer(Size + sizeof(EFI_HANDLE)));
  if (Handles.Get() == nullptr ||
      EFI_ERROR(gBS->LocateHandle(SearchType, ProtocolGuid, nullptr, &Size, Handles.Get()))) {
    return nullptr;
  }
  Handles.Get()[Size / sizeof(EFI_HANDLE)] = nullptr;
  return Handles.Release();
}

EFI_HANDLE *ListHandlesWithAnyProtocol(const EFI_GUID *const *ProtocolGuids) {
  CHECK_OR_RETURN(ProtocolGuids != NULL_POINTER, nullptr);
  UINTN Total = 0;
  for (UINTN Index = 0; ProtocolGuids[Index] != nullptr; Index++) {
    Total += ProbeHandleBytes(ByProtocol, ProtocolGuids[Index]);
  }
  if (Total == 0) {
    return nullptr;
  }
  Total += sizeof(EFI_HANDLE);  // the terminator
  POOL_BUFFER<EFI_HANDLE> Handles(AllocateZeroedBuffer(Total));
  if (Handles.Get() == nullptr) {
    return nullptr;
  }
  // Each protocol's handles go behind those stored, within the room left (the terminator's
  // entry is never offered).
  UINTN Used = 0;
  for (UINTN Index = 0; ProtocolGuids[Index] != nullptr; Index++) {
    UINTN Size = Total - sizeof(EFI_HANDLE) - Used;
    if (!EFI_ERROR(gBS->LocateHandle(ByProtocol, ProtocolGuids[Index], nullptr, &Size,
                                     Handles.Get() + Used / sizeof(EFI_HANDLE)))) {
      Used += Size;
    }
  }
  // Keep the first occurrence of each handle.
  EFI_HANDLE *List = Handles.Get();
  UINTN Kept = 0;
  for (UINTN Index = 0; Index < Used / sizeof(EFI_HANDLE); Index++) {
    if (!Contains(List, Kept, List[Index])) {
      List[Kept++] = List[Index];
    }
  }
  ZeroMem(List + Kept, Total - Kept * sizeof(EFI_HANDLE));
  return Handles.Release();
}
