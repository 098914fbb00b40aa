// Device path to text: the text device-node forms of UEFI 2.10, section 10.6.
//
// Each node is printed from a private, aligned copy of its bytes with a zeroed tail, so the
// printers read fields directly and every string inside a node ends at the node's end at the
// latest.  A node shorter than the fixed part its printer reads gets the generic form.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>

namespace {

// Zero bytes behind each node copy: they end a UTF-16 string that runs to an odd node end and
// the three strings of an ACPI extended node that all run to its end.
constexpr UINTN kCopyTail = 4;

// Offsets from a node are taken in bytes, so callers add sizeof or offsetof values to this pointer
// directly.
const UINT8 *Bytes(const VOID *Node) { return static_cast<const UINT8 *>(Node); }

// The cast checks nothing. It relies on the node being the aligned copy made by DevicePathToText
// and on FindPrinter having compared the node's length with the row's MinLength before a printer
// runs.
template <typename NODE> const NODE *As(const VOID *Node) { return static_cast<const NODE *>(Node); }

// Yields a pointer into the node, not a copy, so it is valid only while the node copy lives.
// CompareGuid and the %g conversion both take the GUID by pointer.
const EFI_GUID *GuidAt(const VOID *Node, UINTN Offset) {
  return reinterpret_cast<const EFI_GUID *>(Bytes(Node) + Offset);
}

// Pairs a node type with the prefix GenericToText prints for it.
struct NODE_TYPE_NAME {
  UINT8 Type;
  const CHAR16 *Name;
};

// The row with a null Name ends the search in GenericToText, so new rows go before it. A type
// without a row here is printed as a number.
const NODE_TYPE_NAME mNodeTypeNameTable[] = {
  {HARDWARE_DEVICE_PATH, u"HardwarePath"},
  {ACPI_DEVICE_PATH, u"AcpiPath"},
  {MESSAGING_DEVICE_PATH, u"Msg"},
  {MEDIA_DEVICE_PATH, u"MediaPath"},
  {BBS_DEVICE_PATH, u"BbsPath"},
  {0, nullptr},
};

// Count bytes as two upper-case hexadecimal digits each ("%02x"), in order; built in chunks so
// that a long node does not grow the pool one byte at a time.
VOID AppendHexBytes(TEXT_POOL *Pool, const UINT8 *Data, UINTN Count) {
  static const CHAR16 kHexDigits[] = u"0123456789ABCDEF";
  constexpr UINTN kChunk = 32;
  // Room for 32 bytes at two digits each plus the terminator, 65 characters in all.
  CHAR16 Text[2 * kChunk + 1];
  while (Count > 0) {
    // The last chunk may be shorter: 70 bytes go out as 32, 32 and 6. A Count of zero never enters
    // the loop and appends nothing.
    const UINTN Take = MIN(Count, kChunk);
    for (UINTN Index = 0; Index < Take; Index++) {
      Text[2 * Index] = kHexDigits[Data[Index] >> 4];
      Text[2 * Index + 1] = kHexDigits[Data[Index] & 0x0F];
    }
    // The terminator goes behind the digits of this chunk, not at the end of the buffer. A short
    // last chunk would otherwise print digits left over from the chunk before it.
    Text[2 * Take] = 0;
    TextPoolAppendPrint(Pool, u"%s", Text);
    Data += Take;
    Count -= Take;
  }
}

// Reads exactly four bytes in stored order, so it serves both IPv4 address fields and the first
// four bytes of a larger address slot, as in DnsToText.
VOID AppendIpv4Address(TEXT_POOL *Pool, const UINT8 *Address) {
  TextPoolAppendPrint(Pool, u"%d.%d.%d.%d", Address[0], Address[1], Address[2], Address[3]);
}

VOID AppendIpv6Address(TEXT_POOL *Pool, const UINT8 *Address) {
  // Each of the eight groups has four digits and runs of zero groups are not shortened, so the
  // text of an address has a constant length.
  TextPoolAppendPrint(Pool, u"%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x",
                      Address[0], Address[1], Address[2], Address[3], Address[4], Address[5], Address[6],
                      Address[7], Address[8], Address[9], Address[10], Address[11], Address[12], Address[13],
                      Address[14], Address[15]);
}

// 6 and 17 are the IANA protocol numbers of TCP and UDP. Any other value is kept as a number, for
// example 1 as "0x1".
VOID AppendIpProtocol(TEXT_POOL *Pool, UINT16 Protocol) {
  if (Protocol == 6) {
    TextPoolAppendPrint(Pool, u"TCP");
    return;
  }
  if (Protocol == 17) {
    TextPoolAppendPrint(Pool, u"UDP");
    return;
  }
  TextPoolAppendPrint(Pool, u"0x%x", Protocol);
}

// An EISA id as three letters and four hexadecimal digits ("PNP0A03").
VOID EisaIdToText(UINT32 EisaId, CHAR16 *Text, UINTN TextSize) {
  // The low 16 bits hold three letters of five bits each, where 1 stands for 'A', hence the 0x40;
  // the high 16 bits hold the product number. For 0x0A0341D0 the low half 0x41D0 splits into 16,
  // 14 and 16, which gives "PNP", and the high half gives "0A03". An id of zero comes out as
  // "@@@0000". The casts pass each character as a UINTN argument.
  FormatWideStr(Text, TextSize, u"%c%c%c%04X", (UINTN)(((EisaId >> 10) & 0x1F) + 0x40),
                (UINTN)(((EisaId >> 5) & 0x1F) + 0x40), (UINTN)((EisaId & 0x1F) + 0x40), EisaId >> 16);
}

// The SAS device-topology word as four fields; the SAS vendor node keeps a comma behind it.
VOID AppendSasTopology(TEXT_POOL *Pool, UINT16 Topology, BOOLEAN VendorNode) {
  // SasExToText passes FALSE because the topology is the last thing inside its parentheses, while
  // the vendor form prints one more field after it.
  const CHAR16 *End = VendorNode ? u"," : u"";
  const UINT16 Information = Topology & 0x0F;
  // The mask covers the low four bits and bit 7. When they are all zero the word carries no
  // topology, and bits 4 to 6 and the high byte are ignored.
  if ((Topology & 0x8F) == 0) {
    TextPoolAppendPrint(Pool, u"NoTopology,0,0,0%s", End);
    return;
  }
  // A word this function cannot split is printed whole, with three zeros so that the field count
  // stays at four: 0x0083 becomes "0x83,0,0,0". Past this check Information can only be 1 or 2.
  if (Information > 2 || (Topology & BIT7) != 0) {
    TextPoolAppendPrint(Pool, u"0x%x,0,0,0%s", Topology, End);
    return;
  }
  // Bits 4, 5 and 6 each choose one of two words. The fourth field follows from one of the two
  // branches below, so this text ends in a comma.
  TextPoolAppendPrint(Pool, u"%s,%s,%s,", (Topology & BIT4) != 0 ? u"SATA" : u"SAS",
                      (Topology & BIT5) != 0 ? u"External" : u"Internal",
                      (Topology & BIT6) != 0 ? u"Expanded" : u"Direct");
  // With a value of 1 the high byte is not used and the fourth field is a plain 0.
  if (Information == 1) {
    TextPoolAppendPrint(Pool, u"0%s", End);
    return;
  }
  // With a value of 2 the high byte is a zero-based number printed from one. For 0x0312 the whole
  // text is "SATA,Internal,Direct,0x4". The sum is done in int, so a high byte of 0xFF prints
  // 0x100 and does not wrap to zero.
  TextPoolAppendPrint(Pool, u"0x%x%s", ((Topology >> 8) & 0xFF) + 1, End);
}

// ---- Hardware ------------------------------------------------------------------------------

VOID PciToText(TEXT_POOL *Pool, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts) {
  // The printers share one signature so that they fit the Function column of mNodeToTextTable.
  // Those that have a single form, like this one, ignore DisplayOnly and AllowShortcuts.
  const PCI_DEVICE_PATH *Pci = As<PCI_DEVICE_PATH>(Node);
  // The device is printed before the function: device 0x2, function 0x1 gives "Pci(0x2,0x1)".
  TextPoolAppendPrint(Pool, u"Pci(0x%x,0x%x)", Pci->Device, Pci->Function);
}

VOID PcCardToText(TEXT_POOL *Pool, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts) {
  TextPoolAppendPrint(Pool, u"PcCard(0x%x)", As<PCCARD_DEVICE_PATH>(Node)->FunctionNumber);
}

VOID MemMapToText(TEXT_POOL *Pool, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts) {
  const MEMMAP_DEVICE_PATH *MemMap = As<MEMMAP_DEVICE_PATH>(Node);
  // The addresses are 64 bits wide and need %lx. A plain %x would take them as 32-bit arguments
  // and misread what follows.
  TextPoolAppendPrint(Pool, u"MemoryMapped(0x%x,0x%lx,0x%lx)", MemMap->MemoryType, MemMap->StartingAddress,
                      MemMap->EndingAddress);
}

// Messaging vendor nodes whose short form is the name alone (the GUIDs are distinct, so
// the order of the checks does not matter).
struct VENDOR_NAME {
  // Points at the library's GUID variable, so the table holds no copies of the GUID values.
  const EFI_GUID *Guid;
  const CHAR16 *Name;
};
constexpr VENDOR_NAME kBareVendorNames[] = {
  {&gEfiPcAnsiGuid, u"VenPcAnsi"},
  {&gEfiVT100Guid, u"VenVt100"},
  {&gEfiVT100PlusGuid, u"VenVt100Plus"},
  {&gEfiVTUTF8Guid, u"VenUtf8"},
  {&gEfiDebugPortDevicePathGuid, u"DebugPort"},
};

// Hardware, messaging and media vendor nodes; the messaging ones may have short names.
VOID VendorToText(TEXT_POOL *Pool, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts) {
  // At least sizeof(VENDOR_DEVICE_PATH), because the three table rows that lead here demand it;
  // the subtraction for the trailing data therefore cannot wrap.
  const UINTN Length = DevicePathNodeSize(Node);
  const EFI_GUID *Guid = GuidAt(Node, offsetof(VENDOR_DEVICE_PATH, Guid));
  // The rows that lead here have hardware, messaging or media type, so the question mark would
  // show up only if a row of another type were added.
  const CHAR16 *Kind = u"?";
  switch (DevicePathType(Node)) {
    case HARDWARE_DEVICE_PATH:
      Kind = u"Hw";
      break;
    case MESSAGING_DEVICE_PATH:
      Kind = u"Msg";
      // Without shortcuts every messaging vendor node takes the long form, with its GUID and its
      // data in hexadecimal.
      if (!AllowShortcuts) {
        break;
      }
      // A match prints the name with empty parentheses, and data behind the GUID, if there is any,
      // does not appear in the text.
      for (const VENDOR_NAME &Each : kBareVendorNames) {
        if (CompareGuid(Guid, Each.Guid)) {
          TextPoolAppendPrint(Pool, u"%s()", Each.Name);
          return;
        }
      }
      // The two with fields of their own need them all; a shorter node prints in full.
      if (CompareGuid(Guid, &gEfiUartDevicePathGuid) && Length >= sizeof(UART_FLOW_CONTROL_DEVICE_PATH)) {
        static const CHAR16 *const kFlowControl[] = {u"None", u"Hardware", u"XonXoff"};
        // Only the two low bits select the mode, so a map of 0x5 counts as 1 and prints
        // "UartFlowCtrl(Hardware)". The masked value can be 3 while the name table has three
        // entries, hence the bound check before indexing.
        const UINT32 Map = As<UART_FLOW_CONTROL_DEVICE_PATH>(Node)->FlowControlMap & 0x3;
        if (Map < ARRAY_SIZE(kFlowControl)) {
          TextPoolAppendPrint(Pool, u"UartFlowCtrl(%s)", kFlowControl[Map]);
        }
        return;
      }
      if (CompareGuid(Guid, &gEfiSasDevicePathGuid) && Length >= sizeof(SAS_DEVICE_PATH)) {
        const SAS_DEVICE_PATH *Sas = As<SAS_DEVICE_PATH>(Node);
        // The text is built in three pieces: this one ends in a comma, AppendSasTopology adds four
        // fields and, because of TRUE, one more comma, and the reserved word closes the
        // parenthesis.
        TextPoolAppendPrint(Pool, u"SAS(0x%lx,0x%lx,0x%x,", Sas->SasAddress, Sas->Lun, Sas->RelativeTargetPort);
        AppendSasTopology(Pool, Sas->DeviceTopology, TRUE);
        TextPoolAppendPrint(Pool, u"0x%x)", Sas->Reserved);
        return;
      }
      break;
    case MEDIA_DEVICE_PATH:
      Kind = u"Media";
      break;
    default:
      break;
  }
  // Kind completes the name to VenHw, VenMsg or VenMedia. The parenthesis stays open until the
  // optional data is out.
  TextPoolAppendPrint(Pool, u"Ven%s(%g", Kind, Guid);
  // A node that is only header and GUID gets no comma, so "VenHw(guid)" and "VenHw(guid,0102)"
  // differ by whether there is data.
  if (Length != sizeof(VENDOR_DEVICE_PATH)) {
    TextPoolAppendPrint(Pool, u",");
    AppendHexBytes(Pool, Bytes(Node) + sizeof(VENDOR_DEVICE_PATH), Length - sizeof(VENDOR_DEVICE_PATH));
  }
  TextPoolAppendPrint(Pool, u")");
}

VOID ControllerToText(TEXT_POOL *Pool, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts) {
  TextPoolAppendPrint(Pool, u"Ctrl(0x%x)", As<CONTROLLER_DEVICE_PATH>(Node)->ControllerNumber);
}

VOID BmcToText(TEXT_POOL *Pool, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts) {
  const BMC_DEVICE_PATH *Bmc = As<BMC_DEVICE_PATH>(Node);
  TextPoolAppendPrint(Pool, u"BMC(0x%x,0x%lx)", Bmc->InterfaceType, Bmc->BaseAddress);
}

// ---- ACPI ----------------------------------------------------------------------------------

VOID AcpiToText(TEXT_POOL *Pool, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts) {
  // Maps the product number of a PNP id, the high 16 bits of the HID, to a friendly name.
  struct PNP_NAME {
    UINT16 ProductId;
    const CHAR16 *Name;
  };
  static const PNP_NAME kPnpNames[] = {
    {0x0A03, u"PciRoot"},  {0x0A08, u"PcieRoot"}, {0x0604, u"Floppy"},
    {0x0301, u"Keyboard"}, {0x0501, u"Serial"},   {0x0401, u"ParallelPort"},
  };
  const ACPI_HID_DEVICE_PATH *Acpi = As<ACPI_HID_DEVICE_PATH>(Node);
  // The low 16 bits hold the vendor letters. Unless they spell PNP the product numbers in the
  // table mean nothing, so the whole HID is printed as one number.
  if ((Acpi->HID & PNP_EISA_ID_MASK) != PNP_EISA_ID_CONST) {
    TextPoolAppendPrint(Pool, u"Acpi(0x%08x,0x%x)", Acpi->HID, Acpi->UID);
    return;
  }
  for (const PNP_NAME &Each : kPnpNames) {
    // Only the product number is compared, as the vendor part was settled above. HID 0x0A0341D0
    // with UID 0 gives "PciRoot(0x0)".
    if (Each.ProductId == EISA_ID_TO_NUM(Acpi->HID)) {
      TextPoolAppendPrint(Pool, u"%s(0x%x)", Each.Name, Acpi->UID);
      return;
    }
  }
  // A PNP device without a friendly name keeps its number: product 0x0103 with UID 0 gives
  // "Acpi(PNP0103,0x0)".
  TextPoolAppendPrint(Pool, u"Acpi(PNP%04x,0x%x)", EISA_ID_TO_NUM(Acpi->HID), Acpi->UID);
}

VOID AcpiExtToText(TEXT_POOL *Pool, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts) {
  const ACPI_EXTENDED_HID_DEVICE_PATH *AcpiEx = As<ACPI_EXTENDED_HID_DEVICE_PATH>(Node);
  // The copy's zero tail ends each string at the node's end at the latest.
  const CHAR8 *HidStr = reinterpret_cast<const CHAR8 *>(Bytes(Node) + sizeof(ACPI_EXTENDED_HID_DEVICE_PATH));
  // The strings lie back to back in the order HID, UID, CID, so each start depends on the length
  // of the one before. If the node ends inside the first string, that string stops at the first
  // tail byte, the second is empty at the second byte and the third at the third, which is why the
  // tail may not be shorter than three bytes.
  const CHAR8 *UidStr = HidStr + AsciiStrLength(HidStr) + 1;
  const CHAR8 *CidStr = UidStr + AsciiStrLength(UidStr) + 1;
  // Three letters, four digits and the terminator take eight characters, so both buffers have room
  // to spare. The size passed on is in bytes, not characters.
  CHAR16 HidText[11];
  CHAR16 CidText[11];
  EisaIdToText(AcpiEx->HID, HidText, sizeof(HidText));
  EisaIdToText(AcpiEx->CID, CidText, sizeof(CidText));

  // This form shows no number for the UID and no HID or CID strings, so it is used only when those
  // are zero or empty. It is tested before AllowShortcuts and thus applies with either setting.
  if (*HidStr == 0 && *CidStr == 0 && AcpiEx->UID == 0) {
    TextPoolAppendPrint(Pool, u"AcpiExp(%s,%s,%a)", HidText, CidText, UidStr);
    return;
  }
  // The full form prints all six values, numbers first. Its strings come out as HID, CID, UID,
  // which is not the order they have in the node.
  if (!AllowShortcuts) {
    TextPoolAppendPrint(Pool, u"AcpiEx(%s,%s,0x%x,%a,%a,%a)", HidText, CidText, AcpiEx->UID, HidStr, CidStr,
                        UidStr);
    return;
  }
  // The short form shows each id once, in the order HID, UID, CID. A nonzero number wins over the
  // string, and the string stands in when the number is zero.
  if (AcpiEx->HID != 0) {
    TextPoolAppendPrint(Pool, u"AcpiEx(%s,", HidText);
  } else {
    TextPoolAppendPrint(Pool, u"AcpiEx(%a,", HidStr);
  }
  if (AcpiEx->UID != 0) {
    TextPoolAppendPrint(Pool, u"0x%x,", AcpiEx->UID);
  } else {
    TextPoolAppendPrint(Pool, u"%a,", UidStr);
  }
  if (AcpiEx->CID != 0) {
    TextPoolAppendPrint(Pool, u"%s)", CidText);
  } else {
    TextPoolAppendPrint(Pool, u"%a)", CidStr);
  }
}

VOID AcpiAdrToText(TEXT_POOL *Pool, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts) {
  // The row's minimum is the whole fixed structure, so Length minus that size is never negative.
  const UINTN Length = DevicePathNodeSize(Node);
  TextPoolAppendPrint(Pool, u"AcpiAdr(0x%x", As<ACPI_ADR_DEVICE_PATH>(Node)->ADR);
  // The first address is part of the fixed structure; only those after it are counted here. A
  // 16-byte node has 8 bytes behind the 8-byte fixed part, so two more follow. The division drops
  // a partial address at the end.
  const UINTN Further = (Length - sizeof(ACPI_ADR_DEVICE_PATH)) / sizeof(UINT32);
  const UINT32 *Address = reinterpret_cast<const UINT32 *>(Bytes(Node) + sizeof(ACPI_ADR_DEVICE_PATH));
  for (UINTN Index = 0; Index < Further; Index++) {
    TextPoolAppendPrint(Pool, u",0x%x", Address[Index]);
  }
  TextPoolAppendPrint(Pool, u")");
}

// ---- Messaging -----------------------------------------------------------------------------

VOID AtapiToText(TEXT_POOL *Pool, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts) {
  const ATAPI_DEVICE_PATH *Atapi = As<ATAPI_DEVICE_PATH>(Node);
  // The display form gives the LUN alone and leaves out the channel and the drive position.
  if (DisplayOnly) {
    TextPoolAppendPrint(Pool, u"Ata(0x%x)", Atapi->Lun);
    return;
  }
  // Only the value 1 selects "Secondary" or "Slave"; every other value reads as "Primary" or
  // "Master".
  TextPoolAppendPrint(Pool, u"Ata(%s,%s,0x%x)", Atapi->PrimarySecondary == 1 ? u"Secondary" : u"Primary",
                      Atapi->SlaveMaster == 1 ? u"Slave" : u"Master", Atapi->Lun);
}

VOID ScsiToText(TEXT_POOL *Pool, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts) {
  const SCSI_DEVICE_PATH *Scsi = As<SCSI_DEVICE_PATH>(Node);
  TextPoolAppendPrint(Pool, u"Scsi(0x%x,0x%x)", Scsi->Pun, Scsi->Lun);
}

VOID FibreToText(TEXT_POOL *Pool, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts) {
  const FIBRECHANNEL_DEVICE_PATH *Fibre = As<FIBRECHANNEL_DEVICE_PATH>(Node);
  // Here both fields are 64-bit numbers, printed without leading zeros, unlike the byte arrays of
  // FibreExToText.
  TextPoolAppendPrint(Pool, u"Fibre(0x%lx,0x%lx)", Fibre->WWN, Fibre->Lun);
}

VOID FibreExToText(TEXT_POOL *Pool, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts) {
  const FIBRECHANNELEX_DEVICE_PATH *FibreEx = As<FIBRECHANNELEX_DEVICE_PATH>(Node);
  TextPoolAppendPrint(Pool, u"FibreEx(0x");
  // The name and the LUN are byte arrays, so they are printed byte by byte in stored order, with
  // all leading zeros. The "0x" has to come from the surrounding text because AppendHexBytes
  // writes digits only.
  AppendHexBytes(Pool, FibreEx->WWN, sizeof(FibreEx->WWN));
  TextPoolAppendPrint(Pool, u",0x");
  AppendHexBytes(Pool, FibreEx->Lun, sizeof(FibreEx->Lun));
  TextPoolAppendPrint(Pool, u")");
}

VOID SasExToText(TEXT_POOL *Pool, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts) {
  const SASEX_DEVICE_PATH *SasEx = As<SASEX_DEVICE_PATH>(Node);
  TextPoolAppendPrint(Pool, u"SasEx(0x");
  AppendHexBytes(Pool, SasEx->SasAddress, sizeof(SasEx->SasAddress));
  TextPoolAppendPrint(Pool, u",0x");
  AppendHexBytes(Pool, SasEx->Lun, sizeof(SasEx->Lun));
  // The comma at the end belongs here because AppendSasTopology writes none in front of its first
  // field. With FALSE it writes none behind the last one either.
  TextPoolAppendPrint(Pool, u",0x%x,", SasEx->RelativeTargetPort);
  AppendSasTopology(Pool, SasEx->DeviceTopology, FALSE);
  TextPoolAppendPrint(Pool, u")");
}

VOID NvmeToText(TEXT_POOL *Pool, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts) {
  const NVME_NAMESPACE_DEVICE_PATH *Nvme = As<NVME_NAMESPACE_DEVICE_PATH>(Node);
  // The identifier is addressed by its offset and read as eight single bytes, whatever type the
  // field has.
  const UINT8 *Eui = Bytes(Node) + offsetof(NVME_NAMESPACE_DEVICE_PATH, NamespaceUuid);
  // The bytes are printed from the last to the first: stored as 01 02 03 04 05 06 07 08 they read
  // "08-07-06-05-04-03-02-01".
  TextPoolAppendPrint(Pool, u"NVMe(0x%x,%02x-%02x-%02x-%02x-%02x-%02x-%02x-%02x)", Nvme->NamespaceId, Eui[7], Eui[6],
                      Eui[5], Eui[4], Eui[3], Eui[2], Eui[1], Eui[0]);
}

VOID UfsToText(TEXT_POOL *Pool, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts) {
  const UFS_DEVICE_PATH *Ufs = As<UFS_DEVICE_PATH>(Node);
  TextPoolAppendPrint(Pool, u"UFS(0x%x,0x%x)", Ufs->Pun, Ufs->Lun);
}

VOID SdToText(TEXT_POOL *Pool, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts) {
  TextPoolAppendPrint(Pool, u"SD(0x%x)", As<SD_DEVICE_PATH>(Node)->SlotNumber);
}

VOID EmmcToText(TEXT_POOL *Pool, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts) {
  TextPoolAppendPrint(Pool, u"eMMC(0x%x)", As<EMMC_DEVICE_PATH>(Node)->SlotNumber);
}

VOID F1394ToText(TEXT_POOL *Pool, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts) {
  // The identifier is padded to 16 digits and has no "0x" in front, unlike most numbers in this
  // text format.
  TextPoolAppendPrint(Pool, u"I1394(%016lx)", As<F1394_DEVICE_PATH>(Node)->Guid);
}

VOID UsbToText(TEXT_POOL *Pool, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts) {
  const USB_DEVICE_PATH *Usb = As<USB_DEVICE_PATH>(Node);
  TextPoolAppendPrint(Pool, u"USB(0x%x,0x%x)", Usb->ParentPortNumber, Usb->InterfaceNumber);
}

VOID UsbWwidToText(TEXT_POOL *Pool, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts) {
  const USB_WWID_DEVICE_PATH *UsbWwid = As<USB_WWID_DEVICE_PATH>(Node);
  // The serial number is the node's whole characters after the fixed part, up to a zero: a
  // stray last byte of an odd length is no character.  As the precision is never above the
  // text's length, it only cuts and never pads.
  const CHAR16 *SerialNumber = reinterpret_cast<const CHAR16 *>(Bytes(Node) + sizeof(USB_WWID_DEVICE_PATH));
  // The fixed part is 10 bytes, so a 17-byte node leaves 7 bytes and thus 3 characters. The row's
  // minimum keeps the subtraction from wrapping.
  const UINTN Characters = (DevicePathNodeSize(Node) - sizeof(USB_WWID_DEVICE_PATH)) / sizeof(CHAR16);
  // The precision is an argument of its own and must stand right before the string. StrnLenS looks
  // at no more than Characters characters, so the serial number may lack a terminator.
  TextPoolAppendPrint(Pool, u"UsbWwid(0x%x,0x%x,0x%x,\"%.*s\")", UsbWwid->VendorId, UsbWwid->ProductId,
                      UsbWwid->InterfaceNumber, StrnLenS(SerialNumber, Characters), SerialNumber);
}

VOID LogicalUnitToText(TEXT_POOL *Pool, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts) {
  TextPoolAppendPrint(Pool, u"Unit(0x%x)", As<DEVICE_LOGICAL_UNIT_DEVICE_PATH>(Node)->Lun);
}

VOID UsbClassToText(TEXT_POOL *Pool, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts) {
  // Pairs a USB device class with the name that replaces the class number in the text.
  struct USB_CLASS_NAME {
    UINT8 Class;
    const CHAR16 *Name;
  };
  static const USB_CLASS_NAME kClassNames[] = {
    {USB_CLASS_AUDIO, u"UsbAudio"},          {USB_CLASS_CDCCONTROL, u"UsbCDCControl"},
    {USB_CLASS_HID, u"UsbHID"},              {USB_CLASS_IMAGE, u"UsbImage"},
    {USB_CLASS_PRINTER, u"UsbPrinter"},      {USB_CLASS_MASS_STORAGE, u"UsbMassStorage"},
    {USB_CLASS_HUB, u"UsbHub"},              {USB_CLASS_CDCDATA, u"UsbCDCData"},
    {USB_CLASS_SMART_CARD, u"UsbSmartCard"}, {USB_CLASS_VIDEO, u"UsbVideo"},
    {USB_CLASS_DIAGNOSTIC, u"UsbDiagnostic"}, {USB_CLASS_WIRELESS, u"UsbWireless"},
  };
  // Indexed by subclass minus one, so the order must follow the subclass values 1, 2 and 3.
  static const CHAR16 *const kReservedSubClassNames[] = {u"UsbDeviceFirmwareUpdate", u"UsbIrdaBridge",
                                                         u"UsbTestAndMeasurement"};
  const USB_CLASS_DEVICE_PATH *UsbClass = As<USB_CLASS_DEVICE_PATH>(Node);
  for (const USB_CLASS_NAME &Each : kClassNames) {
    // The name already tells the class, so only the other four values are printed.
    if (Each.Class == UsbClass->DeviceClass) {
      TextPoolAppendPrint(Pool, u"%s(0x%x,0x%x,0x%x,0x%x)", Each.Name, UsbClass->VendorId, UsbClass->ProductId,
                          UsbClass->DeviceSubClass, UsbClass->DeviceProtocol);
      return;
    }
  }
  // In the reserved class the subclass decides the name, so neither number is printed. The two
  // bounds also keep the index below inside the three names: subclass 2 picks entry 1,
  // "UsbIrdaBridge".
  if (UsbClass->DeviceClass == USB_CLASS_RESERVE && UsbClass->DeviceSubClass >= USB_SUBCLASS_FW_UPDATE &&
      UsbClass->DeviceSubClass <= USB_SUBCLASS_TEST) {
    TextPoolAppendPrint(Pool, u"%s(0x%x,0x%x,0x%x)", kReservedSubClassNames[UsbClass->DeviceSubClass - 1],
                        UsbClass->VendorId, UsbClass->ProductId, UsbClass->DeviceProtocol);
    return;
  }
  // Without a name for the class, all five values are printed, including the class itself.
  TextPoolAppendPrint(Pool, u"UsbClass(0x%x,0x%x,0x%x,0x%x,0x%x)", UsbClass->VendorId, UsbClass->ProductId,
                      UsbClass->DeviceClass, UsbClass->DeviceSubClass, UsbClass->DeviceProtocol);
}

VOID SataToText(TEXT_POOL *Pool, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts) {
  const SATA_DEVICE_PATH *Sata = As<SATA_DEVICE_PATH>(Node);
  TextPoolAppendPrint(Pool, u"Sata(0x%x,0x%x,0x%x)", Sata->HBAPortNumber, Sata->PortMultiplierPortNumber, Sata->Lun);
}

VOID I2oToText(TEXT_POOL *Pool, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts) {
  TextPoolAppendPrint(Pool, u"I2O(0x%x)", As<I2O_DEVICE_PATH>(Node)->Tid);
}

VOID MacAddrToText(TEXT_POOL *Pool, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts) {
  const MAC_ADDR_DEVICE_PATH *Mac = As<MAC_ADDR_DEVICE_PATH>(Node);
  // Interface types 0 and 1 use six-byte addresses. For other types the length is not known here,
  // so the whole 32-byte address field is printed, padding included.
  const UINTN AddressSize = (Mac->IfType == 0 || Mac->IfType == 1) ? 6 : sizeof(EFI_MAC_ADDRESS);
  TextPoolAppendPrint(Pool, u"MAC(");
  AppendHexBytes(Pool, Bytes(Node) + offsetof(MAC_ADDR_DEVICE_PATH, MacAddress), AddressSize);
  TextPoolAppendPrint(Pool, u",0x%x)", Mac->IfType);
}

VOID Ipv4ToText(TEXT_POOL *Pool, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts) {
  const IPv4_DEVICE_PATH *Ip = As<IPv4_DEVICE_PATH>(Node);
  TextPoolAppendPrint(Pool, u"IPv4(");
  AppendIpv4Address(Pool, Ip->RemoteIpAddress.Addr);
  // The display form stops after the remote address.
  if (DisplayOnly) {
    TextPoolAppendPrint(Pool, u")");
    return;
  }
  TextPoolAppendPrint(Pool, u",");
  AppendIpProtocol(Pool, Ip->Protocol);
  TextPoolAppendPrint(Pool, u",%s,", Ip->StaticIpAddress ? u"Static" : u"DHCP");
  AppendIpv4Address(Pool, Ip->LocalIpAddress.Addr);
  // The table also admits a shorter node that ends before the gateway and the subnet mask. Those
  // fields are read only if the length is exactly that of the full structure; reading them from a
  // short node would run past the copy.
  if (DevicePathNodeSize(Node) == sizeof(IPv4_DEVICE_PATH)) {
    TextPoolAppendPrint(Pool, u",");
    AppendIpv4Address(Pool, Ip->GatewayIpAddress.Addr);
    TextPoolAppendPrint(Pool, u",");
    AppendIpv4Address(Pool, Ip->SubnetMask.Addr);
  }
  TextPoolAppendPrint(Pool, u")");
}

VOID Ipv6ToText(TEXT_POOL *Pool, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts) {
  const IPv6_DEVICE_PATH *Ip = As<IPv6_DEVICE_PATH>(Node);
  TextPoolAppendPrint(Pool, u"IPv6(");
  AppendIpv6Address(Pool, Ip->RemoteIpAddress.Addr);
  if (DisplayOnly) {
    TextPoolAppendPrint(Pool, u")");
    return;
  }
  TextPoolAppendPrint(Pool, u",");
  AppendIpProtocol(Pool, Ip->Protocol);
  // Only 0 and 1 have texts of their own; any other origin is printed as stateful. Each text
  // brings the commas on both sides.
  switch (Ip->IpAddressOrigin) {
    case 0:
      TextPoolAppendPrint(Pool, u",Static,");
      break;
    case 1:
      TextPoolAppendPrint(Pool, u",StatelessAutoConfigure,");
      break;
    default:
      TextPoolAppendPrint(Pool, u",StatefulAutoConfigure,");
      break;
  }
  AppendIpv6Address(Pool, Ip->LocalIpAddress.Addr);
  // As with IPv4, the prefix length and the gateway exist only in the full-length node, and the
  // short one ends after the local address.
  if (DevicePathNodeSize(Node) == sizeof(IPv6_DEVICE_PATH)) {
    TextPoolAppendPrint(Pool, u",0x%x,", Ip->PrefixLength);
    AppendIpv6Address(Pool, Ip->GatewayIpAddress.Addr);
  }
  TextPoolAppendPrint(Pool, u")");
}

VOID InfiniBandToText(TEXT_POOL *Pool, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts) {
  const INFINIBAND_DEVICE_PATH *InfiniBand = As<INFINIBAND_DEVICE_PATH>(Node);
  // The 16-byte port GID has the size of a GUID and is printed in GUID notation with %g, which
  // needs its address rather than its value.
  TextPoolAppendPrint(Pool, u"Infiniband(0x%x,%g,0x%lx,0x%lx,0x%lx)", InfiniBand->ResourceFlags,
                      GuidAt(Node, offsetof(INFINIBAND_DEVICE_PATH, PortGid)), InfiniBand->ServiceId,
                      InfiniBand->TargetPortId, InfiniBand->DeviceId);
}

VOID UartToText(TEXT_POOL *Pool, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts) {
  // The parity value is the index: 0 is D, 1 is N, 2 is E, 3 is O, 4 is M and 5 is S.
  static const CHAR16 kParity[] = u"DNEOMS";
  // Each entry carries the closing parenthesis of the whole node, so nothing may be appended after
  // the stop bits.
  static const CHAR16 *const kStopBits[] = {u"D)", u"1)", u"1.5)", u"2)"};
  const UART_DEVICE_PATH *Uart = As<UART_DEVICE_PATH>(Node);
  // Zero means the default for both the baud rate and the data bits. A node with 115200, 8, parity
  // 1 and stop bits 1 prints "Uart(115200,8,N,1)".
  if (Uart->BaudRate == 0) {
    TextPoolAppendPrint(Pool, u"Uart(DEFAULT,");
  } else {
    TextPoolAppendPrint(Pool, u"Uart(%ld,", Uart->BaudRate);
  }
  if (Uart->DataBits == 0) {
    TextPoolAppendPrint(Pool, u"DEFAULT,");
  } else {
    TextPoolAppendPrint(Pool, u"%d,", Uart->DataBits);
  }
  // A value past the last letter prints 'x', so the index never leaves the string. The cast passes
  // the character as a UINTN for %c.
  TextPoolAppendPrint(Pool, u"%c,", (UINTN)(Uart->Parity <= 5 ? kParity[Uart->Parity] : u'x'));
  // The bound check stands in front of the lookup, and the fallback has its own closing
  // parenthesis like the table entries.
  TextPoolAppendPrint(Pool, u"%s", Uart->StopBits < ARRAY_SIZE(kStopBits) ? kStopBits[Uart->StopBits] : u"x)");
}

VOID IscsiToText(TEXT_POOL *Pool, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts) {
  const ISCSI_DEVICE_PATH *Iscsi = As<ISCSI_DEVICE_PATH>(Node);
  // The target name runs to the node's end; the copy's zero tail terminates it there.
  const CHAR8 *TargetName = reinterpret_cast<const CHAR8 *>(Bytes(Node) + sizeof(ISCSI_DEVICE_PATH));
  const UINT16 Options = Iscsi->LoginOption;
  // The text stops after "0x" because the LUN is an array of eight bytes, which AppendHexBytes
  // adds in stored order.
  TextPoolAppendPrint(Pool, u"iSCSI(%a,0x%x,0x", TargetName, Iscsi->TargetPortalGroupTag);
  AppendHexBytes(Pool, Bytes(Node) + offsetof(ISCSI_DEVICE_PATH, Lun), sizeof(Iscsi->Lun));
  // The two digest options are separate bits, one for the header and one for the data, and are
  // printed in that order.
  TextPoolAppendPrint(Pool, u",%s,", (Options & ISCSI_LOGIN_OPTION_HEADER_DIGEST_CRC32C) != 0 ? u"CRC32C" : u"None");
  TextPoolAppendPrint(Pool, u"%s,", (Options & ISCSI_LOGIN_OPTION_DATA_DIGEST_CRC32C) != 0 ? u"CRC32C" : u"None");
  // Two-way CHAP is what remains when neither bit tested below is set.
  const CHAR16 *Authentication = u"CHAP_BI";
  // The "none" bit is tested first and therefore wins if both bits are set.
  if ((Options & ISCSI_LOGIN_OPTION_AUTHMETHOD_NON) != 0) {
    Authentication = u"None";
  } else if ((Options & ISCSI_LOGIN_OPTION_CHAP_UNI) != 0) {
    Authentication = u"CHAP_UNI";
  }
  TextPoolAppendPrint(Pool, u"%s,", Authentication);
  TextPoolAppendPrint(Pool, u"%s)", Iscsi->NetworkProtocol == 0 ? u"TCP" : u"reserved");
}

VOID VlanToText(TEXT_POOL *Pool, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts) {
  TextPoolAppendPrint(Pool, u"Vlan(%d)", As<VLAN_DEVICE_PATH>(Node)->VlanId);
}

VOID DnsToText(TEXT_POOL *Pool, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts) {
  const BOOLEAN IsIpv6 = As<DNS_DEVICE_PATH>(Node)->IsIPv6 != 0;
  // Counts whole address slots. With the 5-byte fixed part and 16-byte slots, a 37-byte node holds
  // two, and a node of just 5 bytes prints "Dns()".
  const UINTN Count = (DevicePathNodeSize(Node) - sizeof(DNS_DEVICE_PATH)) / sizeof(EFI_IP_ADDRESS);
  const UINT8 *Address = Bytes(Node) + sizeof(DNS_DEVICE_PATH);
  TextPoolAppendPrint(Pool, u"Dns(");
  // The step is a full slot for IPv4 too, where only the first four bytes of each slot are
  // printed. One flag decides the format for all addresses of the node.
  for (UINTN Index = 0; Index < Count; Index++, Address += sizeof(EFI_IP_ADDRESS)) {
    if (Index != 0) {
      TextPoolAppendPrint(Pool, u",");
    }
    if (IsIpv6) {
      AppendIpv6Address(Pool, Address);
    } else {
      AppendIpv4Address(Pool, Address);
    }
  }
  TextPoolAppendPrint(Pool, u")");
}

VOID UriToText(TEXT_POOL *Pool, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts) {
  // The URI runs to the node's end; the copy's zero tail terminates it there.
  TextPoolAppendPrint(Pool, u"Uri(%a)", reinterpret_cast<const CHAR8 *>(Bytes(Node) + sizeof(URI_DEVICE_PATH)));
}

VOID BluetoothToText(TEXT_POOL *Pool, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts) {
  // The six address bytes are printed in the order in which the node stores them, without
  // separators.
  const UINT8 *Address = As<BLUETOOTH_DEVICE_PATH>(Node)->BD_ADDR.Address;
  TextPoolAppendPrint(Pool, u"Bluetooth(%02x%02x%02x%02x%02x%02x)", Address[0], Address[1], Address[2], Address[3],
                      Address[4], Address[5]);
}

VOID WiFiToText(TEXT_POOL *Pool, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts) {
  const WIFI_DEVICE_PATH *WiFi = As<WIFI_DEVICE_PATH>(Node);
  // The SSID field has a fixed size and may be filled to its last byte without a terminator. The
  // extra byte ends the string; otherwise %a would run on into whatever a longer node holds behind
  // the field. A shorter name ends at its first zero byte.
  CHAR8 SsId[sizeof(WiFi->SSId) + 1];
  CopyMem(SsId, WiFi->SSId, sizeof(WiFi->SSId));
  SsId[sizeof(WiFi->SSId)] = 0;
  TextPoolAppendPrint(Pool, u"Wi-Fi(%a)", SsId);
}

VOID BluetoothLeToText(TEXT_POOL *Pool, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts) {
  const BLUETOOTH_LE_ADDRESS *Address = &As<BLUETOOTH_LE_DEVICE_PATH>(Node)->Address;
  const UINT8 *Byte = Address->Address;
  // The address type follows the six address bytes, which is what sets this form apart from the
  // plain Bluetooth one.
  TextPoolAppendPrint(Pool, u"BluetoothLE(%02x%02x%02x%02x%02x%02x,0x%02x)", Byte[0], Byte[1], Byte[2], Byte[3],
                      Byte[4], Byte[5], Address->Type);
}

// ---- Media ---------------------------------------------------------------------------------

VOID HardDriveToText(TEXT_POOL *Pool, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts) {
  const HARDDRIVE_DEVICE_PATH *Hd = As<HARDDRIVE_DEVICE_PATH>(Node);
  // Each case prints the opening and the first three fields; the start and size that follow are
  // common to all three and close the parenthesis.
  switch (Hd->SignatureType) {
    case SIGNATURE_TYPE_MBR:
      TextPoolAppendPrint(Pool, u"HD(%d,%s,0x%08x,", Hd->PartitionNumber, u"MBR",
                          LoadUnaligned32(reinterpret_cast<const UINT32 *>(Hd->Signature)));
      break;
    case SIGNATURE_TYPE_GUID:
      // The array decays to a pointer, which is what %g expects. All 16 bytes are used as the
      // GUID.
      TextPoolAppendPrint(Pool, u"HD(%d,%s,%g,", Hd->PartitionNumber, u"GPT", Hd->Signature);
      break;
    default:
      // For other signature types the type number replaces the name and a single 0 takes the place
      // of the signature, so the text still has five fields.
      TextPoolAppendPrint(Pool, u"HD(%d,%d,0,", Hd->PartitionNumber, Hd->SignatureType);
      break;
  }
  TextPoolAppendPrint(Pool, u"0x%lx,0x%lx)", Hd->PartitionStart, Hd->PartitionSize);
}

VOID CdromToText(TEXT_POOL *Pool, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts) {
  const CDROM_DEVICE_PATH *Cd = As<CDROM_DEVICE_PATH>(Node);
  // The display form leaves out the start and size of the partition.
  if (DisplayOnly) {
    TextPoolAppendPrint(Pool, u"CDROM(0x%x)", Cd->BootEntry);
    return;
  }
  TextPoolAppendPrint(Pool, u"CDROM(0x%x,0x%lx,0x%lx)", Cd->BootEntry, Cd->PartitionStart, Cd->PartitionSize);
}

VOID MediaProtocolToText(TEXT_POOL *Pool, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts) {
  // The protocol GUID is passed as a pointer into the node copy, as %g requires.
  TextPoolAppendPrint(Pool, u"Media(%g)", GuidAt(Node, offsetof(MEDIA_PROTOCOL_DEVICE_PATH, Protocol)));
}

VOID FilePathToText(TEXT_POOL *Pool, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts) {
  // A name without its terminator ends at the node's end (the copy's zero tail).
  TextPoolAppendPrint(Pool, u"%s", reinterpret_cast<const CHAR16 *>(Bytes(Node) + SIZE_OF_FILEPATH_DEVICE_PATH));
}

VOID FvToText(TEXT_POOL *Pool, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts) {
  TextPoolAppendPrint(Pool, u"Fv(%g)", GuidAt(Node, offsetof(MEDIA_FW_VOL_DEVICE_PATH, FvName)));
}

VOID FvFileToText(TEXT_POOL *Pool, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts) {
  TextPoolAppendPrint(Pool, u"FvFile(%g)", GuidAt(Node, offsetof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH, FvFileName)));
}

VOID RelativeOffsetRangeToText(TEXT_POOL *Pool, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts) {
  const MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH *Offset = As<MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH>(Node);
  TextPoolAppendPrint(Pool, u"Offset(0x%lx,0x%lx)", Offset->StartingOffset, Offset->EndingOffset);
}

VOID RamDiskToText(TEXT_POOL *Pool, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts) {
  // Pairs a disk type GUID with a complete format string.
  struct RAM_DISK_NAME {
    const EFI_GUID *Type;
    // Every format must take the same three arguments in the same order, two 64-bit addresses and
    // the instance, because one call serves all rows.
    const CHAR16 *Format;
  };
  static const RAM_DISK_NAME kNames[] = {
    {&gEfiVirtualDiskGuid, u"VirtualDisk(0x%lx,0x%lx,%d)"},
    {&gEfiVirtualCdGuid, u"VirtualCD(0x%lx,0x%lx,%d)"},
    {&gEfiPersistentVirtualDiskGuid, u"PersistentVirtualDisk(0x%lx,0x%lx,%d)"},
    {&gEfiPersistentVirtualCdGuid, u"PersistentVirtualCD(0x%lx,0x%lx,%d)"},
  };
  const MEDIA_RAM_DISK_DEVICE_PATH *RamDisk = As<MEDIA_RAM_DISK_DEVICE_PATH>(Node);
  // The address is stored as two 32-bit words, low word first. The cast must come before the
  // shift, as a 32-bit value cannot be shifted by 32. Words 0x80000000 and 0x1 give 0x180000000.
  const UINT64 Start = ((UINT64)RamDisk->StartingAddr[1] << 32) | RamDisk->StartingAddr[0];
  const UINT64 End = ((UINT64)RamDisk->EndingAddr[1] << 32) | RamDisk->EndingAddr[0];
  const EFI_GUID *Type = GuidAt(Node, offsetof(MEDIA_RAM_DISK_DEVICE_PATH, TypeGuid));
  for (const RAM_DISK_NAME &Each : kNames) {
    if (CompareGuid(Type, Each.Type)) {
      TextPoolAppendPrint(Pool, Each.Format, Start, End, RamDisk->Instance);
      return;
    }
  }
  // An unknown disk type uses the general name and adds its GUID as a fourth field, so the type is
  // not lost.
  TextPoolAppendPrint(Pool, u"RamDisk(0x%lx,0x%lx,%d,%g)", Start, End, RamDisk->Instance, Type);
}

// ---- BBS and end of instance ---------------------------------------------------------------

VOID BbsToText(TEXT_POOL *Pool, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts) {
  // Indexed by device type minus one; the order must follow the type values 1 to 6.
  static const CHAR16 *const kDeviceTypes[] = {u"Floppy", u"HD", u"CDROM", u"PCMCIA", u"USB", u"Network"};
  const BBS_BBS_DEVICE_PATH *Bbs = As<BBS_BBS_DEVICE_PATH>(Node);
  // The description ends at the node's end at the latest (the copy's zero tail).
  const CHAR8 *Description = reinterpret_cast<const CHAR8 *>(Bytes(Node) + sizeof(BBS_BBS_DEVICE_PATH));
  // The bounds keep the index inside the six names: type 3 picks entry 2, "CDROM". Types outside
  // the range are printed as a number. Both texts leave the parenthesis open.
  if (Bbs->DeviceType >= BBS_TYPE_FLOPPY && Bbs->DeviceType <= BBS_TYPE_EMBEDDED_NETWORK) {
    TextPoolAppendPrint(Pool, u"BBS(%s,%a", kDeviceTypes[Bbs->DeviceType - 1], Description);
  } else {
    TextPoolAppendPrint(Pool, u"BBS(0x%x,%a", Bbs->DeviceType, Description);
  }
  // The display form leaves out the status flag.
  if (DisplayOnly) {
    TextPoolAppendPrint(Pool, u")");
    return;
  }
  TextPoolAppendPrint(Pool, u",0x%x)", Bbs->StatusFlag);
}

VOID EndInstanceToText(TEXT_POOL *Pool, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts) {
  // The comma separates two instances of a path. DevicePathToText puts no slash in front of it
  // and, on seeing the comma at the end of the text, none behind it.
  TextPoolAppendPrint(Pool, u",");
}

// Nodes without a row, and nodes too short for the fields their row's printer reads.
VOID GenericToText(TEXT_POOL *Pool, const VOID *Node, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts) {
  const UINT8 Type = DevicePathType(Node);
  const CHAR16 *TypeName = nullptr;
  // The loop ends at the row with the null name, which leaves TypeName null for types without a
  // prefix.
  for (const NODE_TYPE_NAME *Each = mNodeTypeNameTable; Each->Name != nullptr; Each++) {
    if (Each->Type == Type) {
      TypeName = Each->Name;
      break;
    }
  }
  if (TypeName != nullptr) {
    // The known prefix replaces the type number, so only the subtype is printed: a media node with
    // subtype 99 and no data gives "MediaPath(99)".
    TextPoolAppendPrint(Pool, u"%s(%d", TypeName, DevicePathSubType(Node));
  } else {
    TextPoolAppendPrint(Pool, u"Path(%d,%d", Type, DevicePathSubType(Node));
  }
  const UINTN Length = DevicePathNodeSize(Node);
  // Everything behind the header is printed in hexadecimal. A node that is only a header gets no
  // comma and no digits.
  if (Length > sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
    TextPoolAppendPrint(Pool, u",");
    AppendHexBytes(Pool, Bytes(Node) + sizeof(EFI_DEVICE_PATH_PROTOCOL), Length - sizeof(EFI_DEVICE_PATH_PROTOCOL));
  }
  TextPoolAppendPrint(Pool, u")");
}

// Looks up the row by type and subtype and makes the length check the printers depend on. It reads
// only the node's header, so it can be called on the original node before the copy exists.
DEVICE_PATH_TO_TEXT FindPrinter(const EFI_DEVICE_PATH_PROTOCOL *Node, UINTN Length) {
  for (const NODE_TO_TEXT_ENTRY *Each = mNodeToTextTable; Each->Function != nullptr; Each++) {
    if (Each->Type == DevicePathType(Node) && Each->SubType == DevicePathSubType(Node)) {
      // The first matching row decides. A node that is too short gets the generic form at once and
      // no later row is tried.
      return Length >= Each->MinLength ? Each->Function : GenericToText;
    }
  }
  return GenericToText;
}

}  // namespace

// Each row gives type, subtype, the shortest length its printer can work with, and the printer.
// The minimum must cover every field the printer reads without a check of its own; it also keeps
// the "length minus fixed part" computations from wrapping. VendorToText serves three types and
// tells them apart itself. The row with the null Function ends the search and must stay last.
const NODE_TO_TEXT_ENTRY mNodeToTextTable[] = {
  {HARDWARE_DEVICE_PATH, HW_PCI_DP, sizeof(PCI_DEVICE_PATH), PciToText},
  {HARDWARE_DEVICE_PATH, HW_PCCARD_DP, sizeof(PCCARD_DEVICE_PATH), PcCardToText},
  {HARDWARE_DEVICE_PATH, HW_MEMMAP_DP, sizeof(MEMMAP_DEVICE_PATH), MemMapToText},
  {HARDWARE_DEVICE_PATH, HW_VENDOR_DP, sizeof(VENDOR_DEVICE_PATH), VendorToText},
  {HARDWARE_DEVICE_PATH, HW_CONTROLLER_DP, sizeof(CONTROLLER_DEVICE_PATH), ControllerToText},
  {HARDWARE_DEVICE_PATH, HW_BMC_DP, sizeof(BMC_DEVICE_PATH), BmcToText},
  {ACPI_DEVICE_PATH, ACPI_DP, sizeof(ACPI_HID_DEVICE_PATH), AcpiToText},
  {ACPI_DEVICE_PATH, ACPI_EXTENDED_DP, ACPI_EXTENDED_HID_MIN_LENGTH, AcpiExtToText},
  {ACPI_DEVICE_PATH, ACPI_ADR_DP, sizeof(ACPI_ADR_DEVICE_PATH), AcpiAdrToText},
  {MESSAGING_DEVICE_PATH, MSG_ATAPI_DP, sizeof(ATAPI_DEVICE_PATH), AtapiToText},
  {MESSAGING_DEVICE_PATH, MSG_SCSI_DP, sizeof(SCSI_DEVICE_PATH), ScsiToText},
  {MESSAGING_DEVICE_PATH, MSG_FIBRECHANNEL_DP, sizeof(FIBRECHANNEL_DEVICE_PATH), FibreToText},
  {MESSAGING_DEVICE_PATH, MSG_FIBRECHANNELEX_DP, sizeof(FIBRECHANNELEX_DEVICE_PATH), FibreExToText},
  {MESSAGING_DEVICE_PATH, MSG_SASEX_DP, sizeof(SASEX_DEVICE_PATH), SasExToText},
  {MESSAGING_DEVICE_PATH, MSG_NVME_NAMESPACE_DP, sizeof(NVME_NAMESPACE_DEVICE_PATH), NvmeToText},
  {MESSAGING_DEVICE_PATH, MSG_UFS_DP, sizeof(UFS_DEVICE_PATH), UfsToText},
  {MESSAGING_DEVICE_PATH, MSG_SD_DP, sizeof(SD_DEVICE_PATH), SdToText},
  {MESSAGING_DEVICE_PATH, MSG_EMMC_DP, sizeof(EMMC_DEVICE_PATH), EmmcToText},
  {MESSAGING_DEVICE_PATH, MSG_1394_DP, sizeof(F1394_DEVICE_PATH), F1394ToText},
  {MESSAGING_DEVICE_PATH, MSG_USB_DP, sizeof(USB_DEVICE_PATH), UsbToText},
  {MESSAGING_DEVICE_PATH, MSG_USB_WWID_DP, sizeof(USB_WWID_DEVICE_PATH), UsbWwidToText},
  {MESSAGING_DEVICE_PATH, MSG_DEVICE_LOGICAL_UNIT_DP, sizeof(DEVICE_LOGICAL_UNIT_DEVICE_PATH), LogicalUnitToText},
  {MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP, sizeof(USB_CLASS_DEVICE_PATH), UsbClassToText},
  {MESSAGING_DEVICE_PATH, MSG_SATA_DP, sizeof(SATA_DEVICE_PATH), SataToText},
  {MESSAGING_DEVICE_PATH, MSG_I2O_DP, sizeof(I2O_DEVICE_PATH), I2oToText},
  {MESSAGING_DEVICE_PATH, MSG_MAC_ADDR_DP, sizeof(MAC_ADDR_DEVICE_PATH), MacAddrToText},
  {MESSAGING_DEVICE_PATH, MSG_IPv4_DP, IPv4_DEVICE_PATH_SHORT_LENGTH, Ipv4ToText},
  {MESSAGING_DEVICE_PATH, MSG_IPv6_DP, IPv6_DEVICE_PATH_SHORT_LENGTH, Ipv6ToText},
  {MESSAGING_DEVICE_PATH, MSG_INFINIBAND_DP, sizeof(INFINIBAND_DEVICE_PATH), InfiniBandToText},
  {MESSAGING_DEVICE_PATH, MSG_UART_DP, sizeof(UART_DEVICE_PATH), UartToText},
  {MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, sizeof(VENDOR_DEVICE_PATH), VendorToText},
  {MESSAGING_DEVICE_PATH, MSG_ISCSI_DP, sizeof(ISCSI_DEVICE_PATH), IscsiToText},
  {MESSAGING_DEVICE_PATH, MSG_VLAN_DP, sizeof(VLAN_DEVICE_PATH), VlanToText},
  {MESSAGING_DEVICE_PATH, MSG_DNS_DP, sizeof(DNS_DEVICE_PATH), DnsToText},
  {MESSAGING_DEVICE_PATH, MSG_URI_DP, sizeof(URI_DEVICE_PATH), UriToText},
  {MESSAGING_DEVICE_PATH, MSG_BLUETOOTH_DP, sizeof(BLUETOOTH_DEVICE_PATH), BluetoothToText},
  {MESSAGING_DEVICE_PATH, MSG_WIFI_DP, sizeof(WIFI_DEVICE_PATH), WiFiToText},
  {MESSAGING_DEVICE_PATH, MSG_BLUETOOTH_LE_DP, sizeof(BLUETOOTH_LE_DEVICE_PATH), BluetoothLeToText},
  {MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, sizeof(HARDDRIVE_DEVICE_PATH), HardDriveToText},
  {MEDIA_DEVICE_PATH, MEDIA_CDROM_DP, sizeof(CDROM_DEVICE_PATH), CdromToText},
  {MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, sizeof(VENDOR_DEVICE_PATH), VendorToText},
  {MEDIA_DEVICE_PATH, MEDIA_PROTOCOL_DP, sizeof(MEDIA_PROTOCOL_DEVICE_PATH), MediaProtocolToText},
  {MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, SIZE_OF_FILEPATH_DEVICE_PATH, FilePathToText},
  {MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP, sizeof(MEDIA_FW_VOL_DEVICE_PATH), FvToText},
  {MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH), FvFileToText},
  {MEDIA_DEVICE_PATH, MEDIA_RELATIVE_OFFSET_RANGE_DP, sizeof(MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH),
   RelativeOffsetRangeToText},
  {MEDIA_DEVICE_PATH, MEDIA_RAM_DISK_DP, sizeof(MEDIA_RAM_DISK_DEVICE_PATH), RamDiskToText},
  {BBS_DEVICE_PATH, BBS_BBS_DP, sizeof(BBS_BBS_DEVICE_PATH), BbsToText},
  {END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE, END_DEVICE_PATH_LENGTH, EndInstanceToText},
  {0, 0, 0, nullptr},
};

CHAR16 *TextPoolAppendPrint(TEXT_POOL *Str, const CHAR16 *Format, ...) {
  // Once an allocation has failed, later calls do nothing, so printers can append piece after
  // piece without checking each result.
  if (Str->OutOfResources) {
    return Str->Str;
  }
  VA_LIST Marker;
  VA_START(Marker, Format);
  VA_LIST Counting;
  // Counting uses up an argument list, so it works on a copy and leaves Marker untouched for the
  // formatting below.
  VA_COPY(Counting, Marker);
  const UINTN Count = CountWideFormatChars(Format, Counting);
  VA_END(Counting);

  // Allocated is in bytes while Used and Count are in characters, and the 1 is for the terminator.
  // A new pool has Allocated zero, so even an empty text leads to an allocation.
  if (Str->Allocated < (Str->Used + Count + 1) * sizeof(CHAR16)) {
    // Asks for more than is needed so that the next small pieces fit without another resize. With
    // 10 characters used and 5 to add, 16 characters or 32 bytes are needed and 22 characters or
    // 44 bytes are requested.
    const UINTN Allocated = (Str->Used + 2 * Count + 2) * sizeof(CHAR16);
    CHAR16 *Previous = Str->Str;
    // The old pointer is kept aside because the result overwrites Str; without it a failed resize
    // would lose the buffer that DevicePathToText still has to free.
    Str->Str = static_cast<CHAR16 *>(ResizeBuffer(Str->Allocated, Allocated, Previous));
    if (Str->Str == nullptr) {
      // The text so far stays with the pool, marked incomplete.
      Str->Str = Previous;
      Str->OutOfResources = TRUE;
      VA_END(Marker);
      return Str->Str;
    }
    Str->Allocated = Allocated;
  }
  // Writing starts on the old terminator, and the size passed is the bytes left from there to the
  // end of the buffer.
  FormatWideStrVa(Str->Str + Str->Used, Str->Allocated - Str->Used * sizeof(CHAR16), Format, Marker);
  VA_END(Marker);
  // Used leaves out the terminator, so the next text is joined on without a gap.
  Str->Used += Count;
  return Str->Str;
}

// Walks the path node by node and joins the texts into one buffer, which passes to the caller. A
// null result means either a null path or lack of memory; a path without nodes gives an empty
// string instead.
CHAR16 *DevicePathToText(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts) {
  if (DevicePath == nullptr) {
    return nullptr;
  }
  // All fields must start at zero: the first append takes that as "no buffer yet", and
  // OutOfResources has to begin as false.
  TEXT_POOL Pool = {};
  // Only the end of the entire path stops the loop. An end-of-instance node is handled like any
  // other node and prints the comma.
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = DevicePath; !IsDevicePathEnd(Node); Node = AdvanceDevicePathNode(Node)) {
    // A node without a whole header gives no way on to the next node.
    const UINTN Length = DevicePathNodeSize(Node);
    // The text gathered so far is still returned, since this is not counted as lack of memory.
    if (Length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      break;
    }
    const DEVICE_PATH_TO_TEXT Printer = FindPrinter(Node, Length);
    // Nodes are joined by a slash, except at the start, before an instance end and right after a
    // comma: "PciRoot(0x0)/Pci(0x1,0x0)". The test of Used comes first because it guards the look
    // at the last character, for which there is no buffer while the pool is empty.
    if (Pool.Used > 0 && Printer != EndInstanceToText && Pool.Str[Pool.Used - 1] != u',') {
      TextPoolAppendPrint(&Pool, u"/");
    }
    // The buffer is zeroed and longer than the node by the tail. CopyMem fills only the first
    // Length bytes, so the tail stays zero behind the node's last byte.
    VOID *Copy = AllocateZeroedBuffer(Length + kCopyTail);
    if (Copy == nullptr) {
      Pool.OutOfResources = TRUE;
      break;
    }
    CopyMem(Copy, Node, Length);
    Printer(&Pool, Copy, DisplayOnly, AllowShortcuts);
    // The copy is released before the pool's state is checked, so it is freed on the failure path
    // as well. No printer may leave a pointer to it in the pool.
    FreeBuffer(Copy);
    if (Pool.OutOfResources) {
      break;
    }
  }

  // A text cut short by lack of memory is not handed out. The pool may still hold the part built
  // before the failure, which is freed here.
  if (Pool.OutOfResources) {
    if (Pool.Str != nullptr) {
      FreeBuffer(Pool.Str);
    }
    return nullptr;
  }
  // No printer has appended anything, so there is no buffer yet. The caller gets a string of just
  // the terminator, which it can free like any other result; if this allocation fails, the result
  // is null.
  if (Pool.Str == nullptr) {
    return static_cast<CHAR16 *>(AllocateZeroedBuffer(sizeof(CHAR16)));
  }
  return Pool.Str;
}
