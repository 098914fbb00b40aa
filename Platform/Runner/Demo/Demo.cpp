// The platform's demo application: prints a banner on the console, shows the arguments it was
// started with, waits for a key and returns.  It takes everything from the system table.
#include <Protocol/LoadedImage.h>
#include <Protocol/SimpleTextIn.h>
#include <Protocol/SimpleTextOut.h>

namespace {

void Print(EFI_SYSTEM_TABLE *St, const CHAR16 *Text) { St->ConOut->OutputString(St->ConOut, Text); }

}  // namespace

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *St) {
  if (St->ConOut == nullptr || St->ConIn == nullptr) {
    return EFI_UNSUPPORTED;
  }
  // As a shell would: a person at the prompt is not a hung boot.
  St->BootServices->SetWatchdogTimer(0, 0, 0, nullptr);
  St->ConOut->ClearScreen(St->ConOut);
  Print(St, u"Emulated platform demo\r\n");
  Print(St, u"Firmware: ");
  Print(St, St->FirmwareVendor);
  Print(St, u"\r\n");
  EFI_LOADED_IMAGE_PROTOCOL *Image = nullptr;
  if (!EFI_ERROR(St->BootServices->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid,
                                                  reinterpret_cast<VOID **>(&Image))) &&
      Image->LoadOptionsSize != 0) {
    Print(St, u"Arguments: ");
    Print(St, static_cast<const CHAR16 *>(Image->LoadOptions));
    Print(St, u"\r\n");
  }
  Print(St, u"Press any key to end.\r\n");
  UINTN Index = 0;
  EFI_INPUT_KEY Key;
  for (;;) {
    EFI_STATUS Status = St->BootServices->WaitForEvent(1, &St->ConIn->WaitForKey, &Index);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (!EFI_ERROR(St->ConIn->ReadKeyStroke(St->ConIn, &Key))) {
      break;
    }
  }
  Print(St, u"Goodbye.\r\n");
  return EFI_SUCCESS;
}
