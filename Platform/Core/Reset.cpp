// ResetSystem: the reset travels back to the runner's boot loop as an exception.
#include "Reset.h"

#include <cstring>

const char *PLATFORM_RESET::TypeName() const {
  switch (ResetType) {
    case EfiResetCold:
      return "cold";
    case EfiResetWarm:
      return "warm";
    case EfiResetShutdown:
      return "shutdown";
    case EfiResetPlatformSpecific:
      return "platform specific";
    default:
      return "unknown";
  }
}

std::string PLATFORM_RESET::Description() const {
  // UEFI: ResetData starts with a null-terminated UTF-16 string (then optional binary data).
  std::string Text;
  for (size_t At = 0; At + 1 < ResetData.size(); At += 2) {
    const UINT32 Unit = ResetData[At] | (UINT32(ResetData[At + 1]) << 8);
    if (Unit == 0) {
      return Text;
    }
    if (Unit < 0x80) {
      Text += char(Unit);
    } else if (Unit < 0x800) {
      Text += char(0xC0 | (Unit >> 6));
      Text += char(0x80 | (Unit & 0x3F));
    } else {
      Text += char(0xE0 | (Unit >> 12));
      Text += char(0x80 | ((Unit >> 6) & 0x3F));
      Text += char(0x80 | (Unit & 0x3F));
    }
  }
  // No terminator within the data: not a description.
  return std::string();
}

void PlatformReset(const PLATFORM_RESET &Reset) { throw Reset; }

VOID EFIAPI CoreResetSystem(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize, const VOID *ResetData) {
  PLATFORM_RESET Reset{ResetType, ResetStatus, {}, false, 0, "ResetSystem"};
  if (ResetData != nullptr && DataSize != 0) {
    const auto *Bytes = static_cast<const UINT8 *>(ResetData);
    Reset.ResetData.assign(Bytes, Bytes + DataSize);
  }
  PlatformReset(Reset);
}
