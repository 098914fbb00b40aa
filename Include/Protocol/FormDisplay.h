// The display-engine interface between the form browser and the engine that draws its forms:
// the browser builds a form record (FORM_VIEW_DATA) and calls FormDisplay, which returns what
// the user did in a result record (FORM_VIEW_RESULT).  The records pass between two separately
// built images, so their layout is fixed to the byte (64-bit, natural alignment); fields that
// the engine does not read are kept as reserved space.
#pragma once

#include <Uefi.h>
#include <Uefi/UefiHii.h>
#include <Uefi/UefiInternalFormRepresentation.h>
#include <Protocol/FormBrowser2.h>
#include <Library/BaseLib.h>
#include <Protocol/SimpleTextIn.h>

inline constexpr EFI_GUID gFormDisplayProtocolGuid = {
  0x9BBE29E9, 0xFDA1, 0x41EC, {0xAD, 0x52, 0x45, 0x22, 0x13, 0x74, 0x2D, 0x2E}};

// A question value as the browser holds it.
#pragma pack(push, 1)
struct HII_VALUE_DATA {  // the packed value inside HII_VALUE
  EFI_IFR_TYPE_VALUE Value;
};
#pragma pack(pop)
struct HII_VALUE {
  UINT8 Type;       // EFI_IFR_TYPE_*
  UINT8 *Bytes;     // a buffer's bytes (an ordered list's array, a string's characters)
  UINT16 ByteCount;
  HII_VALUE_DATA Value;
};
static_assert(offsetof(HII_VALUE, Bytes) == 8);
static_assert(offsetof(HII_VALUE, ByteCount) == 16);
static_assert(offsetof(HII_VALUE, Value) == 18);
static_assert(sizeof(HII_VALUE) == 40);

struct FORM_VIEW_DATA;
struct FORM_STATEMENT_VIEW;

#define FORM_STATEMENT_VIEW_SIGNATURE 0x41545346  // "FSTA"
#define FORM_QUESTION_CHOICE_SIGNATURE 0x54504F51  // "QOPT"
#define FORM_HOT_KEY_ENTRY_SIGNATURE   0x534B4842  // "BHKS"

// Statement attributes.
#define STATEMENT_GRAYOUT  0x1
#define STATEMENT_LOCK     0x2
#define STATEMENT_READONLY 0x4

// Form attributes.
#define VIEW_ATTR_LOCK  0x2
#define VIEW_ATTR_MODAL 0x8

// Browser actions, in a result and in a hot key.
#define VIEW_ACTION_DISCARD   0x00000001
#define VIEW_ACTION_DEFAULT   0x00000002
#define VIEW_ACTION_SUBMIT    0x00000004
#define VIEW_ACTION_RESET     0x00000008
#define VIEW_ACTION_EXIT      0x00000010
#define VIEW_ACTION_GOTO      0x00000020
#define VIEW_ACTION_NONE      0x00010000
#define VIEW_ACTION_FORM_EXIT 0x00020000

// Browser statuses shown instead of a form.
#define BROWSER_SAVE_FAILED           0x80000001
#define BROWSER_NO_SUBMIT_IF          0x80000002
#define BROWSER_FORM_NOT_FOUND        0x80000003
#define BROWSER_FORM_SUPPRESS         0x80000004
#define BROWSER_PROTOCOL_NOT_FOUND    0x80000005
#define BROWSER_INCONSISTENT_IF       0x80000006
#define BROWSER_WARNING_IF            0x80000007
#define BROWSER_SUBMIT_FAIL_NO_SUBMIT_IF 0x80000008
#define BROWSER_RECONNECT_REQUIRED    0x80000009
#define BROWSER_RECONNECT_FAIL        0x8000000A
#define BROWSER_RECONNECT_SAVE_CHANGES 0x8000000B

typedef EFI_STATUS(EFIAPI *FORM_CHECK_PASSWORD)(FORM_VIEW_DATA *FormData, FORM_STATEMENT_VIEW *Statement,
                                                CHAR16 *PasswordString);

// One statement of a form; nested statements hang in Nested as IFR scopes nest.
struct FORM_STATEMENT_VIEW {
  UINTN Signature;
  UINT8 Reserved0[8];
  LIST_LINK Link;
  EFI_IFR_OP_HEADER *OpCode;  // the statement's opcode, in place in the forms package
  HII_VALUE Value;
  UINT8 Reserved1[8];
  LIST_LINK Nested;
  LIST_LINK Options;          // FORM_QUESTION_CHOICE
  UINT32 Attributes;
  UINT8 Reserved2[12];
  FORM_CHECK_PASSWORD CheckPassword;
};
static_assert(offsetof(FORM_STATEMENT_VIEW, Link) == 16);
static_assert(offsetof(FORM_STATEMENT_VIEW, OpCode) == 32);
static_assert(offsetof(FORM_STATEMENT_VIEW, Value) == 40);
static_assert(offsetof(FORM_STATEMENT_VIEW, Nested) == 88);
static_assert(offsetof(FORM_STATEMENT_VIEW, Options) == 104);
static_assert(offsetof(FORM_STATEMENT_VIEW, Attributes) == 120);
static_assert(offsetof(FORM_STATEMENT_VIEW, CheckPassword) == 136);

// One choice of a one-of or ordered-list question.
struct FORM_QUESTION_CHOICE {
  UINTN Signature;
  LIST_LINK Link;
  EFI_IFR_ONE_OF_OPTION *Choice;  // in place in the forms package
};
static_assert(offsetof(FORM_QUESTION_CHOICE, Link) == 8);
static_assert(offsetof(FORM_QUESTION_CHOICE, Choice) == 24);

// A key the browser offers on every form, with what it does.
struct FORM_HOT_KEY_ENTRY {
  UINTN Signature;
  LIST_LINK Link;
  EFI_INPUT_KEY *Key;
  UINT32 Action;
  UINT16 DefaultId;
  CHAR16 *HelpText;
};
static_assert(offsetof(FORM_HOT_KEY_ENTRY, Link) == 8);
static_assert(offsetof(FORM_HOT_KEY_ENTRY, Key) == 24);
static_assert(offsetof(FORM_HOT_KEY_ENTRY, Action) == 32);
static_assert(offsetof(FORM_HOT_KEY_ENTRY, DefaultId) == 36);
static_assert(offsetof(FORM_HOT_KEY_ENTRY, HelpText) == 40);

// The form to show.
struct FORM_VIEW_DATA {
  UINT8 Reserved0[16];
  LIST_LINK Statements;           // FORM_STATEMENT_VIEW, in display order
  LIST_LINK OutOfFormStatements;  // the form set's statements outside every form, its FORM_SET opcode first
  EFI_SCREEN_DESCRIPTOR *ScreenArea;
  EFI_GUID FormSetGuid;
  EFI_HII_HANDLE HiiHandle;
  UINT16 FormId;
  EFI_STRING_ID TitleId;
  UINT32 Attributes;
  BOOLEAN ChangedFlag;
  FORM_STATEMENT_VIEW *Highlighted;
  EFI_EVENT RefreshEvent;
  LIST_LINK HotKeys;              // FORM_HOT_KEY_ENTRY
  UINT8 Reserved1[4];
  UINT32 ViewStatus;
  CHAR16 *ErrorText;
};
static_assert(offsetof(FORM_VIEW_DATA, Statements) == 16);
static_assert(offsetof(FORM_VIEW_DATA, OutOfFormStatements) == 32);
static_assert(offsetof(FORM_VIEW_DATA, ScreenArea) == 48);
static_assert(offsetof(FORM_VIEW_DATA, FormSetGuid) == 56);
static_assert(offsetof(FORM_VIEW_DATA, HiiHandle) == 72);
static_assert(offsetof(FORM_VIEW_DATA, FormId) == 80);
static_assert(offsetof(FORM_VIEW_DATA, TitleId) == 82);
static_assert(offsetof(FORM_VIEW_DATA, Attributes) == 84);
static_assert(offsetof(FORM_VIEW_DATA, ChangedFlag) == 88);
static_assert(offsetof(FORM_VIEW_DATA, Highlighted) == 96);
static_assert(offsetof(FORM_VIEW_DATA, RefreshEvent) == 104);
static_assert(offsetof(FORM_VIEW_DATA, HotKeys) == 112);
static_assert(offsetof(FORM_VIEW_DATA, ViewStatus) == 132);
static_assert(offsetof(FORM_VIEW_DATA, ErrorText) == 136);

// What the user did.
struct FORM_VIEW_RESULT {
  FORM_STATEMENT_VIEW *Selected;
  HII_VALUE Value;
  UINT32 Action;
  UINT16 DefaultId;
};
static_assert(offsetof(FORM_VIEW_RESULT, Value) == 8);
static_assert(offsetof(FORM_VIEW_RESULT, Action) == 48);
static_assert(offsetof(FORM_VIEW_RESULT, DefaultId) == 52);

struct FORM_DISPLAY_PROTOCOL {
  EFI_STATUS(EFIAPI *FormDisplay)(FORM_VIEW_DATA *FormData, FORM_VIEW_RESULT *UserInput);
  VOID(EFIAPI *LeaveFormDisplay)();
  UINT32(EFIAPI *AskSaveChanges)();
};
static_assert(sizeof(FORM_DISPLAY_PROTOCOL) == 24);
