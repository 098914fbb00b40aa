// The two text builders: a copy with every occurrence of a pattern replaced, and a pool
// string that grows as text is appended.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PcdLib.h>
#include <Library/PoolBuffer.h>
#include <Library/ShellLib.h>

EFI_STATUS CopyWithReplace(const CHAR16 *Source, CHAR16 *Destination, UINTN Size, const CHAR16 *Pattern,
                           const CHAR16 *Replacement, BOOLEAN SkipAfterCaret) {
  if (Source == nullptr || Destination == nullptr || Pattern == nullptr || Replacement == nullptr ||
      *Pattern == 0 || *Source == 0) {
    return EFI_INVALID_PARAMETER;
  }
  // The replacement may live in the destination itself.
  const UINTN ReplacementLength = StrLen(Replacement);
  POOL_BUFFER<CHAR16> Copy(AllocateBufferCopy((ReplacementLength + 1) * sizeof(CHAR16), Replacement));
  if (Copy.Get() == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  ZeroMem(Destination, Size);
  const UINTN PatternLength = StrLen(Pattern);
  // Characters the destination holds with its terminator.
  const UINTN Capacity = Size / sizeof(CHAR16);
  UINTN Used = 0;
  for (const CHAR16 *Char = Source; *Char != 0;) {
    const bool Match = StrnCompare(Char, Pattern, PatternLength) == 0 &&
                       !(SkipAfterCaret && Char != Source && Char[-1] == u'^');
    const UINTN Adding = Match ? ReplacementLength : 1;
    if (Used + Adding + 1 > Capacity) {
      return EFI_BUFFER_TOO_SMALL;
    }
    if (Match) {
      CopyMem(Destination + Used, Copy.Get(), ReplacementLength * sizeof(CHAR16));
      Char += PatternLength;
    } else {
      Destination[Used] = *Char++;
    }
    Used += Adding;
  }
  return EFI_SUCCESS;
}

CHAR16 *AppendToGrowingString(CHAR16 **Destination, UINTN *Size, const CHAR16 *Source, UINTN Count) {
  CHECK_OR_RETURN(Destination != NULL_POINTER, nullptr);
  if (Source == nullptr) {
    return *Destination;
  }
  if (Size != nullptr && *Size == 0) {
    *Destination = nullptr;
  }
  if (*Destination != nullptr) {
    CHECK_OR_RETURN(Size != NULL_POINTER, nullptr);
    CHECK_OR_RETURN(*Size >= StrSize(*Destination), nullptr);
  }
  if (Count == 0) {
    Count = StrLen(Source);
  }
  if (Size == nullptr) {
    *Destination = static_cast<CHAR16 *>(AllocateZeroedBuffer((Count + 1) * sizeof(CHAR16)));
  } else {
    // A size without a string holds nothing.
    const UINTN Held = *Destination != nullptr ? *Size : 0;
    const UINTN Needed = (*Destination != nullptr ? StrSize(*Destination) : sizeof(CHAR16)) + Count * sizeof(CHAR16);
    // No string may reach the string routines' limit: such a text is refused, not grown.
    const UINTN Limit = PcdGet32(PcdMaximumUnicodeStringLength) * sizeof(CHAR16);
    if (Needed > Limit) {
      if (*Destination != nullptr) {
        FreeBuffer(*Destination);
      }
      *Destination = nullptr;
      *Size = 0;
      return nullptr;
    }
    if (Held < Needed) {
      // Grown by twice the piece each time; an empty piece on a new string needs just the
      // terminator (stepping by zero never got there).
      const UINTN Step = Count * 2 * sizeof(CHAR16);
      UINTN NewSize = Held;
      while (NewSize < Needed) {
        NewSize += Step != 0 ? Step : Needed - NewSize;
      }
      NewSize = MIN(NewSize, Limit);  // the capacity handed to the append stays within the limit
      CHAR16 *Grown = static_cast<CHAR16 *>(ResizeBuffer(Held, NewSize, *Destination));
      if (Grown == nullptr && *Destination != nullptr) {
        FreeBuffer(*Destination);
      }
      *Destination = Grown;
      *Size = Grown != nullptr ? NewSize : 0;
    }
  }
  if (*Destination == nullptr) {
    return nullptr;
  }
  const UINTN Capacity = Size != nullptr ? *Size / sizeof(CHAR16) : Count + 1;
  StrnAppendSafe(*Destination, Capacity, Source, Count);
  return *Destination;
}
