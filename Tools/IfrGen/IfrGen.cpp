// IfrGen: compiles a readable form source into a UEFI HII forms package (UEFI 2.10, 33.3.8),
// its string names resolved against the image's string source.
//
//   IfrGen <source.forms> <strings.uni> <Name> <output directory> [--binary <file>]
//
// writes <Name>Forms.h (the array's declaration) and <Name>Forms.cpp (the array <Name>Forms: a
// 32-bit length that counts itself, then the forms package, as HiiRegisterPackageList takes
// packages); --binary also writes the bare package.
//
// The source holds one opcode per line; a line that ends in "{" opens the opcode's scope and
// a line "}" closes it (an END opcode).  "#" starts a comment.  Words are "key=value" or bare
// flags; numbers are decimal or 0x hexadecimal; strings are the names of the .uni's #string
// entries (or a number, 0 for none); GUIDs are written XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX.
//
//   formset guid=G title=S help=S [class=G,G,G] {     form set, up to three class GUIDs
//     varstore id=1 name=Data guid=G size=16          buffer store
//     efivarstore id=2 name=Var guid=G attributes=7 size=4
//     namevaluestore id=3 guid=G
//     defaultstore id=0 name=S
//     form id=1 title=S {
//       subtitle prompt=S [help=S] [horizontal]
//       text prompt=S help=S [text2=S]
//       checkbox id=Q store=1 offset=0 prompt=S help=S [flags] [default] [mfgdefault]
//       numeric id=Q store=1 offset=2 size=2 min=0 max=100 step=1 [hex|udec] ... {
//         default value=5 [id=1]
//       }
//       oneof id=Q store=1 offset=4 size=1 prompt=S help=S {
//         option text=S value=0 [default] [mfgdefault]
//       }
//       orderedlist id=Q store=1 offset=5 max=3 [unique] [noempty] ... { options }
//       string id=Q store=1 offset=8 min=0 max=4 [multiline] ...
//       password id=Q store=1 offset=8 min=1 max=4 ...
//       date id=Q prompt=S help=S [store=1 offset=0] [storage=normal|time|wakeup]
//       time id=Q ...
//       action id=Q prompt=S help=S [config=S]
//       resetbutton prompt=S help=S default=0
//       goto form=N prompt=S help=S [id=Q] [question=Q] [formset=G] [devicepath=S]
//       suppressif { expression, then statements }    also grayoutif, disableif
//       inconsistentif error=S { expression }         also nosubmitif; warningif text=S timeout=N
//       refresh interval=N      locked      modal     value { expression }
//       label N                 banner title=S line=N align=left|center|right
//       class N                 subclass N
//     }
//   }
//
// Question flags: readonly callback resetrequired reconnectrequired optionsonly.  Expressions:
// ideqval Q value=N, ideqid Q Q, ideqvallist Q values=a,b, questionref Q, uint8 N (uint16,
// uint32, uint64), true false zero one ones undefined not and or equal notequal greater
// greaterequal less lessequal add subtract multiply divide modulo bitand bitor bitnot
// shiftleft shiftright length dup this toboolean touint tostring conditional.
//
// Refused, naming the line: an opcode longer than 0x7F bytes, a scope left open or closed
// twice, a question whose field lies outside its store, a form, question or store id used
// twice, an unknown string, store or word, and a goto to a form the form set lacks.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Error {
  std::string Message;
};

using BYTES = std::vector<uint8_t>;

void Put16(BYTES &Out, uint64_t Value) {
  Out.push_back(static_cast<uint8_t>(Value));
  Out.push_back(static_cast<uint8_t>(Value >> 8));
}
void PutN(BYTES &Out, uint64_t Value, size_t Size) {
  for (size_t Index = 0; Index < Size; Index++) {
    Out.push_back(static_cast<uint8_t>(Value >> (8 * Index)));
  }
}

bool ParseNumber(const std::string &Text, uint64_t *Value) {
  if (Text.empty()) {
    return false;
  }
  size_t Used = 0;
  try {
    const bool Hex = Text.size() > 2 && Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X');
    *Value = std::stoull(Hex ? Text.substr(2) : Text, &Used, Hex ? 16 : 10);
    return Used == (Hex ? Text.size() - 2 : Text.size()) && std::isxdigit(static_cast<unsigned char>(Text.back()));
  } catch (...) {
    return false;
  }
}

// The GUID text as the 16 bytes of an EFI_GUID (the first three groups little-endian).
bool ParseGuid(const std::string &Text, BYTES *Out) {
  static const size_t kGroups[] = {8, 4, 4, 4, 12};
  if (Text.size() != 36) {
    return false;
  }
  std::vector<uint64_t> Values;
  size_t Position = 0;
  for (size_t Group : kGroups) {
    uint64_t Value;
    if (!ParseNumber("0x" + Text.substr(Position, Group), &Value)) {
      return false;
    }
    Values.push_back(Value);
    Position += Group;
    if (Position < Text.size() && Text[Position++] != '-') {
      return false;
    }
  }
  Out->clear();
  PutN(*Out, Values[0], 4);
  PutN(*Out, Values[1], 2);
  PutN(*Out, Values[2], 2);
  Out->push_back(static_cast<uint8_t>(Values[3] >> 8));
  Out->push_back(static_cast<uint8_t>(Values[3]));
  for (int Index = 5; Index >= 0; Index--) {
    Out->push_back(static_cast<uint8_t>(Values[4] >> (8 * Index)));
  }
  return true;
}

// The string ids of a .uni source: "#string NAME [id]", counting on from 2 (id 1 is each
// language's own name) or from the last explicit id, as HiiStringGen numbers them.
std::map<std::string, uint64_t> ReadStringIds(const std::string &Path) {
  std::ifstream In(Path);
  if (!In) {
    throw Error{"cannot read " + Path};
  }
  std::map<std::string, uint64_t> Ids;
  uint64_t Next = 2;
  std::string Line;
  while (std::getline(In, Line)) {
    std::istringstream Words(Line);
    std::string Keyword, Name, Id;
    Words >> Keyword >> Name >> Id;
    if (Keyword != "#string") {
      continue;
    }
    uint64_t Value;
    if (!Id.empty() && Id.rfind("//", 0) != 0 && ParseNumber(Id, &Value)) {
      Next = Value;
    }
    Ids[Name] = Next++;
  }
  return Ids;
}

struct STORE {
  uint64_t Id;
  uint64_t Size;  // 0: no size (name/value)
};

// One open scope: the opcode that opened it, where its bytes lie, what it needs at its END.
struct SCOPE {
  std::string Keyword;
  size_t Line;
  size_t At;         // offset of the opcode in the package
  uint64_t Size;     // value size of a numeric, one-of or ordered-list question (0 otherwise)
  int OptionType;    // the type of the options of an ordered list (-1 until the first)
  uint64_t Store;    // the question's store id and offset, for the ordered-list check
  uint64_t Offset;
  uint64_t Max;      // an ordered list's containers
  uint8_t ValueType; // the type of a DEFAULT in this question
};

struct LINE_WORDS {
  std::string Keyword;
  std::vector<std::string> Positional;
  std::map<std::string, std::string> Keys;
  std::set<std::string> Flags;
  bool OpensScope = false;
};

class Compiler {
 public:
  Compiler(std::map<std::string, uint64_t> Strings) : mStrings(std::move(Strings)) {}

  BYTES Run(std::istream &In) {
    std::string Text;
    while (std::getline(In, Text)) {
      mLine++;
      const size_t Hash = Text.find('#');
      if (Hash != std::string::npos) {
        Text.resize(Hash);
      }
      std::istringstream Stream(Text);
      LINE_WORDS Words;
      std::string Word;
      while (Stream >> Word) {
        if (Words.Keyword.empty()) {
          Words.Keyword = Word;
        } else if (Word == "{") {
          Words.OpensScope = true;
        } else if (Word.find('=') != std::string::npos) {
          Words.Keys[Word.substr(0, Word.find('='))] = Word.substr(Word.find('=') + 1);
        } else if (std::isdigit(static_cast<unsigned char>(Word[0]))) {
          Words.Positional.push_back(Word);
        } else {
          Words.Flags.insert(Word);
        }
      }
      if (Words.Keyword.empty()) {
        continue;
      }
      mWords = &Words;
      Line(Words);
      if (!Words.Keys.empty() || !Words.Flags.empty()) {
        Fail("unknown word '" + (Words.Keys.empty() ? *Words.Flags.begin() : Words.Keys.begin()->first) + "'");
      }
    }
    if (!mScopes.empty()) {
      mLine = mScopes.back().Line;
      Fail("the scope of '" + mScopes.back().Keyword + "' is not closed");
    }
    for (const auto &[Form, Line] : mGotos) {
      if (mForms.count(Form) == 0) {
        mLine = Line;
        Fail("goto to form " + std::to_string(Form) + ", which the form set does not have");
      }
    }
    BYTES Package;
    const uint64_t Length = mOut.size() + 4;
    if (Length > 0xFFFFFF) {
      throw Error{"the forms package exceeds 16 MiB"};
    }
    PutN(Package, Length | (uint64_t{0x02} << 24), 4);
    Package.insert(Package.end(), mOut.begin(), mOut.end());
    return Package;
  }

 private:
  [[noreturn]] void Fail(const std::string &Message) {
    throw Error{"line " + std::to_string(mLine) + ": " + Message};
  }

  // Takes a key of the current line.
  std::string Take(const std::string &Key, bool Required = true) {
    auto Found = mWords->Keys.find(Key);
    if (Found == mWords->Keys.end()) {
      if (Required) {
        Fail("'" + mWords->Keyword + "' needs " + Key + "=");
      }
      return "";
    }
    std::string Value = Found->second;
    mWords->Keys.erase(Found);
    return Value;
  }
  bool Has(const std::string &Key) const { return mWords->Keys.count(Key) != 0; }
  bool Flag(const std::string &Name) { return mWords->Flags.erase(Name) != 0; }

  uint64_t Number(const std::string &Text, const std::string &What) {
    uint64_t Value;
    if (!ParseNumber(Text, &Value)) {
      Fail(What + " '" + Text + "' is no number");
    }
    return Value;
  }
  uint64_t Num(const std::string &Key, uint64_t Max) {
    const uint64_t Value = Number(Take(Key), Key);
    if (Value > Max) {
      Fail(Key + " " + std::to_string(Value) + " is above " + std::to_string(Max));
    }
    return Value;
  }
  uint64_t NumOr(const std::string &Key, uint64_t Default, uint64_t Max) {
    return Has(Key) ? Num(Key, Max) : Default;
  }
  uint64_t Positional(size_t Index, uint64_t Max) {
    if (mWords->Positional.size() <= Index) {
      Fail("'" + mWords->Keyword + "' needs a number");
    }
    const uint64_t Value = Number(mWords->Positional[Index], "value");
    if (Value > Max) {
      Fail("value " + std::to_string(Value) + " is above " + std::to_string(Max));
    }
    return Value;
  }
  uint64_t String(const std::string &Key, bool Required = true) {
    const std::string Name = Take(Key, Required);
    if (Name.empty()) {
      return 0;
    }
    uint64_t Value;
    if (ParseNumber(Name, &Value) && Value <= 0xFFFF) {
      return Value;
    }
    auto Found = mStrings.find(Name);
    if (Found == mStrings.end()) {
      Fail("unknown string " + Name);
    }
    return Found->second;
  }
  BYTES Guid(const std::string &Key) {
    const std::string Text = Take(Key);
    BYTES Bytes;
    if (!ParseGuid(Text, &Bytes)) {
      Fail("'" + Text + "' is no GUID");
    }
    return Bytes;
  }

  // Starts an opcode; Finish writes its header once its bytes are known.
  BYTES Begin() { return BYTES(2, 0); }
  void Finish(uint8_t OpCode, BYTES Bytes, bool ScopeAllowed = true, uint64_t ValueSize = 0) {
    if (Bytes.size() > 0x7F) {
      Fail("the opcode is " + std::to_string(Bytes.size()) + " bytes, more than 0x7F");
    }
    const bool Scope = mWords->OpensScope;
    if (Scope && !ScopeAllowed) {
      Fail("'" + mWords->Keyword + "' opens no scope");
    }
    Bytes[0] = OpCode;
    Bytes[1] = static_cast<uint8_t>(Bytes.size() | (Scope ? 0x80 : 0));
    if (Scope) {
      mScopes.push_back(SCOPE{mWords->Keyword, mLine, mOut.size(), ValueSize, -1, 0, 0, 0, mValueType});
    }
    mOut.insert(mOut.end(), Bytes.begin(), Bytes.end());
  }
  void Simple(uint8_t OpCode) { Finish(OpCode, Begin()); }

  void NeedScope(const char *Why) {
    if (!mWords->OpensScope) {
      Fail(std::string("'") + mWords->Keyword + "' must open a scope (" + Why + ")");
    }
  }

  void CheckUnique(std::set<uint64_t> &Taken, uint64_t Id, const std::string &What) {
    if (!Taken.insert(Id).second) {
      Fail(What + " " + std::to_string(Id) + " is used twice");
    }
  }

  const STORE *FindStore(const std::string &Text) {
    auto ByName = mStoresByName.find(Text);
    if (ByName != mStoresByName.end()) {
      return &mStores[ByName->second];
    }
    uint64_t Id;
    if (ParseNumber(Text, &Id) && mStores.count(Id) != 0) {
      return &mStores[Id];
    }
    Fail("unknown store " + Text);
  }

  // A question's field must lie inside its store.
  void CheckField(uint64_t StoreId, uint64_t Offset, uint64_t Width) {
    const STORE &Store = mStores[StoreId];
    if (Store.Size != 0 && (Offset > Store.Size || Width > Store.Size - Offset)) {
      Fail("the field at offset " + std::to_string(Offset) + " (" + std::to_string(Width) +
           " bytes) lies outside store " + std::to_string(StoreId) + " of " + std::to_string(Store.Size) + " bytes");
    }
  }

  uint8_t QuestionFlags() {
    static const std::pair<const char *, uint8_t> kFlags[] = {
      {"readonly", 0x01}, {"callback", 0x04}, {"resetrequired", 0x10}, {"reconnectrequired", 0x40},
      {"optionsonly", 0x80}};
    uint8_t Flags = 0;
    for (const auto &[Name, Bit] : kFlags) {
      if (Flag(Name)) {
        Flags |= Bit;
      }
    }
    return Flags;
  }

  // The question header; Width is the field's size in its store (0: checked by the caller).
  void QuestionHeader(BYTES &Out, uint64_t Width, bool StoreRequired = true) {
    Put16(Out, String("prompt"));
    Put16(Out, String("help"));
    const uint64_t Id = Num("id", 0xFFFF);
    if (Id == 0) {
      Fail("question id 0 is reserved");
    }
    CheckUnique(mQuestions, Id, "question id");
    Put16(Out, Id);
    uint64_t StoreId = 0;
    uint64_t Info = 0;
    if (Has("store") || StoreRequired) {
      const STORE *Store = FindStore(Take("store"));
      StoreId = Store->Id;
      if (Store->Size == 0) {
        Info = String("name");  // a name/value store names the value
      } else {
        Info = Num("offset", 0xFFFF);
        if (Width != 0) {
          CheckField(StoreId, Info, Width);
        }
      }
    }
    mLastStore = StoreId;
    mLastOffset = Info;
    Put16(Out, StoreId);
    Put16(Out, Info);
    Out.push_back(QuestionFlags());
  }

  static uint64_t SizeCode(uint64_t Size) { return Size == 1 ? 0 : Size == 2 ? 1 : Size == 4 ? 2 : 3; }

  uint64_t ValueSizeArg() {
    const uint64_t Size = NumOr("size", 1, 8);
    if (Size != 1 && Size != 2 && Size != 4 && Size != 8) {
      Fail("size must be 1, 2, 4 or 8");
    }
    return Size;
  }

  // NUMERIC and ONE_OF: question, flags, then minimum, maximum and step of the value's size.
  void Ranged(uint8_t OpCode) {
    const uint64_t Size = ValueSizeArg();
    const uint64_t Max = Size == 8 ? UINT64_MAX : (uint64_t{1} << (8 * Size)) - 1;
    BYTES Out = Begin();
    QuestionHeader(Out, Size);
    uint8_t Flags = static_cast<uint8_t>(SizeCode(Size));
    if (Flag("hex")) {
      Flags |= 0x20;
    } else if (Flag("udec")) {
      Flags |= 0x10;
    }
    Out.push_back(Flags);
    PutN(Out, NumOr("min", 0, Max), Size);
    PutN(Out, NumOr("max", OpCode == 0x07 ? Max : 0, Max), Size);
    PutN(Out, NumOr("step", 0, Max), Size);
    mValueType = static_cast<uint8_t>(SizeCode(Size));
    Finish(OpCode, Out, true, Size);
  }

  // The type and value bytes of an option or a default: type= or the enclosing question's.
  void TypedValue(BYTES &Out, uint8_t DefaultType) {
    static const std::pair<const char *, uint8_t> kTypes[] = {
      {"u8", 0}, {"u16", 1}, {"u32", 2}, {"u64", 3}, {"bool", 4}, {"time", 5}, {"date", 6}, {"string", 7}};
    static const uint64_t kSizes[] = {1, 2, 4, 8, 1, 3, 4, 2};
    uint8_t Type = DefaultType;
    if (Has("type")) {
      const std::string Name = Take("type");
      Type = 0xFF;
      for (const auto &[Known, Code] : kTypes) {
        if (Name == Known) {
          Type = Code;
        }
      }
      if (Type == 0xFF) {
        Fail("unknown type " + Name);
      }
    }
    if (Type > 7) {
      Fail("'" + mWords->Keyword + "' needs type=");
    }
    Out.push_back(Type);
    const uint64_t Size = kSizes[Type];
    const uint64_t Value = Type == 7 ? String("value") : Num("value", Size == 8 ? UINT64_MAX : (uint64_t{1} << (8 * Size)) - 1);
    PutN(Out, Value, Size);
  }

  void Line(LINE_WORDS &Words) {
    const std::string &K = Words.Keyword;
    if (K == "}") {
      if (mScopes.empty()) {
        Fail("'}' closes no scope");
      }
      const SCOPE Closed = mScopes.back();
      mScopes.pop_back();
      if (Closed.Keyword == "orderedlist" && Closed.OptionType >= 0) {
        static const uint64_t kSizes[] = {1, 2, 4, 8, 1, 3, 4, 2};
        mLine = Closed.Line;
        CheckField(Closed.Store, Closed.Offset, Closed.Max * kSizes[Closed.OptionType]);
      }
      mValueType = Closed.ValueType;
      mOut.push_back(0x29);
      mOut.push_back(0x02);
      return;
    }
    if (K == "formset") {
      if (mFormSetSeen) {
        Fail("a package holds one form set");
      }
      mFormSetSeen = true;
      NeedScope("its forms");
      BYTES Out = Begin();
      const BYTES FormSet = Guid("guid");
      Out.insert(Out.end(), FormSet.begin(), FormSet.end());
      Put16(Out, String("title"));
      Put16(Out, String("help"));
      std::vector<BYTES> Classes;
      std::string List = Take("class", false);
      for (size_t Start = 0; !List.empty() && Start <= List.size();) {
        const size_t Comma = std::min(List.find(',', Start), List.size());
        BYTES Class;
        if (!ParseGuid(List.substr(Start, Comma - Start), &Class)) {
          Fail("'" + List.substr(Start, Comma - Start) + "' is no GUID");
        }
        Classes.push_back(Class);
        Start = Comma + 1;
      }
      if (Classes.size() > 3) {
        Fail("a form set has at most three classes");
      }
      Out.push_back(static_cast<uint8_t>(Classes.size()));
      for (const BYTES &Class : Classes) {
        Out.insert(Out.end(), Class.begin(), Class.end());
      }
      Finish(0x0E, Out);
      return;
    }
    if (!mFormSetSeen) {
      Fail("'" + K + "' before the form set");
    }
    if (K == "form") {
      NeedScope("its statements");
      BYTES Out = Begin();
      const uint64_t Id = Num("id", 0xFFFF);
      if (mForms.count(Id) != 0) {
        Fail("form id " + std::to_string(Id) + " is used twice");
      }
      mForms.insert(Id);
      Put16(Out, Id);
      Put16(Out, String("title"));
      Finish(0x01, Out);
    } else if (K == "varstore" || K == "efivarstore" || K == "namevaluestore") {
      BYTES Out = Begin();
      const uint64_t Id = Num("id", 0xFFFF);
      if (Id == 0) {
        Fail("store id 0 is reserved");
      }
      CheckUnique(mStoreIds, Id, "store id");
      const BYTES StoreGuid = Guid("guid");
      std::string Name;
      uint64_t Size = 0;
      if (K == "varstore") {
        Out.insert(Out.end(), StoreGuid.begin(), StoreGuid.end());
        Put16(Out, Id);
        Size = Num("size", 0xFFFF);
        Put16(Out, Size);
        Name = Take("name");
      } else if (K == "efivarstore") {
        Put16(Out, Id);
        Out.insert(Out.end(), StoreGuid.begin(), StoreGuid.end());
        PutN(Out, Num("attributes", 0xFFFFFFFF), 4);
        Size = Num("size", 0xFFFF);
        Put16(Out, Size);
        Name = Take("name");
      } else {
        Put16(Out, Id);
        Out.insert(Out.end(), StoreGuid.begin(), StoreGuid.end());
        Name = Take("name", false);
      }
      if (K != "namevaluestore") {
        Out.insert(Out.end(), Name.begin(), Name.end());
        Out.push_back(0);
        if (Size == 0) {
          Fail("a buffer store needs a size above 0");
        }
      }
      mStores[Id] = STORE{Id, Size};
      if (!Name.empty()) {
        mStoresByName[Name] = Id;
      }
      Finish(K == "varstore" ? 0x24 : K == "efivarstore" ? 0x26 : 0x25, Out, false);
    } else if (K == "defaultstore") {
      BYTES Out = Begin();
      Put16(Out, String("name"));
      const uint64_t Id = Num("id", 0xFFFF);
      CheckUnique(mDefaultStores, Id, "default store id");
      Put16(Out, Id);
      Finish(0x5C, Out, false);
    } else if (K == "subtitle") {
      BYTES Out = Begin();
      Put16(Out, String("prompt"));
      Put16(Out, String("help", false));
      Out.push_back(Flag("horizontal") ? 0x01 : 0x00);
      Finish(0x02, Out);
    } else if (K == "text") {
      BYTES Out = Begin();
      Put16(Out, String("prompt"));
      Put16(Out, String("help", false));
      Put16(Out, String("text2", false));
      Finish(0x03, Out);
    } else if (K == "checkbox") {
      BYTES Out = Begin();
      QuestionHeader(Out, 1);
      uint8_t Flags = Flag("default") ? 0x01 : 0x00;
      Flags |= Flag("mfgdefault") ? 0x02 : 0x00;
      Out.push_back(Flags);
      mValueType = 4;
      Finish(0x06, Out);
    } else if (K == "numeric") {
      Ranged(0x07);
    } else if (K == "oneof") {
      NeedScope("its options");
      Ranged(0x05);
    } else if (K == "orderedlist") {
      NeedScope("its options");
      BYTES Out = Begin();
      const uint64_t Max = Num("max", 0xFF);
      QuestionHeader(Out, 0);
      Out.push_back(static_cast<uint8_t>(Max));
      uint8_t Flags = Flag("unique") ? 0x01 : 0x00;
      Flags |= Flag("noempty") ? 0x02 : 0x00;
      Out.push_back(Flags);
      const uint64_t Store = mLastStore, Offset = mLastOffset;
      mValueType = 0xFF;
      Finish(0x23, Out);
      mScopes.back().Store = Store;
      mScopes.back().Offset = Offset;
      mScopes.back().Max = Max;
    } else if (K == "option") {
      // The question around it, through the conditions of single options.
      SCOPE *List = nullptr;
      for (auto It = mScopes.rbegin(); It != mScopes.rend() && List == nullptr; ++It) {
        if (It->Keyword == "oneof" || It->Keyword == "orderedlist") {
          List = &*It;
        } else if (It->Keyword != "suppressif" && It->Keyword != "grayoutif" && It->Keyword != "disableif") {
          break;
        }
      }
      if (List == nullptr) {
        Fail("'option' outside a oneof or orderedlist");
      }
      BYTES Out = Begin();
      Put16(Out, String("text"));
      uint8_t Flags = Flag("default") ? 0x10 : 0x00;
      Flags |= Flag("mfgdefault") ? 0x20 : 0x00;
      Out.push_back(Flags);
      const uint8_t Type = List->Keyword == "oneof" ? static_cast<uint8_t>(SizeCode(List->Size))
                           : List->OptionType >= 0  ? static_cast<uint8_t>(List->OptionType)
                                                    : 0;
      TypedValue(Out, Type);
      if (List->Keyword == "orderedlist") {
        List->OptionType = Out[5];
      }
      Finish(0x09, Out, false);
    } else if (K == "string" || K == "password") {
      BYTES Out = Begin();
      const uint64_t Min = Num("min", 0xFF);
      const uint64_t Max = Num("max", K == "string" ? 0xFF : 0xFFFF);
      if (Min > Max) {
        Fail("min is above max");
      }
      QuestionHeader(Out, Max * 2, K == "string");  // a driver may keep a password itself
      if (K == "string") {
        Out.push_back(static_cast<uint8_t>(Min));
        Out.push_back(static_cast<uint8_t>(Max));
        Out.push_back(Flag("multiline") ? 0x01 : 0x00);
        mValueType = 7;
        Finish(0x1C, Out);
      } else {
        Put16(Out, Min);
        Put16(Out, Max);
        Finish(0x08, Out);
      }
    } else if (K == "date" || K == "time") {
      BYTES Out = Begin();
      QuestionHeader(Out, K == "date" ? 4 : 3, false);
      const std::string Storage = Has("storage") ? Take("storage") : (mLastStore == 0 ? "time" : "normal");
      const uint8_t StorageBits = Storage == "normal" ? 0x00 : Storage == "time" ? 0x10 : Storage == "wakeup" ? 0x20 : 0xFF;
      if (StorageBits == 0xFF) {
        Fail("unknown storage " + Storage);
      }
      Out.push_back(StorageBits);
      mValueType = K == "date" ? 6 : 5;
      Finish(K == "date" ? 0x1A : 0x1B, Out);
    } else if (K == "action") {
      BYTES Out = Begin();
      QuestionHeader(Out, 0, false);
      Put16(Out, String("config", false));
      Finish(0x0C, Out);
    } else if (K == "resetbutton") {
      BYTES Out = Begin();
      Put16(Out, String("prompt"));
      Put16(Out, String("help"));
      Put16(Out, Num("default", 0xFFFF));
      Finish(0x0D, Out);
    } else if (K == "goto") {
      Goto();
    } else if (K == "suppressif" || K == "grayoutif" || K == "disableif" || K == "value") {
      NeedScope("its expression");
      Simple(K == "suppressif" ? 0x0A : K == "grayoutif" ? 0x19 : K == "disableif" ? 0x1E : 0x5A);
    } else if (K == "inconsistentif" || K == "nosubmitif") {
      NeedScope("its expression");
      BYTES Out = Begin();
      Put16(Out, String("error"));
      Finish(K == "inconsistentif" ? 0x11 : 0x10, Out);
    } else if (K == "warningif") {
      NeedScope("its expression");
      BYTES Out = Begin();
      Put16(Out, String("text"));
      Out.push_back(static_cast<uint8_t>(NumOr("timeout", 0, 0xFF)));
      Finish(0x63, Out);
    } else if (K == "default") {
      BYTES Out = Begin();
      Put16(Out, NumOr("id", 0, 0xFFFF));
      TypedValue(Out, mValueType);
      Finish(0x5B, Out, false);
    } else if (K == "refresh") {
      BYTES Out = Begin();
      Out.push_back(static_cast<uint8_t>(Num("interval", 0xFF)));
      Finish(0x1D, Out, false);
    } else if (K == "locked") {
      Finish(0x0B, Begin(), false);
    } else if (K == "modal") {
      Finish(0x61, Begin(), false);
    } else if (K == "label" || K == "class" || K == "subclass" || K == "banner") {
      Extension(K);
    } else {
      Expression(K);
    }
  }

  void Goto() {
    BYTES Out = Begin();
    const bool ToFormSet = Has("formset");
    const bool ToPath = Has("devicepath");
    const uint64_t Form = NumOr("form", 0, 0xFFFF);
    if (!ToFormSet && !ToPath) {
      if (!Has("question") && Form == 0) {
        Fail("'goto' needs form=");
      }
      mGotos.emplace_back(Form, mLine);
    }
    if (!Has("id")) {
      mWords->Keys["id"] = std::to_string(mNextGotoId++);
    }
    QuestionHeader(Out, 0, false);
    Put16(Out, Form);
    if (Has("question") || ToFormSet || ToPath) {
      Put16(Out, NumOr("question", 0, 0xFFFF));
    }
    if (ToFormSet || ToPath) {
      const BYTES FormSet = ToFormSet ? Guid("formset") : BYTES(16, 0);
      Out.insert(Out.end(), FormSet.begin(), FormSet.end());
    }
    if (ToPath) {
      Put16(Out, String("devicepath"));
    }
    Finish(0x0F, Out);
  }

  // GUID opcodes of the extension GUID {0F0B1735-87A0-4193-B266-538C38AF48CE}.
  void Extension(const std::string &K) {
    BYTES Out = Begin();
    BYTES Tiano;
    ParseGuid("0F0B1735-87A0-4193-B266-538C38AF48CE", &Tiano);
    Out.insert(Out.end(), Tiano.begin(), Tiano.end());
    if (K == "label") {
      Out.push_back(0x00);
      Put16(Out, Positional(0, 0xFFFF));
    } else if (K == "banner") {
      Out.push_back(0x01);
      Put16(Out, String("title"));
      Put16(Out, Num("line", 0xFFFF));
      const std::string Align = Take("align", false);
      const uint8_t Code = Align.empty() || Align == "left" ? 0 : Align == "center" ? 1 : Align == "right" ? 2 : 0xFF;
      if (Code == 0xFF) {
        Fail("unknown alignment " + Align);
      }
      Out.push_back(Code);
    } else {
      Out.push_back(K == "class" ? 0x03 : 0x04);
      Put16(Out, Positional(0, 0xFFFF));
    }
    mWords->Positional.clear();
    Finish(0x5F, Out, false);
  }

  void Expression(const std::string &K) {
    static const std::pair<const char *, uint8_t> kPlain[] = {
      {"true", 0x46},       {"false", 0x47},      {"zero", 0x52},        {"one", 0x53},        {"ones", 0x54},
      {"undefined", 0x55},  {"not", 0x17},        {"and", 0x15},         {"or", 0x16},         {"equal", 0x2F},
      {"notequal", 0x30},   {"greater", 0x31},    {"greaterequal", 0x32}, {"less", 0x33},      {"lessequal", 0x34},
      {"add", 0x3A},        {"subtract", 0x3B},   {"multiply", 0x3C},    {"divide", 0x3D},     {"modulo", 0x3E},
      {"bitand", 0x35},     {"bitor", 0x36},      {"bitnot", 0x37},      {"shiftleft", 0x38},  {"shiftright", 0x39},
      {"length", 0x56},     {"dup", 0x57},        {"this", 0x58},        {"toboolean", 0x4A},  {"touint", 0x48},
      {"tostring", 0x49},   {"conditional", 0x50}};
    for (const auto &[Name, Code] : kPlain) {
      if (K == Name) {
        BYTES Out = Begin();
        if (K == "tostring") {
          Out.push_back(static_cast<uint8_t>(NumOr("format", 0, 0xFF)));
        }
        Finish(Code, Out, false);
        return;
      }
    }
    static const std::pair<const char *, uint64_t> kConstants[] = {
      {"uint8", 1}, {"uint16", 2}, {"uint32", 4}, {"uint64", 8}};
    for (const auto &[Name, Size] : kConstants) {
      if (K == Name) {
        BYTES Out = Begin();
        PutN(Out, Positional(0, Size == 8 ? UINT64_MAX : (uint64_t{1} << (8 * Size)) - 1), Size);
        mWords->Positional.clear();
        Finish(static_cast<uint8_t>(0x42 + SizeCode(Size)), Out, false);
        return;
      }
    }
    BYTES Out = Begin();
    if (K == "ideqval") {
      Put16(Out, Positional(0, 0xFFFF));
      Put16(Out, Num("value", 0xFFFF));
      mWords->Positional.clear();
      Finish(0x12, Out, false);
    } else if (K == "ideqid") {
      Put16(Out, Positional(0, 0xFFFF));
      Put16(Out, Positional(1, 0xFFFF));
      mWords->Positional.clear();
      Finish(0x13, Out, false);
    } else if (K == "ideqvallist") {
      Put16(Out, Positional(0, 0xFFFF));
      mWords->Positional.clear();
      const std::string List = Take("values");
      std::vector<uint64_t> Values;
      for (size_t Start = 0; Start <= List.size();) {
        const size_t Comma = std::min(List.find(',', Start), List.size());
        const uint64_t Value = Number(List.substr(Start, Comma - Start), "value");
        if (Value > 0xFFFF) {
          Fail("value " + std::to_string(Value) + " is above 65535");
        }
        Values.push_back(Value);
        Start = Comma + 1;
      }
      Put16(Out, Values.size());
      for (uint64_t Value : Values) {
        Put16(Out, Value);
      }
      Finish(0x14, Out, false);
    } else if (K == "questionref") {
      Put16(Out, Positional(0, 0xFFFF));
      mWords->Positional.clear();
      Finish(0x40, Out, false);
    } else {
      Fail("unknown opcode '" + K + "'");
    }
  }

  std::map<std::string, uint64_t> mStrings;
  LINE_WORDS *mWords = nullptr;
  size_t mLine = 0;
  BYTES mOut;
  std::vector<SCOPE> mScopes;
  bool mFormSetSeen = false;
  std::set<uint64_t> mForms;
  std::set<uint64_t> mQuestions;
  std::set<uint64_t> mStoreIds;
  std::set<uint64_t> mDefaultStores;
  std::map<uint64_t, STORE> mStores;
  std::map<std::string, uint64_t> mStoresByName;
  std::vector<std::pair<uint64_t, size_t>> mGotos;
  uint64_t mLastStore = 0;
  uint64_t mLastOffset = 0;
  uint8_t mValueType = 0xFF;
  uint64_t mNextGotoId = 0xF000;  // question ids of gotos that name none
};

void WriteFile(const std::string &Path, const std::string &Text) {
  std::ofstream Out(Path, std::ios::binary);
  Out << Text;
  if (!Out) {
    throw Error{"cannot write " + Path};
  }
}

}  // namespace

int main(int Argc, char **Argv) {
  if (Argc != 5 && !(Argc == 7 && std::string(Argv[5]) == "--binary")) {
    std::cerr << "usage: IfrGen <source.forms> <strings.uni> <Name> <output directory> [--binary <file>]\n";
    return 2;
  }
  const std::string SourcePath = Argv[1];
  const std::string Name = Argv[3];
  const std::string OutDir = Argv[4];
  try {
    std::ifstream In(SourcePath);
    if (!In) {
      throw Error{"cannot read " + SourcePath};
    }
    Compiler Forms(ReadStringIds(Argv[2]));
    const BYTES Package = Forms.Run(In);

    BYTES Array(4);
    const uint64_t Length = Package.size() + 4;
    for (int Index = 0; Index < 4; Index++) {
      Array[Index] = static_cast<uint8_t>(Length >> (8 * Index));
    }
    Array.insert(Array.end(), Package.begin(), Package.end());
    std::ostringstream Header;
    Header << "// Generated by IfrGen from " << SourcePath << "; do not edit.\n#pragma once\n\n#include <Uefi.h>\n\n"
           << "// The forms package behind a 32-bit length that counts itself, as HiiRegisterPackageList\n"
           << "// takes it.\nextern const UINT8 " << Name << "Forms[];\n";
    std::ostringstream Source;
    Source << "// Generated by IfrGen from " << SourcePath << "; do not edit.\n#include \"" << Name << "Forms.h\"\n\n"
           << "alignas(4) extern constexpr UINT8 " << Name << "Forms[" << Array.size() << "] = {";
    char Hex[8];
    for (size_t Index = 0; Index < Array.size(); Index++) {
      std::snprintf(Hex, sizeof(Hex), "0x%02X,", Array[Index]);
      Source << (Index % 16 == 0 ? "\n  " : " ") << Hex;
    }
    Source << "\n};\n";
    WriteFile(OutDir + "/" + Name + "Forms.h", Header.str());
    WriteFile(OutDir + "/" + Name + "Forms.cpp", Source.str());
    if (Argc == 7) {
      WriteFile(Argv[6], std::string(Package.begin(), Package.end()));
    }
  } catch (const Error &Failure) {
    std::cerr << SourcePath << ": " << Failure.Message << "\n";
    return 1;
  }
  return 0;
}
