// The openinfo command: for each named protocol on a handle, who opened it and how.
#include "UefiShellDriver1CommandsLib.h"

#include <Library/MemoryAllocationLib.h>
#include <Library/PoolBuffer.h>
#include <Library/UefiBootServicesTableLib.h>

#include "Driver1CommandsStrings.h"

namespace {

// Prints, for the one handle named as an argument, who has its named protocols open and in what
// way. RunShellCommand is given the flag table and RunOpenInfo. RunOpenInfo checks the argument,
// asks boot services for the handle's protocols and passes each one that has a name to
// PrintOpenRecords, which fetches the open records and hands them one at a time to
// PrintOpenRecord. The lists that boot services allocate go into POOL_BUFFER objects as soon as a
// call succeeds, so the later returns carry no freeing code.
constexpr const CHAR16 *mOpenInfo = u"openinfo";

const PARAM_TABLE_ENTRY mOpenInfoFlags[] = {{nullptr, ParamFlag}};

struct ATTRIBUTE_TEXT {
  UINT32 Attributes;
  const CHAR16 *Text;  // 9 characters, so that the columns line up
};

// By the record's whole Attributes value.
const ATTRIBUTE_TEXT mAttributeTexts[] = {
  {EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL, u"HandProt "},
  {EFI_OPEN_PROTOCOL_GET_PROTOCOL, u"GetProt  "},
  {EFI_OPEN_PROTOCOL_TEST_PROTOCOL, u"TestProt "},
  {EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER, u"Child    "},
  {EFI_OPEN_PROTOCOL_BY_DRIVER, u"Driver   "},
  {EFI_OPEN_PROTOCOL_EXCLUSIVE, u"Exclusive"},
  {EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE, u"DriverEx "},
};

const CHAR16 *AttributeText(UINT32 Attributes) {
  for (const ATTRIBUTE_TEXT &Entry : mAttributeTexts) {
    // The whole value is compared, not single bits, so a combination needs its own row: driver and
    // exclusive together (0x10 | 0x20 = 0x30) matches neither single row and reaches "DriverEx ".
    if (Entry.Attributes == Attributes) {
      return Entry.Text;
    }
  }
  return u"Unknown  ";
}

VOID PrintOpenRecord(const EFI_OPEN_PROTOCOL_INFORMATION_ENTRY &Record) {
  const UINT32 Agent = HandleNumber(Record.AgentHandle);
  const UINT32 Controller = HandleNumber(Record.ControllerHandle);
  const CHAR16 *Name = GetDriverNameOfHandle(Record.AgentHandle, nullptr);
  // A controller number of 0 means there is no controller to show. Such a record, for example one
  // left by HandleProtocol, takes the line whose controller column is blank.
  if (Controller != 0) {
    Driver1Print(STR_OPENINFO_LINE, Agent, Controller, Record.OpenCount, AttributeText(Record.Attributes), Name);
    return;
  }
  Driver1Print(STR_OPENINFO_MIN_LINE, Agent, Record.OpenCount, AttributeText(Record.Attributes), Name);
}

// The open records of one protocol; FALSE when they cannot be read.
BOOLEAN PrintOpenRecords(EFI_HANDLE Handle, EFI_GUID *Protocol) {
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Records = nullptr;
  UINTN Count = 0;
  if (EFI_ERROR(gBS->OpenProtocolInformation(Handle, Protocol, &Records, &Count))) {
    return FALSE;
  }
  POOL_BUFFER<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY> FreeRecords(Records);
  for (UINTN Index = 0; Index < Count; Index++) {
    PrintOpenRecord(Records[Index]);
  }
  return TRUE;
}

SHELL_STATUS RunOpenInfo(LIST_LINK *Package) {
  const UINTN Count = CountPositionalParams(Package);
  // The count includes the command name at position 0, so one argument gives 2. Plain "openinfo"
  // gives 1 and is too few; "openinfo 1 2" gives 3 and is too many.
  if (Count != 2) {
    Driver1Print(Count > 2 ? STR_GEN_TOO_MANY : STR_GEN_TOO_FEW, mOpenInfo);
    return SHELL_INVALID_PARAMETER;
  }
  const CHAR16 *Argument = GetPositionalParam(Package, 1);
  EFI_HANDLE Handle = HandleFromArgument(Argument);
  if (Handle == nullptr) {
    Driver1Print(STR_GEN_INV_HANDLE, mOpenInfo, Argument);
    return SHELL_INVALID_PARAMETER;
  }
  Driver1Print(STR_OPENINFO_HEADER_LINE, HandleNumber(Handle), Handle);
  EFI_GUID **Protocols = nullptr;
  UINTN ProtocolCount = 0;
  if (EFI_ERROR(gBS->ProtocolsPerHandle(Handle, &Protocols, &ProtocolCount))) {
    Driver1Print(STR_GEN_INV_HANDLE, mOpenInfo, Argument);
    return SHELL_NOT_FOUND;
  }
  POOL_BUFFER<EFI_GUID *> FreeProtocols(Protocols);
  BOOLEAN LastRead = TRUE;
  for (UINTN Index = 0; Index < ProtocolCount; Index++) {
    POOL_BUFFER<CHAR16> Name(GetProtocolNameForGuid(Protocols[Index], nullptr));
    if (Name.Get() == nullptr) {
      continue;  // only named protocols are shown
    }
    (void)PrintFormatAt(-1, -1, u"%H%s%N\r\n", Name.Get());  // output errors are not the command's
    LastRead = PrintOpenRecords(Handle, Protocols[Index]);
  }
  if (!LastRead) {
    Driver1Print(STR_GEN_INV_HANDLE, mOpenInfo, Argument);
    return SHELL_NOT_FOUND;
  }
  return SHELL_SUCCESS;
}

}  // namespace

SHELL_STATUS EFIAPI OpenInfoCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  return RunShellCommand(gDriver1Prologue, mOpenInfo, mOpenInfoFlags, kStartChoosesCollation, RunOpenInfo);
}
