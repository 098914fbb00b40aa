// Handle numbers and relationships over real drivers: the test bus driver with two children,
// the device driver on every child, the hybrid driver that drives its controller and makes a
// child of it, and the driver named only through the older component name protocol.
#include <gmock/gmock.h>

#include <cstring>

#include <Protocol/DevicePath.h>

#include "HandleParsingFixture.h"
#include "Platform/Core/Handle.h"
#include "Platform/Core/PlatformLib.h"
#include "Platform/TestModules/TestProtocols.h"

// Checks the handle library's relationship queries, classification masks, handle numbers, protocol
// lists and driver names against real driver modules. SetUp starts the drivers and installs bare
// controllers; Connect then lets the drivers bind and gives the resulting children names. The
// Names map links both directions: queries turn names into handles, and results come back as
// names, so expectations need no addresses. Results are compared in order, which makes the order
// of starting modules and installing handles part of the expectations. A test must call Connect
// before it refers to c1, c2 or h1.
extern "C" const CHAR8 gEfiCallerBaseName[] = "HandleParsingTest";

namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;

// The values differ in the last byte so that C and H get distinct device paths; firmware refuses
// to install a device path that is already in its database. This one and the next also serve as
// protocol GUIDs that no handle carries in the list test.
constexpr EFI_GUID kBusPathGuid = {0x1B2C3D4E, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 1}};
constexpr EFI_GUID kHybridPathGuid = {0x1B2C3D4E, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 2}};
// Used as a protocol GUID rather than inside a path, which leaves Lone without a device path and
// so without the device bit in a classification about another controller.
constexpr EFI_GUID kLoneGuid = {0x1B2C3D4E, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 3}};

class RelationshipTest : public HandleParsingTest {
 protected:
  // The base set-up must run first because StartModule and the installs below go through Bs. The
  // start order of the four modules is the order in which the image and driver queries expect
  // them.
  void SetUp() override {
    HandleParsingTest::SetUp();
    Bus = StartModule("TestBusDriver");
    Device = StartModule("TestDeviceDriver");
    Hybrid = StartModule("TestHybridDriver");
    Legacy = StartModule("TestLegacyNameDriver");
    // C is null on entry, so the firmware makes a new handle and puts both protocols on it. The
    // closing nullptr ends the argument list.
    ASSERT_EQ(Bs->InstallMultipleProtocolInterfaces(&C, &gEfiDevicePathProtocolGuid, &CPath, &gTestBusProtocolGuid,
                                                    &Dummy, nullptr),
              EFI_SUCCESS);
    ASSERT_EQ(Bs->InstallMultipleProtocolInterfaces(&H, &gEfiDevicePathProtocolGuid, &HPath,
                                                    &gTestHybridBusProtocolGuid, &Dummy, nullptr),
              EFI_SUCCESS);
    ASSERT_EQ(Bs->InstallProtocolInterface(&Lone, &kLoneGuid, EFI_NATIVE_INTERFACE, &Dummy), EFI_SUCCESS);
    Names[C] = "C";
    Names[H] = "H";
    Names[Lone] = "Lone";
    // The firmware's own image turns up in the image query; without an entry here NameOf would
    // give "?" for it.
    Names[PlatformFirmwareImageHandle()] = "Platform";
  }

  void Connect() {
    // TRUE asks for a recursive connect, which carries on to the children just made. Without it
    // the device driver would not be bound to c1, c2 and h1.
    ASSERT_EQ(Bs->ConnectController(C, nullptr, nullptr, TRUE), EFI_SUCCESS);
    ASSERT_EQ(Bs->ConnectController(H, nullptr, nullptr, TRUE), EFI_SUCCESS);
    // The children, named in the order their drivers made them.
    UINTN Count = 0;
    EFI_HANDLE *Children = nullptr;
    // The library allocates the child array and the caller frees it, so it is released before the
    // pointer is reused for H.
    ASSERT_EQ(FindChildControllers(C, &Count, &Children), EFI_SUCCESS);
    ASSERT_EQ(Count, 2u);
    Names[Children[0]] = "c1";
    Names[Children[1]] = "c2";
    FreeBuffer(Children);
    ASSERT_EQ(FindChildControllers(H, &Count, &Children), EFI_SUCCESS);
    ASSERT_EQ(Count, 1u);
    Names[Children[0]] = "h1";
    FreeBuffer(Children);
  }

  // Searches the map by value. A name that is not in it gives nullptr, which is how a blank Driver
  // or Controller in a query becomes a NULL argument, so names in queries must be spelled exactly
  // as stored. Entries outlive their handles: after a disconnect "c1" still yields the old value.
  EFI_HANDLE Handle(const std::string &Name) const {
    for (const auto &[Value, Known] : Names) {
      if (Known == Name) {
        return Value;
      }
    }
    return nullptr;
  }

  struct QUERY {
    const char *What;
    const char *Driver;      // "" for none
    const char *Controller;  // "" for none
    UINTN Mask;
    // Order matters here, since the result is matched element by element.
    std::vector<std::string> Expected;  // empty: EFI_NOT_FOUND
  };

  void RunQueries(const std::vector<QUERY> &Queries) {
    for (const QUERY &Query : Queries) {
      // Count and Found start with values no query should leave behind, so the checks prove that
      // both are written even when nothing matches: EFI_NOT_FOUND must come with a count of 0 and
      // a null list.
      UINTN Count = 99;
      EFI_HANDLE *Found = reinterpret_cast<EFI_HANDLE *>(1);
      EFI_STATUS Status = FindHandlesByRelationship(Handle(Query.Driver), Handle(Query.Controller), Query.Mask, &Count,
                                                    &Found);
      EXPECT_EQ(Status, Query.Expected.empty() ? EFI_NOT_FOUND : EFI_SUCCESS) << Query.What;
      EXPECT_EQ(Count, Query.Expected.size()) << Query.What;
      EXPECT_EQ(Found == nullptr, Query.Expected.empty()) << Query.What;
      if (Found != nullptr) {
        // The list has one entry more than Count, a closing NULL. For two children, Found[2] must
        // be null.
        EXPECT_EQ(Found[Count], nullptr) << Query.What;
      }
      // NamesOf frees the list, so this has to be the last use of Found.
      EXPECT_THAT(NamesOf(Found, Count), ElementsAreArray(Query.Expected)) << Query.What;
    }
  }

  EFI_HANDLE Bus = nullptr, Device = nullptr, Hybrid = nullptr, Legacy = nullptr;
  EFI_HANDLE C = nullptr, H = nullptr, Lone = nullptr;
  // The firmware is given the addresses of these paths and of Dummy, so they are fixture members
  // that last until after TearDown has shut the platform down.
  PLATFORM_VENDOR_DEVICE_PATH CPath = PlatformVendorDevicePath(kBusPathGuid);
  PLATFORM_VENDOR_DEVICE_PATH HPath = PlatformVendorDevicePath(kHybridPathGuid);
  UINT32 Dummy = 0;
};

// The four queries of the driver-model commands, and one mask for every bit, over the
// connected fixture (each reading the database, then all from one held reading, as the
// listing commands ask them) and again once the controllers are disconnected.
TEST_F(RelationshipTest, QueriesAfterConnectAndDisconnect) {
  Connect();
  // A handle must have every bit of the mask to be listed. With a match on either bit, "drivers of
  // C" would return all four drivers, as each is a driver binding handle; requiring both leaves
  // TestBusDriver.
  constexpr UINTN Drivers = REL_DRIVER_BINDING_HANDLE | REL_DEVICE_DRIVER;
  constexpr UINTN Parents = REL_PARENT_HANDLE;
  constexpr UINTN Controllers = REL_DEVICE_HANDLE | REL_CONTROLLER_HANDLE;
  constexpr UINTN Children = REL_DEVICE_HANDLE | REL_CHILD_HANDLE;
  for (const BOOLEAN Held : {FALSE, TRUE}) {
    SCOPED_TRACE(Held ? "held" : "read per query");
    HoldHandleRelationships(Held);
    // H has two drivers because the hybrid and the legacy driver both manage it. The bus driver
    // has no children on H, which it does not manage, and the device driver makes none on c1. Lone
    // appears in the last row although it has no device path, because the controller asked about
    // is given the device bit.
    RunQueries({
      {"drivers of C", "", "C", Drivers, {"TestBusDriver"}},
      {"drivers of H", "", "H", Drivers, {"TestHybridDriver", "TestLegacyNameDriver"}},
      {"drivers of c1", "", "c1", Drivers, {"TestDeviceDriver"}},
      {"drivers of h1", "", "h1", Drivers, {"TestDeviceDriver"}},
      {"drivers of Lone", "", "Lone", Drivers, {}},
      {"bus drivers of H", "", "H", REL_BUS_DRIVER, {"TestHybridDriver"}},
      {"parents of c2", "", "c2", Parents, {"C"}},
      {"parents of h1", "", "h1", Parents, {"H"}},
      {"parents of C", "", "C", Parents, {}},
      {"controllers of the bus driver", "TestBusDriver", "", Controllers, {"C"}},
      {"controllers of the device driver", "TestDeviceDriver", "", Controllers, {"c1", "c2", "h1"}},
      {"controllers of the hybrid driver", "TestHybridDriver", "", Controllers, {"H"}},
      {"controllers of the legacy driver", "TestLegacyNameDriver", "", Controllers, {"H"}},
      {"children of the bus driver anywhere", "TestBusDriver", "", Children, {"c1", "c2"}},
      {"children of the bus driver on C", "TestBusDriver", "C", Children, {"c1", "c2"}},
      {"children of the hybrid driver on H", "TestHybridDriver", "H", Children, {"h1"}},
      {"children of the bus driver on H", "TestBusDriver", "H", Children, {}},
      {"children of the device driver on c1", "TestDeviceDriver", "c1", Children, {}},
      {"images", "", "C", REL_IMAGE_HANDLE,
       {"Platform", "TestBusDriver", "TestDeviceDriver", "TestHybridDriver", "TestLegacyNameDriver"}},
      {"configuration", "", "C", REL_DRIVER_CONFIGURATION_HANDLE, {"TestHybridDriver"}},
      {"diagnostics", "", "C", REL_DRIVER_DIAGNOSTICS_HANDLE, {"TestHybridDriver"}},
      {"names, both revisions", "", "C", REL_COMPONENT_NAME_HANDLE, {"TestHybridDriver", "TestLegacyNameDriver"}},
      {"devices (and the controller asked about)", "", "Lone", REL_DEVICE_HANDLE,
       {"C", "H", "Lone", "c1", "c2", "h1"}},
    });
    if (Held) {
      // Released before the disconnect below; otherwise the later queries could be answered from
      // the reading taken while the drivers were still bound.
      HoldHandleRelationships(FALSE);
    }
  }

  // With no driver and no child named, every driver is detached from the controller and the
  // children are destroyed, so the device list shrinks from six names to three.
  ASSERT_EQ(Bs->DisconnectController(C, nullptr, nullptr), EFI_SUCCESS);
  ASSERT_EQ(Bs->DisconnectController(H, nullptr, nullptr), EFI_SUCCESS);
  RunQueries({
    {"drivers of C", "", "C", Drivers, {}},
    {"drivers of H", "", "H", Drivers, {}},
    {"controllers of the device driver", "TestDeviceDriver", "", Controllers, {}},
    {"children of the bus driver on C", "TestBusDriver", "C", Children, {}},
    {"devices", "", "Lone", REL_DEVICE_HANDLE, {"C", "H", "Lone"}},
  });
  // Starts at 7 to show that the count is set to 0 on EFI_NOT_FOUND, even with no buffer asked
  // for.
  UINTN Count = 7;
  EXPECT_EQ(FindChildControllers(C, &Count, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(Count, 0u);
}

// A held reading is read again for a query about a handle it does not hold (one that came
// since), and a released hold leaves the queries to read the database as it is.
TEST_F(RelationshipTest, AHeldReadingIsReadAgainForAHandleThatCameSince) {
  Connect();
  HoldHandleRelationships(TRUE);
  HoldHandleRelationships(TRUE);  // holds nest
  // Makes sure a reading is held before New exists, so the next query has an outdated one to
  // replace.
  RunQueries({{"parents of c2", "", "c2", REL_PARENT_HANDLE, {"C"}}});
  constexpr EFI_GUID kNewPathGuid = {0x1B2C3D4E, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 4}};
  PLATFORM_VENDOR_DEVICE_PATH NewPath = PlatformVendorDevicePath(kNewPathGuid);
  EFI_HANDLE New = nullptr;
  ASSERT_EQ(Bs->InstallProtocolInterface(&New, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE, &NewPath),
            EFI_SUCCESS);
  Names[New] = "New";
  // New is unknown to the held reading and forces a fresh one. Lone is absent this time, as it has
  // no device path and is not the controller asked about.
  RunQueries({{"devices", "", "New", REL_DEVICE_HANDLE, {"C", "H", "c1", "c2", "h1", "New"}}});
  // One of the two holds remains, so the next query may use the held reading; it still finds New
  // because the fresh reading took the old one's place.
  HoldHandleRelationships(FALSE);
  RunQueries({{"devices", "", "Lone", REL_DEVICE_HANDLE, {"C", "H", "Lone", "c1", "c2", "h1", "New"}}});
  HoldHandleRelationships(FALSE);
  // Removing its sole protocol also removes the handle. This must happen before the test returns,
  // since NewPath is a local variable.
  ASSERT_EQ(Bs->UninstallProtocolInterface(New, &gEfiDevicePathProtocolGuid, &NewPath), EFI_SUCCESS);
  ASSERT_EQ(Bs->DisconnectController(H, nullptr, nullptr), EFI_SUCCESS);
  RunQueries({{"devices (h1 went with the disconnect)", "", "Lone", REL_DEVICE_HANDLE, {"C", "H", "Lone", "c1", "c2"}},
              {"drivers of H", "", "H", REL_DRIVER_BINDING_HANDLE | REL_DEVICE_DRIVER, {}}});
}

// The whole masks of one classification: what each handle is to the bus driver on C.
TEST_F(RelationshipTest, ClassificationMasksOfDriverAndController) {
  Connect();
  UINTN Count;
  EFI_HANDLE *Handles;
  UINTN *Types;
  ASSERT_EQ(ClassifyHandleRelationships(Bus, C, &Count, &Handles, &Types), EFI_SUCCESS);
  std::map<std::string, UINTN> Masks;
  for (UINTN Index = 0; Index < Count; Index++) {
    // Handles and Types are parallel arrays. Bits are merged by name, so handles that share "?"
    // fall together, and a name that never came up reads as 0 below.
    Masks[NameOf(Handles[Index])] |= Types[Index];
  }
  FreeBuffer(Handles);
  FreeBuffer(Types);
  // Image handles carry the loaded image's device path, not a device path of their own.
  EXPECT_EQ(Masks["TestBusDriver"],
            UINTN(REL_IMAGE_HANDLE | REL_DRIVER_BINDING_HANDLE | REL_BUS_DRIVER | REL_DEVICE_DRIVER));
  // The hybrid driver lacks the device driver bit here because it manages H, while the question is
  // about C.
  EXPECT_EQ(Masks["TestHybridDriver"], UINTN(REL_IMAGE_HANDLE | REL_DRIVER_BINDING_HANDLE |
                                             REL_DRIVER_CONFIGURATION_HANDLE | REL_DRIVER_DIAGNOSTICS_HANDLE |
                                             REL_COMPONENT_NAME_HANDLE));
  EXPECT_EQ(Masks["C"], UINTN(REL_DEVICE_HANDLE | REL_CONTROLLER_HANDLE));
  EXPECT_EQ(Masks["c1"], UINTN(REL_DEVICE_HANDLE | REL_CHILD_HANDLE));
  // h1 is a device but hangs under H, so it gets no child bit with respect to C.
  EXPECT_EQ(Masks["h1"], UINTN(REL_DEVICE_HANDLE));
  EXPECT_EQ(Masks["Lone"], 0u);
}

// Besides stray bits, the child bit is refused when no driver is given, alone or combined. The
// last call passes the same child bit with a driver and succeeds, which shows that the missing
// driver was the reason.
TEST_F(RelationshipTest, MasksOutsideTheValidBitsAreRefused) {
  Connect();
  const struct {
    EFI_HANDLE Driver;
    UINTN Mask;
  } Cases[] = {{Bus, 0x001}, {Bus, 0x1000}, {nullptr, REL_CHILD_HANDLE}, {nullptr, REL_CHILD_HANDLE | 0x100}};
  for (const auto &Case : Cases) {
    UINTN Count = 5;
    EXPECT_EQ(FindHandlesByRelationship(Case.Driver, C, Case.Mask, &Count, nullptr), EFI_INVALID_PARAMETER)
      << Case.Mask;
  }
  UINTN Count = 0;
  EXPECT_EQ(FindHandlesByRelationship(Bus, C, REL_CHILD_HANDLE, &Count, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Count, 2u) << "a count without a buffer";
}

TEST_F(RelationshipTest, HandleNumbersAreStableAndNeverReused) {
  const std::vector<EFI_HANDLE> Before = PlatformHandles();
  // Handles present at the start are numbered from 1 in database order, which leaves 0 free to
  // mean "no number".
  for (UINTN Index = 0; Index < Before.size(); Index++) {
    EXPECT_EQ(LookupHandleIndex(Before[Index]), Index + 1);
  }
  const UINTN Next = Before.size() + 1;
  EXPECT_EQ(LookupHandleByIndex(0), nullptr);
  EXPECT_EQ(LookupHandleByIndex(Next), nullptr);
  EXPECT_EQ(LookupHandleIndex(nullptr), 0u);

  Connect();  // three children appear; they are numbered when first looked up
  EFI_HANDLE C1 = Handle("c1"), H1 = Handle("h1");
  // Numbers follow the order of lookup, not of creation: h1 was made after c1 but is asked about
  // first, so it takes Next and c1 takes Next + 1.
  EXPECT_EQ(LookupHandleIndex(H1), Next);
  EXPECT_EQ(LookupHandleIndex(C1), Next + 1);
  EXPECT_EQ(LookupHandleIndex(H1), Next) << "a second lookup";
  EXPECT_EQ(LookupHandleByIndex(Next + 1), C1);

  // The children go; their numbers stay dead and a stale value is answered from the
  // database, not by reading it.
  ASSERT_EQ(Bs->DisconnectController(C, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(LookupHandleByIndex(Next + 1), nullptr);
  EXPECT_EQ(LookupHandleIndex(C1), 0u);
  // Asked twice to show that the first failed lookup did not give the dead handle a new number.
  EXPECT_EQ(LookupHandleIndex(C1), 0u);
  EXPECT_EQ(LookupHandleIndex(reinterpret_cast<EFI_HANDLE>(0x5A5A5A5A5A5A5A5Aull)), 0u) << "never a handle";
  ASSERT_EQ(Bs->ConnectController(C, nullptr, nullptr, TRUE), EFI_SUCCESS);
  std::vector<EFI_HANDLE> After = PlatformHandles();
  // Reconnecting C adds two children at the end of the database, so the second entry from the end
  // is the first of them.
  EFI_HANDLE NewChild = After[After.size() - 2];
  // With 20 handles at the start, h1 has 21 and the dead c1 keeps 22, so this child gets 23. The
  // old c2 was never looked up and used no number.
  EXPECT_EQ(LookupHandleIndex(NewChild), Next + 2);
  EXPECT_EQ(LookupHandleByIndex(Next), H1);
  EXPECT_EQ(LookupHandleIndex(Before[0]), 1u);
}

TEST_F(RelationshipTest, ListsByProtocol) {
  Connect();
  EXPECT_THAT(NamesOf(ListHandlesWithProtocol(&gTestChildProtocolGuid)), ElementsAre("c1", "c2", "h1"));
  // No match gives a null pointer, not a list holding just the closing NULL.
  EXPECT_EQ(ListHandlesWithProtocol(&kBusPathGuid), nullptr);
  // A null protocol selects every handle. Those without a name come back as "?", so the sizes can
  // still be compared.
  EFI_HANDLE *All = ListHandlesWithProtocol(nullptr);
  EXPECT_EQ(NamesOf(All).size(), PlatformHandles().size());

  // H carries both the hybrid bus and the service protocol: it is listed once.
  const EFI_GUID *Both[] = {&gTestHybridBusProtocolGuid, &gTestChildProtocolGuid, &gTestHybridServiceProtocolGuid,
                            nullptr};
  EXPECT_THAT(NamesOf(ListHandlesWithAnyProtocol(Both)), ElementsAre("H", "c1", "c2", "h1"));
  const EFI_GUID *None[] = {&kBusPathGuid, &kHybridPathGuid, nullptr};
  EXPECT_EQ(ListHandlesWithAnyProtocol(None), nullptr);
}

TEST_F(RelationshipTest, DriverNamesThroughEitherComponentNameRevision) {
  // The rows show the order of choice: the language passed in, then PlatformLang, then the
  // driver's first language. "fr" finds the French name just as "fr-FR" does, and the bus driver
  // offers no name in any case.
  const struct {
    EFI_HANDLE Driver;
    const CHAR8 *Language;
    const char *PlatformLang;  // nullptr: absent
    const CHAR16 *Expected;    // nullptr: no name
  } Cases[] = {
    {Hybrid, "fr-FR", "en-US", u"Pilote hybride de test"},
    {Hybrid, "fr", nullptr, u"Pilote hybride de test"},
    {Hybrid, nullptr, "fr-FR", u"Pilote hybride de test"},
    {Hybrid, "ja-JP", "ko-KR", u"Test Hybrid Driver"},  // the driver's first language
    {Legacy, "en-US", nullptr, u"Test Legacy Name Driver"},
    {Legacy, nullptr, "en-US", u"Test Legacy Name Driver"},
    {Bus, "en-US", "en-US", nullptr},
  };
  for (const auto &Case : Cases) {
    constexpr UINT32 Attributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                  EFI_VARIABLE_RUNTIME_ACCESS;
    // The variable outlives each row, so it must be written or removed every time. A size of 0
    // deletes it, which keeps the "en-US" of the first row out of the second; otherwise the size
    // counts the terminator, 6 for "en-US".
    gRT->SetVariable(u"PlatformLang", &gEfiGlobalVariableGuid, Attributes,
                     Case.PlatformLang != nullptr ? std::strlen(Case.PlatformLang) + 1 : 0,
                     const_cast<char *>(Case.PlatformLang));
    const CHAR16 *Name = GetDriverNameOfHandle(Case.Driver, Case.Language);
    if (Case.Expected == nullptr) {
      EXPECT_EQ(Name, nullptr);
      continue;
    }
    ASSERT_NE(Name, nullptr) << NameOf(Case.Driver);
    // Both sides become strings so that the text is compared and not the pointers.
    EXPECT_EQ(std::u16string(Name), std::u16string(Case.Expected)) << (Case.Language ? Case.Language : "(none)");
  }
}

}  // namespace
