// SetMem, SetMem16, SetMem32 and SetMem64: the checking front ends of the fill body.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>

#include "MemoryLibInternal.h"

VOID *SetMem(VOID *Buffer, UINTN Length, UINT8 Value) {
  if (Length == 0) {
    return Buffer;
  }
  CHECK_OR_RETURN((Length - 1) <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)Buffer), Buffer);
  return VectorFill8(Buffer, Length, Value);
}

namespace {

// The wider fills take a byte length that must hold whole, naturally aligned values.
template <typename VALUE, VOID *(*Fill)(VOID *, UINTN, VALUE)>
VOID *SetMemValues(VOID *Buffer, UINTN Length, VALUE Value) {
  if (Length == 0) {
    return Buffer;
  }
  CHECK_OR_RETURN(Buffer != NULL_POINTER, Buffer);
  CHECK_OR_RETURN((Length - 1) <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)Buffer), Buffer);
  // A misaligned or ragged fill harms nothing beyond the buffer: it reports and goes on.
  ASSERT((((UINTN)Buffer) & (sizeof (Value) - 1)) == 0);
  ASSERT((Length & (sizeof (Value) - 1)) == 0);
  return Fill(Buffer, Length / sizeof (Value), Value);
}

}  // namespace

VOID *SetMem16(VOID *Buffer, UINTN Length, UINT16 Value) {
  return SetMemValues<UINT16, VectorFill16>(Buffer, Length, Value);
}

VOID *SetMem32(VOID *Buffer, UINTN Length, UINT32 Value) {
  return SetMemValues<UINT32, VectorFill32>(Buffer, Length, Value);
}

VOID *SetMem64(VOID *Buffer, UINTN Length, UINT64 Value) {
  return SetMemValues<UINT64, VectorFill64>(Buffer, Length, Value);
}
