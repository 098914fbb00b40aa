/*
 * Turns key script text into key presses and waits. ReadKeyScriptStep is the core: it decodes one
 * step at an offset and moves the offset on, handing text in braces to ParseBraced. ParseKeyScript
 * runs the same reader over a whole text, so a script that passes the check reads the same way
 * when it is played. No state is kept between calls but the caller's offset.
 */
#include "KeyScript.h"

#include <ctype.h>
#include <stdlib.h>

#include "Platform/Core/Utf8.h"

namespace {

struct NAMED_KEY {
  const char *Name;
  UINT16 ScanCode;
  CHAR16 Char;
};

// Names must be in upper case here, because the script's text is upper-cased before the
// comparison. A key has either a scan code or a character, and the other is zero.
constexpr NAMED_KEY kNamedKeys[] = {
  {"ESC", SCAN_ESC, 0},           {"ENTER", SCAN_NULL, CHAR_CARRIAGE_RETURN}, {"TAB", SCAN_NULL, CHAR_TAB},
  {"BS", SCAN_NULL, CHAR_BACKSPACE}, {"BACKSPACE", SCAN_NULL, CHAR_BACKSPACE}, {"SPACE", SCAN_NULL, u' '},
  {"UP", SCAN_UP, 0},             {"DOWN", SCAN_DOWN, 0},                    {"LEFT", SCAN_LEFT, 0},
  {"RIGHT", SCAN_RIGHT, 0},       {"HOME", SCAN_HOME, 0},                    {"END", SCAN_END, 0},
  {"INS", SCAN_INSERT, 0},        {"INSERT", SCAN_INSERT, 0},                {"DEL", SCAN_DELETE, 0},
  {"DELETE", SCAN_DELETE, 0},     {"PGUP", SCAN_PAGE_UP, 0},                 {"PAGEUP", SCAN_PAGE_UP, 0},
  {"PGDN", SCAN_PAGE_DOWN, 0},    {"PAGEDOWN", SCAN_PAGE_DOWN, 0},           {"F1", SCAN_F1, 0},
  {"F2", SCAN_F2, 0},             {"F3", SCAN_F3, 0},                        {"F4", SCAN_F4, 0},
  {"F5", SCAN_F5, 0},             {"F6", SCAN_F6, 0},                        {"F7", SCAN_F7, 0},
  {"F8", SCAN_F8, 0},             {"F9", SCAN_F9, 0},                        {"F10", SCAN_F10, 0},
  {"F11", SCAN_F11, 0},           {"F12", SCAN_F12, 0},
};

// The shift state is marked valid even with no modifier held, so a reader can tell "none pressed"
// from "not known".
EFI_KEY_DATA MakeKey(UINT16 ScanCode, CHAR16 Char, UINT32 Shift = 0) {
  return EFI_KEY_DATA{{ScanCode, Char}, {EFI_SHIFT_STATE_VALID | Shift, 0}};
}

std::string Upper(std::string Text) {
  for (char &Char : Text) {
    Char = static_cast<char>(toupper(static_cast<unsigned char>(Char)));
  }
  return Text;
}

bool StartsWith(const std::string &Text, const char *Prefix) { return Text.rfind(Prefix, 0) == 0; }

// Reads a number directly followed by its unit, in units of 100 ns: "100ms" gives 100 * 10000 =
// 1000000. Microseconds round up, so "250us" gives (250 + 99) / 100 = 3 and a short wait does not
// become zero.
bool ParseWait(const std::string &Argument, UINT64 *In100ns) {
  char *End = nullptr;
  unsigned long long Value = strtoull(Argument.c_str(), &End, 10);
  std::string Unit = Upper(End);
  // Refuses text with no number. The upper limit also keeps the products below in range:
  // 1000000000 s is 10^16 units, well within 64 bits.
  if (End == Argument.c_str() || Value > 1000000000ULL) {
    return false;
  }
  if (Unit == "US") {
    *In100ns = (Value + 99) / 100;
  } else if (Unit == "MS") {
    *In100ns = Value * 10000;
  } else if (Unit == "S") {
    *In100ns = Value * 10000000;
  } else {
    return false;
  }
  return true;
}

// The text between braces: WAIT, or modifiers and a key.
bool ParseBraced(const std::string &Inside, KEY_SCRIPT_STEP *Step) {
  std::string Name = Upper(Inside);
  if (StartsWith(Name, "WAIT ")) {
    Step->Wait = true;
    return ParseWait(Inside.substr(5), &Step->WaitIn100ns);
  }
  std::string Rest = Inside;
  UINT32 Shift = 0;
  // Strips one modifier per round, which allows any order: "CTRL-ALT-DEL" leaves "ALT-DEL", then
  // "DEL". The size checks keep a prefix with nothing after it from being stripped, so {CTRL-} is
  // refused while {CTRL--} is Control with '-'.
  for (;;) {
    std::string Head = Upper(Rest);
    if (StartsWith(Head, "CTRL-") && Rest.size() > 5) {
      Shift |= EFI_LEFT_CONTROL_PRESSED;
      Rest = Rest.substr(5);
    } else if (StartsWith(Head, "ALT-") && Rest.size() > 4) {
      Shift |= EFI_LEFT_ALT_PRESSED;
      Rest = Rest.substr(4);
    } else if (StartsWith(Head, "SHIFT-") && Rest.size() > 6) {
      Shift |= EFI_LEFT_SHIFT_PRESSED;
      Rest = Rest.substr(6);
    } else {
      break;
    }
  }
  Step->Wait = false;
  // Named keys come before single characters and need no modifier.
  for (const NAMED_KEY &Named : kNamedKeys) {
    if (Upper(Rest) == Named.Name) {
      Step->Key = MakeKey(Named.ScanCode, Named.Char, Shift);
      return true;
    }
  }
  bool Valid = true;
  std::u16string Char = Utf8ToUtf16(Rest, &Valid);
  if (!Valid || Char.size() != 1 || Char[0] == 0 || Shift == 0) {
    return false;  // a single character in braces only with a modifier
  }
  // Only the letters a to z change case here; {SHIFT-1} stays '1' with the shift flag set.
  CHAR16 Key = Char[0];
  // Control and shift name the letter key: {CTRL-C} is 'c', {SHIFT-a} is 'A'.
  if ((Shift & EFI_LEFT_SHIFT_PRESSED) != 0 && Key >= u'a' && Key <= u'z') {
    Key = static_cast<CHAR16>(Key - 0x20);
  } else if ((Shift & EFI_LEFT_SHIFT_PRESSED) == 0 && Key >= u'A' && Key <= u'Z') {
    Key = static_cast<CHAR16>(Key + 0x20);
  }
  Step->Key = MakeKey(SCAN_NULL, Key, Shift);
  return true;
}

std::string Where(const std::string &Text, size_t Offset) {
  size_t Line = 1;
  size_t Column = 1;
  for (size_t Index = 0; Index < Offset; Index++) {
    Line += Text[Index] == '\n' ? 1 : 0;
    Column = Text[Index] == '\n' ? 1 : Column + 1;
  }
  return "key script line " + std::to_string(Line) + " column " + std::to_string(Column);
}

}  // namespace

KEY_SCRIPT_READ ReadKeyScriptStep(const std::string &Text, size_t *At, KEY_SCRIPT_STEP *Step, std::string *Error) {
  size_t Index = *At;
  // Dropping carriage returns makes a CR LF line end a single Enter. The offset moves past them
  // even when a fault follows.
  while (Index < Text.size() && Text[Index] == '\r') {
    Index++;
  }
  *At = Index;
  if (Index >= Text.size()) {
    return KEY_SCRIPT_READ::End;
  }
  const char Byte = Text[Index];
  if (Byte == '\0') {
    *Error = Where(Text, Index) + ": a NUL byte is no key";
    return KEY_SCRIPT_READ::Fault;
  }
  // Tested before the single brace, so "{{UP}" types the characters {, U, P and } and not the Up
  // key.
  if (Byte == '{' && Index + 1 < Text.size() && Text[Index + 1] == '{') {
    *Step = KEY_SCRIPT_STEP{false, 0, MakeKey(SCAN_NULL, u'{')};
    *At = Index + 2;
    return KEY_SCRIPT_READ::Step;
  }
  if (Byte == '{') {
    // The name ends at the first closing brace. With none left, the rest of the script is quoted
    // in the error.
    const size_t Close = Text.find('}', Index + 1);
    *Step = {};
    if (Close == std::string::npos || !ParseBraced(Text.substr(Index + 1, Close - Index - 1), Step)) {
      *Error = Where(Text, Index) + ": unknown key " +
               Text.substr(Index, Close == std::string::npos ? std::string::npos : Close - Index + 1);
      return KEY_SCRIPT_READ::Fault;
    }
    *At = Close + 1;
    return KEY_SCRIPT_READ::Step;
  }
  if (Byte == '\n') {
    *Step = KEY_SCRIPT_STEP{false, 0, MakeKey(SCAN_NULL, CHAR_CARRIAGE_RETURN)};
    *At = Index + 1;
    return KEY_SCRIPT_READ::Step;
  }
  // One UTF-8 character.
  size_t Length = 1;
  // Gathers the continuation bytes, those of the form 10xxxxxx, so a two-byte character such as
  // 'é' is converted as one.
  while (Index + Length < Text.size() && (static_cast<UINT8>(Text[Index + Length]) & 0xC0) == 0x80) {
    Length++;
  }
  bool Valid = true;
  const std::u16string Char = Utf8ToUtf16(Text.substr(Index, Length), &Valid);
  // A key holds one CHAR16, so a character that needs a surrogate pair is refused along with
  // malformed UTF-8.
  if (!Valid || Char.size() != 1) {
    *Error = Where(Text, Index) + ": not a UCS-2 character";
    return KEY_SCRIPT_READ::Fault;
  }
  *Step = KEY_SCRIPT_STEP{false, 0, MakeKey(SCAN_NULL, Char[0])};
  *At = Index + Length;
  return KEY_SCRIPT_READ::Step;
}

// Skips carriage returns as the reader does, so the two agree on where a script ends.
bool KeyScriptAtEnd(const std::string &Text, size_t At) { return Text.find_first_not_of('\r', At) == std::string::npos; }

// Ends because every step read moves At forward by at least one byte. After a fault, Steps holds
// the steps before it.
bool ParseKeyScript(const std::string &Text, std::vector<KEY_SCRIPT_STEP> *Steps, std::string *Error) {
  if (Steps != nullptr) {
    Steps->clear();
  }
  size_t At = 0;
  KEY_SCRIPT_STEP Step;
  for (;;) {
    switch (ReadKeyScriptStep(Text, &At, &Step, Error)) {
      case KEY_SCRIPT_READ::End:
        return true;
      case KEY_SCRIPT_READ::Fault:
        return false;
      case KEY_SCRIPT_READ::Step:
        if (Steps != nullptr) {
          Steps->push_back(Step);
        }
        break;
    }
  }
}
