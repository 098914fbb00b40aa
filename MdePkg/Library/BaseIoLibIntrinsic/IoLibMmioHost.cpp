// Host: the emulated machine's devices answer first; any other address is ordinary memory.
#include "IoLibInternal.h"

#include <HostSeam.h>

// Each access is offered to the emulated devices first and goes to ordinary memory through a
// volatile pointer only when none claims the address. A read keeps the low bytes of the device's
// answer.
template <typename T> T InternalMmioRead(UINTN Address) {
  UINT64 Value;
  if (HostMmioRead(Address, sizeof (T), &Value)) {
    return static_cast<T>(Value);
  }
  return *reinterpret_cast<volatile T *>(Address);
}

template <typename T> T InternalMmioWrite(UINTN Address, T Value) {
  if (!HostMmioWrite(Address, sizeof (T), Value)) {
    *reinterpret_cast<volatile T *>(Address) = Value;
  }
  return Value;
}

// The bodies are visible only in this source file, so each width that callers use must be
// instantiated here or linking fails.
template UINT8 InternalMmioRead<UINT8>(UINTN);
template UINT16 InternalMmioRead<UINT16>(UINTN);
template UINT32 InternalMmioRead<UINT32>(UINTN);
template UINT64 InternalMmioRead<UINT64>(UINTN);
template UINT8 InternalMmioWrite<UINT8>(UINTN, UINT8);
template UINT16 InternalMmioWrite<UINT16>(UINTN, UINT16);
template UINT32 InternalMmioWrite<UINT32>(UINTN, UINT32);
template UINT64 InternalMmioWrite<UINT64>(UINTN, UINT64);
