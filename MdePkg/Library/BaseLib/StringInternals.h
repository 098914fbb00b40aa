// Shared by the string and number-text routines of this library.
#pragma once

#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/PcdLib.h>

// TRUE when either area starts inside the other; sizes in bytes.
BOOLEAN InternalSafeStringIsOverlap(const VOID *Base1, UINTN Size1, const VOID *Base2, UINTN Size2);
