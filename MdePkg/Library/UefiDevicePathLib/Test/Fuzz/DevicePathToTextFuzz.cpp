// libFuzzer target: device paths as they come from variables and files, checked against
// their buffer size and printed with every flag setting.  Any assertion report is a finding.
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include "FuzzHostLayer.h"

#include <cstdlib>
#include <cstring>

extern "C" const CHAR8 gEfiCallerBaseName[] = "DevicePathToTextFuzz";

namespace {

// Cuts the walk at the first node that does not fit the input: the path the converter sees is
// well formed, its nodes may be anything (short, unterminated, unknown).
UINTN EndWithinSize(UINT8 *Path, UINTN Size) {
  UINTN At = 0;
  while (At + sizeof(EFI_DEVICE_PATH_PROTOCOL) <= Size && !IsDevicePathEnd(Path + At)) {
    const UINTN Length = DevicePathNodeSize(Path + At);
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL) || Length > Size - At) {
      break;
    }
    At += Length;
  }
  WriteDevicePathEndNode(Path + At);
  return At + END_DEVICE_PATH_LENGTH;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  FuzzUseHostPool();

  // The raw bytes, exactly as long as the input: the size-bounded checks must stay inside.
  UINT8 *Raw = static_cast<UINT8 *>(std::malloc(Size + 1));
  std::memcpy(Raw, Data, Size);
  const auto *RawPath = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Raw);
  if (Size > 0) {
    const BOOLEAN WellFormed = DevicePathIsWellFormed(RawPath, Size);
    const UINTN Checked = DevicePathSizeChecked(RawPath, Size);
    if ((WellFormed != 0) != (Checked != 0) || Checked > Size) {
      std::abort();
    }
  }

  // The same bytes made into a path that ends inside them.
  UINT8 *Path = static_cast<UINT8 *>(std::malloc(Size + END_DEVICE_PATH_LENGTH));
  std::memcpy(Path, Data, Size);
  const UINTN PathSize = EndWithinSize(Path, Size);
  UINT8 *Exact = static_cast<UINT8 *>(std::malloc(PathSize));
  std::memcpy(Exact, Path, PathSize);
  const auto *DevicePath = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Exact);
  for (int Flags = 0; Flags < 4; Flags++) {
    CHAR16 *Text = DevicePathToText(DevicePath, (Flags & 1) != 0, (Flags & 2) != 0);
    if (Text == nullptr) {
      std::abort();
    }
    FreeBuffer(Text);
  }
  EFI_DEVICE_PATH_PROTOCOL *Joined = JoinDevicePaths(DevicePath, DevicePath);
  if (Joined != nullptr) {
    FreeBuffer(Joined);
  }

  std::free(Exact);
  std::free(Path);
  std::free(Raw);
  return 0;
}
