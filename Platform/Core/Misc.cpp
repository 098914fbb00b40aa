// Stall, the watchdog timer, the monotonic counter, CRC32, CopyMem and SetMem.
#include "Misc.h"

#include <cstring>

#include "Event.h"
#include "Reset.h"
#include "Variable.h"

namespace {

UINT64 mWatchdogDeadline = 0;
UINT64 mWatchdogCode = 0;
UINT32 mMonotonicLow = 0;
UINT32 mMonotonicHigh = 0;
bool mMonotonicHighKept = false;  // the store file holds mMonotonicHigh

}  // namespace

EFI_STATUS EFIAPI CoreStall(UINTN Microseconds) {
  PlatformSafePoint();
  const UINT64 Now = PlatformNowIn100ns();
  const UINT64 Delta = Microseconds > MAX_UINT64 / 10 ? MAX_UINT64 : UINT64(Microseconds) * 10;
  PlatformIdleUntil(Now + Delta < Now ? MAX_UINT64 : Now + Delta);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CoreSetWatchdogTimer(UINTN Timeout, UINT64 WatchdogCode, UINTN DataSize, CHAR16 *WatchdogData) {
  PlatformSafePoint();
  if (Timeout == 0) {
    mWatchdogDeadline = 0;
    return EFI_SUCCESS;
  }
  const UINT64 Now = PlatformNowIn100ns();
  const UINT64 Delta = Timeout > MAX_UINT64 / 10000000 ? MAX_UINT64 - Now : UINT64(Timeout) * 10000000;
  mWatchdogDeadline = Now + Delta < Now ? MAX_UINT64 : Now + Delta;
  mWatchdogCode = WatchdogCode;
  return EFI_SUCCESS;
}

UINT64 PlatformWatchdogDeadline() { return mWatchdogDeadline; }

void PlatformCheckWatchdog() {
  if (mWatchdogDeadline == 0 || PlatformNowIn100ns() < mWatchdogDeadline) {
    return;
  }
  // UEFI: on expiry the platform resets (a cold reset).
  mWatchdogDeadline = 0;
  PLATFORM_RESET Reset{EfiResetCold, EFI_TIMEOUT, {}, true, mWatchdogCode, "watchdog timer expired"};
  PlatformReset(Reset);
}

void PlatformMiscInit(UINT32 HighCount) {
  mMonotonicHigh = HighCount;
  mMonotonicHighKept = false;
  mMonotonicLow = 0;
  mWatchdogDeadline = 0;
}

UINT32 PlatformHighMonotonicCount() { return mMonotonicHigh; }

EFI_STATUS EFIAPI CoreGetNextMonotonicCount(UINT64 *Count) {
  PlatformSafePoint();
  if (Count == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The low half wraps into the high half, which is otherwise bumped once per boot; the high
  // half is kept across boots before a count of it is handed out, so no count ever repeats
  // (a boot that hands out none needs no new high half).
  if (++mMonotonicLow == 0) {
    mMonotonicHigh++;
    mMonotonicHighKept = false;
  }
  if (!mMonotonicHighKept) {
    mMonotonicHighKept = true;
    PlatformVariablePersist();
  }
  *Count = (UINT64(mMonotonicHigh) << 32) | mMonotonicLow;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CoreGetNextHighMonotonicCount(UINT32 *HighCount) {
  if (HighCount == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *HighCount = ++mMonotonicHigh;
  mMonotonicLow = 0;
  // Kept across boots, so the count never repeats.
  mMonotonicHighKept = true;
  PlatformVariablePersist();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI CoreCalculateCrc32(const VOID *Data, UINTN DataSize, UINT32 *Crc32) {
  PlatformSafePoint();
  if (Data == nullptr || DataSize == 0 || Crc32 == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Crc32 = PlatformCrc32(Data, DataSize);
  return EFI_SUCCESS;
}

VOID EFIAPI CoreCopyMem(VOID *Destination, const VOID *Source, UINTN Length) {
  // Overlapping buffers are allowed (UEFI 2.10, 7.5.5).
  if (Length != 0) {
    std::memmove(Destination, Source, Length);
  }
}

VOID EFIAPI CoreSetMem(VOID *Buffer, UINTN Size, UINT8 Value) {
  if (Size != 0) {
    std::memset(Buffer, Value, Size);
  }
}
