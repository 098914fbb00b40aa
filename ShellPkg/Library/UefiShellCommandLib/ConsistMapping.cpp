// Default and consistent mapping names, and the initial mappings made from them.  A
// consistent name is the device's medium, the position of its hardware part among the
// hardware parts of all storage devices, and serial pieces read from the nodes of its whole
// path, so it stays the same from boot to boot while the hardware does.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PoolBuffer.h>
#include <Library/PrintLib.h>
#include <Library/ScopeGuard.h>
#include <Library/ShellLib.h>
#include <Library/SortLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Protocol/BlockIo.h>
#include <Protocol/SimpleFileSystem.h>
#include <Protocol/UsbIo.h>

#include "ShellCommandLibInternal.h"

namespace {

UINTN mFileSystemMapCount;
UINTN mBlockMapCount;

constexpr UINTN kDefaultNameBytes = 100;

enum MEDIUM_TYPE : UINT8 { MediumUnknown, MediumFloppy, MediumHardDisk, MediumCdRom };

// The name's first letters, by MEDIUM_TYPE.
constexpr const CHAR16 *kMediumPrefixes[] = {u"F", u"FP", u"HD", u"CD"};

// What the serial routines fill for one name (the MappingItem).
struct CONSIST_MAPPING_INFO {
  UINTN TablePosition;
  UINT8 MediumType;            // MEDIUM_TYPE
  CHAR16 *SerialText;          // pool, grows piece by piece; NULL while empty
  BOOLEAN NextIsDigits;        // the next piece is written in digits, else in letters
  const EFI_DEVICE_PATH_PROTOCOL *DevicePath;  // the whole path, for the USB lookup
};

// ---- Serial pieces --------------------------------------------------------------------------

[[nodiscard]] EFI_STATUS AppendPiece(CONSIST_MAPPING_INFO *Info, const CHAR16 *Piece) {
  CHAR16 *Longer = CatPrintToNewString(Info->SerialText, u"%s", Piece);
  if (Longer == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (Info->SerialText != nullptr) {
    FreeBuffer(Info->SerialText);
  }
  Info->SerialText = Longer;
  Info->NextIsDigits = !Info->NextIsDigits;
  return EFI_SUCCESS;
}

// Decimal digits, or base 25 in the letters "a" (0) to "y" (24), most significant first.
[[nodiscard]] EFI_STATUS AppendSerialNumber(CONSIST_MAPPING_INFO *Info, UINT64 Number) {
  CHAR16 Piece[24];
  if (Info->NextIsDigits) {
    FormatWideStr(Piece, sizeof(Piece), u"%ld", Number);
    return AppendPiece(Info, Piece);
  }
  CHAR16 Reversed[24];
  UINTN Count = 0;
  do {
    Reversed[Count++] = CHAR16(u'a' + Number % 25);
    Number /= 25;
  } while (Number != 0);
  for (UINTN Index = 0; Index < Count; Index++) {
    Piece[Index] = Reversed[Count - 1 - Index];
  }
  Piece[Count] = 0;
  return AppendPiece(Info, Piece);
}

// Hexadecimal text: other characters are dropped; in digits "1" becomes "16" and "a" to "f"
// "10" to "15", in letters "0" to "9" become "a" to "j" and "a" to "f" "k" to "p".
[[nodiscard]] EFI_STATUS AppendSerialText(CONSIST_MAPPING_INFO *Info, const CHAR16 *Text) {
  POOL_BUFFER<CHAR16> Piece(static_cast<CHAR16 *>(AllocateBuffer((2 * StrLen(Text) + 1) * sizeof(CHAR16))));
  if (Piece.Get() == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  CHAR16 *Out = Piece.Get();
  for (; *Text != 0; Text++) {
    CHAR16 Char = *Text >= u'A' && *Text <= u'F' ? CHAR16(*Text - u'A' + u'a') : *Text;
    UINTN Value;
    if (Char >= u'0' && Char <= u'9') {
      Value = Char - u'0';
    } else if (Char >= u'a' && Char <= u'f') {
      Value = 10 + (Char - u'a');
    } else {
      continue;
    }
    if (!Info->NextIsDigits) {
      *Out++ = CHAR16(u'a' + Value);
      continue;
    }
    if (Value == 1) {
      Value = 16;
    }
    if (Value >= 10) {
      *Out++ = CHAR16(u'0' + Value / 10);
    }
    *Out++ = CHAR16(u'0' + Value % 10);
  }
  *Out = 0;
  return AppendPiece(Info, Piece.Get());
}

// Bytes as hexadecimal text, two upper-case digits each.
[[nodiscard]] EFI_STATUS AppendSerialBytes(CONSIST_MAPPING_INFO *Info, const UINT8 *Bytes, UINTN Count) {
  CHAR16 Text[2 * 32 + 1];
  for (UINTN Index = 0; Index < Count && Index < 32; Index++) {
    FormatWideStr(Text + 2 * Index, 3 * sizeof(CHAR16), u"%02x", Bytes[Index]);
  }
  Text[2 * (Count < 32 ? Count : 32)] = 0;
  return AppendSerialText(Info, Text);
}

template <UINTN N> [[nodiscard]] EFI_STATUS AppendSerialNumbers(CONSIST_MAPPING_INFO *Info, const UINT64 (&Numbers)[N]) {
  for (UINT64 Number : Numbers) {
    RETURN_IF_ERROR(AppendSerialNumber(Info, Number));
  }
  return EFI_SUCCESS;
}

// ---- The node table ------------------------------------------------------------------------

// A node of kind T as far as the node itself goes: a short node reads as zeros past its end,
// never beyond it.
template <typename T> T NodeAs(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  T Copy;
  ZeroMem(&Copy, sizeof(Copy));
  const UINTN Length = DevicePathNodeSize(Node);
  CopyMem(&Copy, Node, Length < sizeof(T) ? Length : sizeof(T));
  return Copy;
}

EFI_STATUS SerialAcpi(const EFI_DEVICE_PATH_PROTOCOL *Node, CONSIST_MAPPING_INFO *Info) {
  const auto Acpi = NodeAs<ACPI_HID_DEVICE_PATH>(Node);
  if ((Acpi.HID & 0xFFFF) != 0x41D0 || (Acpi.HID >> 16) != 0x0604) {
    return EFI_SUCCESS;  // only a floppy controller (PNP0604) says anything
  }
  Info->MediumType = MediumFloppy;
  return AppendSerialNumber(Info, Acpi.UID);
}

EFI_STATUS SerialAtapi(const EFI_DEVICE_PATH_PROTOCOL *Node, CONSIST_MAPPING_INFO *Info) {
  const auto Atapi = NodeAs<ATAPI_DEVICE_PATH>(Node);
  return AppendSerialNumber(Info, Atapi.PrimarySecondary * 2 + Atapi.SlaveMaster);
}

EFI_STATUS SerialScsi(const EFI_DEVICE_PATH_PROTOCOL *Node, CONSIST_MAPPING_INFO *Info) {
  const auto Scsi = NodeAs<SCSI_DEVICE_PATH>(Node);
  return AppendSerialNumbers(Info, {Scsi.Pun, Scsi.Lun});
}

EFI_STATUS SerialFibreChannel(const EFI_DEVICE_PATH_PROTOCOL *Node, CONSIST_MAPPING_INFO *Info) {
  const auto Fibre = NodeAs<FIBRECHANNEL_DEVICE_PATH>(Node);
  return AppendSerialNumbers(Info, {Fibre.WWN, Fibre.Lun});
}

EFI_STATUS Serial1394(const EFI_DEVICE_PATH_PROTOCOL *Node, CONSIST_MAPPING_INFO *Info) {
  CHAR16 Text[20];
  FormatWideStr(Text, sizeof(Text), u"%lx", NodeAs<F1394_DEVICE_PATH>(Node).Guid);
  return AppendSerialText(Info, Text);
}

// After the port and interface, a USB mass-storage interface tells the medium by its subclass.
EFI_STATUS SerialUsb(const EFI_DEVICE_PATH_PROTOCOL *Node, CONSIST_MAPPING_INFO *Info) {
  const auto Usb = NodeAs<USB_DEVICE_PATH>(Node);
  RETURN_IF_ERROR(AppendSerialNumbers(Info, {Usb.ParentPortNumber, Usb.InterfaceNumber}));
  EFI_DEVICE_PATH_PROTOCOL *Remaining = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(Info->DevicePath);
  EFI_HANDLE Device = nullptr;
  RETURN_IF_ERROR(gBS->LocateDevicePath(&gEfiUsbIoProtocolGuid, &Remaining, &Device));
  EFI_USB_IO_PROTOCOL *UsbIo = nullptr;
  RETURN_IF_ERROR(gBS->HandleProtocol(Device, &gEfiUsbIoProtocolGuid, reinterpret_cast<VOID **>(&UsbIo)));
  EFI_USB_INTERFACE_DESCRIPTOR Interface;
  RETURN_IF_ERROR(UsbIo->UsbGetInterfaceDescriptor(UsbIo, &Interface));
  if (Interface.InterfaceClass != USB_MASS_STORE_CLASS || Info->MediumType != MediumUnknown) {
    return EFI_SUCCESS;
  }
  struct SUBCLASS_MEDIUM {
    UINT8 SubClass;
    UINT8 Medium;
  };
  static constexpr SUBCLASS_MEDIUM kMedia[] = {{USB_MASS_STORE_8020I, MediumCdRom},
                                               {USB_MASS_STORE_UFI, MediumFloppy},
                                               {USB_MASS_STORE_8070I, MediumFloppy},
                                               {USB_MASS_STORE_SCSI, MediumHardDisk}};
  for (const SUBCLASS_MEDIUM &Row : kMedia) {
    if (Row.SubClass == Interface.InterfaceSubClass) {
      Info->MediumType = Row.Medium;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS SerialI2o(const EFI_DEVICE_PATH_PROTOCOL *Node, CONSIST_MAPPING_INFO *Info) {
  return AppendSerialNumber(Info, NodeAs<I2O_DEVICE_PATH>(Node).Tid);
}

EFI_STATUS SerialMac(const EFI_DEVICE_PATH_PROTOCOL *Node, CONSIST_MAPPING_INFO *Info) {
  const auto Mac = NodeAs<MAC_ADDR_DEVICE_PATH>(Node);
  return AppendSerialBytes(Info, Mac.MacAddress.Addr, Mac.IfType == 0 || Mac.IfType == 1 ? 6 : 32);
}

// Local address, local port, remote address, remote port, for IPv4 and IPv6 nodes alike.
template <typename NODE> EFI_STATUS SerialIp(const EFI_DEVICE_PATH_PROTOCOL *Node, CONSIST_MAPPING_INFO *Info) {
  const auto Ip = NodeAs<NODE>(Node);
  constexpr UINTN Bytes = sizeof(Ip.LocalIpAddress.Addr);
  RETURN_IF_ERROR(AppendSerialBytes(Info, Ip.LocalIpAddress.Addr, Bytes));
  RETURN_IF_ERROR(AppendSerialNumber(Info, Ip.LocalPort));
  RETURN_IF_ERROR(AppendSerialBytes(Info, Ip.RemoteIpAddress.Addr, Bytes));
  return AppendSerialNumber(Info, Ip.RemotePort);
}

EFI_STATUS SerialInfiniBand(const EFI_DEVICE_PATH_PROTOCOL *Node, CONSIST_MAPPING_INFO *Info) {
  const auto Ib = NodeAs<INFINIBAND_DEVICE_PATH>(Node);
  RETURN_IF_ERROR(AppendSerialBytes(Info, Ib.PortGid, 16));
  return AppendSerialNumbers(Info, {Ib.ServiceId, Ib.TargetPortId, Ib.DeviceId});
}

EFI_STATUS SerialUart(const EFI_DEVICE_PATH_PROTOCOL *Node, CONSIST_MAPPING_INFO *Info) {
  const auto Uart = NodeAs<UART_DEVICE_PATH>(Node);
  return AppendSerialNumbers(Info, {Uart.BaudRate, Uart.DataBits, Uart.Parity, Uart.StopBits});
}

// The vendor GUID; a SAS node adds its address, LUN, topology and port.
EFI_STATUS SerialVendor(const EFI_DEVICE_PATH_PROTOCOL *Node, CONSIST_MAPPING_INFO *Info) {
  static constexpr EFI_GUID kSasGuid = {0xD487DDB4, 0x008B, 0x11D9, {0xAF, 0xDC, 0x00, 0x10, 0x83, 0xFF, 0xCA, 0x4D}};
  const auto Vendor = NodeAs<VENDOR_DEVICE_PATH>(Node);
  CHAR16 Text[40];
  FormatWideStr(Text, sizeof(Text), u"%g", &Vendor.Guid);
  RETURN_IF_ERROR(AppendSerialText(Info, Text));
  if (!CompareGuid(&Vendor.Guid, &kSasGuid)) {
    return EFI_SUCCESS;
  }
  const auto Sas = NodeAs<SAS_DEVICE_PATH>(Node);
  return AppendSerialNumbers(Info, {Sas.SasAddress, Sas.Lun, Sas.DeviceTopology, Sas.RelativeTargetPort});
}

EFI_STATUS SerialLogicalUnit(const EFI_DEVICE_PATH_PROTOCOL *Node, CONSIST_MAPPING_INFO *Info) {
  return AppendSerialNumber(Info, NodeAs<DEVICE_LOGICAL_UNIT_DEVICE_PATH>(Node).Lun);
}

EFI_STATUS SerialSata(const EFI_DEVICE_PATH_PROTOCOL *Node, CONSIST_MAPPING_INFO *Info) {
  const auto Sata = NodeAs<SATA_DEVICE_PATH>(Node);
  return AppendSerialNumbers(Info, {Sata.HBAPortNumber, Sata.PortMultiplierPortNumber, Sata.Lun});
}

// A hard-drive node does not override a medium already known.
EFI_STATUS SerialHardDrive(const EFI_DEVICE_PATH_PROTOCOL *Node, CONSIST_MAPPING_INFO *Info) {
  if (Info->MediumType == MediumUnknown) {
    Info->MediumType = MediumHardDisk;
  }
  return AppendSerialNumber(Info, NodeAs<HARDDRIVE_DEVICE_PATH>(Node).PartitionNumber);
}

// A CD-ROM node always makes the medium a CD.
EFI_STATUS SerialCdRom(const EFI_DEVICE_PATH_PROTOCOL *Node, CONSIST_MAPPING_INFO *Info) {
  Info->MediumType = MediumCdRom;
  return AppendSerialNumber(Info, NodeAs<CDROM_DEVICE_PATH>(Node).BootEntry);
}

struct CONSIST_MAPPING_ROW {
  UINT8 Type;
  UINT8 SubType;
  EFI_STATUS (*Serial)(const EFI_DEVICE_PATH_PROTOCOL *Node, CONSIST_MAPPING_INFO *Info);
};

// PCI and iSCSI nodes add nothing, like every kind not listed.
constexpr CONSIST_MAPPING_ROW kSerialRows[] = {
  {ACPI_DEVICE_PATH, ACPI_DP, SerialAcpi},
  {MESSAGING_DEVICE_PATH, MSG_ATAPI_DP, SerialAtapi},
  {MESSAGING_DEVICE_PATH, MSG_SCSI_DP, SerialScsi},
  {MESSAGING_DEVICE_PATH, MSG_FIBRECHANNEL_DP, SerialFibreChannel},
  {MESSAGING_DEVICE_PATH, MSG_1394_DP, Serial1394},
  {MESSAGING_DEVICE_PATH, MSG_USB_DP, SerialUsb},
  {MESSAGING_DEVICE_PATH, MSG_I2O_DP, SerialI2o},
  {MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, SerialMac},
  {MESSAGING_DEVICE_PATH, MSG_IPv4_DP, SerialIp<IPv4_DEVICE_PATH>},
  {MESSAGING_DEVICE_PATH, MSG_IPv6_DP, SerialIp<IPv6_DEVICE_PATH>},
  {MESSAGING_DEVICE_PATH, MSG_INFINIBAND_DP, SerialInfiniBand},
  {MESSAGING_DEVICE_PATH, MSG_UART_DP, SerialUart},
  {MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, SerialVendor},
  {MESSAGING_DEVICE_PATH, MSG_DEVICE_LOGICAL_UNIT_DP, SerialLogicalUnit},
  {MESSAGING_DEVICE_PATH, MSG_SATA_DP, SerialSata},
  {MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, SerialHardDrive},
  {MEDIA_DEVICE_PATH, MEDIA_CDROM_DP, SerialCdRom},
  {MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, SerialVendor},
};

// ---- The table of hardware parts -----------------------------------------------------------

bool IsHardwareNode(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  if (DevicePathType(Node) == HARDWARE_DEVICE_PATH) {
    return true;
  }
  if (DevicePathType(Node) != ACPI_DEVICE_PATH) {
    return false;
  }
  // Serial, parallel and keyboard controllers and the floppy are devices, not the path to one.
  const UINT32 Number = NodeAs<ACPI_HID_DEVICE_PATH>(Node).HID >> 16;
  return Number != 0x0301 && Number != 0x0401 && Number != 0x0501 && Number != 0x0604;
}

// The position of Path's hardware part in Table; false when it is not there.
bool FindTablePosition(const EFI_DEVICE_PATH_PROTOCOL *Part, EFI_DEVICE_PATH_PROTOCOL **Table, UINTN *Position) {
  for (UINTN Index = 0; Table[Index] != nullptr; Index++) {
    if (CompareDevicePathTexts(&Part, &Table[Index]) == 0) {
      *Position = Index;
      return true;
    }
  }
  return false;
}

bool HasStorage(EFI_HANDLE Handle) {
  VOID *Interface;
  return !EFI_ERROR(gBS->HandleProtocol(Handle, &gEfiBlockIoProtocolGuid, &Interface)) ||
         !EFI_ERROR(gBS->HandleProtocol(Handle, &gEfiSimpleFileSystemProtocolGuid, &Interface));
}

// ---- Initial mappings ----------------------------------------------------------------------

// The device paths of every handle with Protocol, sorted by their text; NULL with *Count 0
// when there is none.
[[nodiscard]] EFI_STATUS SortedDevicePaths(const EFI_GUID *Protocol, EFI_DEVICE_PATH_PROTOCOL ***Paths,
                                           UINTN *Count) {
  *Paths = nullptr;
  *Count = 0;
  UINTN Handles = 0;
  EFI_HANDLE *Buffer = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, Protocol, nullptr, &Handles, &Buffer))) {
    return EFI_SUCCESS;
  }
  POOL_BUFFER<EFI_HANDLE> HandleList(Buffer);
  POOL_BUFFER<EFI_DEVICE_PATH_PROTOCOL *> List(
    static_cast<EFI_DEVICE_PATH_PROTOCOL **>(AllocateZeroedBuffer(Handles * sizeof(EFI_DEVICE_PATH_PROTOCOL *))));
  if (List.Get() == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  for (UINTN Index = 0; Index < Handles; Index++) {
    EFI_DEVICE_PATH_PROTOCOL *Path = GetHandleDevicePath(HandleList.Get()[Index]);
    if (Path != nullptr) {
      List.Get()[(*Count)++] = Path;
    }
  }
  if (EFI_ERROR(SortDevicePathArray(List.Get(), *Count))) {
    *Count = 0;
    return EFI_OUT_OF_RESOURCES;
  }
  *Paths = List.Release();
  return EFI_SUCCESS;
}

// Adds a mapping and says so on the debug channel when the "path" variable could not take it:
// the mapping itself stays.
[[nodiscard]] EFI_STATUS AddInitialMapping(CHAR16 *Name, const EFI_DEVICE_PATH_PROTOCOL *Path, BOOLEAN AddToPath) {
  POOL_BUFFER<CHAR16> Owned(Name);
  if (Name == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  const LIST_LINK *Last = gMapList.BackLink;
  EFI_STATUS Status = AddMapping(Name, Path, AddToPath);
  if (EFI_ERROR(Status) && gMapList.BackLink != Last) {
    DEBUG((DEBUG_ERROR, "%a: %s is mapped, but path could not take it: %r\n", __func__, Name, Status));
    return EFI_SUCCESS;
  }
  return Status;
}

[[nodiscard]] EFI_STATUS MapFileSystems(BOOLEAN *Found) {
  EFI_DEVICE_PATH_PROTOCOL **Raw = nullptr;
  UINTN Count = 0;
  RETURN_IF_ERROR(SortedDevicePaths(&gEfiSimpleFileSystemProtocolGuid, &Raw, &Count));
  POOL_BUFFER<EFI_DEVICE_PATH_PROTOCOL *> Paths(Raw);
  if (Count == 0) {
    return EFI_SUCCESS;
  }
  *Found = TRUE;
  EFI_DEVICE_PATH_PROTOCOL **Table = nullptr;
  RETURN_IF_ERROR(BuildConsistentMapTable(&Table));
  SCOPE_GUARD FreeTable([&] { (void)FreeConsistentMapTable(Table); });  // always EFI_SUCCESS
  for (UINTN Index = 0; Index < Count; Index++) {
    RETURN_IF_ERROR(AddInitialMapping(MakeDefaultMapName(MappingTypeFileSystem), Paths.Get()[Index], TRUE));
    CHAR16 *Consistent = MakeConsistentMapName(Paths.Get()[Index], Table);
    if (Consistent != nullptr) {
      RETURN_IF_ERROR(AddInitialMapping(Consistent, Paths.Get()[Index], FALSE));
    }
  }
  return EFI_SUCCESS;
}

[[nodiscard]] EFI_STATUS MapBlockDevices(BOOLEAN *Found) {
  EFI_DEVICE_PATH_PROTOCOL **Raw = nullptr;
  UINTN Count = 0;
  RETURN_IF_ERROR(SortedDevicePaths(&gEfiBlockIoProtocolGuid, &Raw, &Count));
  POOL_BUFFER<EFI_DEVICE_PATH_PROTOCOL *> Paths(Raw);
  *Found = *Found || Count != 0;
  for (UINTN Index = 0; Index < Count; Index++) {
    RETURN_IF_ERROR(AddInitialMapping(MakeDefaultMapName(MappingTypeBlockIo), Paths.Get()[Index], FALSE));
  }
  return EFI_SUCCESS;
}

// The current mapping again after a rebuild: the record cwd names, with the directory cwd
// holds (the new record starts at its root).  EFI_UNSUPPORTED for a cwd without a colon.
[[nodiscard]] EFI_STATUS RestoreCurrentMapping() {
  const CHAR16 *Cwd = gShellProtocol != nullptr ? gShellProtocol->GetEnv(u"cwd") : nullptr;
  if (Cwd == nullptr) {
    return EFI_SUCCESS;
  }
  const CHAR16 *Colon = StrStr(Cwd, u":");
  if (Colon == nullptr) {
    return EFI_UNSUPPORTED;
  }
  POOL_BUFFER<CHAR16> Name(static_cast<CHAR16 *>(AllocateZeroedBuffer((Colon - Cwd + 2) * sizeof(CHAR16))));
  if (Name.Get() == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  CopyMem(Name.Get(), Cwd, (Colon - Cwd + 1) * sizeof(CHAR16));
  MAP_LIST_RECORD *Record = FindMapEntryByName(Name.Get());
  if (Record == nullptr) {
    return EFI_SUCCESS;
  }
  gCurrentMapping = Record;
  // "\dir\" or "dir" below the root is kept as "\dir"; the root stays NULL.
  const CHAR16 *Directory = Colon + 1;
  while (*Directory == u'\\') {
    Directory++;
  }
  UINTN Length = StrLen(Directory);
  while (Length > 0 && Directory[Length - 1] == u'\\') {
    Length--;
  }
  if (Length == 0) {
    return EFI_SUCCESS;
  }
  CHAR16 *Path = static_cast<CHAR16 *>(AllocateZeroedBuffer((Length + 2) * sizeof(CHAR16)));
  if (Path == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Path[0] = u'\\';
  CopyMem(Path + 1, Directory, Length * sizeof(CHAR16));
  Record->CurrentDirectoryPath = Path;
  return EFI_SUCCESS;
}

}  // namespace

CHAR16 *MakeDefaultMapName(MAPPING_TYPE Type) {
  CHECK_OR_RETURN(Type < MappingTypeMax, nullptr);
  CHAR16 *Name = static_cast<CHAR16 *>(AllocateZeroedBuffer(kDefaultNameBytes));
  if (Name == nullptr) {
    return nullptr;
  }
  UINTN &Counter = Type == MappingTypeFileSystem ? mFileSystemMapCount : mBlockMapCount;
  FormatWideStr(Name, kDefaultNameBytes, Type == MappingTypeFileSystem ? u"FS%d:" : u"BLK%d:", UINT32(Counter));
  Counter++;
  return Name;
}

EFI_DEVICE_PATH_PROTOCOL *GetHardwarePart(const EFI_DEVICE_PATH_PROTOCOL *DevicePath) {
  CHECK_OR_RETURN(DevicePath != NULL_POINTER, nullptr);
  static const EFI_DEVICE_PATH_PROTOCOL kInstanceEnd = {END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE,
                                                        {END_DEVICE_PATH_LENGTH, 0}};
  EFI_DEVICE_PATH_PROTOCOL *Part = AddNodeToDevicePath(nullptr, nullptr);
  UINTN Skipped = 0;
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = DevicePath; Part != nullptr && !IsDevicePathEnd(Node);
       Node = AdvanceDevicePathNode(Node)) {
    if (!IsHardwareNode(Node)) {
      Skipped++;
      continue;
    }
    // The count of nodes skipped so far is never reset, as the names made from it expect.
    for (UINTN Index = 0; Index <= Skipped && Part != nullptr; Index++) {
      EFI_DEVICE_PATH_PROTOCOL *Longer = AddNodeToDevicePath(Part, Index < Skipped ? &kInstanceEnd : Node);
      FreeBuffer(Part);
      Part = Longer;
    }
  }
  return Part;
}

EFI_STATUS BuildConsistentMapTable(EFI_DEVICE_PATH_PROTOCOL ***Table) {
  CHECK_OR_RETURN(Table != NULL_POINTER, EFI_INVALID_PARAMETER);
  *Table = nullptr;
  UINTN Count = 0;
  EFI_HANDLE *Buffer = nullptr;
  EFI_STATUS Status = gBS->LocateHandleBuffer(ByProtocol, &gEfiDevicePathProtocolGuid, nullptr, &Count, &Buffer);
  if (EFI_ERROR(Status)) {
    return Status;  // a shortage; no handle at all is no fault either
  }
  POOL_BUFFER<EFI_HANDLE> Handles(Buffer);
  auto **Parts = static_cast<EFI_DEVICE_PATH_PROTOCOL **>(
    AllocateZeroedBuffer((Count + 1) * sizeof(EFI_DEVICE_PATH_PROTOCOL *)));
  if (Parts == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Used = 0;
  for (UINTN Index = 0; Index < Count; Index++) {
    EFI_DEVICE_PATH_PROTOCOL *Path = GetHandleDevicePath(Handles.Get()[Index]);
    if (Path == nullptr || !HasStorage(Handles.Get()[Index])) {
      continue;
    }
    EFI_DEVICE_PATH_PROTOCOL *Part = GetHardwarePart(Path);
    UINTN Position;
    if (Part == nullptr || FindTablePosition(Part, Parts, &Position)) {
      if (Part != nullptr) {
        FreeBuffer(Part);
      }
      continue;
    }
    Parts[Used++] = Part;
  }
  if (EFI_ERROR(SortDevicePathArray(Parts, Used))) {
    (void)FreeConsistentMapTable(Parts);  // only frees
    return EFI_OUT_OF_RESOURCES;
  }
  *Table = Parts;
  return EFI_SUCCESS;
}

EFI_STATUS FreeConsistentMapTable(EFI_DEVICE_PATH_PROTOCOL **Table) {
  if (Table == nullptr) {
    return EFI_SUCCESS;
  }
  for (UINTN Index = 0; Table[Index] != nullptr; Index++) {
    FreeBuffer(Table[Index]);
  }
  FreeBuffer(Table);
  return EFI_SUCCESS;
}

CHAR16 *MakeConsistentMapName(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, EFI_DEVICE_PATH_PROTOCOL **Table) {
  CHECK_OR_RETURN(DevicePath != NULL_POINTER && Table != NULL_POINTER, nullptr);
  POOL_BUFFER<EFI_DEVICE_PATH_PROTOCOL> Part(GetHardwarePart(DevicePath));
  CONSIST_MAPPING_INFO Info = {0, MediumUnknown, nullptr, FALSE, DevicePath};
  if (Part.Get() == nullptr || !FindTablePosition(Part.Get(), Table, &Info.TablePosition)) {
    return nullptr;
  }
  SCOPE_GUARD FreeSerial([&] {
    if (Info.SerialText != nullptr) {
      FreeBuffer(Info.SerialText);
    }
  });
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = DevicePath; !IsDevicePathEnd(Node); Node = AdvanceDevicePathNode(Node)) {
    for (const CONSIST_MAPPING_ROW &Row : kSerialRows) {
      if (Row.Type == DevicePathType(Node) && Row.SubType == DevicePathSubType(Node)) {
        if (EFI_ERROR(Row.Serial(Node, &Info))) {
          return nullptr;
        }
        break;
      }
    }
  }
  return CatPrintToNewString(nullptr, u"%s%d%s:", kMediumPrefixes[Info.MediumType], UINT32(Info.TablePosition),
                             Info.SerialText != nullptr ? Info.SerialText : u"");
}

EFI_STATUS BuildInitialMappings() {
  mFileSystemMapCount = 0;
  mBlockMapCount = 0;
  if (gShellProtocol != nullptr) {
    (void)gShellProtocol->SetEnv(u"path", u"", TRUE);  // the mappings below fill it again
  }
  // The current mapping is found again from cwd after the rebuild; it never points into the
  // records freed here.
  const BOOLEAN HadCurrent = gCurrentMapping != nullptr;
  FreeMapList();
  BOOLEAN Found = FALSE;
  RETURN_IF_ERROR(MapFileSystems(&Found));
  if (HadCurrent) {
    RETURN_IF_ERROR(RestoreCurrentMapping());
  }
  RETURN_IF_ERROR(MapBlockDevices(&Found));
  return Found ? EFI_SUCCESS : EFI_NOT_FOUND;
}
