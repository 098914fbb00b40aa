// cls: clears the screen, optionally in new colours, or reports the colours in use.
#include <Library/DebugLib.h>
#include <Library/ScopeGuard.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/SimpleTextOut.h>

#include "Level3CommandsStrings.h"
#include "UefiShellLevel3CommandsLib.h"

namespace {

constexpr const CHAR16 *kCls = u"cls";

const PARAM_TABLE_ENTRY mClsFlags[] = {{u"-sfo", ParamFlag}, {nullptr, ParamFlag}};

// A colour argument: at most MaxLength characters beginning with a decimal digit, whose
// value is at most Limit; all ones otherwise.
UINTN ColourValue(const CHAR16 *Text, UINTN MaxLength, UINTN Limit) {
  // The length is checked before the conversion, so a long run of digits never reaches
  // TextToUnsigned. It also refuses padded values: with MaxLength 1, "07" fails although 7 is
  // within the limit. Text must not be null.
  if (StrLen(Text) > MaxLength || Text[0] < u'0' || Text[0] > u'9') {
    return MAX_UINTN;
  }
  const UINTN Value = TextToUnsigned(Text);
  return Value <= Limit ? Value : MAX_UINTN;
}

}  // namespace

SHELL_STATUS EFIAPI ClsCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  LIST_LINK *Params = nullptr;
  // Captures Params by reference, so the guard frees the list that the parse stores later, on
  // every return below.
  SCOPE_GUARD FreeParams([&] { FreeParamList(Params); });
  RETURN_IF_SHELL_FAILED(StartShellCommandWithParams(gLevel3Prologue, kCls, mClsFlags, 0, &Params));

  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = gST->ConOut;
  // Read before anything changes the colours. The low four bits are the foreground and the next
  // three the background: 0x1F gives foreground 15 and background 1.
  const UINTN Attribute = static_cast<UINTN>(ConOut->Mode->Attribute);
  // The command name is counted too, so 1 means no arguments and 3 means both colours.
  const UINTN Count = CountPositionalParams(Params);
  if (IsParamFlagPresent(Params, u"-sfo")) {
    if (Count > 1) {
      Level3Print(STR_GEN_TOO_MANY, kCls);
      return SHELL_INVALID_PARAMETER;
    }
    Level3Print(STR_GEN_SFO_HEADER, kCls);
    Level3Print(STR_CLS_SFO_ATTRIB, Attribute, Attribute & 0x0F, (Attribute >> 4) & 0x07);
    return SHELL_SUCCESS;
  }
  // Without colours the result of the clear is ignored and the command succeeds; with colours a
  // failing clear is a device error.
  if (Count == 1) {
    (void)ConOut->ClearScreen(ConOut);
    return SHELL_SUCCESS;
  }
  if (Count > 3) {
    Level3Print(STR_GEN_TOO_MANY, kCls);
    return SHELL_INVALID_PARAMETER;
  }
  const CHAR16 *BackgroundText = GetPositionalParam(Params, 1);
  const CHAR16 *ForegroundText = GetPositionalParam(Params, 2);
  const UINTN Background = ColourValue(BackgroundText, 1, 7);
  // An omitted foreground keeps the current one, so "cls 4" changes the background alone.
  const UINTN Foreground = ForegroundText != nullptr ? ColourValue(ForegroundText, 2, 15) : Attribute & 0x0F;
  // When both colours are bad, only the background is reported.
  const CHAR16 *Invalid = Background == MAX_UINTN ? BackgroundText : Foreground == MAX_UINTN ? ForegroundText : nullptr;
  if (Invalid != nullptr) {
    Level3Print(STR_GEN_PARAM_INV, kCls, Invalid);
    return SHELL_INVALID_PARAMETER;
  }
  // The attribute goes first because ClearScreen fills the screen with the background then
  // selected. "cls 1 14" sets 1 << 4 | 14, which is 0x1E.
  CHECK_OR_RETURN(!EFI_ERROR(ConOut->SetAttribute(ConOut, Background << 4 | Foreground)), SHELL_DEVICE_ERROR);
  CHECK_OR_RETURN(!EFI_ERROR(ConOut->ClearScreen(ConOut)), SHELL_DEVICE_ERROR);
  return SHELL_SUCCESS;
}
