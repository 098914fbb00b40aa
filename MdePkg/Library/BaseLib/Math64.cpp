// 64-bit multiply, divide and shift helpers.  A violated precondition is reported and the
// result is 0 instead of a processor fault.
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>

// The helpers are plain C operators on unsigned values, so a product past 2^64 - 1 wraps and bits
// shifted out are lost. Divisors and variable shift counts are tested again after the ASSERT,
// which keeps the guard in place where ASSERT returns or compiles to nothing.
UINT64 MultiplyU64x32(UINT64 Multiplicand, UINT32 Multiplier) {
  return Multiplicand * Multiplier;
}

UINT64 DivU64x32(UINT64 Dividend, UINT32 Divisor) {
  ASSERT (Divisor != 0);
  if (Divisor == 0) {
    return 0;
  }
  return Dividend / Divisor;
}

UINT64 DivU64x32Remainder(UINT64 Dividend, UINT32 Divisor, UINT32 *Remainder) {
  ASSERT (Divisor != 0);
  if (Divisor == 0) {
    // Returns before the store below, so *Remainder keeps its old value.
    return 0;
  }
  if (Remainder != nullptr) {
    *Remainder = (UINT32)(Dividend % Divisor);
  }
  return Dividend / Divisor;
}

UINT64 DivU64x64Remainder(UINT64 Dividend, UINT64 Divisor, UINT64 *Remainder) {
  ASSERT (Divisor != 0);
  if (Divisor == 0) {
    return 0;
  }
  if (Remainder != nullptr) {
    *Remainder = Dividend % Divisor;
  }
  return Dividend / Divisor;
}

UINT64 LShiftU64(UINT64 Operand, UINTN Count) {
  ASSERT (Count < 64);
  if (Count >= 64) {
    return 0;
  }
  return Operand << Count;
}

UINT64 RShiftU64(UINT64 Operand, UINTN Count) {
  ASSERT (Count < 64);
  if (Count >= 64) {
    return 0;
  }
  return Operand >> Count;
}

// Pages to bytes.
UINT64 LShiftU64By12(UINT64 Operand) {
  return Operand << 12;
}

// The low four bits are the remainder because 16 is a power of two: 0x2B gives 0xB.
UINTN RemainderBy16(UINTN Value) {
  return Value & 0xF;
}
