// The parameter parser against a table with every kind of row, driven through the running
// command's parameters protocol as a command meets it.
#include <Library/MemoryAllocationLib.h>

#include <optional>

#include "Platform/Core/Memory.h"
#include "ShellFixture.h"

namespace {

// The row with a null name ends the table. "-tz" begins with "-t" and must still match its own
// row, because only a ParamPrefix row takes text longer than its name.
constexpr PARAM_TABLE_ENTRY kTable[] = {
  {u"-r", ParamFlag},       {u"-sfo", ParamFlag},     {u"-x", ParamValue},     {u"-t", ParamTwoValues},
  {u"-l", ParamValueList},  {u"-y", ParamFlag},       {u"-tz", ParamTimeValue}, {u"-a", ParamPrefix},
  {nullptr, ParamFlag},
};

// A flag and what GetParamValue gives for it (nullopt: present, no value).
using FLAG = std::pair<std::u16string, std::optional<std::u16string>>;

// Status decides which fields count. A failing row is checked for Problem alone, so its flags and
// positionals stay empty; a successful row is checked for all the lists and must report no
// problem.
struct PARSE_CASE {
  const char *What;
  std::vector<std::u16string> Arguments;  // after the command name "cmd"
  // TRUE lets signed numbers such as "-5" and "+0x1f" be values or positionals instead of unknown
  // flags.
  BOOLEAN AlwaysAllowNumbers;
  EFI_STATUS Status;
  std::u16string Problem;                 // the unknown flag
  std::vector<FLAG> Flags;                // present, with their values
  std::vector<std::u16string> Absent;
  std::vector<std::u16string> Positionals;  // after the command name
};

// Values taken by one flag are joined with single blanks: "-t 1 2 3" gives "-t" the value "1 2"
// and leaves "3" as the first positional. A caret is dropped only ahead of '-', '/' or '+', so
// "^-r" becomes "-r" while "^x" stays whole.
const PARSE_CASE kCases[] = {
  {"the same flag twice", {u"-r", u"-r"}, FALSE, EFI_SUCCESS, u"", {{u"-r", std::nullopt}}, {u"-y"}, {}},
  {"the later value is found first", {u"-x", u"1", u"-x", u"2"}, FALSE, EFI_SUCCESS, u"", {{u"-x", u"2"}}, {}, {}},
  {"a value flag at the end has no value", {u"a", u"-x"}, FALSE, EFI_SUCCESS, u"", {{u"-x", std::nullopt}}, {},
   {u"a"}},
  {"upper case matches the row", {u"-SFO"}, FALSE, EFI_SUCCESS, u"", {{u"-sfo", std::nullopt}}, {}, {}},
  {"a prefix row takes the rest", {u"-arh"}, FALSE, EFI_SUCCESS, u"", {{u"-a", u"rh"}}, {}, {}},
  {"a prefix alone is empty", {u"-a"}, FALSE, EFI_SUCCESS, u"", {{u"-a", u""}}, {}, {}},
  {"a prefix in upper case", {u"-Arh"}, FALSE, EFI_SUCCESS, u"", {{u"-a", u"rh"}}, {}, {}},
  {"a number is a flag without AlwaysAllowNumbers", {u"-5"}, FALSE, EFI_VOLUME_CORRUPTED, u"-5", {}, {}, {}},
  {"a number is positional with AlwaysAllowNumbers", {u"-5", u"+0x1f"}, TRUE, EFI_SUCCESS, u"", {}, {},
   {u"-5", u"+0x1f"}},
  {"a number is a value with AlwaysAllowNumbers", {u"-x", u"-5"}, TRUE, EFI_SUCCESS, u"", {{u"-x", u"-5"}}, {}, {}},
  {"a time value may begin with '-'", {u"-tz", u"-08:00"}, TRUE, EFI_SUCCESS, u"", {{u"-tz", u"-08:00"}}, {}, {}},
  {"a time value without AlwaysAllowNumbers", {u"-tz", u"-08:00"}, FALSE, EFI_VOLUME_CORRUPTED, u"-08:00", {}, {}, {}},
  {"a plain value takes no ':'", {u"-x", u"-08:00"}, TRUE, EFI_VOLUME_CORRUPTED, u"-08:00", {}, {}, {}},
  {"a value list up to the next flag", {u"-l", u"a", u"b", u"c", u"-y"}, FALSE, EFI_SUCCESS, u"",
   {{u"-l", u"a b c"}, {u"-y", std::nullopt}}, {}, {}},
  {"two values, then a positional", {u"-t", u"1", u"2", u"3"}, FALSE, EFI_SUCCESS, u"", {{u"-t", u"1 2"}}, {},
   {u"3"}},
  {"two values of which one came", {u"-t", u"1"}, FALSE, EFI_SUCCESS, u"", {{u"-t", u"1"}}, {}, {}},
  {"a flag ends a value list that got nothing", {u"-l", u"-r"}, FALSE, EFI_SUCCESS, u"",
   {{u"-l", std::nullopt}, {u"-r", std::nullopt}}, {}, {}},
  {"the caret keeps a flag-like positional", {u"^-r", u"^/x", u"^+1", u"^x"}, FALSE, EFI_SUCCESS, u"", {},
   {u"-r"}, {u"-r", u"/x", u"+1", u"^x"}},
  {"'/' begins a flag", {u"/z"}, FALSE, EFI_VOLUME_CORRUPTED, u"/z", {}, {}, {}},
  {"-? and -b are flags of every command", {u"-?", u"-b"}, FALSE, EFI_SUCCESS, u"",
   {{u"-?", std::nullopt}, {u"-b", std::nullopt}}, {}, {}},
  {"-B is not the paging flag", {u"-B"}, FALSE, EFI_VOLUME_CORRUPTED, u"-B", {}, {}, {}},
  {"positionals count from the command name", {u"one", u"-r", u"two"}, FALSE, EFI_SUCCESS, u"",
   {{u"-r", std::nullopt}}, {}, {u"one", u"two"}},
};

class ShellParamsTest : public ShellLibTest {};

// Each row sets the running command's arguments, parses them, and then asks only through the query
// functions, so the layout of the list does not matter here.
TEST_F(ShellParamsTest, EveryKindOfRow) {
  for (const PARSE_CASE &Case : kCases) {
    SCOPED_TRACE(Case.What);
    std::vector<std::u16string> Arguments = {u"cmd"};
    Arguments.insert(Arguments.end(), Case.Arguments.begin(), Case.Arguments.end());
    SetArguments(Arguments);
    // An invalid non-null start value proves that a failed parse itself sets the list to nullptr.
    LIST_LINK *List = reinterpret_cast<LIST_LINK *>(0x1);
    CHAR16 *Problem = nullptr;
    // This has to be an ASSERT, since the queries below would otherwise run on a list that does
    // not match the row.
    ASSERT_EQ(ParseCommandLineParams(kTable, &List, &Problem, Case.AlwaysAllowNumbers), Case.Status);
    if (EFI_ERROR(Case.Status)) {
      EXPECT_EQ(List, nullptr);
      ASSERT_NE(Problem, nullptr);
      EXPECT_EQ(std::u16string(Problem), Case.Problem);
      // The problem text is pool memory owned by the caller, even though the failed parse hands
      // back no list.
      FreeBuffer(Problem);
      continue;
    }
    EXPECT_EQ(Problem, nullptr);
    // Keys are looked up in the spelling of the table, so the "-SFO" row also shows that the
    // lookup ignores case.
    for (const auto &[Key, Value] : Case.Flags) {
      EXPECT_TRUE(IsParamFlagPresent(List, Key.c_str())) << "flag present";
      // nullptr comes back both for an absent flag and for one without a value, which is why
      // presence is checked separately first. An empty value, as for "-a" alone, is a string and
      // not nullptr.
      const CHAR16 *Got = GetParamValue(List, Key.c_str());
      if (Value) {
        ASSERT_NE(Got, nullptr);
        EXPECT_EQ(std::u16string(Got), *Value);
      } else {
        EXPECT_EQ(Got, nullptr);
      }
    }
    for (const std::u16string &Key : Case.Absent) {
      EXPECT_FALSE(IsParamFlagPresent(List, Key.c_str()));
    }
    // The command name is positional 0, so one positional after it makes a count of 2.
    ASSERT_EQ(CountPositionalParams(List), Case.Positionals.size() + 1);
    EXPECT_EQ(std::u16string(GetPositionalParam(List, 0)), u"cmd");
    for (UINTN Index = 0; Index < Case.Positionals.size(); Index++) {
      EXPECT_EQ(std::u16string(GetPositionalParam(List, Index + 1)), Case.Positionals[Index]);
    }
    // One past the last positional gives nullptr, so a caller can walk the positionals until then.
    EXPECT_EQ(GetPositionalParam(List, Case.Positionals.size() + 1), nullptr);
    FreeParamList(List);
  }
}

// This test reads the nodes directly. New flags go to the front of the list, which is also why
// GetParamValue finds the later of two values.
TEST_F(ShellParamsTest, FlagsKeepTheirSpellingAndComeLatestFirst) {
  SetArguments({u"cmd", u"-SFO", u"-r"});
  LIST_LINK *List = nullptr;
  ASSERT_EQ(ParseCommandLineParams(kTable, &List, nullptr, FALSE), EFI_SUCCESS);
  const auto *First = BASE_CR(GetFirstNode(List), PARSED_PARAM, Link);
  const auto *Second = BASE_CR(GetNodeAfter(List, &First->Link), PARSED_PARAM, Link);
  EXPECT_EQ(std::u16string(First->Name), u"-r");
  // All ones marks an entry as a flag, so that it can't be taken for a positional at some index.
  EXPECT_EQ(First->Position, ~static_cast<UINTN>(0));
  EXPECT_EQ(std::u16string(Second->Name), u"-SFO");
  FreeParamList(List);
}

// The run without "-b" comes first, since the other one turns paging on. Both checks follow
// FreeParamList, so the setting must outlast the list.
TEST_F(ShellParamsTest, PagingOnlyWithTheLowerCaseFlag) {
  SetArguments({u"cmd", u"-r"});
  LIST_LINK *List = nullptr;
  ASSERT_EQ(ParseCommandLineParams(kTable, &List, nullptr, FALSE), EFI_SUCCESS);
  FreeParamList(List);
  EXPECT_FALSE(PageBreakEnabled());
  SetArguments({u"cmd", u"-b"});
  ASSERT_EQ(ParseCommandLineParams(kTable, &List, nullptr, FALSE), EFI_SUCCESS);
  FreeParamList(List);
  EXPECT_TRUE(PageBreakEnabled());
}

// Without even a command name the parse succeeds with a null list. The queries and FreeParamList
// must take that null, because a caller sees EFI_SUCCESS and goes on.
TEST_F(ShellParamsTest, NoArgumentsGiveNoListAndEveryQueryTakesIt) {
  SetArguments({});
  LIST_LINK *List = reinterpret_cast<LIST_LINK *>(0x1);
  ASSERT_EQ(ParseCommandLineParams(kTable, &List, nullptr, FALSE), EFI_SUCCESS);
  EXPECT_EQ(List, nullptr);
  EXPECT_FALSE(IsParamFlagPresent(List, u"-r"));
  EXPECT_EQ(GetParamValue(List, u"-x"), nullptr);
  EXPECT_EQ(CountPositionalParams(List), 0u);
  EXPECT_EQ(GetPositionalParam(List, 0), nullptr);
  FreeParamList(List);
}

// Pool that runs out at every allocation in turn: the parse fails whole, by status, and
// leaves nothing behind.
TEST_F(ShellParamsTest, ExhaustedPoolAtEveryStep) {
  // The line mixes a growing value list, a single value, a positional, a prefix and a two-value
  // flag cut short, so that allocations of different kinds get their turn to fail.
  SetArguments({u"cmd", u"-l", u"a", u"b", u"-x", u"1", u"pos", u"-Arh", u"-t", u"2"});
  // Allowed is the number of allocations that still succeed. The loop has no bound of its own and
  // ends at the first count that is enough for the whole parse.
  for (UINT64 Allowed = 0;; Allowed++) {
    SCOPED_TRACE(Allowed);
    // Counted anew on each round, so a leak is reported for the step that caused it.
    const UINTN Before = PlatformOutstandingAllocations(nullptr).Allocations.size();
    PlatformFailPoolAfter(Allowed);
    LIST_LINK *List = reinterpret_cast<LIST_LINK *>(0x1);
    const EFI_STATUS Status = ParseCommandLineParams(kTable, &List, nullptr, FALSE);
    // The limit is lifted before any check or later code needs pool.
    PlatformFailPoolAfter(~0ull);
    if (Status == EFI_SUCCESS) {
      EXPECT_EQ(std::u16string(GetParamValue(List, u"-l")), u"a b");
      EXPECT_EQ(std::u16string(GetParamValue(List, u"-a")), u"rh");
      FreeParamList(List);
      // Success only from 6 on means that at least the six rounds 0 to 5 took the failure path.
      EXPECT_GT(Allowed, 5u);
      break;
    }
    ASSERT_EQ(Status, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(List, nullptr);
    EXPECT_EQ(PlatformOutstandingAllocations(nullptr).Allocations.size(), Before);
  }
}

}  // namespace
