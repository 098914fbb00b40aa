// Runs the AArch64 memory bodies against byte-wise references, as a static Linux
// program without a C library under user-mode emulation.  Prints one summary line and
// exits with 1 on any mismatch.
#include "../../MemoryLibInternal.h"

namespace {

// ---- Output and exit ----------------------------------------------------------------------

long SystemCall3(long Number, long Arg0, long Arg1, long Arg2) {
  // The Linux convention for AArch64 takes the call number in x8 and the arguments from x0 up, and
  // hands the result back in x0, so each value is pinned to its register.
  register long X8 asm("x8") = Number;
  register long X0 asm("x0") = Arg0;
  register long X1 asm("x1") = Arg1;
  register long X2 asm("x2") = Arg2;
  // The memory clobber makes the compiler finish pending stores first; without it, text just built
  // in a local buffer might not be there when the kernel reads it through the pointer.
  asm volatile("svc 0" : "+r"(X0) : "r"(X8), "r"(X1), "r"(X2) : "memory");
  return X0;
}

void Print(const char *Text) {
  UINTN Length = 0;
  while (Text[Length] != 0) {
    Length++;
  }
  SystemCall3(64, 1, (long)Text, (long)Length);  // write to stdout
}

// Digits are produced least significant first and stored backwards from the end of the buffer. For
// -127 that stores 7, 2, 1 and then the sign. The longest result, 19 digits with sign and NUL,
// takes 21 of the 24 bytes.
void PrintNumber(INT64 Value) {
  char Digits[24];
  UINTN At = sizeof (Digits) - 1;
  Digits[At] = 0;
  UINT64 Magnitude = Value < 0 ? (UINT64)-Value : (UINT64)Value;
  // The test comes after the body so that 0 still prints one digit.
  do {
    Digits[--At] = (char)('0' + Magnitude % 10);
    Magnitude /= 10;
  } while (Magnitude != 0);
  if (Value < 0) {
    Digits[--At] = '-';
  }
  Print(&Digits[At]);
}

// ---- Buffers and references ---------------------------------------------------------------

constexpr UINTN kGuard = 96;                  // guard bytes on each side of every area
constexpr UINTN kLargest = 65536 + 7;         // the largest length tested
// The extra 1024 bytes leave room for start offsets. The largest window, a zero fill at offset
// 511, needs 511 + 65543 + 192 = 66246 of the 66759 bytes.
constexpr UINTN kArea = kLargest + 1024 + 2 * kGuard;

// With page-aligned arrays and a guard of 96 bytes, a multiple of 16, a case's offset alone
// decides its alignment modulo 16.
alignas(4096) UINT8 gFirst[kArea];
alignas(4096) UINT8 gSecond[kArea];
alignas(4096) UINT8 gExpected[kArea];

// The seed is fixed, so every run sees the same data. It must not be zero, because the shifts and
// XORs in NextRandom would then yield zero forever.
UINT64 gSeed = 0x9E3779B97F4A7C15ULL;
UINT64 gCases;
UINT64 gFailures;

UINT64 NextRandom() {
  gSeed ^= gSeed << 13;
  gSeed ^= gSeed >> 7;
  gSeed ^= gSeed << 17;
  return gSeed;
}

void Randomize(UINT8 *Buffer, UINTN Length) {
  for (UINTN Index = 0; Index < Length; Index++) {
    Buffer[Index] = (UINT8)NextRandom();
  }
}

// The references work a byte at a time.
void MoveBytes(UINT8 *Destination, const UINT8 *Source, UINTN Length) {
  // When the destination lies above the source, copying from the end reads each source byte before
  // an overlapping write can replace it.
  if (Destination > Source) {
    for (UINTN Index = Length; Index > 0; Index--) {
      Destination[Index - 1] = Source[Index - 1];
    }
    return;
  }
  for (UINTN Index = 0; Index < Length; Index++) {
    Destination[Index] = Source[Index];
  }
}

INTN CompareBytes(const UINT8 *First, const UINT8 *Second, UINTN Length) {
  for (UINTN Index = 0; Index < Length; Index++) {
    if (First[Index] != Second[Index]) {
      // Bytes are widened as unsigned values before subtracting. Callers compare this exact
      // difference, not only its sign, with the body's result.
      return (INTN)First[Index] - (INTN)Second[Index];
    }
  }
  return 0;
}

void Check(bool Passed, const char *What, UINTN Length, UINTN First, INTN Second) {
  gCases++;
  if (Passed) {
    return;
  }
  // Only the first 20 failures are printed, but the counter goes on, so the summary and the exit
  // code cover all of them.
  if (++gFailures <= 20) {
    Print("FAIL ");
    Print(What);
    Print(" length ");
    PrintNumber((INT64)Length);
    Print(" at ");
    PrintNumber((INT64)First);
    Print(" / ");
    PrintNumber(Second);
    Print("\n");
  }
}

// ---- Copy ---------------------------------------------------------------------------------

// Distinct areas: every byte of the destination area, guards included, must match.
void CopyCase(UINTN Length, UINTN SourceOffset, UINTN DestinationOffset) {
  // The 16 spare bytes absorb offsets up to 15, so a full guard still follows the destination.
  const UINTN Window = Length + 2 * kGuard + 16;
  Randomize(gFirst, Window);
  Randomize(gSecond, Window);
  MoveBytes(gExpected, gSecond, Window);
  UINT8 *Source = gFirst + kGuard + SourceOffset;
  UINT8 *Destination = gSecond + kGuard + DestinationOffset;
  // The reference result goes into a copy of the whole window, so a stray write into a guard shows
  // up as a mismatch too.
  MoveBytes(gExpected + kGuard + DestinationOffset, Source, Length);
  VOID *Result = VectorCopy(Destination, Source, Length);
  Check(Result == Destination && CompareBytes(gSecond, gExpected, Window) == 0, "copy", Length,
        SourceOffset, (INTN)DestinationOffset);
}

// One area, the destination Shift bytes from the source.
void OverlapCase(UINTN Length, UINTN SourceOffset, INTN Shift) {
  // The additional 128 bytes allow for shifts of 64 in either direction.
  const UINTN Window = Length + 2 * kGuard + 16 + 128;
  Randomize(gSecond, Window);
  MoveBytes(gExpected, gSecond, Window);
  const UINTN Source = kGuard + 64 + SourceOffset;
  // A negative Shift wraps in unsigned arithmetic and so subtracts: at offset 0, 160 with a shift
  // of -64 gives 96, which keeps the whole leading guard.
  const UINTN Destination = Source + Shift;
  MoveBytes(gExpected + Destination, gExpected + Source, Length);
  VOID *Result = VectorCopy(gSecond + Destination, gSecond + Source, Length);
  Check(Result == gSecond + Destination && CompareBytes(gSecond, gExpected, Window) == 0, "overlap",
        Length, SourceOffset, Shift);
}

void TestCopy() {
  for (UINTN Length = 0; Length <= 300; Length++) {
    for (UINTN SourceOffset = 0; SourceOffset < 16; SourceOffset++) {
      for (UINTN DestinationOffset = 0; DestinationOffset < 16; DestinationOffset++) {
        CopyCase(Length, SourceOffset, DestinationOffset);
      }
    }
  }
  const UINTN Large[] = {4096, 4096 + 13, kLargest};
  for (UINTN Length : Large) {
    for (UINTN SourceOffset = 0; SourceOffset < 16; SourceOffset++) {
      for (UINTN DestinationOffset = 0; DestinationOffset < 16; DestinationOffset += 5) {
        CopyCase(Length, SourceOffset, DestinationOffset);
      }
    }
  }
  // Lengths up to the size of a shift leave the two areas disjoint, and longer ones overlap. A
  // shift of 0 copies an area onto itself, which must change nothing.
  const INTN Shifts[] = {1, -1, 16, -16, 64, -64, 0};
  for (INTN Shift : Shifts) {
    for (UINTN SourceOffset = 0; SourceOffset < 16; SourceOffset++) {
      for (UINTN Length = 0; Length <= 300; Length++) {
        OverlapCase(Length, SourceOffset, Shift);
      }
      for (UINTN Length : Large) {
        OverlapCase(Length, SourceOffset, Shift);
      }
    }
  }
}

// ---- Fill ---------------------------------------------------------------------------------

enum class FillKind { Fill8, Fill16, Fill32, Fill64, Zero };

struct FILL_ENTRY {
  FillKind Kind;
  const char *Name;
  UINTN Unit;  // pattern size in bytes
};

// The order matters: TestFill picks the zero fill as element 4.
const FILL_ENTRY mFills[] = {
  {FillKind::Fill8, "fill8", 1},
  {FillKind::Fill16, "fill16", 2},
  {FillKind::Fill32, "fill32", 4},
  {FillKind::Fill64, "fill64", 8},
  {FillKind::Zero, "zero", 1},
};

// Length is in bytes throughout the test, while the wider fills take a count of values. It must be
// a multiple of the unit, or the reference would expect a tail that the body is never asked to
// write.
VOID *RunFill(const FILL_ENTRY &Fill, UINT8 *Buffer, UINTN Length, UINT64 Value) {
  switch (Fill.Kind) {
    case FillKind::Fill8:
      return VectorFill8(Buffer, Length, (UINT8)Value);
    case FillKind::Fill16:
      return VectorFill16(Buffer, Length / 2, (UINT16)Value);
    case FillKind::Fill32:
      return VectorFill32(Buffer, Length / 4, (UINT32)Value);
    case FillKind::Fill64:
      return VectorFill64(Buffer, Length / 8, Value);
    case FillKind::Zero:
      return VectorZero(Buffer, Length);
  }
  return nullptr;
}

void FillCase(const FILL_ENTRY &Fill, UINTN Length, UINTN Offset) {
  const UINTN Window = Offset + Length + 2 * kGuard;
  const UINT64 Value = Fill.Kind == FillKind::Zero ? 0 : NextRandom();
  Randomize(gFirst, Window);
  MoveBytes(gExpected, gFirst, Window);
  UINT8 *Buffer = gFirst + kGuard + Offset;
  for (UINTN Index = 0; Index < Length; Index++) {
    // The pattern is laid down low byte first. With a unit of 2 and low bits 0x2211, the bytes run
    // 0x11, 0x22, 0x11, 0x22.
    gExpected[kGuard + Offset + Index] = (UINT8)(Value >> (8 * (Index % Fill.Unit)));
  }
  VOID *Result = RunFill(Fill, Buffer, Length, Value);
  Check(Result == Buffer && CompareBytes(gFirst, gExpected, Window) == 0, Fill.Name, Length, Offset, 0);
}

void TestFill() {
  for (const FILL_ENTRY &Fill : mFills) {
    // The wider patterns are only ever stored at their natural alignment.
    for (UINTN Offset = 0; Offset < 16; Offset += Fill.Unit) {
      for (UINTN Length = 0; Length <= 300; Length += Fill.Unit) {
        FillCase(Fill, Length, Offset);
      }
      FillCase(Fill, 4096, Offset);
      // Rounds the largest length down to whole values: 65543 stays as it is for single bytes and
      // becomes 65540 for 4-byte and 65536 for 8-byte patterns.
      FillCase(Fill, kLargest & ~(Fill.Unit - 1), Offset);
    }
  }
  // Zero fills from 256 bytes on take the cache-block path: starts around block
  // boundaries of every size up to 512 bytes, lengths around whole blocks.
  const UINTN Offsets[] = {0, 1, 7, 8, 15, 16, 17, 31, 32, 48, 63, 64, 65, 100, 127, 128, 129, 200,
                           255, 256, 257, 384, 500, 511};
  for (UINTN Offset : Offsets) {
    for (UINTN Length = 256; Length <= 1300; Length++) {
      FillCase(mFills[4], Length, Offset);
    }
    FillCase(mFills[4], 4096, Offset);
    FillCase(mFills[4], 4096 + 1, Offset);
    FillCase(mFills[4], kLargest, Offset);
  }
}

// ---- Compare ------------------------------------------------------------------------------

void CompareCase(UINTN Length, UINTN FirstOffset, UINTN SecondOffset) {
  const UINTN Window = Length + 2 * kGuard + 16;
  // Equal contents inside the buffers, different bytes all around them.
  Randomize(gFirst, Window);
  Randomize(gSecond, Window);
  UINT8 *First = gFirst + kGuard + FirstOffset;
  UINT8 *Second = gSecond + kGuard + SecondOffset;
  MoveBytes(Second, First, Length);
  Check(VectorCompare(First, Second, Length) == 0, "compare equal", Length, FirstOffset,
        (INTN)SecondOffset);
  // The positions below need at least one byte: Length - 1 would wrap, and the remainder would
  // divide by zero.
  if (Length == 0) {
    return;
  }
  const UINTN Positions[] = {0, Length / 2, Length - 1, (UINTN)NextRandom() % Length};
  for (UINTN Position : Positions) {
    const UINT8 Saved = Second[Position];
    // XOR with a value from 1 to 255 always changes the byte, so the contents are certain to
    // differ.
    Second[Position] = (UINT8)(Saved ^ (1 + NextRandom() % 255));
    const INTN Expected = CompareBytes(First, Second, Length);
    // Both offsets are packed into one reported number: 3 and 4 appear as 3 * 16 + 4 = 52.
    Check(VectorCompare(First, Second, Length) == Expected && Expected != 0, "compare", Length,
          Position, (INTN)(FirstOffset * 16 + SecondOffset));
    Check(VectorCompare(Second, First, Length) == -Expected, "compare reversed", Length, Position,
          (INTN)(FirstOffset * 16 + SecondOffset));
    // Restoring the byte keeps each position the only difference when its turn comes.
    Second[Position] = Saved;
  }
}

void TestCompare() {
  for (UINTN Length = 0; Length <= 300; Length++) {
    for (UINTN FirstOffset = 0; FirstOffset < 16; FirstOffset++) {
      for (UINTN SecondOffset = 0; SecondOffset < 16; SecondOffset++) {
        CompareCase(Length, FirstOffset, SecondOffset);
      }
    }
  }
  const UINTN Large[] = {4096, kLargest};
  for (UINTN Length : Large) {
    for (UINTN Offset = 0; Offset < 16; Offset += 3) {
      CompareCase(Length, Offset, Offset);
      // Offset and 15 - Offset are never equal, as 15 is odd, so this call covers unequal
      // alignments and the one above equal ones.
      CompareCase(Length, Offset, 15 - Offset);
    }
  }
  // The last byte alone differs: the same signed result at equal and unequal alignments.
  const UINTN SecondOffsets[] = {3, 4};
  for (UINTN SecondOffset : SecondOffsets) {
    UINT8 *First = gFirst + kGuard + 3;
    UINT8 *Second = gSecond + kGuard + SecondOffset;
    for (UINTN Index = 0; Index < 40; Index++) {
      First[Index] = Second[Index] = (UINT8)Index;
    }
    // Unsigned bytes give 128 - 1 = 127, whereas a signed comparison would give -129 and the
    // opposite sign.
    First[39] = 0x80;
    Second[39] = 0x01;
    Check(VectorCompare(First, Second, 40) == 127, "compare last byte", 40, 3, (INTN)SecondOffset);
    Check(VectorCompare(Second, First, 40) == -127, "compare last byte reversed", 40, 3,
          (INTN)SecondOffset);
  }
}

UINT64 ReadDczid() {
  UINT64 Value;
  asm volatile("mrs %0, dczid_el0" : "=r"(Value));
  return Value;
}

}  // namespace

extern "C" int BodyTestMain() {
  TestCopy();
  TestFill();
  TestCompare();
  const UINT64 Dczid = ReadDczid();
  Print("MemoryBodyTest: ");
  PrintNumber((INT64)gCases);
  Print(" cases, ");
  PrintNumber((INT64)gFailures);
  Print(" failures; DC ZVA ");
  // Bit 4 of the register says that DC ZVA may not be used. Otherwise the low four bits hold the
  // block size as a power of two in 4-byte words, so 4 means 4 << 4 = 64 bytes.
  if ((Dczid & 0x10) != 0) {
    Print("prohibited\n");
  } else {
    PrintNumber((INT64)(4ULL << (Dczid & 15)));
    Print("-byte blocks\n");
  }
  return gFailures == 0 ? 0 : 1;
}
