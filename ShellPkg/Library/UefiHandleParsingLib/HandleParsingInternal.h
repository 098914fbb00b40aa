// What the files of the handle parsing library share among themselves.
#pragma once

#include <Library/HandleParsingLib.h>

// Frees the handle number list; the next lookup numbers the handles afresh.
VOID FreeHandleIndexList();
