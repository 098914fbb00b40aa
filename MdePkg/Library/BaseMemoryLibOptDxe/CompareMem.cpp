// CompareMem: the checking front end of the compare body.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>

#include "MemoryLibInternal.h"

INTN CompareMem(const VOID *DestinationBuffer, const VOID *SourceBuffer, UINTN Length) {
  if (Length == 0 || DestinationBuffer == SourceBuffer) {
    return 0;
  }
  ASSERT_EXPANDED(DestinationBuffer != NULL_POINTER);
  ASSERT_EXPANDED(SourceBuffer != NULL_POINTER);
  ASSERT((Length - 1) <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)DestinationBuffer));
  ASSERT((Length - 1) <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)SourceBuffer));
  return VectorCompare(DestinationBuffer, SourceBuffer, Length);
}
