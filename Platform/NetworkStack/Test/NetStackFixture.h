// A booted platform with adapters and the network stack images loaded, for the tests of the
// stack: frames built and read by hand, the protocols driven directly.
#pragma once

#include <gtest/gtest.h>

#include <Protocol/ManagedNetwork.h>
#include <Protocol/NetLinkDiagnostics.h>

#include "Platform/Core/Event.h"
#include "Platform/Core/Image.h"
#include "Platform/Core/Memory.h"
#include "Platform/Network/Network.h"
#include "Platform/TestSupport/PlatformFixture.h"

#include <cstring>
#include <string>
#include <vector>

using BYTES = std::vector<UINT8>;
using MAC = std::array<UINT8, 6>;

inline constexpr MAC kBroadcastMac = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

inline BYTES EthernetFrame(const MAC &Destination, const MAC &Source, UINT16 Type, const BYTES &Payload) {
  BYTES Frame(Destination.begin(), Destination.end());
  Frame.insert(Frame.end(), Source.begin(), Source.end());
  Frame.push_back(static_cast<UINT8>(Type >> 8));
  Frame.push_back(static_cast<UINT8>(Type));
  Frame.insert(Frame.end(), Payload.begin(), Payload.end());
  return Frame;
}

inline UINT16 Get16(const BYTES &Bytes, size_t At) {
  return static_cast<UINT16>(Bytes.at(At) << 8 | Bytes.at(At + 1));
}

class NetStackTest : public PlatformTest {
 protected:
  void TearDown() override {
    // Whatever the test received, its users gave back.
    UINTN Count = 0;
    EFI_HANDLE *Links = nullptr;
    if (Bs->LocateHandleBuffer(ByProtocol, const_cast<EFI_GUID *>(&gNetLinkDiagnosticsProtocolGuid), nullptr, &Count,
                               &Links) == EFI_SUCCESS) {
      for (UINTN Index = 0; Index < Count; Index++) {
        EXPECT_EQ(Outstanding(Links[Index]), 0u) << "receive buffers not recycled";
      }
      Bs->FreePool(Links);
    }
    NetworkShutdown();
    for (EFI_HANDLE Image : mImages) {
      const PLATFORM_ALLOCATION_REPORT Left = PlatformOutstandingAllocations(Image);
      EXPECT_TRUE(Left.Empty()) << "pool left after tear-down:\n" << Left.Text();
    }
    PlatformShutdown();
  }

  // Loads and starts the stack images (all of them by default), in load order.
  void LoadStack(std::vector<std::string> Names = {}) {
    if (Names.empty()) {
      Names.assign(std::begin(kNetworkStackImages), std::end(kNetworkStackImages));
    }
    for (const std::string &Name : Names) {
      EFI_HANDLE Image = nullptr;
      ASSERT_EQ(PlatformLoadImageFile(std::string(NET_STACK_DIR) + "/" + Name + ".so", &Image), EFI_SUCCESS) << Name;
      ASSERT_EQ(Bs->StartImage(Image, nullptr, nullptr), EFI_SUCCESS) << Name;
      // The deferred-call image keeps its queue for as long as the platform runs.
      if (Name != "NetDeferredCall") {
        mImages.push_back(Image);
      }
    }
  }

  EFI_HANDLE Attach(const NETWORK_INTERFACE_OPTIONS &Options) {
    EFI_STATUS Status = EFI_SUCCESS;
    EFI_HANDLE Nic = NetworkAttachInterface(Options, &Status);
    EXPECT_EQ(Status, EFI_SUCCESS);
    return Nic;
  }

  void Connect(EFI_HANDLE Controller) { ASSERT_EQ(Bs->ConnectController(Controller, nullptr, nullptr, TRUE), EFI_SUCCESS); }

  template <typename T> T *Protocol(EFI_HANDLE Handle, const EFI_GUID &Guid) {
    VOID *Interface = nullptr;
    EXPECT_EQ(Bs->HandleProtocol(Handle, const_cast<EFI_GUID *>(&Guid), &Interface), EFI_SUCCESS);
    return static_cast<T *>(Interface);
  }

  // A new child of the service binding Guid on Controller, with its protocol ChildGuid.
  template <typename T> T *CreateChild(EFI_HANDLE Controller, const EFI_GUID &Guid, const EFI_GUID &ChildGuid,
                                       EFI_HANDLE *Child = nullptr) {
    auto *Service = Protocol<EFI_SERVICE_BINDING_PROTOCOL>(Controller, Guid);
    EFI_HANDLE Handle = nullptr;
    if (Service == nullptr || Service->CreateChild(Service, &Handle) != EFI_SUCCESS) {
      ADD_FAILURE() << "no child";
      return nullptr;
    }
    if (Child != nullptr) {
      *Child = Handle;
    }
    return Protocol<T>(Handle, ChildGuid);
  }

  UINTN Outstanding(EFI_HANDLE Nic) {
    auto *Diagnostics = Protocol<NET_LINK_DIAGNOSTICS_PROTOCOL>(Nic, gNetLinkDiagnosticsProtocolGuid);
    return Diagnostics == nullptr ? 0 : Diagnostics->OutstandingReceives(Diagnostics);
  }

  // Lets Delta of virtual time pass, with the platform's timers and pollers running.
  void Pass(UINT64 Delta100ns) { Bs->Stall(Delta100ns / 10); }

  EFI_EVENT NewEvent(EFI_EVENT_NOTIFY Notify = nullptr, VOID *Context = nullptr, EFI_TPL Tpl = TPL_CALLBACK) {
    EFI_EVENT Event = nullptr;
    EXPECT_EQ(Bs->CreateEvent(Notify != nullptr ? EVT_NOTIFY_SIGNAL : 0, Tpl, Notify, Context, &Event), EFI_SUCCESS);
    return Event;
  }

  std::vector<EFI_HANDLE> mImages;
};
