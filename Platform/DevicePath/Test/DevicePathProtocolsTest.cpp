// The device-path protocols as an image finds them: located through the boot services, their
// results freed with FreePool.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "DevicePathProtocols.h"
#include "Platform/Core/Memory.h"
#include "Platform/Core/SystemTable.h"

// Stands outside the unnamed namespace and carries extern so that the constant has external
// linkage and the library code can link to it.
extern "C" const CHAR8 gEfiCallerBaseName[] = "DevicePathProtocolsTest";

namespace {

using Bytes = std::vector<UINT8>;

// Bytes 2 and 3 are the length, low byte first. Function 2 comes before device 0x1F.
const Bytes kPci = {0x01, 0x01, 0x06, 0x00, 0x02, 0x1F};
const Bytes kUsb = {0x03, 0x05, 0x06, 0x00, 0x01, 0x00};
// Differs from kEnd in the subtype alone: 01 closes an instance, FF the whole path.
const Bytes kEndInstance = {0x7F, 0x01, 0x04, 0x00};
const Bytes kEnd = {0x7F, 0xFF, 0x04, 0x00};

Bytes Cat(std::initializer_list<Bytes> Parts) {
  Bytes Out;
  for (const Bytes &Part : Parts) {
    Out.insert(Out.end(), Part.begin(), Part.end());
  }
  return Out;
}

// The result points into Data. A temporary such as AsPath(Cat(...)) lives to the end of the full
// expression, long enough for the call it is passed to.
const EFI_DEVICE_PATH_PROTOCOL *AsPath(const Bytes &Data) {
  return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Data.data());
}

// Boots the platform for each test, finds both protocols through the boot services, and checks at
// the end that the number of outstanding allocations is back at its starting value.
class DevicePathProtocolsTest : public testing::Test {
 protected:
  void SetUp() override {
    PlatformInit();
    Bs = PlatformBootServices();
    ASSERT_EQ(PlatformInstallDevicePathProtocols(&Handle), EFI_SUCCESS);
    ASSERT_EQ(Bs->LocateProtocol(&gEfiDevicePathUtilitiesProtocolGuid, nullptr, reinterpret_cast<VOID **>(&Utilities)),
              EFI_SUCCESS);
    ASSERT_EQ(Bs->LocateProtocol(&gEfiDevicePathToTextProtocolGuid, nullptr, reinterpret_cast<VOID **>(&ToText)),
              EFI_SUCCESS);
    // The baseline comes after the install, whose own allocations last until TearDown.
    Outstanding = PlatformOutstandingAllocations(nullptr).Allocations.size();
  }
  void TearDown() override {
    EXPECT_EQ(PlatformOutstandingAllocations(nullptr).Allocations.size(), Outstanding);
    EXPECT_EQ(PlatformUninstallDevicePathProtocols(Handle), EFI_SUCCESS);
    PlatformShutdown();
  }

  // The bytes of a returned path (size from the protocol), freed afterwards.
  Bytes Take(EFI_DEVICE_PATH_PROTOCOL *Path) {
    // NULL becomes an empty vector, so an unexpected NULL shows up as a failed comparison instead
    // of a crash.
    if (Path == nullptr) {
      return {};
    }
    const UINT8 *Raw = reinterpret_cast<const UINT8 *>(Path);
    // The bytes are copied out before the pool memory is freed.
    Bytes Out(Raw, Raw + Utilities->GetDevicePathSize(Path));
    EXPECT_EQ(Bs->FreePool(Path), EFI_SUCCESS);
    return Out;
  }
  std::string TakeText(CHAR16 *Text) {
    if (Text == nullptr) {
      // A marker that keeps a NULL result apart from an empty string.
      return "<NULL>";
    }
    std::string Out;
    for (const CHAR16 *Each = Text; *Each != 0; Each++) {
      // Narrowing loses nothing here, as the expected texts are plain ASCII.
      Out.push_back(static_cast<char>(*Each));
    }
    EXPECT_EQ(Bs->FreePool(Text), EFI_SUCCESS);
    return Out;
  }

  EFI_BOOT_SERVICES *Bs = nullptr;
  EFI_HANDLE Handle = nullptr;
  EFI_DEVICE_PATH_UTILITIES_PROTOCOL *Utilities = nullptr;
  EFI_DEVICE_PATH_TO_TEXT_PROTOCOL *ToText = nullptr;
  size_t Outstanding = 0;
};

TEST_F(DevicePathProtocolsTest, SizesCopiesAndJoins) {
  const Bytes Path = Cat({kPci, kEnd});
  EXPECT_EQ(Utilities->GetDevicePathSize(AsPath(Path)), 10u);
  EXPECT_EQ(Utilities->GetDevicePathSize(nullptr), 0u);
  EXPECT_EQ(Take(Utilities->DuplicateDevicePath(AsPath(Path))), Path);
  // Two NULL paths join to a bare end node, not to NULL.
  EXPECT_EQ(Take(Utilities->AppendDevicePath(nullptr, nullptr)), kEnd);
  // The first path's end node is dropped, so the two become one instance; compare
  // AppendDevicePathInstance, which keeps a separator.
  EXPECT_EQ(Take(Utilities->AppendDevicePath(AsPath(Path), AsPath(Cat({kUsb, kEnd})))), Cat({kPci, kUsb, kEnd}));
  EXPECT_EQ(Take(Utilities->AppendDeviceNode(AsPath(Path), AsPath(kUsb))), Cat({kPci, kUsb, kEnd}));
  EXPECT_EQ(Take(Utilities->AppendDeviceNode(nullptr, AsPath(kUsb))), Cat({kUsb, kEnd}));

  EFI_DEVICE_PATH_PROTOCOL *Node = Utilities->CreateDeviceNode(MESSAGING_DEVICE_PATH, MSG_USB_DP, 6);
  ASSERT_NE(Node, nullptr);
  EXPECT_EQ(std::memcmp(Node, Bytes({0x03, 0x05, 0x06, 0x00, 0x00, 0x00}).data(), 6), 0);
  EXPECT_EQ(Bs->FreePool(Node), EFI_SUCCESS);
  // A length of 3 cannot hold the 4-byte node header.
  EXPECT_EQ(Utilities->CreateDeviceNode(MESSAGING_DEVICE_PATH, MSG_USB_DP, 3), nullptr);
}

TEST_F(DevicePathProtocolsTest, Instances) {
  const Bytes First = Cat({kPci, kEnd});
  const Bytes Second = Cat({kUsb, kEnd});
  // A missing instance is an error, while a missing first path below gives a copy of the instance.
  EXPECT_EQ(Utilities->AppendDevicePathInstance(AsPath(First), nullptr), nullptr);
  EXPECT_EQ(Take(Utilities->AppendDevicePathInstance(nullptr, AsPath(Second))), Second);
  const Bytes Multi = Take(Utilities->AppendDevicePathInstance(AsPath(First), AsPath(Second)));
  EXPECT_EQ(Multi, Cat({kPci, kEndInstance, kUsb, kEnd}));
  EXPECT_TRUE(Utilities->IsDevicePathMultiInstance(AsPath(Multi)));
  EXPECT_FALSE(Utilities->IsDevicePathMultiInstance(AsPath(First)));
  EXPECT_FALSE(Utilities->IsDevicePathMultiInstance(nullptr));

  // The protocol wants a pointer to a non-const pointer, but it moves Walk and leaves the bytes of
  // Multi alone.
  EFI_DEVICE_PATH_PROTOCOL *Walk = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(AsPath(Multi));
  // Starts at a value no instance here has, so a size that was never written would be noticed.
  UINTN Size = 99;
  EXPECT_EQ(Take(Utilities->GetNextDevicePathInstance(&Walk, &Size)), First);
  EXPECT_EQ(Size, First.size());
  // The cursor points into Multi itself, past the 6-byte Pci node and the 4-byte separator.
  EXPECT_EQ(reinterpret_cast<const UINT8 *>(Walk), Multi.data() + 10);
  EXPECT_EQ(Take(Utilities->GetNextDevicePathInstance(&Walk, &Size)), Second);
  EXPECT_EQ(Walk, nullptr);
  // Walk is NULL by now; the call must also reset Size, which still holds the last instance's 10.
  EXPECT_EQ(Utilities->GetNextDevicePathInstance(&Walk, &Size), nullptr);
  EXPECT_EQ(Size, 0u);
  EXPECT_EQ(Utilities->GetNextDevicePathInstance(nullptr, &Size), nullptr);
}

TEST_F(DevicePathProtocolsTest, Text) {
  // A 12-byte root bridge node with UID 0, then device 0x1F, function 2.
  const Bytes Path = Cat({{0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0}, kPci, kEnd});
  EXPECT_EQ(TakeText(ToText->ConvertDevicePathToText(AsPath(Path), FALSE, FALSE)), "PciRoot(0x0)/Pci(0x1F,0x2)");
  EXPECT_EQ(TakeText(ToText->ConvertDeviceNodeToText(AsPath(kPci), FALSE, FALSE)), "Pci(0x1F,0x2)");
  // Only the node itself, whatever follows it.
  EXPECT_EQ(TakeText(ToText->ConvertDeviceNodeToText(AsPath(Cat({kPci, kUsb, kEnd})), FALSE, FALSE)),
            "Pci(0x1F,0x2)");
  // NULL input gives NULL text, with nothing to free.
  EXPECT_EQ(TakeText(ToText->ConvertDevicePathToText(nullptr, FALSE, FALSE)), "<NULL>");
  EXPECT_EQ(TakeText(ToText->ConvertDeviceNodeToText(nullptr, FALSE, FALSE)), "<NULL>");
}

}  // namespace
