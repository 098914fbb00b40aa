// Host: the platform stops the run (or returns, when a test has attached a debugger).
#include <Library/BaseLib.h>

// Provided by the platform that loads the image.
extern "C" __attribute__((visibility("default"))) void HostAssertionStop(void);

void CpuDeadLoop() {
  HostAssertionStop();
}
