// CompareMem: the checking front end of the compare body.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>

#include "MemoryLibInternal.h"

// Returns 0 for empty or identical buffers before any check, so null is accepted there; other
// ranges reach VectorCompare once checked.
INTN CompareMem(const VOID *DestinationBuffer, const VOID *SourceBuffer, UINTN Length) {
  if (Length == 0 || DestinationBuffer == SourceBuffer) {
    return 0;
  }
  CHECK_OR_RETURN(DestinationBuffer != NULL_POINTER, 0);
  CHECK_OR_RETURN(SourceBuffer != NULL_POINTER, 0);
  // Length - 1 lets a buffer end exactly at the highest address.
  CHECK_OR_RETURN((Length - 1) <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)DestinationBuffer), 0);
  CHECK_OR_RETURN((Length - 1) <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)SourceBuffer), 0);
  return VectorCompare(DestinationBuffer, SourceBuffer, Length);
}
