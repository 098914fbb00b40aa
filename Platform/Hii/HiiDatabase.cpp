// The HII database protocol: package lists checked against their lengths before anything is
// kept, stored per HII handle, listed, exported, updated and removed, with package notifies.
#include <algorithm>
#include <cstring>
#include <strings.h>
#include <memory>
#include <unordered_map>

#include <Protocol/DevicePath.h>

#include "Hii.h"
#include "HiiInternal.h"
#include "Platform/Core/Handle.h"
#include "Platform/Core/LittleEndian.h"
#include "Platform/Core/PlatformLib.h"
#include "Platform/Core/SystemTable.h"

namespace {

// Keeps package lists in one process-wide HII_DATABASE, reached through Db(), and serves the
// database protocol from it. A caller's buffer passes through ParsePackageList and CheckPackage
// into separate storage first, so a malformed list leaves the database as it was. Changes are
// completed before NotifyPackage announces them, because a notify function may call back in;
// between such calls the methods look the list up again by handle or work on packages they own.
// PlatformInstallHii empties this state and then publishes the protocol tables. The constant
// itself is also the mask for the 24 length bits of a package header.
constexpr UINT32 kMaxPackageLength = 0xFFFFFF;
constexpr UINTN kPackageHeaderSize = sizeof(EFI_HII_PACKAGE_HEADER);
constexpr UINTN kListHeaderSize = sizeof(EFI_HII_PACKAGE_LIST_HEADER);
// The bits RegisterPackageNotify accepts; a request with any other bit set is refused.
constexpr EFI_HII_DATABASE_NOTIFY_TYPE kAllNotifyTypes =
    EFI_HII_DATABASE_NOTIFY_NEW_PACK | EFI_HII_DATABASE_NOTIFY_REMOVE_PACK | EFI_HII_DATABASE_NOTIFY_EXPORT_PACK |
    EFI_HII_DATABASE_NOTIFY_ADD_PACK;

// One registration. A package is reported to it when its type equals PackageType, the event is
// among the bits in Types and, for GUID packages, the GUID matches too.
struct HII_NOTIFY {
  EFI_HANDLE Handle;
  UINT8 PackageType;
  EFI_GUID PackageGuid;  // for EFI_HII_PACKAGE_TYPE_GUID
  EFI_HII_DATABASE_NOTIFY Function;
  EFI_HII_DATABASE_NOTIFY_TYPE Types;
};

// Lists owns the package lists and ByHandle only points at them. Each list is allocated on its
// own, so those pointers stay valid when the vector grows or shifts; a list must enter and leave
// both containers together.
struct HII_DATABASE {
  std::vector<std::unique_ptr<HII_PACKAGE_LIST>> Lists;  // registration order
  std::unordered_map<EFI_HII_HANDLE, HII_PACKAGE_LIST *> ByHandle;
  std::vector<HII_NOTIFY> Notifies;
};

// Built on the first call, so it does not depend on the order in which static objects of different
// sources are initialized.
HII_DATABASE &Db() {
  static HII_DATABASE Database;
  return Database;
}

// HII handles and notify handles are never reused in a process, so a stale one is only
// ever "not found".
UINTN mHandleCounter = 0;
// List handles and notify handles draw on the same counter, so the two kinds never share a value.
// The result is a number in pointer form, not the address of a record: the first call gives
// 0x48490000010, the second 0x48490000020.
VOID *NewOpaqueHandle() {
  mHandleCounter++;
  return reinterpret_cast<VOID *>(0x48490000000ULL + mHandleCounter * 16);
}

// Points into the package's own bytes, so the result lasts only as long as they do. Reading a GUID
// there relies on CheckPackage having required the full GUID header.
const EFI_GUID *GuidOfPackage(const HII_PACKAGE &Package) {
  if (Package.Type != EFI_HII_PACKAGE_TYPE_GUID) {
    return nullptr;
  }
  return reinterpret_cast<const EFI_GUID *>(Package.Bytes.data() + kPackageHeaderSize);
}

// What a package of its type must hold beyond its header; string packages are decoded.
EFI_STATUS CheckPackage(HII_PACKAGE *Package) {
  // Counts the package header as well. ParsePackageList has made sure it is at least that long, so
  // the subtraction in the device path case cannot wrap.
  const UINTN Length = Package->Bytes.size();
  switch (Package->Type) {
    case EFI_HII_PACKAGE_STRINGS: {
      HII_STRING_PACKAGE Strings;
      const EFI_STATUS Status = DecodeStringPackage(Package->Bytes.data(), Length, &Strings);
      if (EFI_ERROR(Status)) {
        return Status;
      }
      Package->Strings = std::move(Strings);
      return EFI_SUCCESS;
    }
    case EFI_HII_PACKAGE_TYPE_GUID:
      return Length >= sizeof(EFI_HII_GUID_PACKAGE_HDR) ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
    case EFI_HII_PACKAGE_DEVICE_PATH:
      // Only a complete path at the front is required; bytes behind its end node are accepted.
      return HiiDevicePathSizeWithin(Package->Bytes.data() + kPackageHeaderSize, Length - kPackageHeaderSize) != 0
                 ? EFI_SUCCESS
                 : EFI_INVALID_PARAMETER;
    default:
      return EFI_SUCCESS;
  }
}

// Splits a package list into its packages.  The list's length bounds every read: each package
// header must fit, each package length must stay inside the list, and the end package must
// close the list exactly.
EFI_STATUS ParsePackageList(const EFI_HII_PACKAGE_LIST_HEADER *List, std::vector<HII_PACKAGE> *Packages) {
  const UINT8 *Base = reinterpret_cast<const UINT8 *>(List);
  const UINT32 Total = Read32(Base + offsetof(EFI_HII_PACKAGE_LIST_HEADER, PackageLength));
  // The smallest list is a header and an end package, 20 + 4 = 24 bytes, and it yields no
  // packages.
  if (Total < kListHeaderSize + kPackageHeaderSize) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Offset = kListHeaderSize;
  // Offset never passes Total, since each Length is checked against what is left before it is
  // added; the unsigned difference therefore cannot wrap.
  while (Total - Offset >= kPackageHeaderSize) {
    const UINT32 Header = Read32(Base + Offset);
    const UINT32 Length = Header & kMaxPackageLength;
    // The header is one little-endian word with the type in the top 8 bits and the length, header
    // included, in the low 24: 0x04000010 is type 4 with 16 bytes.
    const UINT8 Type = static_cast<UINT8>(Header >> 24);
    // A length below the header size must fail here: zero would keep the loop at the same offset
    // forever.
    if (Length < kPackageHeaderSize || Length > Total - Offset) {
      return EFI_INVALID_PARAMETER;
    }
    if (Type == EFI_HII_PACKAGE_END) {
      return Length == kPackageHeaderSize && Offset + Length == Total ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
    }
    // The bytes are copied with their header, so the database does not depend on the caller's
    // buffer after the call.
    HII_PACKAGE Package{Type, std::vector<UINT8>(Base + Offset, Base + Offset + Length), std::nullopt};
    const EFI_STATUS Status = CheckPackage(&Package);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    Packages->push_back(std::move(Package));
    Offset += Length;
  }
  return EFI_INVALID_PARAMETER;  // no end package
}

// The device-path package that a driver handle with a device path brings to its lists.
bool DriverDevicePathPackage(EFI_HANDLE DriverHandle, HII_PACKAGE *Package) {
  if (DriverHandle == nullptr) {
    return false;
  }
  const auto *Path =
      static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(PlatformGetProtocol(DriverHandle, &gEfiDevicePathProtocolGuid));
  // Zero also for no path at all.
  const UINTN Size = PlatformDevicePathSize(Path);
  if (Size == 0) {
    return false;
  }
  // Builds the same packed word that ParsePackageList takes apart. A path of 20 bytes gives length
  // 24 and type 8, that is 0x08000018.
  const UINT32 Header =
      static_cast<UINT32>(kPackageHeaderSize + Size) | (static_cast<UINT32>(EFI_HII_PACKAGE_DEVICE_PATH) << 24);
  Package->Type = EFI_HII_PACKAGE_DEVICE_PATH;
  Package->Bytes.resize(kPackageHeaderSize);
  std::memcpy(Package->Bytes.data(), &Header, sizeof(Header));
  const auto *Bytes = reinterpret_cast<const UINT8 *>(Path);
  Package->Bytes.insert(Package->Bytes.end(), Bytes, Bytes + Size);
  return true;
}

// Tells the registered notify functions about one package.  They get a copy, since they may
// call back into the database and change the list the package lives in.
void NotifyPackage(const HII_PACKAGE &Package, EFI_HII_HANDLE Handle, EFI_HII_DATABASE_NOTIFY_TYPE Type) {
  // The registrations are copied as well, because a notify function may register or unregister and
  // so invalidate an iteration over the live vector.
  const std::vector<HII_NOTIFY> Notifies = Db().Notifies;
  const std::vector<UINT8> Copy = Package.Bytes;
  const EFI_GUID *Guid = Package.Type == EFI_HII_PACKAGE_TYPE_GUID
                             ? reinterpret_cast<const EFI_GUID *>(Copy.data() + kPackageHeaderSize)
                             : nullptr;
  for (const HII_NOTIFY &Notify : Notifies) {
    if ((Notify.Types & Type) == 0 || Notify.PackageType != Package.Type) {
      continue;
    }
    // Guid is set only for GUID packages, so for other types the type and event bits alone decide.
    if (Guid != nullptr && !PlatformSameGuid(&Notify.PackageGuid, Guid)) {
      continue;
    }
    Notify.Function(Package.Type, Guid, reinterpret_cast<const EFI_HII_PACKAGE_HEADER *>(Copy.data()), Handle, Type);
  }
}

// The end package is not stored with a list, so its header is added here; ExportList writes
// exactly this many bytes.
UINTN ExportedSize(const HII_PACKAGE_LIST &List) {
  UINTN Size = kListHeaderSize + kPackageHeaderSize;
  for (const HII_PACKAGE &Package : List.Packages) {
    Size += Package.Bytes.size();
  }
  return Size;
}

// Writes one list in the binary form ParsePackageList reads and returns the position behind it, so
// that several lists can be written back to back. The caller must have room for ExportedSize
// bytes.
UINT8 *ExportList(const HII_PACKAGE_LIST &List, UINT8 *Out) {
  const UINT32 Size = static_cast<UINT32>(ExportedSize(List));
  std::memcpy(Out, &List.Guid, sizeof(EFI_GUID));
  std::memcpy(Out + sizeof(EFI_GUID), &Size, sizeof(Size));
  Out += kListHeaderSize;
  for (const HII_PACKAGE &Package : List.Packages) {
    std::memcpy(Out, Package.Bytes.data(), Package.Bytes.size());
    Out += Package.Bytes.size();
  }
  // The end package is a bare header, so its length is the header size and it has no data behind
  // it.
  const UINT32 End = kPackageHeaderSize | (static_cast<UINT32>(EFI_HII_PACKAGE_END) << 24);
  std::memcpy(Out, &End, sizeof(End));
  return Out + sizeof(End);
}

// With a null Guid the type alone decides. A Guid may be passed only with the GUID type, since
// GuidOfPackage gives null for other packages.
bool ListHasPackage(const HII_PACKAGE_LIST &List, UINT8 Type, const EFI_GUID *Guid) {
  for (const HII_PACKAGE &Package : List.Packages) {
    if (Package.Type == Type && (Guid == nullptr || PlatformSameGuid(GuidOfPackage(Package), Guid))) {
      return true;
    }
  }
  return false;
}

// ---- EFI_HII_DATABASE_PROTOCOL -----------------------------------------------------------------

EFI_STATUS EFIAPI NewPackageList(const EFI_HII_DATABASE_PROTOCOL *This, const EFI_HII_PACKAGE_LIST_HEADER *PackageList,
                                 EFI_HANDLE DriverHandle, EFI_HII_HANDLE *Handle) {
  if (PackageList == nullptr || Handle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  auto List = std::make_unique<HII_PACKAGE_LIST>();
  const EFI_STATUS Status = ParsePackageList(PackageList, &List->Packages);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  HII_PACKAGE DevicePath;
  // A device path package supplied in the list takes precedence; the driver's own path is added
  // only when there is none.
  if (!ListHasPackage(*List, EFI_HII_PACKAGE_DEVICE_PATH, nullptr) && DriverDevicePathPackage(DriverHandle, &DevicePath)) {
    List->Packages.push_back(std::move(DevicePath));
  }
  std::memcpy(&List->Guid, &PackageList->PackageListGuid, sizeof(EFI_GUID));
  List->DriverHandle = DriverHandle;
  List->Handle = NewOpaqueHandle();
  HII_PACKAGE_LIST *Added = List.get();
  // Registered in both containers before any notify runs, so that a notify function can already
  // use the new handle.
  Db().ByHandle[Added->Handle] = Added;
  Db().Lists.push_back(std::move(List));
  *Handle = Added->Handle;

  const EFI_HII_HANDLE NewHandle = Added->Handle;
  // Goes by index and looks the list up anew each round, since a reference or iterator into
  // Packages could be left dangling by a notify function.
  for (UINTN Index = 0;; Index++) {
    HII_PACKAGE_LIST *Current = HiiFindPackageList(NewHandle);  // a notify may have removed it
    if (Current == nullptr || Index >= Current->Packages.size()) {
      break;
    }
    NotifyPackage(Current->Packages[Index], NewHandle, EFI_HII_DATABASE_NOTIFY_NEW_PACK);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RemovePackageList(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE Handle) {
  HII_PACKAGE_LIST *List = HiiFindPackageList(Handle);
  if (List == nullptr) {
    return EFI_NOT_FOUND;
  }
  // Out of the database first, so that notify functions see it gone.
  std::unique_ptr<HII_PACKAGE_LIST> Removed;
  auto &Lists = Db().Lists;
  for (auto It = Lists.begin(); It != Lists.end(); ++It) {
    if (It->get() == List) {
      // Ownership moves to Removed before the slot is erased; otherwise the packages would be
      // destroyed before the loop below reports them.
      Removed = std::move(*It);
      Lists.erase(It);
      break;
    }
  }
  Db().ByHandle.erase(Handle);
  for (const HII_PACKAGE &Package : Removed->Packages) {
    NotifyPackage(Package, Handle, EFI_HII_DATABASE_NOTIFY_REMOVE_PACK);
  }
  return EFI_SUCCESS;
}

// Replaces packages by type, keeps the rest, and reports the replaced ones as removed before the
// new ones as added. The handle stays the same, and so do the list's GUID and driver handle: the
// GUID in the incoming header is not taken over.
EFI_STATUS EFIAPI UpdatePackageList(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE Handle,
                                    const EFI_HII_PACKAGE_LIST_HEADER *PackageList) {
  if (PackageList == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  HII_PACKAGE_LIST *List = HiiFindPackageList(Handle);
  if (List == nullptr) {
    return EFI_NOT_FOUND;
  }
  std::vector<HII_PACKAGE> Incoming;
  // Parsed completely before the stored list is touched, because the loop below moves its packages
  // out.
  const EFI_STATUS Status = ParsePackageList(PackageList, &Incoming);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // A package of a type the update brings (of the same GUID, for GUID packages) is replaced.
  std::vector<HII_PACKAGE> Kept;
  std::vector<HII_PACKAGE> Replaced;
  for (HII_PACKAGE &Package : List->Packages) {
    bool Replace = false;
    for (const HII_PACKAGE &New : Incoming) {
      if (New.Type == Package.Type &&
          (New.Type != EFI_HII_PACKAGE_TYPE_GUID || PlatformSameGuid(GuidOfPackage(New), GuidOfPackage(Package)))) {
        Replace = true;
        break;
      }
    }
    (Replace ? Replaced : Kept).push_back(std::move(Package));
  }
  // The new packages go behind the kept ones, so this is the index of the first. If a list of
  // strings, forms and a device path receives new strings, two packages are kept and the add
  // notifies start at index 2.
  const UINTN FirstAdded = Kept.size();
  for (HII_PACKAGE &New : Incoming) {
    Kept.push_back(std::move(New));
  }
  // The list is whole again before the first notify. From here on List is not used, as a notify
  // function may remove it.
  List->Packages = std::move(Kept);

  for (const HII_PACKAGE &Package : Replaced) {
    NotifyPackage(Package, Handle, EFI_HII_DATABASE_NOTIFY_REMOVE_PACK);
  }
  for (UINTN Index = FirstAdded;; Index++) {
    HII_PACKAGE_LIST *Current = HiiFindPackageList(Handle);
    if (Current == nullptr || Index >= Current->Packages.size()) {
      break;
    }
    NotifyPackage(Current->Packages[Index], Handle, EFI_HII_DATABASE_NOTIFY_ADD_PACK);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ListPackageLists(const EFI_HII_DATABASE_PROTOCOL *This, UINT8 PackageType,
                                   const EFI_GUID *PackageGuid, UINTN *HandleBufferLength, EFI_HII_HANDLE *Handle) {
  // A null Handle is allowed with a length of 0, which lets a caller ask for the size first.
  if (HandleBufferLength == nullptr || (*HandleBufferLength != 0 && Handle == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  // A GUID must be given exactly when the type is the GUID type; one without the other is refused.
  if ((PackageType == EFI_HII_PACKAGE_TYPE_GUID) != (PackageGuid != nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<EFI_HII_HANDLE> Found;
  for (const auto &List : Db().Lists) {
    if (PackageType == EFI_HII_PACKAGE_TYPE_ALL || ListHasPackage(*List, PackageType, PackageGuid)) {
      Found.push_back(List->Handle);
    }
  }
  if (Found.empty()) {
    return EFI_NOT_FOUND;
  }
  // The length is in bytes, not handles: three lists need 24 bytes where a handle takes 8.
  const UINTN Needed = Found.size() * sizeof(EFI_HII_HANDLE);
  if (*HandleBufferLength < Needed) {
    *HandleBufferLength = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Handle, Found.data(), Needed);
  *HandleBufferLength = Needed;
  return EFI_SUCCESS;
}

// Exports one list, or with a null Handle all of them in registration order. Nothing is written or
// notified unless the buffer holds everything. With no lists at all the size needed is 0 and the
// call succeeds.
EFI_STATUS EFIAPI ExportPackageLists(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE Handle, UINTN *BufferSize,
                                     EFI_HII_PACKAGE_LIST_HEADER *Buffer) {
  if (BufferSize == nullptr || (*BufferSize != 0 && Buffer == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  std::vector<const HII_PACKAGE_LIST *> Lists;
  if (Handle != nullptr) {
    const HII_PACKAGE_LIST *List = HiiFindPackageList(Handle);
    if (List == nullptr) {
      return EFI_NOT_FOUND;
    }
    Lists.push_back(List);
  } else {
    for (const auto &List : Db().Lists) {
      Lists.push_back(List.get());
    }
  }
  UINTN Needed = 0;
  for (const HII_PACKAGE_LIST *List : Lists) {
    Needed += ExportedSize(*List);
  }
  if (*BufferSize < Needed) {
    *BufferSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  UINT8 *Out = reinterpret_cast<UINT8 *>(Buffer);
  // Copies are gathered while the list pointers are still good, since a notify function may change
  // or remove the lists. The decoded strings are left out because NotifyPackage passes on only the
  // bytes.
  std::vector<std::pair<EFI_HII_HANDLE, HII_PACKAGE>> Exported;
  for (const HII_PACKAGE_LIST *List : Lists) {
    Out = ExportList(*List, Out);
    for (const HII_PACKAGE &Package : List->Packages) {
      Exported.emplace_back(List->Handle, HII_PACKAGE{Package.Type, Package.Bytes, std::nullopt});
    }
  }
  *BufferSize = Needed;
  for (const auto &[ListHandle, Package] : Exported) {
    NotifyPackage(Package, ListHandle, EFI_HII_DATABASE_NOTIFY_EXPORT_PACK);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RegisterPackageNotify(const EFI_HII_DATABASE_PROTOCOL *This, UINT8 PackageType,
                                        const EFI_GUID *PackageGuid, EFI_HII_DATABASE_NOTIFY PackageNotifyFn,
                                        EFI_HII_DATABASE_NOTIFY_TYPE NotifyType, EFI_HANDLE *NotifyHandle) {
  // An empty set of events is refused too, as such a registration could never be called.
  if (NotifyHandle == nullptr || PackageNotifyFn == nullptr || NotifyType == 0 || (NotifyType & ~kAllNotifyTypes) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  if ((PackageType == EFI_HII_PACKAGE_TYPE_GUID) != (PackageGuid != nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  HII_NOTIFY Notify{NewOpaqueHandle(), PackageType, {}, PackageNotifyFn, NotifyType};
  if (PackageGuid != nullptr) {
    std::memcpy(&Notify.PackageGuid, PackageGuid, sizeof(EFI_GUID));
  }
  Db().Notifies.push_back(Notify);
  *NotifyHandle = Notify.Handle;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI UnregisterPackageNotify(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HANDLE NotificationHandle) {
  auto &Notifies = Db().Notifies;
  for (auto It = Notifies.begin(); It != Notifies.end(); ++It) {
    if (It->Handle == NotificationHandle) {
      // Erasing invalidates the iterator, so the loop must be left at once.
      Notifies.erase(It);
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

// Keyboard layouts: no image of the system asks for them.
EFI_STATUS EFIAPI FindKeyboardLayouts(const EFI_HII_DATABASE_PROTOCOL *This, UINT16 *KeyGuidBufferLength,
                                      EFI_GUID *KeyGuidBuffer) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI GetKeyboardLayout(const EFI_HII_DATABASE_PROTOCOL *This, const EFI_GUID *KeyGuid,
                                    UINT16 *KeyboardLayoutLength, EFI_HII_KEYBOARD_LAYOUT *KeyboardLayout) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI SetKeyboardLayout(const EFI_HII_DATABASE_PROTOCOL *This, const EFI_GUID *KeyGuid) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI GetPackageListHandle(const EFI_HII_DATABASE_PROTOCOL *This, EFI_HII_HANDLE PackageListHandle,
                                       EFI_HANDLE *DriverHandle) {
  if (DriverHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const HII_PACKAGE_LIST *List = HiiFindPackageList(PackageListHandle);
  if (List == nullptr) {
    return EFI_NOT_FOUND;
  }
  *DriverHandle = List->DriverHandle;
  return EFI_SUCCESS;
}

// Filled by position, so the order must match the members of the protocol structure.
EFI_HII_DATABASE_PROTOCOL mDatabase = {
  NewPackageList,        RemovePackageList,       UpdatePackageList,   ListPackageLists,
  ExportPackageLists,    RegisterPackageNotify,   UnregisterPackageNotify,
  FindKeyboardLayouts,   GetKeyboardLayout,       SetKeyboardLayout,   GetPackageListHandle,
};

}  // namespace

// The size of a device path (end node included) that lies inside Size bytes; 0 when it does not.
UINTN HiiDevicePathSizeWithin(const UINT8 *Path, UINTN Size) {
  UINTN Offset = 0;
  while (Size - Offset >= sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
    // Bytes 2 and 3 of a node hold its length, low byte first, with the node header included:
    // 0x0C, 0x00 is 12 bytes. Reading them singly needs no alignment.
    const UINTN NodeLength = Path[Offset + 2] | (Path[Offset + 3] << 8);
    // The lower bound keeps the walk moving forward, and the upper one keeps Offset within Size so
    // that the loop condition cannot wrap.
    if (NodeLength < sizeof(EFI_DEVICE_PATH_PROTOCOL) || NodeLength > Size - Offset) {
      return 0;
    }
    Offset += NodeLength;
    // Offset has already moved past the node, hence the step back. Only the subtype that ends the
    // entire path stops the walk; other end nodes are passed over.
    if (Path[Offset - NodeLength] == END_DEVICE_PATH_TYPE &&
        Path[Offset - NodeLength + 1] == END_ENTIRE_DEVICE_PATH_SUBTYPE) {
      return Offset;
    }
  }
  return 0;
}

HII_PACKAGE_LIST *HiiFindPackageList(EFI_HII_HANDLE Handle) {
  auto Found = Db().ByHandle.find(Handle);
  return Found != Db().ByHandle.end() ? Found->second : nullptr;
}

// Rebuilds the package's bytes from its decoded strings. Strings must hold a value, which
// CheckPackage sets for string packages only.
bool HiiReencode(HII_PACKAGE *Package) { return EncodeStringPackage(*Package->Strings, &Package->Bytes); }

bool HiiIsPrimaryLanguage(const std::string &Language, const CHAR8 *Other) {
  // Compares only what stands before the first ';', or the whole text if there is none: find then
  // gives npos and min picks the size. For "en-US;fr-FR" the length is 5, so "EN-us" matches and
  // "en" does not.
  const size_t Length = std::min(Language.find(';'), Language.size());
  // A shorter Other differs at its terminator, so Other[Length] is read only when it exists.
  return strncasecmp(Language.c_str(), Other, Length) == 0 && Other[Length] == 0;
}

EFI_HII_DATABASE_PROTOCOL *PlatformHiiDatabase() { return &mDatabase; }

void PlatformHiiReset() {
  // The map goes first because it points into Lists. The handle counter is left alone, so handles
  // given out before a reset stay unknown after it.
  Db().ByHandle.clear();
  Db().Lists.clear();
  Db().Notifies.clear();
}

EFI_STATUS PlatformInstallHii(EFI_HANDLE *Handle) {
  EFI_BOOT_SERVICES *BootServices = PlatformBootServices();
  if (BootServices == nullptr) {
    return EFI_NOT_READY;
  }
  // Emptied before the protocols are published, so old lists are gone even when the installation
  // then fails.
  PlatformHiiReset();
  // A null handle asks the boot services to create a new one.
  EFI_HANDLE NewHandle = nullptr;
  const EFI_STATUS Status = BootServices->InstallMultipleProtocolInterfaces(
      &NewHandle, &gEfiHiiDatabaseProtocolGuid, PlatformHiiDatabase(), &gEfiHiiStringProtocolGuid, PlatformHiiString(),
      &gEfiHiiConfigRoutingProtocolGuid, PlatformHiiConfigRouting(), static_cast<VOID *>(nullptr));
  if (!EFI_ERROR(Status) && Handle != nullptr) {
    *Handle = NewHandle;
  }
  return Status;
}

// Takes the same protocol and interface pairs as the installation. The database contents are not
// cleared here; PlatformHiiReset does that.
EFI_STATUS PlatformUninstallHii(EFI_HANDLE Handle) {
  EFI_BOOT_SERVICES *BootServices = PlatformBootServices();
  if (BootServices == nullptr) {
    return EFI_NOT_READY;
  }
  return BootServices->UninstallMultipleProtocolInterfaces(Handle, &gEfiHiiDatabaseProtocolGuid, PlatformHiiDatabase(),
                                                           &gEfiHiiStringProtocolGuid, PlatformHiiString(),
                                                           &gEfiHiiConfigRoutingProtocolGuid, PlatformHiiConfigRouting(),
                                                           static_cast<VOID *>(nullptr));
}
