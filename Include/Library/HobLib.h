// The HOB list that the earlier boot phase handed over (PI 1.8, volume 3).
#pragma once

#include <Uefi.h>

// The list, found once in the configuration tables and kept; NULL, with an error message,
// on firmware that publishes none (U-Boot, for one).
VOID *FetchHobList();
