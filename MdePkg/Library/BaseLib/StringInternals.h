// Shared by the string and number-text routines of this library.
#pragma once

#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/PcdLib.h>

// Assertion texts print a null pointer as the build spells it.
#define NULL_POINTER ((void *) 0)

// A broken precondition is reported on the assertion channel; when the report returns
// (a debugger let it go) the routine gives back Result and leaves its outputs alone.
#define CHECK_OR_RETURN(Expression, Result) \
  do {                                      \
    if (!(Expression)) {                    \
      ASSERT_EXPANDED(Expression);          \
      return (Result);                      \
    }                                       \
  } while (FALSE)

// TRUE when either area starts inside the other; sizes in bytes.
BOOLEAN InternalSafeStringIsOverlap(const VOID *Base1, UINTN Size1, const VOID *Base2, UINTN Size2);
