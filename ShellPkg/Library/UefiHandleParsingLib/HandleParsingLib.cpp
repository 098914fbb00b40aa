// The library's life cycle: what it holds lives until the shell exits.
#include "HandleParsingInternal.h"

VOID HandleParsingLibDestructor() {
  FreeHandleIndexList();
  FreeProtocolNames();
}
