// ZeroMem: the checking front end of the zero fill.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>

#include "MemoryLibInternal.h"

VOID *ZeroMem(VOID *Buffer, UINTN Length) {
  if (Length == 0) {
    return Buffer;
  }
  ASSERT_EXPANDED(Buffer != NULL_POINTER);
  ASSERT(Length <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)Buffer + 1));
  return VectorZero(Buffer, Length);
}
