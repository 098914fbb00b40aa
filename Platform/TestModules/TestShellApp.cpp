// An application for the shell's tests, started by the shell with its command line: it reads
// the shell parameters protocol on its image handle and writes through the standard output
// that the shell handed it (so redirection and pipes apply):
//
//   TestShellApp args               each Argv entry, one a line, as [n]=text
//   TestShellApp cmdline            the load options as the shell gave them
//   TestShellApp env NAME           the shell variable NAME (or "<none>")
//   TestShellApp copy               its standard input (UCS-2 text) to its standard output,
//                                   without the byte-order mark at its start
//   TestShellApp exit N TEXT        Exit with the error status numbered N (decimal; 0 for
//                                   EFI_SUCCESS) and TEXT as pool exit data
//
// Built as a boot-service driver too (TestShellDriver): started as one, it installs the
// marker protocol and stays loaded, so a shell that starts a driver it should have refused
// leaves a trace.
#include <Protocol/LoadedImage.h>
#include <Protocol/Shell.h>
#include <Protocol/ShellParameters.h>

#include "TestProtocols.h"

namespace {

EFI_BOOT_SERVICES *mBS;
EFI_SHELL_PROTOCOL *mShell;
EFI_SHELL_PARAMETERS_PROTOCOL *mParameters;
UINTN mMarker;  // the marker protocol's interface

UINTN Length(const CHAR16 *Text) {
  UINTN Count = 0;
  while (Text[Count] != 0) {
    Count++;
  }
  return Count;
}

bool Same(const CHAR16 *Left, const CHAR16 *Right) {
  while (*Left != 0 && *Left == *Right) {
    Left++;
    Right++;
  }
  return *Left == *Right;
}

void Write(const CHAR16 *Text) {
  UINTN Size = Length(Text) * sizeof(CHAR16);
  mShell->WriteFile(mParameters->StdOut, &Size, const_cast<CHAR16 *>(Text));
}

void WriteLine(const CHAR16 *Prefix, const CHAR16 *Text) {
  Write(Prefix);
  Write(Text);
  Write(u"\r\n");
}

EFI_STATUS ListArguments() {
  CHAR16 Prefix[] = u"[0]=";
  for (UINTN Index = 0; Index < mParameters->Argc && Index < 10; Index++) {
    Prefix[1] = CHAR16(u'0' + Index);
    WriteLine(Prefix, mParameters->Argv[Index]);
  }
  return EFI_SUCCESS;
}

EFI_STATUS CopyStdIn() {
  static CHAR16 Buffer[2048];
  for (bool First = true;; First = false) {
    UINTN Size = sizeof(Buffer);
    const EFI_STATUS Status = mShell->ReadFile(mParameters->StdIn, &Size, Buffer);
    if (Status != EFI_SUCCESS || Size == 0) {
      return Status;
    }
    const UINTN Skip = First && Buffer[0] == 0xFEFF ? 1 : 0;
    Size -= Skip * sizeof(CHAR16);
    mShell->WriteFile(mParameters->StdOut, &Size, Buffer + Skip);
  }
}

UINTN Decimal(const CHAR16 *Text) {
  UINTN Value = 0;
  for (; *Text >= u'0' && *Text <= u'9'; Text++) {
    Value = Value * 10 + (*Text - u'0');
  }
  return Value;
}

EFI_STATUS ExitWithData(EFI_HANDLE ImageHandle) {
  const CHAR16 *Text = mParameters->Argc > 3 ? mParameters->Argv[3] : u"";
  UINTN Size = (Length(Text) + 1) * sizeof(CHAR16);
  CHAR16 *Data;
  if (EFI_ERROR(mBS->AllocatePool(EfiBootServicesData, Size, reinterpret_cast<VOID **>(&Data)))) {
    return EFI_OUT_OF_RESOURCES;
  }
  mBS->CopyMem(Data, const_cast<CHAR16 *>(Text), Size);
  const UINTN Number = Decimal(mParameters->Argv[2]);
  mBS->Exit(ImageHandle, Number == 0 ? EFI_SUCCESS : ENCODE_ERROR(Number), Size, Data);
  return EFI_ABORTED;  // Exit does not come back
}

}  // namespace

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  mBS = SystemTable->BootServices;
  EFI_LOADED_IMAGE_PROTOCOL *Image;
  if (EFI_ERROR(mBS->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID **>(&Image)))) {
    return EFI_INVALID_PARAMETER;
  }
  if (Image->ImageCodeType != EfiLoaderCode) {
    EFI_HANDLE Marker = nullptr;
    return mBS->InstallProtocolInterface(&Marker, &gTestShellDriverMarkerGuid, EFI_NATIVE_INTERFACE, &mMarker);
  }
  if (EFI_ERROR(mBS->HandleProtocol(ImageHandle, &gEfiShellParametersProtocolGuid,
                                    reinterpret_cast<VOID **>(&mParameters))) ||
      EFI_ERROR(mBS->LocateProtocol(&gEfiShellProtocolGuid, nullptr, reinterpret_cast<VOID **>(&mShell))) ||
      mParameters->Argc < 2) {
    return EFI_INVALID_PARAMETER;
  }
  const CHAR16 *Action = mParameters->Argv[1];
  if (Same(Action, u"args")) {
    return ListArguments();
  }
  if (Same(Action, u"cmdline")) {
    WriteLine(u"", Image->LoadOptions != nullptr ? static_cast<const CHAR16 *>(Image->LoadOptions) : u"<none>");
    return EFI_SUCCESS;
  }
  if (Same(Action, u"copy")) {
    return CopyStdIn();
  }
  if (Same(Action, u"env") && mParameters->Argc > 2) {
    const CHAR16 *Value = mShell->GetEnv(mParameters->Argv[2]);
    WriteLine(u"", Value != nullptr ? Value : u"<none>");
    return EFI_SUCCESS;
  }
  if (Same(Action, u"exit") && mParameters->Argc > 2) {
    return ExitWithData(ImageHandle);
  }
  return EFI_INVALID_PARAMETER;
}
