// The device-name fixture TestNameDriver in the driver model: it names the controller it
// drives and the child it makes through Component Name 2 and Component Name, so that a
// device-name lookup can be shown answering from either.
#include <Protocol/ComponentName.h>
#include <Protocol/ComponentName2.h>

#include "HandleFixture.h"
#include "Image.h"
#include "Platform/TestModules/TestProtocols.h"

namespace {

class NameDriverTest : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    ASSERT_EQ(PlatformLoadImageFile(TestModulePath("TestNameDriver"), &Driver), EFI_SUCCESS);
    ASSERT_EQ(Bs->StartImage(Driver, nullptr, nullptr), EFI_SUCCESS);
    ASSERT_EQ(Bs->InstallMultipleProtocolInterfaces(&Controller, &gEfiDevicePathProtocolGuid, AsPath(Path),
                                                    &gTestNamedDeviceProtocolGuid, nullptr, nullptr),
              EFI_SUCCESS);
    ASSERT_EQ(Bs->ConnectController(Controller, nullptr, nullptr, TRUE), EFI_SUCCESS);
    UINTN Count = 0;
    EFI_HANDLE *Handles = nullptr;
    ASSERT_EQ(Bs->LocateHandleBuffer(ByProtocol, &gTestNamedChildProtocolGuid, nullptr, &Count, &Handles),
              EFI_SUCCESS);
    ASSERT_EQ(Count, 1u);
    Child = Handles[0];
    Bs->FreePool(Handles);
  }

  template <typename PROTOCOL> PROTOCOL *Names(const EFI_GUID &Guid) {
    VOID *Interface = nullptr;
    return EFI_ERROR(Bs->HandleProtocol(Driver, &Guid, &Interface)) ? nullptr : static_cast<PROTOCOL *>(Interface);
  }

  // What the protocol calls the controller (Child NULL) or the child; "<unsupported>" when it
  // names neither, "<error>" for any other failure.
  template <typename PROTOCOL>
  std::u16string NameOf(PROTOCOL *Protocol, EFI_HANDLE Of, EFI_HANDLE ChildOf, const char *Language) {
    CHAR16 *Name = nullptr;
    EFI_STATUS Status = Protocol->GetControllerName(Protocol, Of, ChildOf, Language, &Name);
    if (EFI_ERROR(Status)) {
      return Status == EFI_UNSUPPORTED ? u"<unsupported>" : u"<error>";
    }
    return Name;
  }

  std::vector<UINT8> Path = DevicePathBuilder().Controller(7).Build();
  EFI_HANDLE Driver = nullptr;
  EFI_HANDLE Controller = nullptr;
  EFI_HANDLE Child = nullptr;
};

TEST_F(NameDriverTest, ControllerAndChildAreNamedThroughBothProtocols) {
  auto *Two = Names<EFI_COMPONENT_NAME2_PROTOCOL>(gEfiComponentName2ProtocolGuid);
  auto *One = Names<EFI_COMPONENT_NAME_PROTOCOL>(gEfiComponentNameProtocolGuid);
  ASSERT_NE(Two, nullptr);
  ASSERT_NE(One, nullptr);
  const std::u16string Unsupported = u"<unsupported>";
  struct CASE {
    EFI_HANDLE Of;
    EFI_HANDLE ChildOf;
    const char *Language;
    std::u16string Name2;
    std::u16string Name1;
  };
  const CASE Cases[] = {
    {Controller, nullptr, "en", u"Named Test Controller", Unsupported},
    {Controller, nullptr, "eng", Unsupported, u"Named Test Controller (ISO 639-2)"},
    {Controller, Child, "fr", u"Enfant de test nomm\u00E9", Unsupported},
    {Controller, Child, "fra", Unsupported, u"Enfant de test nomm\u00E9 (ISO 639-2)"},
    {Controller, nullptr, "de", Unsupported, Unsupported},
    {Child, nullptr, "en", Unsupported, Unsupported},         // the driver does not drive its child
    {Controller, Controller, "en", Unsupported, Unsupported}, // no child of its own
  };
  for (const CASE &Case : Cases) {
    SCOPED_TRACE(Case.Language);
    EXPECT_EQ(NameOf(Two, Case.Of, Case.ChildOf, Case.Language), Case.Name2);
    EXPECT_EQ(NameOf(One, Case.Of, Case.ChildOf, Case.Language), Case.Name1);
  }
  // The child hangs from the controller as a child controller, as a device-name lookup that
  // asks the parent's drivers finds it.
  bool ByChild = false;
  for (const OpenEntry &Entry : OpenEntries(Bs, Controller, &gTestNamedDeviceProtocolGuid)) {
    ByChild = ByChild || (Entry.Controller == Child && Entry.Attributes == EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  }
  EXPECT_TRUE(ByChild);
  // Without Component Name 2 the older protocol alone answers; disconnecting takes the child away.
  ASSERT_EQ(Bs->UninstallProtocolInterface(Driver, &gEfiComponentName2ProtocolGuid, Two), EFI_SUCCESS);
  EXPECT_EQ(Names<EFI_COMPONENT_NAME2_PROTOCOL>(gEfiComponentName2ProtocolGuid), nullptr);
  EXPECT_EQ(NameOf(One, Controller, nullptr, "eng"), u"Named Test Controller (ISO 639-2)");
  ASSERT_EQ(Bs->DisconnectController(Controller, nullptr, nullptr), EFI_SUCCESS);
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  EXPECT_EQ(Bs->LocateHandleBuffer(ByProtocol, &gTestNamedChildProtocolGuid, nullptr, &Count, &Handles),
            EFI_NOT_FOUND);
  EXPECT_EQ(NameOf(One, Controller, nullptr, "eng"), Unsupported);
}

}  // namespace
