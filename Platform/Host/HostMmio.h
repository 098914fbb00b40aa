// Memory-mapped device windows of the emulated machine.  The product's host register
// access asks HostMmioRead / HostMmioWrite (the host seam) first; an address no device claims
// is then accessed as ordinary memory.
#pragma once

#include <Base.h>
#include <HostSeam.h>

// A device answering the accesses inside its window; offsets are from the window base.
class HostMmioDevice {
 public:
  virtual ~HostMmioDevice() = default;
  virtual UINT64 MmioRead(UINT64 Offset, UINT32 Width) = 0;
  virtual void MmioWrite(UINT64 Offset, UINT32 Width, UINT64 Value) = 0;
};

// Maps Device at [Base, Base + Size); the most recently mapped window wins where windows
// overlap, so a test may shadow a fixed device.  The debug UART is always mapped.
void HostMapMmio(UINT64 Base, UINT64 Size, HostMmioDevice *Device);
void HostUnmapMmio(HostMmioDevice *Device);
