// Root controllers for the driver-model scenarios of the shell: loaded after the test drivers,
// it puts four controllers into the handle database, each with a vendor device path and the
// protocol one test driver looks for, and stays loaded.  Nothing binds until they are
// connected (the runner's --no-connect leaves that to the shell):
//
//   VenHw(...0001)  the test bus           TestBusDriver makes two children, TestDeviceDriver drives them
//   VenHw(...0002)  the test hybrid bus    TestHybridDriver drives it and makes one child,
//                                          TestLegacyNameDriver drives its service
//   VenHw(...0003)  the named device       TestNameDriver drives it and makes one named child
//   VenHw(...0004)  the diagnosed device   TestDiagnosticsDriver drives it and makes one child
#include "TestProtocols.h"

namespace {

#pragma pack(push, 1)
struct CONTROLLER_PATH {
  VENDOR_DEVICE_PATH Vendor;
  EFI_DEVICE_PATH_PROTOCOL End;
};
#pragma pack(pop)

struct CONTROLLER {
  const EFI_GUID *Protocol;
  CONTROLLER_PATH Path;
  UINT32 Interface;  // the protocol's (empty) interface
  EFI_HANDLE Handle;
};

constexpr CONTROLLER_PATH ControllerPath(UINT8 Index) {
  return {{{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}},
           {0x7E57C0DE, 0x0D1A, 0x4C0B, {0x8A, 0x3B, 0x5D, 0x21, 0x9E, 0x60, 0x00, Index}}},
          {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {END_DEVICE_PATH_LENGTH, 0}}};
}

CONTROLLER mControllers[] = {
  {&gTestBusProtocolGuid, ControllerPath(1), 0, nullptr},
  {&gTestHybridBusProtocolGuid, ControllerPath(2), 0, nullptr},
  {&gTestNamedDeviceProtocolGuid, ControllerPath(3), 0, nullptr},
  {&gTestDiagnosedDeviceProtocolGuid, ControllerPath(4), 0, nullptr},
};

}  // namespace

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_BOOT_SERVICES *BootServices = SystemTable->BootServices;
  for (CONTROLLER &Controller : mControllers) {
    EFI_STATUS Status = BootServices->InstallMultipleProtocolInterfaces(
      &Controller.Handle, &gEfiDevicePathProtocolGuid, &Controller.Path, Controller.Protocol, &Controller.Interface,
      nullptr);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return EFI_SUCCESS;
}
