// Questions to the user driven by key scripts: each kind with the keys it takes and ignores,
// what it echoes, free text, a pending break, and a key that comes late.
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>

#include "Platform/Console/Console.h"
#include "Platform/Host/HostAssert.h"
#include "ShellFixture.h"
#include "ShellLibTestStrings.h"

namespace {

// Keys is a script in which plain characters are typed as they stand and a name in braces is a
// special key or a wait.
struct PROMPT_CASE {
  PROMPT_KIND Kind;
  const char *Keys;
  PROMPT_ANSWER Answer;
  const char *Echo;  // on the console after the prompt, line ends as line feeds
};

// A wrong key with a character is echoed but doesn't answer, as the "xq" before 'n' shows; {UP}
// and {F1} have no character and leave no echo. Letters answer in either case. The any-key prompt
// ends at 'z' without echoing it, so only the line end appears.
const PROMPT_CASE kPrompts[] = {
  {PromptYesNo, "xqn", AnswerNo, "xqn\n"},
  {PromptYesNo, "Y", AnswerYes, "Y\n"},
  {PromptYesNoCancel, "zc", AnswerCancel, "zc\n"},
  {PromptYesNoAllCancel, "{UP}{F1}!A", AnswerAll, "!A\n"},
  {PromptYesNoAllCancel, "N", AnswerNo, "N\n"},
  {PromptQuitContinue, "Q", AnswerQuit, "Q\n"},
  {PromptQuitContinue, "{ENTER}", AnswerContinue, "\n"},
  {PromptQuitContinue, "{WAIT 100ms}q", AnswerQuit, "q\n"},  // the key is waited for
  {PromptEnterContinue, "ab{ENTER}", AnswerContinue, "ab\n"},
  {PromptAnyKeyContinue, "z", AnswerContinue, "\n"},
};

class ShellPromptTest : public ShellLibTest {
 protected:
  // Gives only what was printed since the last call. A question whose output is not fetched adds
  // its text to the next result.
  std::string NewOutput() {
    const std::string &All = PlatformConsoleTranscript();
    std::string Text = All.substr(mSeen);
    mSeen = All.size();
    return Text;
  }
  UINTN mSeen = 0;
};

TEST_F(ShellPromptTest, EveryKindTakesItsKeys) {
  for (const PROMPT_CASE &Case : kPrompts) {
    SCOPED_TRACE(Case.Keys);
    // The keys are queued first because AskUserResponse doesn't return until it has an answer.
    ASSERT_EQ(PlatformConsoleAddKeys(Case.Keys), EFI_SUCCESS);
    VOID *Response = nullptr;
    EXPECT_EQ(AskUserResponse(Case.Kind, u"? ", &Response), EFI_SUCCESS);
    ASSERT_NE(Response, nullptr);
    EXPECT_EQ(*static_cast<PROMPT_ANSWER *>(Response), Case.Answer);
    // The answer is a PROMPT_ANSWER in pool memory that the caller must free, also for an aborted
    // question.
    FreeBuffer(Response);
    EXPECT_EQ(NewOutput(), std::string("? ") + Case.Echo);
  }
}

TEST_F(ShellPromptTest, FreeText) {
  ASSERT_EQ(PlatformConsoleAddKeys("hi there{LEFT}{ENTER}"), EFI_SUCCESS);
  VOID *Response = nullptr;
  EXPECT_EQ(AskUserResponse(PromptFreeText, u"Name: ", &Response), EFI_SUCCESS);
  ASSERT_NE(Response, nullptr);
  EXPECT_EQ(std::u16string(static_cast<CHAR16 *>(Response)), u"hi there") << "keys without a character add nothing";
  FreeBuffer(Response);
  EXPECT_EQ(NewOutput(), "Name: hi there\n");

  ASSERT_EQ(PlatformConsoleAddKeys("{ENTER}"), EFI_SUCCESS);
  Response = nullptr;
  EXPECT_EQ(AskUserResponse(PromptFreeText, nullptr, &Response), EFI_SUCCESS);
  // Response was set to nullptr before the call, so a plain {ENTER} can't be mistaken for the
  // earlier text.
  EXPECT_EQ(Response, nullptr) << "no text, nothing handed back";
}

TEST_F(ShellPromptTest, ABreakEndsTheQuestionWithoutAnAnswerAndStaysPending) {
  // No keys are queued, so only the break can end the question.
  RequestBreak();
  VOID *Response = nullptr;
  EXPECT_EQ(AskUserResponse(PromptYesNo, u"Sure? ", &Response), EFI_ABORTED);
  ASSERT_NE(Response, nullptr);
  EXPECT_EQ(*static_cast<PROMPT_ANSWER *>(Response), AnswerNone) << "never a silent yes";
  FreeBuffer(Response);
  // The line is still ended after the prompt, so later output starts on a new one.
  EXPECT_EQ(NewOutput(), "Sure? \n");
  // The command that saw it and the script runner after it both see it.
  EXPECT_TRUE(IsBreakRequested());
  EXPECT_TRUE(IsBreakRequested());
  // The break is still pending and ends this question too; a caller that wants no answer may pass
  // nullptr.
  EXPECT_EQ(AskUserResponse(PromptFreeText, nullptr, nullptr), EFI_ABORTED);
}

TEST_F(ShellPromptTest, HiiPromptAndAnUnknownKind) {
  const EFI_GUID ListGuid = {0x61D0A1C7, 0x3E4B, 0x4A2F, {0x8B, 0x1D, 0x5C, 0x90, 0x27, 0xE4, 0x13, 0x6A}};
  EFI_HII_HANDLE Handle = HiiRegisterPackageList(&ListGuid, nullptr, ShellLibTestStrings, nullptr);
  ASSERT_NE(Handle, nullptr);
  ASSERT_EQ(PlatformConsoleAddKeys("y"), EFI_SUCCESS);
  VOID *Response = nullptr;
  EXPECT_EQ(AskUserResponseHii(PromptYesNo, STR_ASK_DELETE, Handle, &Response), EFI_SUCCESS);
  ASSERT_NE(Response, nullptr);
  EXPECT_EQ(*static_cast<PROMPT_ANSWER *>(Response), AnswerYes);
  FreeBuffer(Response);
  EXPECT_EQ(NewOutput(), "Delete? y\n");
  HiiUnregisterPackageList(Handle);

  // The capture counts the assertion, so that the status of the refused call can be checked as
  // well.
  ScopedAssertCapture Capture;
  // The value 7 is no known kind. It is refused before the prompt is printed, with exactly one
  // assertion.
  EXPECT_EQ(AskUserResponse(static_cast<PROMPT_KIND>(7), u"? ", &Response), EFI_UNSUPPORTED);
  EXPECT_EQ(Capture.Count(), 1u);
  EXPECT_EQ(NewOutput(), "") << "nothing asked";
}

}  // namespace
