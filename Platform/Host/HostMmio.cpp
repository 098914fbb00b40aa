/*
 * Routes register accesses to the device whose address window holds them. The table starts with
 * the debug UART, later windows are appended, and both access functions search it from the back
 * and pass on the offset within the window. FALSE means that no window matched.
 */
#include "HostMmio.h"

#include <vector>

#include "DebugUart.h"

namespace {

struct MmioWindow {
  UINT64 Base;
  UINT64 Size;
  HostMmioDevice *Device;
};

// Newest window last; never destroyed, so images may still log while the process exits.
std::vector<MmioWindow> &Windows() {
  static auto *Mapped = new std::vector<MmioWindow>{
      {DebugUart::kBase, DebugUart::kWindowSize, &DebugUart::Instance()}};
  return *Mapped;
}

// The result points into the table, so it holds only until a window is added or removed.
const MmioWindow *FindWindow(UINT64 Address) {
  const std::vector<MmioWindow> &Mapped = Windows();
  for (auto It = Mapped.rbegin(); It != Mapped.rend(); ++It) {
    // The first test keeps the subtraction from wrapping, and subtracting avoids an overflow in
    // Base + Size. 0x1C090018 gives offset 0x18 in the UART window.
    if (Address >= It->Base && Address - It->Base < It->Size) {
      return &*It;
    }
  }
  return nullptr;
}

}  // namespace

void HostMapMmio(UINT64 Base, UINT64 Size, HostMmioDevice *Device) {
  Windows().push_back({Base, Size, Device});
}

void HostUnmapMmio(HostMmioDevice *Device) {
  std::erase_if(Windows(), [Device](const MmioWindow &Window) { return Window.Device == Device; });
}

extern "C" BOOLEAN HostMmioRead(UINT64 Address, UINT32 Width, UINT64 *Value) {
  const MmioWindow *Window = FindWindow(Address);
  if (Window == nullptr) {
    return FALSE;
  }
  *Value = Window->Device->MmioRead(Address - Window->Base, Width);
  return TRUE;
}

extern "C" BOOLEAN HostMmioWrite(UINT64 Address, UINT32 Width, UINT64 Value) {
  const MmioWindow *Window = FindWindow(Address);
  if (Window == nullptr) {
    return FALSE;
  }
  Window->Device->MmioWrite(Address - Window->Base, Width, Value);
  return TRUE;
}
