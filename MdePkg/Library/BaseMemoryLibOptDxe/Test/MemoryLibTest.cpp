// The memory front ends over the portable bodies: results against byte-wise references,
// with every buffer allocated to its exact size so that AddressSanitizer reports any
// access beyond it, and the assertion reports of the checks.
#include <gtest/gtest.h>

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "Platform/Host/HostAssert.h"

extern "C" const CHAR8 gEfiCallerBaseName[] = "MemoryLibTest";

namespace {

std::mt19937_64 mRandom(20240601);

std::vector<UINT8> RandomBytes(UINTN Length) {
  std::vector<UINT8> Bytes(Length);
  for (UINT8 &Byte : Bytes) {
    Byte = (UINT8)mRandom();
  }
  return Bytes;
}

// Byte-wise references.
void MoveBytes(UINT8 *Destination, const UINT8 *Source, UINTN Length) {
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
      return (INTN)First[Index] - (INTN)Second[Index];
    }
  }
  return 0;
}

// Lengths 0 to 300, then lengths around the rounds of the widest vectors, and large ones.
std::vector<UINTN> Lengths() {
  std::vector<UINTN> All;
  for (UINTN Length = 0; Length <= 300; Length++) {
    All.push_back(Length);
  }
  All.insert(All.end(), {383, 384, 385, 511, 512, 513, 777, 1031, 4096, 4096 + 13, 65536 + 7});
  return All;
}

// A buffer Offset bytes into an allocation that ends where the buffer ends; the bytes
// before it are a guard that must stay as they were.
struct Area {
  Area(UINTN Offset, UINTN Length) : Bytes(RandomBytes(Offset + Length)), Offset(Offset) {}
  UINT8 *Start() { return Bytes.data() + Offset; }
  std::vector<UINT8> Bytes;
  UINTN Offset;
};

TEST(CopyMemTest, MatchesByteWiseCopyAtEveryAlignment) {
  for (UINTN Length : Lengths()) {
    const UINTN Step = Length > 300 ? 5 : 1;
    for (UINTN SourceOffset = 0; SourceOffset < 16; SourceOffset += Step) {
      for (UINTN DestinationOffset = 0; DestinationOffset < 16; DestinationOffset += Step) {
        Area Source(SourceOffset, Length);
        Area Destination(DestinationOffset, Length);
        std::vector<UINT8> Expected = Destination.Bytes;
        MoveBytes(Expected.data() + DestinationOffset, Source.Start(), Length);
        ASSERT_EQ(CopyMem(Destination.Start(), Source.Start(), Length), Destination.Start());
        ASSERT_EQ(Destination.Bytes, Expected)
            << "length " << Length << " offsets " << SourceOffset << "/" << DestinationOffset;
      }
    }
  }
}

// Overlap in both directions, including the 200-byte copy one byte forward and back.
TEST(CopyMemTest, OverlappingAreasMatchByteWiseMove) {
  const INTN Shifts[] = {1, -1, 16, -16, 64, -64};
  for (INTN Shift : Shifts) {
    for (UINTN Length : Lengths()) {
      for (UINTN Offset = 0; Offset < 16; Offset += (Length > 300 ? 5 : 1)) {
        const UINTN Span = (UINTN)(Shift < 0 ? -Shift : Shift);
        std::vector<UINT8> Bytes = RandomBytes(Offset + Span + Length);
        std::vector<UINT8> Expected = Bytes;
        const UINTN Source = Shift < 0 ? Offset + Span : Offset;
        const UINTN Destination = Source + Shift;
        MoveBytes(Expected.data() + Destination, Expected.data() + Source, Length);
        ASSERT_EQ(CopyMem(Bytes.data() + Destination, Bytes.data() + Source, Length),
                  Bytes.data() + Destination);
        ASSERT_EQ(Bytes, Expected) << "length " << Length << " offset " << Offset << " shift " << Shift;
      }
    }
  }
}

struct FillRoutine {
  const char *Name;
  UINTN Unit;
  std::function<VOID *(VOID *, UINTN, UINT64)> Fill;  // byte length, pattern
};

const FillRoutine mFillRoutines[] = {
    {"SetMem", 1, [](VOID *B, UINTN L, UINT64 V) { return SetMem(B, L, (UINT8)V); }},
    {"SetMem16", 2, [](VOID *B, UINTN L, UINT64 V) { return SetMem16(B, L, (UINT16)V); }},
    {"SetMem32", 4, [](VOID *B, UINTN L, UINT64 V) { return SetMem32(B, L, (UINT32)V); }},
    {"SetMem64", 8, [](VOID *B, UINTN L, UINT64 V) { return SetMem64(B, L, V); }},
    {"ZeroMem", 1, [](VOID *B, UINTN L, UINT64) { return ZeroMem(B, L); }},
};

// Exactly the requested bytes, the pattern in order (so SetMem16 of 6 bytes writes three
// values), nothing around them.
TEST(SetMemTest, WritesExactlyTheRequestedValues) {
  for (const FillRoutine &Routine : mFillRoutines) {
    const bool Zero = std::string(Routine.Name) == "ZeroMem";
    for (UINTN Length : Lengths()) {
      if (Length % Routine.Unit != 0) {
        continue;
      }
      for (UINTN Offset = 0; Offset < 16; Offset += Routine.Unit) {
        // A whole allocation with room for the guard; 16-byte aligned, so Offset aligns too.
        Area Buffer(Offset, Length);
        const UINT64 Value = Zero ? 0 : mRandom();
        std::vector<UINT8> Expected = Buffer.Bytes;
        for (UINTN Index = 0; Index < Length; Index++) {
          Expected[Offset + Index] = (UINT8)(Value >> (8 * (Index % Routine.Unit)));
        }
        ASSERT_EQ(Routine.Fill(Buffer.Start(), Length, Value), Buffer.Start());
        ASSERT_EQ(Buffer.Bytes, Expected) << Routine.Name << " length " << Length << " offset " << Offset;
      }
    }
  }
}

TEST(CompareMemTest, MatchesByteWiseCompare) {
  for (UINTN Length : Lengths()) {
    const UINTN Step = Length > 300 ? 5 : 1;
    for (UINTN FirstOffset = 0; FirstOffset < 16; FirstOffset += Step) {
      for (UINTN SecondOffset = 0; SecondOffset < 16; SecondOffset += Step) {
        Area First(FirstOffset, Length);
        Area Second(SecondOffset, Length);
        MoveBytes(Second.Start(), First.Start(), Length);
        ASSERT_EQ(CompareMem(First.Start(), Second.Start(), Length), 0) << "length " << Length;
        if (Length == 0) {
          continue;
        }
        for (UINTN Position : {UINTN(0), Length / 2, Length - 1, UINTN(mRandom() % Length)}) {
          const UINT8 Saved = Second.Start()[Position];
          Second.Start()[Position] = (UINT8)(Saved ^ (1 + mRandom() % 255));
          const INTN Expected = CompareBytes(First.Start(), Second.Start(), Length);
          ASSERT_EQ(CompareMem(First.Start(), Second.Start(), Length), Expected)
              << "length " << Length << " position " << Position;
          ASSERT_EQ(CompareMem(Second.Start(), First.Start(), Length), -Expected);
          Second.Start()[Position] = Saved;
        }
      }
    }
  }
}

// The difference is taken on unsigned bytes: 0x80 - 0x01, whatever the alignment.
TEST(CompareMemTest, LastByteDifferenceIsUnsigned) {
  for (UINTN SecondOffset : {3, 4, 11}) {
    Area First(3, 40);
    Area Second(SecondOffset, 40);
    MoveBytes(Second.Start(), First.Start(), 40);
    First.Start()[39] = 0x80;
    Second.Start()[39] = 0x01;
    EXPECT_EQ(CompareMem(First.Start(), Second.Start(), 40), 127);
    EXPECT_EQ(CompareMem(Second.Start(), First.Start(), 40), -127);
  }
}

TEST(GuidTest, CopyAndCompareAtAnyAlignment) {
  const GUID Guid = {0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};
  std::vector<UINT8> Packed(40, 0xEE);
  GUID *Unaligned = reinterpret_cast<GUID *>(Packed.data() + 3);
  EXPECT_EQ(AssignGuid(Unaligned, &Guid), Unaligned);
  EXPECT_EQ(std::memcmp(Packed.data() + 3, &Guid, sizeof (GUID)), 0);
  EXPECT_EQ(Packed[2], 0xEE);
  EXPECT_EQ(Packed[19], 0xEE);
  EXPECT_TRUE(IsSameGuid(Unaligned, &Guid));

  GUID Other = Guid;
  Other.Data1 ^= 1;  // first word
  EXPECT_FALSE(IsSameGuid(&Guid, &Other));
  Other = Guid;
  Other.Data4[7] ^= 0x80;  // second word
  EXPECT_FALSE(IsSameGuid(&Guid, &Other));
}

TEST(GuidTest, NullStandsForTheZeroGuid) {
  const GUID Zero = {};
  GUID NotZero = {};
  NotZero.Data4[7] = 1;
  EXPECT_TRUE(GuidWordsEqual(&Zero, NULL));
  EXPECT_FALSE(GuidWordsEqual(&NotZero, NULL));
}

// ---- Assertions ---------------------------------------------------------------------------

std::string Literally(const std::string &Text) {
  std::string Pattern;
  for (char Char : Text) {
    if (std::strchr("\\^$.|?*+()[]{}", Char) != nullptr) {
      Pattern += '\\';
    }
    Pattern += Char;
  }
  return Pattern;
}

VOID *NearTop(UINTN Below) { return reinterpret_cast<VOID *>(MAX_ADDRESS - Below); }

UINT8 mCheckedBuffer[16];
GUID mCheckedGuid;

// Entry checks whose failure would touch memory the routine must not, each with the result a
// routine gives when the report returns (a debugger let it go).
struct StopCase {
  const char *Name;
  std::function<UINTN()> Call;
  const char *Expression;  // the first check that fails
  UINTN Neutral;
};

UINTN Value(const VOID *Pointer) { return reinterpret_cast<UINTN>(Pointer); }

const std::vector<StopCase> &StopCases() {
  UINT8 *const Buffer = mCheckedBuffer;
  GUID *const Guid = &mCheckedGuid;
  static const std::vector<StopCase> Cases = {
      {"CopyMem destination wraps", [=] { return Value(CopyMem(NearTop(7), Buffer, 9)); },
       "(Length - 1) <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)DestinationBuffer)", Value(NearTop(7))},
      {"CopyMem source wraps", [=] { return Value(CopyMem(Buffer, NearTop(7), 9)); },
       "(Length - 1) <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)SourceBuffer)", Value(Buffer)},
      {"SetMem wraps", [] { return Value(SetMem(NearTop(7), 9, 1)); },
       "(Length - 1) <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)Buffer)", Value(NearTop(7))},
      {"SetMem16 NULL", [] { return Value(SetMem16(NULL, 2, 1)); }, "Buffer != ((void *) 0)", 0},
      {"SetMem32 NULL", [] { return Value(SetMem32(NULL, 4, 1)); }, "Buffer != ((void *) 0)", 0},
      {"SetMem64 NULL", [] { return Value(SetMem64(NULL, 8, 1)); }, "Buffer != ((void *) 0)", 0},
      {"SetMem64 wraps", [] { return Value(SetMem64(NearTop(7), 16, 1)); },
       "(Length - 1) <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)Buffer)", Value(NearTop(7))},
      {"ZeroMem NULL", [] { return Value(ZeroMem(NULL, 1)); }, "Buffer != ((void *) 0)", 0},
      {"ZeroMem wraps", [] { return Value(ZeroMem(NearTop(7), 9)); },
       "Length <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)Buffer + 1)", Value(NearTop(7))},
      {"CompareMem NULL destination", [=] { return static_cast<UINTN>(CompareMem(NULL, Buffer, 1)); },
       "DestinationBuffer != ((void *) 0)", 0},
      {"CompareMem NULL source", [=] { return static_cast<UINTN>(CompareMem(Buffer, NULL, 1)); },
       "SourceBuffer != ((void *) 0)", 0},
      {"CompareMem destination wraps", [=] { return static_cast<UINTN>(CompareMem(NearTop(7), Buffer, 9)); },
       "(Length - 1) <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)DestinationBuffer)", 0},
      {"CompareMem source wraps", [=] { return static_cast<UINTN>(CompareMem(Buffer, NearTop(7), 9)); },
       "(Length - 1) <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)SourceBuffer)", 0},
      {"AssignGuid NULL destination", [=] { return Value(AssignGuid(NULL, Guid)); },
       "DestinationGuid != ((void *) 0)", 0},
      {"AssignGuid NULL source", [=] { return Value(AssignGuid(Guid, NULL)); }, "SourceGuid != ((void *) 0)",
       Value(Guid)},
      {"IsSameGuid NULL first", [=] { return static_cast<UINTN>(IsSameGuid(NULL, Guid)); },
       "Guid1 != ((void *) 0)", FALSE},
      {"IsSameGuid NULL second", [=] { return static_cast<UINTN>(IsSameGuid(Guid, NULL)); },
       "Guid2 != ((void *) 0)", FALSE},
  };
  return Cases;
}

// Without a debugger the assertion stops the image before the body runs.
TEST(MemoryAssertionDeathTest, ChecksStopBeforeTheBodyRuns) {
  for (const StopCase &Case : StopCases()) {
    SCOPED_TRACE(Case.Name);
    EXPECT_EXIT(Case.Call(), testing::ExitedWithCode(kHostAssertionExitCode),
                "ASSERT \\[MemoryLibTest\\] .*\\([0-9]+\\): " + Literally(Case.Expression) + "\r?\n");
  }
}

// With one, the routine reports once and returns its neutral result without touching memory
// (a wrapped or NULL access would end the test run).
TEST(MemoryAssertionTest, ReleasedChecksReturnWithoutTouchingMemory) {
  std::memset(mCheckedBuffer, 0x5A, sizeof(mCheckedBuffer));
  std::memset(&mCheckedGuid, 0xA5, sizeof(mCheckedGuid));
  for (const StopCase &Case : StopCases()) {
    SCOPED_TRACE(Case.Name);
    ScopedAssertCapture Capture;
    EXPECT_EQ(Case.Call(), Case.Neutral);
    EXPECT_EQ(Capture.Expressions(), std::vector<std::string>{Case.Expression});
  }
  EXPECT_EQ(std::vector<UINT8>(mCheckedBuffer, mCheckedBuffer + sizeof(mCheckedBuffer)),
            std::vector<UINT8>(sizeof(mCheckedBuffer), 0x5A));
  const UINT8 *Guid = reinterpret_cast<const UINT8 *>(&mCheckedGuid);
  EXPECT_EQ(std::vector<UINT8>(Guid, Guid + sizeof(GUID)), std::vector<UINT8>(sizeof(GUID), 0xA5));
}

// With a debugger attached the misaligned and ragged fills report and then go on, filling
// the whole values that fit.
TEST(MemoryAssertionTest, AlignmentAndLengthChecksOfTheWiderFills) {
  alignas(8) UINT8 Buffer[24] = {};
  {
    ScopedAssertCapture Capture;
    SetMem16(Buffer + 1, 4, 0x2211);
    EXPECT_EQ(Capture.Expressions(), std::vector<std::string>{"(((UINTN)Buffer) & (sizeof (Value) - 1)) == 0"});
  }
  {
    ScopedAssertCapture Capture;
    SetMem32(Buffer + 8, 6, 0x44332211);
    EXPECT_EQ(Capture.Expressions(), std::vector<std::string>{"(Length & (sizeof (Value) - 1)) == 0"});
  }
  const UINT8 Expected[24] = {0, 0x11, 0x22, 0x11, 0x22, 0, 0, 0, 0x11, 0x22, 0x33, 0x44};
  EXPECT_EQ(std::memcmp(Buffer, Expected, sizeof (Buffer)), 0);
}

// A length of 0 does nothing and checks nothing; CompareMem also returns at once for the
// same buffer twice.
TEST(MemoryAssertionTest, NothingIsCheckedWhenThereIsNothingToDo) {
  ScopedAssertCapture Capture;
  EXPECT_EQ(CopyMem(NearTop(0), NearTop(3), 0), NearTop(0));
  EXPECT_EQ(SetMem(NearTop(0), 0, 1), NearTop(0));
  EXPECT_EQ(SetMem16(NULL, 0, 1), nullptr);
  EXPECT_EQ(SetMem32(NearTop(0), 0, 1), NearTop(0));
  EXPECT_EQ(SetMem64(NULL, 0, 1), nullptr);
  EXPECT_EQ(ZeroMem(NULL, 0), nullptr);
  EXPECT_EQ(CompareMem(NULL, NULL, 0), 0);
  EXPECT_EQ(CompareMem(NULL, NULL, 16), 0);
  EXPECT_EQ(Capture.Count(), 0u);
}

}  // namespace
