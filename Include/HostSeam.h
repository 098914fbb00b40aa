// The host seam: the calls that an image built for the host makes into the platform that loads
// it.  The product's host layer calls them and Platform/Host defines them; both include this
// header, so a changed signature fails the build on either side.  The images resolve them from
// the executable that loads them (the runner or a test), hence C names and default visibility.
// The aarch64 build has no seam.
#pragma once

#include <Base.h>

extern "C" {

// A register access that a device of the emulated machine claims; TRUE when one did.  Width is
// in bytes (1, 2, 4 or 8).  An address no device claims is accessed as ordinary memory.
__attribute__((visibility("default"))) BOOLEAN HostMmioRead(UINT64 Address, UINT32 Width, UINT64 *Value);
__attribute__((visibility("default"))) BOOLEAN HostMmioWrite(UINT64 Address, UINT32 Width, UINT64 Value);

// Where an image stops after an assertion report (the report is already on the debug UART);
// returns only while a test has attached a debugger.
__attribute__((visibility("default"))) void HostAssertionStop(void);

}
