// HiiStringGen: turns a readable string source into UEFI HII string packages (UEFI 2.10,
// 33.3.6) that an image registers with HiiRegisterPackageList.
//
//   HiiStringGen <source> <Name> <output directory>
//
// writes <Name>Strings.h (the string ids and the array's declaration) and <Name>Strings.cpp
// (the array <Name>Strings: a 32-bit length that counts itself, then one string package per
// language, in the order the languages are defined).  Given the GUID of a package list, it also
// writes <Name>HiiResource.cpp: the image's package list of those packages in the section
// ".hii", which the loader of a host module installs as the image's HII package list protocol.
//
// The source is UTF-8 text:
//
//   // A comment runs to the end of the line.
//   #langdef en-US "English"              a language and its own name (string id 1)
//   #langdef fr-FR "Français"
//   #string STR_HELLO                     the next id (2 for the first string)
//   #language en-US "Hello, %s.\r\n"
//   #language fr-FR "Bonjour, %s.\r\n"
//   #string STR_HELP 0x94                 an explicit id (decimal or 0x hexadecimal); the
//                                         following strings count on from it
//   #language en-US ".TH hello 0 \"Says hello.\"\r\n"
//                   "More text: adjacent quoted parts are joined.\r\n"
//
// Escapes in texts: \\ \" \n \r \t and \uXXXX for any character of the Basic Multilingual
// Plane.  A string without a text in some language, and an id that no string takes, is an empty
// string there, so every package covers the same ids.  Empty strings rather than SKIP blocks:
// some firmware (U-Boot's UEFI layer) refuses a package that holds a SKIP block.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kLanguageNameId = 1;
constexpr uint32_t kMaxStringId = 0xFFFF;
constexpr uint32_t kMaxPackageLength = 0xFFFFFF;
constexpr uint8_t kPackageStrings = 0x04;
constexpr uint8_t kBlockEnd = 0x00;
constexpr uint8_t kBlockUcs2 = 0x14;
// Offset of the Language field in the string package header.
constexpr size_t kHeaderFixedSize = 46;
// SCSU windows written into every header: the 8 static windows and the 8 initial dynamic
// windows of Unicode Technical Standard #6.
constexpr uint16_t kScsuWindows[16] = {0x0000, 0x0080, 0x0100, 0x0300, 0x2000, 0x2080, 0x2100, 0x3000,
                                       0x0080, 0x00C0, 0x0400, 0x0600, 0x0900, 0x3040, 0x30A0, 0xFF00};

struct Error {
  std::string Message;
};

struct Language {
  std::string Code;
  std::u16string Name;
};

struct StringDef {
  std::string Name;
  uint32_t Id;
  std::map<std::string, std::u16string> Texts;  // by language code
};

struct Source {
  std::vector<Language> Languages;
  std::vector<StringDef> Strings;
};

// ---- Reading the source ---------------------------------------------------------------------

class Parser {
 public:
  Parser(const std::string &Text, const std::string &Path) : mText(Text), mPath(Path) {}

  Source Run() {
    Source Out;
    uint32_t NextId = kLanguageNameId + 1;
    std::map<std::string, bool> Names;
    std::map<uint32_t, std::string> Ids;
    for (std::string Token = Next(); !Token.empty(); Token = Next()) {
      if (Token == "#langdef") {
        if (!Out.Strings.empty()) {
          Fail("#langdef after the first #string");
        }
        Language Lang{Word("a language code"), Quoted()};
        CheckLanguageCode(Lang.Code);
        for (const Language &Known : Out.Languages) {
          if (Known.Code == Lang.Code) {
            Fail("language " + Lang.Code + " defined twice");
          }
        }
        Out.Languages.push_back(Lang);
        continue;
      }
      if (Token != "#string") {
        Fail("expected #langdef or #string, found '" + Token + "'");
      }
      if (Out.Languages.empty()) {
        Fail("#string before any #langdef");
      }
      StringDef Def{Word("a string name"), NextId, {}};
      CheckIdentifier(Def.Name);
      if (Names.count(Def.Name) != 0) {
        Fail("string " + Def.Name + " defined twice");
      }
      if (PeekIsNumber()) {
        Def.Id = Number();
      }
      if (Def.Id <= kLanguageNameId || Def.Id > kMaxStringId) {
        Fail("string id " + std::to_string(Def.Id) + " of " + Def.Name + " is outside 2 to 65535");
      }
      if (Ids.count(Def.Id) != 0) {
        Fail("string id " + std::to_string(Def.Id) + " of " + Def.Name + " is taken by " + Ids[Def.Id]);
      }
      while (Peek() == "#language") {
        Next();
        const std::string Code = Word("a language code");
        if (!Known(Out, Code)) {
          Fail("language " + Code + " of " + Def.Name + " has no #langdef");
        }
        if (Def.Texts.count(Code) != 0) {
          Fail(Def.Name + " has two texts in " + Code);
        }
        std::u16string Text = Quoted();
        while (PeekIsQuoted()) {
          Text += Quoted();
        }
        Def.Texts[Code] = Text;
      }
      if (Def.Texts.empty()) {
        Fail(Def.Name + " has no #language text");
      }
      Names[Def.Name] = true;
      Ids[Def.Id] = Def.Name;
      NextId = Def.Id + 1;
      Out.Strings.push_back(Def);
    }
    if (Out.Languages.empty()) {
      Fail("no #langdef");
    }
    return Out;
  }

 private:
  [[noreturn]] void Fail(const std::string &Message) const {
    throw Error{mPath + ":" + std::to_string(mLine) + ": " + Message};
  }

  static bool Known(const Source &Out, const std::string &Code) {
    for (const Language &Lang : Out.Languages) {
      if (Lang.Code == Code) {
        return true;
      }
    }
    return false;
  }

  void CheckLanguageCode(const std::string &Code) const {
    for (char Char : Code) {
      if (!std::isalnum(static_cast<unsigned char>(Char)) && Char != '-') {
        Fail("'" + Code + "' is not an RFC 4646 language code");
      }
    }
  }

  void CheckIdentifier(const std::string &Name) const {
    if (std::isdigit(static_cast<unsigned char>(Name[0]))) {
      Fail("'" + Name + "' is not a C++ identifier");
    }
    for (char Char : Name) {
      if (!std::isalnum(static_cast<unsigned char>(Char)) && Char != '_') {
        Fail("'" + Name + "' is not a C++ identifier");
      }
    }
  }

  void SkipBlanks() {
    while (mPos < mText.size()) {
      const char Char = mText[mPos];
      if (Char == '\n') {
        mLine++;
        mPos++;
      } else if (Char == ' ' || Char == '\t' || Char == '\r') {
        mPos++;
      } else if (mText.compare(mPos, 2, "//") == 0) {
        while (mPos < mText.size() && mText[mPos] != '\n') {
          mPos++;
        }
      } else {
        return;
      }
    }
  }

  // The next bare token (a keyword, a name, a number), or "" at the end.  Quoted texts are
  // read by Quoted.
  std::string Next() {
    SkipBlanks();
    if (mPos < mText.size() && mText[mPos] == '"') {
      Fail("unexpected quoted text");
    }
    const size_t Start = mPos;
    while (mPos < mText.size() && !std::isspace(static_cast<unsigned char>(mText[mPos])) && mText[mPos] != '"') {
      mPos++;
    }
    return mText.substr(Start, mPos - Start);
  }

  std::string Peek() {
    const size_t Pos = mPos;
    const unsigned Line = mLine;
    SkipBlanks();
    std::string Token;
    if (mPos < mText.size() && mText[mPos] != '"') {
      Token = Next();
    }
    mPos = Pos;
    mLine = Line;
    return Token;
  }

  bool PeekIsQuoted() {
    SkipBlanks();
    return mPos < mText.size() && mText[mPos] == '"';
  }

  bool PeekIsNumber() {
    const std::string Token = Peek();
    return !Token.empty() && std::isdigit(static_cast<unsigned char>(Token[0]));
  }

  std::string Word(const char *What) {
    const std::string Token = Next();
    if (Token.empty() || Token[0] == '#') {
      Fail(std::string("expected ") + What);
    }
    return Token;
  }

  uint32_t Number() {
    const std::string Token = Next();
    size_t Used = 0;
    unsigned long Value = 0;
    const bool Hex = Token.size() > 2 && Token[0] == '0' && (Token[1] == 'x' || Token[1] == 'X');
    try {
      Value = std::stoul(Hex ? Token.substr(2) : Token, &Used, Hex ? 16 : 10);
      Used += Hex ? 2 : 0;
    } catch (...) {
      Used = 0;
    }
    if (Used != Token.size() || Value > kMaxStringId) {
      Fail("'" + Token + "' is not a string id");
    }
    return static_cast<uint32_t>(Value);
  }

  // One UTF-8 character of the text; only the Basic Multilingual Plane fits UCS-2.
  char16_t Utf8Char() {
    const auto Byte = [&](size_t At) { return static_cast<unsigned char>(mText[At]); };
    const unsigned char Lead = Byte(mPos);
    size_t Count = Lead < 0x80 ? 1 : (Lead >> 5) == 0x6 ? 2 : (Lead >> 4) == 0xE ? 3 : 0;
    if (Count == 0 || mPos + Count > mText.size()) {
      Fail("bad UTF-8 or a character outside the Basic Multilingual Plane");
    }
    uint32_t Value = Count == 1 ? Lead : Count == 2 ? (Lead & 0x1F) : (Lead & 0x0F);
    for (size_t Index = 1; Index < Count; Index++) {
      if ((Byte(mPos + Index) & 0xC0) != 0x80) {
        Fail("bad UTF-8");
      }
      Value = (Value << 6) | (Byte(mPos + Index) & 0x3F);
    }
    const uint32_t Smallest = Count == 1 ? 0 : Count == 2 ? 0x80 : 0x800;
    if (Value < Smallest || (Value >= 0xD800 && Value <= 0xDFFF)) {
      Fail("bad UTF-8");
    }
    mPos += Count;
    return static_cast<char16_t>(Value);
  }

  std::u16string Quoted() {
    SkipBlanks();
    if (mPos >= mText.size() || mText[mPos] != '"') {
      Fail("expected a quoted text");
    }
    mPos++;
    std::u16string Text;
    while (true) {
      if (mPos >= mText.size() || mText[mPos] == '\n') {
        Fail("unterminated text");
      }
      const char Char = mText[mPos];
      if (Char == '"') {
        mPos++;
        return Text;
      }
      if (Char != '\\') {
        Text.push_back(Utf8Char());
        continue;
      }
      if (mPos + 1 >= mText.size()) {
        Fail("unterminated text");
      }
      const char Escape = mText[mPos + 1];
      mPos += 2;
      switch (Escape) {
        case '\\': Text.push_back(u'\\'); break;
        case '"': Text.push_back(u'"'); break;
        case 'n': Text.push_back(u'\n'); break;
        case 'r': Text.push_back(u'\r'); break;
        case 't': Text.push_back(u'\t'); break;
        case 'u': {
          const std::string Digits = mText.substr(mPos, 4);
          if (Digits.size() != 4 || Digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
            Fail("\\u needs four hexadecimal digits");
          }
          const auto Value = static_cast<char16_t>(std::stoul(Digits, nullptr, 16));
          if (Value == 0 || (Value >= 0xD800 && Value <= 0xDFFF)) {
            Fail("\\u" + Digits + " is not a UCS-2 character");
          }
          Text.push_back(Value);
          mPos += 4;
          break;
        }
        default:
          Fail(std::string("unknown escape \\") + Escape);
      }
    }
  }

  const std::string &mText;
  const std::string &mPath;
  size_t mPos = 0;
  unsigned mLine = 1;
};

// ---- Writing the packages -------------------------------------------------------------------

void Put16(std::vector<uint8_t> &Out, uint32_t Value) {
  Out.push_back(static_cast<uint8_t>(Value));
  Out.push_back(static_cast<uint8_t>(Value >> 8));
}
void Put32(std::vector<uint8_t> &Out, uint32_t Value) {
  Put16(Out, Value & 0xFFFF);
  Put16(Out, Value >> 16);
}
void PutAt32(std::vector<uint8_t> &Out, size_t At, uint32_t Value) {
  for (size_t Index = 0; Index < 4; Index++) {
    Out[At + Index] = static_cast<uint8_t>(Value >> (8 * Index));
  }
}

void PutUcs2Block(std::vector<uint8_t> &Out, const std::u16string &Text) {
  Out.push_back(kBlockUcs2);
  for (char16_t Char : Text) {
    Put16(Out, Char);
  }
  Put16(Out, 0);
}

// One language's package: the header, its name as id 1, every id up to LastId, END.
std::vector<uint8_t> StringPackage(const Language &Lang, uint32_t LastId,
                                   const std::map<uint32_t, const StringDef *> &ById) {
  std::vector<uint8_t> Out;
  const uint32_t HdrSize = static_cast<uint32_t>(kHeaderFixedSize + Lang.Code.size() + 1);
  Put32(Out, 0);  // length and type, below
  Put32(Out, HdrSize);
  Put32(Out, HdrSize);
  for (uint16_t Window : kScsuWindows) {
    Put16(Out, Window);
  }
  Put16(Out, kLanguageNameId);
  Out.insert(Out.end(), Lang.Code.begin(), Lang.Code.end());
  Out.push_back(0);

  PutUcs2Block(Out, Lang.Name);
  static const std::u16string Empty;
  for (uint32_t Id = kLanguageNameId + 1; Id <= LastId; Id++) {
    const std::u16string *Text = &Empty;
    if (auto Def = ById.find(Id); Def != ById.end()) {
      if (auto Found = Def->second->Texts.find(Lang.Code); Found != Def->second->Texts.end()) {
        Text = &Found->second;
      }
    }
    PutUcs2Block(Out, *Text);
  }
  Out.push_back(kBlockEnd);
  if (Out.size() > kMaxPackageLength) {
    throw Error{"the " + Lang.Code + " string package exceeds 16 MiB"};
  }
  PutAt32(Out, 0, static_cast<uint32_t>(Out.size()) | (uint32_t{kPackageStrings} << 24));
  return Out;
}

// The array: a 32-bit length that counts itself, then the packages.
std::vector<uint8_t> BuiltInPackages(const Source &In) {
  std::map<uint32_t, const StringDef *> ById;
  uint32_t LastId = kLanguageNameId;
  for (const StringDef &Def : In.Strings) {
    ById[Def.Id] = &Def;
    LastId = Def.Id > LastId ? Def.Id : LastId;
  }
  std::vector<uint8_t> Out(4);
  for (const Language &Lang : In.Languages) {
    const std::vector<uint8_t> Package = StringPackage(Lang, LastId, ById);
    Out.insert(Out.end(), Package.begin(), Package.end());
  }
  if (Out.size() > 0xFFFFFFFFu) {
    throw Error{"the string packages exceed 4 GiB"};
  }
  PutAt32(Out, 0, static_cast<uint32_t>(Out.size()));
  return Out;
}

std::string HeaderText(const Source &In, const std::string &SourcePath, const std::string &Name) {
  std::ostringstream Out;
  Out << "// Generated by HiiStringGen from " << SourcePath << "; do not edit.\n"
      << "#pragma once\n\n#include <Uefi.h>\n#include <Uefi/UefiHii.h>\n\n"
      << "// The string packages (";
  for (size_t Index = 0; Index < In.Languages.size(); Index++) {
    Out << (Index == 0 ? "" : ", ") << In.Languages[Index].Code;
  }
  Out << ") behind a 32-bit length that counts\n"
      << "// itself, as HiiRegisterPackageList takes them.  String 1 is each language's own name.\n"
      << "extern const UINT8 " << Name << "Strings[];\n\n";
  for (const StringDef &Def : In.Strings) {
    Out << "inline constexpr EFI_STRING_ID " << Def.Name << " = 0x" << std::hex << std::uppercase << Def.Id
        << std::dec << ";\n";
  }
  return Out.str();
}

// The bytes of an array's initialiser, sixteen a line, and its end.
void PutArrayBytes(std::ostringstream &Out, const std::vector<uint8_t> &Bytes) {
  char Hex[8];
  for (size_t Index = 0; Index < Bytes.size(); Index++) {
    std::snprintf(Hex, sizeof(Hex), "0x%02X,", Bytes[Index]);
    Out << (Index % 16 == 0 ? "\n  " : " ") << Hex;
  }
  Out << "\n};\n";
}

std::string SourceText(const std::vector<uint8_t> &Bytes, const std::string &SourcePath, const std::string &Name) {
  std::ostringstream Out;
  Out << "// Generated by HiiStringGen from " << SourcePath << "; do not edit.\n"
      << "#include \"" << Name << "Strings.h\"\n\n"
      << "alignas(4) extern constexpr UINT8 " << Name << "Strings[" << Bytes.size() << "] = {";
  PutArrayBytes(Out, Bytes);
  return Out.str();
}

// The GUID text "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" as the 16 bytes of an EFI_GUID.
std::vector<uint8_t> GuidBytes(const std::string &Text) {
  static const size_t kGroups[] = {8, 4, 4, 4, 12};
  std::vector<uint8_t> Digits;
  size_t Position = 0;
  for (size_t Group : kGroups) {
    for (size_t Index = 0; Index < Group; Index += 2, Position += 2) {
      if (Position + 2 > Text.size() || !std::isxdigit(static_cast<unsigned char>(Text[Position])) ||
          !std::isxdigit(static_cast<unsigned char>(Text[Position + 1]))) {
        throw Error{"not a GUID: " + Text};
      }
      Digits.push_back(static_cast<uint8_t>(std::stoul(Text.substr(Position, 2), nullptr, 16)));
    }
    if (Position < Text.size() && Text[Position] != '-') {
      throw Error{"not a GUID: " + Text};
    }
    Position++;
  }
  if (Position != Text.size() + 1) {
    throw Error{"not a GUID: " + Text};
  }
  // Data1, Data2 and Data3 are little-endian numbers; Data4 is bytes as written.
  return {Digits[3], Digits[2], Digits[1], Digits[0], Digits[5], Digits[4], Digits[7], Digits[6],
          Digits[8], Digits[9], Digits[10], Digits[11], Digits[12], Digits[13], Digits[14], Digits[15]};
}

// The image's own package list (UEFI 2.10, 34.3.1: the header with the list's GUID and length,
// the packages, the end package) in the section ".hii" of a host module, where the loader
// finds it without running the image, as firmware finds a PE image's HII resource.
std::string ResourceText(const std::vector<uint8_t> &Packages, const std::string &Guid, const std::string &SourcePath,
                         const std::string &Name) {
  std::vector<uint8_t> List = GuidBytes(Guid);
  List.resize(20);
  List.insert(List.end(), Packages.begin() + 4, Packages.end());
  List.insert(List.end(), {4, 0, 0, 0xDF});  // the end package
  PutAt32(List, 16, static_cast<uint32_t>(List.size()));
  std::ostringstream Out;
  Out << "// Generated by HiiStringGen from " << SourcePath << "; do not edit.\n"
      << "#include <Uefi.h>\n\n"
      << "extern \"C\" __attribute__((used, section(\".hii\"), aligned(4))) const UINT8 " << Name << "HiiResource["
      << List.size() << "] = {";
  PutArrayBytes(Out, List);
  return Out.str();
}

void WriteFile(const std::string &Path, const std::string &Text) {
  std::ofstream File(Path, std::ios::binary);
  File << Text;
  if (!File.good()) {
    throw Error{Path + ": cannot write"};
  }
}

}  // namespace

int main(int Argc, char **Argv) {
  if (Argc != 4 && Argc != 5) {
    std::cerr << "usage: HiiStringGen <source> <Name> <output directory> [<package list GUID>]\n";
    return 2;
  }
  const std::string SourcePath = Argv[1];
  const std::string Name = Argv[2];
  const std::string OutDir = Argv[3];
  try {
    std::ifstream File(SourcePath, std::ios::binary);
    if (!File) {
      throw Error{SourcePath + ": cannot read"};
    }
    std::stringstream Text;
    Text << File.rdbuf();
    std::string Contents = Text.str();
    if (Contents.compare(0, 3, "\xEF\xBB\xBF") == 0) {
      Contents.erase(0, 3);  // a UTF-8 byte-order mark
    }
    const Source In = Parser(Contents, SourcePath).Run();
    const std::vector<uint8_t> Bytes = BuiltInPackages(In);
    const std::string SourceName = SourcePath.substr(SourcePath.find_last_of('/') + 1);
    WriteFile(OutDir + "/" + Name + "Strings.h", HeaderText(In, SourceName, Name));
    WriteFile(OutDir + "/" + Name + "Strings.cpp", SourceText(Bytes, SourceName, Name));
    if (Argc == 5) {
      WriteFile(OutDir + "/" + Name + "HiiResource.cpp", ResourceText(Bytes, Argv[4], SourceName, Name));
    }
  } catch (const Error &Failure) {
    std::cerr << "HiiStringGen: " << Failure.Message << "\n";
    return 1;
  }
  return 0;
}
