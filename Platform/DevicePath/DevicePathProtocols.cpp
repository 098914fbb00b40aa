// Device-path utilities and the two text conversion protocols over the base library's routines.
// The instance operations are the platform's own; the library has no such routines.
#include "DevicePathProtocols.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include "Platform/Core/SystemTable.h"

namespace {

// The first end node (of the instance or of the path) of a well-formed path.
const UINT8 *InstanceEnd(const EFI_DEVICE_PATH_PROTOCOL *Instance) {
  // The walk has no bound of its own, so callers first check that DevicePathSizeChecked gives a
  // nonzero size; a path without an end node would otherwise be read past its buffer.
  const EFI_DEVICE_PATH_PROTOCOL *Node = Instance;
  while (!HasDevicePathEndType(Node)) {
    Node = AdvanceDevicePathNode(Node);
  }
  return reinterpret_cast<const UINT8 *>(Node);
}

// The size counts the end node: one 6-byte node and the 4-byte end give 10. NULL gives 0, and the
// instance operations below refuse to walk a path of size 0.
UINTN EFIAPI GetDevicePathSize(const EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  return DevicePathSizeChecked(DevicePath);
}

EFI_DEVICE_PATH_PROTOCOL *EFIAPI DuplicateDevicePath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  return CloneDevicePath(DevicePath);
}

EFI_DEVICE_PATH_PROTOCOL *EFIAPI AppendDevicePath(const EFI_DEVICE_PATH_PROTOCOL *Src1,
                                                  const EFI_DEVICE_PATH_PROTOCOL *Src2) {
  return JoinDevicePaths(Src1, Src2);
}

EFI_DEVICE_PATH_PROTOCOL *EFIAPI AppendDeviceNode(const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                                  const EFI_DEVICE_PATH_PROTOCOL *DeviceNode) {
  return AddNodeToDevicePath(DevicePath, DeviceNode);
}

// Copies both paths whole into one new pool buffer and turns the end node between them into an
// instance separator. Neither input is changed. Two 10-byte paths give 20 bytes.
EFI_DEVICE_PATH_PROTOCOL *EFIAPI AppendDevicePathInstance(const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                                          const EFI_DEVICE_PATH_PROTOCOL *DevicePathInstance) {
  if (DevicePathInstance == nullptr) {
    return nullptr;
  }
  // With nothing in front, the result is a plain copy and no separator is written.
  if (DevicePath == nullptr) {
    return CloneDevicePath(DevicePathInstance);
  }
  const UINTN FirstSize = DevicePathSizeChecked(DevicePath);
  const UINTN SecondSize = DevicePathSizeChecked(DevicePathInstance);
  // This check also keeps FirstSize - END_DEVICE_PATH_LENGTH from wrapping below zero further
  // down.
  if (FirstSize == 0 || SecondSize == 0) {
    return nullptr;
  }
  UINT8 *Joined = static_cast<UINT8 *>(AllocateBuffer(FirstSize + SecondSize));
  if (Joined == nullptr) {
    return nullptr;
  }
  CopyMem(Joined, DevicePath, FirstSize);
  // Byte 1 of a node is its subtype. With FirstSize 10 the end node starts at 6, so index 7
  // changes and 7F FF 04 00 becomes 7F 01 04 00. If the first path already has several instances,
  // its last end node is the one changed.
  Joined[FirstSize - END_DEVICE_PATH_LENGTH + 1] = END_INSTANCE_DEVICE_PATH_SUBTYPE;
  CopyMem(Joined + FirstSize, DevicePathInstance, SecondSize);
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Joined);
}

// Returns a copy of the instance at the caller's cursor as a complete path, then moves the cursor
// to the next instance, or to NULL after the last. The cursor keeps pointing into the caller's own
// path, which is not written to.
EFI_DEVICE_PATH_PROTOCOL *EFIAPI GetNextDevicePathInstance(EFI_DEVICE_PATH_PROTOCOL **DevicePathInstance,
                                                           UINTN *DevicePathInstanceSize) {
  if (DevicePathInstanceSize != nullptr) {
    *DevicePathInstanceSize = 0;
  }
  // The size was cleared first, so each early return leaves 0 there. A NULL cursor, left by the
  // call that returned the last instance, ends the caller's loop here.
  if (DevicePathInstance == nullptr || *DevicePathInstance == nullptr || DevicePathInstanceSize == nullptr ||
      DevicePathSizeChecked(*DevicePathInstance) == 0) {
    return nullptr;
  }
  const UINT8 *Start = reinterpret_cast<const UINT8 *>(*DevicePathInstance);
  const UINT8 *End = InstanceEnd(*DevicePathInstance);
  // The end node is included: a 6-byte node gives 10 bytes.
  const UINTN Size = static_cast<UINTN>(End - Start) + END_DEVICE_PATH_LENGTH;
  UINT8 *Copy = static_cast<UINT8 *>(AllocateBufferCopy(Size, Start));
  if (Copy == nullptr) {
    // Size and cursor are set after this point, so when the allocation fails the cursor still
    // names the same instance.
    return nullptr;
  }
  // The copied end node may be an instance separator; rewriting it makes the copy a path that ends
  // there.
  WriteDevicePathEndNode(Copy + Size - END_DEVICE_PATH_LENGTH);
  *DevicePathInstanceSize = Size;
  *DevicePathInstance = IsDevicePathEnd(End) ? nullptr : AdvanceDevicePathNode(End);
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Copy);
}

BOOLEAN EFIAPI IsDevicePathMultiInstance(const EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  if (DevicePathSizeChecked(DevicePath) == 0) {
    return FALSE;
  }
  // If the first end node is not the end of the whole path, another instance follows it.
  return !IsDevicePathEnd(InstanceEnd(DevicePath));
}

// NodeLength includes the 4-byte header, so a length of 3 yields NULL.
EFI_DEVICE_PATH_PROTOCOL *EFIAPI CreateDeviceNode(UINT8 NodeType, UINT8 NodeSubType, UINT16 NodeLength) {
  return NewDevicePathNode(NodeType, NodeSubType, NodeLength);
}

// A node prints as a path of that node alone.
CHAR16 *EFIAPI ConvertDeviceNodeToText(const EFI_DEVICE_PATH_PROTOCOL *DeviceNode, BOOLEAN DisplayOnly,
                                       BOOLEAN AllowShortcuts) {
  if (DeviceNode == nullptr) {
    return nullptr;
  }
  // Adding the node to no path gives it an end node of its own, so the conversion does not read on
  // into whatever follows it in memory.
  EFI_DEVICE_PATH_PROTOCOL *Single = AddNodeToDevicePath(nullptr, DeviceNode);
  if (Single == nullptr) {
    return nullptr;
  }
  CHAR16 *Text = DevicePathToText(Single, DisplayOnly, AllowShortcuts);
  FreeBuffer(Single);
  return Text;
}

CHAR16 *EFIAPI ConvertDevicePathToText(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, BOOLEAN DisplayOnly,
                                       BOOLEAN AllowShortcuts) {
  return DevicePathToText(DevicePath, DisplayOnly, AllowShortcuts);
}

// The initialisers are positional and must keep the order of the protocol's members.
EFI_DEVICE_PATH_UTILITIES_PROTOCOL mUtilities = {
  GetDevicePathSize,         DuplicateDevicePath,       AppendDevicePath,          AppendDeviceNode,
  AppendDevicePathInstance,  GetNextDevicePathInstance, IsDevicePathMultiInstance, CreateDeviceNode,
};

EFI_DEVICE_PATH_TO_TEXT_PROTOCOL mToText = {ConvertDeviceNodeToText, ConvertDevicePathToText};

EFI_DEVICE_PATH_PROTOCOL *EFIAPI ConvertTextToDeviceNode(const CHAR16 *TextDeviceNode) {
  return TextToDeviceNode(TextDeviceNode);
}

EFI_DEVICE_PATH_PROTOCOL *EFIAPI ConvertTextToDevicePath(const CHAR16 *TextDevicePath) {
  return TextToDevicePath(TextDevicePath);
}

EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL mFromText = {ConvertTextToDeviceNode, ConvertTextToDevicePath};

}  // namespace

EFI_DEVICE_PATH_UTILITIES_PROTOCOL *PlatformDevicePathUtilities() { return &mUtilities; }
EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *PlatformDevicePathToText() { return &mToText; }
EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL *PlatformDevicePathFromText() { return &mFromText; }

EFI_STATUS PlatformInstallDevicePathProtocols(EFI_HANDLE *Handle) {
  EFI_SYSTEM_TABLE *SystemTable = PlatformSystemTable();
  if (SystemTable == nullptr) {
    return EFI_NOT_READY;
  }
  // The library's own copies of the tables, for its pool; the platform has no image handle.
  gST = SystemTable;
  // Set on each call, because the install below and the library's allocations go through it.
  gBS = SystemTable->BootServices;
  EFI_HANDLE NewHandle = nullptr;
  // With a NULL Handle the new handle stays in a local and is lost to the caller, who needs it to
  // uninstall later.
  EFI_HANDLE *Target = Handle != nullptr ? Handle : &NewHandle;
  // The argument list is variadic and ends at a null pointer; the cast makes sure one of pointer
  // size is passed.
  return gBS->InstallMultipleProtocolInterfaces(Target, &gEfiDevicePathUtilitiesProtocolGuid, &mUtilities,
                                                &gEfiDevicePathToTextProtocolGuid, &mToText,
                                                &gEfiDevicePathFromTextProtocolGuid, &mFromText,
                                                static_cast<VOID *>(nullptr));
}

EFI_STATUS PlatformUninstallDevicePathProtocols(EFI_HANDLE Handle) {
  EFI_BOOT_SERVICES *BootServices = PlatformBootServices();
  if (BootServices == nullptr) {
    return EFI_NOT_READY;
  }
  // An interface is matched by GUID and address, so these must be the same tables that were
  // installed.
  return BootServices->UninstallMultipleProtocolInterfaces(Handle, &gEfiDevicePathUtilitiesProtocolGuid, &mUtilities,
                                                           &gEfiDevicePathToTextProtocolGuid, &mToText,
                                                           &gEfiDevicePathFromTextProtocolGuid, &mFromText,
                                                           static_cast<VOID *>(nullptr));
}
