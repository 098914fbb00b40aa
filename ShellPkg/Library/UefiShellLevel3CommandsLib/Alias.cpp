// alias: lists, shows, sets and deletes aliases through the shell protocol.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PoolBuffer.h>
#include <Library/ScopeGuard.h>

#include "Level3CommandsStrings.h"
#include "UefiShellLevel3CommandsLib.h"

namespace {

// Handles the alias command by choosing one action from the flags and the number of positional
// arguments, then working through gShellProtocol's GetAlias and SetAlias. Listing splits the
// protocol's name list and sends each name through PrintOneAlias, the same path that shows a
// single alias. Setting and deleting share SetAliasWithMessages, which turns the protocol's status
// into a message and a shell status.
constexpr const CHAR16 *kAlias = u"alias";

const PARAM_TABLE_ENTRY mAliasFlags[] = {{u"-v", ParamFlag}, {u"-d", ParamValue}, {nullptr, ParamFlag}};

// Prints the usage message and yields SHELL_INVALID_PARAMETER, so that AliasCommandHandler can
// refuse bad arguments in one return.
SHELL_STATUS Refuse(EFI_STRING_ID Message) {
  Level3Print(Message, kAlias);
  return SHELL_INVALID_PARAMETER;
}

// Every alias the shell protocol lists ("a;b;c"), each through PrintOneAlias.
SHELL_STATUS PrintAllAliases() {
  const CHAR16 *Names = gShellProtocol->GetAlias(nullptr, nullptr);
  if (Names == nullptr) {
    return SHELL_SUCCESS;
  }
  // The split below writes terminators into the list, so it works on its own copy and leaves the
  // protocol's string untouched.
  POOL_BUFFER<CHAR16> Work(AllocateBufferCopy(StrSize(Names), Names));
  if (Work.Get() == nullptr) {
    return SHELL_OUT_OF_RESOURCES;
  }
  for (CHAR16 *Name = Work.Get(); *Name != 0;) {
    CHAR16 *End = Name;
    while (*End != 0 && *End != u';') {
      End++;
    }
    // Must be read before the separator is overwritten, since afterwards both cases look like a
    // terminator. For "a;b" the first pass ends at ';' and goes on at "b"; the second finds the
    // real end and stops there.
    const BOOLEAN Last = *End == 0;
    *End = 0;
    // An empty name, as between the separators of "a;;b", is skipped.
    if (*Name != 0) {
      (void)PrintOneAlias(Name);  // every listed name is shown that can be
    }
    Name = Last ? End : End + 1;
  }
  return SHELL_SUCCESS;
}

// The text of the second argument without the double quotes around it: alias sd "reset -s".
CHAR16 *CopyWithoutOuterQuotes(const CHAR16 *Text) {
  CHAR16 *Copy = static_cast<CHAR16 *>(AllocateBufferCopy(StrSize(Text), Text));
  const UINTN Length = Copy != nullptr ? StrLen(Copy) : 0;
  // Quotes go only as a pair; the length check keeps a lone quote from counting as both the
  // opening and the closing one.
  if (Length >= 2 && Copy[0] == u'"' && Copy[Length - 1] == u'"') {
    Copy[Length - 1] = 0;
    // Length - 1 characters take the new terminator along: "ab" in quotes has Length 4, and the
    // three moved are a, b and 0. The ranges overlap, which CopyMem allows.
    CopyMem(Copy, Copy + 1, (Length - 1) * sizeof(CHAR16));
  }
  return Copy;
}

}  // namespace

SHELL_STATUS PrintOneAlias(const CHAR16 *Alias) {
  BOOLEAN Volatile = FALSE;
  const CHAR16 *Command = gShellProtocol->GetAlias(Alias, &Volatile);
  if (Command == nullptr) {
    Level3Print(STR_GEN_PARAM_INV, kAlias, Alias);
    return SHELL_INVALID_PARAMETER;
  }
  // A built-in alias lasts as the shell does.
  const CHAR16 Mark = Volatile && !IsAliasDefined(Alias) ? u'*' : u' ';
  Level3Print(STR_CLS_SFO_COLOR_LINE, Mark, Alias, Command);
  return SHELL_SUCCESS;
}

SHELL_STATUS SetAliasWithMessages(const CHAR16 *Command, const CHAR16 *Alias, BOOLEAN Replace, BOOLEAN Volatile) {
  // With a null Alias the protocol deletes the alias named by Command, so the not-found message
  // then shows the alias's name.
  const EFI_STATUS Status = gShellProtocol->SetAlias(Command, Alias, Replace, Volatile);
  if (!EFI_ERROR(Status)) {
    return SHELL_SUCCESS;
  }
  if (Status == EFI_ACCESS_DENIED) {
    Level3Print(STR_GEN_ERR_AD, kAlias);
    return SHELL_ACCESS_DENIED;
  }
  if (Status == EFI_NOT_FOUND) {
    Level3Print(STR_GEN_ERR_NOT_FOUND, kAlias, Command);
    return SHELL_NOT_FOUND;
  }
  Level3Print(STR_GEN_ERR_UK, kAlias, Status);
  return SHELL_DEVICE_ERROR;
}

SHELL_STATUS EFIAPI AliasCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  LIST_LINK *Params = nullptr;
  // The guard captures Params by reference, so it frees the list that the start call below stores
  // there.
  SCOPE_GUARD FreeParams([&] { FreeParamList(Params); });
  RETURN_IF_SHELL_FAILED(StartShellCommandWithParams(gLevel3Prologue, kAlias, mAliasFlags,
                                                     kStartChoosesCollation | kStartTakesHelpFlag, &Params));

  const CHAR16 *Name = GetPositionalParam(Params, 1);
  const CHAR16 *Second = GetPositionalParam(Params, 2);
  POOL_BUFFER<CHAR16> Command(Second != nullptr ? CopyWithoutOuterQuotes(Second) : nullptr);
  if (Second != nullptr && Command.Get() == nullptr) {
    return SHELL_OUT_OF_RESOURCES;
  }
  // The count includes the command name: 1 is a bare alias, 2 names an alias and 3 adds its
  // command.
  const UINTN Count = CountPositionalParams(Params);
  const BOOLEAN Volatile = IsParamFlagPresent(Params, u"-v");
  if (IsParamFlagPresent(Params, u"-d")) {
    if (Volatile || Count > 1) {
      return Refuse(STR_GEN_TOO_MANY);
    }
    const CHAR16 *Deleted = GetParamValue(Params, u"-d");
    // Deletion passes the alias in the Command position, with no Alias.
    return Deleted == nullptr ? Refuse(STR_GEN_TOO_FEW) : SetAliasWithMessages(Deleted, nullptr, TRUE, FALSE);
  }
  if (Count > 3) {
    return Refuse(STR_GEN_TOO_MANY);
  }
  if (Count == 3) {
    // Replace is FALSE, so an alias that already exists is not overwritten; the protocol answers
    // EFI_ACCESS_DENIED.
    return SetAliasWithMessages(Command.Get(), Name, FALSE, Volatile);
  }
  // Fewer than three positionals set nothing, so -v has nothing to apply to and is refused.
  if (Volatile) {
    return Refuse(STR_GEN_TOO_FEW);
  }
  return Count == 2 ? PrintOneAlias(Name) : PrintAllAliases();
}
