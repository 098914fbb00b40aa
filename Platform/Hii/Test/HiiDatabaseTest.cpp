// The HII database and string protocols: package lists per handle (export, list, update,
// remove, notify) and the string rules (exact languages, sizes, new and changed strings).
#include <gtest/gtest.h>

#include <Protocol/DevicePath.h>

#include <tuple>

#include "Hii.h"
#include "TestPackages.h"
#include "Platform/Core/SystemTable.h"

// EDK II library code refers to this symbol by its C name, and the module build normally supplies
// it. The linkage specification also makes it visible outside this file, which a plain const would
// not be.
extern "C" const CHAR8 gEfiCallerBaseName[] = "HiiTest";

namespace {

// kListA and kListB name whole package lists; kVendor1 and kVendor2 name GUID packages inside a
// list.
constexpr EFI_GUID kListA = {0x1C3D5E7F, 0x2A4B, 0x4C6D, {0x8E, 0x9F, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB}};
constexpr EFI_GUID kListB = {0x9B8A7C6D, 0x5E4F, 0x4321, {0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5, 0x06, 0x17}};
constexpr EFI_GUID kVendor1 = {0x11111111, 0x2222, 0x4333, {0x84, 0x44, 0x55, 0x55, 0x66, 0x66, 0x77, 0x77}};
constexpr EFI_GUID kVendor2 = {0x88888888, 0x9999, 0x4AAA, {0x8B, 0xBB, 0xCC, 0xCC, 0xDD, 0xDD, 0xEE, 0xEE}};

// The payload byte lies behind the 4-byte package header and the 16-byte GUID, at offset 20, where
// Record reads it to tell two packages of the same GUID apart.
BYTES GuidPackage(const EFI_GUID &Guid, UINT8 Payload) {
  BYTES Body;
  Body.Guid(Guid).U8(Payload);
  return Package(EFI_HII_PACKAGE_TYPE_GUID, Body);
}

BYTES FormPackage() {
  BYTES Body;
  Body.Raw({0x0E, 0xA7, 0x00, 0x00});  // opaque to the database
  return Package(EFI_HII_PACKAGE_FORMS, Body);
}

// A hardware vendor node and the end node.
const UINT8 kDriverPath[] = {0x01, 0x04, 0x14, 0x00, 0x61, 0x4C, 0x0F, 0x6A, 0x37, 0x0B, 0x52, 0x4E,
                             0x9D, 0x12, 0x3C, 0x55, 0x8A, 0x71, 0x04, 0xE9, 0x7F, 0xFF, 0x04, 0x00};

// Each test starts from a newly installed database. The helpers turn the calls that report a size
// first into plain values, and the expected failures into texts or empty lists that can be
// compared directly.
class HiiDatabaseTest : public testing::Test {
 protected:
  void SetUp() override {
    PlatformInit();
    ASSERT_EQ(PlatformInstallHii(), EFI_SUCCESS);
    Db = PlatformHiiDatabase();
    Str = PlatformHiiString();
  }
  void TearDown() override { PlatformShutdown(); }

  // Asks for the size, then fetches the bytes. A null Handle exports all lists one after another.
  // Export notifications can fire here, which the notify test makes use of.
  std::vector<UINT8> Export(EFI_HII_HANDLE Handle) {
    UINTN Size = 0;
    const EFI_STATUS Probe = Db->ExportPackageLists(Db, Handle, &Size, nullptr);
    // Success with size 0 is accepted as well, for an export that has nothing to give.
    EXPECT_TRUE(Probe == EFI_BUFFER_TOO_SMALL || (Probe == EFI_SUCCESS && Size == 0));
    std::vector<UINT8> Out(Size);
    EXPECT_EQ(Db->ExportPackageLists(Db, Handle, &Size, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(Out.data())),
              EFI_SUCCESS);
    return Out;
  }

  // Any first answer other than "too small" gives an empty vector, so a failed call and a type
  // without lists look alike here. Tests that care about the status call the protocol directly.
  std::vector<EFI_HII_HANDLE> List(UINT8 Type, const EFI_GUID *Guid = nullptr) {
    UINTN Size = 0;
    // Only its address is needed: a null array is refused as an argument, and with size 0 there is
    // no room to store a handle.
    EFI_HII_HANDLE Probe;
    if (Db->ListPackageLists(Db, Type, Guid, &Size, &Probe) != EFI_BUFFER_TOO_SMALL) {
      return {};
    }
    std::vector<EFI_HII_HANDLE> Handles(Size / sizeof(EFI_HII_HANDLE));
    EXPECT_EQ(Db->ListPackageLists(Db, Type, Guid, &Size, Handles.data()), EFI_SUCCESS);
    return Handles;
  }

  std::string Languages(EFI_HII_HANDLE Handle) {
    UINTN Size = 0;
    // Serves as an address that is not null, because a null buffer is refused even when only the
    // size is wanted.
    CHAR8 Probe;
    if (Str->GetLanguages(Str, Handle, &Probe, &Size) != EFI_BUFFER_TOO_SMALL) {
      return "<none>";
    }
    std::string Out(Size, '?');
    EXPECT_EQ(Str->GetLanguages(Str, Handle, Out.data(), &Size), EFI_SUCCESS);
    // The size counts the terminator, which a std::string must not hold as a character:
    // "fr-FR;en-US" reports 12 bytes and keeps 11.
    Out.resize(Size - 1);
    return Out;
  }

  // A failure gives "<error>", which keeps it apart from the empty text. That difference matters
  // for NewString, where an id can be present with an empty text or missing altogether.
  std::u16string Text(EFI_HII_HANDLE Handle, const char *Language, EFI_STRING_ID Id) {
    std::u16string Out;
    EFI_STATUS Status = GetText(Handle, Language, Id, &Out);
    return EFI_ERROR(Status) ? u"<error>" : Out;
  }

  EFI_HII_DATABASE_PROTOCOL *Db = nullptr;
  EFI_HII_STRING_PROTOCOL *Str = nullptr;
};

TEST_F(HiiDatabaseTest, KeepsEachListAndExportsItAsRegistered) {
  // Three package types in one list, so the export has to keep both the order and the bytes,
  // including the ones the database does not interpret.
  const BYTES ListA = PackageList(kListA, {SimpleStrings("en-US", {u"English", u"Hello"}), GuidPackage(kVendor1, 1),
                                           FormPackage()});
  EFI_HANDLE Driver = nullptr;
  // The handle carries its device path before the list is registered under it, as the expected
  // export of B holds that path.
  ASSERT_EQ(PlatformBootServices()->InstallProtocolInterface(&Driver, &gEfiDevicePathProtocolGuid,
                                                             EFI_NATIVE_INTERFACE, const_cast<UINT8 *>(kDriverPath)),
            EFI_SUCCESS);
  const BYTES ListB = PackageList(kListB, {SimpleStrings("fr-FR", {u"Fran\u00E7ais"})});
  EFI_HII_HANDLE A = nullptr;
  EFI_HII_HANDLE B = nullptr;
  ASSERT_EQ(Register(ListA, &A), EFI_SUCCESS);
  ASSERT_EQ(Register(ListB, &B, Driver), EFI_SUCCESS);
  ASSERT_TRUE(A != nullptr && B != nullptr && A != B);

  EXPECT_EQ(Export(A), ListA.Data);
  // The driver's device path comes along as a device-path package at the end of its list.
  BYTES DevicePath;
  DevicePath.Data.assign(kDriverPath, kDriverPath + sizeof(kDriverPath));
  const BYTES ExpectedB =
      PackageList(kListB, {SimpleStrings("fr-FR", {u"Fran\u00E7ais"}), Package(EFI_HII_PACKAGE_DEVICE_PATH, DevicePath)});
  EXPECT_EQ(Export(B), ExpectedB.Data);
  // A null handle gives the lists in the order of their registration, with nothing in between.
  std::vector<UINT8> Both = ListA.Data;
  Both.insert(Both.end(), ExpectedB.Data.begin(), ExpectedB.Data.end());
  EXPECT_EQ(Export(nullptr), Both);

  // Ten bytes are too few. The call has to report the full size and not just fail, as callers
  // allocate from it.
  UINTN Size = 10;
  EXPECT_EQ(Db->ExportPackageLists(Db, A, &Size, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(Both.data())),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, ListA.Size());
  EXPECT_EQ(Db->ExportPackageLists(Db, A, nullptr, nullptr), EFI_INVALID_PARAMETER);
  // Size now holds the size of the list, and a null buffer is only allowed with size 0. The next
  // call shows that this check comes before the handle is looked up; with size 0 the unknown
  // handle is what gets reported.
  EXPECT_EQ(Db->ExportPackageLists(Db, A, &Size, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Db->ExportPackageLists(Db, reinterpret_cast<EFI_HII_HANDLE>(0x1234), &Size, nullptr),
            EFI_INVALID_PARAMETER);
  Size = 0;
  EXPECT_EQ(Db->ExportPackageLists(Db, reinterpret_cast<EFI_HII_HANDLE>(0x1234), &Size, nullptr), EFI_NOT_FOUND);

  // A value that is not null shows that the call stores null for a list registered without a
  // driver.
  EFI_HANDLE Owner = reinterpret_cast<EFI_HANDLE>(1);
  EXPECT_EQ(Db->GetPackageListHandle(Db, A, &Owner), EFI_SUCCESS);
  EXPECT_EQ(Owner, nullptr);
  EXPECT_EQ(Db->GetPackageListHandle(Db, B, &Owner), EFI_SUCCESS);
  EXPECT_EQ(Owner, Driver);
  EXPECT_EQ(Db->GetPackageListHandle(Db, B, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Db->GetPackageListHandle(Db, reinterpret_cast<EFI_HII_HANDLE>(0x1234), &Owner), EFI_NOT_FOUND);

  // From here on A is a stale value. Each call has to find it missing from the database, and the
  // list of B must be unaffected.
  EXPECT_EQ(Db->RemovePackageList(Db, A), EFI_SUCCESS);
  EXPECT_EQ(Db->RemovePackageList(Db, A), EFI_NOT_FOUND);
  EXPECT_EQ(Languages(A), "<none>");
  EXPECT_EQ(Export(nullptr), ExpectedB.Data);
}

// The handles come back in the order of registration, and a list appears once however many
// packages it holds.
TEST_F(HiiDatabaseTest, ListsTheListsHoldingAPackageType) {
  EFI_HII_HANDLE A = nullptr;
  EFI_HII_HANDLE B = nullptr;
  ASSERT_EQ(Register(PackageList(kListA, {SimpleStrings("en-US", {u"English"}), GuidPackage(kVendor1, 1),
                                          FormPackage()}),
                     &A),
            EFI_SUCCESS);
  ASSERT_EQ(Register(PackageList(kListB, {SimpleStrings("fr-FR", {u"Fran\u00E7ais"})}), &B), EFI_SUCCESS);

  using HANDLES = std::vector<EFI_HII_HANDLE>;
  EXPECT_EQ(List(EFI_HII_PACKAGE_TYPE_ALL), (HANDLES{A, B}));
  EXPECT_EQ(List(EFI_HII_PACKAGE_STRINGS), (HANDLES{A, B}));
  EXPECT_EQ(List(EFI_HII_PACKAGE_FORMS), HANDLES{A});
  EXPECT_EQ(List(EFI_HII_PACKAGE_TYPE_GUID, &kVendor1), HANDLES{A});

  UINTN Size = 0;
  EFI_HII_HANDLE One = nullptr;
  // No match is reported as not found even though the size is 0, so a caller can tell it from a
  // buffer that is too small.
  EXPECT_EQ(Db->ListPackageLists(Db, EFI_HII_PACKAGE_TYPE_GUID, &kVendor2, &Size, &One), EFI_NOT_FOUND);
  EXPECT_EQ(Db->ListPackageLists(Db, EFI_HII_PACKAGE_DEVICE_PATH, nullptr, &Size, &One), EFI_NOT_FOUND);
  // There is room for one handle where two match. The size that comes back is in bytes, not in
  // handles.
  Size = sizeof(One);
  EXPECT_EQ(Db->ListPackageLists(Db, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &Size, &One), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 2 * sizeof(EFI_HII_HANDLE));
  EXPECT_EQ(Db->ListPackageLists(Db, EFI_HII_PACKAGE_TYPE_ALL, nullptr, nullptr, &One), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Db->ListPackageLists(Db, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &Size, nullptr), EFI_INVALID_PARAMETER);
  // The GUID type needs a GUID to search for, and the other types must not be given one; both
  // mistakes are argument errors.
  EXPECT_EQ(Db->ListPackageLists(Db, EFI_HII_PACKAGE_TYPE_GUID, nullptr, &Size, &One), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Db->ListPackageLists(Db, EFI_HII_PACKAGE_STRINGS, &kVendor1, &Size, &One), EFI_INVALID_PARAMETER);
}

// String packages and GUID packages are replaced differently: a GUID package only gives way to one
// with the same GUID, so the package of kVendor2 stays although the update brings another GUID
// package.
TEST_F(HiiDatabaseTest, UpdateReplacesThePackagesOfTheTypesItBrings) {
  EFI_HII_HANDLE A = nullptr;
  ASSERT_EQ(Register(PackageList(kListA, {SimpleStrings("en-US", {u"English", u"Old"}), GuidPackage(kVendor1, 1),
                                          GuidPackage(kVendor2, 2), FormPackage()}),
                     &A),
            EFI_SUCCESS);
  // The update carries the GUID kListB, but the export below still begins with kListA: an update
  // changes packages, not the identity of the list.
  const BYTES Update =
      PackageList(kListB, {SimpleStrings("en-US", {u"English", u"New"}), GuidPackage(kVendor1, 9)});
  // An allocation of exactly the list's size: a read behind its end leaves the allocation, where a
  // memory checker can report it.
  std::unique_ptr<UINT8[]> Exact(new UINT8[Update.Size()]);
  std::memcpy(Exact.get(), Update.Data.data(), Update.Size());
  ASSERT_EQ(Db->UpdatePackageList(Db, A, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(Exact.get())), EFI_SUCCESS);

  EXPECT_EQ(Text(A, "en-US", 2), u"New");
  // Kept in their order: the other GUID package and the forms; then what the update brought.
  EXPECT_EQ(Export(A), PackageList(kListA, {GuidPackage(kVendor2, 2), FormPackage(),
                                            SimpleStrings("en-US", {u"English", u"New"}), GuidPackage(kVendor1, 9)})
                           .Data);

  BYTES Broken = Update;
  // Offset 16 is right behind the list GUID, where the length of the whole list begins.
  Broken.Data[16] += 1;  // its lengths no longer add up
  EXPECT_EQ(Db->UpdatePackageList(Db, A, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(Broken.Data.data())),
            EFI_INVALID_PARAMETER);
  // The refused update must leave the old contents in place, so the list has to be checked before
  // packages are removed.
  EXPECT_EQ(Text(A, "en-US", 2), u"New");
  EXPECT_EQ(Db->UpdatePackageList(Db, A, nullptr), EFI_INVALID_PARAMETER);
  // The list in Exact was accepted above, which leaves the unknown handle as the only fault.
  EXPECT_EQ(Db->UpdatePackageList(Db, reinterpret_cast<EFI_HII_HANDLE>(0x1234),
                                  reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(Exact.get())),
            EFI_NOT_FOUND);
}

// What the notify functions were told: package type, first payload byte, handle, event.
using NOTICE = std::tuple<UINT8, UINT8, EFI_HII_HANDLE, EFI_HII_DATABASE_NOTIFY_TYPE>;
// A notify function has no context argument, so it reaches the vector of the running test through
// this pointer. It must be set before a notification can fire.
std::vector<NOTICE> *gNotices = nullptr;

EFI_STATUS EFIAPI Record(UINT8 PackageType, const EFI_GUID *PackageGuid, const EFI_HII_PACKAGE_HEADER *Package,
                         EFI_HII_HANDLE Handle, EFI_HII_DATABASE_NOTIFY_TYPE NotifyType) {
  const auto *Bytes = reinterpret_cast<const UINT8 *>(Package);
  // GUID packages are told apart by their payload at offset 4 + 16 = 20. For other types the low
  // byte of the package length has to do.
  const UINT8 Payload = PackageType == EFI_HII_PACKAGE_TYPE_GUID ? Bytes[20] : UINT8(Package->Length & 0xFF);
  if (PackageType == EFI_HII_PACKAGE_TYPE_GUID) {
    // The GUID is handed over separately and must equal the one inside the package, which follows
    // the 4-byte header. Other types get a null pointer.
    EXPECT_EQ(std::memcmp(PackageGuid, Bytes + 4, sizeof(EFI_GUID)), 0);
  } else {
    EXPECT_EQ(PackageGuid, nullptr);
  }
  gNotices->emplace_back(PackageType, Payload, Handle, NotifyType);
  return EFI_SUCCESS;
}

// Two registrations share one function and one record, so the test checks the order of the notices
// as well as their contents.
TEST_F(HiiDatabaseTest, NotifiesThePackagesOfTheRegisteredTypes) {
  std::vector<NOTICE> Notices;
  gNotices = &Notices;
  EFI_HANDLE OnGuid = nullptr;
  EFI_HANDLE OnForms = nullptr;
  // Leaves out the export event, so exporting the list gives no notice for this GUID. The package
  // of kVendor2 must not appear at all.
  ASSERT_EQ(Db->RegisterPackageNotify(Db, EFI_HII_PACKAGE_TYPE_GUID, &kVendor1, Record,
                                      EFI_HII_DATABASE_NOTIFY_NEW_PACK | EFI_HII_DATABASE_NOTIFY_ADD_PACK |
                                          EFI_HII_DATABASE_NOTIFY_REMOVE_PACK,
                                      &OnGuid),
            EFI_SUCCESS);
  // Asks for exports only, so the arrival of the form package at registration gives no notice.
  ASSERT_EQ(Db->RegisterPackageNotify(Db, EFI_HII_PACKAGE_FORMS, nullptr, Record, EFI_HII_DATABASE_NOTIFY_EXPORT_PACK,
                                      &OnForms),
            EFI_SUCCESS);

  EFI_HII_HANDLE A = nullptr;
  ASSERT_EQ(Register(PackageList(kListA, {GuidPackage(kVendor1, 1), GuidPackage(kVendor2, 2), FormPackage()}), &A),
            EFI_SUCCESS);
  // Replaces the package with payload 1 by one with payload 3, which has to be told as a removal
  // followed by an addition.
  const BYTES Update = PackageList(kListA, {GuidPackage(kVendor1, 3)});
  ASSERT_EQ(Db->UpdatePackageList(Db, A, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(Update.Data.data())),
            EFI_SUCCESS);
  // Export calls the protocol twice, but only one notice is expected: the call that only asks for
  // the size must not notify.
  Export(A);
  ASSERT_EQ(Db->UnregisterPackageNotify(Db, OnForms), EFI_SUCCESS);
  // With the registration gone, this export must add nothing to the record.
  Export(A);
  ASSERT_EQ(Db->RemovePackageList(Db, A), EFI_SUCCESS);

  const UINT8 FormLength = UINT8(FormPackage().Size());
  // A package that arrives with its list counts as new, one that an update brings counts as added.
  // The handle is the same throughout, also in the notice of the final removal.
  EXPECT_EQ(Notices, (std::vector<NOTICE>{
                         {EFI_HII_PACKAGE_TYPE_GUID, 1, A, EFI_HII_DATABASE_NOTIFY_NEW_PACK},
                         {EFI_HII_PACKAGE_TYPE_GUID, 1, A, EFI_HII_DATABASE_NOTIFY_REMOVE_PACK},
                         {EFI_HII_PACKAGE_TYPE_GUID, 3, A, EFI_HII_DATABASE_NOTIFY_ADD_PACK},
                         {EFI_HII_PACKAGE_FORMS, FormLength, A, EFI_HII_DATABASE_NOTIFY_EXPORT_PACK},
                         {EFI_HII_PACKAGE_TYPE_GUID, 3, A, EFI_HII_DATABASE_NOTIFY_REMOVE_PACK},
                     }));

  // The handle of a removed registration is no longer known.
  EXPECT_EQ(Db->UnregisterPackageNotify(Db, OnForms), EFI_NOT_FOUND);
  EFI_HANDLE Bad = nullptr;
  EXPECT_EQ(Db->RegisterPackageNotify(Db, EFI_HII_PACKAGE_TYPE_GUID, nullptr, Record, 1, &Bad), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Db->RegisterPackageNotify(Db, EFI_HII_PACKAGE_FORMS, &kVendor1, Record, 1, &Bad), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Db->RegisterPackageNotify(Db, EFI_HII_PACKAGE_FORMS, nullptr, nullptr, 1, &Bad), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Db->RegisterPackageNotify(Db, EFI_HII_PACKAGE_FORMS, nullptr, Record, 1, nullptr), EFI_INVALID_PARAMETER);
  // 0x10 lies above the four event bits, 1, 2, 4 and 8, and is refused. The calls before it cover
  // a GUID that is missing or not allowed, no function and no place for the handle.
  EXPECT_EQ(Db->RegisterPackageNotify(Db, EFI_HII_PACKAGE_FORMS, nullptr, Record, 0x10, &Bad), EFI_INVALID_PARAMETER);
  // Notices ends with this test body, so the pointer must not outlive it.
  gNotices = nullptr;
}

TEST_F(HiiDatabaseTest, GetStringTakesExactlyTheLanguageAskedFor) {
  EFI_HII_HANDLE A = nullptr;
  ASSERT_EQ(Register(PackageList(kListA, {SimpleStrings("en-US", {u"English", u"Hello"}),
                                          SimpleStrings("fr-FR", {u"Fran\u00E7ais"})}),
                     &A),
            EFI_SUCCESS);
  EXPECT_EQ(Text(A, "en-US", 2), u"Hello");
  // Language codes are compared without regard to case, but as a whole, as the "en" row below
  // shows.
  EXPECT_EQ(Text(A, "EN-us", 2), u"Hello");

  CHAR16 Buffer[8];
  UINTN Size = 0;
  // The probe with size 0 and no buffer gives the size in bytes, terminator included: six
  // characters, 12 bytes.
  EXPECT_EQ(Str->GetString(Str, "en-US", A, 2, nullptr, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, sizeof(u"Hello"));
  // One byte short already has to fail, which shows that the limit is measured in bytes and covers
  // the terminator.
  Size = sizeof(u"Hello") - 1;
  EXPECT_EQ(Str->GetString(Str, "en-US", A, 2, Buffer, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, sizeof(u"Hello"));

  struct FAILURE {
    const char *Language;
    EFI_STRING_ID Id;
    EFI_STATUS Status;
  };
  // Two kinds of failure: a language the list does not have is an invalid language, while an id
  // outside the language's strings is not found. Ids start at 1, so 0 is never found.
  const FAILURE Failures[] = {
    {"en", 2, EFI_INVALID_LANGUAGE},     // no prefix matching
    {"de-DE", 1, EFI_INVALID_LANGUAGE},  // a language the list lacks
    {"fr-FR", 2, EFI_NOT_FOUND},         // the language lacks the id
    {"en-US", 0, EFI_NOT_FOUND},
    {"en-US", 3, EFI_NOT_FOUND},
  };
  for (const FAILURE &Case : Failures) {
    // A call may change Size, so each case starts with the full capacity again.
    Size = sizeof(Buffer);
    EXPECT_EQ(Str->GetString(Str, Case.Language, A, Case.Id, Buffer, &Size, nullptr), Case.Status)
        << Case.Language << " " << Case.Id;
  }
  Size = sizeof(Buffer);
  EXPECT_EQ(Str->GetString(Str, nullptr, A, 2, Buffer, &Size, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Str->GetString(Str, "en-US", A, 2, Buffer, nullptr, nullptr), EFI_INVALID_PARAMETER);
  // Here Size is not 0, so the null buffer is an error and not a request for the size.
  EXPECT_EQ(Str->GetString(Str, "en-US", A, 2, nullptr, &Size, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Str->GetString(Str, "en-US", reinterpret_cast<EFI_HII_HANDLE>(0x1234), 2, Buffer, &Size, nullptr),
            EFI_NOT_FOUND);
}

// Each string package adds its primary code only. The form package between them adds nothing, and
// the secondary codes of en-US are left to GetSecondaryLanguages.
TEST_F(HiiDatabaseTest, LanguagesAreListedInPackageOrder) {
  EFI_HII_HANDLE A = nullptr;
  ASSERT_EQ(Register(PackageList(kListA, {SimpleStrings("fr-FR", {u"Fran\u00E7ais"}), FormPackage(),
                                          SimpleStrings("en-US;en-GB;en-AU", {u"English"})}),
                     &A),
            EFI_SUCCESS);
  EXPECT_EQ(Languages(A), "fr-FR;en-US");
  CHAR8 Buffer[16];
  // Five bytes cannot hold the 12 of "fr-FR;en-US" with its terminator.
  UINTN Size = 5;
  EXPECT_EQ(Str->GetLanguages(Str, A, Buffer, &Size), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, sizeof("fr-FR;en-US"));
  EXPECT_EQ(Str->GetLanguages(Str, A, nullptr, &Size), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Str->GetLanguages(Str, A, Buffer, nullptr), EFI_INVALID_PARAMETER);
  Size = sizeof(Buffer);
  EXPECT_EQ(Str->GetLanguages(Str, reinterpret_cast<EFI_HII_HANDLE>(0x1234), Buffer, &Size), EFI_NOT_FOUND);

  Size = sizeof(Buffer);
  ASSERT_EQ(Str->GetSecondaryLanguages(Str, A, "en-US", Buffer, &Size), EFI_SUCCESS);
  EXPECT_STREQ(Buffer, "en-GB;en-AU");
  Size = sizeof(Buffer);
  ASSERT_EQ(Str->GetSecondaryLanguages(Str, A, "fr-FR", Buffer, &Size), EFI_SUCCESS);
  // A language without secondary codes is a success with an empty text, not a failure.
  EXPECT_STREQ(Buffer, "");
  Size = 3;
  EXPECT_EQ(Str->GetSecondaryLanguages(Str, A, "en-US", Buffer, &Size), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, sizeof("en-GB;en-AU"));
  Size = sizeof(Buffer);
  // en-GB is listed only as a secondary code. The lookup takes primary codes, so it does not find
  // the package of en-US through it.
  EXPECT_EQ(Str->GetSecondaryLanguages(Str, A, "en-GB", Buffer, &Size), EFI_INVALID_LANGUAGE);
  EXPECT_EQ(Str->GetSecondaryLanguages(Str, A, nullptr, Buffer, &Size), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Str->GetSecondaryLanguages(Str, A, "en-US", nullptr, &Size), EFI_INVALID_PARAMETER);
}

// The new id is one above the highest in any language: en-US has three strings and fr-FR two, so
// the French text gets 4 and not 3. An id then means the same string in every package that has it.
TEST_F(HiiDatabaseTest, NewStringReservesTheIdInEveryLanguage) {
  EFI_HII_HANDLE A = nullptr;
  ASSERT_EQ(Register(PackageList(kListA, {SimpleStrings("en-US", {u"English", u"One", u"Two"}),
                                          SimpleStrings("fr-FR", {u"Fran\u00E7ais", u"Un"})}),
                     &A),
            EFI_SUCCESS);
  EFI_STRING_ID Id = 0;
  ASSERT_EQ(Str->NewString(Str, A, &Id, "fr-FR", nullptr, u"Nouveau", nullptr), EFI_SUCCESS);
  EXPECT_EQ(Id, 4);
  EXPECT_EQ(Text(A, "fr-FR", 4), u"Nouveau");
  // The other language passes over the id: the lookup succeeds and gives an empty text.
  EXPECT_EQ(Text(A, "en-US", 4), u"");

  // With a font, which GetString hands back.
  alignas(EFI_FONT_INFO) UINT8 FontBuffer[sizeof(EFI_FONT_INFO) + 8] = {};
  // EFI_FONT_INFO ends with one character of the name. The 8 bytes added behind it make room for
  // the rest of "Sans" and its terminator, 10 bytes in all.
  auto *Font = reinterpret_cast<EFI_FONT_INFO *>(FontBuffer);
  Font->FontStyle = EFI_HII_FONT_STYLE_ITALIC;
  Font->FontSize = 16;
  std::memcpy(Font->FontName, u"Sans", sizeof(u"Sans"));
  ASSERT_EQ(Str->NewString(Str, A, &Id, "en-US", nullptr, u"Slanted", Font), EFI_SUCCESS);
  EXPECT_EQ(Id, 5);
  std::u16string Slanted;
  EFI_FONT_INFO *Got = nullptr;
  // The font comes back in pool memory that the caller owns, so it is freed once its fields have
  // been checked.
  ASSERT_EQ(GetText(A, "en-US", 5, &Slanted, &Got), EFI_SUCCESS);
  ASSERT_NE(Got, nullptr);
  EXPECT_EQ(Got->FontSize, 16);
  EXPECT_EQ(std::u16string(Got->FontName), u"Sans");
  PlatformBootServices()->FreePool(Got);

  // A new language gets a package of its own; its name takes an id too.
  ASSERT_EQ(Str->NewString(Str, A, &Id, "de-DE", u"Deutsch", u"Neu", nullptr), EFI_SUCCESS);
  // The language name takes 6 and the string itself 7; the id returned is that of the string.
  EXPECT_EQ(Id, 7);
  EXPECT_EQ(Languages(A), "en-US;fr-FR;de-DE");
  EXPECT_EQ(Text(A, "de-DE", 6), u"Deutsch");
  EXPECT_EQ(Text(A, "de-DE", 7), u"Neu");
  // The new package does not cover the ids used before it existed, so 2 is an error here, while
  // en-US, which had to reserve 7, gives an empty text for it.
  EXPECT_EQ(Text(A, "de-DE", 2), u"<error>");
  EXPECT_EQ(Text(A, "en-US", 7), u"");

  // The id pointer, the language and the text are each required, whereas a null language name and
  // a null font were accepted above.
  EXPECT_EQ(Str->NewString(Str, A, nullptr, "en-US", nullptr, u"x", nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Str->NewString(Str, A, &Id, nullptr, nullptr, u"x", nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Str->NewString(Str, A, &Id, "en-US", nullptr, nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Str->NewString(Str, reinterpret_cast<EFI_HII_HANDLE>(0x1234), &Id, "en-US", nullptr, u"x", nullptr),
            EFI_NOT_FOUND);

  // What the database exports after the changes is a list it accepts again, with the same texts.
  const std::vector<UINT8> Exported = Export(A);
  BYTES Again;
  Again.Data = Exported;
  EFI_HII_HANDLE B = nullptr;
  ASSERT_EQ(Register(Again, &B), EFI_SUCCESS);
  EXPECT_EQ(Text(B, "fr-FR", 4), u"Nouveau");
  EXPECT_EQ(Text(B, "de-DE", 7), u"Neu");
  // The second export equals the first byte for byte, so reading the changed packages back and
  // writing them out again loses nothing.
  EXPECT_EQ(Export(B), Exported);
}

// A change stays within its language: id 2 of fr-FR keeps its text after en-US got a new one.
TEST_F(HiiDatabaseTest, SetStringChangesOneLanguage) {
  EFI_HII_HANDLE A = nullptr;
  ASSERT_EQ(Register(PackageList(kListA, {SimpleStrings("en-US", {u"English", u"One", u"Two"}),
                                          SimpleStrings("fr-FR", {u"Fran\u00E7ais", u"Un"})}),
                     &A),
            EFI_SUCCESS);
  ASSERT_EQ(Str->SetString(Str, A, 2, "en-US", u"First", nullptr), EFI_SUCCESS);
  EXPECT_EQ(Text(A, "en-US", 2), u"First");
  EXPECT_EQ(Text(A, "fr-FR", 2), u"Un");
  // An id of the list that this language has no text for yet.
  ASSERT_EQ(Str->SetString(Str, A, 3, "fr-FR", u"Deux", nullptr), EFI_SUCCESS);
  EXPECT_EQ(Text(A, "fr-FR", 3), u"Deux");

  // Id 4 exists in no language, and SetString does not create ids; that is left to NewString.
  // Contrast id 3 above, which en-US already had.
  EXPECT_EQ(Str->SetString(Str, A, 4, "en-US", u"x", nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(Str->SetString(Str, A, 0, "en-US", u"x", nullptr), EFI_NOT_FOUND);
  // An unknown language is reported as not found here, while GetString calls it an invalid
  // language.
  EXPECT_EQ(Str->SetString(Str, A, 2, "de-DE", u"x", nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(Str->SetString(Str, reinterpret_cast<EFI_HII_HANDLE>(0x1234), 2, "en-US", u"x", nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(Str->SetString(Str, A, 2, nullptr, u"x", nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Str->SetString(Str, A, 2, "en-US", nullptr, nullptr), EFI_INVALID_PARAMETER);
  // The changed list must equal one built from the final texts, so neither the replaced strings
  // nor the refused calls leave anything behind in the packages.
  EXPECT_EQ(Export(A), PackageList(kListA, {SimpleStrings("en-US", {u"English", u"First", u"Two"}),
                                            SimpleStrings("fr-FR", {u"Fran\u00E7ais", u"Un", u"Deux"})})
                           .Data);
}

// Installed beside the database, so that the HII services constructor finds it; a text that
// is no configuration string is refused by every member, none handing back a result.
TEST_F(HiiDatabaseTest, ConfigRoutingIsInstalledAndRefusesWhatIsNoConfigurationString) {
  VOID *Interface = nullptr;
  ASSERT_EQ(PlatformBootServices()->LocateProtocol(&gEfiHiiConfigRoutingProtocolGuid, nullptr, &Interface),
            EFI_SUCCESS);
  auto *Routing = static_cast<EFI_HII_CONFIG_ROUTING_PROTOCOL *>(Interface);
  // It has the three parts in the right order, but 2 GUID digits where 32 are needed, so the fault
  // lies in the first part and Progress stays at the start.
  const CHAR16 *Request = u"GUID=00&NAME=00&PATH=00";
  EFI_STRING Progress = nullptr;
  EFI_STRING Results = reinterpret_cast<EFI_STRING>(1);
  EXPECT_EQ(Routing->ExtractConfig(Routing, Request, &Progress, &Results), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Progress, Request);
  EXPECT_EQ(Results, nullptr);
  EXPECT_EQ(Routing->RouteConfig(Routing, Request, &Progress), EFI_INVALID_PARAMETER);
  const UINT8 Block[4] = {};
  // Set again before each call that has a result; otherwise the null left by the call before would
  // satisfy the check.
  Results = reinterpret_cast<EFI_STRING>(1);
  EXPECT_EQ(Routing->BlockToConfig(Routing, Request, Block, sizeof(Block), &Results, &Progress), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Results, nullptr);
  UINTN BlockSize = sizeof(Block);
  // The cast only fits the parameter type. Block is a const object, so the call has to refuse the
  // text before it stores anything.
  EXPECT_EQ(Routing->ConfigToBlock(Routing, Request, const_cast<UINT8 *>(Block), &BlockSize, &Progress),
            EFI_INVALID_PARAMETER);
  Results = reinterpret_cast<EFI_STRING>(1);
  // All the filters are null and would match any section, so the refusal can only come from the
  // text itself.
  EXPECT_EQ(Routing->GetAltConfig(Routing, Request, nullptr, nullptr, nullptr, nullptr, &Results),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Results, nullptr);
}

}  // namespace
