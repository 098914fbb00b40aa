// Helpers shared by the handle, driver model and image tests: device paths built from
// nodes, the test modules' paths, and a driver binding written in the test itself.
#pragma once

#include <Protocol/DriverBinding.h>

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "Handle.h"
#include "Platform/TestSupport/PlatformFixture.h"

// A device path as bytes: nodes added in order, the end node last.
class DevicePathBuilder {
 public:
  DevicePathBuilder &Node(UINT8 Type, UINT8 SubType, std::vector<UINT8> Data = {}) {
    UINTN Length = 4 + Data.size();
    mBytes.insert(mBytes.end(), {Type, SubType, UINT8(Length), UINT8(Length >> 8)});
    mBytes.insert(mBytes.end(), Data.begin(), Data.end());
    return *this;
  }
  // A hardware controller node with a number: distinct nodes for distinct numbers.
  DevicePathBuilder &Controller(UINT8 Number) { return Node(HARDWARE_DEVICE_PATH, 0x05, {Number, 0, 0, 0}); }
  std::vector<UINT8> Build() const {
    std::vector<UINT8> Path = mBytes;
    Path.insert(Path.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, END_DEVICE_PATH_LENGTH, 0});
    return Path;
  }

 private:
  std::vector<UINT8> mBytes;
};

inline EFI_DEVICE_PATH_PROTOCOL *AsPath(std::vector<UINT8> &Bytes) {
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Bytes.data());
}

// Platform/TestModules/<Name>.so of this build.
inline std::string TestModulePath(const std::string &Name) {
  char Self[4096];
  ssize_t Length = readlink("/proc/self/exe", Self, sizeof(Self) - 1);
  std::string Folder(Self, Length > 0 ? Length : 0);
  Folder = Folder.substr(0, Folder.find_last_of('/'));
  return Folder + "/../TestModules/" + Name + ".so";
}

// GUIDs of protocols that mean nothing but themselves.
inline constexpr EFI_GUID gTestProtocolAGuid = {0xA0A0A0A0, 0x1111, 0x4222, {0x83, 0x33, 0, 0, 0, 0, 0, 0xA}};
inline constexpr EFI_GUID gTestProtocolBGuid = {0xA0A0A0A0, 0x1111, 0x4222, {0x83, 0x33, 0, 0, 0, 0, 0, 0xB}};
inline constexpr EFI_GUID gTestProtocolCGuid = {0xA0A0A0A0, 0x1111, 0x4222, {0x83, 0x33, 0, 0, 0, 0, 0, 0xC}};

// A driver written in the test: drives every controller that carries Protocol (opened
// BY_DRIVER), and logs its calls.  Refuse makes Stop fail.
struct TestDriver {
  EFI_DRIVER_BINDING_PROTOCOL Binding;  // first: the callbacks find the driver from This
  EFI_BOOT_SERVICES *Bs;
  const EFI_GUID *Protocol;
  bool Refuse = false;
  std::vector<std::string> *Log;
  std::string Name;
  std::vector<VOID *> StartedWith;      // the interface each Start got

  TestDriver(EFI_BOOT_SERVICES *Services, const EFI_GUID *Drives, UINT32 Version, std::vector<std::string> *CallLog,
             std::string DriverName)
      : Bs(Services), Protocol(Drives), Log(CallLog), Name(std::move(DriverName)) {
    Binding = {Supported, Start, Stop, Version, nullptr, nullptr};
  }
  // Installs the binding on a new handle, which is then the driver's image and agent.
  EFI_HANDLE Install() {
    EFI_HANDLE Handle = nullptr;
    EXPECT_EQ(Bs->InstallProtocolInterface(&Handle, &gEfiDriverBindingProtocolGuid, EFI_NATIVE_INTERFACE, &Binding),
              EFI_SUCCESS);
    Binding.ImageHandle = Handle;
    Binding.DriverBindingHandle = Handle;
    return Handle;
  }
  EFI_HANDLE Agent() const { return Binding.DriverBindingHandle; }

  static TestDriver *Of(EFI_DRIVER_BINDING_PROTOCOL *This) { return reinterpret_cast<TestDriver *>(This); }

  static EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                     EFI_DEVICE_PATH_PROTOCOL *) {
    TestDriver *Self = Of(This);
    VOID *Interface;
    EFI_STATUS Status = Self->Bs->OpenProtocol(Controller, Self->Protocol, &Interface, Self->Agent(), Controller,
                                               EFI_OPEN_PROTOCOL_BY_DRIVER);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Self->Bs->CloseProtocol(Controller, Self->Protocol, Self->Agent(), Controller);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, EFI_DEVICE_PATH_PROTOCOL *) {
    TestDriver *Self = Of(This);
    VOID *Interface;
    EFI_STATUS Status = Self->Bs->OpenProtocol(Controller, Self->Protocol, &Interface, Self->Agent(), Controller,
                                               EFI_OPEN_PROTOCOL_BY_DRIVER);
    Self->Log->push_back(Self->Name + " Start");
    Self->StartedWith.push_back(Interface);
    return Status;
  }
  static EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN, EFI_HANDLE *) {
    TestDriver *Self = Of(This);
    Self->Log->push_back(Self->Name + " Stop");
    if (Self->Refuse) {
      return EFI_DEVICE_ERROR;
    }
    return Self->Bs->CloseProtocol(Controller, Self->Protocol, Self->Agent(), Controller);
  }
};

// Open records of one protocol of a handle, read through OpenProtocolInformation.
struct OpenEntry {
  EFI_HANDLE Agent;
  EFI_HANDLE Controller;
  UINT32 Attributes;
  UINT32 Count;
  bool operator==(const OpenEntry &) const = default;
};

inline std::vector<OpenEntry> OpenEntries(EFI_BOOT_SERVICES *Bs, EFI_HANDLE Handle, const EFI_GUID *Protocol) {
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Buffer = nullptr;
  UINTN Count = 0;
  std::vector<OpenEntry> Entries;
  if (EFI_ERROR(Bs->OpenProtocolInformation(Handle, Protocol, &Buffer, &Count))) {
    return Entries;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    Entries.push_back({Buffer[Index].AgentHandle, Buffer[Index].ControllerHandle, Buffer[Index].Attributes,
                       Buffer[Index].OpenCount});
  }
  Bs->FreePool(Buffer);
  return Entries;
}

inline void PrintTo(const OpenEntry &Entry, std::ostream *Out) {
  *Out << "{agent " << Entry.Agent << ", controller " << Entry.Controller << ", attributes 0x" << std::hex
       << Entry.Attributes << std::dec << ", count " << Entry.Count << "}";
}
