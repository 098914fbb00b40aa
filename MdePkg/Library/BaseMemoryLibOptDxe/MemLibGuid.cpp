// GUID copy and compare, a GUID being two 64-bit words.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>

#include "MemoryLibInternal.h"

namespace {

// GUIDs sit at any address inside packed records (device paths, HII packages).
typedef UINT64 GUID_WORD __attribute__((aligned(1), may_alias));

// Access must stay typed as GUID_WORD: a plain UINT64 pointer would promise 8-byte alignment and
// break aliasing rules.
const GUID_WORD *Words(const GUID *Guid) {
  return reinterpret_cast<const GUID_WORD *>(Guid);
}

}  // namespace

GUID *AssignGuid(GUID *DestinationGuid, const GUID *SourceGuid) {
  CHECK_OR_RETURN(DestinationGuid != NULL_POINTER, DestinationGuid);
  CHECK_OR_RETURN(SourceGuid != NULL_POINTER, DestinationGuid);
  // Both words are read before either is written, so partly overlapping GUIDs still copy
  // correctly.
  const UINT64 Low = Words(SourceGuid)[0];
  const UINT64 High = Words(SourceGuid)[1];
  GUID_WORD *To = reinterpret_cast<GUID_WORD *>(DestinationGuid);
  To[0] = Low;
  To[1] = High;
  return DestinationGuid;
}

// A null OtherGuid compares as a GUID of all zeros, while Guid is dereferenced unchecked and must
// not be null. IsSameGuid turns null away before calling.
BOOLEAN GuidWordsEqual(const GUID *Guid, const GUID *OtherGuid) {
  UINT64 Low = 0;
  UINT64 High = 0;
  if (OtherGuid != NULL) {
    Low = Words(OtherGuid)[0];
    High = Words(OtherGuid)[1];
  }
  return (Words(Guid)[0] == Low && Words(Guid)[1] == High) ? TRUE : FALSE;
}

BOOLEAN IsSameGuid(const GUID *Guid1, const GUID *Guid2) {
  CHECK_OR_RETURN(Guid1 != NULL_POINTER, FALSE);
  CHECK_OR_RETURN(Guid2 != NULL_POINTER, FALSE);
  return GuidWordsEqual(Guid1, Guid2);
}
