// The HII database protocol (UEFI 2.10, 34.8): package lists registered by drivers, listed,
// exported, updated and removed by handle, with notification of package changes.
#pragma once

#include <Uefi.h>
#include <Uefi/UefiHii.h>

inline constexpr EFI_GUID gEfiHiiDatabaseProtocolGuid = {
  0xEF9FC172, 0xA1B2, 0x4693, {0xB3, 0x27, 0x6D, 0x32, 0xFC, 0x41, 0x60, 0x42}};

struct EFI_HII_DATABASE_PROTOCOL;

// What happened to a package, as told to a notify function (a bit mask when registering).
typedef UINTN EFI_HII_DATABASE_NOTIFY_TYPE;
#define EFI_HII_DATABASE_NOTIFY_NEW_PACK    0x00000001
#define EFI_HII_DATABASE_NOTIFY_REMOVE_PACK 0x00000002
#define EFI_HII_DATABASE_NOTIFY_EXPORT_PACK 0x00000004
#define EFI_HII_DATABASE_NOTIFY_ADD_PACK    0x00000008

// One key of a keyboard layout (34.8.10).
typedef UINT32 EFI_KEY;  // the position of the key on the keyboard (UEFI EFI_KEY)
struct EFI_KEY_DESCRIPTOR {
  EFI_KEY Key;
  CHAR16 Unicode;
  CHAR16 ShiftedUnicode;
  CHAR16 AltGrUnicode;
  CHAR16 ShiftedAltGrUnicode;
  UINT16 Modifier;
  UINT16 AffectedAttribute;
};
static_assert(sizeof(EFI_KEY_DESCRIPTOR) == 16);

#pragma pack(push, 1)
struct EFI_HII_KEYBOARD_LAYOUT {
  UINT16 LayoutLength;
  EFI_GUID Guid;
  UINT32 LayoutDescriptorStringOffset;
  UINT8 DescriptorCount;
  // EFI_KEY_DESCRIPTOR Descriptors[DescriptorCount], then the descriptor strings.
};
#pragma pack(pop)
static_assert(sizeof(EFI_HII_KEYBOARD_LAYOUT) == 23);

typedef EFI_STATUS(EFIAPI *EFI_HII_DATABASE_NOTIFY)(UINT8 PackageType, const EFI_GUID *PackageGuid,
                                                    const EFI_HII_PACKAGE_HEADER *Package, EFI_HII_HANDLE Handle,
                                                    EFI_HII_DATABASE_NOTIFY_TYPE NotifyType);

// Adds the packages of PackageList (and a device-path package for DriverHandle's device path)
// and returns the new list's handle.
typedef EFI_STATUS(EFIAPI *EFI_HII_DATABASE_NEW_PACK)(const EFI_HII_DATABASE_PROTOCOL *This,
                                                      const EFI_HII_PACKAGE_LIST_HEADER *PackageList,
                                                      EFI_HANDLE DriverHandle, EFI_HII_HANDLE *Handle);
typedef EFI_STATUS(EFIAPI *EFI_HII_DATABASE_REMOVE_PACK)(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE Handle);
// Replaces the packages of the types (and GUIDs) that PackageList carries, then adds its packages.
typedef EFI_STATUS(EFIAPI *EFI_HII_DATABASE_UPDATE_PACK)(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE Handle,
                                                         const EFI_HII_PACKAGE_LIST_HEADER *PackageList);
// The handles of the lists holding a package of PackageType (any list for TYPE_ALL).
typedef EFI_STATUS(EFIAPI *EFI_HII_DATABASE_LIST_PACKS)(const EFI_HII_DATABASE_PROTOCOL *This, UINT8 PackageType,
                                                        const EFI_GUID *PackageGuid, UINTN *HandleBufferLength,
                                                        EFI_HII_HANDLE *Handle);
// The package list of Handle, or every list for a NULL Handle, one after another.
typedef EFI_STATUS(EFIAPI *EFI_HII_DATABASE_EXPORT_PACKS)(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE Handle,
                                                          UINTN *BufferSize, EFI_HII_PACKAGE_LIST_HEADER *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_HII_DATABASE_REGISTER_NOTIFY)(const EFI_HII_DATABASE_PROTOCOL *This, UINT8 PackageType,
                                                             const EFI_GUID *PackageGuid,
                                                             EFI_HII_DATABASE_NOTIFY PackageNotifyFn,
                                                             EFI_HII_DATABASE_NOTIFY_TYPE NotifyType,
                                                             EFI_HANDLE *NotifyHandle);
typedef EFI_STATUS(EFIAPI *EFI_HII_DATABASE_UNREGISTER_NOTIFY)(const EFI_HII_DATABASE_PROTOCOL *This,
                                                               EFI_HANDLE NotificationHandle);
typedef EFI_STATUS(EFIAPI *EFI_HII_FIND_KEYBOARD_LAYOUTS)(const EFI_HII_DATABASE_PROTOCOL *This,
                                                          UINT16 *KeyGuidBufferLength, EFI_GUID *KeyGuidBuffer);
typedef EFI_STATUS(EFIAPI *EFI_HII_GET_KEYBOARD_LAYOUT)(const EFI_HII_DATABASE_PROTOCOL *This, const EFI_GUID *KeyGuid,
                                                        UINT16 *KeyboardLayoutLength,
                                                        EFI_HII_KEYBOARD_LAYOUT *KeyboardLayout);
typedef EFI_STATUS(EFIAPI *EFI_HII_SET_KEYBOARD_LAYOUT)(const EFI_HII_DATABASE_PROTOCOL *This, const EFI_GUID *KeyGuid);
// The driver handle a package list was registered for.
typedef EFI_STATUS(EFIAPI *EFI_HII_DATABASE_GET_PACK_HANDLE)(const EFI_HII_DATABASE_PROTOCOL *This,
                                                             EFI_HII_HANDLE PackageListHandle,
                                                             EFI_HANDLE *DriverHandle);

struct EFI_HII_DATABASE_PROTOCOL {
  EFI_HII_DATABASE_NEW_PACK NewPackageList;
  EFI_HII_DATABASE_REMOVE_PACK RemovePackageList;
  EFI_HII_DATABASE_UPDATE_PACK UpdatePackageList;
  EFI_HII_DATABASE_LIST_PACKS ListPackageLists;
  EFI_HII_DATABASE_EXPORT_PACKS ExportPackageLists;
  EFI_HII_DATABASE_REGISTER_NOTIFY RegisterPackageNotify;
  EFI_HII_DATABASE_UNREGISTER_NOTIFY UnregisterPackageNotify;
  EFI_HII_FIND_KEYBOARD_LAYOUTS FindKeyboardLayouts;
  EFI_HII_GET_KEYBOARD_LAYOUT GetKeyboardLayout;
  EFI_HII_SET_KEYBOARD_LAYOUT SetKeyboardLayout;
  EFI_HII_DATABASE_GET_PACK_HANDLE GetPackageListHandle;
};
static_assert(offsetof(EFI_HII_DATABASE_PROTOCOL, ExportPackageLists) == 32);
static_assert(offsetof(EFI_HII_DATABASE_PROTOCOL, GetPackageListHandle) == 80);
static_assert(sizeof(EFI_HII_DATABASE_PROTOCOL) == 88);
