// Shared by the sources of the print library.
#pragma once

#include <Library/DebugLib.h>

// Assertion texts name null pointers the way the C headers spell them.
#define NULL_POINTER ((void *) 0)

// A failed entry check is reported with the text of its expression (after macro expansion) and
// the routine returns Result.  The expression is tested first, so a passing check costs no call
// into the debug channel.
#define RETURN_UNLESS(Expression, Result) \
  do {                                    \
    if (!(Expression)) {                  \
      ASSERT_EXPANDED (Expression);       \
      return (Result);                    \
    }                                     \
  } while (FALSE)

// As RETURN_UNLESS, for checks that are reported only.
#define REPORT_UNLESS(Expression)   \
  do {                              \
    if (!(Expression)) {            \
      ASSERT_EXPANDED (Expression); \
    }                               \
  } while (FALSE)
