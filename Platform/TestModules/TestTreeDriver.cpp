// A large controller tree for the benchmarks of the driver-model commands: at entry the
// driver puts TEST_TREE_GROUPS root controllers into the handle database, each with two
// children, and holds them as a bus driver would (each root's device path opened BY_DRIVER,
// and BY_CHILD_CONTROLLER for each child), so that three handles per group take part in the
// driver model.  Its driver binding supports nothing more.
#include <Protocol/DriverBinding.h>

#include "TestProtocols.h"

#ifndef TEST_TREE_GROUPS
// With the default of 100 groups the tree has 300 handles: 100 roots and 200 children.
#define TEST_TREE_GROUPS 100
#endif

namespace {

#pragma pack(push, 1)
// Packed, so that the end node follows the vendor node without padding: a device path is walked by
// adding each node's Length.
struct ROOT_PATH {
  VENDOR_DEVICE_PATH Vendor;
  EFI_DEVICE_PATH_PROTOCOL End;
};
struct CHILD_PATH {
  VENDOR_DEVICE_PATH Vendor;
  TEST_CHILD_NODE Child;
  EFI_DEVICE_PATH_PROTOCOL End;
};
#pragma pack(pop)

// The handle database keeps a pointer to an installed interface, not a copy, so the paths must
// live as long as the handles.
struct GROUP {
  ROOT_PATH RootPath;
  CHILD_PATH ChildPaths[2];
  EFI_HANDLE Root;
  EFI_HANDLE Children[2];
};

// Static storage starts zeroed, so each handle is null when first installed on, which makes the
// firmware create a new one.
GROUP mGroups[TEST_TREE_GROUPS];

EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                            EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                        EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN NumberOfChildren,
                       EFI_HANDLE *ChildHandleBuffer) {
  return EFI_DEVICE_ERROR;  // the tree stays for the whole run
}

// Both handles stay null here until the entry point fills them in, which it must do before
// installing the binding.
EFI_DRIVER_BINDING_PROTOCOL mBinding = {Supported, Start, Stop, 0x10, nullptr, nullptr};

// Index goes into the last two GUID bytes, high byte first, so that each root's path is unique: 99
// gives 0x00, 0x63 and 300 would give 0x01, 0x2C. Two bytes keep up to 65536 groups apart.
VENDOR_DEVICE_PATH VendorNode(UINT32 Index) {
  return {{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}},
          {0x7E57C0DE, 0x0D1A, 0x4C0B, {0x8A, 0x3B, 0x5D, 0x21, 0x9E, 0x61, UINT8(Index >> 8), UINT8(Index)}}};
}

constexpr EFI_DEVICE_PATH_PROTOCOL kEnd = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE,
                                           {END_DEVICE_PATH_LENGTH, 0}};

// Status is carried from step to step: the first failure skips the rest of the group and is
// returned.
EFI_STATUS BuildGroup(EFI_BOOT_SERVICES *BootServices, EFI_HANDLE Driver, UINT32 Index, GROUP &Group) {
  Group.RootPath = {VendorNode(Index), kEnd};
  EFI_STATUS Status = BootServices->InstallProtocolInterface(&Group.Root, &gEfiDevicePathProtocolGuid,
                                                             EFI_NATIVE_INTERFACE, &Group.RootPath);
  VOID *Interface;
  if (!EFI_ERROR(Status)) {
    Status = BootServices->OpenProtocol(Group.Root, &gEfiDevicePathProtocolGuid, &Interface, Driver, Group.Root,
                                        EFI_OPEN_PROTOCOL_BY_DRIVER);
  }
  for (UINT32 Child = 0; Child < 2 && !EFI_ERROR(Status); Child++) {
    // The child's path repeats its root's vendor node and adds child number 0 or 1, so the root's
    // path is its prefix.
    Group.ChildPaths[Child] = {VendorNode(Index),
                               {{TEST_CHILD_NODE_TYPE, TEST_CHILD_NODE_SUBTYPE, {sizeof(TEST_CHILD_NODE), 0}}, Child},
                               kEnd};
    Status = BootServices->InstallProtocolInterface(&Group.Children[Child], &gEfiDevicePathProtocolGuid,
                                                    EFI_NATIVE_INTERFACE, &Group.ChildPaths[Child]);
    if (!EFI_ERROR(Status)) {
      // The protocol opened is the root's, but the controller named is the child: this record is
      // what links the two as parent and child.
      Status = BootServices->OpenProtocol(Group.Root, &gEfiDevicePathProtocolGuid, &Interface, Driver,
                                          Group.Children[Child], EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
    }
  }
  return Status;
}

}  // namespace

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  EFI_BOOT_SERVICES *BootServices = SystemTable->BootServices;
  // The binding goes onto the image's own handle, the same one BuildGroup passes as agent, so the
  // opens count as this driver's.
  mBinding.ImageHandle = ImageHandle;
  mBinding.DriverBindingHandle = ImageHandle;
  EFI_STATUS Status = BootServices->InstallProtocolInterface(&mBinding.DriverBindingHandle,
                                                             &gEfiDriverBindingProtocolGuid, EFI_NATIVE_INTERFACE,
                                                             &mBinding);
  for (UINT32 Index = 0; Index < TEST_TREE_GROUPS && !EFI_ERROR(Status); Index++) {
    Status = BuildGroup(BootServices, ImageHandle, Index, mGroups[Index]);
  }
  return Status;
}
