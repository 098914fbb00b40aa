// How handles relate to a driver or a controller, read from the protocols on each handle and
// the firmware's open-protocol records; and handle lists by protocol.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PoolBuffer.h>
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

UINTN ProtocolBit(const EFI_GUID *Protocol) {
  for (const PROTOCOL_BIT &Row : mProtocolBits) {
    if (IsSameGuid(Row.Protocol, Protocol)) {
      return Row.Bit;
    }
  }
  return 0;
}

// Positions of the classification's handles by handle value (open addressing, at most half
// full), so that the handle a record names is found without a scan of every handle.
struct HANDLE_TABLE {
  UINTN *Slots;  // position + 1 of a handle; 0 for a free slot
  UINTN Mask;    // slot count - 1, a power of two

  UINTN Slot(EFI_HANDLE Handle) const {
    // Handles are aligned addresses or keys: the low bits say little.
    return UINTN((UINT64(reinterpret_cast<UINTN>(Handle)) >> 3) * 0x9E3779B97F4A7C15ull >> 20) & Mask;
  }
};

// One classification in progress.
struct CLASSIFICATION {
  EFI_HANDLE Driver;      // may be NULL
  EFI_HANDLE Controller;  // may be NULL
  UINTN Count;
  EFI_HANDLE *Handles;
  UINTN *Types;
  UINTN DriverIndex;      // position of Driver in Handles; Count when it is not there
  HANDLE_TABLE Table;     // made on the first Mark; Slots NULL when the pool had no room
  BOOLEAN TableTried;

  void MakeTable() {
    TableTried = TRUE;
    UINTN Size = 16;
    while (Size < 2 * Count) {
      Size *= 2;
    }
    Table = {static_cast<UINTN *>(AllocateZeroedBuffer(Size * sizeof(UINTN))), Size - 1};
    for (UINTN Index = 0; Table.Slots != nullptr && Index < Count; Index++) {
      UINTN Slot = Table.Slot(Handles[Index]);
      while (Table.Slots[Slot] != 0) {
        Slot = (Slot + 1) & Table.Mask;
      }
      Table.Slots[Slot] = Index + 1;
    }
  }

  // Every position holding Handle gets Bits.
  void Mark(EFI_HANDLE Handle, UINTN Bits) {
    if (!TableTried) {
      MakeTable();
    }
    if (Table.Slots == nullptr) {
      for (UINTN Index = 0; Index < Count; Index++) {
        Types[Index] |= Handles[Index] == Handle ? Bits : 0;
      }
      return;
    }
    for (UINTN Slot = Table.Slot(Handle); Table.Slots[Slot] != 0; Slot = (Slot + 1) & Table.Mask) {
      const UINTN Position = Table.Slots[Slot] - 1;
      Types[Position] |= Handles[Position] == Handle ? Bits : 0;
    }
  }
  void MarkDriver(UINTN Bits) {
    if (DriverIndex < Count) {
      Types[DriverIndex] |= Bits;
    }
  }
};

constexpr UINTN kDeviceController = REL_DEVICE_HANDLE | REL_CONTROLLER_HANDLE;
constexpr UINTN kDeviceChild = REL_DEVICE_HANDLE | REL_CHILD_HANDLE;
constexpr UINTN kBusDriver = REL_BUS_DRIVER | REL_DEVICE_DRIVER;

BOOLEAN ByDriver(const EFI_OPEN_PROTOCOL_INFORMATION_ENTRY &Open) {
  return (Open.Attributes & EFI_OPEN_PROTOCOL_BY_DRIVER) != 0;
}
BOOLEAN ByChild(const EFI_OPEN_PROTOCOL_INFORMATION_ENTRY &Open) {
  return (Open.Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) != 0;
}

// The records of one protocol on the handle at Position.
void ClassifyOpens(CLASSIFICATION *C, UINTN Position, const EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Opens,
                   UINTN OpenCount) {
  const EFI_HANDLE Handle = C->Handles[Position];
  if (C->Controller == nullptr) {
    for (UINTN Index = 0; Index < OpenCount; Index++) {
      const EFI_OPEN_PROTOCOL_INFORMATION_ENTRY &Open = Opens[Index];
      if (Open.AgentHandle != C->Driver) {
        continue;
      }
      if (ByDriver(Open)) {
        C->Types[Position] |= kDeviceController;
        C->MarkDriver(REL_DEVICE_DRIVER);
      }
      if (ByChild(Open)) {
        C->Types[Position] |= kDeviceController;
        C->MarkDriver(kBusDriver);
        C->Mark(Open.ControllerHandle, kDeviceChild);
      }
    }
    return;
  }
  if (Handle != C->Controller) {
    // Parents: handles whose protocols the controller was opened from as a child.
    for (UINTN Index = 0; Index < OpenCount; Index++) {
      if (ByChild(Opens[Index]) && Opens[Index].ControllerHandle == C->Controller) {
        C->Types[Position] |= REL_DEVICE_HANDLE | REL_PARENT_HANDLE;
      }
    }
    return;
  }
  C->Types[Position] |= kDeviceController;
  for (UINTN Index = 0; Index < OpenCount; Index++) {
    const EFI_OPEN_PROTOCOL_INFORMATION_ENTRY &Open = Opens[Index];
    if (C->Driver == nullptr) {
      if (ByDriver(Open)) {
        C->Mark(Open.AgentHandle, REL_DEVICE_DRIVER);
      }
      if (ByChild(Open)) {
        C->Mark(Open.AgentHandle, kBusDriver);
        C->Mark(Open.ControllerHandle, kDeviceChild);
      }
      continue;
    }
    if (ByDriver(Open) && Open.AgentHandle == C->Driver) {
      C->MarkDriver(REL_DEVICE_DRIVER);
    }
    if (ByChild(Open)) {
      if (Open.AgentHandle == C->Driver) {
        C->Mark(Open.ControllerHandle, kDeviceChild);
      }
      C->Mark(Open.AgentHandle, kBusDriver);
    }
  }
}

void ClassifyHandle(CLASSIFICATION *C, UINTN Position) {
  EFI_GUID **Protocols;
  UINTN ProtocolCount;
  if (EFI_ERROR(gBS->ProtocolsPerHandle(C->Handles[Position], &Protocols, &ProtocolCount))) {
    return;
  }
  for (UINTN Index = 0; Index < ProtocolCount; Index++) {
    C->Types[Position] |= ProtocolBit(Protocols[Index]);
    EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Opens;
    UINTN OpenCount;
    if (EFI_ERROR(gBS->OpenProtocolInformation(C->Handles[Position], Protocols[Index], &Opens, &OpenCount))) {
      continue;
    }
    ClassifyOpens(C, Position, Opens, OpenCount);
    gBS->FreePool(Opens);
  }
  gBS->FreePool(Protocols);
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

BOOLEAN Contains(const EFI_HANDLE *Handles, UINTN Count, EFI_HANDLE Handle) {
  for (UINTN Index = 0; Index < Count; Index++) {
    if (Handles[Index] == Handle) {
      return TRUE;
    }
  }
  return FALSE;
}

}  // namespace

EFI_STATUS ClassifyHandleRelationships(EFI_HANDLE DriverBindingHandle, EFI_HANDLE ControllerHandle,
                                       UINTN *HandleCount, EFI_HANDLE **HandleBuffer, UINTN **HandleType) {
  CHECK_OR_RETURN(DriverBindingHandle != NULL_POINTER || ControllerHandle != NULL_POINTER, EFI_INVALID_PARAMETER);
  CHECK_OR_RETURN(HandleCount != NULL_POINTER, EFI_INVALID_PARAMETER);
  CHECK_OR_RETURN(HandleBuffer != NULL_POINTER, EFI_INVALID_PARAMETER);
  CHECK_OR_RETURN(HandleType != NULL_POINTER, EFI_INVALID_PARAMETER);
  *HandleCount = 0;
  *HandleBuffer = nullptr;
  *HandleType = nullptr;
  CLASSIFICATION C = {DriverBindingHandle, ControllerHandle, 0, nullptr, nullptr, 0, {nullptr, 0}, FALSE};
  RETURN_IF_ERROR(gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &C.Count, &C.Handles));
  C.Types = static_cast<UINTN *>(AllocateZeroedBuffer(C.Count * sizeof(UINTN)));
  if (C.Types == nullptr) {
    gBS->FreePool(C.Handles);
    return EFI_OUT_OF_RESOURCES;
  }
  C.DriverIndex = C.Count;
  for (UINTN Index = 0; DriverBindingHandle != nullptr && Index < C.Count; Index++) {
    if (C.Handles[Index] == DriverBindingHandle) {
      C.DriverIndex = Index;
      break;
    }
  }
  for (UINTN Index = 0; Index < C.Count; Index++) {
    ClassifyHandle(&C, Index);
  }
  if (C.Table.Slots != nullptr) {
    FreeBuffer(C.Table.Slots);
  }
  *HandleCount = C.Count;
  *HandleBuffer = C.Handles;
  *HandleType = C.Types;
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
  UINTN Count;
  EFI_HANDLE *Handles;
  UINTN *Types;
  RETURN_IF_ERROR(ClassifyHandleRelationships(DriverBindingHandle, ControllerHandle, &Count, &Handles, &Types));
  POOL_BUFFER<EFI_HANDLE> HandlesOwner(Handles);
  POOL_BUFFER<UINTN> TypesOwner(Types);
  UINTN Matching = 0;
  for (UINTN Index = 0; Index < Count; Index++) {
    Matching += (Types[Index] & Mask) == Mask ? 1 : 0;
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
      if ((Types[Index] & Mask) == Mask) {
        Buffer[Next++] = Handles[Index];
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
