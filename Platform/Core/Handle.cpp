// The handle and protocol database (UEFI 2.10, 7.3).
//
// Handles are keys into an ordered map: a handle's value is drawn from a counter that only
// grows, so the map's order is creation order (LocateHandle and the shell's handle numbers
// depend on it) and a value, once its handle is gone, stays invalid for the rest of the run.
// The values lie in a non-canonical address range: code that dereferences a handle faults at
// once.  Every service looks a handle up before using it, so nothing an image passes is ever
// dereferenced.
//
// Drivers are called back (Stop through DisconnectController, Supported/Start through
// ConnectController, notify functions through SignalEvent) from the middle of several
// services, and they may change the database from there: nothing here keeps a pointer into
// the database across such a call; records are looked up again afterwards.
#include "Handle.h"

#include <Library/ScopeGuard.h>
#include <Protocol/DevicePath.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <utility>

#include "DriverModel.h"
#include "Event.h"
#include "HandleInternal.h"
#include "Image.h"
#include "Memory.h"
#include "PlatformLib.h"

namespace {

constexpr UINTN kHandleBase = 0xEF10000000000000ULL;
constexpr UINTN kRegistrationBase = 0xEF20000000000000ULL;
constexpr UINTN kMaxDevicePathSize = 0x10000;

constexpr UINT32 kDriverOpen = EFI_OPEN_PROTOCOL_BY_DRIVER;
constexpr UINT32 kExclusiveOpen = EFI_OPEN_PROTOCOL_EXCLUSIVE;
// Opens that an uninstall simply drops: they do not keep the interface in use.
constexpr UINT32 kPassingOpens =
  EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL | EFI_OPEN_PROTOCOL_GET_PROTOCOL | EFI_OPEN_PROTOCOL_TEST_PROTOCOL;

struct GuidLess {
  bool operator()(const EFI_GUID &A, const EFI_GUID &B) const { return std::memcmp(&A, &B, sizeof(A)) < 0; }
};

// Every protocol GUID ever installed, kept for the whole process: ProtocolsPerHandle hands
// out pointers to these.
const EFI_GUID *InternGuid(const EFI_GUID *Guid) {
  static auto *Guids = new std::set<EFI_GUID, GuidLess>;
  return &*Guids->insert(*Guid).first;
}

struct OPEN_RECORD {
  EFI_HANDLE AgentHandle;       // who opened the interface (a driver binding or image handle)
  EFI_HANDLE ControllerHandle;  // the controller it manages, or the child for BY_CHILD_CONTROLLER
  UINT32 Attributes;
  UINT32 OpenCount;             // repeated identical opens (never for BY_DRIVER or EXCLUSIVE)
};

struct PROTOCOL_INTERFACE {
  const EFI_GUID *Guid;             // interned
  VOID *Interface;                  // owned by whoever installed it; may be NULL
  std::vector<OPEN_RECORD> Opens;   // in the order they were made
};

struct HANDLE_RECORD {
  std::vector<PROTOCOL_INTERFACE> Protocols;  // in install order
};

struct NOTIFY_REGISTRATION {
  const EFI_GUID *Guid;
  EFI_EVENT Event;
  std::deque<EFI_HANDLE> Pending;   // handles that gained the protocol since the last look, oldest first
};

struct DATABASE {
  std::map<UINTN, HANDLE_RECORD> Handles;               // by handle value, hence creation order
  std::map<UINTN, NOTIFY_REGISTRATION> Registrations;   // by registration key
  UINTN NextHandle = 1;                                 // never reset: values are not reused
  UINTN NextRegistration = 1;
  bool FirmwareImageMade = false;
};

DATABASE &Db() {
  static auto *Database = new DATABASE;
  return *Database;
}

HANDLE_RECORD *FindHandle(EFI_HANDLE Handle) {
  auto It = Db().Handles.find(reinterpret_cast<UINTN>(Handle));
  return It == Db().Handles.end() ? nullptr : &It->second;
}

PROTOCOL_INTERFACE *FindProtocol(EFI_HANDLE Handle, const EFI_GUID *Guid) {
  HANDLE_RECORD *Record = FindHandle(Handle);
  if (Record == nullptr) {
    return nullptr;
  }
  for (PROTOCOL_INTERFACE &Protocol : Record->Protocols) {
    if (PlatformSameGuid(Protocol.Guid, Guid)) {
      return &Protocol;
    }
  }
  return nullptr;
}

// The protocol only while it still carries Interface.
PROTOCOL_INTERFACE *FindInterface(EFI_HANDLE Handle, const EFI_GUID *Guid, VOID *Interface) {
  PROTOCOL_INTERFACE *Protocol = FindProtocol(Handle, Guid);
  return Protocol != nullptr && Protocol->Interface == Interface ? Protocol : nullptr;
}

bool HasDriverOpenBy(const PROTOCOL_INTERFACE &Protocol, EFI_HANDLE Agent) {
  return std::any_of(Protocol.Opens.begin(), Protocol.Opens.end(), [&](const OPEN_RECORD &Open) {
    return (Open.Attributes & kDriverOpen) != 0 && Open.AgentHandle == Agent;
  });
}

// Holds TPL_NOTIFY while the database changes, so that the notifications an install signals
// run once the whole change is done, before the service returns.
auto HoldNotifyTpl() {
  const EFI_TPL OldTpl = PlatformCurrentTpl();
  if (OldTpl < TPL_NOTIFY) {
    CoreRaiseTpl(TPL_NOTIFY);
  }
  return SCOPE_GUARD([OldTpl] {
    if (OldTpl < TPL_NOTIFY) {
      CoreRestoreTpl(OldTpl);
    }
  });
}

void DropRegistrationsOf(EFI_EVENT Event) {
  std::erase_if(Db().Registrations, [&](const auto &Entry) { return Entry.second.Event == Event; });
}

// Queues Handle for every registration of Guid, then signals their events.
void NotifyProtocol(EFI_HANDLE Handle, const EFI_GUID *Guid) {
  std::vector<EFI_EVENT> Events;
  for (auto &[Key, Registration] : Db().Registrations) {
    if (PlatformSameGuid(Registration.Guid, Guid)) {
      Registration.Pending.push_back(Handle);
      Events.push_back(Registration.Event);
    }
  }
  for (EFI_EVENT Event : Events) {
    CoreSignalEvent(Event);
  }
}

EFI_HANDLE NewHandle() {
  // The platform's own image is always the first handle of a boot.
  if (!Db().FirmwareImageMade) {
    Db().FirmwareImageMade = true;
    PlatformFirmwareImageHandle();
  }
  UINTN Value = kHandleBase | (Db().NextHandle++ << 4);
  Db().Handles[Value];
  return reinterpret_cast<EFI_HANDLE>(Value);
}

// *Handle NULL creates a handle.  Notifies the protocol's registrations.
EFI_STATUS InstallInterface(EFI_HANDLE *Handle, const EFI_GUID *Guid, VOID *Interface) {
  if (*Handle != nullptr && FindHandle(*Handle) == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (*Handle != nullptr && FindProtocol(*Handle, Guid) != nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_HANDLE Target = *Handle != nullptr ? *Handle : NewHandle();
  FindHandle(Target)->Protocols.push_back({InternGuid(Guid), Interface, {}});
  *Handle = Target;
  NotifyProtocol(Target, Guid);
  return EFI_SUCCESS;
}

// Takes the interface off its handle with its open records; the handle goes with its last
// protocol.
void RemoveInterface(EFI_HANDLE Handle, const EFI_GUID *Guid, VOID *Interface) {
  HANDLE_RECORD *Record = FindHandle(Handle);
  if (Record == nullptr) {
    return;
  }
  std::erase_if(Record->Protocols, [&](const PROTOCOL_INTERFACE &Protocol) {
    return PlatformSameGuid(Protocol.Guid, Guid) && Protocol.Interface == Interface;
  });
  if (Record->Protocols.empty()) {
    Db().Handles.erase(reinterpret_cast<UINTN>(Handle));
  }
}

// Puts an interface back where it was (undoing part of an UninstallMultiple), on its old
// handle value even if the handle went with its last protocol meanwhile.
void RestoreInterface(EFI_HANDLE Handle, const EFI_GUID *Guid, VOID *Interface) {
  Db().Handles[reinterpret_cast<UINTN>(Handle)];
  EFI_HANDLE Target = Handle;
  InstallInterface(&Target, Guid, Interface);
}

// Asks every driver that opened the interface BY_DRIVER to let go (DisconnectController).
// FALSE when one refuses or returns success while still holding it.
bool DisconnectDrivers(EFI_HANDLE Handle, const EFI_GUID *Guid, VOID *Interface) {
  for (;;) {
    PROTOCOL_INTERFACE *Protocol = FindInterface(Handle, Guid, Interface);
    if (Protocol == nullptr) {
      return true;
    }
    auto Open = std::find_if(Protocol->Opens.begin(), Protocol->Opens.end(),
                             [](const OPEN_RECORD &Record) { return (Record.Attributes & kDriverOpen) != 0; });
    if (Open == Protocol->Opens.end()) {
      return true;
    }
    EFI_HANDLE Agent = Open->AgentHandle;
    if (EFI_ERROR(CoreDisconnectController(Handle, Agent, nullptr))) {
      return false;
    }
    Protocol = FindInterface(Handle, Guid, Interface);
    if (Protocol != nullptr && HasDriverOpenBy(*Protocol, Agent)) {
      return false;
    }
  }
}

// Frees an interface for uninstall or reinstall: disconnects its drivers and drops the
// passing opens.  When something still holds it, reconnects the handle and denies access.
EFI_STATUS ReleaseInterface(EFI_HANDLE Handle, const EFI_GUID *Guid, VOID *Interface) {
  bool Disconnected = DisconnectDrivers(Handle, Guid, Interface);
  PROTOCOL_INTERFACE *Protocol = FindInterface(Handle, Guid, Interface);
  if (Protocol == nullptr) {
    return EFI_SUCCESS;
  }
  if (Disconnected) {
    std::erase_if(Protocol->Opens, [](const OPEN_RECORD &Open) { return (Open.Attributes & kPassingOpens) != 0; });
  }
  if (Disconnected && Protocol->Opens.empty()) {
    return EFI_SUCCESS;
  }
  CoreConnectController(Handle, nullptr, nullptr, TRUE);
  return EFI_ACCESS_DENIED;
}

EFI_STATUS UninstallInterface(EFI_HANDLE Handle, const EFI_GUID *Guid, VOID *Interface) {
  if (FindInterface(Handle, Guid, Interface) == nullptr) {
    return EFI_NOT_FOUND;
  }
  EFI_STATUS Status = ReleaseInterface(Handle, Guid, Interface);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (FindInterface(Handle, Guid, Interface) == nullptr) {
    return EFI_NOT_FOUND;
  }
  RemoveInterface(Handle, Guid, Interface);
  return EFI_SUCCESS;
}

// Whether an open with Attributes may join the interface's opens (UEFI 2.10, OpenProtocol);
// an exclusive open first disconnects the drivers using the interface.
EFI_STATUS AdmitOpen(EFI_HANDLE Handle, const EFI_GUID *Guid, EFI_HANDLE Agent, UINT32 Attributes) {
  PROTOCOL_INTERFACE *Protocol = FindProtocol(Handle, Guid);
  if ((Attributes & kDriverOpen) != 0 && HasDriverOpenBy(*Protocol, Agent)) {
    return EFI_ALREADY_STARTED;
  }
  if ((Attributes & (kDriverOpen | kExclusiveOpen)) == 0) {
    return EFI_SUCCESS;
  }
  bool ByDriver = false;
  for (const OPEN_RECORD &Open : Protocol->Opens) {
    if ((Open.Attributes & kExclusiveOpen) != 0) {
      return EFI_ACCESS_DENIED;
    }
    ByDriver = ByDriver || (Open.Attributes & kDriverOpen) != 0;
  }
  if ((Attributes & kExclusiveOpen) == 0) {
    return ByDriver ? EFI_ACCESS_DENIED : EFI_SUCCESS;
  }
  return DisconnectDrivers(Handle, Guid, Protocol->Interface) ? EFI_SUCCESS : EFI_ACCESS_DENIED;
}

bool ValidOrNull(EFI_HANDLE Handle) { return Handle == nullptr || PlatformIsValidHandle(Handle); }

// The agent and controller each attribute needs (UEFI 2.10, OpenProtocol).  A handle given
// where none is needed must still be valid: a record naming a dead handle helps nobody.
bool ValidOpenArguments(EFI_HANDLE Handle, EFI_HANDLE Agent, EFI_HANDLE Controller, UINT32 Attributes) {
  switch (Attributes) {
    case EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER:
      return PlatformIsValidHandle(Agent) && PlatformIsValidHandle(Controller) && Handle != Controller;
    case EFI_OPEN_PROTOCOL_BY_DRIVER:
    case EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE:
      return PlatformIsValidHandle(Agent) && PlatformIsValidHandle(Controller);
    case EFI_OPEN_PROTOCOL_EXCLUSIVE:
      return PlatformIsValidHandle(Agent) && ValidOrNull(Controller);
    case EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL:
    case EFI_OPEN_PROTOCOL_GET_PROTOCOL:
    case EFI_OPEN_PROTOCOL_TEST_PROTOCOL:
      return ValidOrNull(Agent) && ValidOrNull(Controller);
    default:
      return false;
  }
}

NOTIFY_REGISTRATION *FindRegistration(VOID *Key) {
  auto It = Db().Registrations.find(reinterpret_cast<UINTN>(Key));
  return It == Db().Registrations.end() ? nullptr : &It->second;
}

// The next handle new for the registration, skipping those that lost the protocol since.
EFI_HANDLE NextNotifiedHandle(NOTIFY_REGISTRATION &Registration, bool Consume) {
  auto &Pending = Registration.Pending;
  while (!Pending.empty() && FindProtocol(Pending.front(), Registration.Guid) == nullptr) {
    Pending.pop_front();
  }
  if (Pending.empty()) {
    return nullptr;
  }
  EFI_HANDLE Handle = Pending.front();
  if (Consume) {
    Pending.pop_front();
  }
  return Handle;
}

bool ValidSearch(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol, VOID *SearchKey) {
  switch (SearchType) {
    case AllHandles:
      return true;
    case ByRegisterNotify:
      return SearchKey != nullptr;
    case ByProtocol:
      return Protocol != nullptr;
    default:
      return false;
  }
}

// What a LocateHandle search finds; a registration search yields at most one handle and
// takes it off the registration only when Consume is set.
std::vector<EFI_HANDLE> Search(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol, VOID *SearchKey,
                               bool Consume) {
  if (SearchType == AllHandles) {
    return PlatformHandles(nullptr);
  }
  if (SearchType == ByProtocol) {
    return PlatformHandles(Protocol);
  }
  NOTIFY_REGISTRATION *Registration = FindRegistration(SearchKey);
  EFI_HANDLE Next = Registration != nullptr ? NextNotifiedHandle(*Registration, Consume) : nullptr;
  return Next != nullptr ? std::vector<EFI_HANDLE>{Next} : std::vector<EFI_HANDLE>{};
}

// The handle whose device path is the longest prefix of *DevicePath, and the rest of it.
EFI_STATUS FindDevicePathPrefix(const EFI_GUID *Protocol, const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                EFI_HANDLE *Device, UINTN *MatchSize) {
  UINTN SourceSize = PlatformDevicePathSize(DevicePath);
  if (SourceSize == 0) {
    return EFI_INVALID_PARAMETER;
  }
  SourceSize -= END_DEVICE_PATH_LENGTH;
  EFI_HANDLE Best = nullptr;
  UINTN BestSize = 0;
  for (EFI_HANDLE Handle : PlatformHandles(Protocol)) {
    auto *Path =
      static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(PlatformGetProtocol(Handle, &gEfiDevicePathProtocolGuid));
    UINTN Size = PlatformDevicePathSize(Path);
    if (Size == 0) {
      continue;
    }
    Size -= END_DEVICE_PATH_LENGTH;
    if (Size <= SourceSize && std::memcmp(Path, DevicePath, Size) == 0 && (Best == nullptr || Size > BestSize)) {
      Best = Handle;
      BestSize = Size;
    }
  }
  if (Best == nullptr) {
    return EFI_NOT_FOUND;
  }
  *Device = Best;
  *MatchSize = BestSize;
  return EFI_SUCCESS;
}

// A device path that some handle carries already, whole.
bool DevicePathTaken(const EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  EFI_HANDLE Device;
  UINTN MatchSize;
  if (EFI_ERROR(FindDevicePathPrefix(&gEfiDevicePathProtocolGuid, DevicePath, &Device, &MatchSize))) {
    return false;
  }
  return MatchSize + END_DEVICE_PATH_LENGTH == PlatformDevicePathSize(DevicePath);
}

using INTERFACE_PAIRS = std::vector<std::pair<const EFI_GUID *, VOID *>>;

// The (GUID, interface) pairs of a variadic call, up to the NULL GUID.
INTERFACE_PAIRS ReadPairs(va_list Args) {
  INTERFACE_PAIRS Pairs;
  for (;;) {
    auto *Guid = va_arg(Args, const EFI_GUID *);
    if (Guid == nullptr) {
      return Pairs;
    }
    Pairs.emplace_back(Guid, va_arg(Args, VOID *));
  }
}

}  // namespace

// ---- Installing and removing ------------------------------------------------------------------

EFI_STATUS EFIAPI CoreInstallProtocolInterface(EFI_HANDLE *Handle, const EFI_GUID *Protocol,
                                               EFI_INTERFACE_TYPE InterfaceType, VOID *Interface) {
  PlatformSafePoint();
  if (Handle == nullptr || Protocol == nullptr || InterfaceType != EFI_NATIVE_INTERFACE) {
    return EFI_INVALID_PARAMETER;
  }
  auto Tpl = HoldNotifyTpl();
  return InstallInterface(Handle, Protocol, Interface);
}

EFI_STATUS EFIAPI CoreUninstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID *Interface) {
  PlatformSafePoint();
  if (!PlatformIsValidHandle(Handle) || Protocol == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return UninstallInterface(Handle, Protocol, Interface);
}

EFI_STATUS EFIAPI CoreReinstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                                 VOID *OldInterface, VOID *NewInterface) {
  PlatformSafePoint();
  if (!PlatformIsValidHandle(Handle) || Protocol == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (FindInterface(Handle, Protocol, OldInterface) == nullptr) {
    return EFI_NOT_FOUND;
  }
  EFI_STATUS Status = ReleaseInterface(Handle, Protocol, OldInterface);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  PROTOCOL_INTERFACE *Installed = FindInterface(Handle, Protocol, OldInterface);
  if (Installed == nullptr) {
    return EFI_NOT_FOUND;
  }
  Installed->Interface = NewInterface;
  {
    auto Tpl = HoldNotifyTpl();
    NotifyProtocol(Handle, Protocol);
  }
  CoreConnectController(Handle, nullptr, nullptr, TRUE);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CoreInstallMultipleProtocolInterfaces(EFI_HANDLE *Handle, ...) {
  PlatformSafePoint();
  if (Handle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  va_list Args;
  va_start(Args, Handle);
  INTERFACE_PAIRS Pairs = ReadPairs(Args);
  va_end(Args);

  auto Tpl = HoldNotifyTpl();
  EFI_HANDLE Original = *Handle;
  EFI_STATUS Status = EFI_SUCCESS;
  UINTN Installed = 0;
  for (; Installed < Pairs.size(); Installed++) {
    auto [Guid, Interface] = Pairs[Installed];
    if (PlatformSameGuid(Guid, &gEfiDevicePathProtocolGuid) &&
        DevicePathTaken(static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Interface))) {
      Status = EFI_ALREADY_STARTED;
      break;
    }
    Status = InstallInterface(Handle, Guid, Interface);
    if (EFI_ERROR(Status)) {
      break;
    }
  }
  if (!EFI_ERROR(Status)) {
    return EFI_SUCCESS;
  }
  // All or nothing.  No driver can have opened the new interfaces yet: notifications wait
  // for the TPL to drop, and they find nothing once the interfaces are gone.
  while (Installed-- > 0) {
    RemoveInterface(*Handle, Pairs[Installed].first, Pairs[Installed].second);
  }
  *Handle = Original;
  return Status;
}

EFI_STATUS EFIAPI CoreUninstallMultipleProtocolInterfaces(EFI_HANDLE Handle, ...) {
  PlatformSafePoint();
  if (!PlatformIsValidHandle(Handle)) {
    return EFI_INVALID_PARAMETER;
  }
  va_list Args;
  va_start(Args, Handle);
  INTERFACE_PAIRS Pairs = ReadPairs(Args);
  va_end(Args);

  for (auto [Guid, Interface] : Pairs) {
    if (FindInterface(Handle, Guid, Interface) == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
  }
  UINTN Removed = 0;
  for (; Removed < Pairs.size(); Removed++) {
    if (EFI_ERROR(UninstallInterface(Handle, Pairs[Removed].first, Pairs[Removed].second))) {
      break;
    }
  }
  if (Removed == Pairs.size()) {
    return EFI_SUCCESS;
  }
  auto Tpl = HoldNotifyTpl();
  while (Removed-- > 0) {
    RestoreInterface(Handle, Pairs[Removed].first, Pairs[Removed].second);
  }
  return EFI_INVALID_PARAMETER;
}

// ---- Opening and closing --------------------------------------------------------------------

EFI_STATUS EFIAPI CoreOpenProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface,
                                   EFI_HANDLE AgentHandle, EFI_HANDLE ControllerHandle, UINT32 Attributes) {
  PlatformSafePoint();
  bool Test = Attributes == EFI_OPEN_PROTOCOL_TEST_PROTOCOL;
  if (Protocol == nullptr || (Interface == nullptr && !Test) || !PlatformIsValidHandle(Handle) ||
      !ValidOpenArguments(Handle, AgentHandle, ControllerHandle, Attributes)) {
    return EFI_INVALID_PARAMETER;
  }
  // The interface comes back only on success, EFI_ALREADY_STARTED (the caller's own open)
  // and EFI_UNSUPPORTED (NULL); any other error leaves *Interface as it was.
  EFI_STATUS Status = FindProtocol(Handle, Protocol) == nullptr ? EFI_UNSUPPORTED
                                                                : AdmitOpen(Handle, Protocol, AgentHandle, Attributes);
  PROTOCOL_INTERFACE *Opened = FindProtocol(Handle, Protocol);
  if (Opened == nullptr) {
    Status = EFI_UNSUPPORTED;
  }
  if (Status == EFI_UNSUPPORTED || Status == EFI_ALREADY_STARTED) {
    if (!Test) {
      *Interface = Opened != nullptr ? Opened->Interface : nullptr;
    }
    return Status;
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (AgentHandle != nullptr) {
    auto Same = std::find_if(Opened->Opens.begin(), Opened->Opens.end(), [&](const OPEN_RECORD &Open) {
      return Open.AgentHandle == AgentHandle && Open.ControllerHandle == ControllerHandle &&
             Open.Attributes == Attributes;
    });
    if (Same != Opened->Opens.end() && (Attributes & (kDriverOpen | kExclusiveOpen)) == 0) {
      Same->OpenCount++;
    } else {
      Opened->Opens.push_back({AgentHandle, ControllerHandle, Attributes, 1});
    }
  }
  if (!Test) {
    *Interface = Opened->Interface;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CoreCloseProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, EFI_HANDLE AgentHandle,
                                    EFI_HANDLE ControllerHandle) {
  PlatformSafePoint();
  if (!PlatformIsValidHandle(Handle) || Protocol == nullptr || !PlatformIsValidHandle(AgentHandle) ||
      !ValidOrNull(ControllerHandle)) {
    return EFI_INVALID_PARAMETER;
  }
  PROTOCOL_INTERFACE *Opened = FindProtocol(Handle, Protocol);
  if (Opened == nullptr) {
    return EFI_NOT_FOUND;
  }
  UINTN Closed = std::erase_if(Opened->Opens, [&](const OPEN_RECORD &Open) {
    return Open.AgentHandle == AgentHandle && Open.ControllerHandle == ControllerHandle;
  });
  return Closed == 0 ? EFI_NOT_FOUND : EFI_SUCCESS;
}

EFI_STATUS EFIAPI CoreOpenProtocolInformation(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                              EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **EntryBuffer,
                                              UINTN *EntryCount) {
  PlatformSafePoint();
  const void *Caller = __builtin_return_address(0);
  if (!PlatformIsValidHandle(Handle) || Protocol == nullptr || EntryBuffer == nullptr || EntryCount == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  PROTOCOL_INTERFACE *Opened = FindProtocol(Handle, Protocol);
  if (Opened == nullptr) {
    return EFI_NOT_FOUND;
  }
  // A buffer even for no entries, so that the caller may always free it.
  UINTN Count = Opened->Opens.size();
  VOID *Buffer;
  EFI_STATUS Status = PlatformAllocatePoolFor(Caller, EfiBootServicesData,
                                              std::max<UINTN>(Count, 1) * sizeof(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY),
                                              &Buffer);
  if (EFI_ERROR(Status)) {
    return EFI_OUT_OF_RESOURCES;
  }
  auto *Entries = static_cast<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *>(Buffer);
  for (UINTN Index = 0; Index < Count; Index++) {
    const OPEN_RECORD &Open = Opened->Opens[Index];
    Entries[Index] = {Open.AgentHandle, Open.ControllerHandle, Open.Attributes, Open.OpenCount};
  }
  *EntryBuffer = Entries;
  *EntryCount = Count;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CoreHandleProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface) {
  return CoreOpenProtocol(Handle, Protocol, Interface, PlatformFirmwareImageHandle(), nullptr,
                          EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL);
}

EFI_STATUS EFIAPI CoreProtocolsPerHandle(EFI_HANDLE Handle, EFI_GUID ***ProtocolBuffer,
                                         UINTN *ProtocolBufferCount) {
  PlatformSafePoint();
  const void *Caller = __builtin_return_address(0);
  HANDLE_RECORD *Record = FindHandle(Handle);
  if (Record == nullptr || ProtocolBuffer == nullptr || ProtocolBufferCount == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Count = Record->Protocols.size();
  VOID *Buffer;
  if (EFI_ERROR(PlatformAllocatePoolFor(Caller, EfiBootServicesData, Count * sizeof(EFI_GUID *), &Buffer))) {
    return EFI_OUT_OF_RESOURCES;
  }
  auto *Guids = static_cast<EFI_GUID **>(Buffer);
  for (UINTN Index = 0; Index < Count; Index++) {
    Guids[Index] = const_cast<EFI_GUID *>(Record->Protocols[Index].Guid);
  }
  *ProtocolBuffer = Guids;
  *ProtocolBufferCount = Count;
  return EFI_SUCCESS;
}

// ---- Finding ----------------------------------------------------------------------------------

EFI_STATUS EFIAPI CoreRegisterProtocolNotify(const EFI_GUID *Protocol, EFI_EVENT Event, VOID **Registration) {
  PlatformSafePoint();
  if (Protocol == nullptr || Registration == nullptr || !PlatformIsValidEvent(Event)) {
    return EFI_INVALID_PARAMETER;
  }
  DATABASE &Database = Db();
  PlatformRegisterEventCloseListener(DropRegistrationsOf);  // kept once however often it is given
  UINTN Key = kRegistrationBase | (Database.NextRegistration++ << 4);
  Database.Registrations[Key] = {InternGuid(Protocol), Event, {}};
  *Registration = reinterpret_cast<VOID *>(Key);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CoreLocateHandle(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol,
                                   VOID *SearchKey, UINTN *BufferSize, EFI_HANDLE *Buffer) {
  PlatformSafePoint();
  if (BufferSize == nullptr || !ValidSearch(SearchType, Protocol, SearchKey)) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<EFI_HANDLE> Found = Search(SearchType, Protocol, SearchKey, false);
  UINTN Needed = Found.size() * sizeof(EFI_HANDLE);
  if (Found.empty()) {
    *BufferSize = 0;
    return EFI_NOT_FOUND;
  }
  if (*BufferSize < Needed) {
    *BufferSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (SearchType == ByRegisterNotify) {
    Search(SearchType, Protocol, SearchKey, true);
  }
  std::copy(Found.begin(), Found.end(), Buffer);
  *BufferSize = Needed;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CoreLocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol,
                                         VOID *SearchKey, UINTN *NoHandles, EFI_HANDLE **Buffer) {
  PlatformSafePoint();
  const void *Caller = __builtin_return_address(0);
  if (NoHandles == nullptr || Buffer == nullptr || !ValidSearch(SearchType, Protocol, SearchKey)) {
    return EFI_INVALID_PARAMETER;
  }
  *NoHandles = 0;
  *Buffer = nullptr;
  std::vector<EFI_HANDLE> Found = Search(SearchType, Protocol, SearchKey, true);
  if (Found.empty()) {
    return EFI_NOT_FOUND;
  }
  VOID *Pool;
  if (EFI_ERROR(PlatformAllocatePoolFor(Caller, EfiBootServicesData, Found.size() * sizeof(EFI_HANDLE), &Pool))) {
    return EFI_OUT_OF_RESOURCES;
  }
  *Buffer = static_cast<EFI_HANDLE *>(Pool);
  std::copy(Found.begin(), Found.end(), *Buffer);
  *NoHandles = Found.size();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CoreLocateProtocol(const EFI_GUID *Protocol, VOID *Registration, VOID **Interface) {
  PlatformSafePoint();
  if (Protocol == nullptr || Interface == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Interface = nullptr;
  EFI_HANDLE Found = nullptr;
  if (Registration == nullptr) {
    std::vector<EFI_HANDLE> Handles = PlatformHandles(Protocol);
    Found = Handles.empty() ? nullptr : Handles.front();
  } else {
    NOTIFY_REGISTRATION *Notify = FindRegistration(Registration);
    if (Notify != nullptr && PlatformSameGuid(Notify->Guid, Protocol)) {
      Found = NextNotifiedHandle(*Notify, true);
    }
  }
  if (Found == nullptr) {
    return EFI_NOT_FOUND;
  }
  *Interface = FindProtocol(Found, Protocol)->Interface;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CoreLocateDevicePath(const EFI_GUID *Protocol, EFI_DEVICE_PATH_PROTOCOL **DevicePath,
                                       EFI_HANDLE *Device) {
  PlatformSafePoint();
  if (Protocol == nullptr || DevicePath == nullptr || *DevicePath == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_HANDLE Match;
  UINTN MatchSize;
  EFI_STATUS Status = FindDevicePathPrefix(Protocol, *DevicePath, &Match, &MatchSize);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (Device == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Device = Match;
  *DevicePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(reinterpret_cast<UINT8 *>(*DevicePath) + MatchSize);
  return EFI_SUCCESS;
}

// ---- Platform side ----------------------------------------------------------------------------

BOOLEAN PlatformIsValidHandle(EFI_HANDLE Handle) { return FindHandle(Handle) != nullptr; }

void PlatformResetHandleDatabase() {
  PlatformReleaseImages();
  DATABASE &Database = Db();
  Database.Handles.clear();
  Database.Registrations.clear();
  Database.FirmwareImageMade = false;
}

VOID *PlatformGetProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol) {
  PROTOCOL_INTERFACE *Found = FindProtocol(Handle, Protocol);
  return Found != nullptr ? Found->Interface : nullptr;
}

BOOLEAN PlatformHandleHasProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol) {
  return FindProtocol(Handle, Protocol) != nullptr;
}

std::vector<EFI_HANDLE> PlatformHandles(const EFI_GUID *Protocol) {
  std::vector<EFI_HANDLE> Handles;
  for (const auto &[Value, Record] : Db().Handles) {
    EFI_HANDLE Handle = reinterpret_cast<EFI_HANDLE>(Value);
    if (Protocol == nullptr || FindProtocol(Handle, Protocol) != nullptr) {
      Handles.push_back(Handle);
    }
  }
  return Handles;
}

std::vector<PLATFORM_OPEN_RECORD> PlatformOpenRecords(EFI_HANDLE Handle) {
  std::vector<PLATFORM_OPEN_RECORD> Records;
  HANDLE_RECORD *Record = FindHandle(Handle);
  if (Record == nullptr) {
    return Records;
  }
  for (const PROTOCOL_INTERFACE &Protocol : Record->Protocols) {
    for (const OPEN_RECORD &Open : Protocol.Opens) {
      Records.push_back({Protocol.Guid, Open.AgentHandle, Open.ControllerHandle, Open.Attributes, Open.OpenCount});
    }
  }
  return Records;
}

void PlatformCloseOpensOfAgent(EFI_HANDLE Agent) {
  for (auto &[Value, Record] : Db().Handles) {
    for (PROTOCOL_INTERFACE &Protocol : Record.Protocols) {
      std::erase_if(Protocol.Opens, [&](const OPEN_RECORD &Open) { return Open.AgentHandle == Agent; });
    }
  }
}

void PlatformRemoveProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID *Interface) {
  if (EFI_ERROR(UninstallInterface(Handle, Protocol, Interface))) {
    RemoveInterface(Handle, Protocol, Interface);
  }
}

UINTN PlatformDevicePathSize(const EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  if (DevicePath == nullptr) {
    return 0;
  }
  UINTN Size = 0;
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = DevicePath;; Node = PlatformNextNode(Node)) {
    UINTN Length = PlatformNodeLength(Node);
    if (Length < END_DEVICE_PATH_LENGTH || Size + Length > kMaxDevicePathSize) {
      return 0;
    }
    Size += Length;
    if (PlatformIsEndNode(Node)) {
      return Size;
    }
  }
}
