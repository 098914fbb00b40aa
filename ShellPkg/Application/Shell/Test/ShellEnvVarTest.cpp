// The environment store against the platform's real variable store: attributes as found and
// as changed, a full store, foreign and odd variables, an environment handed to a child and
// taken back, and values that outlive a boot.
#include <Library/MemoryAllocationLib.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Core/Variable.h"
#include "ShellCoreFixture.h"

// Runs the shell's environment functions against a real variable store and checks two views after
// each step: what the store holds, read back through the runtime services, and what the in-memory
// list holds. Variables are planted directly in the store or set through the shell, then the
// operation under test runs and both views are compared as pairs of value and attributes. The list
// does not follow writes made directly to the store, so tests that need planted variables listed
// call LoadAllEnv first. Failures are provoked by filling the store, by flagging it full, or by
// letting the pool run out after a chosen number of allocations.
extern "C" const CHAR8 gEfiCallerBaseName[] = "ShellEnvVarTest";

namespace {

// Any value other than the shell's own GUID serves here; it puts same-named and filler variables
// in a namespace the shell must ignore.
constexpr EFI_GUID kForeignGuid = {0x6A1C55E2, 0x0B7D, 0x4C39, {0x8E, 0x14, 0x2F, 0x93, 0xA0, 0x5B, 0xC6, 0x71}};
constexpr UINT32 kVolatile = SHELL_VOLATILE_ATTRIBUTES;
constexpr UINT32 kNonVolatile = SHELL_NONVOLATILE_ATTRIBUTES;
// This bit is in neither of the shell's own attribute sets, so a result that carries it shows the
// attributes were kept from the planted variable, and a result without it shows they were
// replaced.
constexpr UINT32 kRuntime = EFI_VARIABLE_RUNTIME_ACCESS;

using ENTRY = std::pair<std::u16string, UINT32>;  // value, attributes

// The base fixture frees gShellEnvList at teardown and then compares the pool count with the one
// taken at boot, so a test that loads a list of its own must free it or hand its nodes back before
// it ends.
class ShellEnvVarTest : public ShellCoreTest {
 protected:
  // Writes a variable as another party would: the text without its terminator.
  static void Plant(const std::u16string &Name, const std::u16string &Value, UINT32 Attributes,
                    const EFI_GUID &Guid = SHELL_VARIABLE_VENDOR_GUID) {
    // The size is in bytes, two for each CHAR16. An empty Value would give size 0, which deletes
    // the variable instead of planting it. A failed assertion returns from this helper only, and
    // the calling test runs on.
    ASSERT_EQ(gRT->SetVariable(Name.c_str(), &Guid, Attributes, Value.size() * 2, Value.data()), EFI_SUCCESS);
  }
  // The buffer takes 8192 bytes, and a larger value would come back as nullopt, just like a
  // missing variable. The text is built from the returned size and not from a terminator, so a
  // terminator written to the store would show up as an extra character and fail the comparison.
  static std::optional<ENTRY> Stored(const std::u16string &Name) {
    UINT32 Attributes = 0;
    CHAR16 Data[4096];
    UINTN Size = sizeof(Data);
    if (gRT->GetVariable(Name.c_str(), &SHELL_VARIABLE_VENDOR_GUID, &Attributes, &Size, Data) != EFI_SUCCESS) {
      return std::nullopt;
    }
    return ENTRY{std::u16string(Data, Size / 2), Attributes};
  }
  // The comparison is exact, case included, and the first match wins. Value is read up to its
  // terminator, so the list's text must be terminated even though the store's is not.
  static std::optional<ENTRY> Listed(const std::u16string &Name, LIST_LINK *List = &gShellEnvList) {
    for (LIST_LINK *Link = GetFirstNode(List); !IsListHead(List, Link); Link = GetNodeAfter(List, Link)) {
      const ENV_NODE *Node = BASE_CR(Link, ENV_NODE, Link);
      if (Name == Node->Key) {
        return ENTRY{Node->Value, Node->Attributes};
      }
    }
    return std::nullopt;
  }
  // Keys come back in list order with duplicates kept, so a comparison with a vector also proves
  // the order and that no name is listed twice.
  static std::vector<std::u16string> Names(LIST_LINK *List = &gShellEnvList) {
    std::vector<std::u16string> Result;
    for (LIST_LINK *Link = GetFirstNode(List); !IsListHead(List, Link); Link = GetNodeAfter(List, Link)) {
      Result.emplace_back(BASE_CR(Link, ENV_NODE, Link)->Key);
    }
    return Result;
  }
  // Fills the store of the given kind with foreign variables until not one more byte fits;
  // their names.
  static std::vector<std::u16string> FillStore(UINT32 Attributes) {
    std::vector<std::u16string> Names;
    UINTN Count = 0;
    // Large blocks use up most of the space quickly and the smaller ones then close the gap that
    // is left. Count runs on across the sizes because a repeated name would overwrite a filler
    // instead of taking more room.
    for (UINTN Size : {4096u, 256u, 16u, 2u}) {
      std::vector<UINT8> Data(Size, 0x5A);
      for (;;) {
        const std::string Ascii = "Filler" + std::to_string(Attributes) + "-" + std::to_string(Count++);
        const std::u16string Name(Ascii.begin(), Ascii.end());
        const EFI_STATUS Status = gRT->SetVariable(Name.c_str(), &kForeignGuid, Attributes, Size, Data.data());
        if (Status != EFI_SUCCESS) {
          // An unexpected status is recorded as a failure and still ends the loop, so a store that
          // fails for another reason cannot make it spin. The assertion is not the fatal kind
          // because that would need a void function.
          EXPECT_EQ(Status, EFI_OUT_OF_RESOURCES);
          break;
        }
        Names.push_back(Name);
      }
    }
    return Names;
  }
};

TEST_F(ShellEnvVarTest, VolatileIsTheAbsenceOfTheNonVolatileBit) {
  Plant(u"v", u"1", kVolatile);
  Plant(u"nv", u"1", kNonVolatile);
  Plant(u"rt", u"1", kNonVolatile | kRuntime);
  Plant(u"nv", u"1", kNonVolatile, kForeignGuid);  // the same name elsewhere counts for nothing
  const struct {
    const CHAR16 *Name;
    BOOLEAN Volatile;
  } Cases[] = {{u"v", TRUE}, {u"nv", FALSE}, {u"rt", FALSE}, {u"never-set", TRUE}, {u"NV", TRUE}};
  for (const auto &Case : Cases) {
    // 2 is neither TRUE nor FALSE, so a call that reports success without writing the result fails
    // the comparison. The case "NV" expects TRUE because names are case sensitive: it does not
    // match "nv" and counts as never set.
    BOOLEAN Volatile = 2;
    EXPECT_EQ(EnvIsVolatile(Case.Name, &Volatile), EFI_SUCCESS);
    EXPECT_EQ(Volatile, Case.Volatile) << std::string(Case.Name, Case.Name + std::u16string(Case.Name).size());
  }
}

TEST_F(ShellEnvVarTest, TheListIsKeyedExactly) {
  // Sizes are in bytes and include the terminator: "a" takes 2 + 2 = 4 and "ccc" takes 6 + 2 = 8.
  // The third call replaces the value and attributes of the first entry, which keeps its place
  // ahead of "Path".
  ASSERT_EQ(PutEnvInList(u"path", u"a", 4, kVolatile), EFI_SUCCESS);
  ASSERT_EQ(PutEnvInList(u"Path", u"b", 4, kNonVolatile), EFI_SUCCESS);
  ASSERT_EQ(PutEnvInList(u"path", u"ccc", 8, kNonVolatile), EFI_SUCCESS);
  EXPECT_EQ(Names(), (std::vector<std::u16string>{u"path", u"Path"}));
  EXPECT_EQ(Listed(u"path"), (ENTRY{u"ccc", kNonVolatile}));
  EXPECT_EQ(Listed(u"Path"), (ENTRY{u"b", kNonVolatile}));

  EXPECT_EQ(DropEnvFromList(u"PATH"), EFI_NOT_FOUND);
  EXPECT_EQ(DropEnvFromList(u"path"), EFI_SUCCESS);
  EXPECT_EQ(DropEnvFromList(u"path"), EFI_NOT_FOUND);
  EXPECT_EQ(Names(), std::vector<std::u16string>{u"Path"});

  EXPECT_EQ(PutEnvInList(nullptr, u"x", 4, kVolatile), EFI_INVALID_PARAMETER);
  EXPECT_EQ(PutEnvInList(u"x", nullptr, 4, kVolatile), EFI_INVALID_PARAMETER);
  EXPECT_EQ(PutEnvInList(u"x", u"x", 0, kVolatile), EFI_INVALID_PARAMETER);
  EXPECT_EQ(DropEnvFromList(nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(ShellEnvVarTest, SetKeepsStoreAndListInStep) {
  ASSERT_EQ(SetEnvInternal(u"path", u"fs0:\\", TRUE), EFI_SUCCESS);
  // The text is 5 characters, so 10 bytes are expected in the store; with its terminator it would
  // be 12 and read back as 6 characters.
  EXPECT_EQ(Stored(u"path"), (ENTRY{u"fs0:\\", kVolatile})) << "stored without its terminator";
  EXPECT_EQ(Listed(u"path"), (ENTRY{u"fs0:\\", kVolatile}));

  // Both directions of an attribute change; the value goes with it.
  ASSERT_EQ(SetEnvInternal(u"path", u"fs1:\\", FALSE), EFI_SUCCESS);
  EXPECT_EQ(Stored(u"path"), (ENTRY{u"fs1:\\", kNonVolatile}));
  EXPECT_EQ(Listed(u"path"), (ENTRY{u"fs1:\\", kNonVolatile}));
  ASSERT_EQ(SetEnvInternal(u"path", u"fs2:\\", TRUE), EFI_SUCCESS);
  EXPECT_EQ(Stored(u"path"), (ENTRY{u"fs2:\\", kVolatile}));
  EXPECT_EQ(Listed(u"path"), (ENTRY{u"fs2:\\", kVolatile}));

  // A variable planted with other bits (runtime access) is taken over with the shell's own.
  Plant(u"planted", u"os", kNonVolatile | kRuntime);
  // UEFI refuses to rewrite an existing variable with different attributes, so the old one has to
  // be deleted before the new value can be written. Dropping the runtime bit takes that path
  // although both are non-volatile.
  ASSERT_EQ(SetEnvInternal(u"planted", u"shell", FALSE), EFI_SUCCESS);
  EXPECT_EQ(Stored(u"planted"), (ENTRY{u"shell", kNonVolatile}));

  // Empty and NULL values delete; a name that is nowhere is EFI_NOT_FOUND.
  ASSERT_EQ(SetEnvInternal(u"path", u"", TRUE), EFI_SUCCESS);
  EXPECT_EQ(Stored(u"path"), std::nullopt);
  EXPECT_EQ(Listed(u"path"), std::nullopt);
  ASSERT_EQ(SetEnvInternal(u"planted", nullptr, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Listed(u"planted"), std::nullopt);
  EXPECT_EQ(SetEnvInternal(u"path", nullptr, TRUE), EFI_NOT_FOUND);

  // A listed name whose variable another party deleted leaves the list too.
  ASSERT_EQ(SetEnvInternal(u"gone", u"1", TRUE), EFI_SUCCESS);
  // Size 0 deletes the variable behind the shell's back, which leaves a list entry with nothing in
  // the store. The next call reports what the store said, yet still drops the stale entry.
  ASSERT_EQ(gRT->SetVariable(u"gone", &SHELL_VARIABLE_VENDOR_GUID, 0, 0, nullptr), EFI_SUCCESS);
  EXPECT_EQ(SetEnvInternal(u"gone", nullptr, TRUE), EFI_NOT_FOUND);
  EXPECT_EQ(Listed(u"gone"), std::nullopt);
}

TEST_F(ShellEnvVarTest, AFullStoreLosesNothing) {
  ASSERT_EQ(SetEnvInternal(u"path", u"fs0:\\", TRUE), EFI_SUCCESS);
  ASSERT_EQ(SetEnvInternal(u"keep", u"old", FALSE), EFI_SUCCESS);
  ASSERT_EQ(SetEnvInternal(u"gone", u"soon", TRUE), EFI_SUCCESS);
  // From here writes are refused for lack of room while deletes go through, until the flag is
  // cleared below.
  PlatformSetVariableStoreFull(true);
  const struct {
    const CHAR16 *Name;
    BOOLEAN Volatile;
    std::optional<ENTRY> Kept;
  } Cases[] = {
    {u"path", TRUE, ENTRY{u"fs0:\\", kVolatile}},     // overwritten in place
    {u"keep", TRUE, ENTRY{u"old", kNonVolatile}},     // an attribute change, refused before the delete
    {u"new", TRUE, std::nullopt},                      // nothing listed for what the store refused
  };
  for (const auto &Case : Cases) {
    EXPECT_EQ(SetEnvInternal(Case.Name, u"refused", Case.Volatile), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(Stored(Case.Name), Case.Kept);
    EXPECT_EQ(Listed(Case.Name), Case.Kept);
  }
  EXPECT_EQ(SetEnvInternal(u"gone", nullptr, TRUE), EFI_SUCCESS) << "deleting still works";
  EXPECT_EQ(Listed(u"gone"), std::nullopt);
  PlatformSetVariableStoreFull(false);
  // The refused attempt left "keep" non-volatile, so this is again a change of attributes and now
  // succeeds.
  EXPECT_EQ(SetEnvInternal(u"keep", u"new", TRUE), EFI_SUCCESS);
  EXPECT_EQ(Listed(u"keep"), (ENTRY{u"new", kVolatile}));
}

TEST_F(ShellEnvVarTest, AStoreWithRoomForTheTextButNotItsRecordTakesTheOldValueBack) {
  ASSERT_EQ(SetEnvInternal(u"keep", u"old", FALSE), EFI_SUCCESS);
  const std::vector<std::u16string> Fillers = FillStore(kVolatile);
  // Removing the latest filler opens a small gap of known size in the volatile store, where the
  // new value of "keep" has to go.
  ASSERT_EQ(gRT->SetVariable(Fillers.back().c_str(), &kForeignGuid, 0, 0, nullptr), EFI_SUCCESS);
  UINT64 Maximum = 0, Remaining = 0, Largest = 0;
  ASSERT_EQ(gRT->QueryVariableInfo(kVolatile, &Maximum, &Remaining, &Largest), EFI_SUCCESS);
  // The text is sized so that it and the name, terminator included, use up exactly what remains.
  // With 100 bytes remaining, the name takes 10 and the text (100 - 10) / 2 = 45 characters, or 90
  // bytes. Nothing is left for the record's own overhead, so the write fails although the plain
  // sum fits, and the old value must be found again with its non-volatile attributes.
  const std::u16string JustTheText((Remaining - sizeof(u"keep")) / 2, u'j');
  EXPECT_EQ(SetEnvInternal(u"keep", JustTheText.c_str(), TRUE), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Stored(u"keep"), (ENTRY{u"old", kNonVolatile}));
  EXPECT_EQ(Listed(u"keep"), (ENTRY{u"old", kNonVolatile}));
}

TEST_F(ShellEnvVarTest, ExhaustedPoolLeavesStoreAndListInStep) {
  Plant(u"home", u"fs0:\\home", kNonVolatile);
  Plant(u"path", u"fs0:\\", kVolatile);
  ASSERT_EQ(LoadAllEnv(&gShellEnvList), EFI_SUCCESS);
  const UINTN Pool = PlatformOutstandingAllocations(nullptr).Allocations.size();
  // Every operation is run with the pool running out after 0, 1, 2, ... allocations, until
  // it has all it needs.  Each failure must be EFI_OUT_OF_RESOURCES and leave no pool taken.
  auto Sweep = [&](const char *What, auto Operation, auto Check) {
    // The limit is lifted before Check runs, so the checks themselves cannot fail for want of
    // pool. The pool count is compared after failures only, since a successful operation may
    // rightly keep what it allocated, as a loaded list does.
    for (UINT64 Allowed = 0;; Allowed++) {
      PlatformFailPoolAfter(Allowed);
      const EFI_STATUS Status = Operation();
      PlatformFailPoolAfter(MAX_UINT64);
      Check(Status);
      if (Status == EFI_SUCCESS) {
        return;
      }
      ASSERT_EQ(Status, EFI_OUT_OF_RESOURCES) << What << " after " << Allowed;
      ASSERT_EQ(PlatformOutstandingAllocations(nullptr).Allocations.size(), Pool) << What << " after " << Allowed;
    }
  };
  Sweep("set", [] { return SetEnvInternal(u"home", u"fs1:\\home", TRUE); }, [](EFI_STATUS Status) {
    // There are just two legal outcomes: the new value with the new attributes, or the old value
    // with the old ones, and the store and list must agree on which.
    const ENTRY Expected = Status == EFI_SUCCESS ? ENTRY{u"fs1:\\home", kVolatile} : ENTRY{u"fs0:\\home", kNonVolatile};
    EXPECT_EQ(Stored(u"home"), Expected);
    EXPECT_EQ(Listed(u"home"), Expected);
  });
  // Besides sweeping the opposite attribute change, this makes "home" non-volatile again, which
  // the child environment loop below relies on.
  Sweep("set back", [] { return SetEnvInternal(u"home", u"fs0:\\home", FALSE); }, [](EFI_STATUS) {});

  LIST_LINK List;
  InitListHead(&List);
  Sweep("load", [&] { return LoadAllEnv(&List); }, [&](EFI_STATUS Status) {
    // A failed load must hand back an empty list, not the entries read so far; a complete one
    // holds "home" and "path".
    EXPECT_EQ(Names(&List).size(), Status == EFI_SUCCESS ? 2u : 0u);
  });
  FreeEnvList(&List);

  // A child's environment under exhaustion: the non-volatile variable stays whatever fails.
  LIST_LINK Saved;
  InitListHead(&Saved);
  ASSERT_EQ(LoadAllEnv(&Saved), EFI_SUCCESS);
  FreeEnvList(&gShellEnvList);
  // Counted with Saved loaded and the shell's list emptied, because each round below ends in that
  // same state.
  const UINTN PoolWithSaved = PlatformOutstandingAllocations(nullptr).Allocations.size();
  const CHAR16 *Child[] = {u"a=1", u"b=2", nullptr};
  // The rounds go on after a success, so later ones also start from a store that already holds the
  // child's variables.
  for (UINT64 Allowed = 0; Allowed < 40; Allowed++) {
    PlatformFailPoolAfter(Allowed);
    const EFI_STATUS Status = ReplaceAllEnvFromText(Child);
    PlatformFailPoolAfter(MAX_UINT64);
    EXPECT_TRUE(Status == EFI_SUCCESS || Status == EFI_OUT_OF_RESOURCES) << Allowed;
    EXPECT_EQ(Stored(u"home"), (ENTRY{u"fs0:\\home", kNonVolatile})) << Allowed;
    FreeEnvList(&gShellEnvList);
    EXPECT_EQ(PlatformOutstandingAllocations(nullptr).Allocations.size(), PoolWithSaved) << Allowed;
  }
  // Whatever the last round left behind, the saved list restores the volatile variables and
  // removes the child's.
  ASSERT_EQ(ReplaceAllEnv(&Saved), EFI_SUCCESS);
  EXPECT_EQ(Stored(u"path"), (ENTRY{u"fs0:\\", kVolatile}));
  EXPECT_EQ(Stored(u"a"), std::nullopt);
}

TEST_F(ShellEnvVarTest, LoadAllEnvReadsOnlyShellVariablesAsTheyAre) {
  const std::u16string LongName(100, u'n');        // 202 bytes: more than the first name buffer
  const std::u16string LongValue(2500, u'v');      // 5000 bytes: more than the first value buffer
  Plant(u"path", u"fs0:\\", kVolatile);
  Plant(u"foreign", u"no", kVolatile, kForeignGuid);
  Plant(LongName, u"long name", kNonVolatile);
  Plant(u"big", LongValue, kVolatile);
  Plant(u"rt", u"os", kNonVolatile | kRuntime);
  Plant(u"after", u"1", kVolatile);
  const UINT8 Odd[3] = {'a', 0, 'b'};  // not text: an odd size with no terminator
  ASSERT_EQ(gRT->SetVariable(u"odd", &SHELL_VARIABLE_VENDOR_GUID, kVolatile, sizeof(Odd), Odd), EFI_SUCCESS);

  LIST_LINK List;
  InitListHead(&List);
  ASSERT_EQ(LoadAllEnv(&List), EFI_SUCCESS);
  // The six are "path", the long name, "big", "rt", "after" and "odd"; the foreign one is left
  // out.
  EXPECT_EQ(Names(&List).size(), 6u);
  EXPECT_EQ(Listed(u"foreign", &List), std::nullopt);
  EXPECT_EQ(Listed(u"path", &List), (ENTRY{u"fs0:\\", kVolatile}));
  EXPECT_EQ(Listed(LongName, &List), (ENTRY{u"long name", kNonVolatile}));
  EXPECT_EQ(Listed(u"big", &List), (ENTRY{LongValue, kVolatile}));
  EXPECT_EQ(Listed(u"rt", &List), (ENTRY{u"os", kNonVolatile | kRuntime}));
  EXPECT_EQ(Listed(u"after", &List), (ENTRY{u"1", kVolatile}));
  // The bytes 61 00 62 give 'a' and half a character; the missing high byte reads as zero, which
  // makes it 'b', and a terminator follows.
  EXPECT_EQ(Listed(u"odd", &List), (ENTRY{std::u16string(1, u'a') + u"b", kVolatile}));
  FreeEnvList(&List);
}

TEST_F(ShellEnvVarTest, AChildEnvironmentComesAndGoesWithoutTouchingNonVolatiles) {
  Plant(u"path", u"fs0:\\", kVolatile | kRuntime);
  Plant(u"cwd", u"fs0:", kVolatile);
  Plant(u"ShellOpt", u"-nostartup", kNonVolatile);
  Plant(u"home", u"fs0:\\home", kNonVolatile);
  ASSERT_EQ(LoadAllEnv(&gShellEnvList), EFI_SUCCESS);

  LIST_LINK Saved;
  InitListHead(&Saved);
  // This second copy is read from the store, since the replacement below discards the entries in
  // gShellEnvList.
  ASSERT_EQ(LoadAllEnv(&Saved), EFI_SUCCESS);
  // Each string is split at its first equals sign, so "b=x=y" gives "b" the value "x=y". "home"
  // collides with a non-volatile variable and is therefore only listed, and "empty=" creates no
  // variable.
  const CHAR16 *Child[] = {u"a=1", u"b=x=y", u"home=elsewhere", u"empty=", nullptr};
  ASSERT_EQ(ReplaceAllEnvFromText(Child), EFI_SUCCESS);
  EXPECT_EQ(Stored(u"a"), (ENTRY{u"1", kVolatile}));
  EXPECT_EQ(Stored(u"b"), (ENTRY{u"x=y", kVolatile}));
  EXPECT_EQ(Stored(u"path"), std::nullopt);
  EXPECT_EQ(Stored(u"cwd"), std::nullopt);
  EXPECT_EQ(Stored(u"empty"), std::nullopt);
  // Non-volatile variables stay in the store untouched; the child still sees its own home.
  EXPECT_EQ(Stored(u"ShellOpt"), (ENTRY{u"-nostartup", kNonVolatile}));
  EXPECT_EQ(Stored(u"home"), (ENTRY{u"fs0:\\home", kNonVolatile}));
  EXPECT_EQ(Listed(u"home"), (ENTRY{u"elsewhere", kVolatile}));
  EXPECT_EQ(Listed(u"a"), (ENTRY{u"1", kVolatile}));
  EXPECT_EQ(Listed(u"path"), std::nullopt);

  // The child sets a non-volatile variable of its own: it is kept when the parent's
  // environment comes back, with every attribute bit the parent's variables had.
  ASSERT_EQ(SetEnvInternal(u"made", u"by child", FALSE), EFI_SUCCESS);
  ASSERT_EQ(ReplaceAllEnv(&Saved), EFI_SUCCESS);
  // The nodes move to the shell's list, so Saved needs no freeing afterwards.
  EXPECT_TRUE(IsListEmpty(&Saved));
  EXPECT_EQ(Stored(u"path"), (ENTRY{u"fs0:\\", kVolatile | kRuntime}));
  EXPECT_EQ(Stored(u"cwd"), (ENTRY{u"fs0:", kVolatile}));
  EXPECT_EQ(Stored(u"a"), std::nullopt);
  EXPECT_EQ(Stored(u"b"), std::nullopt);
  EXPECT_EQ(Stored(u"made"), (ENTRY{u"by child", kNonVolatile}));
  EXPECT_EQ(Listed(u"home"), (ENTRY{u"fs0:\\home", kNonVolatile}));
  EXPECT_EQ(Listed(u"path"), (ENTRY{u"fs0:\\", kVolatile | kRuntime}));
  EXPECT_EQ(Listed(u"a"), std::nullopt);
}

TEST_F(ShellEnvVarTest, AMalformedEnvironmentChangesNothing) {
  Plant(u"path", u"fs0:\\", kVolatile);
  // The valid "a=1" stands before the bad string on purpose: it must not reach the store, so the
  // whole array has to be checked before anything is changed.
  const CHAR16 *NoEquals[] = {u"a=1", u"b", nullptr};
  const CHAR16 *NoName[] = {u"=1", nullptr};
  EXPECT_EQ(ReplaceAllEnvFromText(NoEquals), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ReplaceAllEnvFromText(NoName), EFI_INVALID_PARAMETER);
  EXPECT_EQ(ReplaceAllEnvFromText(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Stored(u"path"), (ENTRY{u"fs0:\\", kVolatile}));
  EXPECT_EQ(Stored(u"a"), std::nullopt);

  // An array without strings is an empty environment: the volatile variables go.
  const CHAR16 *Empty[] = {nullptr};
  EXPECT_EQ(ReplaceAllEnvFromText(Empty), EFI_SUCCESS);
  EXPECT_EQ(Stored(u"path"), std::nullopt);
}

TEST_F(ShellEnvVarTest, NonVolatileValuesOutliveABootAndAResetInAChild) {
  ASSERT_EQ(SetEnvInternal(u"home", u"fs0:\\home", FALSE), EFI_SUCCESS);
  ASSERT_EQ(SetEnvInternal(u"path", u"fs0:\\", TRUE), EFI_SUCCESS);
  Plant(u"ShellOpt", u"-nomap", kNonVolatile);
  // A child runs with its own environment and the machine resets before it comes back.
  const CHAR16 *Child[] = {u"a=1", nullptr};
  ASSERT_EQ(ReplaceAllEnvFromText(Child), EFI_SUCCESS);
  // Frees the shell's list and boots again on the same variable file, without restoring the
  // parent's environment first.
  Reboot();

  // Boot leaves the list empty, so it has to be loaded anew. Neither the parent's "path" nor the
  // child's "a" returns, since both were volatile.
  ASSERT_EQ(LoadAllEnv(&gShellEnvList), EFI_SUCCESS);
  EXPECT_EQ(Names(), (std::vector<std::u16string>{u"home", u"ShellOpt"}));
  EXPECT_EQ(Listed(u"home"), (ENTRY{u"fs0:\\home", kNonVolatile}));
  EXPECT_EQ(Listed(u"ShellOpt"), (ENTRY{u"-nomap", kNonVolatile}));
}

}  // namespace
