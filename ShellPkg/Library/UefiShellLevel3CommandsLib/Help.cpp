// help: the command list, the help of the commands that match a name or a pattern, and the
// table of special characters.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HandleParsingLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PoolBuffer.h>
#include <Library/ScopeGuard.h>
#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include "Level3CommandsStrings.h"
#include "UefiShellLevel3CommandsLib.h"

namespace {

constexpr const CHAR16 *kHelp = u"help";

const PARAM_TABLE_ENTRY mHelpParams[] = {
  {u"-usage", ParamFlag}, {u"-section", ParamValueList}, {u"-verbose", ParamFlag}, {u"-v", ParamFlag},
  {nullptr, ParamFlag},
};

// Name matches Pattern, or the command that Pattern stands for as an alias (NULL: none).
BOOLEAN NameMatches(const CHAR16 *Name, const CHAR16 *Pattern, const CHAR16 *AliasCommand) {
  EFI_UNICODE_COLLATION_PROTOCOL *Collation = GetCommandCollation();
  return Collation->MetaiMatch(Collation, Name, Pattern) ||
         (AliasCommand != nullptr && Collation->MetaiMatch(Collation, Name, AliasCommand));
}

VOID PrintHelpFailure(EFI_STATUS Status, const CHAR16 *Name) {
  // A page the lookup could not read differs from a missing one.
  const EFI_STRING_ID Message = Status == EFI_DEVICE_ERROR ? STR_HELP_INV : STR_HELP_NF;
  Level3Print(Message, Name);
}

EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *OpenDynamicCommand(EFI_HANDLE Handle) {
  VOID *Interface = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(Handle, &gEfiShellDynamicCommandProtocolGuid, &Interface))) {
    return nullptr;
  }
  return static_cast<EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *>(Interface);
}

// The registered commands, then the dynamic ones up to the first handle whose protocol
// cannot be opened.  An error once the list could not grow (it is then empty).
EFI_STATUS BuildNameList(CHAR16 **List, UINTN *Size) {
  const LIST_LINK *Head = GetRegisteredCommands();
  for (const LIST_LINK *Link = GetFirstNode(Head); !IsListHead(Head, Link); Link = GetNodeAfter(Head, Link)) {
    RETURN_IF_ERROR(InsertSortedName(List, Size, BASE_CR(Link, SHELL_COMMAND_RECORD, Link)->CommandString));
  }
  POOL_BUFFER<EFI_HANDLE> Handles(ListHandlesWithProtocol(&gEfiShellDynamicCommandProtocolGuid));
  for (EFI_HANDLE *Handle = Handles.Get(); Handle != nullptr && *Handle != nullptr; Handle++) {
    EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *Command = OpenDynamicCommand(*Handle);
    if (Command == nullptr) {
      break;
    }
    RETURN_IF_ERROR(InsertSortedName(List, Size, Command->CommandName));
  }
  return EFI_SUCCESS;
}

// The help of Name, which the registry could not give, from the dynamic commands that match it.
VOID PrintDynamicCommandHelp(const CHAR16 *Name, const CHAR16 *Sections, BOOLEAN Brief) {
  POOL_BUFFER<EFI_HANDLE> Handles(ListHandlesWithProtocol(&gEfiShellDynamicCommandProtocolGuid));
  if (Handles.Get() == nullptr) {
    PrintHelpFailure(EFI_NOT_FOUND, Name);
    return;
  }
  const CHAR16 *AliasCommand = gShellProtocol->GetAlias(Name, nullptr);
  EFI_STATUS Status = EFI_NOT_FOUND;
  BOOLEAN Printed = FALSE;
  for (EFI_HANDLE *Handle = Handles.Get(); *Handle != nullptr && !IsBreakRequested(); Handle++) {
    EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *Command = OpenDynamicCommand(*Handle);
    if (Command == nullptr || !NameMatches(Command->CommandName, Name, AliasCommand)) {
      continue;
    }
    Status = PrintCommandHelp(Command->CommandName, Sections, Brief);
    if (EFI_ERROR(Status)) {
      PrintHelpFailure(Status, Command->CommandName);
    } else {
      Printed = TRUE;
    }
  }
  if (!Printed) {
    PrintHelpFailure(Status, Name);
  }
}

VOID PrintSpecialCharacters() {
  Level3Print(STR_HELP_SC_HEADER);
  POOL_BUFFER<CHAR16> Table(HiiFetchString(gLevel3CommandsHiiHandle, STR_HELP_SC_DATA, nullptr));
  if (Table.Get() != nullptr) {
    (void)PrintFormatAt(-1, -1, u"%s", Table.Get());
  }
}

// Steps after the arguments are judged: the special characters, else every listed command
// that matches Pattern, else Pattern itself.
SHELL_STATUS ShowHelp(const CHAR16 *Pattern, const CHAR16 *Sections, BOOLEAN Brief) {
  EFI_UNICODE_COLLATION_PROTOCOL *Collation = GetCommandCollation();
  if (Collation->StriColl(Collation, Pattern, u"special") == 0) {
    PrintSpecialCharacters();
    return SHELL_SUCCESS;
  }
  CHAR16 *List = nullptr;
  UINTN Size = 0;
  (void)BuildNameList(&List, &Size);  // a list that could not grow is empty: Pattern is looked up itself
  POOL_BUFFER<CHAR16> Names(List);
  const CHAR16 *AliasCommand = gShellProtocol->GetAlias(Pattern, nullptr);
  BOOLEAN Found = FALSE;
  const UINTN Length = Size / sizeof(CHAR16);
  for (UINTN Offset = 0; Offset < Length && List[Offset] != 0 && !IsBreakRequested();
       Offset += StrLen(&List[Offset]) + 1) {
    const CHAR16 *Name = &List[Offset];
    if (!NameMatches(Name, Pattern, AliasCommand)) {
      continue;
    }
    Found = TRUE;
    if (EFI_ERROR(PrintCommandHelp(Name, Sections, Brief))) {
      PrintDynamicCommandHelp(Name, Sections, Brief);
    }
  }
  if (Found) {
    return SHELL_SUCCESS;
  }
  const EFI_STATUS Status = PrintCommandHelp(Pattern, Sections, FALSE);
  if (!EFI_ERROR(Status)) {
    return SHELL_SUCCESS;
  }
  PrintHelpFailure(Status, Pattern);
  return SHELL_NOT_FOUND;
}

}  // namespace

EFI_STATUS PrintCommandHelp(const CHAR16 *Name, const CHAR16 *Sections, BOOLEAN Brief) {
  CHAR16 *Text = nullptr;
  RETURN_IF_ERROR(gShellProtocol->GetHelpText(Name, Sections, &Text));
  POOL_BUFFER<CHAR16> Help(Text);
  if (Text == nullptr || Text[0] == 0) {
    return EFI_NOT_FOUND;
  }
  UINTN Length = StrLen(Text);
  while (Length > 0 && (Text[Length - 1] == u'\r' || Text[Length - 1] == u'\n' || Text[Length - 1] == u' ')) {
    Length--;
  }
  Text[Length] = 0;
  // What was printed stays printed; a failing output is no failing lookup.
  if (Brief) {
    (void)PrintFormatAt(-1, -1, u"%H%-14s%N- %s\r\n", Name, Text);
  } else {
    (void)PrintFormatAt(-1, -1, u"%N%s\r\n", Text);
  }
  return EFI_SUCCESS;
}

EFI_STATUS InsertSortedName(CHAR16 **List, UINTN *Size, const CHAR16 *Name) {
  if (Name == nullptr || Name[0] == 0) {
    return EFI_SUCCESS;
  }
  const UINTN NameSize = StrSize(Name);
  const UINTN OldSize = *Size;
  CHAR16 *Grown = static_cast<CHAR16 *>(ResizeBuffer(OldSize, OldSize + NameSize, *List));
  if (Grown == nullptr) {
    // An empty list, not a size that promises names the list no longer has.
    if (*List != nullptr) {
      FreeBuffer(*List);
    }
    *List = nullptr;
    *Size = 0;
    return EFI_OUT_OF_RESOURCES;
  }
  EFI_UNICODE_COLLATION_PROTOCOL *Collation = GetCommandCollation();
  UINTN Offset = 0;  // in characters
  while (Offset * sizeof(CHAR16) < OldSize && Collation->StriColl(Collation, &Grown[Offset], Name) <= 0) {
    Offset += StrLen(&Grown[Offset]) + 1;
  }
  CopyMem(&Grown[Offset + NameSize / sizeof(CHAR16)], &Grown[Offset], OldSize - Offset * sizeof(CHAR16));
  CopyMem(&Grown[Offset], Name, NameSize);
  *List = Grown;
  *Size = OldSize + NameSize;
  return EFI_SUCCESS;
}

SHELL_STATUS EFIAPI HelpCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  LIST_LINK *Params = nullptr;
  SCOPE_GUARD FreeParams([&] { FreeParamList(Params); });
  RETURN_IF_SHELL_FAILED(StartShellCommandWithParams(gLevel3Prologue, kHelp, mHelpParams,
                                                     kStartChoosesCollation | kStartTakesHelpFlag, &Params));

  const BOOLEAN Usage = IsParamFlagPresent(Params, u"-usage");
  const BOOLEAN Section = IsParamFlagPresent(Params, u"-section");
  const BOOLEAN Verbose = IsParamFlagPresent(Params, u"-verbose") || IsParamFlagPresent(Params, u"-v");
  if (Usage && Section && Verbose) {  // any two of them are accepted
    Level3Print(STR_GEN_PARAM_CONFLICT, kHelp);
    return SHELL_INVALID_PARAMETER;
  }
  if (CountPositionalParams(Params) > 2) {
    Level3Print(STR_GEN_TOO_MANY, kHelp);
    return SHELL_INVALID_PARAMETER;
  }
  const CHAR16 *Pattern = GetPositionalParam(Params, 1);
  const CHAR16 *Sections = u"NAME";
  BOOLEAN Brief = TRUE;
  if (Pattern == nullptr && !IsParamFlagPresent(Params, u"-?")) {
    Pattern = u"*";  // the command list
  } else {
    Pattern = Pattern != nullptr ? Pattern : kHelp;
    Brief = FALSE;
    Sections = Section ? GetParamValue(Params, u"-section")
               : Usage ? u"NAME,SYNOPSIS"
               : Verbose ? nullptr
                         : u"NAME,SYNOPSIS,OPTIONS,DESCRIPTION,EXAMPLES";
  }
  const SHELL_STATUS Result = ShowHelp(Pattern, Sections, Brief);
  if (StrCompare(Pattern, u"*") == 0) {
    Level3Print(STR_HELP_FOOTER);
  }
  return Result;
}
