// The module name in assertion reports of the base-library code that the platform runs
// itself.  Weak, so that a test program naming itself keeps its own name.
#include <Base.h>

extern "C" __attribute__((weak)) const CHAR8 gEfiCallerBaseName[] = "Platform";
