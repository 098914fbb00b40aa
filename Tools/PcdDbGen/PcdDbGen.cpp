// PcdDbGen: writes the PCD databases of a platform from a readable source.
//
//   PcdDbGen SOURCE PEI-OUTPUT DXE-OUTPUT
//
// PEI-OUTPUT receives the earlier phase's data (its database, then its SKU delta records;
// empty when the source has no PEI database), DXE-OUTPUT the driver's section data (the same
// for the DXE database).  The layout is the one the PCD driver reads (Include/Guid/PcdDatabase.h);
// README.md beside this file describes the source.  Anything the driver could not serve is
// refused with the line that asks for it.
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../Common/GuidText.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The token table starts right at this offset, so it must stay larger than the last header field
// that BuildDatabase writes, the GUID count at 72.
constexpr uint32_t kHeaderSize = 80;
constexpr uint32_t kHiiEntrySize = 20;
constexpr uint32_t kDeltaHeaderSize = 20;
// The bits of a local token number left for the entry's offset: everything except the kind bits
// (0xD0000000) and the datum bits of kTypes (0x0F000000, plus 0x00100000 for bool). An offset with
// bit 20 set, such as 0x100000, would read as a bool mark, so BuildDatabase refuses any entry with
// bits outside this mask.
constexpr uint32_t kOffsetMask = 0x20EFFFFF;
const uint8_t kSignature[16] = {0x3C, 0x19, 0x7D, 0x3C, 0x2C, 0x68, 0x14, 0x4C,
                                0xA6, 0x8F, 0x55, 0x2D, 0xEA, 0x4F, 0x43, 0x7E};

// Where the value lies: Plain directly in the data area, String in the string table behind a
// 4-byte offset, Hii and HiiString behind a variable entry that names a default. Vpd is recognised
// only so that ParseToken can refuse it with its own message.
enum class KIND { Plain, String, Hii, HiiString, Vpd };

struct TYPE {
  const char *Name;
  uint32_t Datum;  // the datum bits of the local token number
  uint32_t Size;   // 0: pointer
};
// Tokens keep pointers into this table, so it has to live as long as they do. Bool shares the
// one-byte datum of uint8 and differs by bit 20; code that needs to tell them apart compares the
// whole Datum.
const TYPE kTypes[] = {
  {"uint8", 0x01000000, 1}, {"bool", 0x01100000, 1}, {"uint16", 0x02000000, 2},
  {"uint32", 0x04000000, 4}, {"uint64", 0x08000000, 8}, {"ptr", 0x00000000, 0},
};

// Filled in two steps: ParseToken sets everything the source says, and BuildDatabase sets the
// layout fields below on its own sorted copy. The tokens left in DATABASE never receive a layout.
struct TOKEN {
  int Line = 0;
  std::string Space;  // name before the dot
  std::string Name;   // after it
  const TYPE *Type = nullptr;
  KIND Kind = KIND::Plain;
  uint32_t Max = 0;   // pointer tokens: room for the value
  Bytes Value;        // the default (pointer tokens: its current size is Value.size())
  bool Zero = false;  // zero-initialised: kept after the initialised database
  // Ex tokens sort behind all others of their database and are also reached through the ex map, by
  // token space GUID and ExNumber.
  bool Ex = false;
  uint32_t ExNumber = 0;
  std::u16string Variable;  // HII
  std::string VariableGuid;
  uint32_t ValueOffset = 0;
  uint32_t Attributes = 0;
  bool ReadOnly = false;
  // Layout: the token's value in the database (or, for string storage, its string-table
  // offset), where its pointer size sits in the size table, and its local token number.
  uint32_t ValueAt = 0;
  bool ValueInStrings = false;
  // An index into the size table, not a byte offset; it is meaningful for pointer tokens only.
  uint32_t SizeEntry = 0;
  // Database offset of what Local points at. It equals ValueAt for plain tokens, but for strings
  // it is the 4-byte cell and for HII tokens the 20-byte entry.
  uint32_t EntryAt = 0;
  uint32_t Local = 0;
};

// One "sku" line, kept as text. The token may be declared further down in the source, so name and
// value are only resolved in BuildDatabase, once all tokens are known.
struct SKU_VALUE {
  int Line;
  uint64_t Sku;
  uint64_t Compared;
  std::string Token;
  std::string Text;
};

// One database section of the source. Present separates a section that was begun but is empty from
// one that never appeared.
struct DATABASE {
  bool Present = false;
  uint64_t SkuId = 0;
  std::vector<uint64_t> Skus;
  bool Names = true;
  std::vector<TOKEN> Tokens;
  std::vector<SKU_VALUE> SkuValues;
};

std::string gSource;

[[noreturn]] void Fail(int Line, const std::string &Message) {
  if (Line > 0) {
    std::fprintf(stderr, "%s(%d): %s\n", gSource.c_str(), Line, Message.c_str());
  } else {
    std::fprintf(stderr, "PcdDbGen: %s\n", Message.c_str());
  }
  std::exit(1);
}


// Base 0 lets strtoull take decimal, 0x hexadecimal and leading-zero octal, so "010" is 8. A minus
// sign is refused first because strtoull would wrap -1 to the largest value instead of failing;
// errno catches overflow, and the end pointer catches trailing text such as "12x".
bool ParseNumber(const std::string &Text, uint64_t *Value) {
  if (Text.empty() || Text[0] == '-') {
    return false;
  }
  char *End = nullptr;
  errno = 0;
  *Value = std::strtoull(Text.c_str(), &End, 0);
  return errno == 0 && End != Text.c_str() && *End == 0;
}

// Limit is inclusive. Callers narrow the result with a cast, so the limit they pass must fit the
// narrower type.
uint64_t Number(int Line, const std::string &Text, uint64_t Limit, const char *What) {
  uint64_t Value = 0;
  if (!ParseNumber(Text, &Value) || Value > Limit) {
    Fail(Line, std::string("bad ") + What + " \"" + Text + "\"");
  }
  return Value;
}

// Words of a line; "..." and {...} stay whole, with what is inside them.
std::vector<std::string> Words(int Line, const std::string &Text) {
  std::vector<std::string> Out;
  std::string Word;
  // The character that ends the current quote or brace, or 0 outside of one. While it is set,
  // spaces and '#' are ordinary text, so value={1, 2} is a single word. Groups do not nest: the
  // first matching closer ends the group.
  char Closer = 0;
  for (char C : Text) {
    if (Closer != 0) {
      Word += C;
      if (C == Closer) {
        Closer = 0;
      }
      continue;
    }
    if (C == '#') {
      break;
    }
    if (std::isspace(static_cast<unsigned char>(C))) {
      if (!Word.empty()) {
        Out.push_back(Word);
        Word.clear();
      }
      continue;
    }
    Word += C;
    Closer = C == '"' ? '"' : C == '{' ? '}' : 0;
  }
  // A group cannot run on to the next line, because each line is split by itself.
  if (Closer != 0) {
    Fail(Line, "an unclosed quote or brace");
  }
  if (!Word.empty()) {
    Out.push_back(Word);
  }
  return Out;
}

std::u16string Wide(const std::string &Ascii) { return std::u16string(Ascii.begin(), Ascii.end()); }

// A value as bytes: a number for the sized types, TRUE/FALSE for bool; for pointers "ascii"
// or L"wide" (with their terminators) or {byte, byte, ...}.
Bytes ValueBytes(int Line, const TOKEN &Token, const std::string &Text) {
  Bytes Out;
  // Sized values are stored with the lowest byte first: 0x1234 as uint16 becomes 34 12. The result
  // always has exactly the type's size.
  if (Token.Type->Size != 0) {
    uint64_t Value = 0;
    if (Token.Type->Datum == 0x01100000 && (Text == "TRUE" || Text == "FALSE")) {
      Value = Text == "TRUE";
    } else {
      // The 8-byte case stands apart because shifting a 64-bit one by 64 bits is undefined. For
      // uint16 the formula gives 65535.
      const uint64_t Limit = Token.Type->Size == 8 ? UINT64_MAX : (uint64_t(1) << (8 * Token.Type->Size)) - 1;
      Value = Number(Line, Text, Token.Type->Datum == 0x01100000 ? 1 : Limit, "value");
    }
    for (uint32_t I = 0; I < Token.Type->Size; I++) {
      Out.push_back(uint8_t(Value >> (8 * I)));
    }
    return Out;
  }
  const bool WideText = Text.size() >= 3 && Text[0] == 'L' && Text[1] == '"' && Text.back() == '"';
  if (WideText || (Text.size() >= 2 && Text[0] == '"' && Text.back() == '"')) {
    // Drops the quotes and the L. "AB" becomes 41 42 00 and L"AB" becomes 41 00 42 00 00 00; the
    // terminator counts toward the size that is checked against max=.
    const std::string Inner = Text.substr(WideText ? 2 : 1, Text.size() - (WideText ? 3 : 2));
    for (char C : Inner) {
      Out.push_back(uint8_t(C));
      if (WideText) {
        Out.push_back(0);
      }
    }
    Out.insert(Out.end(), WideText ? 2 : 1, 0);
    return Out;
  }
  if (Text.size() >= 2 && Text[0] == '{' && Text.back() == '}') {
    // {} yields no bytes, a current size of 0. Blanks around an item are trimmed, but an item of
    // blanks only becomes empty text, which Number refuses.
    std::stringstream List(Text.substr(1, Text.size() - 2));
    std::string Item;
    while (std::getline(List, Item, ',')) {
      const size_t First = Item.find_first_not_of(" \t");
      const size_t Last = Item.find_last_not_of(" \t");
      Out.push_back(uint8_t(Number(Line, First == std::string::npos ? "" : Item.substr(First, Last - First + 1), 0xFF,
                                   "byte")));
    }
    return Out;
  }
  Fail(Line, "a pointer value is \"text\", L\"text\" or {bytes}");
}

const TYPE *TypeNamed(int Line, const std::string &Name) {
  for (const TYPE &Type : kTypes) {
    if (Name == Type.Name) {
      return &Type;
    }
  }
  Fail(Line, "unknown type \"" + Name + "\"");
}

// Collects the keys in any order and checks their combinations afterwards. The value is held back
// as text until the loop ends, since its meaning depends on type=, which may come later on the
// line.
TOKEN ParseToken(int Line, const std::vector<std::string> &Words) {
  TOKEN Token;
  Token.Line = Line;
  if (Words.size() < 2) {
    Fail(Line, "a token needs a name");
  }
  const size_t Dot = Words[1].find('.');
  if (Dot == std::string::npos || Dot == 0 || Dot + 1 == Words[1].size()) {
    Fail(Line, "a token's name is TokenSpace.PcdName");
  }
  Token.Space = Words[1].substr(0, Dot);
  Token.Name = Words[1].substr(Dot + 1);
  std::string Value;
  bool HasValue = false;
  for (size_t I = 2; I < Words.size(); I++) {
    const std::string &Word = Words[I];
    // Only the first '=' splits the word, so a value may itself contain '='.
    const size_t Equals = Word.find('=');
    const std::string Key = Word.substr(0, Equals);
    const std::string Text = Equals == std::string::npos ? "" : Word.substr(Equals + 1);
    if (Key == "zero" || Key == "readonly") {
      (Key == "zero" ? Token.Zero : Token.ReadOnly) = true;
    } else if (Equals == std::string::npos) {
      Fail(Line, "\"" + Word + "\" is no key=value");
    } else if (Key == "type") {
      Token.Type = TypeNamed(Line, Text);
    } else if (Key == "max") {
      // Both the maximum and the current size go into 16-bit fields of the size table, which this
      // limit keeps them within.
      Token.Max = uint32_t(Number(Line, Text, 0xFFFE, "maximum size"));
    } else if (Key == "kind") {
      static const std::pair<const char *, KIND> kKinds[] = {
        {"plain", KIND::Plain}, {"string", KIND::String}, {"hii", KIND::Hii}, {"hiistring", KIND::HiiString},
        {"vpd", KIND::Vpd}};
      bool Known = false;
      for (const auto &[Name, Kind] : kKinds) {
        if (Text == Name) {
          Token.Kind = Kind;
          Known = true;
        }
      }
      if (!Known) {
        Fail(Line, "unknown kind \"" + Text + "\"");
      }
    } else if (Key == "ex") {
      Token.Ex = true;
      Token.ExNumber = uint32_t(Number(Line, Text, UINT32_MAX, "ex token number"));
    } else if (Key == "variable") {
      Token.Variable = Wide(Text);
    } else if (Key == "guid") {
      Token.VariableGuid = Text;
    } else if (Key == "offset") {
      Token.ValueOffset = uint32_t(Number(Line, Text, 0xFFFF, "variable offset"));
    } else if (Key == "attributes") {
      Token.Attributes = uint32_t(Number(Line, Text, UINT32_MAX, "attributes"));
    } else if (Key == "value") {
      Value = Text;
      HasValue = true;
    } else {
      Fail(Line, "unknown key \"" + Key + "\"");
    }
  }
  if (Token.Type == nullptr) {
    Fail(Line, "a token needs a type");
  }
  if (Token.Kind == KIND::Vpd) {
    Fail(Line, "a VPD token, but the platform's VPD base is 0");
  }
  const bool Pointer = Token.Type->Size == 0;
  // Max of 0 stands for "not given", so max=0 on a pointer token is refused as if it were missing.
  // Later code relies on every pointer token having room for at least one byte.
  if (Pointer != (Token.Max != 0)) {
    Fail(Line, Pointer ? "a pointer token needs max=" : "only pointer tokens take max=");
  }
  if (Token.Kind == KIND::String && !Pointer) {
    Fail(Line, "a string token is a pointer token");
  }
  const bool Hii = Token.Kind == KIND::Hii || Token.Kind == KIND::HiiString;
  // Both keys must be there for an HII token and both absent for any other; one without the other
  // is refused.
  if (Hii != !Token.Variable.empty() || Hii != !Token.VariableGuid.empty()) {
    Fail(Line, "HII tokens, and only they, take variable= and guid=");
  }
  if (Token.Zero && (Token.Kind != KIND::Plain || HasValue)) {
    Fail(Line, "a zero-initialised token is plain and has no value");
  }
  if (!Token.Zero) {
    // Without value= a sized token defaults to zero bytes of its full size, while a pointer token
    // starts empty, with current size 0 and its room still reserved from Max.
    Token.Value = HasValue ? ValueBytes(Line, Token, Value) : Bytes(Pointer ? 0 : Token.Type->Size, 0);
  }
  if (Pointer && Token.Value.size() > Token.Max) {
    Fail(Line, "the default (" + std::to_string(Token.Value.size()) + " bytes) is longer than its maximum (" +
                 std::to_string(Token.Max) + ")");
  }
  return Token;
}

// GUID names are shared by both databases; each database copies only the GUIDs it uses into its
// own table.
struct SOURCE {
  std::map<std::string, std::pair<int, std::string>> Guids;  // name: line, text
  DATABASE Pei;
  DATABASE Dxe;
};

// Reads line by line. Each database line applies to the section begun last, through Current, while
// guid lines are accepted anywhere, even before the first section. GUID names are looked up only
// when a database is built, so they may be defined after their use.
SOURCE ReadSource(const std::string &Path) {
  std::ifstream In(Path);
  if (!In) {
    Fail(0, "cannot read " + Path);
  }
  SOURCE Source;
  DATABASE *Current = nullptr;
  std::string Text;
  for (int Line = 1; std::getline(In, Text); Line++) {
    const std::vector<std::string> W = Words(Line, Text);
    if (W.empty()) {
      continue;
    }
    if (W[0] == "guid" && W.size() == 3) {
      uint8_t Bytes[16];
      if (!ParseGuidText(W[2], Bytes)) {
        Fail(Line, "bad GUID \"" + W[2] + "\"");
      }
      if (!Source.Guids.emplace(W[1], std::make_pair(Line, W[2])).second) {
        Fail(Line, "the GUID " + W[1] + " is named twice");
      }
    } else if (W[0] == "database" && W.size() == 2 && (W[1] == "pei" || W[1] == "dxe")) {
      Current = W[1] == "pei" ? &Source.Pei : &Source.Dxe;
      if (Current->Present) {
        Fail(Line, "the " + W[1] + " database is begun twice");
      }
      if (Current == &Source.Pei && Source.Dxe.Present) {
        Fail(Line, "the pei database comes before the dxe one");
      }
      Current->Present = true;
    } else if (Current == nullptr) {
      Fail(Line, "\"" + W[0] + "\" outside a database (database pei|dxe)");
    } else if (W[0] == "skuid" && W.size() == 2) {
      Current->SkuId = Number(Line, W[1], UINT64_MAX, "SKU id");
    } else if (W[0] == "skus" && W.size() >= 2) {
      for (size_t I = 1; I < W.size(); I++) {
        Current->Skus.push_back(Number(Line, W[I], UINT64_MAX, "SKU id"));
      }
    } else if (W[0] == "nonames" && W.size() == 1) {
      Current->Names = false;
    } else if (W[0] == "token") {
      Current->Tokens.push_back(ParseToken(Line, W));
    } else if (W[0] == "sku" && W.size() == 4) {
      const size_t Slash = W[1].find('/');
      // "5/1" is a value for SKU 5 compared with SKU 1; a plain "5" compares with SKU 0. Without a
      // slash substr takes the whole word.
      SKU_VALUE Value{Line, Number(Line, W[1].substr(0, Slash), UINT64_MAX, "SKU id"),
                      Slash == std::string::npos ? 0 : Number(Line, W[1].substr(Slash + 1), UINT64_MAX, "SKU id"),
                      W[2], W[3]};
      Current->SkuValues.push_back(Value);
    } else {
      Fail(Line, "cannot read \"" + Text + "\"");
    }
  }
  return Source;
}

// Stores the lowest byte first whatever the host's byte order. The room must already exist, since
// nothing is resized here.
void Put(Bytes *Out, uint32_t At, uint64_t Value, int Size) {
  for (int I = 0; I < Size; I++) {
    (*Out)[At + I] = uint8_t(Value >> (8 * I));
  }
}

// Rounds up to a multiple of To: 13 to 8 gives 16, and 16 stays 16. To must not be 0.
uint32_t Align(uint32_t Value, uint32_t To) { return (Value + To - 1) / To * To; }

// Room appended to a growing area, aligned; returns its offset in the area.
uint32_t Take(Bytes *Area, uint32_t Size, uint32_t Alignment) {
  const uint32_t At = Align(uint32_t(Area->size()), Alignment);
  Area->resize(At + Size, 0);
  return At;
}

// The database and its delta records.  FirstToken is the token number of its first token.
Bytes BuildDatabase(const SOURCE &Source, DATABASE &Db, uint32_t FirstToken) {
  // Local order: the non-ex tokens, then the ex tokens, each in source order.
  std::vector<TOKEN> Tokens;
  // A token's place in this order is its number less FirstToken, so moving a token, or making it
  // ex, renumbers others. The sorted list also replaces Db.Tokens.
  for (int Pass = 0; Pass < 2; Pass++) {
    for (const TOKEN &Token : Db.Tokens) {
      if (Token.Ex == (Pass == 1)) {
        Tokens.push_back(Token);
      }
    }
  }
  Db.Tokens = Tokens;
  if (Tokens.size() > 0xFFFF) {
    Fail(0, "more than 65535 tokens in one database");
  }
  // The GUID table: the spaces of the ex tokens and the variables' GUIDs, in first use.
  std::vector<std::string> Guids;
  // Finds or adds a name and returns its index in the table. The two loops below must register
  // every GUID before DataArea is computed from the table's size; the later calls then only find
  // what is already there.
  const auto GuidIndex = [&](int Line, const std::string &Name) {
    if (Source.Guids.count(Name) == 0) {
      Fail(Line, "no GUID is named " + Name);
    }
    for (size_t I = 0; I < Guids.size(); I++) {
      if (Guids[I] == Name) {
        return uint16_t(I);
      }
    }
    Guids.push_back(Name);
    return uint16_t(Guids.size() - 1);
  };
  std::map<std::pair<std::string, uint32_t>, int> ExSeen;
  uint32_t ExCount = 0;
  for (const TOKEN &Token : Tokens) {
    if (Token.Ex) {
      GuidIndex(Token.Line, Token.Space);
      // The same ex number may appear in different token spaces, but the pair must be unique, or
      // the ex map would hold two answers for one lookup.
      if (!ExSeen.emplace(std::make_pair(Token.Space, Token.ExNumber), Token.Line).second) {
        Fail(Token.Line, "the ex token " + std::to_string(Token.ExNumber) + " of " + Token.Space +
                           " is already the token of line " + std::to_string(ExSeen[{Token.Space, Token.ExNumber}]));
      }
      ExCount++;
    }
  }
  for (const TOKEN &Token : Tokens) {
    if (!Token.VariableGuid.empty()) {
      GuidIndex(Token.Line, Token.VariableGuid);
    }
  }
  const uint32_t Count = uint32_t(Tokens.size());
  // With 3 tokens, one of them ex, and one GUID: the token table is at 80, the ex map at 92 and
  // ends at 100, the GUID table is at 104 and DataArea at 120. DataArea is always a multiple of 8,
  // so alignment inside Data holds in the whole database too.
  const uint32_t TokenTable = kHeaderSize;
  const uint32_t ExMap = TokenTable + 4 * Count;
  const uint32_t GuidTable = Align(ExMap + 8 * ExCount, 8);
  const uint32_t DataArea = GuidTable + 16 * uint32_t(Guids.size());
  Bytes Data;     // from DataArea on
  Bytes Strings;  // the string table
  Bytes Zero;     // the zero-initialised values after Length
  std::vector<std::pair<uint16_t, uint16_t>> Sizes;  // the size table
  struct PENDING_ZERO {
    size_t Token;
    uint32_t At;
  };
  std::vector<PENDING_ZERO> ZeroTokens;
  for (size_t I = 0; I < Tokens.size(); I++) {
    TOKEN &Token = Tokens[I];
    const bool Pointer = Token.Type->Size == 0;
    const uint32_t Room = Pointer ? Token.Max : Token.Type->Size;
    // A padded copy fills the reserved room. Token.Value stays unpadded because its length is the
    // current size recorded in the size table.
    Bytes Value = Token.Value;
    Value.resize(Room, 0);
    if (Pointer) {
      Token.SizeEntry = uint32_t(Sizes.size());
      Sizes.emplace_back(uint16_t(Token.Max), uint16_t(Token.Value.size()));
    }
    uint32_t Entry = 0;
    uint32_t Kind = 0;
    switch (Token.Kind) {
      case KIND::Plain:
        if (Token.Zero) {
          // These values lie behind Length, which is not known until all areas are sized, so their
          // offsets are completed after the loop. The continue skips the local token number below
          // for the same reason.
          ZeroTokens.push_back({I, Take(&Zero, Room, Room >= 8 || Pointer ? 8 : Room)});
          continue;
        }
        Entry = DataArea + Take(&Data, Room, Room >= 8 || Pointer ? 8 : Room);
        std::memcpy(&Data[Entry - DataArea], Value.data(), Room);
        Token.ValueAt = Entry;
        break;
      case KIND::String: {
        Kind = 0x10000000;
        // The data area holds only a 4-byte cell with the string's offset, counted from the start
        // of the string table and not of the database.
        Entry = DataArea + Take(&Data, 4, 4);
        const uint32_t Stored = Take(&Strings, Room, 2);
        std::memcpy(&Strings[Stored], Value.data(), Room);
        Put(&Data, Entry - DataArea, Stored, 4);
        Token.ValueAt = Stored;
        Token.ValueInStrings = true;
        break;
      }
      case KIND::Hii:
      case KIND::HiiString: {
        Kind = Token.Kind == KIND::Hii ? 0x80000000 : 0x90000000;
        Entry = DataArea + Take(&Data, kHiiEntrySize, 4);
        // The extra character is the terminator, left zero by Take.
        const uint32_t Name = Take(&Strings, uint32_t(2 * (Token.Variable.size() + 1)), 2);
        std::memcpy(&Strings[Name], Token.Variable.data(), 2 * Token.Variable.size());
        uint32_t Default = 0;
        // Every token has its own default: a read writes the variable's value over it.
        if (Token.Kind == KIND::Hii) {
          Default = DataArea + Take(&Data, Room, Room >= 8 || Pointer ? 8 : Room);
          std::memcpy(&Data[Default - DataArea], Value.data(), Room);
          Token.ValueAt = Default;
        } else {
          // One step more than Hii: the entry points at this cell, and the cell holds the
          // string-table offset of the default text.
          Default = DataArea + Take(&Data, 4, 4);
          const uint32_t Stored = Take(&Strings, Room, 2);
          std::memcpy(&Strings[Stored], Value.data(), Room);
          Put(&Data, Default - DataArea, Stored, 4);
          Token.ValueAt = Stored;
          Token.ValueInStrings = true;
        }
        const uint32_t E = Entry - DataArea;
        // Entry layout: name at 0, default at 4, GUID index at 8, variable offset at 10,
        // attributes at 12, read-only flag at 16. The last two bytes stay zero. The name is a
        // string-table offset, the default a database offset.
        Put(&Data, E, Name, 4);
        Put(&Data, E + 4, Default, 4);
        Put(&Data, E + 8, GuidIndex(Token.Line, Token.VariableGuid), 2);
        Put(&Data, E + 10, Token.ValueOffset, 2);
        Put(&Data, E + 12, Token.Attributes, 4);
        Put(&Data, E + 16, Token.ReadOnly ? 1 : 0, 2);
        break;
      }
      case KIND::Vpd:
        break;  // refused when read
    }
    Token.EntryAt = Entry;
    // Kind, datum and offset share one word without overlapping: a plain uint32 at offset 0x78
    // becomes 0x04000078.
    Token.Local = Kind | Token.Type->Datum | (Entry & kOffsetMask);
  }
  // Names: ASCII, after the values in the string table.
  std::vector<std::pair<uint32_t, uint32_t>> Names;
  if (Db.Names) {
    for (const TOKEN &Token : Tokens) {
      const uint32_t Space = Take(&Strings, uint32_t(Token.Space.size() + 1), 1);
      std::memcpy(&Strings[Space], Token.Space.c_str(), Token.Space.size());
      const uint32_t Name = Take(&Strings, uint32_t(Token.Name.size() + 1), 1);
      std::memcpy(&Strings[Name], Token.Name.c_str(), Token.Name.size());
      Names.emplace_back(Space, Name);
    }
  }
  // The areas are complete from here on; taking more room in any of them would invalidate the
  // offsets computed below.
  const uint32_t StringTable = Align(DataArea + uint32_t(Data.size()), 8);
  const uint32_t SizeTable = Align(StringTable + uint32_t(Strings.size()), 4);
  const uint32_t SkuTable = Align(SizeTable + 4 * uint32_t(Sizes.size()), 8);
  // The SKU table is an 8-byte count followed by 8 bytes for each SKU.
  const uint32_t NameTable = SkuTable + 8 + 8 * uint32_t(Db.Skus.size());
  // Length covers neither the zero-initialised values nor the delta records. It is a multiple of
  // 8, so the alignment chosen inside Zero also holds behind it.
  const uint32_t Length = NameTable + (Db.Names ? 8 * Count : 0);
  const uint32_t ZeroDataSize = Align(uint32_t(Zero.size()), 8);
  for (const PENDING_ZERO &Pending : ZeroTokens) {
    TOKEN &Token = Tokens[Pending.Token];
    Token.ValueAt = Length + Pending.At;
    Token.EntryAt = Token.ValueAt;
    Token.Local = Token.Type->Datum | (Token.EntryAt & kOffsetMask);
  }
  // Every entry must be one the driver finds again from the local token number, inside the
  // database as it lies in memory.
  for (const TOKEN &Token : Tokens) {
    const uint32_t Kind = Token.Local & 0xD0000000;
    const uint32_t Datum = Token.Local & 0x0F000000;
    const uint32_t EntrySize = Kind == 0x80000000 || Kind == 0x90000000 ? kHiiEntrySize
                               : Kind == 0x10000000                     ? 4
                               : Datum == 0                             ? Token.Max
                                                                        : (Datum >> 24);
    // The sum is made in 64 bits so that a large offset cannot wrap around and pass.
    // Zero-initialised entries may reach past Length, up to ZeroDataSize more bytes.
    if ((Token.EntryAt & ~kOffsetMask) != 0 || uint64_t(Token.EntryAt) + EntrySize > uint64_t(Length) + ZeroDataSize) {
      Fail(Token.Line, "the token's entry at offset " + std::to_string(Token.EntryAt) +
                         " lies outside the database (Length + ZeroDataSize) or cannot be encoded");
    }
  }

  // Starts zeroed, so padding between tables and header bytes that are not written below come out
  // as zero.
  Bytes Out(Length, 0);
  std::memcpy(&Out[0], kSignature, 16);
  Put(&Out, 16, 7, 4);
  Put(&Out, 20, Length, 4);
  Put(&Out, 24, Db.SkuId, 8);
  Put(&Out, 36, ZeroDataSize, 4);
  Put(&Out, 40, TokenTable, 4);
  Put(&Out, 44, ExMap, 4);
  Put(&Out, 48, GuidTable, 4);
  Put(&Out, 52, StringTable, 4);
  Put(&Out, 56, SizeTable, 4);
  Put(&Out, 60, SkuTable, 4);
  // An offset of 0 tells that there is no name table, as after "nonames".
  Put(&Out, 64, Db.Names ? NameTable : 0, 4);
  Put(&Out, 68, Count, 2);
  Put(&Out, 70, ExCount, 2);
  Put(&Out, 72, Guids.size(), 2);
  uint32_t ExAt = ExMap;
  for (uint32_t I = 0; I < Count; I++) {
    const TOKEN &Token = Tokens[I];
    Put(&Out, TokenTable + 4 * I, Token.Local, 4);
    if (Token.Ex) {
      // The ex map stores token numbers in 16 bits. The check counts FirstToken too, so tokens of
      // the earlier database use up part of that range.
      if (FirstToken + I > 0xFFFF) {
        Fail(Token.Line, "the token number does not fit the ex map");
      }
      Put(&Out, ExAt, Token.ExNumber, 4);
      Put(&Out, ExAt + 4, FirstToken + I, 2);
      Put(&Out, ExAt + 6, GuidIndex(Token.Line, Token.Space), 2);
      ExAt += 8;
    }
  }
  for (size_t I = 0; I < Guids.size(); I++) {
    uint8_t Guid[16];
    // The result needs no check, as ReadSource has already accepted this text.
    ParseGuidText(Source.Guids.at(Guids[I]).second, Guid);
    std::memcpy(&Out[GuidTable + 16 * I], Guid, 16);
  }
  std::memcpy(&Out[DataArea], Data.data(), Data.size());
  std::memcpy(&Out[StringTable], Strings.data(), Strings.size());
  for (size_t I = 0; I < Sizes.size(); I++) {
    Put(&Out, SizeTable + 4 * uint32_t(I), Sizes[I].first, 2);
    Put(&Out, SizeTable + 4 * uint32_t(I) + 2, Sizes[I].second, 2);
  }
  Put(&Out, SkuTable, Db.Skus.size(), 8);
  for (size_t I = 0; I < Db.Skus.size(); I++) {
    Put(&Out, SkuTable + 8 + 8 * uint32_t(I), Db.Skus[I], 8);
  }
  for (size_t I = 0; I < Names.size(); I++) {
    Put(&Out, NameTable + 8 * uint32_t(I), Names[I].first, 4);
    Put(&Out, NameTable + 8 * uint32_t(I) + 4, Names[I].second, 4);
  }

  // Delta records: one per (SKU, compared SKU) in the order of first mention, each holding the
  // bytes that its values change (pointer tokens: their current size too).
  std::vector<std::pair<uint64_t, uint64_t>> Records;
  std::map<std::pair<uint64_t, uint64_t>, std::vector<uint32_t>> Entries;
  for (const SKU_VALUE &Value : Db.SkuValues) {
    const TOKEN *Token = nullptr;
    for (const TOKEN &Each : Tokens) {
      if (Each.Space + "." + Each.Name == Value.Token) {
        Token = &Each;
      }
    }
    if (Token == nullptr) {
      Fail(Value.Line, "no token " + Value.Token + " in this database");
    }
    // Its value lies at or after Length, where Store accepts no offset.
    if (Token->Zero) {
      Fail(Value.Line, "a delta offset beyond 24 bits or the database: the token is zero-initialised");
    }
    if (Token->Kind != KIND::Plain) {
      Fail(Value.Line, "SKU values are for plain tokens");
    }
    Bytes New = ValueBytes(Value.Line, *Token, Value.Text);
    if (Token->Type->Size == 0 && New.size() > Token->Max) {
      Fail(Value.Line, "the value is longer than the token's maximum");
    }
    const auto Key = std::make_pair(Value.Sku, Value.Compared);
    // This has to be asked before Entries[Key] below, which creates the entry and would make every
    // pair look already seen.
    if (Entries.count(Key) == 0) {
      Records.push_back(Key);
    }
    std::vector<uint32_t> &List = Entries[Key];
    // Packs one changed byte into a word: database offset in the low 24 bits, new byte in the top
    // 8. Setting offset 0x78 to 5 gives 0x05000078.
    const auto Store = [&](uint64_t At, uint8_t Byte) {
      if (At > 0xFFFFFF || At >= Length) {
        Fail(Value.Line, "a delta offset beyond 24 bits or the database");
      }
      List.push_back(uint32_t(At) | (uint32_t(Byte) << 24));
    };
    const uint32_t Room = Token->Type->Size == 0 ? Token->Max : Token->Type->Size;
    New.resize(Room, 0);
    // All the room is recorded, including bytes equal to the default, so a shorter value also
    // clears the rest of a longer one. {1, 2} with max=4 gives four entries for 01 02 00 00 and
    // two for the size, a record of 20 + 6 * 4 = 44 bytes.
    for (uint32_t I = 0; I < Room; I++) {
      Store(uint64_t(Token->ValueAt) + I, New[I]);
    }
    if (Token->Type->Size == 0) {
      const uint32_t Current = SizeTable + 4 * Token->SizeEntry + 2;
      // New has been padded to the full room by now, so the value is parsed again to get its real
      // size.
      const uint32_t Size = uint32_t(ValueBytes(Value.Line, *Token, Value.Text).size());
      Store(Current, uint8_t(Size));
      Store(Current + 1, uint8_t(Size >> 8));
    }
  }
  // Every listed SKU has its record, so that selecting it finds one even when no value differs.
  for (uint64_t Sku : Db.Skus) {
    // SKU 0 is what the others are compared with by default and gets no empty record. A SKU that
    // has only a record against another SKU still gets one against 0.
    if (Sku != 0 && Entries.count({Sku, 0}) == 0) {
      Records.emplace_back(Sku, 0);
      Entries[{Sku, 0}];
    }
  }
  for (const auto &Key : Records) {
    // Each record starts on a multiple of 8, but its size field leaves out the padding: after a
    // 44-byte record the next one starts 48 bytes on.
    Out.resize(Align(uint32_t(Out.size()), 8), 0);
    const uint32_t At = uint32_t(Out.size());
    const std::vector<uint32_t> &List = Entries[Key];
    Out.resize(At + kDeltaHeaderSize + 4 * List.size(), 0);
    Put(&Out, At, Key.first, 8);
    Put(&Out, At + 8, Key.second, 8);
    Put(&Out, At + 16, kDeltaHeaderSize + 4 * List.size(), 4);
    for (size_t I = 0; I < List.size(); I++) {
      Put(&Out, At + kDeltaHeaderSize + 4 * uint32_t(I), List[I], 4);
    }
  }
  return Out;
}

// Empty data still creates or truncates the file, which is how the PEI output becomes empty
// without a PEI database.
void Write(const std::string &Path, const Bytes &Data) {
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out.write(reinterpret_cast<const char *>(Data.data()), std::streamsize(Data.size()));
  if (!Out) {
    Fail(0, "cannot write " + Path);
  }
}

}  // namespace

int main(int Argc, char **Argv) {
  if (Argc != 4) {
    Fail(0, "usage: PcdDbGen SOURCE PEI-OUTPUT DXE-OUTPUT");
  }
  // Must be set before reading, since Fail prints it in front of the line number.
  gSource = Argv[1];
  SOURCE Source = ReadSource(Argv[1]);
  if (!Source.Dxe.Present) {
    Fail(0, "the source has no dxe database");
  }
  const Bytes Pei = Source.Pei.Present ? BuildDatabase(Source, Source.Pei, 1) : Bytes();
  // Token numbers run on across the databases: with 10 PEI tokens, numbered 1 to 10, the first DXE
  // token is 11. Adding a PEI token therefore shifts every DXE number.
  const Bytes Dxe = BuildDatabase(Source, Source.Dxe, uint32_t(Source.Pei.Tokens.size()) + 1);
  // Both databases are built before either is written, so a source that is refused leaves both
  // output files as they were.
  Write(Argv[2], Pei);
  Write(Argv[3], Dxe);
  return 0;
}
