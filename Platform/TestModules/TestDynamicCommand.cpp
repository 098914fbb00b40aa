// A driver that offers the shell command "hello" through the shell dynamic command protocol,
// for the tests of the shell's command registry and dispatcher.  The command prints its
// arguments on the console; its help comes in English or French from pool.  Unload takes the
// command away again.
#include <Protocol/LoadedImage.h>
#include <Protocol/ShellDynamicCommand.h>
#include <Protocol/SimpleTextOut.h>

namespace {

// Publishes one shell command for as long as the image is loaded. The entry point installs
// mCommand on a new handle, through which a shell finds the name, Handler to run it and GetHelp
// for its text. mCommandHandle keeps that handle for Unload, which removes the same interface.
EFI_BOOT_SERVICES *mBS;
EFI_HANDLE mCommandHandle;

const CHAR16 kHelpEnglish[] =
  u".TH hello 0 \"Says hello.\"\r\n.SH NAME\r\nhello - says hello and repeats its arguments.\r\n"
  u".SH SYNOPSIS\r\nhello [text ...]\r\n";
const CHAR16 kHelpFrench[] =
  u".TH hello 0 \"Dit bonjour.\"\r\n.SH NAME\r\nhello - dit bonjour et r\u00E9p\u00E8te ses arguments.\r\n"
  u".SH SYNOPSIS\r\nhello [texte ...]\r\n";

SHELL_STATUS EFIAPI Handler(EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *This, EFI_SYSTEM_TABLE *SystemTable,
                            EFI_SHELL_PARAMETERS_PROTOCOL *ShellParameters, EFI_SHELL_PROTOCOL *Shell) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = SystemTable->ConOut;
  Out->OutputString(Out, const_cast<CHAR16 *>(u"Hello from a dynamic command."));
  // Argv[0] is the command's own name, so the arguments start at 1. Without shell parameters just
  // the greeting is printed.
  for (UINTN Index = 1; ShellParameters != nullptr && Index < ShellParameters->Argc; Index++) {
    Out->OutputString(Out, const_cast<CHAR16 *>(u" "));
    Out->OutputString(Out, ShellParameters->Argv[Index]);
  }
  Out->OutputString(Out, const_cast<CHAR16 *>(u"\r\n"));
  return SHELL_SUCCESS;
}

CHAR16 *EFIAPI GetHelp(EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *This, const CHAR8 *Language) {
  // Two letters decide, so "fr", "fr-FR" and "fra" all give French; null or another language gives
  // English.
  const bool French = Language != nullptr && Language[0] == 'f' && Language[1] == 'r';
  const CHAR16 *Help = French ? kHelpFrench : kHelpEnglish;
  const UINTN Size = French ? sizeof(kHelpFrench) : sizeof(kHelpEnglish);
  VOID *Copy = nullptr;
  // The caller gets a pool copy that it owns and can free, never the constant. Size is in bytes
  // and includes the NUL; null is returned when the pool is exhausted.
  if (EFI_ERROR(mBS->AllocatePool(EfiBootServicesData, Size, &Copy))) {
    return nullptr;
  }
  mBS->CopyMem(Copy, const_cast<CHAR16 *>(Help), Size);
  return static_cast<CHAR16 *>(Copy);
}

EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL mCommand = {u"hello", Handler, GetHelp};

EFI_STATUS EFIAPI Unload(EFI_HANDLE ImageHandle) {
  // The status goes back to the firmware, which keeps the image loaded if the removal failed;
  // otherwise the shell could call into freed code.
  return mBS->UninstallProtocolInterface(mCommandHandle, &gEfiShellDynamicCommandProtocolGuid, &mCommand);
}

}  // namespace

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  mBS = SystemTable->BootServices;
  EFI_LOADED_IMAGE_PROTOCOL *Image;
  EFI_STATUS Status = mBS->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID **>(&Image));
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = mBS->InstallProtocolInterface(&mCommandHandle, &gEfiShellDynamicCommandProtocolGuid, EFI_NATIVE_INTERFACE,
                                         &mCommand);
  if (!EFI_ERROR(Status)) {
    // Set only once the command is installed, so Unload always has a valid handle to work on.
    Image->Unload = Unload;
  }
  return Status;
}
