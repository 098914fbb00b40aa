// ZeroMem: the checking front end of the zero fill.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>

#include "MemoryLibInternal.h"

VOID *ZeroMem(VOID *Buffer, UINTN Length) {
  if (Length == 0) {
    return Buffer;
  }
  CHECK_OR_RETURN(Buffer != NULL_POINTER, Buffer);
  CHECK_OR_RETURN(Length <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)Buffer + 1), Buffer);
  return VectorZero(Buffer, Length);
}
