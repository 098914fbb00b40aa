// Text to device path: the text device-node forms of UEFI 2.10, section 10.6, read back into
// nodes.
//
// The text is outside input.  Nothing in it is asserted on: numbers, GUIDs, addresses and hex
// data that do not parse leave their fields as their conversions yield (zero for the last
// three), and a node whose Length, computed from the text, would not fit its 16-bit field is
// refused (its parser returns NULL) instead of being built short.
//
// The full texts DevicePathToText writes read back into the same bytes, except for these
// forms, which drop or change what they print: the display-only forms; ACPI nodes with a HID
// that is no PNP id, bit 15 of an EISA id, and the short AcpiEx form; IPv4 and IPv6 nodes of
// the short length and their ports; a UART baud rate or data bits of 0 (DEFAULT reads as
// 115200 and 8), parity above 5 and stop bits above 3; numbers printed signed (HD partition
// numbers from 2^31, baud rates from 2^63); ATA channel or drive values above 1; iSCSI login
// bits other than the digests and one authentication method, protocols above 1, and names
// without their terminator; BBS descriptions and USB WWID serials that do not end exactly at
// the node's end; DNS nodes without addresses or with an IsIPv6 above 1 or IPv4 slots with
// bytes after the fourth; HD nodes whose MBR type differs from the signature type or whose
// signature has bytes the form does not print; MAC addresses of types 0 and 1 with bytes
// after the sixth; SAS topology words the form cannot spell; reserved fields (Fibre, 1394,
// Offset, UART); a 20-byte debug-port vendor node and, with shortcuts, a UART flow-control
// node with both bits set (it prints nothing); empty file names and file names that read as
// node texts; and any text (file names, URIs, descriptions, serials) holding "/", ",", "(",
// ")" or a zero character.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PcdLib.h>
#include <Library/PoolBuffer.h>

namespace {

const EFI_DEVICE_PATH_PROTOCOL mEndInstanceDevicePathNode = {
  END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE, {END_DEVICE_PATH_LENGTH, 0}};

UINT8 *FieldAt(VOID *Node, UINTN Offset) { return static_cast<UINT8 *>(Node) + Offset; }

// ---- Nodes ---------------------------------------------------------------------------------

// Set when text asked for a node longer than its 16-bit Length can say; the whole conversion
// then fails, so that a path never comes back quietly short of one of its nodes.
BOOLEAN mNodeTooLong = FALSE;

// A zero-filled node of Length bytes, or NULL: a Length above 0xFFFF (from text) is refused.
EFI_DEVICE_PATH_PROTOCOL *CreateNode(UINT8 Type, UINT8 SubType, UINTN Length) {
  if (Length > MAX_UINT16) {
    mNodeTooLong = TRUE;
    return nullptr;
  }
  return NewDevicePathNode(Type, SubType, static_cast<UINT16>(Length));
}

template <typename NODE> NODE *CreateNodeOf(UINT8 Type, UINT8 SubType, UINTN Length = sizeof(NODE)) {
  return reinterpret_cast<NODE *>(CreateNode(Type, SubType, Length));
}

template <typename NODE> EFI_DEVICE_PATH_PROTOCOL *Header(NODE *Node) {
  return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Node);
}

// ---- Arguments -----------------------------------------------------------------------------

// The next piece of *List up to Separator, ended in place; an empty text once the list is
// used up.
CHAR16 *SplitText(CHAR16 **List, CHAR16 Separator) {
  CHAR16 *Piece = *List;
  CHAR16 *Cursor = Piece;
  while (*Cursor != 0 && *Cursor != Separator) {
    Cursor++;
  }
  if (*Cursor == Separator) {
    *Cursor = 0;
    Cursor++;
  }
  *List = Cursor;
  return Piece;
}

CHAR16 *GetNextArgument(CHAR16 **List) { return SplitText(List, u','); }

// Arguments before the first empty one (none for an empty list).
UINTN CountArguments(const CHAR16 *List) {
  UINTN Count = 0;
  while (*List != 0 && *List != u',') {
    Count++;
    while (*List != 0 && *List != u',') {
      List++;
    }
    if (*List == u',') {
      List++;
    }
  }
  return Count;
}

// Every argument, empty ones too (none for an empty list).
UINTN CountAllArguments(const CHAR16 *List) {
  if (*List == 0) {
    return 0;
  }
  UINTN Count = 1;
  for (; *List != 0; List++) {
    Count += *List == u',' ? 1 : 0;
  }
  return Count;
}

BOOLEAN IsText(const CHAR16 *Text, const CHAR16 *Keyword) { return StrCompare(Text, Keyword) == 0; }

// Hexadecimal when an "x" follows the leading blanks and zeros, else decimal.  Bad digits end
// the number and an overflow gives all ones, as the conversions answer.
UINT64 ParseNumber(const CHAR16 *Text) {
  const CHAR16 *Cursor = Text;
  while (*Cursor == u' ' || *Cursor == u'\t' || *Cursor == u'0') {
    Cursor++;
  }
  if (*Cursor == u'x' || *Cursor == u'X') {
    return HexStrToUint64(Text);
  }
  return DecStrToUint64(Text);
}

UINT8 ParseNumber8(const CHAR16 *Text) { return static_cast<UINT8>(ParseNumber(Text)); }
UINT16 ParseNumber16(const CHAR16 *Text) { return static_cast<UINT16>(ParseNumber(Text)); }
UINT32 ParseNumber32(const CHAR16 *Text) { return static_cast<UINT32>(ParseNumber(Text)); }

// Digits (even) hexadecimal digits into Digits / 2 bytes, high nibble first; the field stays
// as it is unless every digit is one.
VOID ParseHexBytes(const CHAR16 *Text, UINTN Digits, UINT8 *Field) {
  if (Digits != 0) {
    HexStrToBytesSafe(Text, Digits, Field, Digits / 2);
  }
}

// A GUID text into an unaligned field; text that is no GUID leaves it as it is.
VOID ParseGuid(const CHAR16 *Text, UINT8 *Field) {
  EFI_GUID Guid;
  if (!RETURN_ERROR(ParseGuidStrSafe(Text, &Guid))) {
    CopyMem(Field, &Guid, sizeof(Guid));
  }
}

VOID StoreGuid(UINT8 *Field, const EFI_GUID &Guid) { CopyMem(Field, &Guid, sizeof(Guid)); }

VOID ParseIpv4(const CHAR16 *Text, EFI_IPv4_ADDRESS *Address) { Ipv4TextToAddressSafe(Text, nullptr, Address); }

VOID ParseIpv6(const CHAR16 *Text, EFI_IPv6_ADDRESS *Address) {
  EFI_IPv6_ADDRESS Parsed;
  if (!RETURN_ERROR(Ipv6TextToAddressSafe(Text, nullptr, &Parsed))) {
    CopyMem(Address, &Parsed, sizeof(Parsed));
  }
}

// A compressed EISA id: three letters of five bits each (so case does not matter), then the
// hexadecimal product number in the high half ("PNP0A03" is 0x0A0341D0).
UINT32 ParseEisaId(const CHAR16 *Text) {
  UINT32 Letters = 0;
  UINTN Index = 0;
  for (; Index < 3 && Text[Index] != 0; Index++) {
    Letters |= static_cast<UINT32>(Text[Index] & 0x1F) << (10 - 5 * Index);
  }
  return static_cast<UINT32>(HexStrToUint64(Text + Index) << 16) | Letters;
}

// The low byte of each character, then a zero byte; returns the byte behind that.
UINT8 *StoreAsciiText(const CHAR16 *Text, UINT8 *Field) {
  while (*Text != 0) {
    *Field++ = static_cast<UINT8>(*Text++);
  }
  *Field++ = 0;
  return Field;
}

// The value most significant byte first, as the wire carries it.
VOID StoreBigEndian64(UINT8 *Field, UINT64 Value) {
  for (UINTN Index = 0; Index < sizeof(Value); Index++) {
    Field[Index] = static_cast<UINT8>(Value >> (56 - 8 * Index));
  }
}

UINT16 ParseIpProtocol(const CHAR16 *Text) {
  if (IsText(Text, u"UDP")) {
    return 17;
  }
  if (IsText(Text, u"TCP")) {
    return 6;
  }
  return ParseNumber16(Text);
}

// The SAS device-topology word from its four text fields.
UINT16 ParseSasTopology(const CHAR16 *TypeText, const CHAR16 *LocationText, const CHAR16 *ConnectionText,
                        const CHAR16 *DriveBayText) {
  if (IsText(TypeText, u"NoTopology")) {
    return 0;
  }
  const BOOLEAN Sata = IsText(TypeText, u"SATA");
  if (!Sata && !IsText(TypeText, u"SAS")) {
    return ParseNumber16(TypeText);
  }
  const UINT64 DriveBay = ParseNumber(DriveBayText);
  UINT16 Topology = DriveBay == 0 ? 0x1 : static_cast<UINT16>(0x2 | (((DriveBay - 1) & 0xFF) << 8));
  if (Sata) {
    Topology |= BIT4;
  }
  if (IsText(LocationText, u"External") ||
      (!IsText(LocationText, u"Internal") && (ParseNumber(LocationText) & 1) != 0)) {
    Topology |= BIT5;
  }
  if (IsText(ConnectionText, u"Expanded")) {
    Topology |= BIT6;
  } else if (!IsText(ConnectionText, u"Direct")) {
    Topology |= static_cast<UINT16>((ParseNumber(ConnectionText) & 0x3) << 6);
  }
  return Topology;
}

// ---- Any node type -------------------------------------------------------------------------

// A node of Type with SubType and data bytes from text; an odd last digit is ignored.
EFI_DEVICE_PATH_PROTOCOL *NodeWithData(UINT8 Type, const CHAR16 *SubTypeText, const CHAR16 *DataText) {
  const UINTN DataLength = StrLen(DataText) / 2;
  EFI_DEVICE_PATH_PROTOCOL *Node =
    CreateNode(Type, ParseNumber8(SubTypeText), sizeof(EFI_DEVICE_PATH_PROTOCOL) + DataLength);
  if (Node != nullptr) {
    ParseHexBytes(DataText, 2 * DataLength, FieldAt(Node, sizeof(EFI_DEVICE_PATH_PROTOCOL)));
  }
  return Node;
}

EFI_DEVICE_PATH_PROTOCOL *PathFromText(CHAR16 *Text) {
  CHAR16 *TypeText = GetNextArgument(&Text);
  CHAR16 *SubTypeText = GetNextArgument(&Text);
  CHAR16 *DataText = GetNextArgument(&Text);
  return NodeWithData(ParseNumber8(TypeText), SubTypeText, DataText);
}

// "HardwarePath", "AcpiPath", "Msg", "MediaPath" and "BbsPath": the type is the keyword's.
template <UINT8 Type> EFI_DEVICE_PATH_PROTOCOL *TypedPathFromText(CHAR16 *Text) {
  CHAR16 *SubTypeText = GetNextArgument(&Text);
  CHAR16 *DataText = GetNextArgument(&Text);
  return NodeWithData(Type, SubTypeText, DataText);
}

// Hardware, messaging and media vendor nodes: the GUID, then the vendor data as hex digits.
// An odd digit count still takes a byte for the last digit, and then the data cannot parse
// (its last pair holds the terminator) and stays zero.
template <UINT8 Type, UINT8 SubType> EFI_DEVICE_PATH_PROTOCOL *VendorFromText(CHAR16 *Text) {
  CHAR16 *GuidText = GetNextArgument(&Text);
  CHAR16 *DataText = GetNextArgument(&Text);
  const UINTN DataLength = (StrLen(DataText) + 1) / 2;
  VENDOR_DEVICE_PATH *Vendor = CreateNodeOf<VENDOR_DEVICE_PATH>(Type, SubType, sizeof(VENDOR_DEVICE_PATH) + DataLength);
  if (Vendor == nullptr) {
    return nullptr;
  }
  ParseGuid(GuidText, FieldAt(Vendor, offsetof(VENDOR_DEVICE_PATH, Guid)));
  ParseHexBytes(DataText, 2 * DataLength, FieldAt(Vendor, sizeof(VENDOR_DEVICE_PATH)));
  return Header(Vendor);
}

// ---- Hardware ------------------------------------------------------------------------------

EFI_DEVICE_PATH_PROTOCOL *PciFromText(CHAR16 *Text) {
  CHAR16 *DeviceText = GetNextArgument(&Text);
  CHAR16 *FunctionText = GetNextArgument(&Text);
  PCI_DEVICE_PATH *Pci = CreateNodeOf<PCI_DEVICE_PATH>(HARDWARE_DEVICE_PATH, HW_PCI_DP);
  if (Pci == nullptr) {
    return nullptr;
  }
  Pci->Device = ParseNumber8(DeviceText);
  Pci->Function = ParseNumber8(FunctionText);
  return Header(Pci);
}

EFI_DEVICE_PATH_PROTOCOL *PcCardFromText(CHAR16 *Text) {
  CHAR16 *FunctionText = GetNextArgument(&Text);
  PCCARD_DEVICE_PATH *PcCard = CreateNodeOf<PCCARD_DEVICE_PATH>(HARDWARE_DEVICE_PATH, HW_PCCARD_DP);
  if (PcCard == nullptr) {
    return nullptr;
  }
  PcCard->FunctionNumber = ParseNumber8(FunctionText);
  return Header(PcCard);
}

EFI_DEVICE_PATH_PROTOCOL *MemoryMappedFromText(CHAR16 *Text) {
  CHAR16 *MemoryTypeText = GetNextArgument(&Text);
  CHAR16 *StartText = GetNextArgument(&Text);
  CHAR16 *EndText = GetNextArgument(&Text);
  MEMMAP_DEVICE_PATH *MemMap = CreateNodeOf<MEMMAP_DEVICE_PATH>(HARDWARE_DEVICE_PATH, HW_MEMMAP_DP);
  if (MemMap == nullptr) {
    return nullptr;
  }
  MemMap->MemoryType = ParseNumber32(MemoryTypeText);
  MemMap->StartingAddress = ParseNumber(StartText);
  MemMap->EndingAddress = ParseNumber(EndText);
  return Header(MemMap);
}

EFI_DEVICE_PATH_PROTOCOL *CtrlFromText(CHAR16 *Text) {
  CHAR16 *ControllerText = GetNextArgument(&Text);
  CONTROLLER_DEVICE_PATH *Controller = CreateNodeOf<CONTROLLER_DEVICE_PATH>(HARDWARE_DEVICE_PATH, HW_CONTROLLER_DP);
  if (Controller == nullptr) {
    return nullptr;
  }
  Controller->ControllerNumber = ParseNumber32(ControllerText);
  return Header(Controller);
}

EFI_DEVICE_PATH_PROTOCOL *BmcFromText(CHAR16 *Text) {
  CHAR16 *InterfaceTypeText = GetNextArgument(&Text);
  CHAR16 *BaseAddressText = GetNextArgument(&Text);
  BMC_DEVICE_PATH *Bmc = CreateNodeOf<BMC_DEVICE_PATH>(HARDWARE_DEVICE_PATH, HW_BMC_DP);
  if (Bmc == nullptr) {
    return nullptr;
  }
  Bmc->InterfaceType = ParseNumber8(InterfaceTypeText);
  Bmc->BaseAddress = HexStrToUint64(BaseAddressText);
  return Header(Bmc);
}

// ---- ACPI ----------------------------------------------------------------------------------

EFI_DEVICE_PATH_PROTOCOL *AcpiNode(UINT32 Hid, const CHAR16 *UidText) {
  ACPI_HID_DEVICE_PATH *Acpi = CreateNodeOf<ACPI_HID_DEVICE_PATH>(ACPI_DEVICE_PATH, ACPI_DP);
  if (Acpi == nullptr) {
    return nullptr;
  }
  Acpi->HID = Hid;
  Acpi->UID = ParseNumber32(UidText);
  return Header(Acpi);
}

EFI_DEVICE_PATH_PROTOCOL *AcpiFromText(CHAR16 *Text) {
  CHAR16 *HidText = GetNextArgument(&Text);
  CHAR16 *UidText = GetNextArgument(&Text);
  return AcpiNode(ParseEisaId(HidText), UidText);
}

// "PciRoot", "PcieRoot", "Floppy", "Keyboard", "Serial", "ParallelPort": a PNP id by name.
template <UINT32 PnpId> EFI_DEVICE_PATH_PROTOCOL *PnpFromText(CHAR16 *Text) {
  CHAR16 *UidText = GetNextArgument(&Text);
  return AcpiNode(EISA_PNP_ID(PnpId), UidText);
}

// An extended ACPI node: the fixed part, then the HID, UID and CID strings (in that order),
// each with its terminator.
ACPI_EXTENDED_HID_DEVICE_PATH *AcpiExNode(const CHAR16 *HidStr, const CHAR16 *UidStr, const CHAR16 *CidStr) {
  const UINTN Length = sizeof(ACPI_EXTENDED_HID_DEVICE_PATH) + StrLen(HidStr) + StrLen(UidStr) + StrLen(CidStr) + 3;
  ACPI_EXTENDED_HID_DEVICE_PATH *AcpiEx =
    CreateNodeOf<ACPI_EXTENDED_HID_DEVICE_PATH>(ACPI_DEVICE_PATH, ACPI_EXTENDED_DP, Length);
  if (AcpiEx == nullptr) {
    return nullptr;
  }
  UINT8 *Strings = FieldAt(AcpiEx, sizeof(ACPI_EXTENDED_HID_DEVICE_PATH));
  Strings = StoreAsciiText(HidStr, Strings);
  Strings = StoreAsciiText(UidStr, Strings);
  StoreAsciiText(CidStr, Strings);
  return AcpiEx;
}

EFI_DEVICE_PATH_PROTOCOL *AcpiExFromText(CHAR16 *Text) {
  CHAR16 *HidText = GetNextArgument(&Text);
  CHAR16 *CidText = GetNextArgument(&Text);
  CHAR16 *UidText = GetNextArgument(&Text);
  CHAR16 *HidStr = GetNextArgument(&Text);
  CHAR16 *CidStr = GetNextArgument(&Text);
  CHAR16 *UidStr = GetNextArgument(&Text);
  ACPI_EXTENDED_HID_DEVICE_PATH *AcpiEx = AcpiExNode(HidStr, UidStr, CidStr);
  if (AcpiEx == nullptr) {
    return nullptr;
  }
  AcpiEx->HID = ParseEisaId(HidText);
  AcpiEx->CID = ParseEisaId(CidText);
  AcpiEx->UID = ParseNumber32(UidText);
  return Header(AcpiEx);
}

EFI_DEVICE_PATH_PROTOCOL *AcpiExpFromText(CHAR16 *Text) {
  CHAR16 *HidText = GetNextArgument(&Text);
  CHAR16 *CidText = GetNextArgument(&Text);
  CHAR16 *UidStr = GetNextArgument(&Text);
  ACPI_EXTENDED_HID_DEVICE_PATH *AcpiEx = AcpiExNode(u"", UidStr, u"");
  if (AcpiEx == nullptr) {
    return nullptr;
  }
  AcpiEx->HID = ParseEisaId(HidText);
  AcpiEx->CID = ParseEisaId(CidText);
  return Header(AcpiEx);
}

// One _ADR per argument up to the first empty one; the node always holds the first.
EFI_DEVICE_PATH_PROTOCOL *AcpiAdrFromText(CHAR16 *Text) {
  const UINTN Count = MAX(CountArguments(Text), 1);
  EFI_DEVICE_PATH_PROTOCOL *AcpiAdr =
    CreateNode(ACPI_DEVICE_PATH, ACPI_ADR_DP, sizeof(EFI_DEVICE_PATH_PROTOCOL) + Count * sizeof(UINT32));
  if (AcpiAdr == nullptr) {
    return nullptr;
  }
  UINT8 *Address = FieldAt(AcpiAdr, offsetof(ACPI_ADR_DEVICE_PATH, ADR));
  for (UINTN Index = 0; Index < Count; Index++) {
    StoreUnaligned32(reinterpret_cast<UINT32 *>(Address + Index * sizeof(UINT32)),
                     ParseNumber32(GetNextArgument(&Text)));
  }
  return AcpiAdr;
}

// ---- Messaging -----------------------------------------------------------------------------

EFI_DEVICE_PATH_PROTOCOL *AtaFromText(CHAR16 *Text) {
  CHAR16 *ChannelText = GetNextArgument(&Text);
  CHAR16 *DriveText = GetNextArgument(&Text);
  CHAR16 *LunText = GetNextArgument(&Text);
  ATAPI_DEVICE_PATH *Atapi = CreateNodeOf<ATAPI_DEVICE_PATH>(MESSAGING_DEVICE_PATH, MSG_ATAPI_DP);
  if (Atapi == nullptr) {
    return nullptr;
  }
  Atapi->PrimarySecondary = IsText(ChannelText, u"Primary")     ? 0
                            : IsText(ChannelText, u"Secondary") ? 1
                                                                : ParseNumber8(ChannelText);
  Atapi->SlaveMaster = IsText(DriveText, u"Master") ? 0 : IsText(DriveText, u"Slave") ? 1 : ParseNumber8(DriveText);
  Atapi->Lun = ParseNumber16(LunText);
  return Header(Atapi);
}

EFI_DEVICE_PATH_PROTOCOL *ScsiFromText(CHAR16 *Text) {
  CHAR16 *TargetText = GetNextArgument(&Text);
  CHAR16 *LunText = GetNextArgument(&Text);
  SCSI_DEVICE_PATH *Scsi = CreateNodeOf<SCSI_DEVICE_PATH>(MESSAGING_DEVICE_PATH, MSG_SCSI_DP);
  if (Scsi == nullptr) {
    return nullptr;
  }
  Scsi->Pun = ParseNumber16(TargetText);
  Scsi->Lun = ParseNumber16(LunText);
  return Header(Scsi);
}

EFI_DEVICE_PATH_PROTOCOL *FibreFromText(CHAR16 *Text) {
  CHAR16 *WwnText = GetNextArgument(&Text);
  CHAR16 *LunText = GetNextArgument(&Text);
  FIBRECHANNEL_DEVICE_PATH *Fibre = CreateNodeOf<FIBRECHANNEL_DEVICE_PATH>(MESSAGING_DEVICE_PATH, MSG_FIBRECHANNEL_DP);
  if (Fibre == nullptr) {
    return nullptr;
  }
  Fibre->WWN = ParseNumber(WwnText);
  Fibre->Lun = ParseNumber(LunText);
  return Header(Fibre);
}

EFI_DEVICE_PATH_PROTOCOL *FibreExFromText(CHAR16 *Text) {
  CHAR16 *WwnText = GetNextArgument(&Text);
  CHAR16 *LunText = GetNextArgument(&Text);
  FIBRECHANNELEX_DEVICE_PATH *FibreEx =
    CreateNodeOf<FIBRECHANNELEX_DEVICE_PATH>(MESSAGING_DEVICE_PATH, MSG_FIBRECHANNELEX_DP);
  if (FibreEx == nullptr) {
    return nullptr;
  }
  StoreBigEndian64(FibreEx->WWN, ParseNumber(WwnText));
  StoreBigEndian64(FibreEx->Lun, ParseNumber(LunText));
  return Header(FibreEx);
}

EFI_DEVICE_PATH_PROTOCOL *I1394FromText(CHAR16 *Text) {
  CHAR16 *GuidText = GetNextArgument(&Text);
  F1394_DEVICE_PATH *F1394 = CreateNodeOf<F1394_DEVICE_PATH>(MESSAGING_DEVICE_PATH, MSG_1394_DP);
  if (F1394 == nullptr) {
    return nullptr;
  }
  F1394->Guid = HexStrToUint64(GuidText);
  return Header(F1394);
}

EFI_DEVICE_PATH_PROTOCOL *UsbFromText(CHAR16 *Text) {
  CHAR16 *PortText = GetNextArgument(&Text);
  CHAR16 *InterfaceText = GetNextArgument(&Text);
  USB_DEVICE_PATH *Usb = CreateNodeOf<USB_DEVICE_PATH>(MESSAGING_DEVICE_PATH, MSG_USB_DP);
  if (Usb == nullptr) {
    return nullptr;
  }
  Usb->ParentPortNumber = ParseNumber8(PortText);
  Usb->InterfaceNumber = ParseNumber8(InterfaceText);
  return Header(Usb);
}

EFI_DEVICE_PATH_PROTOCOL *I2oFromText(CHAR16 *Text) {
  CHAR16 *TidText = GetNextArgument(&Text);
  I2O_DEVICE_PATH *I2o = CreateNodeOf<I2O_DEVICE_PATH>(MESSAGING_DEVICE_PATH, MSG_I2O_DP);
  if (I2o == nullptr) {
    return nullptr;
  }
  I2o->Tid = ParseNumber32(TidText);
  return Header(I2o);
}

EFI_DEVICE_PATH_PROTOCOL *InfinibandFromText(CHAR16 *Text) {
  CHAR16 *FlagsText = GetNextArgument(&Text);
  CHAR16 *GuidText = GetNextArgument(&Text);
  CHAR16 *ServiceIdText = GetNextArgument(&Text);
  CHAR16 *TargetPortIdText = GetNextArgument(&Text);
  CHAR16 *DeviceIdText = GetNextArgument(&Text);
  INFINIBAND_DEVICE_PATH *Infiniband = CreateNodeOf<INFINIBAND_DEVICE_PATH>(MESSAGING_DEVICE_PATH, MSG_INFINIBAND_DP);
  if (Infiniband == nullptr) {
    return nullptr;
  }
  Infiniband->ResourceFlags = ParseNumber32(FlagsText);
  ParseGuid(GuidText, Infiniband->PortGid);
  Infiniband->ServiceId = ParseNumber(ServiceIdText);
  Infiniband->TargetPortId = ParseNumber(TargetPortIdText);
  Infiniband->DeviceId = ParseNumber(DeviceIdText);
  return Header(Infiniband);
}

// "VenPcAnsi", "VenVt100", "VenVt100Plus", "VenUtf8": a terminal type by name.
template <const EFI_GUID &Guid> EFI_DEVICE_PATH_PROTOCOL *TerminalFromText(CHAR16 *Text) {
  VENDOR_DEVICE_PATH *Vendor = CreateNodeOf<VENDOR_DEVICE_PATH>(MESSAGING_DEVICE_PATH, MSG_VENDOR_DP);
  if (Vendor == nullptr) {
    return nullptr;
  }
  StoreGuid(FieldAt(Vendor, offsetof(VENDOR_DEVICE_PATH, Guid)), Guid);
  return Header(Vendor);
}

EFI_DEVICE_PATH_PROTOCOL *UartFlowCtrlFromText(CHAR16 *Text) {
  CHAR16 *ValueText = GetNextArgument(&Text);
  UART_FLOW_CONTROL_DEVICE_PATH *FlowControl =
    CreateNodeOf<UART_FLOW_CONTROL_DEVICE_PATH>(MESSAGING_DEVICE_PATH, MSG_VENDOR_DP);
  if (FlowControl == nullptr) {
    return nullptr;
  }
  StoreGuid(FieldAt(FlowControl, offsetof(UART_FLOW_CONTROL_DEVICE_PATH, Guid)), gEfiUartDevicePathGuid);
  FlowControl->FlowControlMap = IsText(ValueText, u"XonXoff")    ? UART_FLOW_CONTROL_XON_XOFF
                                : IsText(ValueText, u"Hardware") ? UART_FLOW_CONTROL_HARDWARE
                                                                 : 0;
  return Header(FlowControl);
}

// The arguments are read by position: the eighth is always the reserved word, whatever the
// topology type says of the three before it.
EFI_DEVICE_PATH_PROTOCOL *SasFromText(CHAR16 *Text) {
  CHAR16 *AddressText = GetNextArgument(&Text);
  CHAR16 *LunText = GetNextArgument(&Text);
  CHAR16 *RelativeTargetPortText = GetNextArgument(&Text);
  CHAR16 *TypeText = GetNextArgument(&Text);
  CHAR16 *LocationText = GetNextArgument(&Text);
  CHAR16 *ConnectionText = GetNextArgument(&Text);
  CHAR16 *DriveBayText = GetNextArgument(&Text);
  CHAR16 *ReservedText = GetNextArgument(&Text);
  SAS_DEVICE_PATH *Sas = CreateNodeOf<SAS_DEVICE_PATH>(MESSAGING_DEVICE_PATH, MSG_VENDOR_DP);
  if (Sas == nullptr) {
    return nullptr;
  }
  StoreGuid(FieldAt(Sas, offsetof(SAS_DEVICE_PATH, Guid)), gEfiSasDevicePathGuid);
  Sas->SasAddress = ParseNumber(AddressText);
  Sas->Lun = ParseNumber(LunText);
  Sas->RelativeTargetPort = ParseNumber16(RelativeTargetPortText);
  Sas->DeviceTopology = ParseSasTopology(TypeText, LocationText, ConnectionText, DriveBayText);
  Sas->Reserved = ParseNumber32(ReservedText);
  return Header(Sas);
}

EFI_DEVICE_PATH_PROTOCOL *SasExFromText(CHAR16 *Text) {
  CHAR16 *AddressText = GetNextArgument(&Text);
  CHAR16 *LunText = GetNextArgument(&Text);
  CHAR16 *RelativeTargetPortText = GetNextArgument(&Text);
  CHAR16 *TypeText = GetNextArgument(&Text);
  CHAR16 *LocationText = GetNextArgument(&Text);
  CHAR16 *ConnectionText = GetNextArgument(&Text);
  CHAR16 *DriveBayText = GetNextArgument(&Text);
  SASEX_DEVICE_PATH *SasEx = CreateNodeOf<SASEX_DEVICE_PATH>(MESSAGING_DEVICE_PATH, MSG_SASEX_DP);
  if (SasEx == nullptr) {
    return nullptr;
  }
  StoreBigEndian64(SasEx->SasAddress, ParseNumber(AddressText));
  StoreBigEndian64(SasEx->Lun, ParseNumber(LunText));
  SasEx->RelativeTargetPort = ParseNumber16(RelativeTargetPortText);
  SasEx->DeviceTopology = ParseSasTopology(TypeText, LocationText, ConnectionText, DriveBayText);
  return Header(SasEx);
}

// The EUI-64 is written most significant byte first: eight hex numbers joined by "-".
EFI_DEVICE_PATH_PROTOCOL *NvmeFromText(CHAR16 *Text) {
  CHAR16 *NamespaceIdText = GetNextArgument(&Text);
  CHAR16 *EuiText = GetNextArgument(&Text);
  NVME_NAMESPACE_DEVICE_PATH *Nvme = CreateNodeOf<NVME_NAMESPACE_DEVICE_PATH>(MESSAGING_DEVICE_PATH, MSG_NVME_NAMESPACE_DP);
  if (Nvme == nullptr) {
    return nullptr;
  }
  Nvme->NamespaceId = ParseNumber32(NamespaceIdText);
  UINT8 *Eui = FieldAt(Nvme, offsetof(NVME_NAMESPACE_DEVICE_PATH, NamespaceUuid));
  for (UINTN Index = sizeof(Nvme->NamespaceUuid); Index > 0; Index--) {
    Eui[Index - 1] = static_cast<UINT8>(HexStrToUint64(SplitText(&EuiText, u'-')));
  }
  return Header(Nvme);
}

EFI_DEVICE_PATH_PROTOCOL *UfsFromText(CHAR16 *Text) {
  CHAR16 *TargetText = GetNextArgument(&Text);
  CHAR16 *LunText = GetNextArgument(&Text);
  UFS_DEVICE_PATH *Ufs = CreateNodeOf<UFS_DEVICE_PATH>(MESSAGING_DEVICE_PATH, MSG_UFS_DP);
  if (Ufs == nullptr) {
    return nullptr;
  }
  Ufs->Pun = ParseNumber8(TargetText);
  Ufs->Lun = ParseNumber8(LunText);
  return Header(Ufs);
}

// "SD" and "eMMC": a slot number.
template <UINT8 SubType> EFI_DEVICE_PATH_PROTOCOL *SlotFromText(CHAR16 *Text) {
  CHAR16 *SlotText = GetNextArgument(&Text);
  SD_DEVICE_PATH *Slot = CreateNodeOf<SD_DEVICE_PATH>(MESSAGING_DEVICE_PATH, SubType);
  if (Slot == nullptr) {
    return nullptr;
  }
  Slot->SlotNumber = ParseNumber8(SlotText);
  return Header(Slot);
}

// The debug-port vendor node carries one data byte (zero) behind its GUID.
EFI_DEVICE_PATH_PROTOCOL *DebugPortFromText(CHAR16 *Text) {
  VENDOR_DEVICE_PATH *Vendor =
    CreateNodeOf<VENDOR_DEVICE_PATH>(MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, sizeof(VENDOR_DEVICE_PATH) + 1);
  if (Vendor == nullptr) {
    return nullptr;
  }
  StoreGuid(FieldAt(Vendor, offsetof(VENDOR_DEVICE_PATH, Guid)), gEfiDebugPortDevicePathGuid);
  return Header(Vendor);
}

// Interface types 0 and 1 have 6-byte addresses; any other fills all 32 bytes.
EFI_DEVICE_PATH_PROTOCOL *MacFromText(CHAR16 *Text) {
  CHAR16 *AddressText = GetNextArgument(&Text);
  CHAR16 *IfTypeText = GetNextArgument(&Text);
  MAC_ADDR_DEVICE_PATH *Mac = CreateNodeOf<MAC_ADDR_DEVICE_PATH>(MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP);
  if (Mac == nullptr) {
    return nullptr;
  }
  Mac->IfType = ParseNumber8(IfTypeText);
  const UINTN AddressSize = (Mac->IfType == 0 || Mac->IfType == 1) ? 6 : sizeof(EFI_MAC_ADDRESS);
  ParseHexBytes(AddressText, 2 * AddressSize, Mac->MacAddress.Addr);
  return Header(Mac);
}

// Gateway and mask are taken only as a pair; the ports are never written in text.
EFI_DEVICE_PATH_PROTOCOL *Ipv4FromText(CHAR16 *Text) {
  CHAR16 *RemoteText = GetNextArgument(&Text);
  CHAR16 *ProtocolText = GetNextArgument(&Text);
  CHAR16 *TypeText = GetNextArgument(&Text);
  CHAR16 *LocalText = GetNextArgument(&Text);
  CHAR16 *GatewayText = GetNextArgument(&Text);
  CHAR16 *MaskText = GetNextArgument(&Text);
  IPv4_DEVICE_PATH *Ip = CreateNodeOf<IPv4_DEVICE_PATH>(MESSAGING_DEVICE_PATH, MSG_IPv4_DP);
  if (Ip == nullptr) {
    return nullptr;
  }
  ParseIpv4(RemoteText, &Ip->RemoteIpAddress);
  Ip->Protocol = ParseIpProtocol(ProtocolText);
  Ip->StaticIpAddress = IsText(TypeText, u"Static");
  ParseIpv4(LocalText, &Ip->LocalIpAddress);
  if (*GatewayText != 0 && *MaskText != 0) {
    ParseIpv4(GatewayText, &Ip->GatewayIpAddress);
    ParseIpv4(MaskText, &Ip->SubnetMask);
  }
  return Header(Ip);
}

EFI_DEVICE_PATH_PROTOCOL *Ipv6FromText(CHAR16 *Text) {
  CHAR16 *RemoteText = GetNextArgument(&Text);
  CHAR16 *ProtocolText = GetNextArgument(&Text);
  CHAR16 *OriginText = GetNextArgument(&Text);
  CHAR16 *LocalText = GetNextArgument(&Text);
  CHAR16 *PrefixLengthText = GetNextArgument(&Text);
  CHAR16 *GatewayText = GetNextArgument(&Text);
  IPv6_DEVICE_PATH *Ip = CreateNodeOf<IPv6_DEVICE_PATH>(MESSAGING_DEVICE_PATH, MSG_IPv6_DP);
  if (Ip == nullptr) {
    return nullptr;
  }
  ParseIpv6(RemoteText, &Ip->RemoteIpAddress);
  Ip->Protocol = ParseIpProtocol(ProtocolText);
  Ip->IpAddressOrigin = IsText(OriginText, u"Static") ? 0 : IsText(OriginText, u"StatelessAutoConfigure") ? 1 : 2;
  ParseIpv6(LocalText, &Ip->LocalIpAddress);
  if (*PrefixLengthText != 0 && *GatewayText != 0) {
    Ip->PrefixLength = ParseNumber8(PrefixLengthText);
    ParseIpv6(GatewayText, &Ip->GatewayIpAddress);
  }
  return Header(Ip);
}

// Parity by its first letter: default, none, even, odd, mark, space.
UINT8 ParseParity(const CHAR16 *Text) {
  static const CHAR16 kLetters[] = u"DNEOMS";
  for (UINT8 Index = 0; kLetters[Index] != 0; Index++) {
    if (Text[0] == kLetters[Index]) {
      return Index;
    }
  }
  return ParseNumber8(Text);
}

EFI_DEVICE_PATH_PROTOCOL *UartFromText(CHAR16 *Text) {
  CHAR16 *BaudText = GetNextArgument(&Text);
  CHAR16 *DataBitsText = GetNextArgument(&Text);
  CHAR16 *ParityText = GetNextArgument(&Text);
  CHAR16 *StopBitsText = GetNextArgument(&Text);
  UART_DEVICE_PATH *Uart = CreateNodeOf<UART_DEVICE_PATH>(MESSAGING_DEVICE_PATH, MSG_UART_DP);
  if (Uart == nullptr) {
    return nullptr;
  }
  Uart->BaudRate = IsText(BaudText, u"DEFAULT") ? 115200 : ParseNumber(BaudText);
  Uart->DataBits = IsText(DataBitsText, u"DEFAULT") ? 8 : ParseNumber8(DataBitsText);
  Uart->Parity = ParseParity(ParityText);
  Uart->StopBits = IsText(StopBitsText, u"D")     ? 0
                   : IsText(StopBitsText, u"1")   ? 1
                   : IsText(StopBitsText, u"1.5") ? 2
                   : IsText(StopBitsText, u"2")   ? 3
                                                  : ParseNumber8(StopBitsText);
  return Header(Uart);
}

// Every USB class form starts with the vendor and product ids.
USB_CLASS_DEVICE_PATH *UsbClassNode(CHAR16 **Text) {
  CHAR16 *VendorText = GetNextArgument(Text);
  CHAR16 *ProductText = GetNextArgument(Text);
  USB_CLASS_DEVICE_PATH *UsbClass = CreateNodeOf<USB_CLASS_DEVICE_PATH>(MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP);
  if (UsbClass == nullptr) {
    return nullptr;
  }
  UsbClass->VendorId = ParseNumber16(VendorText);
  UsbClass->ProductId = ParseNumber16(ProductText);
  return UsbClass;
}

EFI_DEVICE_PATH_PROTOCOL *UsbClassFromText(CHAR16 *Text) {
  USB_CLASS_DEVICE_PATH *UsbClass = UsbClassNode(&Text);
  if (UsbClass == nullptr) {
    return nullptr;
  }
  UsbClass->DeviceClass = ParseNumber8(GetNextArgument(&Text));
  UsbClass->DeviceSubClass = ParseNumber8(GetNextArgument(&Text));
  UsbClass->DeviceProtocol = ParseNumber8(GetNextArgument(&Text));
  return Header(UsbClass);
}

// "UsbAudio" ... "UsbWireless": the class by name, then subclass and protocol.
template <UINT8 Class> EFI_DEVICE_PATH_PROTOCOL *UsbNamedClassFromText(CHAR16 *Text) {
  USB_CLASS_DEVICE_PATH *UsbClass = UsbClassNode(&Text);
  if (UsbClass == nullptr) {
    return nullptr;
  }
  UsbClass->DeviceClass = Class;
  UsbClass->DeviceSubClass = ParseNumber8(GetNextArgument(&Text));
  UsbClass->DeviceProtocol = ParseNumber8(GetNextArgument(&Text));
  return Header(UsbClass);
}

// The application-specific class: the subclass by name, then the protocol.
template <UINT8 SubClass> EFI_DEVICE_PATH_PROTOCOL *UsbNamedSubClassFromText(CHAR16 *Text) {
  USB_CLASS_DEVICE_PATH *UsbClass = UsbClassNode(&Text);
  if (UsbClass == nullptr) {
    return nullptr;
  }
  UsbClass->DeviceClass = USB_CLASS_RESERVE;
  UsbClass->DeviceSubClass = SubClass;
  UsbClass->DeviceProtocol = ParseNumber8(GetNextArgument(&Text));
  return Header(UsbClass);
}

// The serial number is stored without its double quotes and without a terminator.
EFI_DEVICE_PATH_PROTOCOL *UsbWwidFromText(CHAR16 *Text) {
  CHAR16 *VendorText = GetNextArgument(&Text);
  CHAR16 *ProductText = GetNextArgument(&Text);
  CHAR16 *InterfaceText = GetNextArgument(&Text);
  CHAR16 *SerialText = GetNextArgument(&Text);
  UINTN SerialLength = StrLen(SerialText);
  if (SerialLength > 1 && SerialText[0] == u'"' && SerialText[SerialLength - 1] == u'"') {
    SerialText++;
    SerialLength -= 2;
  }
  USB_WWID_DEVICE_PATH *UsbWwid = CreateNodeOf<USB_WWID_DEVICE_PATH>(
    MESSAGING_DEVICE_PATH, MSG_USB_WWID_DP, sizeof(USB_WWID_DEVICE_PATH) + SerialLength * sizeof(CHAR16));
  if (UsbWwid == nullptr) {
    return nullptr;
  }
  UsbWwid->VendorId = ParseNumber16(VendorText);
  UsbWwid->ProductId = ParseNumber16(ProductText);
  UsbWwid->InterfaceNumber = ParseNumber16(InterfaceText);
  CopyMem(FieldAt(UsbWwid, sizeof(USB_WWID_DEVICE_PATH)), SerialText, SerialLength * sizeof(CHAR16));
  return Header(UsbWwid);
}

EFI_DEVICE_PATH_PROTOCOL *UnitFromText(CHAR16 *Text) {
  CHAR16 *LunText = GetNextArgument(&Text);
  DEVICE_LOGICAL_UNIT_DEVICE_PATH *Unit =
    CreateNodeOf<DEVICE_LOGICAL_UNIT_DEVICE_PATH>(MESSAGING_DEVICE_PATH, MSG_DEVICE_LOGICAL_UNIT_DP);
  if (Unit == nullptr) {
    return nullptr;
  }
  Unit->Lun = ParseNumber8(LunText);
  return Header(Unit);
}

EFI_DEVICE_PATH_PROTOCOL *IscsiFromText(CHAR16 *Text) {
  CHAR16 *NameText = GetNextArgument(&Text);
  CHAR16 *TagText = GetNextArgument(&Text);
  CHAR16 *LunText = GetNextArgument(&Text);
  CHAR16 *HeaderDigestText = GetNextArgument(&Text);
  CHAR16 *DataDigestText = GetNextArgument(&Text);
  CHAR16 *AuthenticationText = GetNextArgument(&Text);
  CHAR16 *ProtocolText = GetNextArgument(&Text);
  ISCSI_DEVICE_PATH *Iscsi = CreateNodeOf<ISCSI_DEVICE_PATH>(MESSAGING_DEVICE_PATH, MSG_ISCSI_DP,
                                                             sizeof(ISCSI_DEVICE_PATH) + StrLen(NameText) + 1);
  if (Iscsi == nullptr) {
    return nullptr;
  }
  StoreAsciiText(NameText, FieldAt(Iscsi, sizeof(ISCSI_DEVICE_PATH)));
  Iscsi->TargetPortalGroupTag = ParseNumber16(TagText);
  StoreBigEndian64(FieldAt(Iscsi, offsetof(ISCSI_DEVICE_PATH, Lun)), ParseNumber(LunText));
  UINT16 Options = 0;
  if (IsText(HeaderDigestText, u"CRC32C")) {
    Options |= ISCSI_LOGIN_OPTION_HEADER_DIGEST_CRC32C;
  }
  if (IsText(DataDigestText, u"CRC32C")) {
    Options |= ISCSI_LOGIN_OPTION_DATA_DIGEST_CRC32C;
  }
  if (IsText(AuthenticationText, u"None")) {
    Options |= ISCSI_LOGIN_OPTION_AUTHMETHOD_NON;
  } else if (IsText(AuthenticationText, u"CHAP_UNI")) {
    Options |= ISCSI_LOGIN_OPTION_CHAP_UNI;
  }
  Iscsi->LoginOption = Options;
  Iscsi->NetworkProtocol = (*ProtocolText == 0 || IsText(ProtocolText, u"TCP")) ? 0 : 1;
  return Header(Iscsi);
}

EFI_DEVICE_PATH_PROTOCOL *VlanFromText(CHAR16 *Text) {
  CHAR16 *VlanIdText = GetNextArgument(&Text);
  VLAN_DEVICE_PATH *Vlan = CreateNodeOf<VLAN_DEVICE_PATH>(MESSAGING_DEVICE_PATH, MSG_VLAN_DP);
  if (Vlan == nullptr) {
    return nullptr;
  }
  Vlan->VlanId = ParseNumber16(VlanIdText);
  return Header(Vlan);
}

// One 16-byte slot per argument, an empty one a zero slot, so that every server keeps its
// place; the family is IPv6 when a ":" comes before any ".".
EFI_DEVICE_PATH_PROTOCOL *DnsFromText(CHAR16 *Text) {
  constexpr UINTN kSlotSize = sizeof(EFI_IPv6_ADDRESS);
  const UINTN Count = CountAllArguments(Text);
  if (Count == 0) {
    return nullptr;
  }
  BOOLEAN IsIPv6 = FALSE;
  for (const CHAR16 *Cursor = Text; *Cursor != 0 && *Cursor != u'.'; Cursor++) {
    if (*Cursor == u':') {
      IsIPv6 = TRUE;
      break;
    }
  }
  DNS_DEVICE_PATH *Dns =
    CreateNodeOf<DNS_DEVICE_PATH>(MESSAGING_DEVICE_PATH, MSG_DNS_DP, sizeof(DNS_DEVICE_PATH) + Count * kSlotSize);
  if (Dns == nullptr) {
    return nullptr;
  }
  Dns->IsIPv6 = IsIPv6;
  for (UINTN Index = 0; Index < Count; Index++) {
    UINT8 *Slot = FieldAt(Dns, sizeof(DNS_DEVICE_PATH) + Index * kSlotSize);
    CHAR16 *AddressText = GetNextArgument(&Text);
    if (IsIPv6) {
      ParseIpv6(AddressText, reinterpret_cast<EFI_IPv6_ADDRESS *>(Slot));
    } else {
      ParseIpv4(AddressText, reinterpret_cast<EFI_IPv4_ADDRESS *>(Slot));
    }
  }
  return Header(Dns);
}

// The URI without a terminator; the node's Length bounds it.
EFI_DEVICE_PATH_PROTOCOL *UriFromText(CHAR16 *Text) {
  CHAR16 *UriText = GetNextArgument(&Text);
  const UINTN Length = MIN(StrLen(UriText), static_cast<UINTN>(MAX_UINT16 - sizeof(URI_DEVICE_PATH)));
  EFI_DEVICE_PATH_PROTOCOL *Uri = CreateNode(MESSAGING_DEVICE_PATH, MSG_URI_DP, sizeof(URI_DEVICE_PATH) + Length);
  if (Uri == nullptr) {
    return nullptr;
  }
  UINT8 *Field = FieldAt(Uri, sizeof(URI_DEVICE_PATH));
  for (UINTN Index = 0; Index < Length; Index++) {
    Field[Index] = static_cast<UINT8>(UriText[Index]);
  }
  return Uri;
}

EFI_DEVICE_PATH_PROTOCOL *BluetoothFromText(CHAR16 *Text) {
  CHAR16 *AddressText = GetNextArgument(&Text);
  BLUETOOTH_DEVICE_PATH *Bluetooth = CreateNodeOf<BLUETOOTH_DEVICE_PATH>(MESSAGING_DEVICE_PATH, MSG_BLUETOOTH_DP);
  if (Bluetooth == nullptr) {
    return nullptr;
  }
  ParseHexBytes(AddressText, 2 * sizeof(Bluetooth->BD_ADDR.Address), Bluetooth->BD_ADDR.Address);
  return Header(Bluetooth);
}

// At most 32 characters; a character without an 8-bit form refuses the node.
EFI_DEVICE_PATH_PROTOCOL *WiFiFromText(CHAR16 *Text) {
  CHAR16 *SsidText = GetNextArgument(&Text);
  CHAR8 Ssid[sizeof(WIFI_DEVICE_PATH::SSId) + 1];
  if (StrnLenS(SsidText, sizeof(WIFI_DEVICE_PATH::SSId) + 1) > sizeof(WIFI_DEVICE_PATH::SSId)) {
    SsidText[sizeof(WIFI_DEVICE_PATH::SSId)] = 0;
  }
  if (RETURN_ERROR(StrToAsciiStrSafe(SsidText, Ssid, ARRAY_SIZE(Ssid)))) {
    return nullptr;
  }
  WIFI_DEVICE_PATH *WiFi = CreateNodeOf<WIFI_DEVICE_PATH>(MESSAGING_DEVICE_PATH, MSG_WIFI_DP);
  if (WiFi == nullptr) {
    return nullptr;
  }
  CopyMem(WiFi->SSId, Ssid, AsciiStrnLenS(Ssid, sizeof(WiFi->SSId)));
  return Header(WiFi);
}

EFI_DEVICE_PATH_PROTOCOL *BluetoothLeFromText(CHAR16 *Text) {
  CHAR16 *AddressText = GetNextArgument(&Text);
  CHAR16 *TypeText = GetNextArgument(&Text);
  BLUETOOTH_LE_DEVICE_PATH *BluetoothLe =
    CreateNodeOf<BLUETOOTH_LE_DEVICE_PATH>(MESSAGING_DEVICE_PATH, MSG_BLUETOOTH_LE_DP);
  if (BluetoothLe == nullptr) {
    return nullptr;
  }
  ParseHexBytes(AddressText, 2 * sizeof(BluetoothLe->Address.Address), BluetoothLe->Address.Address);
  BluetoothLe->Address.Type = ParseNumber8(TypeText);
  return Header(BluetoothLe);
}

EFI_DEVICE_PATH_PROTOCOL *SataFromText(CHAR16 *Text) {
  CHAR16 *HbaPortText = GetNextArgument(&Text);
  CHAR16 *MultiplierPortText = GetNextArgument(&Text);
  CHAR16 *LunText = GetNextArgument(&Text);
  SATA_DEVICE_PATH *Sata = CreateNodeOf<SATA_DEVICE_PATH>(MESSAGING_DEVICE_PATH, MSG_SATA_DP);
  if (Sata == nullptr) {
    return nullptr;
  }
  Sata->HBAPortNumber = ParseNumber16(HbaPortText);
  Sata->PortMultiplierPortNumber = ParseNumber16(MultiplierPortText);
  Sata->Lun = ParseNumber16(LunText);
  return Header(Sata);
}

// ---- Media ---------------------------------------------------------------------------------

EFI_DEVICE_PATH_PROTOCOL *HdFromText(CHAR16 *Text) {
  CHAR16 *PartitionText = GetNextArgument(&Text);
  CHAR16 *TypeText = GetNextArgument(&Text);
  CHAR16 *SignatureText = GetNextArgument(&Text);
  CHAR16 *StartText = GetNextArgument(&Text);
  CHAR16 *SizeText = GetNextArgument(&Text);
  HARDDRIVE_DEVICE_PATH *Hd = CreateNodeOf<HARDDRIVE_DEVICE_PATH>(MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP);
  if (Hd == nullptr) {
    return nullptr;
  }
  Hd->PartitionNumber = ParseNumber32(PartitionText);
  if (IsText(TypeText, u"MBR")) {
    Hd->MBRType = MBR_TYPE_PCAT;
    Hd->SignatureType = SIGNATURE_TYPE_MBR;
    StoreUnaligned32(reinterpret_cast<UINT32 *>(Hd->Signature), ParseNumber32(SignatureText));
  } else if (IsText(TypeText, u"GPT")) {
    Hd->MBRType = MBR_TYPE_EFI_PARTITION_TABLE_HEADER;
    Hd->SignatureType = SIGNATURE_TYPE_GUID;
    ParseGuid(SignatureText, Hd->Signature);
  } else {
    Hd->SignatureType = ParseNumber8(TypeText);
  }
  Hd->PartitionStart = ParseNumber(StartText);
  Hd->PartitionSize = ParseNumber(SizeText);
  return Header(Hd);
}

EFI_DEVICE_PATH_PROTOCOL *CdromFromText(CHAR16 *Text) {
  CHAR16 *BootEntryText = GetNextArgument(&Text);
  CHAR16 *StartText = GetNextArgument(&Text);
  CHAR16 *SizeText = GetNextArgument(&Text);
  CDROM_DEVICE_PATH *Cdrom = CreateNodeOf<CDROM_DEVICE_PATH>(MEDIA_DEVICE_PATH, MEDIA_CDROM_DP);
  if (Cdrom == nullptr) {
    return nullptr;
  }
  Cdrom->BootEntry = ParseNumber32(BootEntryText);
  Cdrom->PartitionStart = ParseNumber(StartText);
  Cdrom->PartitionSize = ParseNumber(SizeText);
  return Header(Cdrom);
}

// "Media", "Fv" and "FvFile": a node that is one GUID.
template <UINT8 SubType> EFI_DEVICE_PATH_PROTOCOL *MediaGuidFromText(CHAR16 *Text) {
  CHAR16 *GuidText = GetNextArgument(&Text);
  MEDIA_PROTOCOL_DEVICE_PATH *Media = CreateNodeOf<MEDIA_PROTOCOL_DEVICE_PATH>(MEDIA_DEVICE_PATH, SubType);
  if (Media == nullptr) {
    return nullptr;
  }
  ParseGuid(GuidText, FieldAt(Media, offsetof(MEDIA_PROTOCOL_DEVICE_PATH, Protocol)));
  return Header(Media);
}

EFI_DEVICE_PATH_PROTOCOL *OffsetFromText(CHAR16 *Text) {
  CHAR16 *StartText = GetNextArgument(&Text);
  CHAR16 *EndText = GetNextArgument(&Text);
  MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH *Offset =
    CreateNodeOf<MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH>(MEDIA_DEVICE_PATH, MEDIA_RELATIVE_OFFSET_RANGE_DP);
  if (Offset == nullptr) {
    return nullptr;
  }
  Offset->StartingOffset = ParseNumber(StartText);
  Offset->EndingOffset = ParseNumber(EndText);
  return Header(Offset);
}

// Start, end and instance; the type GUID comes from the text (RamDisk) or the keyword.
MEDIA_RAM_DISK_DEVICE_PATH *RamDiskNode(CHAR16 **Text) {
  CHAR16 *StartText = GetNextArgument(Text);
  CHAR16 *EndText = GetNextArgument(Text);
  CHAR16 *InstanceText = GetNextArgument(Text);
  MEDIA_RAM_DISK_DEVICE_PATH *RamDisk = CreateNodeOf<MEDIA_RAM_DISK_DEVICE_PATH>(MEDIA_DEVICE_PATH, MEDIA_RAM_DISK_DP);
  if (RamDisk == nullptr) {
    return nullptr;
  }
  const UINT64 Start = ParseNumber(StartText);
  const UINT64 End = ParseNumber(EndText);
  RamDisk->StartingAddr[0] = static_cast<UINT32>(Start);
  RamDisk->StartingAddr[1] = static_cast<UINT32>(Start >> 32);
  RamDisk->EndingAddr[0] = static_cast<UINT32>(End);
  RamDisk->EndingAddr[1] = static_cast<UINT32>(End >> 32);
  RamDisk->Instance = ParseNumber16(InstanceText);
  return RamDisk;
}

EFI_DEVICE_PATH_PROTOCOL *RamDiskFromText(CHAR16 *Text) {
  MEDIA_RAM_DISK_DEVICE_PATH *RamDisk = RamDiskNode(&Text);
  if (RamDisk == nullptr) {
    return nullptr;
  }
  ParseGuid(GetNextArgument(&Text), FieldAt(RamDisk, offsetof(MEDIA_RAM_DISK_DEVICE_PATH, TypeGuid)));
  return Header(RamDisk);
}

// "VirtualDisk", "VirtualCD", "PersistentVirtualDisk", "PersistentVirtualCD".
template <const EFI_GUID &TypeGuid> EFI_DEVICE_PATH_PROTOCOL *NamedRamDiskFromText(CHAR16 *Text) {
  MEDIA_RAM_DISK_DEVICE_PATH *RamDisk = RamDiskNode(&Text);
  if (RamDisk == nullptr) {
    return nullptr;
  }
  StoreGuid(FieldAt(RamDisk, offsetof(MEDIA_RAM_DISK_DEVICE_PATH, TypeGuid)), TypeGuid);
  return Header(RamDisk);
}

// A media file-path node holding Text and its terminator: what a node text without a
// keyword means.
EFI_DEVICE_PATH_PROTOCOL *FilePathFromText(const CHAR16 *Text) {
  const UINTN Size = StrSize(Text);
  EFI_DEVICE_PATH_PROTOCOL *FilePath =
    CreateNode(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, SIZE_OF_FILEPATH_DEVICE_PATH + Size);
  if (FilePath != nullptr) {
    CopyMem(FieldAt(FilePath, SIZE_OF_FILEPATH_DEVICE_PATH), Text, Size);
  }
  return FilePath;
}

// ---- BBS: legacy BIOS boot devices ----------------------------------------------------------

EFI_DEVICE_PATH_PROTOCOL *BbsFromText(CHAR16 *Text) {
  struct BBS_TYPE_NAME {
    const CHAR16 *Name;
    UINT16 Type;
  };
  static const BBS_TYPE_NAME kTypeNames[] = {
    {u"Floppy", BBS_TYPE_FLOPPY}, {u"HD", BBS_TYPE_HARDDRIVE}, {u"CDROM", BBS_TYPE_CDROM},
    {u"PCMCIA", BBS_TYPE_PCMCIA}, {u"USB", BBS_TYPE_USB},      {u"Network", BBS_TYPE_EMBEDDED_NETWORK},
  };
  CHAR16 *TypeText = GetNextArgument(&Text);
  CHAR16 *DescriptionText = GetNextArgument(&Text);
  CHAR16 *FlagsText = GetNextArgument(&Text);
  BBS_BBS_DEVICE_PATH *Bbs = CreateNodeOf<BBS_BBS_DEVICE_PATH>(BBS_DEVICE_PATH, BBS_BBS_DP,
                                                               sizeof(BBS_BBS_DEVICE_PATH) + StrLen(DescriptionText) + 1);
  if (Bbs == nullptr) {
    return nullptr;
  }
  Bbs->DeviceType = ParseNumber16(TypeText);
  for (const BBS_TYPE_NAME &Each : kTypeNames) {
    if (IsText(TypeText, Each.Name)) {
      Bbs->DeviceType = Each.Type;
      break;
    }
  }
  StoreAsciiText(DescriptionText, FieldAt(Bbs, sizeof(BBS_BBS_DEVICE_PATH)));
  Bbs->StatusFlag = ParseNumber16(FlagsText);
  return Header(Bbs);
}

// ---- Whole texts ---------------------------------------------------------------------------

// The arguments behind "Keyword(" when Text starts so, else NULL.
CHAR16 *ArgumentsOf(CHAR16 *Text, const CHAR16 *Keyword) {
  while (*Keyword != 0 && *Text == *Keyword) {
    Text++;
    Keyword++;
  }
  return (*Keyword == 0 && *Text == u'(') ? Text + 1 : nullptr;
}

// The node of one node text (changed in place): the parser of the first row whose keyword and
// "(" begin the text and whose ")" follows later, given what lies between; a file-path node of
// the whole text when no row matches.
EFI_DEVICE_PATH_PROTOCOL *NodeFromText(CHAR16 *NodeText) {
  for (const NODE_FROM_TEXT_ENTRY *Entry = mNodeFromTextTable; Entry->Keyword != nullptr; Entry++) {
    CHAR16 *Arguments = ArgumentsOf(NodeText, Entry->Keyword);
    if (Arguments == nullptr) {
      continue;
    }
    CHAR16 *Close = Arguments;
    while (*Close != 0 && *Close != u')') {
      Close++;
    }
    if (*Close == 0) {
      continue;
    }
    *Close = 0;
    return Entry->Function(Arguments);
  }
  return FilePathFromText(NodeText);
}

BOOLEAN IsWithinMaximumLength(const CHAR16 *Text) {
  return StrnLenS(Text, PcdGet32(PcdMaximumUnicodeStringLength) + 1) <= PcdGet32(PcdMaximumUnicodeStringLength);
}

// Appends Node to DevicePath; a NULL node, or a path the pool cannot hold, leaves the path
// as it was.
VOID AppendNode(POOL_BUFFER<EFI_DEVICE_PATH_PROTOCOL> &DevicePath, const EFI_DEVICE_PATH_PROTOCOL *Node) {
  if (Node == nullptr) {
    return;
  }
  EFI_DEVICE_PATH_PROTOCOL *Longer = AddNodeToDevicePath(DevicePath.Get(), Node);
  if (Longer != nullptr) {
    DevicePath.Reset(Longer);
  }
}

}  // namespace

// Rows are tried in order; a row matches only with "(" right behind its keyword, so "Pci"
// never takes "PciRoot(...)" and "Acpi" never takes "AcpiEx(...)".
const NODE_FROM_TEXT_ENTRY mNodeFromTextTable[] = {
  {u"Path", PathFromText},
  {u"HardwarePath", TypedPathFromText<HARDWARE_DEVICE_PATH>},
  {u"Pci", PciFromText},
  {u"PcCard", PcCardFromText},
  {u"MemoryMapped", MemoryMappedFromText},
  {u"VenHw", VendorFromText<HARDWARE_DEVICE_PATH, HW_VENDOR_DP>},
  {u"Ctrl", CtrlFromText},
  {u"BMC", BmcFromText},
  {u"AcpiPath", TypedPathFromText<ACPI_DEVICE_PATH>},
  {u"Acpi", AcpiFromText},
  {u"PciRoot", PnpFromText<0x0A03>},
  {u"PcieRoot", PnpFromText<0x0A08>},
  {u"Floppy", PnpFromText<0x0604>},
  {u"Keyboard", PnpFromText<0x0301>},
  {u"Serial", PnpFromText<0x0501>},
  {u"ParallelPort", PnpFromText<0x0401>},
  {u"AcpiEx", AcpiExFromText},
  {u"AcpiExp", AcpiExpFromText},
  {u"AcpiAdr", AcpiAdrFromText},
  {u"Msg", TypedPathFromText<MESSAGING_DEVICE_PATH>},
  {u"Ata", AtaFromText},
  {u"Scsi", ScsiFromText},
  {u"Fibre", FibreFromText},
  {u"FibreEx", FibreExFromText},
  {u"I1394", I1394FromText},
  {u"USB", UsbFromText},
  {u"I2O", I2oFromText},
  {u"Infiniband", InfinibandFromText},
  {u"VenMsg", VendorFromText<MESSAGING_DEVICE_PATH, MSG_VENDOR_DP>},
  {u"VenPcAnsi", TerminalFromText<gEfiPcAnsiGuid>},
  {u"VenVt100", TerminalFromText<gEfiVT100Guid>},
  {u"VenVt100Plus", TerminalFromText<gEfiVT100PlusGuid>},
  {u"VenUtf8", TerminalFromText<gEfiVTUTF8Guid>},
  {u"UartFlowCtrl", UartFlowCtrlFromText},
  {u"SAS", SasFromText},
  {u"SasEx", SasExFromText},
  {u"NVMe", NvmeFromText},
  {u"UFS", UfsFromText},
  {u"SD", SlotFromText<MSG_SD_DP>},
  {u"eMMC", SlotFromText<MSG_EMMC_DP>},
  {u"DebugPort", DebugPortFromText},
  {u"MAC", MacFromText},
  {u"IPv4", Ipv4FromText},
  {u"IPv6", Ipv6FromText},
  {u"Uart", UartFromText},
  {u"UsbClass", UsbClassFromText},
  {u"UsbAudio", UsbNamedClassFromText<USB_CLASS_AUDIO>},
  {u"UsbCDCControl", UsbNamedClassFromText<USB_CLASS_CDCCONTROL>},
  {u"UsbHID", UsbNamedClassFromText<USB_CLASS_HID>},
  {u"UsbImage", UsbNamedClassFromText<USB_CLASS_IMAGE>},
  {u"UsbPrinter", UsbNamedClassFromText<USB_CLASS_PRINTER>},
  {u"UsbMassStorage", UsbNamedClassFromText<USB_CLASS_MASS_STORAGE>},
  {u"UsbHub", UsbNamedClassFromText<USB_CLASS_HUB>},
  {u"UsbCDCData", UsbNamedClassFromText<USB_CLASS_CDCDATA>},
  {u"UsbSmartCard", UsbNamedClassFromText<USB_CLASS_SMART_CARD>},
  {u"UsbVideo", UsbNamedClassFromText<USB_CLASS_VIDEO>},
  {u"UsbDiagnostic", UsbNamedClassFromText<USB_CLASS_DIAGNOSTIC>},
  {u"UsbWireless", UsbNamedClassFromText<USB_CLASS_WIRELESS>},
  {u"UsbDeviceFirmwareUpdate", UsbNamedSubClassFromText<USB_SUBCLASS_FW_UPDATE>},
  {u"UsbIrdaBridge", UsbNamedSubClassFromText<USB_SUBCLASS_IRDA_BRIDGE>},
  {u"UsbTestAndMeasurement", UsbNamedSubClassFromText<USB_SUBCLASS_TEST>},
  {u"UsbWwid", UsbWwidFromText},
  {u"Unit", UnitFromText},
  {u"iSCSI", IscsiFromText},
  {u"Vlan", VlanFromText},
  {u"Dns", DnsFromText},
  {u"Uri", UriFromText},
  {u"Bluetooth", BluetoothFromText},
  {u"Wi-Fi", WiFiFromText},
  {u"BluetoothLE", BluetoothLeFromText},
  {u"MediaPath", TypedPathFromText<MEDIA_DEVICE_PATH>},
  {u"HD", HdFromText},
  {u"CDROM", CdromFromText},
  {u"VenMedia", VendorFromText<MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP>},
  {u"Media", MediaGuidFromText<MEDIA_PROTOCOL_DP>},
  {u"Fv", MediaGuidFromText<MEDIA_PIWG_FW_VOL_DP>},
  {u"FvFile", MediaGuidFromText<MEDIA_PIWG_FW_FILE_DP>},
  {u"Offset", OffsetFromText},
  {u"RamDisk", RamDiskFromText},
  {u"VirtualDisk", NamedRamDiskFromText<gEfiVirtualDiskGuid>},
  {u"VirtualCD", NamedRamDiskFromText<gEfiVirtualCdGuid>},
  {u"PersistentVirtualDisk", NamedRamDiskFromText<gEfiPersistentVirtualDiskGuid>},
  {u"PersistentVirtualCD", NamedRamDiskFromText<gEfiPersistentVirtualCdGuid>},
  {u"BbsPath", TypedPathFromText<BBS_DEVICE_PATH>},
  {u"BBS", BbsFromText},
  {u"Sata", SataFromText},
  {nullptr, nullptr},
};
static_assert(ARRAY_SIZE(mNodeFromTextTable) == 86 + 1);

CHAR16 *CloneWideString(const CHAR16 *String) {
  return static_cast<CHAR16 *>(AllocateBufferCopy(StrSize(String), String));
}

EFI_DEVICE_PATH_PROTOCOL *TextToDeviceNode(const CHAR16 *Text) {
  if (Text == nullptr || !IsWithinMaximumLength(Text)) {
    return nullptr;
  }
  CHAR16 *NodeText = CloneWideString(Text);
  if (NodeText == nullptr) {
    return nullptr;
  }
  EFI_DEVICE_PATH_PROTOCOL *Node = NodeFromText(NodeText);
  FreeBuffer(NodeText);
  return Node;
}

EFI_DEVICE_PATH_PROTOCOL *TextToDevicePath(const CHAR16 *Text) {
  if (Text == nullptr || !IsWithinMaximumLength(Text)) {
    return nullptr;
  }
  POOL_BUFFER<CHAR16> Copy(CloneWideString(Text));
  if (Copy.Get() == nullptr) {
    return nullptr;
  }
  auto *DevicePath =
    static_cast<EFI_DEVICE_PATH_PROTOCOL *>(AllocateBufferCopy(END_DEVICE_PATH_LENGTH, &mEndDevicePathNode));
  if (DevicePath == nullptr) {
    return nullptr;
  }
  POOL_BUFFER<EFI_DEVICE_PATH_PROTOCOL> Path(DevicePath);

  mNodeTooLong = FALSE;
  CHAR16 *Cursor = Copy.Get();
  while (*Cursor != 0) {
    while (*Cursor == u'/' || *Cursor == u',' || *Cursor == u'(' || *Cursor == u')') {
      Cursor++;
    }
    if (*Cursor == 0) {
      break;
    }
    // The node text ends at the first "/" or "," outside parentheses; a stray ")" does not
    // open anything.
    CHAR16 *NodeText = Cursor;
    UINTN Depth = 0;
    for (; *Cursor != 0 && !(Depth == 0 && (*Cursor == u'/' || *Cursor == u',')); Cursor++) {
      if (*Cursor == u'(') {
        Depth++;
      } else if (*Cursor == u')' && Depth > 0) {
        Depth--;
      }
    }
    if (Depth != 0) {
      break;
    }
    const BOOLEAN EndOfInstance = *Cursor == u',';
    if (*Cursor != 0) {
      *Cursor++ = 0;
    }

    POOL_BUFFER<EFI_DEVICE_PATH_PROTOCOL> Node(NodeFromText(NodeText));
    AppendNode(Path, Node.Get());
    if (EndOfInstance) {
      AppendNode(Path, &mEndInstanceDevicePathNode);
    }
  }
  return mNodeTooLong ? nullptr : Path.Release();
}
