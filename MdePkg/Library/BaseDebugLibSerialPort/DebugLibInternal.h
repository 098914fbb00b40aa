// Pieces of the debug channel shared by its source files.
#pragma once

#include <Base.h>

// The debug UART's register block; every register is 32 bits wide.
struct DEBUG_UART_REGS {
  UINT32 Data;               // a byte stored here is transmitted
  UINT32 ReceiveStatus;      // receive status / error clear
  UINT32 Reserved0[4];
  UINT32 Flags;              // DEBUG_UART_FLAG_*
  UINT32 Reserved1[2];
  UINT32 IntegerDivisor;     // integer part of the baud-rate divisor
  UINT32 FractionalDivisor;  // fractional part of the baud-rate divisor
  UINT32 LineControl;        // frame format and FIFO enable
  UINT32 Control;            // DEBUG_UART_CONTROL_*
};
static_assert(offsetof(DEBUG_UART_REGS, Flags) == 0x18);
static_assert(offsetof(DEBUG_UART_REGS, IntegerDivisor) == 0x24);
static_assert(offsetof(DEBUG_UART_REGS, Control) == 0x30);

#define DEBUG_UART_FLAG_TX_FULL  BIT5
#define DEBUG_UART_FLAG_TX_EMPTY BIT7

#define DEBUG_UART_CONTROL_ENABLE    BIT0
#define DEBUG_UART_CONTROL_TX_ENABLE BIT8
#define DEBUG_UART_CONTROL_RX_ENABLE 0x00000200

// Writes Length bytes to the debug UART, each once the transmit FIFO has room.
void InternalDebugUartWrite(const CHAR8 *Buffer, UINTN Length);

// Where an image stops after an assertion report; returns only when a debugger lets it go.
void InternalAssertionStop();
