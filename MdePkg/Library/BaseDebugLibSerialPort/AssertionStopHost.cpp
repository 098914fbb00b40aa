// Host: the platform ends the run (or returns, when a test has attached a debugger).
#include "DebugLibInternal.h"

#include <HostSeam.h>

void InternalAssertionStop() {
  HostAssertionStop();
}
