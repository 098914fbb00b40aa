// Shows that the debug channel reaches a board's serial console: one message, then a broken
// assertion whose report must arrive before the image stops for good.
#include <Uefi.h>
#include <Library/DebugLib.h>
#include <Library/PcdLib.h>

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  const EFI_STATUS Status = InitDebugUart();
  DEBUG((DEBUG_ERROR, "UartProbe: debug UART at 0x%lx\n", FixedPcdGet64(PcdDebugUartBase)));
  ASSERT(SystemTable == NULL_POINTER);
  return Status;
}
