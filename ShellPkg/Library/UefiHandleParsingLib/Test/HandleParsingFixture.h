// A booted platform with the handle parsing library bound to it, the test modules it loads,
// and the names tests give handles in their expectations.
#pragma once

#include <gtest/gtest.h>

#include <Library/HandleParsingLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/DevicePath.h>

#include <map>
#include <string>
#include <vector>

#include <Library/UefiHiiServicesLib.h>

#include "Platform/Collation/Collation.h"
#include "Platform/Core/Image.h"
#include "Platform/Core/SystemTable.h"
#include "Platform/Hii/Hii.h"

// A media file-path node holding Name, then the end node.
inline std::vector<UINT8> FilePathBytes(const std::u16string &Name) {
  const UINTN Length = 4 + (Name.size() + 1) * 2;
  std::vector<UINT8> Path = {MEDIA_DEVICE_PATH, 0x04, UINT8(Length), UINT8(Length >> 8)};
  for (char16_t Unit : Name) {
    Path.insert(Path.end(), {UINT8(Unit), UINT8(Unit >> 8)});
  }
  Path.insert(Path.end(), {0, 0, END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, END_DEVICE_PATH_LENGTH, 0});
  return Path;
}

class HandleParsingTest : public testing::Test {
 protected:
  void SetUp() override {
    PlatformInit();
    St = PlatformSystemTable();
    Bs = St->BootServices;
    // The library opens protocols as the shell; the platform's own image stands in for it.
    UefiBootServicesTableLibConstructor(PlatformFirmwareImageHandle(), St);
    UefiRuntimeServicesTableLibConstructor(PlatformFirmwareImageHandle(), St);
    // Names and dump texts come from HII strings and are compared through the collation.
    ASSERT_EQ(PlatformInstallHii(), EFI_SUCCESS);
    EFI_HANDLE Routing = nullptr;
    ASSERT_EQ(Bs->InstallProtocolInterface(&Routing, &gEfiHiiConfigRoutingProtocolGuid, EFI_NATIVE_INTERFACE,
                                           &mRouting),
              EFI_SUCCESS);
    UefiHiiServicesLibConstructor(PlatformFirmwareImageHandle(), St);
    EFI_HANDLE Collation = nullptr;
    ASSERT_EQ(PlatformInstallCollation(&Collation), EFI_SUCCESS);
  }
  void TearDown() override {
    HandleParsingLibDestructor();
    PlatformShutdown();
  }

  EFI_HANDLE StartModule(const std::string &Name) {
    EFI_HANDLE Image = nullptr;
    EXPECT_EQ(PlatformLoadImageFile(std::string(TEST_MODULES) + "/" + Name + ".so", &Image), EFI_SUCCESS) << Name;
    EXPECT_EQ(Bs->StartImage(Image, nullptr, nullptr), EFI_SUCCESS) << Name;
    Names[Image] = Name;
    return Image;
  }

  // Protocol on a new handle.
  EFI_HANDLE Install(const EFI_GUID &Protocol, VOID *Interface) {
    EFI_HANDLE Handle = nullptr;
    EXPECT_EQ(Bs->InstallProtocolInterface(&Handle, &Protocol, EFI_NATIVE_INTERFACE, Interface), EFI_SUCCESS);
    return Handle;
  }

  std::string NameOf(EFI_HANDLE Handle) const {
    auto It = Names.find(Handle);
    return It == Names.end() ? "?" : It->second;
  }
  // The names of a NULL-terminated or counted handle list, in order; the list is freed.
  std::vector<std::string> NamesOf(EFI_HANDLE *List, UINTN Count = ~UINTN(0)) {
    std::vector<std::string> Found;
    for (UINTN Index = 0; List != nullptr && Index < Count && List[Index] != nullptr; Index++) {
      Found.push_back(NameOf(List[Index]));
    }
    if (List != nullptr) {
      FreeBuffer(List);
    }
    return Found;
  }

  static std::u16string Text(const CHAR16 *String) { return String == nullptr ? u"<null>" : String; }
  // The text of a new string, which is freed.
  static std::u16string Take(CHAR16 *String) {
    std::u16string Copy = Text(String);
    if (String != nullptr) {
      FreeBuffer(String);
    }
    return Copy;
  }

  static std::string Narrow(const std::u16string &Text) { return std::string(Text.begin(), Text.end()); }

  EFI_HII_CONFIG_ROUTING_PROTOCOL mRouting = {};  // located, never called
  EFI_SYSTEM_TABLE *St = nullptr;
  EFI_BOOT_SERVICES *Bs = nullptr;
  std::map<EFI_HANDLE, std::string> Names;
};
