// Registration of a command library: its string package, its commands and its built-in
// aliases, as the shell's constructor list starts it, and the package's removal at the end.
#include <Library/HiiLib.h>
#include <Library/ShellCommandLib.h>

EFI_STATUS RegisterCommandLibrary(const SHELL_COMMAND_LIBRARY *Library, EFI_HANDLE ImageHandle) {
  *Library->HiiHandle = nullptr;
  if (Library->Prepare != nullptr) {
    RETURN_IF_ERROR(Library->Prepare());
  }
  *Library->HiiHandle = HiiRegisterPackageList(Library->PackageListGuid, ImageHandle, Library->Strings, nullptr);
  if (*Library->HiiHandle == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  for (UINTN Index = 0; Index < Library->CommandCount; Index++) {
    const SHELL_COMMAND_ENTRY &Command = Library->Commands[Index];
    // A name that is taken or a level the shell does not offer is simply not registered.
    (void)RegisterShellCommand(Command.Name, Command.Handler, Library->GetManFileName, Command.MinimumLevel,
                               Library->ProfileName, Command.CanAffectLastError, *Library->HiiHandle,
                               Command.HelpStringId);
  }
  for (UINTN Index = 0; Index < Library->AliasCount; Index++) {
    (void)AddBuiltInAlias(Library->Aliases[Index].Command, Library->Aliases[Index].Alias);  // as above
  }
  return EFI_SUCCESS;
}

VOID UnregisterCommandLibrary(const SHELL_COMMAND_LIBRARY *Library) {
  if (*Library->HiiHandle != nullptr) {
    HiiUnregisterPackageList(*Library->HiiHandle);
    *Library->HiiHandle = nullptr;
  }
}
