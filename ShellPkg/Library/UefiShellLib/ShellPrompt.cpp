// Questions to the user at the console (yes/no and the like, free text) and the break test.
#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PoolBuffer.h>
#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/SimpleTextIn.h>

namespace {

enum class PROMPT_ECHO { All, Printable, None };

struct PROMPT_KEY {
  CHAR16 Key;  // a letter matches in either case
  PROMPT_ANSWER Answer;
};

// How one kind of question reads its keys.
struct PROMPT_RULE {
  const PROMPT_KEY *Keys;
  UINTN KeyCount;
  PROMPT_ANSWER OtherKey;  // AnswerNone: keep reading
  PROMPT_ECHO Echo;
  bool TestBreak;          // a pending break ends the question before each key
};

constexpr PROMPT_KEY kYesNo[] = {{u'y', AnswerYes}, {u'n', AnswerNo}};
constexpr PROMPT_KEY kYesNoCancel[] = {{u'y', AnswerYes}, {u'n', AnswerNo}, {u'c', AnswerCancel}};
constexpr PROMPT_KEY kYesNoAllCancel[] = {
  {u'y', AnswerYes}, {u'n', AnswerNo}, {u'c', AnswerCancel}, {u'a', AnswerAll}};
constexpr PROMPT_KEY kQuit[] = {{u'q', AnswerQuit}};
constexpr PROMPT_KEY kEnter[] = {{CHAR_CARRIAGE_RETURN, AnswerContinue}};

// Indexed by PROMPT_KIND; free text has its own loop.
constexpr PROMPT_RULE kPromptRules[] = {
  {kYesNo, ARRAY_SIZE(kYesNo), AnswerNone, PROMPT_ECHO::All, true},
  {kYesNoCancel, ARRAY_SIZE(kYesNoCancel), AnswerNone, PROMPT_ECHO::All, true},
  {nullptr, 0, AnswerNone, PROMPT_ECHO::All, true},
  {kQuit, ARRAY_SIZE(kQuit), AnswerContinue, PROMPT_ECHO::All, false},
  {kYesNoAllCancel, ARRAY_SIZE(kYesNoAllCancel), AnswerNone, PROMPT_ECHO::Printable, true},
  {kEnter, ARRAY_SIZE(kEnter), AnswerNone, PROMPT_ECHO::All, true},
  {nullptr, 0, AnswerContinue, PROMPT_ECHO::None, true},
};

CHAR16 LowerLetter(CHAR16 Char) { return (Char >= u'A' && Char <= u'Z') ? static_cast<CHAR16>(Char | 0x20) : Char; }

PROMPT_ANSWER AnswerOf(const PROMPT_RULE &Rule, CHAR16 Char) {
  for (UINTN Index = 0; Index < Rule.KeyCount; Index++) {
    if (Rule.Keys[Index].Key == LowerLetter(Char)) {
      return Rule.Keys[Index].Answer;
    }
  }
  return Rule.OtherKey;
}

// The next key, waited for; EFI_ABORTED instead when TestBreak finds a break pending.
EFI_STATUS NextKey(bool TestBreak, EFI_INPUT_KEY *Key) {
  if (TestBreak && IsBreakRequested()) {
    return EFI_ABORTED;
  }
  UINTN Index = 0;
  RETURN_IF_ERROR(gBS->WaitForEvent(1, &gST->ConIn->WaitForKey, &Index));
  return gST->ConIn->ReadKeyStroke(gST->ConIn, Key);
}

// A key without a character (an arrow, a function key) has nothing to echo.
void Echo(PROMPT_ECHO Echo, CHAR16 Char) {
  if (Char == 0) {
    return;
  }
  if (Echo == PROMPT_ECHO::All || (Echo == PROMPT_ECHO::Printable && Char >= 0x20 && Char <= 0x7F)) {
    (void)PrintFormatAt(-1, -1, u"%c", Char);  // an echo that fails changes no answer
  }
}

EFI_STATUS AskFreeText(CHAR16 **Response) {
  CHAR16 *Text = nullptr;
  UINTN Size = 0;
  EFI_STATUS Status = EFI_SUCCESS;
  for (;;) {
    EFI_INPUT_KEY Key = {};
    Status = NextKey(true, &Key);
    if (EFI_ERROR(Status)) {
      break;
    }
    Echo(PROMPT_ECHO::All, Key.UnicodeChar);
    if (Key.UnicodeChar == CHAR_CARRIAGE_RETURN) {
      break;
    }
    const CHAR16 Char[2] = {Key.UnicodeChar, 0};
    if (Char[0] != 0 && AppendToGrowingString(&Text, &Size, Char, 1) == nullptr) {
      Status = EFI_OUT_OF_RESOURCES;
      break;
    }
  }
  (void)WriteToStdOut(u"\r\n");
  if (Response != nullptr && Text != nullptr && *Text != 0) {
    *Response = Text;
  } else if (Text != nullptr) {
    FreeBuffer(Text);
  }
  return Status;
}

}  // namespace

EFI_STATUS AskUserResponse(PROMPT_KIND Kind, const CHAR16 *Prompt, VOID **Response) {
  if (Kind == PromptFreeText) {
    if (Prompt != nullptr) {
      (void)PrintFormatAt(-1, -1, u"%s", Prompt);
    }
    return AskFreeText(reinterpret_cast<CHAR16 **>(Response));
  }
  POOL_BUFFER<PROMPT_ANSWER> Cell(AllocateZeroedBuffer(sizeof(PROMPT_ANSWER)));
  if (Cell.Get() == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  CHECK_OR_RETURN(Kind < ARRAY_SIZE(kPromptRules), EFI_UNSUPPORTED);
  if (Prompt != nullptr) {
    (void)PrintFormatAt(-1, -1, u"%s", Prompt);
  }
  // A question that ends without a key read has no answer, never a silent yes.
  const PROMPT_RULE &Rule = kPromptRules[Kind];
  *Cell.Get() = AnswerNone;
  EFI_STATUS Status = EFI_SUCCESS;
  while (*Cell.Get() == AnswerNone) {
    EFI_INPUT_KEY Key = {};
    Status = NextKey(Rule.TestBreak, &Key);
    if (EFI_ERROR(Status)) {
      break;
    }
    Echo(Rule.Echo, Key.UnicodeChar);
    *Cell.Get() = AnswerOf(Rule, Key.UnicodeChar);
  }
  (void)WriteToStdOut(u"\r\n");
  if (Response != nullptr) {
    *Response = Cell.Release();
  }
  return Status;
}

EFI_STATUS AskUserResponseHii(PROMPT_KIND Kind, EFI_STRING_ID StringId, EFI_HII_HANDLE HiiHandle, VOID **Response) {
  POOL_BUFFER<CHAR16> Prompt(HiiFetchString(HiiHandle, StringId, nullptr));
  return AskUserResponse(Kind, Prompt.Get(), Response);
}

BOOLEAN IsBreakRequested() {
  if (gShellProtocol != nullptr) {
    if (EFI_ERROR(gBS->CheckEvent(gShellProtocol->ExecutionBreak))) {
      return FALSE;
    }
    // CheckEvent cleared the signal: signal it again so that the break stays pending for
    // the script runner and the prompt loop, whatever the command did with it.
    (void)gBS->SignalEvent(gShellProtocol->ExecutionBreak);
    return TRUE;
  }
  if (mEfiShellEnvironment2 != nullptr) {
    return mEfiShellEnvironment2->GetExecutionBreak();
  }
  return FALSE;
}
