// The module name in assertion reports of the base-library code the platform runs itself.
// Alone in its file so that an executable defining its own name keeps that one.
#include <Base.h>

extern "C" const CHAR8 gEfiCallerBaseName[] = "Platform";
