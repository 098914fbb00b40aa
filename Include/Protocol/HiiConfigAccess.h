// The HII configuration access protocol (UEFI 2.10, 35.5): what a driver offers the
// configuration routing and the form browser for the stores of its forms, and the
// callbacks of its questions.
#pragma once

#include <Uefi.h>
#include <Uefi/UefiHii.h>
#include <Uefi/UefiInternalFormRepresentation.h>

// Defines the contract by which a driver hands out, takes back and reacts to the settings behind
// its forms. Whole groups of settings travel as text through ExtractConfig and RouteConfig, while
// Callback carries one question's typed value with the reason for the call and returns what the
// browser should do next. Both sides are built separately, so the numbers and the member order
// must not change.
inline constexpr EFI_GUID gEfiHiiConfigAccessProtocolGuid = {
  0x330D4706, 0xF2A0, 0x4E4F, {0xA3, 0x69, 0xB6, 0x6F, 0xA8, 0xD5, 0x43, 0x85}};

typedef UINTN EFI_BROWSER_ACTION;
#define EFI_BROWSER_ACTION_CHANGING         0
#define EFI_BROWSER_ACTION_CHANGED          1
#define EFI_BROWSER_ACTION_RETRIEVE         2
#define EFI_BROWSER_ACTION_FORM_OPEN        3
#define EFI_BROWSER_ACTION_FORM_CLOSE       4
#define EFI_BROWSER_ACTION_SUBMITTED        5
// Default actions are 0x1000 plus the default's identifier: standard is 0 and gives 0x1000,
// manufacturing is 1 and gives 0x1001.
#define EFI_BROWSER_ACTION_DEFAULT_STANDARD 0x1000
#define EFI_BROWSER_ACTION_DEFAULT_MANUFACTURING 0x1001

// Requests are plain numbers, not bits to combine: 1 | 2 would read as EXIT (3), not as reset plus
// submit.
typedef UINTN EFI_BROWSER_ACTION_REQUEST;
#define EFI_BROWSER_ACTION_REQUEST_NONE              0
#define EFI_BROWSER_ACTION_REQUEST_RESET             1
#define EFI_BROWSER_ACTION_REQUEST_SUBMIT            2
#define EFI_BROWSER_ACTION_REQUEST_EXIT              3
#define EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT  4
#define EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT 5
#define EFI_BROWSER_ACTION_REQUEST_FORM_APPLY        6
#define EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD      7
#define EFI_BROWSER_ACTION_REQUEST_RECONNECT         8
#define EFI_BROWSER_ACTION_REQUEST_QUESTION_APPLY    9

struct EFI_HII_CONFIG_ACCESS_PROTOCOL;

// Request NULL asks for every setting the driver keeps; Results is pool the caller frees.
typedef EFI_STATUS(EFIAPI *EFI_HII_ACCESS_EXTRACT_CONFIG)(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This,
                                                          const CHAR16 *Request, EFI_STRING *Progress,
                                                          EFI_STRING *Results);
// Progress is set to a place inside Configuration, so it must not be freed on its own.
typedef EFI_STATUS(EFIAPI *EFI_HII_ACCESS_ROUTE_CONFIG)(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This,
                                                        const CHAR16 *Configuration, EFI_STRING *Progress);
// Value is a union without a tag of its own; Type tells which member holds the data.
typedef EFI_STATUS(EFIAPI *EFI_HII_ACCESS_FORM_CALLBACK)(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This,
                                                         EFI_BROWSER_ACTION Action, EFI_QUESTION_ID QuestionId,
                                                         UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                                                         EFI_BROWSER_ACTION_REQUEST *ActionRequest);

struct EFI_HII_CONFIG_ACCESS_PROTOCOL {
  EFI_HII_ACCESS_EXTRACT_CONFIG ExtractConfig;
  EFI_HII_ACCESS_ROUTE_CONFIG RouteConfig;
  EFI_HII_ACCESS_FORM_CALLBACK Callback;
};
static_assert(sizeof(EFI_HII_CONFIG_ACCESS_PROTOCOL) == 24);
