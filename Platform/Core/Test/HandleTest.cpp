// The handle and protocol database: installing, locating, opening, notify, device paths and
// stale handles.
#include <gmock/gmock.h>

#include <Protocol/LoadedImage.h>

#include "DriverModel.h"
#include "Event.h"
#include "HandleFixture.h"
#include "Image.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Calls the boot services through `Bs` and checks three things: the status, what was written to
// the out parameters, and what the handle database holds afterwards. Tests build a small database
// with `Install` or the multiple-install service, provoke a success or a refusal, then read the
// state back with `Locate`, `OpenEntries` or the platform queries. Interfaces are mostly just
// addresses of the fixture's integers, so comparing pointers tells which one was returned. Steps
// within a test build on each other: open records, driver state and pending notifications carry
// over from one call to the next, so reordering them changes the expected lists.
class HandleTest : public PlatformTest {
 protected:
  // `Handle` is a by-value copy that the service updates: passing null creates a handle and
  // returns it, while passing an existing handle adds the protocol to that one. The check is an
  // EXPECT because a gtest ASSERT cannot be used in a function that returns a value.
  EFI_HANDLE Install(const EFI_GUID *Protocol, VOID *Interface, EFI_HANDLE Handle = nullptr) {
    EXPECT_EQ(Bs->InstallProtocolInterface(&Handle, Protocol, EFI_NATIVE_INTERFACE, Interface), EFI_SUCCESS);
    return Handle;
  }
  // Any failure gives an empty vector, so a caller cannot tell "nothing found" from a refused
  // argument here. The service allocates the buffer from pool, so the handles are copied out
  // before it is freed.
  std::vector<EFI_HANDLE> Locate(EFI_LOCATE_SEARCH_TYPE Type, const EFI_GUID *Protocol, VOID *Key = nullptr) {
    UINTN Count = 0;
    EFI_HANDLE *Buffer = nullptr;
    std::vector<EFI_HANDLE> Handles;
    if (Bs->LocateHandleBuffer(Type, Protocol, Key, &Count, &Buffer) == EFI_SUCCESS) {
      Handles.assign(Buffer, Buffer + Count);
      Bs->FreePool(Buffer);
    }
    return Handles;
  }
  // Test drivers get a pointer to this log and append their starts and stops to it, which lets a
  // test check the order across several service calls.
  std::vector<std::string> Calls;
  // Only the three distinct addresses matter, as interface pointers; no check reads the numbers.
  int A = 1, B = 2, C = 3;
};

TEST_F(HandleTest, HandlesAreFoundInCreationOrder) {
  EFI_HANDLE First = Install(&gTestProtocolAGuid, &A);
  EFI_HANDLE Second = Install(&gTestProtocolBGuid, &B);
  EFI_HANDLE Third = Install(&gTestProtocolAGuid, &C);
  // `First` gets protocol B after `Second` already has it, yet the lookup below expects `First`
  // ahead of `Second`. The order follows the creation of the handles, not the moment a protocol
  // was added.
  Install(&gTestProtocolBGuid, &B, First);

  EXPECT_THAT(Locate(ByProtocol, &gTestProtocolAGuid), ElementsAre(First, Third));
  EXPECT_THAT(Locate(ByProtocol, &gTestProtocolBGuid), ElementsAre(First, Second));
  std::vector<EFI_HANDLE> All = Locate(AllHandles, nullptr);
  ASSERT_EQ(All.size(), 4u);  // the platform's own image handle comes first
  EXPECT_EQ(All[0], PlatformFirmwareImageHandle());
  EXPECT_THAT(std::vector<EFI_HANDLE>(All.begin() + 1, All.end()), ElementsAre(First, Second, Third));

  // LocateHandle: the size it needs, then the handles.
  UINTN Size = sizeof(EFI_HANDLE);
  EFI_HANDLE Found[2] = {};
  // `Size` admits one handle but two match, so the call fails and raises `Size` to what is needed:
  // with 8-byte handles, from 8 to 16.
  EXPECT_EQ(Bs->LocateHandle(ByProtocol, &gTestProtocolAGuid, nullptr, &Size, Found), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 2 * sizeof(EFI_HANDLE));
  // `Size` is now large enough, so the null buffer itself is what gets refused, not the space.
  EXPECT_EQ(Bs->LocateHandle(ByProtocol, &gTestProtocolAGuid, nullptr, &Size, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs->LocateHandle(ByProtocol, &gTestProtocolAGuid, nullptr, &Size, Found), EFI_SUCCESS);
  EXPECT_THAT(Found, ElementsAre(First, Third));
  // A search without a match also sets `Size` to zero. The three calls after it therefore run with
  // a size of zero and still report a bad argument, not a short buffer.
  EXPECT_EQ(Bs->LocateHandle(ByProtocol, &gTestProtocolCGuid, nullptr, &Size, Found), EFI_NOT_FOUND);
  EXPECT_EQ(Size, 0u);
  EXPECT_EQ(Bs->LocateHandle(ByProtocol, nullptr, nullptr, &Size, Found), EFI_INVALID_PARAMETER);
  // A search by registration needs the key from RegisterProtocolNotify; a protocol GUID does not
  // replace it.
  EXPECT_EQ(Bs->LocateHandle(ByRegisterNotify, &gTestProtocolAGuid, nullptr, &Size, Found), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs->LocateHandle(EFI_LOCATE_SEARCH_TYPE(7), nullptr, nullptr, &Size, Found), EFI_INVALID_PARAMETER);

  VOID *Interface = nullptr;
  // Two handles carry protocol A, with `&A` and `&C`; the interface on the earlier handle is the
  // one returned.
  EXPECT_EQ(Bs->LocateProtocol(&gTestProtocolAGuid, nullptr, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Interface, &A);
  // `Interface` still holds `&A` from the call before, so the null afterwards shows that a failed
  // lookup clears it.
  EXPECT_EQ(Bs->LocateProtocol(&gTestProtocolCGuid, nullptr, &Interface), EFI_NOT_FOUND);
  EXPECT_EQ(Interface, nullptr);

  EFI_GUID **Guids = nullptr;
  UINTN Count = 0;
  // The GUIDs come in the order they were installed on this handle, A and then B. The array of
  // pointers is pool memory of the caller, and a single FreePool releases it.
  ASSERT_EQ(Bs->ProtocolsPerHandle(First, &Guids, &Count), EFI_SUCCESS);
  ASSERT_EQ(Count, 2u);
  EXPECT_EQ(std::memcmp(Guids[0], &gTestProtocolAGuid, sizeof(EFI_GUID)), 0);
  EXPECT_EQ(std::memcmp(Guids[1], &gTestProtocolBGuid, sizeof(EFI_GUID)), 0);
  Bs->FreePool(Guids);
}

TEST_F(HandleTest, InstallRefusesDuplicatesAndBadArguments) {
  EFI_HANDLE Handle = Install(&gTestProtocolAGuid, nullptr);  // a NULL interface is a valid one
  // A handle holds a protocol GUID at most once, so a different interface pointer does not make
  // the second install acceptable.
  EXPECT_EQ(Bs->InstallProtocolInterface(&Handle, &gTestProtocolAGuid, EFI_NATIVE_INTERFACE, &A),
            EFI_INVALID_PARAMETER);
  // Protocol B is not on the handle yet, so only the interface type can be the cause of the
  // refusal.
  EXPECT_EQ(Bs->InstallProtocolInterface(&Handle, &gTestProtocolBGuid, EFI_INTERFACE_TYPE(1), &A),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs->InstallProtocolInterface(&Handle, nullptr, EFI_NATIVE_INTERFACE, &A), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs->InstallProtocolInterface(nullptr, &gTestProtocolBGuid, EFI_NATIVE_INTERFACE, &A),
            EFI_INVALID_PARAMETER);
  // Starts as a non-null pointer so that the null found afterwards must have been written by
  // HandleProtocol.
  VOID *Interface = &B;
  EXPECT_EQ(Bs->HandleProtocol(Handle, &gTestProtocolAGuid, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Interface, nullptr);
  // Uninstalling needs both the GUID and the exact interface pointer to match. The installed
  // interface is null, so `&A` does not match.
  EXPECT_EQ(Bs->UninstallProtocolInterface(Handle, &gTestProtocolAGuid, &A), EFI_NOT_FOUND);  // not that interface
  EXPECT_EQ(Bs->UninstallProtocolInterface(Handle, &gTestProtocolBGuid, nullptr), EFI_NOT_FOUND);
}

TEST_F(HandleTest, InstallMultipleIsAllOrNothing) {
  EFI_HANDLE Handle = nullptr;
  // The third pair repeats protocol A and fails the whole call. The first two pairs must leave
  // nothing behind: the caller's handle is still null and neither protocol can be located. The
  // null GUID ends the argument list.
  EXPECT_EQ(Bs->InstallMultipleProtocolInterfaces(&Handle, &gTestProtocolAGuid, &A, &gTestProtocolBGuid, &B,
                                                  &gTestProtocolAGuid, &C, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Handle, nullptr);
  EXPECT_THAT(Locate(ByProtocol, &gTestProtocolAGuid), IsEmpty());
  EXPECT_THAT(Locate(ByProtocol, &gTestProtocolBGuid), IsEmpty());

  // A device path that a handle carries already may not be installed again.
  std::vector<UINT8> Path = DevicePathBuilder().Controller(1).Build();
  // Equal bytes at another address: the refusal has to come from comparing the path contents,
  // since the pointers differ.
  std::vector<UINT8> SamePath = Path;
  std::vector<UINT8> LongerPath = DevicePathBuilder().Controller(1).Controller(2).Build();
  EFI_HANDLE Owner = nullptr;
  ASSERT_EQ(Bs->InstallMultipleProtocolInterfaces(&Owner, &gEfiDevicePathProtocolGuid, AsPath(Path),
                                                  &gTestProtocolAGuid, &A, nullptr),
            EFI_SUCCESS);
  // `Other` exists beforehand with protocol C, so the failed call below must take back only what
  // it added itself and leave C and the handle alone.
  EFI_HANDLE Other = Install(&gTestProtocolCGuid, &C);
  // B stands before the device path in the list, so the check that `Other` lacks B shows that
  // pairs ahead of the failing one do not stay.
  EXPECT_EQ(Bs->InstallMultipleProtocolInterfaces(&Other, &gTestProtocolBGuid, &B, &gEfiDevicePathProtocolGuid,
                                                  AsPath(SamePath), nullptr),
            EFI_ALREADY_STARTED);
  EXPECT_FALSE(PlatformHandleHasProtocol(Other, &gTestProtocolBGuid));
  EXPECT_TRUE(PlatformHandleHasProtocol(Other, &gTestProtocolCGuid));
  // `LongerPath` begins with the same node as the installed path but goes on, and a shared prefix
  // is no duplicate.
  EXPECT_EQ(Bs->InstallMultipleProtocolInterfaces(&Other, &gEfiDevicePathProtocolGuid, AsPath(LongerPath), nullptr),
            EFI_SUCCESS);
}

TEST_F(HandleTest, UninstallMultipleRestoresOnFailure) {
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(Bs->InstallMultipleProtocolInterfaces(&Handle, &gTestProtocolAGuid, &A, &gTestProtocolBGuid, &B, nullptr),
            EFI_SUCCESS);
  // B is installed with `&B`, so the pair with `&C` does not match. The multiple form reports this
  // as an invalid parameter, where the single uninstall reports not found.
  EXPECT_EQ(Bs->UninstallMultipleProtocolInterfaces(Handle, &gTestProtocolAGuid, &A, &gTestProtocolBGuid, &C, nullptr),
            EFI_INVALID_PARAMETER);
  // B is held by a child open that no driver can release: A must come back.
  EFI_HANDLE Agent = Install(&gTestProtocolCGuid, &C);
  EFI_HANDLE Child = Install(&gTestProtocolCGuid, &C);
  VOID *Interface;
  ASSERT_EQ(Bs->OpenProtocol(Handle, &gTestProtocolBGuid, &Interface, Agent, Child,
                             EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER),
            EFI_SUCCESS);
  EXPECT_EQ(Bs->UninstallMultipleProtocolInterfaces(Handle, &gTestProtocolAGuid, &A, &gTestProtocolBGuid, &B, nullptr),
            EFI_INVALID_PARAMETER);
  // Both interfaces are back under their old pointers after two failed attempts, although A stands
  // first in the list and could be removed on its own.
  EXPECT_EQ(PlatformGetProtocol(Handle, &gTestProtocolAGuid), &A);
  EXPECT_EQ(PlatformGetProtocol(Handle, &gTestProtocolBGuid), &B);
  // Closing with the same agent and child drops the record that blocked B, so the identical
  // uninstall now goes through.
  ASSERT_EQ(Bs->CloseProtocol(Handle, &gTestProtocolBGuid, Agent, Child), EFI_SUCCESS);
  EXPECT_EQ(Bs->UninstallMultipleProtocolInterfaces(Handle, &gTestProtocolAGuid, &A, &gTestProtocolBGuid, &B, nullptr),
            EFI_SUCCESS);
  // Removing the last protocol ends the handle itself.
  EXPECT_FALSE(PlatformIsValidHandle(Handle));
}

TEST_F(HandleTest, OpenProtocolFollowsTheAttributeRules) {
  EFI_HANDLE Handle = Install(&gTestProtocolAGuid, &A);
  EFI_HANDLE First = Install(&gTestProtocolCGuid, &C);
  EFI_HANDLE Second = Install(&gTestProtocolCGuid, &C);
  VOID *Interface = nullptr;
  // This open stays in force through the whole table below; the "already started" and "access
  // denied" cases depend on `First` holding the protocol as a driver.
  ASSERT_EQ(Bs->OpenProtocol(Handle, &gTestProtocolAGuid, &Interface, First, Handle, EFI_OPEN_PROTOCOL_BY_DRIVER),
            EFI_SUCCESS);
  EXPECT_EQ(Interface, &A);

  // Each case names one open request against the protocol that `First` holds. "Already started"
  // still hands out the interface, while the other refusals leave the caller's pointer untouched,
  // as does a successful test open.
  struct CASE {
    const char *What;
    EFI_HANDLE Agent;
    EFI_HANDLE Controller;
    UINT32 Attributes;
    EFI_STATUS Status;
    VOID *Interface;  // what *Interface holds afterwards (it starts as &B)
  } Cases[] = {
    {"same driver again", First, Handle, EFI_OPEN_PROTOCOL_BY_DRIVER, EFI_ALREADY_STARTED, &A},
    {"same driver, other controller", First, Second, EFI_OPEN_PROTOCOL_BY_DRIVER, EFI_ALREADY_STARTED, &A},
    {"another driver", Second, Handle, EFI_OPEN_PROTOCOL_BY_DRIVER, EFI_ACCESS_DENIED, &B},
    {"another driver, exclusive, no stop", Second, Handle, EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE,
     EFI_ACCESS_DENIED, &B},
    {"child of itself", First, Handle, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER, EFI_INVALID_PARAMETER, &B},
    {"by driver without agent", nullptr, Handle, EFI_OPEN_PROTOCOL_BY_DRIVER, EFI_INVALID_PARAMETER, &B},
    {"by driver without controller", Second, nullptr, EFI_OPEN_PROTOCOL_BY_DRIVER, EFI_INVALID_PARAMETER, &B},
    {"no attributes", First, Handle, 0, EFI_INVALID_PARAMETER, &B},
    {"two attributes", First, Handle, EFI_OPEN_PROTOCOL_GET_PROTOCOL | EFI_OPEN_PROTOCOL_BY_DRIVER,
     EFI_INVALID_PARAMETER, &B},
    {"get", Second, Handle, EFI_OPEN_PROTOCOL_GET_PROTOCOL, EFI_SUCCESS, &A},
    {"get again", Second, Handle, EFI_OPEN_PROTOCOL_GET_PROTOCOL, EFI_SUCCESS, &A},
    {"get without agent (no record)", nullptr, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL, EFI_SUCCESS, &A},
    {"test", Second, Handle, EFI_OPEN_PROTOCOL_TEST_PROTOCOL, EFI_SUCCESS, &B},
  };
  // The cases are not independent: successful opens leave records behind, and the list checked
  // further down counts them.
  for (const CASE &Case : Cases) {
    // Reset for each round, so that `&B` afterwards means "not written" and `&A` means "handed
    // out".
    Interface = &B;
    EXPECT_EQ(Bs->OpenProtocol(Handle, &gTestProtocolAGuid, &Interface, Case.Agent, Case.Controller, Case.Attributes),
              Case.Status)
      << Case.What;
    EXPECT_EQ(Interface, Case.Interface) << Case.What;
  }
  Interface = &B;
  // A protocol the handle does not carry is the one refusal here that writes the pointer: it
  // becomes null instead of keeping `&B`.
  EXPECT_EQ(Bs->OpenProtocol(Handle, &gTestProtocolBGuid, &Interface, First, Handle, EFI_OPEN_PROTOCOL_GET_PROTOCOL),
            EFI_UNSUPPORTED);
  EXPECT_EQ(Interface, nullptr);
  EXPECT_EQ(Bs->OpenProtocol(Handle, &gTestProtocolAGuid, nullptr, First, Handle, EFI_OPEN_PROTOCOL_GET_PROTOCOL),
            EFI_INVALID_PARAMETER);
  // A test open needs no place for the interface, unlike the get open just above. It also adds a
  // second use to the test record left by the table.
  EXPECT_EQ(Bs->OpenProtocol(Handle, &gTestProtocolAGuid, nullptr, Second, Handle, EFI_OPEN_PROTOCOL_TEST_PROTOCOL),
            EFI_SUCCESS);
  // HandleProtocol opens on behalf of the platform's image handle with no controller, which
  // produces the last record in the list below.
  EXPECT_EQ(Bs->HandleProtocol(Handle, &gTestProtocolAGuid, &Interface), EFI_SUCCESS);

  // Opens with the same agent, controller and attributes share a record and raise its count. Get
  // counts 2 from the two table cases; test counts 2 from one table case plus the call with a null
  // pointer. The get without an agent and the refused opens leave nothing.
  EXPECT_THAT(OpenEntries(Bs, Handle, &gTestProtocolAGuid),
              ElementsAre(OpenEntry{First, Handle, EFI_OPEN_PROTOCOL_BY_DRIVER, 1},
                          OpenEntry{Second, Handle, EFI_OPEN_PROTOCOL_GET_PROTOCOL, 2},
                          OpenEntry{Second, Handle, EFI_OPEN_PROTOCOL_TEST_PROTOCOL, 2},
                          OpenEntry{PlatformFirmwareImageHandle(), nullptr, EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL, 1}));

  // CloseProtocol drops every record of the agent and controller.
  EXPECT_EQ(Bs->CloseProtocol(Handle, &gTestProtocolAGuid, Second, Handle), EFI_SUCCESS);
  // The close before removed both the get and the test record, each with a count of 2, so nothing
  // is left for a second close. Counts are not stepped down one at a time.
  EXPECT_EQ(Bs->CloseProtocol(Handle, &gTestProtocolAGuid, Second, Handle), EFI_NOT_FOUND);
  EXPECT_EQ(Bs->CloseProtocol(Handle, &gTestProtocolBGuid, First, Handle), EFI_NOT_FOUND);
  EXPECT_EQ(Bs->CloseProtocol(Handle, &gTestProtocolAGuid, nullptr, Handle), EFI_INVALID_PARAMETER);
  EXPECT_THAT(OpenEntries(Bs, Handle, &gTestProtocolAGuid),
              ElementsAre(OpenEntry{First, Handle, EFI_OPEN_PROTOCOL_BY_DRIVER, 1},
                          OpenEntry{PlatformFirmwareImageHandle(), nullptr, EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL, 1}));
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries;
  UINTN Count;
  EXPECT_EQ(Bs->OpenProtocolInformation(Handle, &gTestProtocolBGuid, &Entries, &Count), EFI_NOT_FOUND);
}

TEST_F(HandleTest, ExclusiveOpenDisconnectsTheDriver) {
  EFI_HANDLE Handle = Install(&gTestProtocolAGuid, &A);
  TestDriver Driver(Bs, &gTestProtocolAGuid, 0x10, &Calls, "driver");
  Driver.Install();
  // Connecting starts the driver, which then holds protocol A; that is the hold the exclusive
  // opens below have to break.
  ASSERT_EQ(Bs->ConnectController(Handle, nullptr, nullptr, FALSE), EFI_SUCCESS);
  EFI_HANDLE Agent = Install(&gTestProtocolCGuid, &C);

  // The driver now fails its Stop. An exclusive open must first disconnect the driver, so it is
  // denied, and `Interface` keeps `&B`.
  Driver.Refuse = true;
  VOID *Interface = &B;
  EXPECT_EQ(Bs->OpenProtocol(Handle, &gTestProtocolAGuid, &Interface, Agent, nullptr, EFI_OPEN_PROTOCOL_EXCLUSIVE),
            EFI_ACCESS_DENIED);
  EXPECT_EQ(Interface, &B);
  Driver.Refuse = false;
  EXPECT_EQ(Bs->OpenProtocol(Handle, &gTestProtocolAGuid, &Interface, Agent, nullptr, EFI_OPEN_PROTOCOL_EXCLUSIVE),
            EFI_SUCCESS);
  EXPECT_EQ(Interface, &A);
  // Both exclusive opens asked the driver to stop, the refused one included, and it was not
  // started again in between.
  EXPECT_THAT(Calls, ElementsAre("driver Start", "driver Stop", "driver Stop"));
  EXPECT_THAT(OpenEntries(Bs, Handle, &gTestProtocolAGuid),
              ElementsAre(OpenEntry{Agent, nullptr, EFI_OPEN_PROTOCOL_EXCLUSIVE, 1}));

  // While it is held exclusively, no driver gets it and nothing else may take it exclusively.
  EXPECT_EQ(Bs->ConnectController(Handle, nullptr, nullptr, FALSE), EFI_NOT_FOUND);
  // Even the agent that holds the protocol exclusively cannot open it exclusively a second time,
  // but its plain get open below is accepted.
  EXPECT_EQ(Bs->OpenProtocol(Handle, &gTestProtocolAGuid, &Interface, Agent, nullptr, EFI_OPEN_PROTOCOL_EXCLUSIVE),
            EFI_ACCESS_DENIED);
  EXPECT_EQ(Bs->OpenProtocol(Handle, &gTestProtocolAGuid, &Interface, Agent, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL),
            EFI_SUCCESS);
  // This drops the exclusive and the get record together, as both belong to this agent with no
  // controller. Only then can the driver connect again.
  EXPECT_EQ(Bs->CloseProtocol(Handle, &gTestProtocolAGuid, Agent, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Bs->ConnectController(Handle, nullptr, nullptr, FALSE), EFI_SUCCESS);
}

TEST_F(HandleTest, UninstallDisconnectsDriversAndDropsPassingOpens) {
  EFI_HANDLE Handle = Install(&gTestProtocolAGuid, &A);
  // The second protocol keeps the handle alive once A is gone, which the last check of this test
  // relies on.
  Install(&gTestProtocolBGuid, &B, Handle);
  TestDriver Driver(Bs, &gTestProtocolAGuid, 0x10, &Calls, "driver");
  Driver.Install();
  ASSERT_EQ(Bs->ConnectController(Handle, nullptr, nullptr, FALSE), EFI_SUCCESS);
  VOID *Interface;
  // Leaves a record that nobody closes. It must not block the uninstall, in contrast to a driver
  // that refuses to stop.
  EXPECT_EQ(Bs->HandleProtocol(Handle, &gTestProtocolAGuid, &Interface), EFI_SUCCESS);

  // A refusing driver keeps the interface, and is asked to start again.
  Driver.Refuse = true;
  EXPECT_EQ(Bs->UninstallProtocolInterface(Handle, &gTestProtocolAGuid, &A), EFI_ACCESS_DENIED);
  EXPECT_EQ(PlatformGetProtocol(Handle, &gTestProtocolAGuid), &A);
  // The failed uninstall costs neither record: the driver's open and the one made by
  // HandleProtocol are both still listed.
  EXPECT_THAT(OpenEntries(Bs, Handle, &gTestProtocolAGuid),
              ElementsAre(OpenEntry{Driver.Agent(), Handle, EFI_OPEN_PROTOCOL_BY_DRIVER, 1},
                          OpenEntry{PlatformFirmwareImageHandle(), nullptr, EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL, 1}));

  Driver.Refuse = false;
  EXPECT_EQ(Bs->UninstallProtocolInterface(Handle, &gTestProtocolAGuid, &A), EFI_SUCCESS);
  // The two stops belong to the refused and the successful uninstall. No second start is logged
  // between them.
  EXPECT_THAT(Calls, ElementsAre("driver Start", "driver Stop", "driver Stop"));
  EXPECT_FALSE(PlatformHandleHasProtocol(Handle, &gTestProtocolAGuid));
  EXPECT_TRUE(PlatformIsValidHandle(Handle));
}

TEST_F(HandleTest, ReinstallRestartsDriversOnTheNewInterface) {
  EFI_HANDLE Handle = Install(&gTestProtocolAGuid, &A);
  TestDriver Driver(Bs, &gTestProtocolAGuid, 0x10, &Calls, "driver");
  Driver.Install();
  ASSERT_EQ(Bs->ConnectController(Handle, nullptr, nullptr, FALSE), EFI_SUCCESS);
  // The old interface must match what is installed. The call fails before it reaches the driver:
  // the log below has no stop for it.
  EXPECT_EQ(Bs->ReinstallProtocolInterface(Handle, &gTestProtocolAGuid, &B, &C), EFI_NOT_FOUND);

  Driver.Refuse = true;
  // If the driver does not let go, the old interface stays in place and `&B` is not installed.
  EXPECT_EQ(Bs->ReinstallProtocolInterface(Handle, &gTestProtocolAGuid, &A, &B), EFI_ACCESS_DENIED);
  EXPECT_EQ(PlatformGetProtocol(Handle, &gTestProtocolAGuid), &A);
  Driver.Refuse = false;
  EXPECT_EQ(Bs->ReinstallProtocolInterface(Handle, &gTestProtocolAGuid, &A, &B), EFI_SUCCESS);
  EXPECT_EQ(PlatformGetProtocol(Handle, &gTestProtocolAGuid), &B);
  EXPECT_THAT(Calls, ElementsAre("driver Start", "driver Stop", "driver Stop", "driver Start"));
  // The second start saw `&B`, so the driver is reconnected after the interface has been
  // exchanged, not before.
  EXPECT_THAT(Driver.StartedWith, ElementsAre(&A, &B));
}

// Collects, from its notify function, the handles new for a registration, one at a time,
// and whether the other protocol of the same install was already there.
struct NotifyProbe {
  EFI_BOOT_SERVICES *Bs;
  // Read afresh on every notification, so it has to be filled by RegisterProtocolNotify before the
  // first install that should be seen.
  VOID *Registration = nullptr;
  std::vector<EFI_HANDLE> Handles = {};
  std::vector<bool> SawProtocolB = {};

  // An event takes a plain function and a context pointer, so this is static and reaches the probe
  // through `Context`.
  static VOID EFIAPI Notify(EFI_EVENT, VOID *Context) {
    auto *Self = static_cast<NotifyProbe *>(Context);
    // A search by registration yields one handle per call, and one notification may stand for
    // several installs, so it repeats until nothing new is left.
    for (;;) {
      EFI_HANDLE Handle;
      // Set again in every round because the service writes it; a search without a result leaves
      // zero there.
      UINTN Size = sizeof(Handle);
      if (Self->Bs->LocateHandle(ByRegisterNotify, nullptr, Self->Registration, &Size, &Handle) != EFI_SUCCESS) {
        return;
      }
      EXPECT_EQ(Size, sizeof(EFI_HANDLE));
      Self->Handles.push_back(Handle);
      // Sampled while the notification runs, to record how far the install had come at that
      // moment.
      Self->SawProtocolB.push_back(PlatformHandleHasProtocol(Handle, &gTestProtocolBGuid));
    }
  }
};

TEST_F(HandleTest, ProtocolNotifyHandsOutNewHandlesOnce) {
  NotifyProbe Probe{Bs};
  EFI_EVENT Event;
  // The event keeps the address of `Probe` as its context, so `Probe` has to stay in place until
  // the event is closed further down.
  ASSERT_EQ(Bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, NotifyProbe::Notify, &Probe, &Event), EFI_SUCCESS);
  ASSERT_EQ(Bs->RegisterProtocolNotify(&gTestProtocolAGuid, Event, &Probe.Registration), EFI_SUCCESS);
  // The refused call gets the same out pointer and must leave the valid registration in it, as the
  // notifications that follow search with it.
  EXPECT_EQ(Bs->RegisterProtocolNotify(&gTestProtocolAGuid, nullptr, &Probe.Registration), EFI_INVALID_PARAMETER);

  EFI_HANDLE First = Install(&gTestProtocolAGuid, &A);
  EFI_HANDLE Second = nullptr;
  ASSERT_EQ(Bs->InstallMultipleProtocolInterfaces(&Second, &gTestProtocolAGuid, &A, &gTestProtocolBGuid, &B, nullptr),
            EFI_SUCCESS);
  Install(&gTestProtocolCGuid, &C);
  // A reinstall counts as a new install for the registration, which is why `First` is collected
  // twice. The install of protocol C just before is not collected at all.
  ASSERT_EQ(Bs->ReinstallProtocolInterface(First, &gTestProtocolAGuid, &A, &C), EFI_SUCCESS);
  EXPECT_THAT(Probe.Handles, ElementsAre(First, Second, First));
  // The notification of a multiple install runs once all of it is installed.
  EXPECT_THAT(Probe.SawProtocolB, ElementsAre(false, true, false));

  // LocateProtocol with the registration hands out the next new interface.
  VOID *Registration;
  // Registering the same event again gives a separate key. Its notifications still run the probe,
  // but that searches with the registration for A, so it does not use up what is new for B.
  ASSERT_EQ(Bs->RegisterProtocolNotify(&gTestProtocolBGuid, Event, &Registration), EFI_SUCCESS);
  VOID *Interface;
  // `Second` already carries B from before the registration, and such older interfaces do not
  // count as new.
  EXPECT_EQ(Bs->LocateProtocol(&gTestProtocolBGuid, Registration, &Interface), EFI_NOT_FOUND);
  EFI_HANDLE Third = Install(&gTestProtocolBGuid, &C);
  EXPECT_EQ(Bs->LocateProtocol(&gTestProtocolBGuid, Registration, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Interface, &C);
  EXPECT_EQ(Bs->LocateProtocol(&gTestProtocolBGuid, Registration, &Interface), EFI_NOT_FOUND);

  // A handle that lost the protocol before anyone looked is not handed out.
  Probe.Handles.clear();
  ASSERT_EQ(Bs->CloseEvent(Event), EFI_SUCCESS);
  // This event has no notify function, so nothing consumes the new handles before the test
  // searches for them itself.
  ASSERT_EQ(Bs->CreateEvent(0, TPL_APPLICATION, nullptr, nullptr, &Event), EFI_SUCCESS);
  ASSERT_EQ(Bs->RegisterProtocolNotify(&gTestProtocolAGuid, Event, &Probe.Registration), EFI_SUCCESS);
  // `Gone` is the same handle as `Third`, which keeps protocol B. It therefore stays valid after A
  // is removed, and is skipped for lacking the protocol, not for being dead.
  EFI_HANDLE Gone = Install(&gTestProtocolAGuid, &B, Third);
  ASSERT_EQ(Bs->UninstallProtocolInterface(Gone, &gTestProtocolAGuid, &B), EFI_SUCCESS);
  EFI_HANDLE Kept = Install(&gTestProtocolAGuid, &B);
  UINTN Size = sizeof(EFI_HANDLE);
  EFI_HANDLE Next;
  EXPECT_EQ(Bs->LocateHandle(ByRegisterNotify, nullptr, Probe.Registration, &Size, &Next), EFI_SUCCESS);
  EXPECT_EQ(Next, Kept);
  EXPECT_EQ(Bs->LocateHandle(ByRegisterNotify, nullptr, Probe.Registration, &Size, &Next), EFI_NOT_FOUND);
  // Closing the event ends the registration.
  ASSERT_EQ(Bs->CloseEvent(Event), EFI_SUCCESS);
  Install(&gTestProtocolAGuid, &C);
  // The failed search above set the size to zero; without this line the next call would be given
  // no room.
  Size = sizeof(EFI_HANDLE);
  EXPECT_EQ(Bs->LocateHandle(ByRegisterNotify, nullptr, Probe.Registration, &Size, &Next), EFI_NOT_FOUND);
}

TEST_F(HandleTest, LocateDevicePathFindsTheLongestPrefix) {
  std::vector<UINT8> Short = DevicePathBuilder().Controller(1).Build();
  std::vector<UINT8> Long = DevicePathBuilder().Controller(1).Controller(2).Build();
  std::vector<UINT8> Longest = DevicePathBuilder().Controller(1).Controller(2).Controller(3).Build();
  // `LongestHandle` gets a device path but not protocol A, so it may match a query only when A is
  // not what is asked for.
  EFI_HANDLE ShortHandle = nullptr, LongHandle = nullptr, LongestHandle = nullptr;
  ASSERT_EQ(Bs->InstallMultipleProtocolInterfaces(&ShortHandle, &gEfiDevicePathProtocolGuid, AsPath(Short),
                                                  &gTestProtocolAGuid, &A, nullptr),
            EFI_SUCCESS);
  ASSERT_EQ(Bs->InstallMultipleProtocolInterfaces(&LongHandle, &gEfiDevicePathProtocolGuid, AsPath(Long),
                                                  &gTestProtocolAGuid, &A, nullptr),
            EFI_SUCCESS);
  ASSERT_EQ(Bs->InstallMultipleProtocolInterfaces(&LongestHandle, &gEfiDevicePathProtocolGuid, AsPath(Longest),
                                                  nullptr),
            EFI_SUCCESS);

  struct CASE {
    std::vector<UINT8> Query;
    EFI_STATUS Status;
    EFI_HANDLE Device;
    // Bytes by which the caller's path pointer moves past the matched part. A controller node
    // takes 8 bytes, so a match of two nodes gives 16. The query 1/2/3/4 stops there because the
    // handle for 1/2/3 lacks protocol A, and 1/9 falls back to the handle for 1, giving 8.
    UINTN Advance;
  } Cases[] = {
    {DevicePathBuilder().Controller(1).Controller(2).Controller(3).Controller(4).Build(), EFI_SUCCESS, LongHandle, 16},
    {DevicePathBuilder().Controller(1).Controller(2).Build(), EFI_SUCCESS, LongHandle, 16},
    {DevicePathBuilder().Controller(1).Controller(9).Build(), EFI_SUCCESS, ShortHandle, 8},
    {DevicePathBuilder().Controller(7).Build(), EFI_NOT_FOUND, nullptr, 0},
    {{0x01, 0x05, 0x02, 0x00}, EFI_INVALID_PARAMETER, nullptr, 0},  // a node shorter than its header
  };
  for (CASE &Case : Cases) {
    EFI_DEVICE_PATH_PROTOCOL *Path = AsPath(Case.Query);
    EFI_HANDLE Device = nullptr;
    EXPECT_EQ(Bs->LocateDevicePath(&gTestProtocolAGuid, &Path, &Device), Case.Status);
    EXPECT_EQ(Device, Case.Device);
    // The service moves `Path` itself, so the distance from the start of the query shows what
    // remains. On failure it must not have moved at all.
    EXPECT_EQ(reinterpret_cast<UINT8 *>(Path) - Case.Query.data(), INTN(Case.Advance));
  }
  EFI_DEVICE_PATH_PROTOCOL *Path = AsPath(Longest);
  EXPECT_EQ(Bs->LocateDevicePath(&gTestProtocolAGuid, &Path, nullptr), EFI_INVALID_PARAMETER);
  EFI_HANDLE Device;
  // Searching for the device path protocol itself makes the third handle eligible, and the whole
  // path matches. This also needs `Path` to be unmoved by the refused call above.
  EXPECT_EQ(Bs->LocateDevicePath(&gEfiDevicePathProtocolGuid, &Path, &Device), EFI_SUCCESS);
  EXPECT_EQ(Device, LongestHandle);
}

TEST_F(HandleTest, StaleAndForeignHandlesAreRefused) {
  EFI_HANDLE Live = Install(&gTestProtocolAGuid, &A);
  EFI_HANDLE Stale = Install(&gTestProtocolBGuid, &B);
  // This was the handle's only protocol, so removing it ends the handle and leaves `Stale` as an
  // old value.
  ASSERT_EQ(Bs->UninstallProtocolInterface(Stale, &gTestProtocolBGuid, &B), EFI_SUCCESS);
  int NotAHandle = 0;
  // Points at ordinary stack memory that was never a handle, so the services have to recognise
  // handles by looking them up, not by reading through the pointer.
  EFI_HANDLE Foreign = &NotAHandle;
  EFI_HANDLE Firmware = PlatformFirmwareImageHandle();

  for (EFI_HANDLE Bad : {Stale, Foreign}) {
    VOID *Interface;
    // Services that may write a handle get this copy. The check after the loop over the results
    // shows that neither the installs nor LoadImage changed it when they refused.
    EFI_HANDLE Target = Bad;
    EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Entries;
    EFI_GUID **Guids;
    UINTN Count;
    // The elements of a braced list are evaluated in order, so all calls run from top to bottom
    // before the first status is checked. `Live` stands in for the other arguments where needed,
    // leaving the bad handle as the cause of the refusal.
    std::vector<std::pair<const char *, EFI_STATUS>> Results = {
      {"InstallProtocolInterface",
       Bs->InstallProtocolInterface(&Target, &gTestProtocolAGuid, EFI_NATIVE_INTERFACE, &A)},
      {"ReinstallProtocolInterface", Bs->ReinstallProtocolInterface(Bad, &gTestProtocolBGuid, &B, &B)},
      {"UninstallProtocolInterface", Bs->UninstallProtocolInterface(Bad, &gTestProtocolBGuid, &B)},
      {"HandleProtocol", Bs->HandleProtocol(Bad, &gTestProtocolBGuid, &Interface)},
      {"OpenProtocol",
       Bs->OpenProtocol(Bad, &gTestProtocolBGuid, &Interface, Live, Live, EFI_OPEN_PROTOCOL_GET_PROTOCOL)},
      {"OpenProtocol agent", Bs->OpenProtocol(Live, &gTestProtocolAGuid, &Interface, Bad, Live,
                                              EFI_OPEN_PROTOCOL_BY_DRIVER)},
      {"OpenProtocol controller", Bs->OpenProtocol(Live, &gTestProtocolAGuid, &Interface, Live, Bad,
                                                   EFI_OPEN_PROTOCOL_BY_DRIVER)},
      {"OpenProtocol get agent", Bs->OpenProtocol(Live, &gTestProtocolAGuid, &Interface, Bad, nullptr,
                                                  EFI_OPEN_PROTOCOL_GET_PROTOCOL)},
      {"CloseProtocol", Bs->CloseProtocol(Bad, &gTestProtocolBGuid, Live, nullptr)},
      {"CloseProtocol agent", Bs->CloseProtocol(Live, &gTestProtocolAGuid, Bad, nullptr)},
      {"OpenProtocolInformation", Bs->OpenProtocolInformation(Bad, &gTestProtocolBGuid, &Entries, &Count)},
      {"ProtocolsPerHandle", Bs->ProtocolsPerHandle(Bad, &Guids, &Count)},
      {"ConnectController", Bs->ConnectController(Bad, nullptr, nullptr, TRUE)},
      {"DisconnectController", Bs->DisconnectController(Bad, nullptr, nullptr)},
      {"DisconnectController driver", Bs->DisconnectController(Live, Bad, nullptr)},
      {"DisconnectController child", Bs->DisconnectController(Live, nullptr, Bad)},
      {"InstallMultipleProtocolInterfaces",
       Bs->InstallMultipleProtocolInterfaces(&Target, &gTestProtocolAGuid, &A, nullptr)},
      {"UninstallMultipleProtocolInterfaces",
       Bs->UninstallMultipleProtocolInterfaces(Bad, &gTestProtocolBGuid, &B, nullptr)},
      {"LoadImage", Bs->LoadImage(FALSE, Bad, nullptr, &NotAHandle, sizeof(NotAHandle), &Target)},
      {"StartImage", Bs->StartImage(Bad, nullptr, nullptr)},
      {"Exit", Bs->Exit(Bad, EFI_SUCCESS, 0, nullptr)},
      {"UnloadImage", Bs->UnloadImage(Bad)},
    };
    for (const auto &[Service, Status] : Results) {
      EXPECT_EQ(Status, EFI_INVALID_PARAMETER) << Service << (Bad == Stale ? " (stale)" : " (foreign)");
    }
    EXPECT_EQ(Target, Bad);
  }
  // Handles that are not images are refused by the image services too, and the platform's
  // own image cannot be started, left or unloaded.
  for (EFI_HANDLE NotLoaded : {Live, Firmware}) {
    EXPECT_EQ(Bs->StartImage(NotLoaded, nullptr, nullptr), EFI_INVALID_PARAMETER);
    EXPECT_EQ(Bs->Exit(NotLoaded, EFI_SUCCESS, 0, nullptr), EFI_INVALID_PARAMETER);
    EXPECT_EQ(Bs->UnloadImage(NotLoaded), EFI_INVALID_PARAMETER);
  }
  // A new handle never takes an old value.
  EFI_HANDLE Fresh = Install(&gTestProtocolBGuid, &B);
  // `Stale` has been free since the start of the test, so this install is where a recycled value
  // would show up.
  EXPECT_NE(Fresh, Stale);
  EXPECT_FALSE(PlatformIsValidHandle(Stale));
}

}  // namespace
