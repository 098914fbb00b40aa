// Variables: attribute rules, enumeration, the size limit, the language defaults, and the
// store file (persistence, damage, a kill in the middle of a write).
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include <Protocol/VariableLock.h>

#include "PlatformLib.h"
#include "Variable.h"
#include "Platform/TestSupport/PlatformFixture.h"
#include "Platform/TestSupport/ScratchFolder.h"

namespace {

// The tests' own namespace: Set uses it and Get defaults to it, so their variables stay apart from
// the language variables, which a boot creates under gEfiGlobalVariableGuid.
constexpr EFI_GUID kVendor = {0x4A0B6E1C, 0x2F57, 0x4C3D, {0xB1, 0x9E, 0x05, 0x7A, 0x66, 0xD2, 0x31, 0x8F}};
constexpr UINT32 NV = EFI_VARIABLE_NON_VOLATILE;
constexpr UINT32 BS = EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr UINT32 RT = EFI_VARIABLE_RUNTIME_ACCESS;

// The fixture hands each test a running platform, so a test may call Set at once. Tests of the
// store file start with BootWithStore or shut the platform down and boot with a configuration of
// their own.
class VariableTest : public PlatformTest {
 protected:
  // The path stays the same within a test, so a second boot loads what the first one stored.
  std::string StorePath() { return Scratch.Path("Variables.bin"); }

  // The running platform is shut down first, so calling this again inside a test acts as a restart
  // over the same file.
  void BootWithStore(UINTN Size = 128 * 1024) {
    PLATFORM_CONFIG Config;
    Config.VariableStorePath = StorePath();
    Config.VariableStoreSize = Size;
    PlatformShutdown();
    Boot(Config);
  }

  // The size leaves out the string's terminator, so "old" is stored as three bytes. An empty
  // string passes size 0, which deletes the variable unless the append bit is set.
  EFI_STATUS Set(const CHAR16 *Name, UINT32 Attributes, const std::string &Data) {
    return Rt->SetVariable(Name, &kVendor, Attributes, Data.size(), Data.data());
  }

  // The value, or "<status>" when GetVariable fails.
  std::string Get(const CHAR16 *Name, UINT32 *Attributes = nullptr, const EFI_GUID *Guid = &kVendor) {
    // Values up to 4096 bytes fit; a longer one would read as "<5>", the code of
    // EFI_BUFFER_TOO_SMALL. The largest value read back through here is 4000 bytes.
    char Buffer[4096];
    UINTN Size = sizeof(Buffer);
    EFI_STATUS Status = Rt->GetVariable(Name, Guid, Attributes, &Size, Buffer);
    if (EFI_ERROR(Status)) {
      // Error codes carry the top bit; masking it leaves the small number. EFI_NOT_FOUND becomes
      // "<14>", which the tests compare with.
      return '<' + std::to_string(Status & ~MAX_BIT) + ">";
    }
    // Built from the returned size, so zero bytes inside or at the end of a value are kept and
    // compared too.
    return std::string(Buffer, Size);
  }

  SCRATCH_FOLDER Scratch{"VariableTest"};  // outlives TearDown, which shuts the platform down
  // Declared after Scratch because members are initialised in declaration order and this one
  // refers into it.
  const std::string &Directory = Scratch.Folder;
};

// ---- SetVariable attribute rules ----------------------------------------------------------

struct SET_CASE {
  // Also becomes the name of the test, with punctuation turned into '_', so two rows must differ
  // in their letters or digits.
  const char *What;
  UINT32 ExistingAttributes;  // 0: the variable does not exist
  UINT32 Attributes;
  // Converted to std::string for Set, so "" means size 0.
  const char *Data;
  EFI_STATUS Expected;
  const char *After;          // value afterwards, or "<14>" for not found
};

// The append bit is a request and not a stored attribute: appending with NV | BS | append matches
// a variable stored as NV | BS, and "old" plus "+more" gives "old+more". Attributes 0 delete
// whatever the variable has, while a delete by size must name the same attributes.
const SET_CASE kSetCases[] = {
  {"create volatile", 0, BS, "v", EFI_SUCCESS, "v"},
  {"create non-volatile runtime", 0, NV | BS | RT, "n", EFI_SUCCESS, "n"},
  {"runtime without boot access", 0, RT, "x", EFI_INVALID_PARAMETER, "<14>"},
  {"non-volatile without boot access", 0, NV, "x", EFI_INVALID_PARAMETER, "<14>"},
  {"count-based authentication", 0, NV | BS | EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS, "x", EFI_UNSUPPORTED, "<14>"},
  {"time-based authentication", 0, NV | BS | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS, "x",
   EFI_INVALID_PARAMETER, "<14>"},
  {"hardware error record", 0, NV | BS | RT | EFI_VARIABLE_HARDWARE_ERROR_RECORD, "x", EFI_INVALID_PARAMETER,
   "<14>"},
  {"unknown attribute bit", 0, BS | 0x100, "x", EFI_INVALID_PARAMETER, "<14>"},
  {"delete missing by size 0", 0, BS, "", EFI_NOT_FOUND, "<14>"},
  {"delete missing by attributes 0", 0, 0, "x", EFI_NOT_FOUND, "<14>"},
  {"delete by size 0", BS, BS, "", EFI_SUCCESS, "<14>"},
  {"delete by attributes 0", NV | BS, 0, "ignored", EFI_SUCCESS, "<14>"},
  {"delete with other attributes", NV | BS, BS, "", EFI_INVALID_PARAMETER, "old"},
  {"rewrite", NV | BS, NV | BS, "new", EFI_SUCCESS, "new"},
  {"rewrite with other attributes", NV | BS, BS, "new", EFI_INVALID_PARAMETER, "old"},
  {"append", NV | BS, NV | BS | EFI_VARIABLE_APPEND_WRITE, "+more", EFI_SUCCESS, "old+more"},
  {"append nothing", NV | BS, NV | BS | EFI_VARIABLE_APPEND_WRITE, "", EFI_SUCCESS, "old"},
  {"append creates", 0, BS | EFI_VARIABLE_APPEND_WRITE, "first", EFI_SUCCESS, "first"},
  {"append with other attributes", BS, NV | BS | EFI_VARIABLE_APPEND_WRITE, "x", EFI_INVALID_PARAMETER, "old"},
};

// Each row runs as a test with a fixture of its own, so "Subject" from one row is not there for
// the next.
class SetVariableRules : public VariableTest, public ::testing::WithParamInterface<SET_CASE> {};

TEST_P(SetVariableRules, FollowUefi) {
  const SET_CASE &Case = GetParam();
  if (Case.ExistingAttributes != 0) {
    // Asserted, because without the value "old" in place the two checks below would test a
    // different case.
    ASSERT_EQ(Set(u"Subject", Case.ExistingAttributes, "old"), EFI_SUCCESS);
  }
  EXPECT_EQ(Set(u"Subject", Case.Attributes, Case.Data), Case.Expected);
  // The value is checked as well as the status: a refused write must also have left the old value,
  // or no variable at all.
  EXPECT_EQ(Get(u"Subject"), Case.After);
}

INSTANTIATE_TEST_SUITE_P(Table, SetVariableRules, ::testing::ValuesIn(kSetCases),
                         [](const ::testing::TestParamInfo<SET_CASE> &Info) {
                           std::string Name = Info.param.What;
                           for (char &C : Name) {
                             // GoogleTest accepts letters, digits and underscores in these names,
                             // so "delete by size 0" becomes "delete_by_size_0". The cast is
                             // needed because isalnum is undefined for negative char values.
                             C = std::isalnum(static_cast<unsigned char>(C)) ? C : '_';
                           }
                           return Name;
                         });

// Each call spoils one argument and keeps the others valid, so the error can be traced to that
// argument.
TEST_F(VariableTest, NamesAndPointersAreChecked) {
  EXPECT_EQ(Rt->SetVariable(u"", &kVendor, BS, 1, "x"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Rt->SetVariable(nullptr, &kVendor, BS, 1, "x"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Rt->SetVariable(u"A", nullptr, BS, 1, "x"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Rt->SetVariable(u"A", &kVendor, BS, 1, nullptr), EFI_INVALID_PARAMETER);
  // With size 0 a null buffer is a permitted size query, so the last two errors come from the null
  // name and the null GUID.
  UINTN Size = 0;
  EXPECT_EQ(Rt->GetVariable(u"A", &kVendor, nullptr, nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Rt->GetVariable(nullptr, &kVendor, nullptr, &Size, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Rt->GetVariable(u"A", nullptr, nullptr, &Size, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(VariableTest, GetVariableReportsTheSizeAndAttributes) {
  ASSERT_EQ(Set(u"Sized", NV | BS | RT, "0123456789"), EFI_SUCCESS);
  char Buffer[16];
  UINT32 Attributes = 0;
  // Four bytes cannot hold the ten-byte value; the failing call must put the needed size here.
  UINTN Size = 4;
  EXPECT_EQ(Rt->GetVariable(u"Sized", &kVendor, &Attributes, &Size, Buffer), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 10u);
  // Size 0 with a null buffer is the usual way to ask for the size before allocating.
  Size = 0;
  EXPECT_EQ(Rt->GetVariable(u"Sized", &kVendor, nullptr, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 10u);
  // Size is 10 from the call above, so the value would fit but there is nowhere to put it: this is
  // a bad parameter and no longer a size query.
  EXPECT_EQ(Rt->GetVariable(u"Sized", &kVendor, nullptr, &Size, nullptr), EFI_INVALID_PARAMETER);
  Size = sizeof(Buffer);
  EXPECT_EQ(Rt->GetVariable(u"Sized", &kVendor, nullptr, &Size, Buffer), EFI_SUCCESS);  // attributes optional
  EXPECT_EQ(Size, 10u);
  EXPECT_EQ(Get(u"Sized", &Attributes), "0123456789");
  EXPECT_EQ(Attributes, NV | BS | RT);
  // The same name under another GUID is a different variable.
  const EFI_GUID Other = {1, 2, 3, {4}};
  EXPECT_EQ(Get(u"Sized", nullptr, &Other), "<14>");
  // An empty name is simply not found when reading, whereas SetVariable rejects it as invalid.
  EXPECT_EQ(Get(u""), "<14>");
}

// ---- GetNextVariableName ------------------------------------------------------------------

TEST_F(VariableTest, GetNextVariableNameWalksEveryVariableOnceInAStableOrder) {
  ASSERT_EQ(Set(u"First", BS, "1"), EFI_SUCCESS);
  ASSERT_EQ(Set(u"Second", NV | BS, "2"), EFI_SUCCESS);
  ASSERT_EQ(Set(u"Third", BS | RT, "3"), EFI_SUCCESS);
  ASSERT_EQ(Set(u"Second", NV | BS, "2 again"), EFI_SUCCESS);  // a rewrite keeps its place

  // Starts with an empty name and feeds each returned name and GUID into the next call, since
  // together they are the position of the walk.
  auto Walk = [&] {
    std::vector<std::u16string> Names;
    CHAR16 Name[64] = {0};
    EFI_GUID Guid{};
    for (;;) {
      // Reset on every step because the call overwrites it with the length it used.
      UINTN Size = sizeof(Name);
      EFI_STATUS Status = Rt->GetNextVariableName(&Size, Name, &Guid);
      if (Status == EFI_NOT_FOUND) {
        return Names;
      }
      EXPECT_EQ(Status, EFI_SUCCESS);
      // The size is in bytes and counts the terminator: "First" gives (5 + 1) * 2 = 12.
      EXPECT_EQ(Size, (std::char_traits<char16_t>::length(Name) + 1) * 2);
      // Skips variables of other namespaces, such as the language defaults made at boot.
      if (std::memcmp(&Guid, &kVendor, sizeof(Guid)) == 0) {
        Names.push_back(Name);
      }
    }
  };
  const std::vector<std::u16string> Expected = {u"First", u"Second", u"Third"};
  EXPECT_EQ(Walk(), Expected);
  // A second walk must give the same list, so enumerating does not disturb the order.
  EXPECT_EQ(Walk(), Expected);
}

TEST_F(VariableTest, GetNextVariableNameRules) {
  // Created last, so it comes at the end of the enumeration, which the check after the loop
  // depends on.
  ASSERT_EQ(Set(u"LongerName", BS, "1"), EFI_SUCCESS);
  EFI_GUID Guid = kVendor;
  CHAR16 Name[32] = u"LongerName";
  UINTN Size = sizeof(Name);
  // Walk from the start to LongerName, whatever comes before it.
  CHAR16 Walk[32] = {0};
  EFI_GUID WalkGuid{};
  for (;;) {
    UINTN WalkSize = sizeof(Walk);
    // Reaching the end without meeting LongerName fails this assertion, which also ends the loop.
    ASSERT_EQ(Rt->GetNextVariableName(&WalkSize, Walk, &WalkGuid), EFI_SUCCESS);
    if (std::u16string(Walk) == u"LongerName") {
      break;
    }
  }
  EXPECT_EQ(Rt->GetNextVariableName(&Size, Name, &Guid), EFI_NOT_FOUND);  // it is the last

  // A starting name that is not in the store is an invalid parameter, to be told apart from
  // EFI_NOT_FOUND, which marks the end of the walk.
  CHAR16 Unknown[32] = u"NoSuchVariable";
  Size = sizeof(Unknown);
  EXPECT_EQ(Rt->GetNextVariableName(&Size, Unknown, &Guid), EFI_INVALID_PARAMETER);

  // Four characters fill all eight bytes, so there is no terminator within the size given.
  CHAR16 Unterminated[4] = {u'A', u'B', u'C', u'D'};
  Size = sizeof(Unterminated);
  EXPECT_EQ(Rt->GetNextVariableName(&Size, Unterminated, &Guid), EFI_INVALID_PARAMETER);

  // The empty name asks for the first variable, but four bytes hold one character and a
  // terminator. The call must raise Size to what the name needs.
  CHAR16 Tiny[2] = {0};
  Size = sizeof(Tiny);
  EXPECT_EQ(Rt->GetNextVariableName(&Size, Tiny, &Guid), EFI_BUFFER_TOO_SMALL);
  EXPECT_GT(Size, sizeof(Tiny));
  EXPECT_EQ(Rt->GetNextVariableName(nullptr, Tiny, &Guid), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Rt->GetNextVariableName(&Size, nullptr, &Guid), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Rt->GetNextVariableName(&Size, Tiny, nullptr), EFI_INVALID_PARAMETER);
}

// ---- Size limit and QueryVariableInfo -----------------------------------------------------

TEST_F(VariableTest, TheStoreHasALimitAndQueryVariableInfoTellsIt) {
  // A small store, so that a few writes reach its limit.
  BootWithStore(4096);
  UINT64 Maximum = 0;
  UINT64 Remaining = 0;
  UINT64 Largest = 0;
  ASSERT_EQ(Rt->QueryVariableInfo(NV | BS, &Maximum, &Remaining, &Largest), EFI_SUCCESS);
  EXPECT_EQ(Maximum, 4096u);
  // A variable's record takes room besides its data, so the largest one is smaller than the whole
  // store.
  EXPECT_LT(Largest, Maximum);
  const UINT64 Before = Remaining;
  ASSERT_EQ(Set(u"Big", NV | BS, std::string(1000, 'b')), EFI_SUCCESS);
  ASSERT_EQ(Rt->QueryVariableInfo(NV | BS, &Maximum, &Remaining, &Largest), EFI_SUCCESS);
  // More than the 1000 data bytes is used up, because the record header and the name count too.
  EXPECT_LT(Remaining, Before - 1000);
  // The data alone would fill the remaining room exactly; the header and name push it over.
  EXPECT_EQ(Set(u"Huge", NV | BS, std::string(Remaining, 'h')), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Get(u"Huge"), "<14>");
  // Growing the variable past the limit fails and keeps the old value.
  EXPECT_EQ(Set(u"Big", NV | BS | EFI_VARIABLE_APPEND_WRITE, std::string(Remaining + 1, 'b')),
            EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Get(u"Big").size(), 1000u);
  // Volatile variables have a store of their own.
  EXPECT_EQ(Set(u"Huge", BS, std::string(Remaining + 100, 'h')), EFI_SUCCESS);

  EXPECT_EQ(Rt->QueryVariableInfo(0, &Maximum, &Remaining, &Largest), EFI_INVALID_PARAMETER);
  // Runtime access without boot-service access is no valid combination here either, as in
  // SetVariable.
  EXPECT_EQ(Rt->QueryVariableInfo(RT, &Maximum, &Remaining, &Largest), EFI_INVALID_PARAMETER);
  // Hardware error records are reported as unsupported here, while SetVariable answers
  // EFI_INVALID_PARAMETER for them.
  EXPECT_EQ(Rt->QueryVariableInfo(NV | BS | RT | EFI_VARIABLE_HARDWARE_ERROR_RECORD, &Maximum, &Remaining,
                                  &Largest),
            EFI_UNSUPPORTED);
  EXPECT_EQ(Rt->QueryVariableInfo(NV | BS, nullptr, &Remaining, &Largest), EFI_INVALID_PARAMETER);
}

// The full-store switch: writes find no room and change nothing; deletes still work.
TEST_F(VariableTest, AFullStoreRefusesWritesAndKeepsWhatItHolds) {
  BootWithStore();
  ASSERT_EQ(Set(u"Old", NV | BS, "old"), EFI_SUCCESS);
  // A volatile variable, to show further down that a delete works while the store is full.
  ASSERT_EQ(Set(u"Gone", BS, "g"), EFI_SUCCESS);
  PlatformSetVariableStoreFull(true);
  EXPECT_EQ(Set(u"Old", NV | BS, "new"), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Set(u"Old", NV | BS | EFI_VARIABLE_APPEND_WRITE, "+"), EFI_OUT_OF_RESOURCES);
  // The switch covers volatile variables as well, though they do not share the non-volatile store.
  EXPECT_EQ(Set(u"Fresh", BS, "f"), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Get(u"Old"), "old");
  EXPECT_EQ(Get(u"Fresh"), "<14>");
  EXPECT_EQ(Set(u"Gone", BS, ""), EFI_SUCCESS);
  UINT64 Maximum = 0;
  // Starts at 1 so that the 0 expected below must have been written by the call.
  UINT64 Remaining = 1;
  UINT64 Largest = 0;
  ASSERT_EQ(Rt->QueryVariableInfo(NV | BS, &Maximum, &Remaining, &Largest), EFI_SUCCESS);
  EXPECT_EQ(Remaining, 0u);
  PlatformSetVariableStoreFull(false);
  EXPECT_EQ(Set(u"Old", NV | BS, "new"), EFI_SUCCESS);
  // Switched on again just before the restart, so the successful write at the end shows that the
  // boot cleared it.
  PlatformSetVariableStoreFull(true);
  BootWithStore();
  EXPECT_EQ(Get(u"Old"), "new");
  EXPECT_EQ(Set(u"Fresh", BS, "f"), EFI_SUCCESS);  // a boot starts with room again
}

// A locked variable refuses every write, a delete too, and keeps its value; another variable
// of the same name under another GUID stays writable; a boot lifts the lock.
TEST_F(VariableTest, LockedVariablesRefuseWritesUntilTheNextBoot) {
  BootWithStore();
  // Installed after the boot and before LocateProtocol, which could not find the protocol
  // otherwise.
  ASSERT_EQ(PlatformInstallVariableLock(), EFI_SUCCESS);
  VARIABLE_LOCK_REQUEST_PROTOCOL *Lock = nullptr;
  ASSERT_EQ(Bs->LocateProtocol(&gVariableLockRequestProtocolGuid, nullptr, reinterpret_cast<VOID **>(&Lock)),
            EFI_SUCCESS);
  // The value must be written before the lock is requested, since the lock would refuse this write
  // too.
  ASSERT_EQ(Set(u"Setting", NV | BS, "kept"), EFI_SUCCESS);
  EXPECT_EQ(Lock->RequestLock(Lock, u"Setting", &kVendor), EFI_SUCCESS);
  EXPECT_EQ(Lock->RequestLock(Lock, u"Setting", &kVendor), EFI_SUCCESS) << "twice is once";
  EXPECT_EQ(Lock->RequestLock(Lock, u"", &kVendor), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Lock->RequestLock(Lock, u"Setting", nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Set(u"Setting", NV | BS, "changed"), EFI_WRITE_PROTECTED);
  EXPECT_EQ(Set(u"Setting", NV | BS, ""), EFI_WRITE_PROTECTED);
  EXPECT_EQ(Get(u"Setting"), "kept");
  EXPECT_EQ(Rt->SetVariable(u"Setting", &gEfiGlobalVariableGuid, NV | BS, 1, "x"), EFI_SUCCESS);
  // "Setting" is non-volatile and comes back from the file, so the write below changes the very
  // variable that was locked.
  BootWithStore();
  EXPECT_EQ(Set(u"Setting", NV | BS, "changed"), EFI_SUCCESS);
}

// ---- Language defaults --------------------------------------------------------------------

TEST_F(VariableTest, LanguageVariablesAreSetAtBoot) {
  struct EXPECTED {
    const CHAR16 *Name;
    UINT32 Attributes;
    std::string Value;
  };
  // The explicit lengths count the terminating zero, which is part of these values: "en-US" is 5 +
  // 1 = 6 bytes and "en-US;fr-FR" is 11 + 1 = 12. LangCodes runs its three-letter codes together
  // without a separator, so "engfra" is 7 bytes.
  const EXPECTED kExpected[] = {
    {u"PlatformLang", NV | BS | RT, std::string("en-US", 6)},
    {u"PlatformLangCodes", BS | RT, std::string("en-US;fr-FR", 12)},
    {u"Lang", NV | BS | RT, std::string("eng", 4)},
    {u"LangCodes", BS | RT, std::string("engfra", 7)},
  };
  for (const EXPECTED &Each : kExpected) {
    UINT32 Attributes = 0;
    EXPECT_EQ(Get(Each.Name, &Attributes, &gEfiGlobalVariableGuid), Each.Value);
    EXPECT_EQ(Attributes, Each.Attributes);
  }
  // The attributes match the existing variable, so the refusal comes from write protection and not
  // from the attribute rules.
  EXPECT_EQ(Rt->SetVariable(u"PlatformLangCodes", &gEfiGlobalVariableGuid, BS | RT, 3, "en"), EFI_WRITE_PROTECTED);
  // A language the user chose survives the next boot.
  BootWithStore();
  ASSERT_EQ(Rt->SetVariable(u"PlatformLang", &gEfiGlobalVariableGuid, NV | BS | RT, 6, "fr-FR"), EFI_SUCCESS);
  BootWithStore();
  EXPECT_EQ(Get(u"PlatformLang", nullptr, &gEfiGlobalVariableGuid), std::string("fr-FR", 6));
}

// The load options and their orders are non-volatile with boot-service and runtime access,
// and an order holds whole UINT16 entries; other names of the namespace, and other vendors,
// keep the general rules.
TEST_F(VariableTest, LoadOptionVariablesTakeOnlyTheirUefiAttributes) {
  struct CASE {
    const CHAR16 *Name;
    const EFI_GUID *Guid;
    UINT32 Attributes;
    std::string Data;
    EFI_STATUS Expected;
  };
  const EFI_GUID *Global = &gEfiGlobalVariableGuid;
  // The rows run in order on one platform. The explicit lengths keep the zero bytes: "\1\0\2\0"
  // with length 4 is two little-endian entries, 1 and 2, while length 3 ends halfway through the
  // second entry and is refused.
  const CASE kCases[] = {
    {u"Boot0001", Global, NV | BS | RT, "option", EFI_SUCCESS},
    {u"Boot0002", Global, NV | BS, "option", EFI_INVALID_PARAMETER},
    {u"Driver00A0", Global, BS | RT, "option", EFI_INVALID_PARAMETER},
    {u"SysPrep0001", Global, BS, "option", EFI_INVALID_PARAMETER},
    {u"KeyFFFF", Global, NV | BS, "key", EFI_INVALID_PARAMETER},
    {u"BootOrder", Global, NV | BS | RT, std::string("\1\0\2\0", 4), EFI_SUCCESS},
    {u"BootOrder", Global, NV | BS | RT, std::string("\1\0\2", 3), EFI_INVALID_PARAMETER},
    {u"DriverOrder", Global, BS | RT, std::string("\1\0", 2), EFI_INVALID_PARAMETER},
    {u"BootNext", Global, NV | BS | RT, std::string("\1", 1), EFI_INVALID_PARAMETER},
    // Not option names: lower-case digits, three digits, a longer name.
    {u"Bootabcd", Global, BS, "x", EFI_SUCCESS},
    {u"Boot001", Global, BS, "x", EFI_SUCCESS},
    {u"Boot00012", Global, BS, "x", EFI_SUCCESS},
    {u"Boot0003", &kVendor, BS, "x", EFI_SUCCESS},
  };
  for (const CASE &Each : kCases) {
    // The failure message narrows the name to char one character at a time, which works because
    // these names are ASCII.
    EXPECT_EQ(Rt->SetVariable(Each.Name, Each.Guid, Each.Attributes, Each.Data.size(), Each.Data.data()), Each.Expected)
      << std::string(Each.Name, Each.Name + std::char_traits<char16_t>::length(Each.Name));
  }
  // Deleting needs no attributes; a refused write left the option as it was.
  EXPECT_EQ(Rt->SetVariable(u"Boot0001", &gEfiGlobalVariableGuid, NV | BS, 1, "x"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Get(u"Boot0001", nullptr, &gEfiGlobalVariableGuid), "option");
  // With attributes 0 and size 0 this is a delete, so the data pointer may be null.
  EXPECT_EQ(Rt->SetVariable(u"Boot0001", &gEfiGlobalVariableGuid, 0, 0, nullptr), EFI_SUCCESS);
}

// ---- The store file -----------------------------------------------------------------------

// Writing a non-volatile variable with the value it has changes nothing, so the store file is
// left as it is (not written and synced again); a new value replaces the file.  The monotonic
// count's high half is kept once a count is handed out (SystemTableTest).
TEST_F(VariableTest, RewritingTheSameValueLeavesTheStoreFileAlone) {
  BootWithStore();
  ASSERT_EQ(Set(u"Kept", NV | BS | RT, "kept value"), EFI_SUCCESS);
  struct stat Before {};
  ASSERT_EQ(stat(StorePath().c_str(), &Before), 0);
  ASSERT_EQ(Set(u"Kept", NV | BS | RT, "kept value"), EFI_SUCCESS);
  struct stat After {};
  ASSERT_EQ(stat(StorePath().c_str(), &After), 0);
  // The inode number tells whether the file was replaced: a new file that takes the old one's
  // place has a different number, while an untouched file keeps it.
  EXPECT_EQ(After.st_ino, Before.st_ino);
  ASSERT_EQ(Set(u"Kept", NV | BS | RT, "new value"), EFI_SUCCESS);
  ASSERT_EQ(stat(StorePath().c_str(), &After), 0);
  EXPECT_NE(After.st_ino, Before.st_ino);
  BootWithStore();
  EXPECT_EQ(Get(u"Kept"), "new value");
  // A boot that changes nothing and hands out no monotonic count leaves the file alone too.
  ASSERT_EQ(stat(StorePath().c_str(), &Before), 0);
  BootWithStore();
  ASSERT_EQ(stat(StorePath().c_str(), &After), 0);
  EXPECT_EQ(After.st_ino, Before.st_ino);
}

TEST_F(VariableTest, NonVolatileVariablesSurviveARestartAndVolatileOnesDoNot) {
  BootWithStore();
  ASSERT_EQ(Set(u"Kept", NV | BS | RT, "kept value"), EFI_SUCCESS);
  ASSERT_EQ(Set(u"Gone", BS, "volatile"), EFI_SUCCESS);
  // Stored and then deleted, to show that the delete reaches the file and the variable does not
  // come back.
  ASSERT_EQ(Set(u"Deleted", NV | BS, "x"), EFI_SUCCESS);
  ASSERT_EQ(Set(u"Deleted", NV | BS, ""), EFI_SUCCESS);
  BootWithStore();
  // An empty string means the file was read without finding damage.
  EXPECT_EQ(PlatformVariableStoreProblem(), "");
  UINT32 Attributes = 0;
  EXPECT_EQ(Get(u"Kept", &Attributes), "kept value");
  EXPECT_EQ(Attributes, NV | BS | RT);
  EXPECT_EQ(Get(u"Gone"), "<14>");
  EXPECT_EQ(Get(u"Deleted"), "<14>");
}

TEST_F(VariableTest, ADamagedStoreIsReportedAndSetAside) {
  BootWithStore();
  ASSERT_EQ(Set(u"Kept", NV | BS, "kept value"), EFI_SUCCESS);
  // Shut down before the file is read, so that the bytes taken are those a finished run leaves.
  PlatformShutdown();
  const std::string Path = StorePath();
  // The undamaged bytes. Each kind of damage is applied to a copy of them, so the damages do not
  // add up.
  const std::string Sound = [&] {
    std::ifstream In(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(In), {});
  }();

  struct DAMAGE {
    const char *What;
    std::function<std::string(std::string)> Apply;
  };
  // These damages lose "Kept": each one spoils the file as a whole or the last record, which is
  // the one that holds it.
  const DAMAGE kDamage[] = {
    {"empty", [](std::string) { return std::string(); }},
    {"cut short", [](std::string File) { return File.substr(0, File.size() - 3); }},
    {"header only", [](std::string File) { return File.substr(0, 48); }},
    {"flipped data byte", [](std::string File) { File[File.size() - 2] ^= 0x20; return File; }},
    {"flipped header byte", [](std::string File) { File.replace(20, 1, 1, char(File[20] ^ 1)); return File; }},
    {"not a store", [](std::string File) { return std::string(File.size(), 'Z'); }},
  };
  for (const DAMAGE &Each : kDamage) {
    {
      // The enclosing block closes the stream, so the damaged bytes are in the file before Boot
      // reads it.
      std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
      const std::string Damaged = Each.Apply(Sound);
      Out.write(Damaged.data(), Damaged.size());
    }
    PLATFORM_CONFIG Config;
    Config.VariableStorePath = Path;
    // Boot is enough here: the platform is down before the loop and again at the end of each
    // round.
    Boot(Config);
    EXPECT_NE(PlatformVariableStoreProblem(), "") << Each.What;
    EXPECT_EQ(Get(u"Kept"), "<14>") << Each.What;
    EXPECT_TRUE(std::filesystem::exists(Path + ".bad")) << Each.What;
    // The platform carries on with a sound, empty store.
    EXPECT_EQ(Set(u"New", NV | BS, "n"), EFI_SUCCESS);
    // A restart shows that the replacement store was written properly and is not reported again.
    PlatformShutdown();
    Boot(Config);
    EXPECT_EQ(PlatformVariableStoreProblem(), "") << Each.What;
    EXPECT_EQ(Get(u"New"), "n") << Each.What;
    PlatformShutdown();
  }
  // Leaves a running platform for TearDown to shut down.
  Boot();
}

// Reads the whole file before cutting it to Limit. A file that cannot be opened gives an empty
// string.
std::string Slurp(const std::string &Path, size_t Limit = std::string::npos) {
  std::ifstream In(Path, std::ios::binary);
  std::string Bytes(std::istreambuf_iterator<char>(In), {});
  return Bytes.substr(0, Limit);
}

void Spill(const std::string &Path, const std::string &Bytes) {
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the function returns.
  std::ofstream(Path, std::ios::binary | std::ios::trunc).write(Bytes.data(), std::streamsize(Bytes.size()));
}

// The records of a store file, and the file made again around changed records (sizes and
// CRCs right).
std::vector<std::string> Records(const std::string &File) {
  std::vector<std::string> Found;
  // Records follow the header without gaps, so the sizes in one record lead to the next. They are
  // used as they stand, so the file passed in must be undamaged.
  for (size_t At = sizeof(PLATFORM_VARIABLE_STORE_HEADER); At < File.size();) {
    PLATFORM_VARIABLE_RECORD Record;
    // Copied out because a record can start at an offset that is not aligned for the struct.
    std::memcpy(&Record, &File[At], sizeof(Record));
    const size_t Size = sizeof(Record) + Record.NameSize + Record.DataSize;
    Found.push_back(File.substr(At, Size));
    At += Size;
  }
  return Found;
}

std::string Sealed(const std::string &File, const std::vector<std::string> &Records) {
  std::string Body;
  for (const std::string &Each : Records) {
    Body += Each;
  }
  PLATFORM_VARIABLE_STORE_HEADER Header;
  // Starts from the original header, so the fields not set below keep their values.
  std::memcpy(&Header, File.data(), sizeof(Header));
  Header.RecordsSize = UINT32(Body.size());
  Header.RecordsCrc = PlatformCrc32(Body.data(), Body.size());
  // The header checksum is computed with its own field at zero, and after the other two fields are
  // set because it covers them.
  Header.HeaderCrc = 0;
  Header.HeaderCrc = PlatformCrc32(&Header, sizeof(Header));
  return std::string(reinterpret_cast<const char *>(&Header), sizeof(Header)) + Body;
}

// A store whose records still verify keeps them: the damage is reported, the file is set
// aside under a name of its own (an earlier one is never replaced) and a sound store follows.
TEST_F(VariableTest, ADamagedStoreKeepsEveryRecordThatVerifies) {
  BootWithStore();
  ASSERT_EQ(Set(u"First", NV | BS, "one"), EFI_SUCCESS);
  ASSERT_EQ(Set(u"Second", NV | BS | RT, "two"), EFI_SUCCESS);
  PlatformShutdown();
  const std::string Path = StorePath();
  const std::string Sound = Slurp(Path);
  const std::vector<std::string> Kept = Records(Sound);
  // The rows below index Kept[0] to Kept[3], with First at 2 and Second at 3, so the test stops
  // here if the count differs.
  ASSERT_EQ(Kept.size(), 4u);  // PlatformLang and Lang come first
  // The attributes are the first four bytes of a record.
  auto WithAttributes = [](std::string Record, UINT32 Attributes) {
    std::memcpy(&Record[0], &Attributes, sizeof(Attributes));
    return Record;
  };
  // The name size follows the attributes, at byte 4.
  auto WithNameSize = [](std::string Record, UINT32 Size) {
    std::memcpy(&Record[4], &Size, sizeof(Size));
    return Record;
  };
  // The first two rows damage the file around its records, so both values survive. The other three
  // are sealed again with right checksums, so the fault lies in a record. A name size of 0x10000
  // reaches far past the end of the file, which costs that record but not the ones before it.
  struct DAMAGE {
    const char *What;
    std::string File;
    const char *First;   // what each variable reads afterwards
    const char *Second;
  } const kDamage[] = {
    {"bytes after the records", Sound + "trailing junk", "one", "two"},
    {"header checksum", Sound.substr(0, 40) + char(Sound[40] ^ 1) + Sound.substr(41), "one", "two"},
    {"stored twice", Sealed(Sound, {Kept[0], Kept[1], Kept[2], Kept[3], Kept[2]}), "one", "two"},
    {"volatile record", Sealed(Sound, {Kept[0], Kept[1], WithAttributes(Kept[2], BS), Kept[3]}), "<14>", "two"},
    {"impossible sizes", Sealed(Sound, {Kept[0], Kept[1], Kept[2], WithNameSize(Kept[3], 0x10000)}), "one", "<14>"},
  };
  std::vector<std::string> SetAside;
  for (const DAMAGE &Each : kDamage) {
    Spill(Path, Each.File);
    BootWithStore();
    EXPECT_NE(PlatformVariableStoreProblem(), "") << Each.What;
    EXPECT_EQ(Get(u"First"), Each.First) << Each.What;
    EXPECT_EQ(Get(u"Second"), Each.Second) << Each.What;
    SetAside.push_back(Each.File);
    for (size_t Index = 0; Index < SetAside.size(); Index++) {
      // The first damaged file goes to ".bad", the second to ".bad.1" and the third to ".bad.2".
      // Going through the whole list in each round shows that earlier copies are still intact.
      const std::string Aside = Path + ".bad" + (Index == 0 ? "" : '.' + std::to_string(Index));
      EXPECT_EQ(Slurp(Aside), SetAside[Index]) << Each.What << ": " << Aside;
    }
    // What was kept is in a sound store now.
    BootWithStore();
    EXPECT_EQ(PlatformVariableStoreProblem(), "") << Each.What;
    EXPECT_EQ(Get(u"First"), Each.First) << Each.What;
    EXPECT_EQ(Get(u"Second"), Each.Second) << Each.What;
    PlatformShutdown();
    // Puts the sound store back while the platform is down, so the next row does not start from
    // the repaired one.
    Spill(Path, Sound);
  }

  // A file of 2 GiB is not read past what a store can hold.
  Spill(Path, Sound);
  // Extends the sound store to 2147483648 bytes; the added part reads as zeros and normally takes
  // no disk space.
  ASSERT_EQ(truncate(Path.c_str(), 2LL << 30), 0);
  BootWithStore();
  EXPECT_THAT(PlatformVariableStoreProblem(), ::testing::HasSubstr("bytes after the records"));
  EXPECT_EQ(Get(u"Second"), "two");
  // Five files were set aside in the loop, as ".bad" to ".bad.4", so this one is ".bad.5". It
  // keeps its full length.
  EXPECT_EQ(std::filesystem::file_size(Path + ".bad." + std::to_string(SetAside.size())), 2ULL << 30);
}

// A path that is no regular file is never moved or replaced, and a store that cannot be moved
// aside is never written over: the variables last for this boot only, and it is said so.
TEST_F(VariableTest, AStoreThatCannotBeSetAsideIsLeftAlone) {
  PlatformShutdown();
  StorePath();
  const std::string Folder = Directory + "/folder";
  std::filesystem::create_directory(Folder);
  Spill(Folder + "/mine.txt", "the user's file");
  PLATFORM_CONFIG Config;
  Config.VariableStorePath = Folder;
  Boot(Config);
  EXPECT_THAT(PlatformVariableStoreProblem(), ::testing::HasSubstr("not a regular file"));
  // Writes still succeed, but the variable is held in memory and has no file behind it.
  EXPECT_EQ(Set(u"Memory", NV | BS, "m"), EFI_SUCCESS);
  EXPECT_EQ(Get(u"Memory"), "m");
  PlatformShutdown();
  EXPECT_TRUE(std::filesystem::is_directory(Folder));
  // Checked after the shutdown, so a write made while stopping would show up too.
  EXPECT_EQ(Slurp(Folder + "/mine.txt"), "the user's file");
  EXPECT_FALSE(std::filesystem::exists(Folder + ".bad"));

  // Under a name whose ".bad" is too long for the file system the damaged store cannot move.
  Config.VariableStorePath = StorePath();
  Boot(Config);
  ASSERT_EQ(Set(u"Kept", NV | BS, "k"), EFI_SUCCESS);
  PlatformShutdown();
  // Bytes after the records are damage that leaves the records readable, so "Kept" can still be
  // loaded below.
  const std::string Damaged = Slurp(StorePath()) + "junk";
  // The name is 250 + 4 = 254 bytes, within the usual limit of 255, but ".bad" makes it 258.
  Config.VariableStorePath = Directory + "/" + std::string(250, 'v') + ".bin";
  Spill(Config.VariableStorePath, Damaged);
  Boot(Config);
  EXPECT_THAT(PlatformVariableStoreProblem(), ::testing::HasSubstr("cannot be moved aside"));
  EXPECT_EQ(Get(u"Kept"), "k");
  EXPECT_EQ(Set(u"Later", NV | BS, "l"), EFI_SUCCESS);
  PlatformShutdown();
  // Byte for byte the same, so neither the later Set nor the shutdown wrote to the file.
  EXPECT_EQ(Slurp(Config.VariableStorePath), Damaged);
  Boot();
}

// Gives a different name for each index below 26 * 26 = 676: 0 is "FillerAa", 26 is "FillerAb" and
// 199 is "FillerRh".
std::u16string FillerName(int Index) {
  return u"Filler" + std::u16string(1, char16_t(u'A' + Index % 26)) + std::u16string(1, char16_t(u'a' + Index / 26));
}

// A child rewrites a variable in a large store as fast as it can and is killed at random
// moments; the store must always load, holding the old value or the new one intact.
TEST_F(VariableTest, AKillDuringAWriteLeavesTheOldOrTheNewStore) {
  PlatformShutdown();
  const std::string Path = StorePath();
  PLATFORM_CONFIG Config;
  Config.VariableStorePath = Path;
  // Room for 200 fillers of 4000 bytes, 800000 in all, plus their headers and names and the
  // counter. The bulk makes a rewrite take longer, so a kill is more likely to land inside one.
  Config.VariableStoreSize = 1024 * 1024;
  constexpr int kFillers = 200;
  constexpr size_t kValueSize = 4000;
  {
    Boot(Config);
    for (int I = 0; I < kFillers; I++) {
      ASSERT_EQ(Set(FillerName(I).c_str(), NV | BS, std::string(kValueSize, char('a' + I % 26))), EFI_SUCCESS);
    }
    // The parent's platform is down before the fork, so the child boots one of its own and the two
    // never use the file together.
    PlatformShutdown();
  }
  // A fixed seed repeats the sequence of delays, though where each kill lands still depends on
  // timing.
  std::mt19937 Random(12345);
  UINT32 Highest = 0;
  int KilledMidWrite = 0;  // rounds that left a half-written temporary file behind
  // At least eight kills, and on until two of them landed in the middle of a write.
  for (int Round = 0; Round < 8 || (KilledMidWrite < 2 && Round < 40); Round++) {
    int Ready[2];
    ASSERT_EQ(pipe(Ready), 0);
    const pid_t Child = fork();
    ASSERT_GE(Child, 0);
    if (Child == 0) {
      Boot(Config);
      // Has no exit: the child writes rising numbers until it is killed. Starting above Highest
      // makes this round's values different from the stored one.
      for (UINT32 Value = Highest + 1;; Value++) {
        std::string Data(kValueSize, '\0');
        // Fills the value with 1000 copies of the same four-byte number, so a mix of an old and a
        // new value can be recognised.
        for (size_t At = 0; At < Data.size(); At += sizeof(Value)) {
          std::memcpy(&Data[At], &Value, sizeof(Value));
        }
        Set(u"Counter", NV | BS, Data);
        if (Value == Highest + 1) {
          (void)!write(Ready[1], "r", 1);  // one value is down; the kill may come from now on
        }
      }
    }
    // With the parent's write end closed, the read below returns 0 instead of hanging if the child
    // dies before it signals.
    close(Ready[1]);
    char Byte = 0;
    ASSERT_EQ(read(Ready[0], &Byte, 1), 1);
    close(Ready[0]);
    usleep(Random() % 30000);
    // SIGKILL cannot be caught, so the child has no chance to finish the write or tidy up.
    kill(Child, SIGKILL);
    int Status = 0;
    // Waits until the child is gone, so the files no longer change when they are examined.
    waitpid(Child, &Status, 0);
    ASSERT_TRUE(WIFSIGNALED(Status));
    // Looked at before Boot, which may change what lies beside the store. The bool adds 0 or 1.
    KilledMidWrite += std::filesystem::exists(Path + ".tmp");

    Boot(Config);
    ASSERT_EQ(PlatformVariableStoreProblem(), "") << "round " << Round;
    const std::string Counter = Get(u"Counter");
    ASSERT_EQ(Counter.size(), kValueSize) << "round " << Round;
    UINT32 Value = 0;
    std::memcpy(&Value, Counter.data(), sizeof(Value));
    // Compares every copy with the first one; a difference means parts of two writes were mixed.
    for (size_t At = 0; At < Counter.size(); At += sizeof(Value)) {
      ASSERT_EQ(std::memcmp(&Counter[At], &Value, sizeof(Value)), 0) << "torn value in round " << Round;
    }
    // The child signalled after Highest + 1 was stored, so the surviving value must be at least
    // that.
    EXPECT_GT(Value, Highest) << "round " << Round;
    Highest = Value;
    // Samples the fillers 0, 37, 74, 111, 148 and 185, which the child never wrote itself.
    for (int I = 0; I < kFillers; I += 37) {
      // A plain comparison, so a failure prints the index and not two strings of 4000 bytes.
      EXPECT_TRUE(Get(FillerName(I).c_str()) == std::string(kValueSize, char('a' + I % 26))) << I;
    }
    PlatformShutdown();
  }
  // Without a kill in the middle of a write, the rounds would not have tested what this test is
  // for.
  EXPECT_GT(KilledMidWrite, 0);
  Boot();
}

}  // namespace
