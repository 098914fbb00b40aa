// The drvdiag command: lists the driver, controller and child combinations that can be
// diagnosed, or runs the driver diagnostics on them in standard, extended or manufacturing
// mode.
#include "UefiShellDriver1CommandsLib.h"

#include <Library/MemoryAllocationLib.h>
#include <Library/PoolBuffer.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/DriverDiagnostics.h>

#include "Driver1CommandsStrings.h"

namespace {

constexpr const CHAR16 *mDrvDiag = u"drvdiag";

const PARAM_TABLE_ENTRY mDrvDiagFlags[] = {
    {u"-c", ParamFlag}, {u"-s", ParamFlag}, {u"-e", ParamFlag},   {u"-m", ParamFlag},
    {u"-l", ParamValue}, {nullptr, ParamFlag},
};

// The EFI_DRIVER_DIAGNOSTIC_TYPE values, then listing only.
enum DIAG_MODE : UINT32 { DiagStandard = 0, DiagExtended = 1, DiagManufacturing = 2, DiagList = 3 };

struct DIAG_RUN {
  DIAG_MODE Mode;
  const CHAR8 *Language;  // NULL: the drivers' own choice
  BOOLEAN AllChildren;    // -c
  EFI_HANDLE Driver;      // NULL: every diagnosable driver
  EFI_HANDLE Controller;  // NULL: every controller of the driver
  EFI_HANDLE Child;       // NULL: none
};

const EFI_GUID *const mDiagnosticsProtocols[] = {&gEfiDriverDiagnosticsProtocolGuid,
                                                 &gEfiDriverDiagnostics2ProtocolGuid, nullptr};

// Whether the language is an RFC 4646 code ("en-US"), read only within its length.
BOOLEAN IsRfc4646Code(const CHAR8 *Language) {
  return Language[0] != 0 && Language[1] != 0 && Language[2] == '-';
}

// Runs one revision of the protocol (*Opened when the driver has it); its open failure when
// the driver has none.
EFI_STATUS RunRevision(const EFI_GUID *Revision, const DIAG_RUN &Run, EFI_HANDLE Driver, EFI_HANDLE Controller,
                       EFI_HANDLE Child, BOOLEAN *Opened) {
  EFI_DRIVER_DIAGNOSTICS2_PROTOCOL *Diagnostics = nullptr;
  RETURN_IF_ERROR(gBS->OpenProtocol(Driver, Revision, reinterpret_cast<VOID **>(&Diagnostics), gImageHandle, nullptr,
                                    EFI_OPEN_PROTOCOL_GET_PROTOCOL));
  *Opened = TRUE;
  POOL_BUFFER<CHAR8> Language(PickDriverLanguage(Diagnostics->SupportedLanguages, Run.Language));
  EFI_GUID *ErrorType = nullptr;
  UINTN BufferSize = 0;
  CHAR16 *Buffer = nullptr;
  const EFI_STATUS Status = Diagnostics->RunDiagnostics(Diagnostics, Controller, Child, Run.Mode, Language.Get(),
                                                        &ErrorType, &BufferSize, &Buffer);
  // The error type belongs to the driver; only the text is the caller's to free.
  if (Buffer != nullptr) {
    FreeBuffer(Buffer);
  }
  return Status;
}

// Revision 2 for an RFC 4646 code, revision 1 for an ISO 639-2 one; without a language
// revision 2, else revision 1.
EFI_STATUS RunDiagnostics(const DIAG_RUN &Run, EFI_HANDLE Driver, EFI_HANDLE Controller, EFI_HANDLE Child) {
  const BOOLEAN Iso639 = Run.Language != nullptr && !IsRfc4646Code(Run.Language);
  const BOOLEAN Rfc4646 = Run.Language != nullptr && !Iso639;
  BOOLEAN Opened = FALSE;
  EFI_STATUS Status = EFI_UNSUPPORTED;
  if (!Iso639) {
    Status = RunRevision(&gEfiDriverDiagnostics2ProtocolGuid, Run, Driver, Controller, Child, &Opened);
  }
  if (Opened || Rfc4646) {
    return Status;
  }
  return RunRevision(&gEfiDriverDiagnosticsProtocolGuid, Run, Driver, Controller, Child, &Opened);
}

// One controller of a driver: each child (or once without one).  *Result keeps the last failure.
VOID DiagnoseController(const DIAG_RUN &Run, EFI_HANDLE Driver, EFI_HANDLE Controller, EFI_STATUS *Result) {
  EFI_HANDLE *ChildList = nullptr;
  UINTN Children = 0;
  if (Run.AllChildren) {
    Children = CountRelatedHandles(Driver, Controller, CHILDREN_OF_DRIVER, &ChildList);
  } else if (Run.Child != nullptr) {
    Children = 1;
  }
  POOL_BUFFER<EFI_HANDLE> FreeChildren(ChildList);
  const EFI_HANDLE *Walk = Run.AllChildren ? ChildList : &Run.Child;
  const BOOLEAN HasChildList = Run.AllChildren || Run.Child != nullptr;
  for (UINTN Index = 0; Index < (HasChildList ? Children : 1); Index++) {
    EFI_HANDLE Child = HasChildList ? Walk[Index] : nullptr;
    if (Run.Mode == DiagList) {
      Driver1Print(STR_DRVDIAG_DRIVER_HANDLES, HandleNumber(Driver), HandleNumber(Controller), HandleNumber(Child));
      continue;
    }
    const EFI_STATUS Status = RunDiagnostics(Run, Driver, Controller, Child);
    if (EFI_ERROR(Status)) {
      *Result = Status;
    }
    Driver1Print(STR_3P_RESULT, u"DrvDiag", HandleNumber(Driver), HandleNumber(Controller), HandleNumber(Child),
                 Status);
  }
}

EFI_STATUS DiagnoseDriver(const DIAG_RUN &Run, EFI_HANDLE Driver, EFI_STATUS *Result) {
  if (Run.Mode == DiagList) {
    Driver1Print(STR_DRVDIAG_DRIVER_HEADER, HandleNumber(Driver));
  }
  EFI_HANDLE Single[2] = {Run.Controller, nullptr};
  EFI_HANDLE *ControllerList = nullptr;
  const UINTN Controllers =
      Run.Controller != nullptr ? 1 : CountRelatedHandles(Driver, nullptr, CONTROLLERS_OF_DRIVER, &ControllerList);
  POOL_BUFFER<EFI_HANDLE> FreeControllers(ControllerList);
  if (Controllers == 0) {
    if (Run.Mode == DiagList) {
      Driver1Print(STR_DRVDIAG_DRIVER_NO_HANDLES);
    }
    return EFI_SUCCESS;
  }
  if (Run.Mode == DiagList) {
    (void)PrintFormatAt(-1, -1, u"\r\n");  // output errors are not the command's
  }
  const EFI_HANDLE *List = Run.Controller != nullptr ? Single : ControllerList;
  for (UINTN Index = 0; Index < Controllers; Index++) {
    DiagnoseController(Run, Driver, List[Index], Result);
  }
  return EFI_SUCCESS;
}

EFI_STATUS DiagnosticsWalk(const DIAG_RUN &Run) {
  if (Run.AllChildren && Run.Child != nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_HANDLE Single[2] = {Run.Driver, nullptr};
  POOL_BUFFER<EFI_HANDLE> AllDrivers(Run.Driver == nullptr ? ListHandlesWithAnyProtocol(mDiagnosticsProtocols)
                                                           : nullptr);
  const EFI_HANDLE *Drivers = Run.Driver != nullptr ? Single : AllDrivers.Get();
  if (Drivers == nullptr) {
    Driver1Print(STR_GEN_PROTOCOL_NF, mDrvDiag, u"gEfiDriverDiagnosticsProtocolGuid",
                 &gEfiDriverDiagnosticsProtocolGuid);
    Driver1Print(STR_GEN_PROTOCOL_NF, mDrvDiag, u"gEfiDriverDiagnostics2ProtocolGuid",
                 &gEfiDriverDiagnostics2ProtocolGuid);
    return EFI_NOT_FOUND;
  }
  if (Run.Mode == DiagList) {
    Driver1Print(STR_DRVDIAG_HEADER);
  }
  EFI_STATUS Result = EFI_SUCCESS;
  for (const EFI_HANDLE *Walk = Drivers; *Walk != nullptr; Walk++) {
    (void)DiagnoseDriver(Run, *Walk, &Result);
  }
  return Result;
}

// The mode of the flags; FALSE when more than one is given.
BOOLEAN ReadMode(LIST_LINK *Package, DIAG_MODE *Mode) {
  const BOOLEAN Standard = IsParamFlagPresent(Package, u"-s");
  const BOOLEAN Extended = IsParamFlagPresent(Package, u"-e");
  const BOOLEAN Manufacturing = IsParamFlagPresent(Package, u"-m");
  if (Standard + Extended + Manufacturing > 1) {
    return FALSE;
  }
  *Mode = Standard ? DiagStandard : (Extended ? DiagExtended : (Manufacturing ? DiagManufacturing : DiagList));
  return TRUE;
}

SHELL_STATUS RunDrvDiag(LIST_LINK *Package) {
  DIAG_MODE Mode = DiagList;
  const BOOLEAN Refused = CountPositionalParams(Package) > 4 || !ReadMode(Package, &Mode);
  if (Refused) {
    Driver1Print(STR_GEN_TOO_MANY, mDrvDiag);
  }
  CHAR8 *LanguageText = nullptr;
  const SHELL_STATUS LanguageStatus = ReadLanguageFlag(Package, mDrvDiag, &LanguageText);
  POOL_BUFFER<CHAR8> Language(LanguageText);
  if (Refused || LanguageStatus != SHELL_SUCCESS) {
    return Refused ? SHELL_INVALID_PARAMETER : LanguageStatus;
  }
  // An argument that names no handle counts as not given.
  DIAG_RUN Run = {Mode, Language.Get(), IsParamFlagPresent(Package, u"-c"),
                  HandleFromArgument(GetPositionalParam(Package, 1)), HandleFromArgument(GetPositionalParam(Package, 2)),
                  HandleFromArgument(GetPositionalParam(Package, 3))};
  return ShellStatusOfDriverResult(DiagnosticsWalk(Run));
}

}  // namespace

SHELL_STATUS EFIAPI DrvDiagCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  return RunShellCommand(gDriver1Prologue, mDrvDiag, mDrvDiagFlags, kStartChoosesCollation, RunDrvDiag);
}
