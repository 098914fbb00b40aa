// The console variables of UEFI 2.10, 3.3, as a boot manager sets them for the console it
// found: ConInDev, ConOutDev and ErrOutDev (volatile) name the console's device path, and
// ConIn, ConOut and ErrOut (non-volatile) are given that path when they are missing, so that
// a value a test or an earlier run stored is kept.
#include "Console.h"

#include <Protocol/DevicePath.h>

#include "Platform/Core/Handle.h"
#include "Platform/Core/SystemTable.h"

namespace {

constexpr UINT32 kVolatile = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINT32 kNonVolatile = kVolatile | EFI_VARIABLE_NON_VOLATILE;

struct CONSOLE_VARIABLE {
  const CHAR16 *Name;
  UINT32 Attributes;
};

const CONSOLE_VARIABLE kConsoleVariables[] = {
  {u"ConInDev", kVolatile}, {u"ConOutDev", kVolatile}, {u"ErrOutDev", kVolatile},
  {u"ConIn", kNonVolatile}, {u"ConOut", kNonVolatile}, {u"ErrOut", kNonVolatile},
};

}  // namespace

EFI_STATUS PlatformSetConsoleVariables() {
  EFI_SYSTEM_TABLE *SystemTable = PlatformSystemTable();
  EFI_HANDLE Console = PlatformConsoleHandle();
  EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
  if (SystemTable == nullptr || Console == nullptr ||
      EFI_ERROR(SystemTable->BootServices->HandleProtocol(Console, const_cast<EFI_GUID *>(&gEfiDevicePathProtocolGuid),
                                                          reinterpret_cast<VOID **>(&Path)))) {
    return EFI_NOT_READY;
  }
  const UINTN Size = PlatformDevicePathSize(Path);
  EFI_RUNTIME_SERVICES *Rt = SystemTable->RuntimeServices;
  for (const CONSOLE_VARIABLE &Variable : kConsoleVariables) {
    CHAR16 *Name = const_cast<CHAR16 *>(Variable.Name);
    EFI_GUID *Guid = const_cast<EFI_GUID *>(&gEfiGlobalVariableGuid);
    UINTN Existing = 0;
    if ((Variable.Attributes & EFI_VARIABLE_NON_VOLATILE) != 0 &&
        Rt->GetVariable(Name, Guid, nullptr, &Existing, nullptr) == EFI_BUFFER_TOO_SMALL) {
      continue;
    }
    EFI_STATUS Status = Rt->SetVariable(Name, Guid, Variable.Attributes, Size, Path);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  return EFI_SUCCESS;
}
