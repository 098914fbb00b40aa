// A display engine for the form browser's tests: it writes each form record it is handed as
// text (statements nested as they nest, their values, attributes and choices, the hot keys, a
// status with its opcode and text) and answers from a script (TestForms.h).
#include <Protocol/FormBrowserExtras.h>
#include <Protocol/FormDisplay.h>

#include "TestForms.h"

namespace {

// Records what a form browser shows and plays the user's part. The entry point installs the
// display protocol and the recorder on one handle. A test puts its script into mRecorder and sets
// Calls to 0; each FormDisplay call then writes the form through PutForm and Put into the log,
// takes the next line with NextLine and turns it into the action, selection or value in UserInput.
// AskSaveChanges reads the "ask" lines of the same script with a cursor of its own. Both cursors
// restart only in the first FormDisplay call after Calls was set to 0.
EFI_BOOT_SERVICES *mBS;

constexpr UINTN kLogCapacity = 256 * 1024;
CHAR8 mLog[kLogCapacity];
CHAR16 mText[64];  // the text of a "text" or "password" answer
CHAR16 mOld[64];
UINT8 mList[64];

// Shared with the test through the installed protocol. With Script still null, NextLine finds
// nothing, so each form is recorded and left at once.
TEST_FORM_RECORDER_PROTOCOL mRecorder = {nullptr, mLog, 0, 0};
UINTN mScriptAt = 0;  // the next FormDisplay line
UINTN mAskAt = 0;     // the next AskSaveChanges line

// Appends at LogSize and closes the text again each time, so the log can be read after any call.
// One byte is kept back for the NUL; text that no longer fits is dropped.
void Put(const char *Text) {
  while (*Text != 0 && mRecorder.LogSize + 1 < kLogCapacity) {
    mLog[mRecorder.LogSize++] = *Text++;
  }
  mLog[mRecorder.LogSize] = 0;
}

// Counts the digits first, then fills them in from the right. The do loop runs at least once, so 0
// gives "0x0"; 0x1A counts two digits, puts A at index 3, 1 at index 2 and the NUL at index 4. The
// 19 characters hold "0x", 16 digits and the NUL.
void PutHex(UINT64 Value) {
  char Digits[19] = "0x";
  int Count = 0;
  UINT64 Rest = Value;
  do {
    Count++;
    Rest >>= 4;
  } while (Rest != 0);
  for (int Index = 0; Index < Count; Index++) {
    Digits[2 + Count - 1 - Index] = "0123456789ABCDEF"[(Value >> (4 * Index)) & 0xF];
  }
  Digits[2 + Count] = 0;
  Put(Digits);
}

// A null text writes nothing. Characters from 0x7F up become '?', which keeps the log plain ASCII.
void PutWide(const CHAR16 *Text) {
  char One[2] = {0, 0};
  for (; Text != nullptr && *Text != 0; Text++) {
    One[0] = *Text < 0x7F ? static_cast<char>(*Text) : '?';
    Put(One);
  }
}

// IFR opcodes are packed byte streams, so a 16-bit field may lie at an odd address; it is put
// together from its bytes, low one first.
UINT16 Read16(const UINT8 *Bytes) { return static_cast<UINT16>(Bytes[0] | Bytes[1] << 8); }

// ---- The script -------------------------------------------------------------------------------

bool SameWord(const CHAR8 *Text, UINTN Length, const char *Word) {
  UINTN Index = 0;
  for (; Index < Length && Word[Index] != 0; Index++) {
    if (Text[Index] != Word[Index]) {
      return false;
    }
  }
  return Index == Length && Word[Index] == 0;
}

// The line'th line of the script that starts (or does not start) with "ask".
struct LINE {
  const CHAR8 *Words[6];
  UINTN Lengths[6];
  UINTN Count;
};

// Scans the script from its start each time; Cursor counts the lines of the wanted kind already
// used. With "none", "ask submit", "set 5 1" and a script cursor of 1, "none" is passed as number
// 0, the ask line is not counted, and "set" is returned as number 1, leaving the cursor at 2. When
// no line is left, Cursor and Line stay as they were.
bool NextLine(bool Ask, UINTN *Cursor, LINE *Line) {
  const CHAR8 *Script = mRecorder.Script;
  if (Script == nullptr) {
    return false;
  }
  UINTN Seen = 0;
  for (const CHAR8 *Start = Script; *Start != 0;) {
    const CHAR8 *End = Start;
    while (*End != 0 && *End != '\n') {
      End++;
    }
    LINE Parsed = {};
    // Six words are kept and the rest of the line is ignored, so a "list" line carries at most
    // four bytes after its question id.
    for (const CHAR8 *At = Start; At < End && Parsed.Count < 6;) {
      while (At < End && *At == ' ') {
        At++;
      }
      const CHAR8 *WordEnd = At;
      while (WordEnd < End && *WordEnd != ' ') {
        WordEnd++;
      }
      if (WordEnd > At) {
        Parsed.Words[Parsed.Count] = At;
        Parsed.Lengths[Parsed.Count++] = static_cast<UINTN>(WordEnd - At);
      }
      At = WordEnd;
    }
    // An empty line has no words and is skipped without being counted.
    if (Parsed.Count != 0 && SameWord(Parsed.Words[0], Parsed.Lengths[0], "ask") == Ask) {
      if (Seen++ == *Cursor) {
        (*Cursor)++;
        *Line = Parsed;
        return true;
      }
    }
    // Stays on the NUL when the last line has no newline; stepping over it would read past the
    // script.
    Start = *End == 0 ? End : End + 1;
  }
  return false;
}

// "0x1F" gives 1 * 16 + 15 = 31. A character that is no digit counts as 0, and nothing is
// reported.
UINT64 Number(const CHAR8 *Text, UINTN Length) {
  UINT64 Value = 0;
  UINT64 Base = 10;
  UINTN Index = 0;
  if (Length > 2 && Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X')) {
    Base = 16;
    Index = 2;
  }
  for (; Index < Length; Index++) {
    const CHAR8 C = Text[Index];
    const UINT64 Digit = C >= '0' && C <= '9' ? static_cast<UINT64>(C - '0')
                         : C >= 'a' && C <= 'f' ? static_cast<UINT64>(C - 'a' + 10)
                         : C >= 'A' && C <= 'F' ? static_cast<UINT64>(C - 'A' + 10)
                                                : 0;
    Value = Value * Base + Digit;
  }
  return Value;
}

// The bound of 64 is the size of mText and mOld: at most 63 characters and the NUL are written,
// and a longer word is cut.
void Widen(const CHAR8 *Text, UINTN Length, CHAR16 *Out) {
  UINTN Index = 0;
  for (; Index < Length && Index + 1 < 64; Index++) {
    Out[Index] = static_cast<CHAR16>(Text[Index]);
  }
  Out[Index] = 0;
}

// The lists run through the Link member inside each view, so the view begins offsetof bytes before
// the link. The result means nothing for a list head.
FORM_STATEMENT_VIEW *ViewOf(LIST_LINK *Link) {
  return reinterpret_cast<FORM_STATEMENT_VIEW *>(reinterpret_cast<UINT8 *>(Link) - offsetof(FORM_STATEMENT_VIEW, Link));
}

bool IsQuestion(const EFI_IFR_OP_HEADER *Op) {
  switch (Op->OpCode) {
    case EFI_IFR_ONE_OF_OP:
    case EFI_IFR_CHECKBOX_OP:
    case EFI_IFR_NUMERIC_OP:
    case EFI_IFR_PASSWORD_OP:
    case EFI_IFR_ACTION_OP:
    case EFI_IFR_REF_OP:
    case EFI_IFR_DATE_OP:
    case EFI_IFR_TIME_OP:
    case EFI_IFR_STRING_OP:
    case EFI_IFR_ORDERED_LIST_OP:
      return true;
    default:
      return false;
  }
}

// In a question opcode the id follows the two header bytes, the prompt and the help, 2 + 2 + 2 =
// 6. Statements that are no question have no such field and yield 0.
UINT16 QuestionIdOf(const FORM_STATEMENT_VIEW *View) {
  return IsQuestion(View->OpCode) ? Read16(reinterpret_cast<const UINT8 *>(View->OpCode) + 6) : 0;
}

// Searches depth first, a statement before those nested in it. The lists are circular and end on
// coming back to the head, so even a statement with nothing nested needs an initialised Nested
// list.
FORM_STATEMENT_VIEW *Find(LIST_LINK *Head, UINT16 QuestionId) {
  for (LIST_LINK *Link = Head->ForwardLink; Link != Head; Link = Link->ForwardLink) {
    FORM_STATEMENT_VIEW *View = ViewOf(Link);
    if (QuestionIdOf(View) == QuestionId) {
      return View;
    }
    FORM_STATEMENT_VIEW *Nested = Find(&View->Nested, QuestionId);
    if (Nested != nullptr) {
      return Nested;
    }
  }
  return nullptr;
}

// ---- The record ---------------------------------------------------------------------------------

void PutStatement(FORM_STATEMENT_VIEW *View, UINTN Depth) {
  for (UINTN Index = 0; Index < Depth; Index++) {
    Put("  ");
  }
  const UINT8 *Op = reinterpret_cast<const UINT8 *>(View->OpCode);
  Put("op ");
  PutHex(Op[0]);
  if (View->Signature != FORM_STATEMENT_VIEW_SIGNATURE) {
    Put(" bad-signature");
  }
  // The low seven bits of the second byte are the opcode's length; the top bit marks a scope. A
  // prompt id at bytes 2 and 3 needs a length of 4 or more, and a GUID opcode has its GUID there
  // instead.
  if (Op[0] != EFI_IFR_GUID_OP && (Op[1] & 0x7F) >= 4) {
    Put(" prompt ");
    PutHex(Read16(Op + 2));
  }
  if (IsQuestion(View->OpCode)) {
    Put(" q ");
    PutHex(QuestionIdOf(View));
    const HII_VALUE &Value = View->Value;
    // Strings and buffers are held in Bytes; the other types up to DATE are read from the value
    // union. A type beyond these is logged without a value.
    if (Value.Type == EFI_IFR_TYPE_STRING) {
      Put(" text \"");
      PutWide(reinterpret_cast<const CHAR16 *>(Value.Bytes));
      Put("\"");
    } else if (Value.Type == EFI_IFR_TYPE_BUFFER) {
      Put(" bytes");
      for (UINTN Index = 0; Index < Value.ByteCount; Index++) {
        Put(" ");
        PutHex(Value.Bytes[Index]);
      }
    } else if (Value.Type <= EFI_IFR_TYPE_DATE) {
      Put(" value ");
      // A time fills three bytes, so the rest of the 64 bits is masked off to keep the log
      // repeatable. 12:30:00 is 0x0C, 0x1E, 0 in memory and prints as 0x1E0C.
      PutHex(Value.Value.Value.u64 & (Value.Type == EFI_IFR_TYPE_TIME ? 0xFFFFFF : ~UINT64{0}));
    }
  }
  if (View->Attributes & STATEMENT_GRAYOUT) {
    Put(" gray");
  }
  if (View->Attributes & STATEMENT_LOCK) {
    Put(" lock");
  }
  if (View->Attributes & STATEMENT_READONLY) {
    Put(" readonly");
  }
  if (View->CheckPassword != nullptr) {
    Put(" password");
  }
  UINTN Options = 0;
  for (LIST_LINK *Link = View->Options.ForwardLink; Link != &View->Options; Link = Link->ForwardLink) {
    const auto *Choice = reinterpret_cast<FORM_QUESTION_CHOICE *>(reinterpret_cast<UINT8 *>(Link) -
                                                                  offsetof(FORM_QUESTION_CHOICE, Link));
    Put(Options++ == 0 ? " options" : ",");
    Put(" ");
    // The option's value starts at byte 6, after the header, text id, flags and type. Just its low
    // byte is logged: a choice of 0x0102 shows as 0x2.
    PutHex(reinterpret_cast<const UINT8 *>(Choice->Choice)[6]);
  }
  Put("\n");
  for (LIST_LINK *Link = View->Nested.ForwardLink; Link != &View->Nested; Link = Link->ForwardLink) {
    PutStatement(ViewOf(Link), Depth + 1);
  }
}

void PutForm(FORM_VIEW_DATA *Form) {
  Put("form ");
  PutHex(Form->FormId);
  Put(" title ");
  PutHex(Form->TitleId);
  if (Form->ChangedFlag) {
    Put(" changed");
  }
  if (Form->Attributes & VIEW_ATTR_MODAL) {
    Put(" modal");
  }
  if (Form->Highlighted != nullptr && Form->ViewStatus == 0) {
    Put(" highlight ");
    PutHex(QuestionIdOf(Form->Highlighted));
  }
  Put("\n");
  // With a status set, the record ends after the status line; statements and hot keys are not
  // written. Highlighted then names the statement the status concerns, which is why the heading
  // leaves it out.
  if (Form->ViewStatus != 0) {
    Put("  status ");
    PutHex(Form->ViewStatus);
    if (Form->Highlighted != nullptr) {
      const UINT8 *Op = reinterpret_cast<const UINT8 *>(Form->Highlighted->OpCode);
      Put(" opcode ");
      PutHex(Op[0]);
      Put(" text ");
      PutHex(Read16(Op + 2));
    }
    if (Form->ErrorText != nullptr) {
      Put(" error \"");
      PutWide(Form->ErrorText);
      Put("\"");
    }
    Put("\n");
    return;
  }
  UINTN OutOfForm = 0;
  for (LIST_LINK *Link = Form->OutOfFormStatements.ForwardLink; Link != &Form->OutOfFormStatements;
       Link = Link->ForwardLink) {
    OutOfForm++;
  }
  const LIST_LINK *First = Form->OutOfFormStatements.ForwardLink;
  // The count is checked first because in an empty list First is the head itself, which lies in no
  // statement view.
  if (OutOfForm != 0 && ViewOf(const_cast<LIST_LINK *>(First))->OpCode->OpCode != EFI_IFR_FORM_SET_OP) {
    Put("  out-of-form statements do not begin with the form set\n");
  }
  for (LIST_LINK *Link = Form->Statements.ForwardLink; Link != &Form->Statements; Link = Link->ForwardLink) {
    PutStatement(ViewOf(Link), 1);
  }
  for (LIST_LINK *Link = Form->HotKeys.ForwardLink; Link != &Form->HotKeys; Link = Link->ForwardLink) {
    const auto *Key =
        reinterpret_cast<FORM_HOT_KEY_ENTRY *>(reinterpret_cast<UINT8 *>(Link) - offsetof(FORM_HOT_KEY_ENTRY, Link));
    Put("  key ");
    PutHex(Key->Key->ScanCode);
    Put(" action ");
    PutHex(Key->Action);
    Put(" \"");
    PutWide(Key->HelpText);
    Put("\"\n");
  }
}

// ---- The protocol -------------------------------------------------------------------------------

EFI_STATUS EFIAPI FormDisplay(FORM_VIEW_DATA *FormData, FORM_VIEW_RESULT *UserInput) {
  if (FormData == nullptr || UserInput == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Calls is raised even when the script has run out, so only the test's reset to 0 starts it
  // over.
  if (mRecorder.Calls++ == 0) {
    mScriptAt = 0;  // a new script
    mAskAt = 0;
  }
  PutForm(FormData);
  LINE Line;
  // The form is already in the log here, so the one on which the script ends is recorded too. The
  // limit of 1000 calls breaks a browser that keeps showing forms out of its loop.
  if (!NextLine(false, &mScriptAt, &Line) || mRecorder.Calls > 1000) {
    UserInput->Action = VIEW_ACTION_FORM_EXIT;
    return EFI_SUCCESS;
  }
  const CHAR8 *Verb = Line.Words[0];
  const UINTN VerbLength = Line.Lengths[0];
  // A word missing from the line reads as 0, so "action 4" gives default id 0.
  auto Arg = [&](UINTN Index) { return Index < Line.Count ? Number(Line.Words[Index], Line.Lengths[Index]) : 0; };
  if (SameWord(Verb, VerbLength, "exit")) {
    UserInput->Action = VIEW_ACTION_FORM_EXIT;
    return EFI_SUCCESS;
  }
  if (SameWord(Verb, VerbLength, "none")) {
    UserInput->Action = VIEW_ACTION_NONE;
    return EFI_SUCCESS;
  }
  if (SameWord(Verb, VerbLength, "action")) {
    UserInput->Action = static_cast<UINT32>(Arg(1));
    UserInput->DefaultId = static_cast<UINT16>(Arg(2));
    return EFI_SUCCESS;
  }
  if (SameWord(Verb, VerbLength, "key")) {
    for (LIST_LINK *Link = FormData->HotKeys.ForwardLink; Link != &FormData->HotKeys; Link = Link->ForwardLink) {
      const auto *Key =
          reinterpret_cast<FORM_HOT_KEY_ENTRY *>(reinterpret_cast<UINT8 *>(Link) - offsetof(FORM_HOT_KEY_ENTRY, Link));
      // The first key with this scan code wins; its Unicode character is not compared.
      if (Key->Key->ScanCode == Arg(1)) {
        UserInput->Action = Key->Action;
        UserInput->DefaultId = Key->DefaultId;
        return EFI_SUCCESS;
      }
    }
    Put("  no such key\n");
    UserInput->Action = VIEW_ACTION_NONE;
    return EFI_SUCCESS;
  }
  // Verbs not handled above all name a question in their second word. From here on Action keeps
  // what the caller put there, except when the question is missing or the old password is refused.
  FORM_STATEMENT_VIEW *Target = Find(&FormData->Statements, static_cast<UINT16>(Arg(1)));
  if (Target == nullptr) {
    Put("  no such question\n");
    UserInput->Action = VIEW_ACTION_NONE;
    return EFI_SUCCESS;
  }
  UserInput->Selected = Target;
  // Starts from the question's current value, so "select" hands it back unchanged and "set"
  // replaces the number but keeps the type.
  UserInput->Value = Target->Value;
  if (SameWord(Verb, VerbLength, "set")) {
    UserInput->Value.Value.Value.u64 = Arg(2);
  } else if (SameWord(Verb, VerbLength, "text") && Line.Count > 2) {
    Widen(Line.Words[2], Line.Lengths[2], mText);
    // The value points into a static buffer because it is used after this call returns; the next
    // "text" or "password" answer overwrites it. ByteCount is the whole buffer, 128 bytes, not the
    // length of the word.
    UserInput->Value.Bytes = reinterpret_cast<UINT8 *>(mText);
    UserInput->Value.ByteCount = sizeof(mText);
  } else if (SameWord(Verb, VerbLength, "list")) {
    // "list 0x1005 3 1 2" has five words, so bytes 3, 1, 2 go to mList and ByteCount becomes 5 - 2
    // = 3.
    for (UINTN Index = 2; Index < Line.Count && Index - 2 < sizeof(mList); Index++) {
      mList[Index - 2] = static_cast<UINT8>(Arg(Index));
    }
    UserInput->Value.Bytes = mList;
    UserInput->Value.ByteCount = static_cast<UINT16>(Line.Count - 2);
  } else if (SameWord(Verb, VerbLength, "password") && Line.Count > 3) {
    // The dialogue of a password question: the old one when one is set, then the new one.
    const EFI_STATUS Set = Target->CheckPassword(FormData, Target, nullptr);
    Put("  password set: ");
    PutHex(Set);
    Put("\n");
    // Calling CheckPassword with a null text asks whether a password exists, and this status means
    // yes. Otherwise OLD is not used, but it must still stand in the line, as NEW is read from the
    // fourth word.
    if (Set == EFI_ALREADY_STARTED) {
      Widen(Line.Words[2], Line.Lengths[2], mOld);
      const EFI_STATUS Old = Target->CheckPassword(FormData, Target, mOld);
      Put("  old password: ");
      PutHex(Old);
      Put("\n");
      if (Old != EFI_SUCCESS) {
        // Withdraws the selection made above, so a refused old password does not pass for an
        // answer to the question.
        UserInput->Selected = nullptr;
        UserInput->Action = VIEW_ACTION_NONE;
        return EFI_SUCCESS;
      }
    }
    Widen(Line.Words[3], Line.Lengths[3], mText);
    UserInput->Value.Type = EFI_IFR_TYPE_STRING;
    UserInput->Value.Bytes = reinterpret_cast<UINT8 *>(mText);
    UserInput->Value.ByteCount = sizeof(mText);
  }
  return EFI_SUCCESS;
}

VOID EFIAPI LeaveFormDisplay() { Put("leave\n"); }

UINT32 EFIAPI AskSaveChanges() {
  LINE Line;
  Put("ask\n");
  // A used-up script or a bare "ask" discards the changes; a third word such as "stay" falls
  // through to VIEW_ACTION_NONE below.
  if (!NextLine(true, &mAskAt, &Line) || Line.Count < 2) {
    return VIEW_ACTION_DISCARD;
  }
  if (SameWord(Line.Words[1], Line.Lengths[1], "submit")) {
    return VIEW_ACTION_SUBMIT;
  }
  if (SameWord(Line.Words[1], Line.Lengths[1], "discard")) {
    return VIEW_ACTION_DISCARD;
  }
  return VIEW_ACTION_NONE;
}

FORM_DISPLAY_PROTOCOL mDisplay = {FormDisplay, LeaveFormDisplay, AskSaveChanges};

}  // namespace

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  mBS = SystemTable->BootServices;
  EFI_HANDLE Handle = nullptr;
  // The null handle makes the firmware create a new one, which carries both protocols.
  EFI_STATUS Status = mBS->InstallMultipleProtocolInterfaces(&Handle, &gFormDisplayProtocolGuid, &mDisplay,
                                                             &gTestFormRecorderProtocolGuid, &mRecorder, nullptr);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The engine's own keys, registered as a display engine does at load; the browser copies the
  // texts, which are scratch space here.
  VOID *Interface = nullptr;
  // The hot keys are optional: without the browser's extras protocol the engine still loads and
  // reports success.
  if (!EFI_ERROR(mBS->LocateProtocol(&gFormBrowserExtrasProtocolGuid, nullptr, &Interface))) {
    auto *Extras = static_cast<FORM_BROWSER_EXTRAS_PROTOCOL *>(Interface);
    CHAR16 Help[32] = u"F10=Save";
    // Scan code 0x14 is F10 and 0x13, used below, is F9; the Unicode character stays 0 for
    // function keys.
    EFI_INPUT_KEY Key = {0x14, 0};
    Extras->AddHotKey(&Key, VIEW_ACTION_SUBMIT, 0, Help);
    const CHAR16 Defaults[] = u"F9=Reset to Defaults";
    for (UINTN Index = 0; Index < sizeof(Defaults) / sizeof(Defaults[0]); Index++) {
      Help[Index] = Defaults[Index];
    }
    Key.ScanCode = 0x13;
    Extras->AddHotKey(&Key, VIEW_ACTION_DEFAULT, 0, Help);
    // Had the browser kept the pointer instead, the help texts PutForm logs would no longer read
    // as registered.
    Help[0] = u'X';  // the browser kept its own copy
  }
  return EFI_SUCCESS;
}
