// The form browser 2 protocol (UEFI 2.10, 35.6): shows the forms of package lists and lets a
// driver's callback read or change the browser's edit copy of a store.
#pragma once

#include <Uefi.h>
#include <Uefi/UefiHii.h>
#include <Uefi/UefiInternalFormRepresentation.h>
#include <Protocol/HiiConfigAccess.h>

inline constexpr EFI_GUID gEfiFormBrowser2ProtocolGuid = {
  0xB9D4C360, 0xBCFB, 0x4F9B, {0x92, 0x98, 0x53, 0xC1, 0x36, 0x98, 0x22, 0x58}};

// A part of the screen; the right column and the bottom row are inside it.
struct EFI_SCREEN_DESCRIPTOR {
  UINTN LeftColumn;
  UINTN RightColumn;
  UINTN TopRow;
  UINTN BottomRow;
};
static_assert(sizeof(EFI_SCREEN_DESCRIPTOR) == 32);

struct EFI_FORM_BROWSER2_PROTOCOL;

// Shows FormId (0: the first form) of the form set FormSetGuid (NULL: the first form set) found
// in the package lists of Handle[0..HandleCount); ActionRequest receives what a callback asked
// for at the end (a reset, for instance).
typedef EFI_STATUS(EFIAPI *EFI_SEND_FORM2)(const EFI_FORM_BROWSER2_PROTOCOL *This, EFI_HII_HANDLE *Handle,
                                           UINTN HandleCount, EFI_GUID *FormSetGuid, EFI_FORM_ID FormId,
                                           const EFI_SCREEN_DESCRIPTOR *ScreenDimensions,
                                           EFI_BROWSER_ACTION_REQUEST *ActionRequest);
// Reads (RetrieveData TRUE) or changes the edit copy of a store of the form set being shown:
// ResultsData is "OFFSET=...&WIDTH=...&VALUE=..." (a <ConfigResp> without its header) and
// *ResultsDataSize its size in bytes.  VariableGuid and VariableName NULL: the form set's first
// store.
typedef EFI_STATUS(EFIAPI *EFI_BROWSER_CALLBACK2)(const EFI_FORM_BROWSER2_PROTOCOL *This, UINTN *ResultsDataSize,
                                                  EFI_STRING ResultsData, BOOLEAN RetrieveData,
                                                  const EFI_GUID *VariableGuid, const CHAR16 *VariableName);

struct EFI_FORM_BROWSER2_PROTOCOL {
  EFI_SEND_FORM2 SendForm;
  EFI_BROWSER_CALLBACK2 BrowserCallback;
};
static_assert(sizeof(EFI_FORM_BROWSER2_PROTOCOL) == 16);
