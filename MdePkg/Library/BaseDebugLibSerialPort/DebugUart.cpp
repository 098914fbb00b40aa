// The debug UART: set-up and byte-by-byte transmission.
#include <Library/DebugLib.h>
#include <Library/IoLib.h>
#include <Library/PcdLib.h>

#include "DebugLibInternal.h"

namespace {

// 8 data bits, FIFOs on, no parity, 1 stop bit; divisors 13 and 1.
constexpr UINT32 mLineControl = 0x70;
constexpr UINT32 mIntegerDivisor = 13;
constexpr UINT32 mFractionalDivisor = 1;
constexpr UINT32 mControlOn = DEBUG_UART_CONTROL_ENABLE | DEBUG_UART_CONTROL_TX_ENABLE |
                              DEBUG_UART_CONTROL_RX_ENABLE;
constexpr UINT32 mControlTransmitting = DEBUG_UART_CONTROL_ENABLE | DEBUG_UART_CONTROL_TX_ENABLE;

UINTN Register(UINTN Offset) {
  return (UINTN)FixedPcdGet64(PcdDebugUartBase) + Offset;
}

// The port drains its FIFO only while it and its transmitter are both enabled.
BOOLEAN IsTransmitting() {
  return (ReadMmio32(Register(offsetof(DEBUG_UART_REGS, Control))) & mControlTransmitting) ==
         mControlTransmitting;
}

// A port enabled with its transmitter off counts as unconfigured: its FIFO would never drain
// and the first full FIFO would stop the image for good.
BOOLEAN IsConfigured() {
  return IsTransmitting() &&
         ReadMmio32(Register(offsetof(DEBUG_UART_REGS, LineControl))) == mLineControl &&
         ReadMmio32(Register(offsetof(DEBUG_UART_REGS, IntegerDivisor))) == mIntegerDivisor &&
         ReadMmio32(Register(offsetof(DEBUG_UART_REGS, FractionalDivisor))) == mFractionalDivisor;
}

}  // namespace

// Leaves a port that an earlier image configured alone, so its output is never cut.
EFI_STATUS InitDebugUart() {
  if (IsConfigured()) {
    return EFI_SUCCESS;
  }
  // Let queued bytes go out first; a stopped transmitter keeps them through the set-up.
  if (IsTransmitting()) {
    while ((ReadMmio32(Register(offsetof(DEBUG_UART_REGS, Flags))) & DEBUG_UART_FLAG_TX_EMPTY) == 0) {
    }
  }
  WriteMmio32(Register(offsetof(DEBUG_UART_REGS, Control)), 0);
  WriteMmio32(Register(offsetof(DEBUG_UART_REGS, IntegerDivisor)), mIntegerDivisor);
  WriteMmio32(Register(offsetof(DEBUG_UART_REGS, FractionalDivisor)), mFractionalDivisor);
  WriteMmio32(Register(offsetof(DEBUG_UART_REGS, LineControl)), mLineControl);
  WriteMmio32(Register(offsetof(DEBUG_UART_REGS, ReceiveStatus)), 0);
  WriteMmio32(Register(offsetof(DEBUG_UART_REGS, Control)), mControlOn);
  return EFI_SUCCESS;
}

void InternalDebugUartWrite(const CHAR8 *Buffer, UINTN Length) {
  for (UINTN Index = 0; Index < Length; Index++) {
    while ((ReadMmio32(Register(offsetof(DEBUG_UART_REGS, Flags))) & DEBUG_UART_FLAG_TX_FULL) != 0) {
    }
    WriteMmio8(Register(offsetof(DEBUG_UART_REGS, Data)), (UINT8)Buffer[Index]);
  }
}
