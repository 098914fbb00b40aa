// The form browser's extras: hot keys that a display engine registers for every form, the
// scope of "changed" questions, and whether a change asked for a reset.  Members take no
// interface pointer.
#pragma once

#include <Uefi.h>
#include <Uefi/UefiHii.h>
#include <Protocol/SimpleTextIn.h>

inline constexpr EFI_GUID gFormBrowserExtrasProtocolGuid = {
  0xA770C357, 0xB693, 0x4E6D, {0xA6, 0xCF, 0xD2, 0x1C, 0x72, 0x8E, 0x55, 0x0B}};

// Where "changed" and "save" apply: the current form, its form set, or every form set shown.
typedef UINT32 BROWSER_SETTING_SCOPE;
#define BROWSER_SCOPE_FORM    0
#define BROWSER_SCOPE_FORMSET 1
#define BROWSER_SCOPE_SYSTEM  2

struct FORM_BROWSER_EXTRAS_PROTOCOL {
  EFI_STATUS(EFIAPI *SetScope)(BROWSER_SETTING_SCOPE Scope);
  BROWSER_SETTING_SCOPE(EFIAPI *GetScope)();
  // Adds (or, with Action 0, removes) a key; the browser keeps its own copy of HelpText.
  EFI_STATUS(EFIAPI *AddHotKey)(EFI_INPUT_KEY *Key, UINT32 Action, UINT16 DefaultId, CHAR16 *HelpText);
  // Called when the user leaves the browser; NULL removes the handler.
  EFI_STATUS(EFIAPI *RegisterExitHandler)(VOID(EFIAPI *Handler)());
  // TRUE when some question of a form set being shown was changed and not saved.
  BOOLEAN(EFIAPI *IsBrowserDataModified)();
  // Carries out browser action bits (submit, discard, defaults with DefaultId) as a hot key would.
  EFI_STATUS(EFIAPI *ExecuteAction)(UINT32 Action, UINT16 DefaultId);
  // The number of SendForm calls running (nested calls count each).
  UINTN(EFIAPI *NestingDepth)();
  // The HII handle of the form set being shown, or NULL.
  EFI_HII_HANDLE(EFIAPI *CurrentHiiHandle)();
  // The form being shown, or 0.
  UINT16(EFIAPI *CurrentFormId)();
  // Forgets a reset requested so far.
  VOID(EFIAPI *ClearResetRequired)();
  // TRUE once a callback asked for a reset or a question marked reset-required was saved.
  BOOLEAN(EFIAPI *IsResetRequired)();
};
static_assert(offsetof(FORM_BROWSER_EXTRAS_PROTOCOL, AddHotKey) == 16);
static_assert(offsetof(FORM_BROWSER_EXTRAS_PROTOCOL, IsResetRequired) == 80);
