// The French Unicode collation: a real case fold beyond Latin-1 and the order of a French
// dictionary (letters, then accents read from the end of the word).
#include "Collation.h"
#include "CollationInternal.h"

#include "Platform/Core/SystemTable.h"

namespace {

// One run of the simple case folding (Unicode CaseFolding.txt, status C and S): the characters
// First, First + Stride, ... up to Last fold to themselves + Delta.  FoldOnly runs have no way
// back (the long s folds to s, but s upper-cases to S).
struct CASE_RUN {
  CHAR16 First;
  CHAR16 Last;
  INT32 Delta;
  UINT8 Stride;
  bool FoldOnly;
};

constexpr CASE_RUN kCaseRuns[] = {
  {0x0041, 0x005A, 0x20, 1, false},   // Basic Latin
  {0x00B5, 0x00B5, 0x307, 1, true},   // micro sign to Greek mu
  {0x00C0, 0x00D6, 0x20, 1, false},   // Latin-1
  {0x00D8, 0x00DE, 0x20, 1, false},
  {0x0100, 0x012F, 1, 2, false},      // Latin Extended-A: upper case at even codes ...
  {0x0132, 0x0137, 1, 2, false},
  {0x0139, 0x0148, 1, 2, false},      // ... then at odd codes
  {0x014A, 0x0177, 1, 2, false},
  {0x0178, 0x0178, -0x79, 1, false},  // Y with diaeresis to 0xFF
  {0x0179, 0x017E, 1, 2, false},
  {0x017F, 0x017F, -0x10C, 1, true},  // long s
  {0x0386, 0x0386, 38, 1, false},     // Greek with tonos
  {0x0388, 0x038A, 37, 1, false},
  {0x038C, 0x038C, 64, 1, false},
  {0x038E, 0x038F, 63, 1, false},
  {0x0391, 0x03A1, 0x20, 1, false},   // Greek
  {0x03A3, 0x03AB, 0x20, 1, false},
  {0x03C2, 0x03C2, 1, 1, true},       // final sigma
  {0x03D8, 0x03EF, 1, 2, false},      // archaic Greek and Coptic
  {0x0400, 0x040F, 0x50, 1, false},   // Cyrillic
  {0x0410, 0x042F, 0x20, 1, false},
  {0x0460, 0x0481, 1, 2, false},
  {0x048A, 0x04BF, 1, 2, false},
};

bool InRun(const CASE_RUN &Run, INT32 Char) {
  return Char >= Run.First && Char <= Run.Last && (Char - Run.First) % Run.Stride == 0;
}

// Base letters of the folded Latin-1 and Latin Extended-A letters (0xC0 to 0x17F, upper case
// included): '.' keeps the character itself, '*' marks a ligature spelled out by kLigatures.
constexpr char kLatin1Bases[] = "aaaaaa*ceeeeiiiidnooooo.ouuuuy.*aaaaaa*ceeeeiiiidnooooo.ouuuuy.y";
constexpr char kLatinABases[] =
  "aaaaaaccccccccddddeeeeeeeeeegggggggghhhhiiiiiiiiii**jjkkkllllllllllnnnnnnnnnoooooo**rrrrrrssssssssttttttuuuuuuuuuuuuwwyyyzzzzzzs";
static_assert(sizeof(kLatin1Bases) == 0x40 + 1 && sizeof(kLatinABases) == 0x80 + 1);

struct LIGATURE {
  CHAR16 Char;  // folded
  const char *Letters;
};
constexpr LIGATURE kLigatures[] = {{0x00E6, "ae"}, {0x00DF, "ss"}, {0x0133, "ij"}, {0x0153, "oe"}};

// The letters Char (folded) is filed under: one base letter, a spelled-out ligature, or NULL
// when the character is its own letter.
const char *BaseLetters(CHAR16 Char, char *One) {
  char Base = '.';
  if (Char >= 0xC0 && Char < 0x100) {
    Base = kLatin1Bases[Char - 0xC0];
  } else if (Char >= 0x100 && Char < 0x180) {
    Base = kLatinABases[Char - 0x100];
  }
  if (Base == '.') {
    return nullptr;
  }
  if (Base != '*') {
    One[0] = Base;
    One[1] = 0;
    return One;
  }
  for (const LIGATURE &Ligature : kLigatures) {
    if (Ligature.Char == Char) {
      return Ligature.Letters;
    }
  }
  return nullptr;
}

// The primary keys of a string, one at a time: folded characters with accents set aside and
// ligatures spelled out.  0 at the end.
struct PRIMARY_KEYS {
  const CHAR16 *Next;
  const char *Pending = nullptr;
  char One[2] = {};

  CHAR16 Take() {
    if (Pending != nullptr && *Pending != 0) {
      return static_cast<CHAR16>(*Pending++);
    }
    if (*Next == 0) {
      return 0;
    }
    const CHAR16 Folded = CollationFoldCase(*Next++);
    Pending = BaseLetters(Folded, One);
    return Pending == nullptr ? Folded : static_cast<CHAR16>(*Pending++);
  }
};

// 0 for a character filed as itself, else the folded character: what an accent adds.
INT32 AccentWeight(CHAR16 Char) {
  const CHAR16 Folded = CollationFoldCase(Char);
  char One[2];
  return BaseLetters(Folded, One) == nullptr ? 0 : Folded;
}

UINTN Length(const CHAR16 *String) {
  UINTN Count = 0;
  while (String[Count] != 0) {
    Count++;
  }
  return Count;
}

INTN EFIAPI StriColl(EFI_UNICODE_COLLATION_PROTOCOL *This, const CHAR16 *S1, const CHAR16 *S2) {
  PRIMARY_KEYS Keys1{S1};
  PRIMARY_KEYS Keys2{S2};
  for (;;) {
    const CHAR16 Key1 = Keys1.Take();
    const CHAR16 Key2 = Keys2.Take();
    if (Key1 != Key2) {
      return static_cast<INTN>(Key1) - static_cast<INTN>(Key2);
    }
    if (Key1 == 0) {
      break;
    }
  }
  // The same letters: a spelled-out ligature comes before the ligature itself ...
  const UINTN Length1 = Length(S1);
  const UINTN Length2 = Length(S2);
  if (Length1 != Length2) {
    return Length1 > Length2 ? -1 : 1;
  }
  // ... and the last accent that differs decides.
  for (UINTN Index = Length1; Index-- > 0;) {
    const INT32 Weight1 = AccentWeight(S1[Index]);
    const INT32 Weight2 = AccentWeight(S2[Index]);
    if (Weight1 != Weight2) {
      return Weight1 - Weight2;
    }
  }
  for (UINTN Index = 0; Index < Length1; Index++) {
    const INT32 Difference = CollationFoldCase(S1[Index]) - CollationFoldCase(S2[Index]);
    if (Difference != 0) {
      return Difference;
    }
  }
  return 0;
}

BOOLEAN EFIAPI MetaiMatch(EFI_UNICODE_COLLATION_PROTOCOL *This, const CHAR16 *String, const CHAR16 *Pattern) {
  return CollationMatch(String, Pattern, CollationFoldToUpper);
}

VOID EFIAPI StrLwr(EFI_UNICODE_COLLATION_PROTOCOL *This, CHAR16 *Str) {
  for (; *Str != 0; Str++) {
    *Str = CollationFoldCase(*Str);
  }
}

VOID EFIAPI StrUpr(EFI_UNICODE_COLLATION_PROTOCOL *This, CHAR16 *Str) {
  for (; *Str != 0; Str++) {
    *Str = CollationFoldToUpper(*Str);
  }
}

CHAR8 mLanguages[] = "fr";

EFI_UNICODE_COLLATION_PROTOCOL mFrenchCollation2 = {StriColl,          MetaiMatch,        StrLwr, StrUpr,
                                                    CollationFatToStr, CollationStrToFat, mLanguages};

}  // namespace

CHAR16 CollationFoldCase(CHAR16 Char) {
  for (const CASE_RUN &Run : kCaseRuns) {
    if (InRun(Run, Char)) {
      return static_cast<CHAR16>(Char + Run.Delta);
    }
  }
  return Char;
}

CHAR16 CollationFoldToUpper(CHAR16 Char) {
  const CHAR16 Folded = CollationFoldCase(Char);
  for (const CASE_RUN &Run : kCaseRuns) {
    if (!Run.FoldOnly && InRun(Run, Folded - Run.Delta)) {
      return static_cast<CHAR16>(Folded - Run.Delta);
    }
  }
  return Char;
}

EFI_UNICODE_COLLATION_PROTOCOL *PlatformFrenchCollation2() { return &mFrenchCollation2; }

EFI_STATUS PlatformInstallFrenchCollation(EFI_HANDLE *Handle) {
  EFI_BOOT_SERVICES *BootServices = PlatformBootServices();
  if (BootServices == nullptr || Handle == nullptr) {
    return EFI_NOT_READY;
  }
  return BootServices->InstallProtocolInterface(Handle, &gEfiUnicodeCollation2ProtocolGuid, EFI_NATIVE_INTERFACE,
                                                &mFrenchCollation2);
}

EFI_STATUS PlatformUninstallFrenchCollation(EFI_HANDLE Handle) {
  EFI_BOOT_SERVICES *BootServices = PlatformBootServices();
  if (BootServices == nullptr) {
    return EFI_NOT_READY;
  }
  return BootServices->UninstallProtocolInterface(Handle, &gEfiUnicodeCollation2ProtocolGuid, &mFrenchCollation2);
}
