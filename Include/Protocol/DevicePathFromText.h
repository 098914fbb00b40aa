// The device path from text protocol (UEFI 2.10, 10.6.3).  Each path is new pool memory that
// the caller frees with FreePool; NULL for NULL text or exhausted pool.
#pragma once

#include <Protocol/DevicePath.h>

inline constexpr EFI_GUID gEfiDevicePathFromTextProtocolGuid = {
  0x05C99A21, 0xC70F, 0x4AD2, {0x8A, 0x5F, 0x35, 0xDF, 0x33, 0x43, 0xF5, 0x1E}};

// One node's text ("Pci(0x1F,0x2)") to the node alone, without an end node.
typedef EFI_DEVICE_PATH_PROTOCOL *(EFIAPI *EFI_DEVICE_PATH_FROM_TEXT_NODE)(const CHAR16 *TextDeviceNode);
// A whole path's text to the path, end node included.
typedef EFI_DEVICE_PATH_PROTOCOL *(EFIAPI *EFI_DEVICE_PATH_FROM_TEXT_PATH)(const CHAR16 *TextDevicePath);

struct EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL {
  EFI_DEVICE_PATH_FROM_TEXT_NODE ConvertTextToDeviceNode;
  EFI_DEVICE_PATH_FROM_TEXT_PATH ConvertTextToDevicePath;
};
static_assert(sizeof(EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL) == 2 * sizeof(VOID *));
