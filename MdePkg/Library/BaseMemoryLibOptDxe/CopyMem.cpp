// CopyMem: the checking front end of the copy body.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>

#include "MemoryLibInternal.h"

// Rejects ranges that would wrap past the top of the address space, then leaves the copying,
// overlap included, to VectorCopy.
VOID *CopyMem(VOID *DestinationBuffer, const VOID *SourceBuffer, UINTN Length) {
  if (Length == 0) {
    return DestinationBuffer;
  }
  CHECK_OR_RETURN((Length - 1) <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)DestinationBuffer), DestinationBuffer);
  CHECK_OR_RETURN((Length - 1) <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)SourceBuffer), DestinationBuffer);
  // Tested after the range checks, so a wrapping Length is caught here too.
  if (DestinationBuffer == SourceBuffer) {
    return DestinationBuffer;
  }
  return VectorCopy(DestinationBuffer, SourceBuffer, Length);
}
