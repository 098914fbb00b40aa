// libFuzzer target: argument vectors as users type them, parsed against the flag tables of
// real commands (ls, help, time, timezone, ifconfig, bcfg).  Checked: an unknown flag leaves
// no list and names an argument; a list's positionals are numbered 0.. without a gap, the
// command name first; every query answers for every row; nothing leaks (LeakSanitizer).
#include <Library/ShellLib.h>
#include <Library/MemoryAllocationLib.h>

#include "MdePkg/Library/UefiDevicePathLib/Test/Fuzz/FuzzHostLayer.h"

#include <cstdlib>
#include <string>
#include <vector>

extern "C" const CHAR8 gEfiCallerBaseName[] = "ParamsFuzz";

// No shell here: the parser reads only these, and "-b" finds nothing to switch.
EFI_SHELL_PROTOCOL *gShellProtocol = nullptr;
EFI_SHELL_PARAMETERS_PROTOCOL *gShellParameters = nullptr;
EFI_SHELL_ENVIRONMENT2 *mEfiShellEnvironment2 = nullptr;
EFI_SHELL_INTERFACE *mEfiShellInterface = nullptr;

// The collation's case-insensitive comparison, for Basic Latin.
INTN EFIAPI CompareStringsNoCase(const VOID *Buffer1, const VOID *Buffer2) {
  const CHAR16 *First = *static_cast<CHAR16 *const *>(Buffer1);
  const CHAR16 *Second = *static_cast<CHAR16 *const *>(Buffer2);
  auto Fold = [](CHAR16 Char) { return (Char >= u'A' && Char <= u'Z') ? static_cast<CHAR16>(Char | 0x20) : Char; };
  while (*First != 0 && Fold(*First) == Fold(*Second)) {
    First++;
    Second++;
  }
  return static_cast<INTN>(Fold(*First)) - static_cast<INTN>(Fold(*Second));
}

namespace {

constexpr PARAM_TABLE_ENTRY kLs[] = {{u"-r", ParamFlag}, {u"-a", ParamPrefix}, {u"-sfo", ParamFlag}, {}};
constexpr PARAM_TABLE_ENTRY kHelp[] = {
  {u"-usage", ParamFlag}, {u"-section", ParamValueList}, {u"-verbose", ParamFlag}, {u"-v", ParamFlag}, {}};
constexpr PARAM_TABLE_ENTRY kTime[] = {{u"-d", ParamValue}, {u"-tz", ParamValue}, {}};
constexpr PARAM_TABLE_ENTRY kTimezone[] = {{u"-l", ParamFlag}, {u"-f", ParamFlag}, {u"-s", ParamTimeValue}, {}};
constexpr PARAM_TABLE_ENTRY kIfconfig[] = {
  {u"-b", ParamFlag}, {u"-l", ParamValue}, {u"-r", ParamValue}, {u"-c", ParamValue}, {u"-s", ParamValueList}, {}};
constexpr PARAM_TABLE_ENTRY kBcfg[] = {{u"-v", ParamFlag}, {u"-opt", ParamValueList}, {}};
// A table with two values per flag, which no command above has.
constexpr PARAM_TABLE_ENTRY kTwoValues[] = {{u"-p", ParamTwoValues}, {u"-q", ParamFlag}, {}};

constexpr const PARAM_TABLE_ENTRY *kTables[] = {kLs, kHelp, kTime, kTimezone, kIfconfig, kBcfg, kTwoValues};

void Check(bool Condition) {
  if (!Condition) {
    std::abort();
  }
}

}  // namespace

// First byte: the table and AlwaysAllowNumbers; then arguments separated by line feeds, each
// byte one character (Latin-1).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  FuzzUseHostPool();
  if (Size == 0) {
    return 0;
  }
  const PARAM_TABLE_ENTRY *Table = kTables[(Data[0] & 0x7F) % (sizeof(kTables) / sizeof(kTables[0]))];
  const BOOLEAN AlwaysAllowNumbers = (Data[0] & 0x80) != 0;
  std::vector<std::u16string> Arguments = {u"cmd"};
  Arguments.emplace_back();
  for (size_t Index = 1; Index < Size; Index++) {
    if (Data[Index] == '\n') {
      Arguments.emplace_back();
    } else if (Data[Index] != 0) {
      Arguments.back() += static_cast<CHAR16>(Data[Index]);
    }
  }
  std::vector<CHAR16 *> Argv;
  for (std::u16string &Argument : Arguments) {
    Argv.push_back(Argument.data());
  }

  LIST_LINK *List = nullptr;
  CHAR16 *Problem = nullptr;
  const EFI_STATUS Status = ParseParamsFromArgv(Table, &List, &Problem, Argv.data(), Argv.size(), AlwaysAllowNumbers);
  if (Status == EFI_VOLUME_CORRUPTED) {
    Check(List == nullptr && Problem != nullptr && IsFlagArgument(Problem, AlwaysAllowNumbers, FALSE));
    FreeBuffer(Problem);
    return 0;
  }
  Check(Status == EFI_SUCCESS && List != nullptr && Problem == nullptr);
  const UINTN Count = CountPositionalParams(List);
  Check(Count >= 1 && Count <= Argv.size());
  Check(std::u16string(GetPositionalParam(List, 0)) == u"cmd");
  for (UINTN Position = 0; Position < Count; Position++) {
    Check(GetPositionalParam(List, Position) != nullptr);
  }
  Check(GetPositionalParam(List, Count) == nullptr);
  for (const PARAM_TABLE_ENTRY *Row = Table; Row->Name != nullptr; Row++) {
    const CHAR16 *Value = GetParamValue(List, Row->Name);
    Check(Value == nullptr || IsParamFlagPresent(List, Row->Name));
  }
  FreeParamList(List);
  return 0;
}
