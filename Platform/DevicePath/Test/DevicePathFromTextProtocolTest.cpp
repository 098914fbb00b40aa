// The device path from text protocol as an image finds it: located through the boot services,
// its results freed with FreePool.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "DevicePathProtocols.h"
#include "Platform/Core/Memory.h"
#include "Platform/Core/SystemTable.h"

namespace {

using Bytes = std::vector<UINT8>;

// Each test boots the platform afresh, and TearDown fails it when a result was not given back to
// the pool.
class DevicePathFromTextProtocolTest : public testing::Test {
 protected:
  void SetUp() override {
    PlatformInit();
    Bs = PlatformBootServices();
    ASSERT_EQ(PlatformInstallDevicePathProtocols(&Handle), EFI_SUCCESS);
    ASSERT_EQ(Bs->LocateProtocol(&gEfiDevicePathFromTextProtocolGuid, nullptr, reinterpret_cast<VOID **>(&FromText)),
              EFI_SUCCESS);
    // Taken after the install and the lookup, so what they allocate is not counted as a leak.
    Outstanding = PlatformOutstandingAllocations(nullptr).Allocations.size();
  }
  void TearDown() override {
    // Compared before the uninstall and the shutdown, which may release allocations themselves.
    EXPECT_EQ(PlatformOutstandingAllocations(nullptr).Allocations.size(), Outstanding);
    EXPECT_EQ(PlatformUninstallDevicePathProtocols(Handle), EFI_SUCCESS);
    PlatformShutdown();
  }

  // Size bytes at Memory, which is then freed.
  Bytes Take(VOID *Memory, size_t Size) {
    // The caller supplies the size, since a single node has no end node to measure by.
    const UINT8 *Raw = static_cast<const UINT8 *>(Memory);
    Bytes Out(Raw, Raw + Size);
    EXPECT_EQ(Bs->FreePool(Memory), EFI_SUCCESS);
    return Out;
  }

  EFI_BOOT_SERVICES *Bs = nullptr;
  EFI_HANDLE Handle = nullptr;
  EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL *FromText = nullptr;
  size_t Outstanding = 0;
};

TEST_F(DevicePathFromTextProtocolTest, PathsAndNodes) {
  // The comma starts a second instance, so an end-instance node (7F 01) stands between the Pci and
  // USB nodes.
  EFI_DEVICE_PATH_PROTOCOL *Path = FromText->ConvertTextToDevicePath(u"PciRoot(0x0)/Pci(0x1F,0x2),USB(1,0)");
  ASSERT_NE(Path, nullptr);
  // 12 + 6 + 4 + 6 + 4 = 32 bytes. The Pci node stores function before device, hence 02, 1F.
  const Bytes Expected = {0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, 0, 0,    0, 0, 0x01, 0x01, 0x06, 0x00,
                          0x02, 0x1F, 0x7F, 0x01, 0x04, 0x00, 0x03, 0x05, 0x06, 0x00, 1, 0, 0x7F, 0xFF, 0x04, 0x00};
  EXPECT_EQ(Take(Path, Expected.size()), Expected);

  EFI_DEVICE_PATH_PROTOCOL *Node = FromText->ConvertTextToDeviceNode(u"Pci(0x1F,0x2)");
  ASSERT_NE(Node, nullptr);
  // Exactly the node's 6 bytes are read; nothing is promised after them.
  EXPECT_EQ(Take(Node, 6), Bytes({0x01, 0x01, 0x06, 0x00, 0x02, 0x1F}));

  EXPECT_EQ(FromText->ConvertTextToDevicePath(nullptr), nullptr);
  EXPECT_EQ(FromText->ConvertTextToDeviceNode(nullptr), nullptr);
}

}  // namespace
