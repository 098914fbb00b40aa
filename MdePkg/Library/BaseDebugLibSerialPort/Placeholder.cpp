// Replaced by the library's sources.
#include <Library/DebugLib.h>
EFI_STATUS InitDebugUart() { return EFI_SUCCESS; }
