// libFuzzer target: device-path text as users type it, read as a whole path and as one node.
// Any assertion report is a finding; so is a path that is not well formed, the first text
// or the printed text of its path.
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include "FuzzHostLayer.h"

#include <cstdlib>
#include <cstring>

extern "C" const CHAR8 gEfiCallerBaseName[] = "DevicePathFromTextFuzz";

namespace {

// The path's bytes, checked for well-formedness; aborts otherwise.
UINTN CheckedSize(const EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  const UINTN Size = DevicePathSizeChecked(DevicePath);
  if (Size == 0) {
    std::abort();
  }
  return Size;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  FuzzUseHostPool();

  // The input as text: a character a byte, so the keyword dictionary applies, except that
  // 0xFF takes the next two bytes as one UTF-16 character.
  CHAR16 *Text = static_cast<CHAR16 *>(std::malloc((Size + 1) * sizeof(CHAR16)));
  size_t Characters = 0;
  for (size_t At = 0; At < Size; At++) {
    CHAR16 Character = Data[At];
    if (Character == 0xFF && At + 2 < Size) {
      Character = static_cast<CHAR16>(Data[At + 1] | (Data[At + 2] << 8));
      At += 2;
    }
    if (Character == 0) {
      break;
    }
    Text[Characters++] = Character;
  }
  Text[Characters] = 0;

  EFI_DEVICE_PATH_PROTOCOL *Node = TextToDeviceNode(Text);
  if (Node != nullptr) {
    if (DevicePathNodeSize(Node) < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      std::abort();
    }
    FreeBuffer(Node);
  }

  EFI_DEVICE_PATH_PROTOCOL *DevicePath = TextToDevicePath(Text);
  if (DevicePath == nullptr) {
    std::abort();
  }
  CheckedSize(DevicePath);

  // Its full text reads again into a well-formed path (not always the same one: some forms
  // are lossy).
  CHAR16 *Printed = DevicePathToText(DevicePath, FALSE, FALSE);
  if (Printed != nullptr) {
    EFI_DEVICE_PATH_PROTOCOL *Again = TextToDevicePath(Printed);
    if (Again == nullptr) {
      std::abort();
    }
    CheckedSize(Again);
    FreeBuffer(Again);
    FreeBuffer(Printed);
  }

  FreeBuffer(DevicePath);
  std::free(Text);
  return 0;
}
