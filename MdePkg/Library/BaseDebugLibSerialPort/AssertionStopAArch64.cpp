// AArch64: spin until a debugger writes a non-zero value into the flag.
#include "DebugLibInternal.h"

void InternalAssertionStop() {
  volatile UINTN Released = 0;
  while (Released == 0) {
  }
}
