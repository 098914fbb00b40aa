// Host: the platform ends the run (or returns, when a test has attached a debugger).
#include "DebugLibInternal.h"

// Provided by the platform that loads the image.
extern "C" __attribute__((visibility("default"))) void HostAssertionStop(void);

void InternalAssertionStop() {
  HostAssertionStop();
}
