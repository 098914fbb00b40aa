// FAT names: case folding for comparing names without case (Unicode's simple uppercase
// mapping, from the generated FatUpcaseTable.h), short (8.3) names with their
// lower-case flags, the generation of a unique short name for a long one, and labels.
#include "FatInternal.h"
#include "FatUpcaseTable.h"

#include <algorithm>
#include <iterator>

namespace {

// Code page 437, the OEM character set of short names: bytes 0x80-0xFF.
constexpr CHAR16 kCodePage437High[128] = {
  0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
  0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
  0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
  0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
  0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
  0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
  0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
  0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
  0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
  0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

// Characters a short name may hold besides letters and digits.
bool IsShortSpecial(CHAR16 Char) {
  // The dot and the blank are not in this set, so the callers that accept either one test for it
  // themselves before they ask IsShortChar.
  for (const char *P = "!#$%&'()-@^_`{}~"; *P != '\0'; P++) {
    if (Char == static_cast<CHAR16>(*P)) {
      return true;
    }
  }
  return false;
}

bool IsAsciiLetter(CHAR16 Char) { return (Char >= 'a' && Char <= 'z') || (Char >= 'A' && Char <= 'Z'); }
bool IsAsciiLower(CHAR16 Char) { return Char >= 'a' && Char <= 'z'; }

// Accepts ASCII only. A code page 437 letter such as U+00C7 is refused, although
// FatShortNameToString can show one that is already on the disk.
bool IsShortChar(CHAR16 Char) {
  return IsAsciiLetter(Char) || (Char >= '0' && Char <= '9') || IsShortSpecial(Char);
}

// The case flag of one part of a name that fits a short name: FALSE when the part mixes case.
bool PartCase(const std::u16string &Part, UINT8 LowerFlag, UINT8 *Flags) {
  // A part without letters, such as "123" or an empty extension, sets neither variable and so
  // passes with no flag. "readme" sets LowerFlag, "README" leaves it clear, and "Readme" is
  // refused because one flag cannot describe it.
  bool Lower = false;
  bool Upper = false;
  for (CHAR16 Char : Part) {
    Lower = Lower || IsAsciiLower(Char);
    Upper = Upper || (IsAsciiLetter(Char) && !IsAsciiLower(Char));
  }
  if (Lower && Upper) {
    return false;
  }
  *Flags |= Lower ? LowerFlag : 0;
  return true;
}

// Writes exactly Width bytes: a shorter Part is padded with blanks and a longer one is cut, so
// "GZ" in a width of 3 becomes "GZ ".
void PutPart(const std::string &Part, UINT8 *Out, UINTN Width) {
  for (UINTN Index = 0; Index < Width; Index++) {
    Out[Index] = Index < Part.size() ? static_cast<UINT8>(Part[Index]) : ' ';
  }
}

// The length is given because the eleven bytes have no terminator. The padding blanks are part of
// the key, so a lookup must use the full padded form.
std::string ShortKey(const UINT8 Short[11]) { return std::string(reinterpret_cast<const char *>(Short), 11); }

// Hashes the upper-cased characters, so names that differ in case alone get the same value. The
// 32-bit product wraps by design of unsigned arithmetic, and the upper half is folded into the
// lower so that both halves affect the 16 bits returned.
UINT16 NameHash(const std::u16string &Name) {
  UINT32 Hash = 2166136261u;
  for (CHAR16 Char : Name) {
    Hash = (Hash ^ FatUpcase(Char)) * 16777619u;
  }
  return static_cast<UINT16>(Hash ^ (Hash >> 16));
}

}  // namespace

CHAR16 FatOemToUnicode(UINT8 Byte) { return Byte < 0x80 ? Byte : kCodePage437High[Byte - 0x80]; }

CHAR16 FatUpcase(CHAR16 C) {
  // ASCII is answered without the table; 'a' (97) becomes 'A' (65).
  if (C < 0x80) {
    return (C >= 'a' && C <= 'z') ? static_cast<CHAR16>(C - 32) : C;
  }
  // The last run that starts at or before C.
  const FAT_UPCASE_RUN *Run = std::upper_bound(std::begin(kFatUpcaseRuns), std::end(kFatUpcaseRuns), C,
                                               [](CHAR16 Char, const FAT_UPCASE_RUN &R) { return Char < R.First; });
  // No run starts at or before C, so there is no earlier run to step back to. The search relies on
  // the runs being sorted by First.
  if (Run == std::begin(kFatUpcaseRuns)) {
    return C;
  }
  Run--;
  // A run covers each Step-th character from First to Last. With a Step of 2, First and First + 2
  // are mapped, while First + 1 is returned unchanged.
  if (C > Run->Last || (C - Run->First) % Run->Step != 0) {
    return C;
  }
  return static_cast<CHAR16>(C + Run->Delta);
}

std::u16string FatUpcaseString(const std::u16string &Name) {
  std::u16string Upper(Name);
  for (CHAR16 &Char : Upper) {
    Char = FatUpcase(Char);
  }
  return Upper;
}

std::u16string FatTrimName(const std::u16string &Name) {
  // These two are path components in their own right; the loop below would trim them to nothing.
  if (Name == u"." || Name == u"..") {
    return Name;
  }
  UINTN Length = Name.size();
  // "a. ." becomes "a", and a name of blanks and dots alone, such as "...", becomes empty, which
  // FatIsValidLongName then refuses.
  while (Length > 0 && (Name[Length - 1] == ' ' || Name[Length - 1] == '.')) {
    Length--;
  }
  return Name.substr(0, Length);
}

bool FatIsValidLongName(const std::u16string &Name) {
  // The length is counted in UTF-16 units, so a character outside the basic plane counts as two.
  if (Name.empty() || Name.size() > kFatMaxNameLength || Name == u"." || Name == u"..") {
    return false;
  }
  for (CHAR16 Char : Name) {
    if (Char < 0x20 || Char == '"' || Char == '*' || Char == '/' || Char == ':' || Char == '<' || Char == '>' ||
        Char == '?' || Char == '\\' || Char == '|') {
      return false;
    }
  }
  return true;
}

std::u16string FatShortNameToString(const UINT8 Name[11], UINT8 CaseFlags) {
  auto Part = [](const UINT8 *Bytes, UINTN Width, bool Lower) {
    UINTN Length = Width;
    // Strips the padding from the end only; a blank between other characters stays part of the
    // name.
    while (Length > 0 && Bytes[Length - 1] == ' ') {
      Length--;
    }
    std::u16string Text;
    for (UINTN Index = 0; Index < Length; Index++) {
      UINT8 Byte = Bytes[Index];
      CHAR16 Char = FatOemToUnicode(Byte);
      Text.push_back(Lower && Char >= 'A' && Char <= 'Z' ? static_cast<CHAR16>(Char + 32) : Char);
    }
    return Text;
  };
  // Name is const, so the first byte is replaced in a copy.
  UINT8 Base[8];
  for (UINTN Index = 0; Index < 8; Index++) {
    Base[Index] = Name[Index];
  }
  if (Base[0] == 0x05) {  // a name whose first byte really is 0xE5
    Base[0] = 0xE5;
  }
  std::u16string Text = Part(Base, 8, (CaseFlags & kFatCaseLowerBase) != 0);
  std::u16string Ext = Part(Name + 8, 3, (CaseFlags & kFatCaseLowerExt) != 0);
  // The dot is not stored on disk and is added only before a non-empty extension. "README  TXT"
  // with kFatCaseLowerBase alone gives "readme.TXT".
  if (!Ext.empty()) {
    Text += u'.';
    Text += Ext;
  }
  return Text;
}

bool FatNameFitsShort(const std::u16string &Name, UINT8 Short[11], UINT8 *CaseFlags) {
  // Without a dot the position is npos, and substr then takes the whole name as the base.
  UINTN Dot = Name.find(u'.');
  std::u16string Base = Name.substr(0, Dot);
  std::u16string Ext = Dot == std::u16string::npos ? std::u16string() : Name.substr(Dot + 1);
  // Refuses ".txt" (no base), "a.b.c" (second dot) and "name." (nothing after the dot), since the
  // 8.3 form could not give these names back unchanged.
  if (Base.empty() || Base.size() > 8 || Ext.size() > 3 || Ext.find(u'.') != std::u16string::npos ||
      (Dot != std::u16string::npos && Ext.empty())) {
    return false;
  }
  for (CHAR16 Char : Name) {
    if (Char != '.' && !IsShortChar(Char)) {
      return false;
    }
  }
  // Short and CaseFlags are written after the last check, so a FALSE result leaves the caller's
  // buffers untouched.
  UINT8 Flags = 0;
  if (!PartCase(Base, kFatCaseLowerBase, &Flags) || !PartCase(Ext, kFatCaseLowerExt, &Flags)) {
    return false;
  }
  std::string B;
  std::string E;
  for (CHAR16 Char : Base) {
    B.push_back(static_cast<char>(FatUpcase(Char)));
  }
  for (CHAR16 Char : Ext) {
    E.push_back(static_cast<char>(FatUpcase(Char)));
  }
  // "readme.TXT" ends up as "README  TXT" with kFatCaseLowerBase set and kFatCaseLowerExt clear.
  PutPart(B, Short, 8);
  PutPart(E, Short + 8, 3);
  *CaseFlags = Flags;
  return true;
}

void FatGenerateShortName(const std::u16string &Name, const std::unordered_map<std::string, UINT32> &Taken,
                          UINT8 Short[11]) {
  // The basis: upper case, no blanks or leading dots, base before the last dot and
  // extension after it; a character a short name cannot hold becomes "_".
  std::u16string Upper = FatUpcaseString(Name);
  // For a name made of dots alone this is npos: the loop below does not run and the base falls
  // back to "_".
  UINTN Start = Upper.find_first_not_of(u'.');
  UINTN LastDot = Upper.rfind(u'.');
  // A last dot among the leading ones separates no extension: ".profile" has the base "PROFILE"
  // and an empty extension.
  if (LastDot != std::u16string::npos && LastDot < Start) {
    LastDot = std::u16string::npos;
  }
  // Lossy records that the basis dropped or replaced something. Such a name always gets a numeric
  // tail, even when its basis is not taken.
  bool Lossy = Start != 0;
  std::string Base;
  std::string Ext;
  for (UINTN Index = Start; Index < Upper.size(); Index++) {
    CHAR16 Char = Upper[Index];
    bool InExt = LastDot != std::u16string::npos && Index > LastDot;
    if (Char == ' ' || Char == '.') {
      // The one dot that splits base and extension is the only character skipped without loss.
      Lossy = Lossy || Char == ' ' || Index != LastDot;
      continue;
    }
    std::string &Part = InExt ? Ext : Base;
    // "My File.tar.gz" fills the base with "MYFILETA", drops the "R", and keeps "GZ" as the
    // extension.
    if (Part.size() >= (InExt ? 3u : 8u)) {
      Lossy = true;
      continue;
    }
    bool Fits = Char < 0x80 && IsShortChar(Char);
    Lossy = Lossy || !Fits;
    Part.push_back(Fits ? static_cast<char>(Char) : '_');
  }
  if (Base.empty()) {
    Base = '_';
    Lossy = true;
  }
  // The extension stays the same for each candidate below; the tail changes the base alone.
  PutPart(Ext, Short + 8, 3);
  // A name that only differs from its basis in case keeps the basis as it is.
  if (!Lossy) {
    PutPart(Base, Short, 8);
    if (Taken.find(ShortKey(Short)) == Taken.end()) {
      return;
    }
  }
  // "NAME~1" to "NAME~4"; then two characters, four hex digits of a hash and "~n", so that
  // a directory of many similar names does not try every number in turn.
  char Hash[5];
  static const char Hex[] = "0123456789ABCDEF";
  UINT16 Value = NameHash(Name);
  // The highest digit comes first: 0x1A2F becomes "1A2F".
  for (int Digit = 0; Digit < 4; Digit++) {
    Hash[Digit] = Hex[(Value >> (12 - 4 * Digit)) & 0xF];
  }
  Hash[4] = '\0';
  for (UINT32 Number = 1; Number < 1000000; Number++) {
    // The count restarts at 1 for the hashed form, so the fifth try ends in "~1" again but with a
    // different prefix.
    std::string Tail = '~' + std::to_string(Number <= 4 ? Number : Number - 4);
    std::string Prefix = Number <= 4 ? Base : Base.substr(0, 2) + Hash;
    // The prefix gives way to the tail: "MYFILETA" with "~1" becomes "MYFILE~1", and a
    // three-character tail such as "~10" leaves five characters.
    Prefix = Prefix.substr(0, 8 - Tail.size());
    PutPart(Prefix + Tail, Short, 8);
    if (Taken.find(ShortKey(Short)) == Taken.end()) {
      return;
    }
  }
}

UINT8 FatShortNameChecksum(const UINT8 Short[11]) {
  UINT8 Sum = 0;
  for (UINTN Index = 0; Index < 11; Index++) {
    // Rotates the sum right by one bit, then adds the next byte modulo 256. A sum of 0x03 rotates
    // to 0x81. The order of the bytes therefore matters, and the padding blanks count too.
    Sum = static_cast<UINT8>(((Sum & 1) ? 0x80 : 0) + (Sum >> 1) + Short[Index]);
  }
  return Sum;
}

bool FatLabelFromString(const std::u16string &Label, UINT8 Out[11]) {
  UINTN Length = Label.size();
  // Trailing blanks are dropped before the length is tested, since the result is padded with
  // blanks anyway.
  while (Length > 0 && Label[Length - 1] == ' ') {
    Length--;
  }
  if (Length > 11) {
    return false;
  }
  for (UINTN Index = 0; Index < 11; Index++) {
    if (Index >= Length) {
      Out[Index] = ' ';
      continue;
    }
    CHAR16 Char = FatUpcase(Label[Index]);
    // A blank may stand inside a label but not first, and a dot is refused. "my disk" becomes "MY
    // DISK" and four blanks; an empty label becomes eleven blanks. Out may be partly written when
    // FALSE is returned.
    if (!(Char < 0x80 && (IsShortChar(Char) || (Char == ' ' && Index > 0)))) {
      return false;
    }
    Out[Index] = static_cast<UINT8>(Char);
  }
  return true;
}
