// AArch64: spin until a debugger writes a non-zero value into the flag.
#include <Library/BaseLib.h>

void CpuDeadLoop() {
  volatile UINTN Released = 0;
  while (Released == 0) {
  }
}
