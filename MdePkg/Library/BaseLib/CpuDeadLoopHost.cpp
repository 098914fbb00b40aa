// Host: the platform stops the run (or returns, when a test has attached a debugger).
#include <HostSeam.h>
#include <Library/BaseLib.h>

void CpuDeadLoop() {
  HostAssertionStop();
}
