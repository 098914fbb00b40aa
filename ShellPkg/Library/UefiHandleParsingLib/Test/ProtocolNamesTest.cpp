// Protocol names: the built-in table read both ways for every row, its shared GUIDs and
// names, the run-time registry (in every language of the package, and kept whole when pool
// runs out), and the string package that may fail to register.
#include <gmock/gmock.h>

#include <Library/BaseLib.h>
#include <Library/HiiLib.h>
#include <Protocol/AdapterInformation.h>
#include <Protocol/BlockIo.h>
#include <Protocol/ComponentName2.h>
#include <Protocol/DevicePath.h>
#include <Protocol/DevicePathToText.h>
#include <Protocol/DiskIo.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/DriverConfiguration.h>
#include <Protocol/DriverDiagnostics.h>
#include <Protocol/HiiDatabase.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/Shell.h>
#include <Protocol/ShellDynamicCommand.h>
#include <Protocol/ShellParameters.h>
#include <Protocol/SimpleFileSystem.h>
#include <Protocol/SimpleNetwork.h>
#include <Protocol/SimpleTextIn.h>
#include <Protocol/SimpleTextInEx.h>
#include <Protocol/SimpleTextOut.h>
#include <Protocol/UnicodeCollation.h>

#include <cstring>
#include <set>

#include "../HandleParsingInternal.h"
#include "HandleParsingFixture.h"
#include "Platform/Core/Memory.h"
#include "Platform/Host/HostAssert.h"

namespace {

// Upper-case text form, which serves as a map key and makes failures readable. It needs 36
// characters and a terminator, so 40 bytes are enough.
std::string GuidText(const EFI_GUID &Guid) {
  char Text[40];
  std::snprintf(Text, sizeof(Text), "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", Guid.Data1, Guid.Data2,
                Guid.Data3, Guid.Data4[0], Guid.Data4[1], Guid.Data4[2], Guid.Data4[3], Guid.Data4[4], Guid.Data4[5],
                Guid.Data4[6], Guid.Data4[7]);
  return Text;
}

class ProtocolNamesTest : public HandleParsingTest {
 protected:
  // Goes through the public lookup with no language given. A GUID without a name comes back as
  // "<null>".
  std::string NameOf(const EFI_GUID &Guid) { return Narrow(Take(GetProtocolNameForGuid(&Guid, nullptr))); }
  const EFI_GUID *GuidOf(const CHAR16 *Name, const CHAR8 *Language = nullptr) {
    // The starting value is deliberately not null, so a null from this helper means that the
    // lookup failed or itself stored null, not that the variable was left untouched.
    EFI_GUID *Guid = reinterpret_cast<EFI_GUID *>(1);
    return FindGuidByProtocolName(Name, Language, &Guid) == EFI_SUCCESS ? Guid : nullptr;
  }
};

// Must stay absent from the built-in table: the tests below expect it to have no name until they
// register one.
constexpr EFI_GUID kUnknown = {0x0BADC0DE, 0x1234, 0x4567, {0x89, 0xAB, 0xCD, 0xEF, 0, 1, 2, 3}};

// Every row resolves both ways; the only GUIDs that two rows share are those of the listed
// pairs, and the only shared name is Pcd.
TEST_F(ProtocolNamesTest, EveryRowBothWaysAndOnlyTheListedSharing) {
  // Both maps are filled with emplace, which leaves an existing entry alone. They therefore hold
  // the first row for a GUID or a name, which is the row the lookups must prefer.
  std::map<std::string, std::string> FirstNameOfGuid;  // GUID text -> name of its first row
  std::map<std::string, std::string> FirstGuidOfName;
  std::set<std::pair<std::string, std::string>> SharedGuids;
  const GUID_NAME_RECORD *Table = ProtocolNameTable();
  for (UINTN Index = 0; Index < ProtocolNameTableCount(); Index++) {
    // Reads the name straight from the string package by its id, so that the expected value does
    // not come from the lookup being tested.
    const std::string Name = Narrow(Take(HiiFetchString(EnsureHandleParsingStrings(), Table[Index].NameStringId,
                                                        nullptr)));
    const std::string Guid = GuidText(*Table[Index].Guid);
    // On a repeated GUID, It points to the earlier entry. For the two shell environment rows, the
    // second insert fails, It->second is "ShellEnvironment2", and the pair recorded is
    // ("ShellEnvironment2", "ShellEnvironment").
    auto [It, New] = FirstNameOfGuid.emplace(Guid, Name);
    if (!New) {
      SharedGuids.emplace(It->second, Name);
    }
    FirstGuidOfName.emplace(Name, Guid);
    // For a repeated GUID the expected name is that of the earlier row, not of the row at Index.
    EXPECT_EQ(NameOf(*Table[Index].Guid), FirstNameOfGuid[Guid]) << Guid;
    const std::u16string Wide(Name.begin(), Name.end());
    const EFI_GUID *Found = GuidOf(Wide.c_str());
    ASSERT_NE(Found, nullptr) << Name;
    EXPECT_EQ(GuidText(*Found), FirstGuidOfName[Name]) << Name;
  }
  // With one name used by two rows, the distinct names number one less than the rows. Another
  // repeated name would lower the count and fail here.
  EXPECT_EQ(FirstGuidOfName.size(), ProtocolNameTableCount() - 1) << "one name shared: Pcd";
  for (const auto &[First, Second] : SharedGuids) {
    // Order matters in these pairs: First is the name from the earlier table row. rfind with
    // position 0 is a prefix test, so an "Smm" row must come before its "Mm" twin.
    const bool Listed = (First == "ShellEnvironment2" && Second == "ShellEnvironment") ||
                        (First == "FirmwareVolumeBlock" && Second == "FirmwareVolumeBlock2") ||
                        (First.rfind("Smm", 0) == 0 && Second.rfind("Mm", 0) == 0) ||
                        (First == "DxeSmmReadyToLock" && Second == "DxeMmReadyToLock");
    EXPECT_TRUE(Listed) << First << " and " << Second;
  }
  // Fixes the number of distinct pairs, so adding or dropping a shared row needs a change here
  // even when its names fit the patterns above.
  EXPECT_EQ(SharedGuids.size(), 23u);
}

// The table's GUIDs against the protocol headers, which were written separately.
TEST_F(ProtocolNamesTest, AgreesWithTheProtocolHeaders) {
  // A mistyped digit in either place makes the lookup miss or find another row. Walking the table
  // alone cannot show this, because it compares the table with itself.
  const struct {
    const EFI_GUID *Guid;
    const char *Name;
  } Cases[] = {
    {&gEfiLoadedImageProtocolGuid, "LoadedImage"},
    {&gEfiLoadedImageDevicePathProtocolGuid, "ImageDevicePath"},
    {&gEfiDevicePathProtocolGuid, "DevicePath"},
    {&gEfiDevicePathToTextProtocolGuid, "DevicePathToText"},
    {&gEfiDriverBindingProtocolGuid, "DriverBinding"},
    {&gEfiComponentName2ProtocolGuid, "ComponentName2"},
    {&gEfiDriverConfigurationProtocolGuid, "DriverConfiguration"},
    {&gEfiDriverConfiguration2ProtocolGuid, "DriverConfiguration2"},
    {&gEfiDriverDiagnosticsProtocolGuid, "DriverDiagnostics"},
    {&gEfiDriverDiagnostics2ProtocolGuid, "DriverDiagnostics2"},
    {&gEfiSimpleTextInProtocolGuid, "SimpleTextIn"},
    {&gEfiSimpleTextInputExProtocolGuid, "SimpleTextInEx"},
    {&gEfiSimpleTextOutProtocolGuid, "SimpleTextOut"},
    {&gEfiSimpleFileSystemProtocolGuid, "SimpleFileSystem"},
    {&gEfiBlockIoProtocolGuid, "BlockIO"},
    {&gEfiDiskIoProtocolGuid, "DiskIO"},
    {&gEfiUnicodeCollation2ProtocolGuid, "UnicodeCollation2"},
    {&gEfiSimpleNetworkProtocolGuid, "SimpleNetwork"},
    {&gEfiAdapterInformationProtocolGuid, "AdapterInfo"},
    {&gEfiHiiDatabaseProtocolGuid, "HIIDatabase"},
    {&gEfiGlobalVariableGuid, "EFIGlobalVariable"},
    {&gEfiShellProtocolGuid, "Shell"},
    {&gEfiShellParametersProtocolGuid, "ShellParameters"},
    {&gEfiShellDynamicCommandProtocolGuid, "ShellDynamicCommand"},
  };
  for (const auto &Case : Cases) {
    EXPECT_EQ(NameOf(*Case.Guid), Case.Name) << GuidText(*Case.Guid);
  }
}

TEST_F(ProtocolNamesTest, SharedGuidsAndNamesResolveToTheFirstRow) {
  EXPECT_EQ(NameOf(gEfiDevicePathProtocolGuid), "DevicePath");
  // Name to GUID and back is not a round trip for a shared GUID: "ShellEnvironment" finds its
  // GUID, but that GUID belongs first to "ShellEnvironment2".
  const EFI_GUID *Environment = GuidOf(u"ShellEnvironment");
  ASSERT_NE(Environment, nullptr);
  EXPECT_EQ(GuidText(*Environment), "47C7B221-C42A-11D2-8E57-00A0C969723B");
  EXPECT_EQ(NameOf(*Environment), "ShellEnvironment2");
  // The name lookup ignores case, and all three spellings must settle on the same one of the two
  // rows called Pcd.
  for (const CHAR16 *Spelling : {u"Pcd", u"PCD", u"pcd"}) {
    const EFI_GUID *Pcd = GuidOf(Spelling);
    ASSERT_NE(Pcd, nullptr);
    EXPECT_EQ(GuidText(*Pcd), "11B34006-D85B-4D0A-A290-D5A571310EF7");
  }
  // The GUID of the other Pcd row. It still resolves to its name, though the name leads to the
  // first row's GUID.
  constexpr EFI_GUID PiPcd = {0x13A3F0F6, 0x264A, 0x3EF0, {0xF2, 0xE0, 0xDE, 0xC5, 0x12, 0x34, 0x2F, 0x34}};
  EXPECT_EQ(NameOf(PiPcd), "Pcd");
  EXPECT_EQ(NameOf(kUnknown), "<null>");
  EXPECT_EQ(GuidOf(u"NoSuchProtocol"), nullptr);
  EXPECT_EQ(GuidOf(nullptr), nullptr);
  // Compares the raw pointer instead of going through Take, so this checks for a null result and
  // not for the text "<null>".
  EXPECT_EQ(DumpProtocolInfo(PlatformFirmwareImageHandle(), &gEfiDriverBindingProtocolGuid, TRUE), nullptr);
}

TEST_F(ProtocolNamesTest, RegisteredNamesInEveryLanguage) {
  // A second display language and a UEFI keyword language, which gets no name.
  EFI_HII_HANDLE Package = EnsureHandleParsingStrings();
  // These strings bring the two languages into the package. This has to precede the registration,
  // which adds the new name in the languages the package has at that moment.
  for (const CHAR8 *Language : {"fr-FR", "x-UEFI-ns"}) {
    EFI_STRING_ID Id = 0;
    ASSERT_EQ(gHiiStringService->NewString(gHiiStringService, Package, &Id, Language, nullptr, u"x", nullptr),
              EFI_SUCCESS);
  }
  // With no buffer the call reports the needed count, in GUIDs and not in bytes. Before any
  // registration that is the number of table rows.
  UINTN Count = 0;
  EXPECT_EQ(CopyKnownProtocolGuids(nullptr, &Count), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Count, ProtocolNameTableCount());

  // A GUID that already has a name is refused, whether the name is built in, as here, or was
  // registered earlier, as with "MyWidget2" below. The first name stays.
  EXPECT_EQ(RegisterProtocolGuidName(&gEfiBlockIoProtocolGuid, u"Blocks"), EFI_ACCESS_DENIED);
  EXPECT_EQ(RegisterProtocolGuidName(&kUnknown, nullptr), EFI_INVALID_PARAMETER);
  ASSERT_EQ(RegisterProtocolGuidName(&kUnknown, u"MyWidget"), EFI_SUCCESS);
  EXPECT_EQ(RegisterProtocolGuidName(&kUnknown, u"MyWidget2"), EFI_ACCESS_DENIED);

  for (const CHAR8 *Language : {"en-US", "fr-FR"}) {
    EXPECT_EQ(Take(GetProtocolNameForGuid(&kUnknown, Language)), u"MyWidget") << Language;
    // Compares pointers, not contents: the lookup must hand back the GUID held by the registry's
    // own record. The lower-case spelling shows that registered names ignore case as well.
    EXPECT_EQ(GuidOf(u"mywidget", Language), FindGuidNameRecord(&kUnknown)->Guid) << Language;
  }
  const EFI_STRING_ID Id = FindGuidNameRecord(&kUnknown)->NameStringId;
  // Zero-filled so that it is a valid empty string if GetString fails. Its status is dropped
  // because a failure and a different text are equally acceptable.
  CHAR16 Keyword[32] = {};
  UINTN Size = sizeof(Keyword);
  (void)gHiiStringService->GetString(gHiiStringService, "x-UEFI-ns", Package, Id, Keyword, &Size, nullptr);
  EXPECT_NE(std::u16string(Keyword), u"MyWidget") << "no name in a UEFI keyword language";

  Count = 0;
  EXPECT_EQ(CopyKnownProtocolGuids(nullptr, &Count), EFI_BUFFER_TOO_SMALL);
  ASSERT_EQ(Count, ProtocolNameTableCount() + 1);
  std::vector<EFI_GUID> Guids(Count);
  // The table rows come first, in table order, and registered GUIDs follow, which is why the first
  // and last entries are checked below.
  ASSERT_EQ(CopyKnownProtocolGuids(Guids.data(), &Count), EFI_SUCCESS);
  EXPECT_EQ(GuidText(Guids[0]), GuidText(gEfiLoadedImageProtocolGuid));
  EXPECT_EQ(GuidText(Guids.back()), GuidText(kUnknown));
}

// Pool that runs out while the list grows keeps every earlier registration.
EFI_ALLOCATE_POOL mRealAllocatePool;
// The one request size, in bytes, that the hook below refuses; other sizes pass to the real
// service. This picks out a single allocation without counting calls.
UINTN mFailSize;
EFI_STATUS EFIAPI FailingAllocatePool(EFI_MEMORY_TYPE Type, UINTN Size, VOID **Buffer) {
  return Size == mFailSize ? EFI_OUT_OF_RESOURCES : mRealAllocatePool(Type, Size, Buffer);
}

TEST_F(ProtocolNamesTest, AFailedGrowKeepsTheEarlierNames) {
  constexpr EFI_GUID Second = {0x0BADC0DE, 0x1234, 0x4567, {0x89, 0xAB, 0xCD, 0xEF, 0, 1, 2, 4}};
  ASSERT_EQ(RegisterProtocolGuidName(&kUnknown, u"First"), EFI_SUCCESS);
  mRealAllocatePool = Bs->AllocatePool;
  // One record is registered, so the next registration grows the list to two. The match is exact:
  // if the list ever grows in larger steps, the hook will no longer hit it and this size must
  // change too.
  mFailSize = 2 * sizeof(GUID_NAME_RECORD);
  // The real pointer and the size are set before the hook goes in, because the hook uses both on
  // its first call.
  Bs->AllocatePool = FailingAllocatePool;
  const UINTN Outstanding = PlatformOutstandingAllocations(nullptr).Allocations.size();
  EXPECT_EQ(RegisterProtocolGuidName(&Second, u"Second"), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(PlatformOutstandingAllocations(nullptr).Allocations.size(), Outstanding) << "the GUID copy is freed";
  // Put back before the lookups, so that they and the second attempt run with a working pool.
  Bs->AllocatePool = mRealAllocatePool;
  EXPECT_EQ(NameOf(kUnknown), "First");
  EXPECT_EQ(NameOf(Second), "<null>");
  // The same GUID can be registered after the failure. Had the failed attempt left a record
  // behind, this would return EFI_ACCESS_DENIED.
  ASSERT_EQ(RegisterProtocolGuidName(&Second, u"Second"), EFI_SUCCESS);
  EXPECT_EQ(NameOf(Second), "Second");
}

// A package the database refuses leaves every GUID without a name, reported by status.
EFI_HII_DATABASE_NEW_PACK mRealNewPackageList;
EFI_STATUS EFIAPI RefusePackageList(const EFI_HII_DATABASE_PROTOCOL *, const EFI_HII_PACKAGE_LIST_HEADER *,
                                    EFI_HANDLE, EFI_HII_HANDLE *) {
  return EFI_OUT_OF_RESOURCES;
}

TEST_F(ProtocolNamesTest, ARefusedPackageGivesNoNamesAndNoAssertion) {
  // The service table is shared, so the real entry is saved and put back below. The refusal
  // matters only while the package is not yet registered; after that, names would be found without
  // calling NewPackageList.
  mRealNewPackageList = gHiiDatabaseService->NewPackageList;
  gHiiDatabaseService->NewPackageList = RefusePackageList;
  {
    // Covers both lookups and the registration while the package is refused. The lookups show the
    // failure as no result, and the registration returns the status of the refusal.
    ScopedAssertCapture Capture;
    EXPECT_EQ(NameOf(gEfiDevicePathProtocolGuid), "<null>");
    EXPECT_EQ(GuidOf(u"DevicePath"), nullptr);
    EXPECT_EQ(RegisterProtocolGuidName(&kUnknown, u"MyWidget"), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(Capture.Count(), 0u);
  }
  gHiiDatabaseService->NewPackageList = mRealNewPackageList;
  // The failure is not remembered: the next lookup tries to register the package again and then
  // finds the name.
  EXPECT_EQ(NameOf(gEfiDevicePathProtocolGuid), "DevicePath") << "registered on the next use";
}

}  // namespace
