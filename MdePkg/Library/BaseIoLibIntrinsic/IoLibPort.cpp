// Port I/O: this processor has no I/O ports.  The routines exist for callers written for
// machines that do; each reports the misuse and touches nothing.
#include <Library/DebugLib.h>
#include <Library/IoLib.h>

UINT8 ReadPort8(UINTN Port) {
  ASSERT (((BOOLEAN)(0==1)));
  return 0;
}

UINT16 ReadPort16(UINTN Port) {
  ASSERT (((BOOLEAN)(0==1)));
  return 0;
}

UINT32 ReadPort32(UINTN Port) {
  ASSERT (((BOOLEAN)(0==1)));
  return 0;
}

UINT64 ReadPort64(UINTN Port) {
  ASSERT (((BOOLEAN)(0==1)));
  return 0;
}

UINT8 WritePort8(UINTN Port, UINT8 Value) {
  ASSERT (((BOOLEAN)(0==1)));
  return Value;
}

UINT16 WritePort16(UINTN Port, UINT16 Value) {
  ASSERT (((BOOLEAN)(0==1)));
  return Value;
}

UINT32 WritePort32(UINTN Port, UINT32 Value) {
  ASSERT (((BOOLEAN)(0==1)));
  return Value;
}

UINT64 WritePort64(UINTN Port, UINT64 Value) {
  ASSERT (((BOOLEAN)(0==1)));
  return 0;
}
