// The connect, disconnect and reconnect commands: bind drivers to controllers (all, one
// controller, one driver or a pair, recursively on request, or the console devices), unbind
// them, or both in turn.
#include "UefiShellDriver1CommandsLib.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PoolBuffer.h>
#include <Library/ScopeGuard.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/PciIo.h>
#include <Protocol/PciRootBridgeIo.h>

#include "Driver1CommandsStrings.h"

// Binds and unbinds drivers through the firmware's ConnectController and DisconnectController; a
// handler per command has its flags parsed by RunShellCommand and goes on in a Run function.
// Connect turns its arguments into a controller and a driver handle, or walks the console
// variables in this table. ConnectConsoleVariable splits such a variable into path instances and
// connects along them, with a detour for USB short forms. Reconnect calls the disconnect handler
// and then the connect handler, and mReconnectInProgress, set for that time, raises connect's
// argument limit. Disconnecting everything takes the consoles down too, so the same table serves
// to bring them back.
const CHAR16 *const mConsoleVariableNames[6] = {u"ConInDev", u"ConOutDev", u"ErrOutDev", u"ErrOut", u"ConIn", u"ConOut"};

namespace {

constexpr const CHAR16 *mConnect = u"connect";
constexpr const CHAR16 *mDisconnect = u"disconnect";

const PARAM_TABLE_ENTRY mConnectFlags[] = {{u"-c", ParamFlag}, {u"-r", ParamFlag}, {nullptr, ParamFlag}};
const PARAM_TABLE_ENTRY mDisconnectFlags[] = {{u"-r", ParamFlag}, {u"-nc", ParamFlag}, {nullptr, ParamFlag}};
// RunReconnect hands its package to neither handler, so both read the command line again with
// their own tables. "-r" is the one flag that all three tables share; a flag added here must be
// known to the other two as well.
const PARAM_TABLE_ENTRY mReconnectFlags[] = {{u"-r", ParamFlag}, {nullptr, ParamFlag}};

// While reconnect runs, connect takes the third argument reconnect passes on.
BOOLEAN mReconnectInProgress = FALSE;

// ---- Console variables ---------------------------------------------------------------------

constexpr UINT8 MSG_USB_CLASS_SUBTYPE = 15;
constexpr UINT8 MSG_USB_WWID_SUBTYPE = 16;

// Looks at the first node alone: a short form starts right at the USB class or WWID node, while a
// full path starts at its root and has its USB nodes further on.
BOOLEAN IsShortFormUsb(const EFI_DEVICE_PATH_PROTOCOL *Instance) {
  return DevicePathType(Instance) == MESSAGING_DEVICE_PATH &&
         (DevicePathSubType(Instance) == MSG_USB_CLASS_SUBTYPE || DevicePathSubType(Instance) == MSG_USB_WWID_SUBTYPE);
}

BOOLEAN IsUsbHostController(EFI_HANDLE Handle) {
  EFI_PCI_IO_PROTOCOL *PciIo = nullptr;
  UINT8 ClassCode[3] = {};
  // Reads the three class code bytes at offset 9 of PCI configuration space: programming
  // interface, subclass, base class. A handle without PCI I/O, or a failed read, counts as no host
  // controller.
  if (EFI_ERROR(gBS->HandleProtocol(Handle, &gEfiPciIoProtocolGuid, reinterpret_cast<VOID **>(&PciIo))) ||
      EFI_ERROR(PciIo->Pci.Read(PciIo, EfiPciIoWidthUint8, 9, 3, ClassCode))) {
    return FALSE;
  }
  // The programming interface in ClassCode[0] is left out, so every generation of USB controller
  // matches: an xHCI controller reads as 30 03 0C, an EHCI one as 20 03 0C.
  return ClassCode[2] == 0x0C && ClassCode[1] == 0x03;  // serial bus, USB
}

// A USB path in short form: every root bridge is connected, then the instance on every USB host
// controller.
EFI_STATUS ConnectShortFormUsb(EFI_DEVICE_PATH_PROTOCOL *Instance, BOOLEAN *Connected) {
  UINTN Count = 0;
  EFI_HANDLE *Bridges = nullptr;
  // Without root bridges the error goes back to the caller, unlike the lookup of PCI functions
  // below, where a failure still counts as success with *Connected unchanged.
  RETURN_IF_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiPciRootBridgeIoProtocolGuid, nullptr, &Count, &Bridges));
  POOL_BUFFER<EFI_HANDLE> FreeBridges(Bridges);
  // This has to come before the search for PCI functions: their handles exist once the PCI bus
  // driver runs on the bridge. FALSE keeps the connection to one level, so the devices behind are
  // not started.
  for (UINTN Index = 0; Index < Count; Index++) {
    (void)gBS->ConnectController(Bridges[Index], nullptr, nullptr, FALSE);  // a bridge without driver is no failure
  }
  EFI_HANDLE *Functions = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiPciIoProtocolGuid, nullptr, &Count, &Functions))) {
    return EFI_SUCCESS;  // no PCI function: nothing connected
  }
  POOL_BUFFER<EFI_HANDLE> FreeFunctions(Functions);
  for (UINTN Index = 0; Index < Count; Index++) {
    // The instance goes in as the remaining path, which limits the USB bus driver to the devices
    // that match it. *Connected is set but never cleared here, so successes from earlier instances
    // survive.
    if (IsUsbHostController(Functions[Index]) &&
        !EFI_ERROR(gBS->ConnectController(Functions[Index], nullptr, Instance, FALSE))) {
      *Connected = TRUE;
    }
  }
  return EFI_SUCCESS;
}

// Connects along the instance, one handle further each time, until its end is reached.
BOOLEAN ConnectAlongPath(EFI_DEVICE_PATH_PROTOCOL *Instance) {
  EFI_HANDLE Previous = nullptr;
  for (;;) {
    // LocateDevicePath moves this pointer past the part that the found handle covers, so each turn
    // starts again from the whole instance. For a path of root bridge, PCI function and UART, the
    // first turn may match the bridge, and the next one the PCI function that connecting the
    // bridge produced.
    EFI_DEVICE_PATH_PROTOCOL *Remaining = Instance;
    EFI_HANDLE Handle = nullptr;
    // Finding the same handle again means that the last connect produced nothing further along the
    // path. Without this test the loop would not end.
    if (EFI_ERROR(gBS->LocateDevicePath(&gEfiDevicePathProtocolGuid, &Remaining, &Handle)) || Handle == Previous) {
      return FALSE;
    }
    Previous = Handle;
    if (EFI_ERROR(gBS->ConnectController(Handle, nullptr, Remaining, FALSE))) {
      return FALSE;
    }
    // Remaining was set before the connect, so an end node here means that the handle for the
    // complete path was found and has itself been connected.
    if (IsDevicePathEnd(Remaining)) {
      return TRUE;
    }
  }
}

// The instance at Walk (within Size bytes) as a whole path of its own, in new pool; NULL on
// exhaustion.  *Next is the instance after it, or NULL after the last.
EFI_DEVICE_PATH_PROTOCOL *CopyInstance(const UINT8 *Walk, const UINT8 *End, const UINT8 **Next) {
  // The caller must have checked that the path is well formed, since this walk has no bound of its
  // own. It stops at an end node of either kind, the one between instances or the one that closes
  // the whole path.
  const UINT8 *Node = Walk;
  while (!HasDevicePathEndType(Node)) {
    Node += DevicePathNodeSize(Node);
  }
  const UINTN Length = static_cast<UINTN>(Node - Walk);
  // *Next is settled before the allocation, so it is valid even when NULL is returned. With 30
  // bytes of nodes and a 4-byte end-of-instance node, the next instance starts at Walk + 34.
  const BOOLEAN Last = DevicePathSubType(Node) == END_ENTIRE_DEVICE_PATH_SUBTYPE;
  *Next = Last || Node + END_DEVICE_PATH_LENGTH >= End ? nullptr : Node + END_DEVICE_PATH_LENGTH;
  UINT8 *Copy = static_cast<UINT8 *>(AllocateBuffer(Length + END_DEVICE_PATH_LENGTH));
  if (Copy == nullptr) {
    return nullptr;
  }
  CopyMem(Copy, Walk, Length);
  // The copy gets an end node for a whole path, where the original may have an end of instance.
  // Otherwise the walk along the copy would not see a complete path.
  WriteDevicePathEndNode(Copy + Length);
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Copy);
}

// Connects console variables; the results are not wanted.
VOID ConnectConsoles() {
  for (const CHAR16 *Name : mConsoleVariableNames) {
    (void)ConnectConsoleVariable(Name);
  }
}

// ---- connect -----------------------------------------------------------------------------

BOOLEAN TooManyConnectArguments(LIST_LINK *Package, UINTN Arguments) {
  // Arguments leaves out the command's name. "-c" takes no handle and excludes "-r"; "-r" allows
  // one handle, so "connect -r" with a controller and a driver is refused, while the same pair
  // without "-r" is accepted.
  const BOOLEAN Console = IsParamFlagPresent(Package, u"-c");
  const BOOLEAN Recursive = IsParamFlagPresent(Package, u"-r");
  return Arguments > (mReconnectInProgress ? 3u : 2u) || (Console && Arguments > 0) || (Recursive && Arguments > 1) ||
         (Recursive && Console);
}

// All six variables are tried whatever happens to the ones before. A variable that cannot be read
// counts as a failure just like a path that cannot be connected.
SHELL_STATUS ConnectConsoleDevices() {
  EFI_STATUS Result = EFI_SUCCESS;
  for (const CHAR16 *Name : mConsoleVariableNames) {
    const EFI_STATUS Status = ConnectConsoleVariable(Name);
    if (!EFI_ERROR(Result)) {
      Result = Status;  // the first failure fixes the result; the others are still connected
    }
  }
  return EFI_ERROR(Result) ? SHELL_DEVICE_ERROR : SHELL_SUCCESS;
}

// The two handle arguments of connect; SHELL_INVALID_PARAMETER once reported.
SHELL_STATUS ReadConnectHandles(LIST_LINK *Package, EFI_HANDLE *First, EFI_HANDLE *Second) {
  const CHAR16 *Texts[2] = {GetPositionalParam(Package, 1), GetPositionalParam(Package, 2)};
  EFI_HANDLE *Handles[2] = {First, Second};
  BOOLEAN Bad = FALSE;
  // The spelling of both arguments is checked before a handle is looked up, so two malformed
  // numbers are both reported in one run. An argument not given is skipped and leaves its handle
  // NULL.
  for (const CHAR16 *Text : Texts) {
    UINT64 Number = 0;
    if (Text != nullptr && !ParseHandleNumber(Text, &Number)) {
      Driver1Print(STR_GEN_INV_HANDLE, mConnect, Text);
      Bad = TRUE;
    }
  }
  if (Bad) {
    return SHELL_INVALID_PARAMETER;
  }
  for (UINTN Index = 0; Index < 2; Index++) {
    *Handles[Index] = Texts[Index] != nullptr ? HandleFromArgument(Texts[Index]) : nullptr;
    if (Texts[Index] != nullptr && *Handles[Index] == nullptr) {
      Driver1Print(STR_GEN_INV_HANDLE, mConnect, Texts[Index]);
      return SHELL_INVALID_PARAMETER;
    }
  }
  // The second argument must be a driver. The first may be either kind; RunConnect decides its
  // role.
  if (*Second != nullptr && !HandleHasProtocol(*Second, &gEfiDriverBindingProtocolGuid)) {
    Driver1Print(STR_GEN_INV_HANDLE, mConnect, Texts[1]);
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}

// A NULL Controller stands for all handles with a device path, a NULL Driver for whatever driver
// fits. One success among the controllers is enough for SHELL_SUCCESS; if the list could not be
// made, the loop does not run and the "none" message follows.
SHELL_STATUS ConnectControllers(EFI_HANDLE Controller, EFI_HANDLE Driver, BOOLEAN Recursive) {
  // ConnectController expects a list that ends in NULL, not a single handle.
  EFI_HANDLE DriverList[2] = {Driver, nullptr};
  POOL_BUFFER<EFI_HANDLE> AllControllers(Controller == nullptr ? ListHandlesWithProtocol(&gEfiDevicePathProtocolGuid)
                                                               : nullptr);
  EFI_HANDLE Single[2] = {Controller, nullptr};
  EFI_HANDLE *Controllers = Controller != nullptr ? Single : AllControllers.Get();
  BOOLEAN AnyConnected = FALSE;
  for (EFI_HANDLE *Walk = Controllers; Walk != nullptr && *Walk != nullptr; Walk++) {
    const EFI_STATUS Status = gBS->ConnectController(*Walk, Driver != nullptr ? DriverList : nullptr, nullptr, Recursive);
    AnyConnected = AnyConnected || !EFI_ERROR(Status);
    // Over many controllers, failures are normal and stay silent. When the user named both
    // controller and driver, the one result is shown even if it is an error.
    if (!EFI_ERROR(Status) || (Controller != nullptr && Driver != nullptr)) {
      Driver1Print(STR_HANDLE_RESULT, u"Connect", HandleNumber(*Walk), Status);
    }
  }
  if (!AnyConnected) {
    Driver1Print(STR_CONNECT_NONE);
    return SHELL_DEVICE_ERROR;
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS RunConnect(LIST_LINK *Package) {
  if (TooManyConnectArguments(Package, CountPositionalParams(Package) - 1)) {
    Driver1Print(STR_GEN_TOO_MANY, mConnect);
    return SHELL_INVALID_PARAMETER;
  }
  if (IsParamFlagPresent(Package, u"-c")) {
    return ConnectConsoleDevices();
  }
  EFI_HANDLE First = nullptr;
  EFI_HANDLE Second = nullptr;
  RETURN_IF_SHELL_FAILED(ReadConnectHandles(Package, &First, &Second));
  EFI_HANDLE Controller = First;
  EFI_HANDLE Driver = Second;
  // A lone handle that carries driver binding is taken as the driver: it moves to Driver, and the
  // NULL controller makes ConnectControllers offer it to all controllers.
  if (Second == nullptr && First != nullptr && HandleHasProtocol(First, &gEfiDriverBindingProtocolGuid)) {
    Controller = nullptr;
    Driver = First;
  }
  return ConnectControllers(Controller, Driver, IsParamFlagPresent(Package, u"-r"));
}

// ---- disconnect --------------------------------------------------------------------------

SHELL_STATUS DisconnectEverything(BOOLEAN ReconnectConsoles) {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (!EFI_ERROR(gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Handles))) {
    for (UINTN Index = 0; Index < Count; Index++) {
      (void)gBS->DisconnectController(Handles[Index], nullptr, nullptr);  // a handle without drivers is no failure
    }
    (void)gBS->FreePool(Handles);  // the firmware's buffer
  }
  // Runs after the loop, because the drivers behind the console were unbound with the rest. "-nc"
  // leaves them so.
  if (ReconnectConsoles) {
    ConnectConsoles();
  }
  return SHELL_SUCCESS;
}

// "-r" stands for all handles and takes no argument; "-nc" has a meaning only beside it. Otherwise
// one to three handles are expected, and all of them are checked before anything is disconnected.
SHELL_STATUS RunDisconnect(LIST_LINK *Package) {
  const UINTN Arguments = CountPositionalParams(Package) - 1;
  if (IsParamFlagPresent(Package, u"-r")) {
    if (Arguments > 0) {
      Driver1Print(STR_GEN_TOO_MANY, mDisconnect);
      return SHELL_INVALID_PARAMETER;
    }
    return DisconnectEverything(!IsParamFlagPresent(Package, u"-nc"));
  }
  if (IsParamFlagPresent(Package, u"-nc") || Arguments == 0) {
    Driver1Print(STR_GEN_TOO_FEW, mDisconnect);
    return SHELL_INVALID_PARAMETER;
  }
  if (Arguments > 3) {
    Driver1Print(STR_GEN_TOO_MANY, mDisconnect);
    return SHELL_INVALID_PARAMETER;
  }
  // Controller, driver and child, each optional after the first.
  EFI_HANDLE Handles[3] = {};
  // Kept beside the handles because the messages show numbers. Entries not given stay zero.
  UINT64 Numbers[3] = {};
  for (UINTN Index = 0; Index < Arguments; Index++) {
    const CHAR16 *Text = GetPositionalParam(Package, Index + 1);
    Handles[Index] = ParseHandleNumber(Text, &Numbers[Index]) ? LookupHandleByIndex(static_cast<UINTN>(Numbers[Index]))
                                                               : nullptr;
    if (Handles[Index] == nullptr) {
      Driver1Print(STR_GEN_INV_HANDLE, mDisconnect, Text);
      return SHELL_INVALID_PARAMETER;
    }
  }
  if (Handles[1] != nullptr && !HandleHasProtocol(Handles[1], &gEfiDriverBindingProtocolGuid)) {
    Driver1Print(STR_GEN_HANDLE_NOT, mDisconnect, static_cast<UINT32>(Numbers[1]), u"driver handle");
    return SHELL_INVALID_PARAMETER;
  }
  // NULL for the driver means all drivers on the controller, NULL for the child means all its
  // children.
  const EFI_STATUS Status = gBS->DisconnectController(Handles[0], Handles[1], Handles[2]);
  // An argument not given shows as 00.
  Driver1Print(STR_3P_RESULT, u"Disconnect", static_cast<UINT32>(Numbers[0]), static_cast<UINT32>(Numbers[1]),
               static_cast<UINT32>(Numbers[2]), Status);
  return ShellStatusOfDriverResult(Status);
}

SHELL_STATUS RunReconnect(LIST_LINK *Package) {
  // A failed disconnect ends the command, so connect never runs on a half-done state. It also
  // means that reconnect without arguments and without "-r" stops here, as disconnect refuses
  // that.
  RETURN_IF_SHELL_FAILED(DisconnectCommandHandler(nullptr, gST));
  if (IsParamFlagPresent(Package, u"-r")) {
    ConnectConsoles();
  }
  return ConnectCommandHandler(nullptr, gST);
}

}  // namespace

// Asks for the size, reads the value, then connects its instances one by one. One connected
// instance is enough for EFI_SUCCESS; EFI_NOT_FOUND means that none could be connected.
EFI_STATUS ConnectConsoleVariable(const CHAR16 *Name) {
  UINTN Size = 0;
  const EFI_STATUS Probe =
      gRT->GetVariable(const_cast<CHAR16 *>(Name), const_cast<EFI_GUID *>(&gEfiGlobalVariableGuid), nullptr, &Size,
                       nullptr);
  // With no buffer and size 0, an existing variable answers EFI_BUFFER_TOO_SMALL and sets Size.
  // Another error, such as a missing variable, is passed on.
  if (Probe != EFI_BUFFER_TOO_SMALL) {
    return EFI_ERROR(Probe) ? Probe : EFI_UNSUPPORTED;
  }
  POOL_BUFFER<UINT8> Data(AllocateZeroedBuffer(Size));
  if (Data.Get() == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  RETURN_IF_ERROR(gRT->GetVariable(const_cast<CHAR16 *>(Name), const_cast<EFI_GUID *>(&gEfiGlobalVariableGuid),
                                   nullptr, &Size, Data.Get()));
  // The variable is anyone's to write: the whole value must be a well-formed path first.
  if (!DevicePathIsWellFormed(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Data.Get()), Size)) {
    return EFI_UNSUPPORTED;
  }
  const UINT8 *End = Data.Get() + Size;
  BOOLEAN Connected = FALSE;
  for (const UINT8 *Walk = Data.Get(); Walk != nullptr;) {
    // Walk goes in as the start and is overwritten with the next instance, or NULL after the last,
    // which ends the loop. The copy is freed at the end of each turn.
    POOL_BUFFER<EFI_DEVICE_PATH_PROTOCOL> Instance(CopyInstance(Walk, End, &Walk));
    if (Instance.Get() == nullptr) {
      return EFI_UNSUPPORTED;
    }
    if (!IsShortFormUsb(Instance.Get())) {
      Connected = ConnectAlongPath(Instance.Get()) || Connected;
    } else {
      RETURN_IF_ERROR(ConnectShortFormUsb(Instance.Get(), &Connected));
    }
  }
  return Connected ? EFI_SUCCESS : EFI_NOT_FOUND;
}

SHELL_STATUS EFIAPI ConnectCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  return RunShellCommand(gDriver1Prologue, mConnect, mConnectFlags, kStartChoosesCollation, RunConnect);
}

SHELL_STATUS EFIAPI DisconnectCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  return RunShellCommand(gDriver1Prologue, mDisconnect, mDisconnectFlags, kStartChoosesCollation, RunDisconnect);
}

SHELL_STATUS EFIAPI ReconnectCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  // Must be set before RunShellCommand, since connect runs inside it. The guard clears it on
  // return, so a later plain connect is held to two arguments again.
  mReconnectInProgress = TRUE;
  SCOPE_GUARD Clear([] { mReconnectInProgress = FALSE; });
  return RunShellCommand(gDriver1Prologue, u"reconnect", mReconnectFlags, kStartChoosesCollation, RunReconnect);
}
