// The opening that every handler of a command library shares: the shell library bound again,
// the collation chosen, the arguments parsed, an unknown flag shown, as the library's row says.
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellOwners.h>

namespace {

// An internal error of a strict library is reported as an assertion; every library returns it.
SHELL_STATUS InternalError(const SHELL_COMMAND_PROLOGUE &Library, const CHAR8 *What, SHELL_STATUS Status) {
  if (Library.StrictStart && DebugAssertsOn()) {
    ReportAssertion(__FILE__, __LINE__, What);
  }
  return Status;
}

}  // namespace

SHELL_STATUS StartShellCommand(const SHELL_COMMAND_PROLOGUE &Library, UINT32 Options) {
  // Without the shell's protocols or a collation nothing can be read, compared or printed.
  if ((Options & kStartKeepsBinding) == 0 && EFI_ERROR(ReinitShellLibrary())) {
    return InternalError(Library, "!EFI_ERROR(ReinitShellLibrary())", SHELL_DEVICE_ERROR);
  }
  if ((Options & kStartChoosesCollation) != 0 && EFI_ERROR(SelectCollationForPlatformLang())) {
    return InternalError(Library, "!EFI_ERROR(SelectCollationForPlatformLang())", SHELL_DEVICE_ERROR);
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS StartShellCommandWithParams(const SHELL_COMMAND_PROLOGUE &Library, const CHAR16 *Command,
                                         const PARAM_TABLE_ENTRY *Flags, UINT32 Options, LIST_LINK **Package) {
  *Package = nullptr;
  RETURN_IF_SHELL_FAILED(StartShellCommand(Library, Options));
  CHAR16 *Problem = nullptr;
  const EFI_STATUS Status =
    ParseCommandLineParams(Flags, Package, &Problem, (Options & kStartTakesNumbers) != 0 ? TRUE : FALSE);
  if (Status == EFI_VOLUME_CORRUPTED && Problem != nullptr) {
    PrintCommandString(*Library.HiiHandle, Library.ProblemStringId, Command, Problem);
    FreeBuffer(Problem);
    FreeParamList(*Package);
    *Package = nullptr;
    return SHELL_INVALID_PARAMETER;
  }
  if (EFI_ERROR(Status)) {
    if (Library.OtherParseFailureStringId != 0) {
      PrintCommandString(*Library.HiiHandle, Library.OtherParseFailureStringId, Command, Status);
    }
    return Library.OtherParseFailure;
  }
  if (Library.StrictStart && (Options & kStartTakesHelpFlag) == 0 && IsParamFlagPresent(*Package, u"-?")) {
    FreeParamList(*Package);
    *Package = nullptr;
    return InternalError(Library, "!HelpFlag", SHELL_DEVICE_ERROR);
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS RunShellCommand(const SHELL_COMMAND_PROLOGUE &Library, const CHAR16 *Command,
                             const PARAM_TABLE_ENTRY *Flags, UINT32 Options, SHELL_COMMAND_RUN Run) {
  PARAM_PACKAGE Package;
  RETURN_IF_SHELL_FAILED(StartShellCommandWithParams(Library, Command, Flags, Options, Package.Out()));
  return Run(Package.Get());
}
