// libFuzzer target: device-path text as users type it, read as a whole path and as one node.
// Any assertion report is a finding; so is a path that is not well formed, the first text
// or the printed text of its path.
//
// Built with clang apart from the gcc tree, so it carries its own small host layer: pool from
// the C library and a debug channel that aborts on assertions.
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" const CHAR8 gEfiCallerBaseName[] = "DevicePathFromTextFuzz";

// ---- Host layer ----------------------------------------------------------------------------

EFI_STATUS InitDebugUart() { return EFI_SUCCESS; }
void WriteDebugText(DEBUG_ERROR_LEVEL ErrorLevel, const CHAR8 *Format, ...) {}
void ReportAssertion(const CHAR8 *FileName, UINTN LineNumber, const CHAR8 *Description) {
  std::fprintf(stderr, "ASSERT %s(%lu): %s\n", FileName, static_cast<unsigned long>(LineNumber), Description);
  std::abort();
}
BOOLEAN DebugLevelOn(DEBUG_ERROR_LEVEL ErrorLevel) { return FALSE; }
BOOLEAN DebugMessagesOn() { return FALSE; }
BOOLEAN DebugAssertsOn() { return TRUE; }
BOOLEAN DebugCodeOn() { return FALSE; }
extern "C" void HostAssertionStop(void) { std::abort(); }

namespace {

EFI_STATUS EFIAPI FuzzAllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer) {
  *Buffer = std::malloc(Size == 0 ? 1 : Size);
  return *Buffer == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

EFI_STATUS EFIAPI FuzzFreePool(VOID *Buffer) {
  std::free(Buffer);
  return EFI_SUCCESS;
}

EFI_BOOT_SERVICES mBootServices;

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
  if (gBS == nullptr) {
    mBootServices.AllocatePool = FuzzAllocatePool;
    mBootServices.FreePool = FuzzFreePool;
    gBS = &mBootServices;
  }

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
