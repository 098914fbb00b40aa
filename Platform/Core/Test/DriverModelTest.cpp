// ConnectController and DisconnectController with the test bus and device drivers loaded as
// modules: the order of Start and Stop calls and the open records they leave.
#include <gmock/gmock.h>

#include "DriverModel.h"
#include "HandleFixture.h"
#include "Image.h"
#include "Memory.h"
#include "Platform/TestModules/TestProtocols.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::vector<TEST_CALL> mCalls;

VOID EFIAPI RecordCall(TEST_LOG_PROTOCOL *, const TEST_CALL *Call) { mCalls.push_back(*Call); }

// "Bus Start C", "Device Stop c1", "Bus Stop C 2: c1 c2", with handles named by the test.
std::string Describe(const TEST_CALL &Call, const std::map<EFI_HANDLE, std::string> &Names) {
  auto Name = [&](EFI_HANDLE Handle) {
    auto It = Names.find(Handle);
    return It == Names.end() ? std::string("?") : It->second;
  };
  std::string Text = Call.Driver == TestBusDriver ? "Bus " : "Device ";
  Text += Call.Kind == TestCallStart ? "Start " : "Stop ";
  Text += Name(Call.Controller);
  if (Call.Kind == TestCallStop && Call.Children != 0) {
    Text += ' ' + std::to_string(Call.Children) + ':';
    for (UINTN Index = 0; Index < Call.Children && Index < 2; Index++) {
      Text += ' ' + Name(Call.Child[Index]);
    }
  }
  return Text;
}

class DriverModelTest : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    mCalls.clear();
    Log = {RecordCall, 0};
    EFI_HANDLE LogHandle = nullptr;
    ASSERT_EQ(Bs->InstallProtocolInterface(&LogHandle, &gTestLogProtocolGuid, EFI_NATIVE_INTERFACE, &Log), EFI_SUCCESS);
    BusDriver = StartDriver("TestBusDriver");
    DeviceDriver = StartDriver("TestDeviceDriver");
    ASSERT_EQ(Bs->InstallMultipleProtocolInterfaces(&Controller, &gEfiDevicePathProtocolGuid, AsPath(ControllerPath),
                                                    &gTestBusProtocolGuid, &BusInterface, nullptr),
              EFI_SUCCESS);
  }

  EFI_HANDLE StartDriver(const std::string &Name) {
    EFI_HANDLE Image = nullptr;
    EXPECT_EQ(PlatformLoadImageFile(TestModulePath(Name), &Image), EFI_SUCCESS) << Name;
    EXPECT_EQ(Bs->StartImage(Image, nullptr, nullptr), EFI_SUCCESS) << Name;
    return Image;
  }

  // The bus driver's children of the controller, in the order it opened them.
  std::vector<EFI_HANDLE> Children() {
    std::vector<EFI_HANDLE> Found;
    for (const OpenEntry &Entry : OpenEntries(Bs, Controller, &gTestBusProtocolGuid)) {
      if (Entry.Attributes == EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) {
        Found.push_back(Entry.Controller);
      }
    }
    return Found;
  }

  std::vector<std::string> Calls() {
    std::map<EFI_HANDLE, std::string> Names = {{Controller, "C"}};
    for (UINTN Index = 0; Index < KnownChildren.size(); Index++) {
      Names[KnownChildren[Index]] = 'c' + std::to_string(Index + 1);
    }
    std::vector<std::string> Texts;
    for (const TEST_CALL &Call : mCalls) {
      Texts.push_back(Describe(Call, Names));
    }
    mCalls.clear();
    return Texts;
  }

  TEST_LOG_PROTOCOL Log;
  EFI_HANDLE BusDriver = nullptr;
  EFI_HANDLE DeviceDriver = nullptr;
  std::vector<UINT8> ControllerPath = DevicePathBuilder().Controller(0x40).Build();
  UINT32 BusInterface = 0;
  EFI_HANDLE Controller = nullptr;
  std::vector<EFI_HANDLE> KnownChildren;
};

TEST_F(DriverModelTest, ConnectStartsTheBusThenItsChildren) {
  ASSERT_EQ(Bs->ConnectController(Controller, nullptr, nullptr, TRUE), EFI_SUCCESS);
  KnownChildren = Children();
  ASSERT_EQ(KnownChildren.size(), 2u);
  EXPECT_THAT(Calls(), ElementsAre("Bus Start C", "Device Start c1", "Device Start c2"));
  EXPECT_THAT(OpenEntries(Bs, Controller, &gTestBusProtocolGuid),
              ElementsAre(OpenEntry{BusDriver, Controller, EFI_OPEN_PROTOCOL_BY_DRIVER, 1},
                          OpenEntry{BusDriver, KnownChildren[0], EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER, 1},
                          OpenEntry{BusDriver, KnownChildren[1], EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER, 1}));
  for (EFI_HANDLE Child : KnownChildren) {
    EXPECT_THAT(OpenEntries(Bs, Child, &gTestChildProtocolGuid),
                ElementsAre(OpenEntry{DeviceDriver, Child, EFI_OPEN_PROTOCOL_BY_DRIVER, 1}));
  }
  // The children's device paths lie below the controller's.
  std::vector<UINT8> Expected =
    DevicePathBuilder().Controller(0x40).Node(TEST_CHILD_NODE_TYPE, TEST_CHILD_NODE_SUBTYPE, {1, 0, 0, 0}).Build();
  EFI_DEVICE_PATH_PROTOCOL *Path = AsPath(Expected);
  EFI_HANDLE Device;
  EXPECT_EQ(Bs->LocateDevicePath(&gTestChildProtocolGuid, &Path, &Device), EFI_SUCCESS);
  EXPECT_EQ(Device, KnownChildren[1]);

  // Connecting again starts nothing new.
  EXPECT_EQ(Bs->ConnectController(Controller, nullptr, nullptr, TRUE), EFI_NOT_FOUND);
  EXPECT_THAT(Calls(), IsEmpty());

  // Disconnect stops the children (their drivers first), then the bus itself.
  EXPECT_EQ(Bs->DisconnectController(Controller, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_THAT(Calls(), ElementsAre("Bus Stop C 2: c1 c2", "Device Stop c1", "Device Stop c2", "Bus Stop C"));
  EXPECT_THAT(OpenEntries(Bs, Controller, &gTestBusProtocolGuid), IsEmpty());
  EXPECT_THAT(OpenEntries(Bs, Controller, &gEfiDevicePathProtocolGuid), IsEmpty());
  EXPECT_FALSE(PlatformIsValidHandle(KnownChildren[0]));
  EXPECT_FALSE(PlatformIsValidHandle(KnownChildren[1]));
  EXPECT_EQ(Bs->DisconnectController(Controller, nullptr, nullptr), EFI_SUCCESS);  // nothing left to do
  EXPECT_THAT(Calls(), IsEmpty());
  // What the device driver took for its devices it gave back.
  EXPECT_TRUE(PlatformOutstandingAllocations(DeviceDriver).Empty())
    << PlatformOutstandingAllocations(DeviceDriver).Text();
}

TEST_F(DriverModelTest, RemainingDevicePathChoosesTheChildren) {
  // Not recursive: the children get no driver.
  std::vector<UINT8> Second =
    DevicePathBuilder().Node(TEST_CHILD_NODE_TYPE, TEST_CHILD_NODE_SUBTYPE, {1, 0, 0, 0}).Build();
  ASSERT_EQ(Bs->ConnectController(Controller, nullptr, AsPath(Second), FALSE), EFI_SUCCESS);
  KnownChildren = Children();
  ASSERT_EQ(KnownChildren.size(), 1u);
  EXPECT_THAT(Calls(), ElementsAre("Bus Start C"));
  ASSERT_EQ(Bs->DisconnectController(Controller, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_THAT(Calls(), ElementsAre("Bus Stop C 1: c1", "Bus Stop C"));

  // An end node asks for no children.
  std::vector<UINT8> End = DevicePathBuilder().Build();
  ASSERT_EQ(Bs->ConnectController(Controller, nullptr, AsPath(End), TRUE), EFI_SUCCESS);
  EXPECT_THAT(Children(), IsEmpty());
  EXPECT_THAT(Calls(), ElementsAre("Bus Start C"));
  // Nothing more to start, but an end node still counts as success.
  EXPECT_EQ(Bs->ConnectController(Controller, nullptr, AsPath(End), TRUE), EFI_SUCCESS);
  EXPECT_EQ(Bs->ConnectController(Controller, nullptr, nullptr, TRUE), EFI_NOT_FOUND);
}

TEST_F(DriverModelTest, DisconnectingOneChildStopsOnlyIt) {
  ASSERT_EQ(Bs->ConnectController(Controller, nullptr, nullptr, TRUE), EFI_SUCCESS);
  KnownChildren = Children();
  Calls();
  EXPECT_EQ(Bs->DisconnectController(Controller, BusDriver, KnownChildren[0]), EFI_SUCCESS);
  EXPECT_THAT(Calls(), ElementsAre("Bus Stop C 1: c1", "Device Stop c1"));
  // A handle that is no child of the driver: nothing to do.
  EXPECT_EQ(Bs->DisconnectController(Controller, BusDriver, DeviceDriver), EFI_SUCCESS);
  EXPECT_THAT(Calls(), IsEmpty());
  // The last child takes the bus with it.
  EXPECT_EQ(Bs->DisconnectController(Controller, nullptr, KnownChildren[1]), EFI_SUCCESS);
  EXPECT_THAT(Calls(), ElementsAre("Bus Stop C 1: c2", "Device Stop c2", "Bus Stop C"));
  // A driver image handle without a driver binding is refused.
  EXPECT_EQ(Bs->DisconnectController(Controller, Controller, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(DriverModelTest, UninstallingTheBusDisconnectsItsDrivers) {
  ASSERT_EQ(Bs->ConnectController(Controller, nullptr, nullptr, TRUE), EFI_SUCCESS);
  KnownChildren = Children();
  Calls();

  // The device driver refuses: the child stays, the bus refuses, the uninstall is denied and
  // the controller is connected again.
  Log.RefuseStop = TestDeviceDriver;
  EXPECT_EQ(Bs->UninstallProtocolInterface(Controller, &gTestBusProtocolGuid, &BusInterface), EFI_ACCESS_DENIED);
  EXPECT_THAT(Calls(), ElementsAre("Bus Stop C 2: c1 c2", "Device Stop c1", "Device Stop c2"));
  EXPECT_THAT(Children(), ElementsAre(KnownChildren[0], KnownChildren[1]));
  EXPECT_EQ(PlatformGetProtocol(Controller, &gTestBusProtocolGuid), &BusInterface);

  Log.RefuseStop = 0;
  EXPECT_EQ(Bs->UninstallProtocolInterface(Controller, &gTestBusProtocolGuid, &BusInterface), EFI_SUCCESS);
  EXPECT_THAT(Calls(), ElementsAre("Bus Stop C 2: c1 c2", "Device Stop c1", "Device Stop c2", "Bus Stop C"));
  EXPECT_FALSE(PlatformHandleHasProtocol(Controller, &gTestBusProtocolGuid));
  EXPECT_TRUE(PlatformIsValidHandle(Controller));  // the device path is still there
}

TEST_F(DriverModelTest, DriversAreTriedByVersionAfterTheNamedOnes) {
  EFI_HANDLE Handle = nullptr;
  UINT32 Interface = 0;
  ASSERT_EQ(Bs->InstallProtocolInterface(&Handle, &gTestProtocolAGuid, EFI_NATIVE_INTERFACE, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Bs->ConnectController(Handle, nullptr, nullptr, TRUE), EFI_NOT_FOUND);

  // Each takes the protocol BY_DRIVER, so only the first one tried gets it.
  std::vector<std::string> Order;
  TestDriver Low(Bs, &gTestProtocolAGuid, 0x10, &Order, "low");
  TestDriver High(Bs, &gTestProtocolAGuid, 0x30, &Order, "high");
  TestDriver Middle(Bs, &gTestProtocolAGuid, 0x20, &Order, "middle");
  EFI_HANDLE LowHandle = Low.Install();
  High.Install();
  Middle.Install();
  ASSERT_EQ(Bs->ConnectController(Handle, nullptr, nullptr, FALSE), EFI_SUCCESS);
  EXPECT_THAT(Order, ElementsAre("high Start"));
  ASSERT_EQ(Bs->DisconnectController(Handle, nullptr, nullptr), EFI_SUCCESS);
  EFI_HANDLE Named[] = {LowHandle, nullptr};
  ASSERT_EQ(Bs->ConnectController(Handle, Named, nullptr, FALSE), EFI_SUCCESS);
  EXPECT_THAT(Order, ElementsAre("high Start", "high Stop", "low Start"));
}

TEST_F(DriverModelTest, UnloadingADriverStopsItFirst) {
  ASSERT_EQ(Bs->ConnectController(Controller, nullptr, nullptr, TRUE), EFI_SUCCESS);
  KnownChildren = Children();
  Calls();
  EXPECT_EQ(Bs->UnloadImage(BusDriver), EFI_UNSUPPORTED);  // it has no Unload
  EXPECT_EQ(Bs->UnloadImage(DeviceDriver), EFI_SUCCESS);
  EXPECT_THAT(Calls(), ElementsAre("Device Stop c1", "Device Stop c2"));
  EXPECT_FALSE(PlatformIsValidHandle(DeviceDriver));
  EXPECT_THAT(PlatformHandles(&gEfiDriverBindingProtocolGuid), ElementsAre(BusDriver));
  EXPECT_THAT(OpenEntries(Bs, KnownChildren[0], &gTestChildProtocolGuid), IsEmpty());
  EXPECT_TRUE(PlatformOutstandingAllocations(DeviceDriver).Empty())
    << PlatformOutstandingAllocations(DeviceDriver).Text();
  EXPECT_EQ(Bs->UnloadImage(DeviceDriver), EFI_INVALID_PARAMETER);
  // The children stay, now without a driver, until the bus goes.
  ASSERT_EQ(Bs->DisconnectController(Controller, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_THAT(Calls(), ElementsAre("Bus Stop C 2: c1 c2", "Bus Stop C"));
}

}  // namespace
