// String packages (UEFI 2.10, 33.3.6): the decoder of every string block type, SCSU text
// included, and the encoder the database uses after a string was added or changed.
#include "StringPackage.h"

#include "Platform/Core/LittleEndian.h"

namespace {

// Turns the bytes of a string package into an HII_STRING_PACKAGE and back. DecodeStringPackage
// checks the header, then BLOCK_DECODER walks the blocks and appends one entry per string id, so
// that an id is its index plus 1. Texts come in through ScsuDecode or ReadUcs2, and fonts go into
// a table that strings refer to by font id. EncodeStringPackage writes the entries in a plainer
// form: fonts first, then UCS-2 texts, with skips for ids without a text. Both directions build a
// local result and hand it over only on success.
constexpr UINTN kHeaderFixedSize = offsetof(EFI_HII_STRING_PACKAGE_HDR, Language);
// The package length has 24 bits in the header, so this is both the size limit and the mask that
// separates the length from the type.
constexpr UINT32 kMaxPackageLength = 0xFFFFFF;
constexpr UINT32 kMaxStringId = 0xFFFF;

void Put8(std::vector<UINT8> *Bytes, UINT8 Value) { Bytes->push_back(Value); }
// Low byte first, whatever the byte order of the processor: 0x1234 becomes 34 12.
void Put16(std::vector<UINT8> *Bytes, UINT16 Value) {
  Bytes->push_back(static_cast<UINT8>(Value));
  Bytes->push_back(static_cast<UINT8>(Value >> 8));
}
void Put32(std::vector<UINT8> *Bytes, UINT32 Value) {
  Put16(Bytes, static_cast<UINT16>(Value));
  Put16(Bytes, static_cast<UINT16>(Value >> 16));
}
void PutText(std::vector<UINT8> *Bytes, const std::u16string &Text) {
  for (CHAR16 Char : Text) {
    Put16(Bytes, Char);
  }
  Put16(Bytes, 0);
}

// ---- SCSU (Unicode Technical Standard #6) ----------------------------------------------------

// The window offset a window-defining byte selects; false for the reserved bytes.
bool WindowOffset(UINT8 Byte, UINT32 *Offset) {
  // Indexed by Byte - 0xF9, so the seven entries cover exactly 0xF9 to 0xFF.
  static constexpr UINT32 kSpecial[] = {0x00C0, 0x0250, 0x0370, 0x0530, 0x3040, 0x30A0, 0xFF60};
  if (Byte == 0 || (Byte >= 0xA8 && Byte <= 0xF8)) {
    return false;
  }
  // The lower range reaches U+33FF in half-blocks of 128. The next one jumps ahead: 0x68 gives
  // 0x3400 + 0xAC00 = 0xE000, so no window starts between U+3400 and U+DFFF.
  if (Byte < 0x68) {
    *Offset = Byte * 0x80u;
  } else if (Byte < 0xA8) {
    *Offset = Byte * 0x80u + 0xAC00;
  } else {
    *Offset = kSpecial[Byte - 0xF9];
  }
  return true;
}

// An extended window (SDX, UDX): the window number in the top 3 bits, the offset above
// U+10000 in 128-character steps in the other 13.
UINTN DefineExtended(UINT8 High, UINT8 Low, UINT32 *Dynamic) {
  // High 0x61 and Low 0x02 select window 3 at 0x10000 + (0x102 << 7) = 0x18100. The largest offset
  // is 0x10FF80, whose 128 characters end exactly at U+10FFFF.
  const UINTN Window = High >> 5;
  Dynamic[Window] = 0x10000 + (((static_cast<UINT32>(High & 0x1F) << 8) | Low) << 7);
  return Window;
}

// Characters above U+FFFF become a surrogate pair: 0x1F600 leaves 0xF600, which splits into 0xD83D
// and 0xDE00.
void AppendCodePoint(std::u16string *Out, UINT32 CodePoint) {
  if (CodePoint < 0x10000) {
    Out->push_back(static_cast<CHAR16>(CodePoint));
    return;
  }
  CodePoint -= 0x10000;
  Out->push_back(static_cast<CHAR16>(0xD800 + (CodePoint >> 10)));
  Out->push_back(static_cast<CHAR16>(0xDC00 + (CodePoint & 0x3FF)));
}

}  // namespace

// The first eight are fixed for a whole text; the last eight are only starting values, which a
// text may redefine.
const std::array<CHAR16, 16> kScsuDefaultWindows = {
  0x0000, 0x0080, 0x0100, 0x0300, 0x2000, 0x2080, 0x2100, 0x3000,   // static
  0x0080, 0x00C0, 0x0400, 0x0600, 0x0900, 0x3040, 0x30A0, 0xFF00};  // dynamic

// Succeeds only when a terminator is found before End; *Used then counts the bytes up to and
// including it. On failure *Used is not set and *Out may hold part of the text. With the default
// windows, 12 B0 selects dynamic window 2 and gives 0x0400 + 0x30 = U+0430.
bool ScsuDecode(const UINT8 *Text, const UINT8 *End, const std::array<CHAR16, 16> &Windows, std::u16string *Out,
                UINTN *Used) {
  // Local copies, so a window redefined in one text does not carry over to the next. They are 32
  // bits wide because extended windows start above U+FFFF.
  UINT32 Static[8];
  UINT32 Dynamic[8];
  for (UINTN Index = 0; Index < 8; Index++) {
    Static[Index] = Windows[Index];
    Dynamic[Index] = Windows[8 + Index];
  }
  UINTN Active = 0;
  bool UnicodeMode = false;
  const UINT8 *P = Text;
  auto Left = [&]() { return static_cast<UINTN>(End - P); };
  auto Finish = [&]() {
    *Used = static_cast<UINTN>(P - Text);
    return true;
  };
  Out->clear();
  while (P < End) {
    const UINT8 Byte = *P++;
    if (UnicodeMode) {
      // In Unicode mode the bytes 0xE0 to 0xF2 are tags, not the high half of a character.
      // Selecting or defining a window also returns to single-byte mode.
      if (Byte >= 0xE0 && Byte <= 0xE7) {  // UC0-UC7
        Active = Byte - 0xE0;
        UnicodeMode = false;
        continue;
      }
      if (Byte >= 0xE8 && Byte <= 0xEF) {  // UD0-UD7
        if (Left() < 1 || !WindowOffset(*P, &Dynamic[Byte - 0xE8])) {
          return false;
        }
        P++;
        Active = Byte - 0xE8;
        UnicodeMode = false;
        continue;
      }
      if (Byte == 0xF1) {  // UDX
        if (Left() < 2) {
          return false;
        }
        Active = DefineExtended(P[0], P[1], Dynamic);
        P += 2;
        UnicodeMode = false;
        continue;
      }
      if (Byte == 0xF2) {  // reserved
        return false;
      }
      UINT16 Char;
      // The quote is how a character whose high byte looks like a tag gets through: F0 E0 01 is
      // U+E001.
      if (Byte == 0xF0) {  // UQU: the next two bytes, whatever they look like
        if (Left() < 2) {
          return false;
        }
        Char = static_cast<UINT16>((P[0] << 8) | P[1]);
        P += 2;
      } else {
        if (Left() < 1) {
          return false;
        }
        // High byte first, unlike the UCS-2 blocks: 04 10 is U+0410.
        Char = static_cast<UINT16>((Byte << 8) | *P++);
      }
      // The terminator takes two bytes in this mode; a single zero byte is just the high half of a
      // character such as 00 41.
      if (Char == 0) {
        return Finish();
      }
      Out->push_back(Char);
      continue;
    }

    if (Byte >= 0x80) {
      AppendCodePoint(Out, Dynamic[Active] + (Byte - 0x80));
      continue;
    }
    if (Byte == 0) {
      return Finish();
    }
    // Tab, line feed and carriage return stand for themselves; the other bytes below 0x20 that get
    // this far are tags.
    if (Byte == 0x09 || Byte == 0x0A || Byte == 0x0D || Byte >= 0x20) {
      Out->push_back(Byte);
      continue;
    }
    // Zero was handled above, so Byte - 1 lies between 0 and 7. The quoted byte picks the table:
    // below 0x80 the static window, otherwise the dynamic one. 05 14 gives 0x2000 + 0x14 = U+2014
    // with the default windows, and Active does not change.
    if (Byte <= 0x08) {  // SQ0-SQ7: one character from a window, the mode stays
      if (Left() < 1) {
        return false;
      }
      const UINT8 Quoted = *P++;
      const UINT32 CodePoint = Quoted < 0x80 ? Static[Byte - 1] + Quoted : Dynamic[Byte - 1] + (Quoted - 0x80);
      if (CodePoint == 0) {
        return Finish();
      }
      AppendCodePoint(Out, CodePoint);
      continue;
    }
    // Inside this switch continue goes on with the next byte of the text; only 0x10 to 0x1F fall
    // out of it to the window tags below.
    switch (Byte) {
      case 0x0B:  // SDX
        if (Left() < 2) {
          return false;
        }
        Active = DefineExtended(P[0], P[1], Dynamic);
        P += 2;
        continue;
      case 0x0C:  // reserved
        return false;
      case 0x0E: {  // SQU
        if (Left() < 2) {
          return false;
        }
        const UINT16 Char = static_cast<UINT16>((P[0] << 8) | P[1]);
        P += 2;
        if (Char == 0) {
          return Finish();
        }
        Out->push_back(Char);
        continue;
      }
      case 0x0F:  // SCU
        UnicodeMode = true;
        continue;
      default:
        break;
    }
    if (Byte <= 0x17) {  // SC0-SC7
      Active = Byte - 0x10;
      continue;
    }
    // SD0-SD7
    if (Left() < 1 || !WindowOffset(*P, &Dynamic[Byte - 0x18])) {
      return false;
    }
    P++;
    Active = Byte - 0x18;
  }
  // The bytes ran out before a terminator.
  return false;
}

// Font ids are unique within Fonts, as both places that add a font look for its id first. The
// pointer is good only until Fonts changes.
const HII_FONT *HII_STRING_PACKAGE::FindFont(UINT8 Id) const {
  for (const HII_FONT &Font : Fonts) {
    if (Font.Id == Id) {
      return &Font;
    }
  }
  return nullptr;
}

// Reuses a font with the same size, style and name; otherwise it adds one under the lowest free id
// from 1 up. False means that all 256 ids are taken. FontName must be terminated.
bool HII_STRING_PACKAGE::FontIdFor(const EFI_FONT_INFO &Info, UINT8 *Id) {
  const std::u16string Name(Info.FontName);
  for (const HII_FONT &Font : Fonts) {
    if (Font.Size == Info.FontSize && Font.Style == Info.FontStyle && Font.Name == Name) {
      *Id = Font.Id;
      return true;
    }
  }
  for (UINTN Candidate = 1; Candidate <= 0x100; Candidate++) {
    const UINT8 Free = static_cast<UINT8>(Candidate);  // 0x100 wraps to identifier 0, tried last
    if (FindFont(Free) == nullptr) {
      Fonts.push_back(HII_FONT{Free, Info.FontSize, Info.FontStyle, Name});
      *Id = Free;
      return true;
    }
  }
  return false;
}

namespace {

// A terminated UCS-2 text at Offset that must end before End; *Used counts its bytes with the NUL.
bool ReadUcs2(const UINT8 *Base, UINTN Offset, UINTN End, std::u16string *Text, UINTN *Used) {
  const UINTN Start = Offset;
  Text->clear();
  // Offset must not start beyond End, or the unsigned difference would wrap. It moves only while
  // two bytes are left, so it cannot pass End; a single byte at the end is not read and the text
  // counts as unterminated.
  while (End - Offset >= sizeof(CHAR16)) {
    const CHAR16 Char = Read16(Base + Offset);
    Offset += sizeof(CHAR16);
    if (Char == 0) {
      *Used = Offset - Start;
      return true;
    }
    Text->push_back(Char);
  }
  return false;
}

// Walks the string blocks of one package; every read is checked against the package end.
class BLOCK_DECODER {
 public:
  BLOCK_DECODER(const UINT8 *Package, UINTN Length, HII_STRING_PACKAGE *Out)
      : mPackage(Package), mLength(Length), mOut(Out) {}

  // Each block moves Offset on by at least its type byte, so the walk ends even on damaged input.
  EFI_STATUS Run(UINTN Offset) {
    while (Offset < mLength) {
      const UINT8 Type = mPackage[Offset];
      if (Type == EFI_HII_SIBT_END) {
        return EFI_SUCCESS;
      }
      if (!Block(Type, &Offset)) {
        return EFI_INVALID_PARAMETER;
      }
    }
    return EFI_INVALID_PARAMETER;  // no END block inside the package
  }

 private:
  UINTN Left(UINTN Offset) const { return mLength - Offset; }

  // The new entry's id is the size after the push, which must still fit a 16-bit string id.
  bool Add(HII_STRING String) {
    if (mOut->Strings.size() >= kMaxStringId) {
      return false;
    }
    mOut->Strings.push_back(std::move(String));
    return true;
  }

  // The size never exceeds kMaxStringId, so the subtraction cannot wrap. A count of 0 changes
  // nothing.
  bool Skip(UINTN Count) {
    if (Count > kMaxStringId - mOut->Strings.size()) {
      return false;
    }
    mOut->Strings.resize(mOut->Strings.size() + Count);
    return true;
  }

  // Count texts from Offset; the block ends behind the last one.
  bool Texts(bool Scsu, bool HasFont, UINT8 FontId, UINTN Count, UINTN *Offset) {
    // Each text takes the next id. Texts added before a failure stay in mOut, which is harmless
    // because DecodeStringPackage then drops the whole result.
    for (UINTN Index = 0; Index < Count; Index++) {
      HII_STRING String;
      String.Present = true;
      String.HasFont = HasFont;
      String.FontId = FontId;
      UINTN Used = 0;
      // String blocks carry no byte length, so both readers are bounded by the end of the package
      // and the terminator alone tells where the next text starts.
      if (Scsu) {
        if (!ScsuDecode(mPackage + *Offset, mPackage + mLength, mOut->LanguageWindow, &String.Text, &Used)) {
          return false;
        }
      } else if (!ReadUcs2(mPackage, *Offset, mLength, &String.Text, &Used)) {
        return false;
      }
      *Offset += Used;
      if (!Add(std::move(String))) {
        return false;
      }
    }
    return true;
  }

  // Decodes the block at *Offset and moves *Offset behind it.
  bool Block(UINT8 Type, UINTN *Offset) {
    const UINTN At = *Offset;
    switch (Type) {
      case EFI_HII_SIBT_STRING_SCSU:
      case EFI_HII_SIBT_STRING_UCS2:
        *Offset = At + 1;
        return Texts(Type == EFI_HII_SIBT_STRING_SCSU, false, 0, 1, Offset);
      case EFI_HII_SIBT_STRING_SCSU_FONT:
      case EFI_HII_SIBT_STRING_UCS2_FONT:
        if (Left(At) < 2) {
          return false;
        }
        *Offset = At + 2;
        return Texts(Type == EFI_HII_SIBT_STRING_SCSU_FONT, true, mPackage[At + 1], 1, Offset);
      case EFI_HII_SIBT_STRINGS_SCSU:
      case EFI_HII_SIBT_STRINGS_UCS2:
        if (Left(At) < 3) {
          return false;
        }
        *Offset = At + 3;
        return Texts(Type == EFI_HII_SIBT_STRINGS_SCSU, false, 0, Read16(mPackage + At + 1), Offset);
      case EFI_HII_SIBT_STRINGS_SCSU_FONT:
      case EFI_HII_SIBT_STRINGS_UCS2_FONT:
        if (Left(At) < 4) {
          return false;
        }
        *Offset = At + 4;
        // The font id comes before the count here, so the count sits one byte later than in the
        // blocks without a font, and all texts share that font.
        return Texts(Type == EFI_HII_SIBT_STRINGS_SCSU_FONT, true, mPackage[At + 1], Read16(mPackage + At + 2),
                     Offset);
      case EFI_HII_SIBT_DUPLICATE: {
        if (Left(At) < 3) {
          return false;
        }
        const UINT16 Id = Read16(mPackage + At + 1);
        // Only an earlier string with a text can be repeated.
        if (Id == 0 || Id > mOut->Strings.size() || !mOut->Strings[Id - 1].Present) {
          return false;
        }
        *Offset = At + 3;
        // The copy takes the font along and is independent of its source: changing one id later
        // leaves the other alone.
        HII_STRING Copy = mOut->Strings[Id - 1];
        return Add(std::move(Copy));
      }
      case EFI_HII_SIBT_SKIP1:
        if (Left(At) < 2) {
          return false;
        }
        *Offset = At + 2;
        return Skip(mPackage[At + 1]);
      case EFI_HII_SIBT_SKIP2:
        if (Left(At) < 3) {
          return false;
        }
        *Offset = At + 3;
        return Skip(Read16(mPackage + At + 1));
      case EFI_HII_SIBT_EXT1:
        // A header cut off by the package end passes 0 as its length, which Extended rejects as
        // shorter than the header.
        return Extended(At, 3, Left(At) >= 3 ? mPackage[At + 2] : 0, Offset);
      case EFI_HII_SIBT_EXT2:
        return Extended(At, 4, Left(At) >= 4 ? Read16(mPackage + At + 2) : 0, Offset);
      case EFI_HII_SIBT_EXT4:
        return Extended(At, 6, Left(At) >= 6 ? Read32(mPackage + At + 2) : 0, Offset);
      default:
        return false;
    }
  }

  // An extended block of BlockLength bytes (header included).  Only FONT carries meaning here;
  // other extensions are passed over.
  bool Extended(UINTN At, UINTN HeaderSize, UINTN BlockLength, UINTN *Offset) {
    // The lower bound keeps the walk moving forward. Comparing with Left rather than adding to At
    // first keeps a huge EXT4 length from overflowing.
    if (BlockLength < HeaderSize || BlockLength > Left(At)) {
      return false;
    }
    *Offset = At + BlockLength;
    if (mPackage[At] != EFI_HII_SIBT_EXT2 || mPackage[At + 1] != EFI_HII_SIBT_FONT) {
      return true;
    }
    constexpr UINTN kNameOffset = offsetof(EFI_HII_SIBT_FONT_BLOCK, FontName);
    // Room for at least the name's terminator, so the fixed fields read below lie inside the
    // block.
    if (BlockLength < kNameOffset + sizeof(CHAR16)) {
      return false;
    }
    HII_FONT Font;
    Font.Id = mPackage[At + offsetof(EFI_HII_SIBT_FONT_BLOCK, FontId)];
    Font.Size = Read16(mPackage + At + offsetof(EFI_HII_SIBT_FONT_BLOCK, FontSize));
    Font.Style = Read32(mPackage + At + offsetof(EFI_HII_SIBT_FONT_BLOCK, FontStyle));
    // The name must end inside the block.
    UINTN Used = 0;
    if (!ReadUcs2(mPackage, At + kNameOffset, At + BlockLength, &Font.Name, &Used)) {
      return false;
    }
    // Strings hold just the font id and look it up when asked, so a replaced definition also
    // applies to strings decoded before it.
    for (HII_FONT &Known : mOut->Fonts) {
      if (Known.Id == Font.Id) {
        Known = std::move(Font);  // a later definition wins
        return true;
      }
    }
    mOut->Fonts.push_back(std::move(Font));
    return true;
  }

  // Borrowed, like mOut, so both must outlive the decoder.
  const UINT8 *mPackage;
  UINTN mLength;
  HII_STRING_PACKAGE *mOut;
};

}  // namespace

EFI_STATUS DecodeStringPackage(const UINT8 *Package, UINTN Length, HII_STRING_PACKAGE *Out) {
  if (Package == nullptr || Out == nullptr || Length <= kHeaderFixedSize || Length > kMaxPackageLength) {
    return EFI_INVALID_PARAMETER;
  }
  // The type is in the top byte: a string package of 0x52 bytes starts with 52 00 00 04. The
  // stated length must equal Length, so trailing bytes are refused too.
  const UINT32 Header = Read32(Package);
  if ((Header & kMaxPackageLength) != Length || (Header >> 24) != EFI_HII_PACKAGE_STRINGS) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT32 HdrSize = Read32(Package + offsetof(EFI_HII_STRING_PACKAGE_HDR, HdrSize));
  const UINT32 StringInfoOffset = Read32(Package + offsetof(EFI_HII_STRING_PACKAGE_HDR, StringInfoOffset));
  if (HdrSize <= kHeaderFixedSize || HdrSize > Length) {
    return EFI_INVALID_PARAMETER;
  }
  // The language code ends inside the header, and the blocks start behind it.
  UINTN LanguageEnd = kHeaderFixedSize;
  while (LanguageEnd < HdrSize && Package[LanguageEnd] != 0) {
    LanguageEnd++;
  }
  // The blocks need not start right at HdrSize, only behind the language's terminator. An offset
  // equal to Length passes here, but Run then finds no END block and fails.
  if (LanguageEnd == HdrSize || StringInfoOffset <= LanguageEnd || StringInfoOffset > Length) {
    return EFI_INVALID_PARAMETER;
  }

  HII_STRING_PACKAGE Decoded;
  Decoded.Language.assign(reinterpret_cast<const char *>(Package + kHeaderFixedSize), LanguageEnd - kHeaderFixedSize);
  // Must be filled before Run, because each SCSU text starts from these windows.
  for (UINTN Index = 0; Index < Decoded.LanguageWindow.size(); Index++) {
    Decoded.LanguageWindow[Index] =
        Read16(Package + offsetof(EFI_HII_STRING_PACKAGE_HDR, LanguageWindow) + Index * sizeof(CHAR16));
  }
  Decoded.LanguageName = Read16(Package + offsetof(EFI_HII_STRING_PACKAGE_HDR, LanguageName));
  const EFI_STATUS Status = BLOCK_DECODER(Package, Length, &Decoded).Run(StringInfoOffset);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *Out = std::move(Decoded);
  return EFI_SUCCESS;
}

// Bytes is untouched on failure. The output need not match the package that was decoded: SCSU
// texts grow to UCS-2, duplicates are written out in full, and extensions other than fonts are
// gone.
bool EncodeStringPackage(const HII_STRING_PACKAGE &Package, std::vector<UINT8> *Bytes) {
  std::vector<UINT8> Out;
  // For "en-US" this is 46 + 5 + 1 = 52. It is written twice, as the header size and as the offset
  // of the first block, which follows at once.
  const UINT32 HdrSize = static_cast<UINT32>(kHeaderFixedSize + Package.Language.size() + 1);
  Put32(&Out, 0);  // length and type, written at the end
  Put32(&Out, HdrSize);
  Put32(&Out, HdrSize);
  for (CHAR16 Window : Package.LanguageWindow) {
    Put16(&Out, Window);
  }
  Put16(&Out, Package.LanguageName);
  Out.insert(Out.end(), Package.Language.begin(), Package.Language.end());
  Put8(&Out, 0);

  for (const HII_FONT &Font : Package.Fonts) {
    const UINTN BlockLength = offsetof(EFI_HII_SIBT_FONT_BLOCK, FontName) + (Font.Name.size() + 1) * sizeof(CHAR16);
    // The length field of an EXT2 block has 16 bits; a longer name would be cut to a wrong length.
    if (BlockLength > MAX_UINT16) {
      return false;
    }
    Put8(&Out, EFI_HII_SIBT_EXT2);
    Put8(&Out, EFI_HII_SIBT_FONT);
    Put16(&Out, static_cast<UINT16>(BlockLength));
    Put8(&Out, Font.Id);
    Put16(&Out, Font.Size);
    Put32(&Out, Font.Style);
    PutText(&Out, Font.Name);
  }

  const UINTN Count = Package.Strings.size();
  for (UINTN Index = 0; Index < Count;) {
    const HII_STRING &String = Package.Strings[Index];
    if (String.Present) {
      Put8(&Out, String.HasFont ? EFI_HII_SIBT_STRING_UCS2_FONT : EFI_HII_SIBT_STRING_UCS2);
      if (String.HasFont) {
        Put8(&Out, String.FontId);
      }
      PutText(&Out, String.Text);
      Index++;
      continue;
    }
    // At least 1, since the entry at Index has no text. The cap is what a SKIP2 count can hold; a
    // longer run goes on in the next pass. A run at the very end is written too, so the highest id
    // survives.
    UINTN Run = 0;
    while (Index + Run < Count && !Package.Strings[Index + Run].Present && Run < MAX_UINT16) {
      Run++;
    }
    // A run of 3 becomes SKIP1 03, a run of 300 becomes SKIP2 2C 01.
    if (Run <= MAX_UINT8) {
      Put8(&Out, EFI_HII_SIBT_SKIP1);
      Put8(&Out, static_cast<UINT8>(Run));
    } else {
      Put8(&Out, EFI_HII_SIBT_SKIP2);
      Put16(&Out, static_cast<UINT16>(Run));
    }
    Index += Run;
  }
  Put8(&Out, EFI_HII_SIBT_END);

  // Must come before the header is put together, as a larger size would spill into the type byte.
  if (Out.size() > kMaxPackageLength) {
    return false;
  }
  const UINT32 Header = static_cast<UINT32>(Out.size()) | (static_cast<UINT32>(EFI_HII_PACKAGE_STRINGS) << 24);
  // Fills the four bytes reserved at the start, now that the total size is known.
  for (UINTN Index = 0; Index < 4; Index++) {
    Out[Index] = static_cast<UINT8>(Header >> (8 * Index));
  }
  *Bytes = std::move(Out);
  return true;
}
