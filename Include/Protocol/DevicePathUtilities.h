// The device path utilities protocol (UEFI 2.10, 10.5): the firmware's routines for measuring,
// copying, joining and splitting device paths.  Every path returned is new pool memory that
// the caller frees with FreePool.
#pragma once

#include <Protocol/DevicePath.h>

inline constexpr EFI_GUID gEfiDevicePathUtilitiesProtocolGuid = {
  0x0379BE4E, 0xD706, 0x437D, {0xB0, 0x37, 0xED, 0xB8, 0x2F, 0xB7, 0x72, 0xA4}};

// Bytes including the end node; 0 for NULL.
typedef UINTN(EFIAPI *EFI_DEVICE_PATH_UTILS_GET_DEVICE_PATH_SIZE)(const EFI_DEVICE_PATH_PROTOCOL *DevicePath);
// A copy; NULL for NULL or exhausted pool.
typedef EFI_DEVICE_PATH_PROTOCOL *(EFIAPI *EFI_DEVICE_PATH_UTILS_DUP_DEVICE_PATH)(
  const EFI_DEVICE_PATH_PROTOCOL *DevicePath);
// Src1 without its end node, then Src2; a NULL side gives a copy of the other (of the end node
// when both are NULL).
typedef EFI_DEVICE_PATH_PROTOCOL *(EFIAPI *EFI_DEVICE_PATH_UTILS_APPEND_PATH)(const EFI_DEVICE_PATH_PROTOCOL *Src1,
                                                                              const EFI_DEVICE_PATH_PROTOCOL *Src2);
// DevicePath followed by DeviceNode; a NULL node gives a copy of the path.
typedef EFI_DEVICE_PATH_PROTOCOL *(EFIAPI *EFI_DEVICE_PATH_UTILS_APPEND_NODE)(
  const EFI_DEVICE_PATH_PROTOCOL *DevicePath, const EFI_DEVICE_PATH_PROTOCOL *DeviceNode);
// DevicePath with DevicePathInstance added as a further instance; NULL for a NULL instance.
typedef EFI_DEVICE_PATH_PROTOCOL *(EFIAPI *EFI_DEVICE_PATH_UTILS_APPEND_INSTANCE)(
  const EFI_DEVICE_PATH_PROTOCOL *DevicePath, const EFI_DEVICE_PATH_PROTOCOL *DevicePathInstance);
// A copy of the instance at *DevicePathInstance (ended by an end-of-entire-path node), its size
// with that end node in *DevicePathInstanceSize; *DevicePathInstance moves to the next instance
// or to NULL after the last.
typedef EFI_DEVICE_PATH_PROTOCOL *(EFIAPI *EFI_DEVICE_PATH_UTILS_GET_NEXT_INSTANCE)(
  EFI_DEVICE_PATH_PROTOCOL **DevicePathInstance, UINTN *DevicePathInstanceSize);
// TRUE when the path holds an end-of-instance node.
typedef BOOLEAN(EFIAPI *EFI_DEVICE_PATH_UTILS_IS_MULTI_INSTANCE)(const EFI_DEVICE_PATH_PROTOCOL *DevicePath);
// A zero-filled node with its header set; NULL when NodeLength is below 4.
typedef EFI_DEVICE_PATH_PROTOCOL *(EFIAPI *EFI_DEVICE_PATH_UTILS_CREATE_NODE)(UINT8 NodeType, UINT8 NodeSubType,
                                                                              UINT16 NodeLength);

struct EFI_DEVICE_PATH_UTILITIES_PROTOCOL {
  EFI_DEVICE_PATH_UTILS_GET_DEVICE_PATH_SIZE GetDevicePathSize;
  EFI_DEVICE_PATH_UTILS_DUP_DEVICE_PATH DuplicateDevicePath;
  EFI_DEVICE_PATH_UTILS_APPEND_PATH AppendDevicePath;
  EFI_DEVICE_PATH_UTILS_APPEND_NODE AppendDeviceNode;
  EFI_DEVICE_PATH_UTILS_APPEND_INSTANCE AppendDevicePathInstance;
  EFI_DEVICE_PATH_UTILS_GET_NEXT_INSTANCE GetNextDevicePathInstance;
  EFI_DEVICE_PATH_UTILS_IS_MULTI_INSTANCE IsDevicePathMultiInstance;
  EFI_DEVICE_PATH_UTILS_CREATE_NODE CreateDeviceNode;
};
static_assert(sizeof(EFI_DEVICE_PATH_UTILITIES_PROTOCOL) == 8 * sizeof(VOID *));
