// The value and bit names of SMBIOS structure fields, in the order DSP0134 lists them.  Names
// begin with a blank, which separates them from the label printed before them.
#include "SmbiosValueNames.h"

// Turns the numbers that firmware stores in SMBIOS structure fields into display text. TABLE
// builds lists in which one row fits a field's whole value, and BITS builds lists whose rows each
// name one bit position, since several bits of a field can be set together. FindSmbiosValueName
// walks a value list from the top and hands back the first fitting name, or nullptr; RANGE lets
// one such row stand for a span of values. Processor families have a private list and their own
// lookup, FindProcessorFamilyName, because their keys go past one byte. The data is constant, so
// the lookups need no set-up.
#define TABLE(Name, ...)                                            \
  namespace {                                                       \
  const SMBIOS_VALUE_NAME Name##Rows[] = {__VA_ARGS__};             \
  }                                                                 \
  const SMBIOS_VALUE_TABLE Name = {Name##Rows, ARRAY_SIZE(Name##Rows)}
// The first number of a row is a bit position, not a mask: 2 stands for the mask 0x04. The row
// array sits in an unnamed namespace, so the pasted name stays local to this source, and the count
// is taken from the array, so a row can be added without updating a number. The parameter is
// variadic because the commas between rows and inside their braces split macro arguments;
// __VA_ARGS__ puts them back together. The macro leaves off the final semicolon, which each use
// supplies.
#define BITS(Name, ...)                                             \
  namespace {                                                       \
  const SMBIOS_BIT_NAME Name##Rows[] = {__VA_ARGS__};               \
  }                                                                 \
  const SMBIOS_BIT_TABLE Name = {Name##Rows, ARRAY_SIZE(Name##Rows)}
// A range row: Low to High.
#define RANGE(Low, High) UINT16((Low) | ((High) << 8))

// Expects a value already separated from any flags that share its byte, because the comparison
// covers the whole number. Value is 32 bits wide so that a large input is not cut down to a byte
// and misnamed: 0x103 does not match a plain row 3. The search is linear and does not need sorted
// rows. The returned text belongs to the table, so the caller must not free it. A table with Count
// 0 gives nullptr.
const CHAR16 *FindSmbiosValueName(const SMBIOS_VALUE_TABLE &Table, UINT32 Value) {
  for (UINTN Index = 0; Index < Table.Count; Index++) {
    // A key packs two bytes. A plain one-byte value leaves the high byte 0, while RANGE puts the
    // first value of the span in the low byte and the last in the high byte. RANGE(0x18, 0x7F) is
    // stored as 0x7F18 and splits back into Low 0x18 and High 0x7F.
    const UINT16 Key = Table.Rows[Index].Key;
    const UINT8 Low = UINT8(Key);
    const UINT8 High = UINT8(Key >> 8);
    // Low below High marks a span, with both ends included. Plain key 5 has High 0, so it falls
    // through to the exact comparison, and so does key 0, since 0 < 0 is false. Two rules follow
    // for new rows: a span needs Low below High, as RANGE(0x10, 0x10) would be 0x1010 and miss the
    // value 0x10; and a plain key above 0xFF can be taken for a span, as 0x0100 would match 0 and
    // 1.
    if (Low < High ? (Value >= Low && Value <= High) : Value == Key) {
      // The first fitting row wins, so if a span and a single value overlap, the one listed
      // earlier decides and the other is never reached for that value.
      return Table.Rows[Index].Name;
    }
  }
  // A normal outcome for a value that has no row, for example a reserved one, so callers have to
  // handle nullptr before printing.
  return nullptr;
}

// In C++ a const object at namespace scope is local to its source unless an extern declaration has
// been seen first, so a new table needs one in the header before other sources can use it. The
// types run without a gap from 0 to 43, then jump to 0x7E and 0x7F. Type 0x80, where the OEM types
// begin, has no row and gives nullptr.
TABLE(mStructureTypes, {0, u" BIOS Information"}, {1, u" System Information"}, {2, u" Base Board Information"},
      {3, u" System Enclosure"}, {4, u" Processor Information"}, {5, u" Memory Controller Information"},
      {6, u" Memory Module Information"}, {7, u" Cache Information"}, {8, u" Port Connector Information"},
      {9, u" System Slots"}, {10, u" On Board Devices Information"}, {11, u" OEM Strings"},
      {12, u" System Configuration Options"}, {13, u" BIOS Language Information"}, {14, u" Group Associations"},
      {15, u" System Event Log"}, {16, u" Physical Memory Array"}, {17, u" Memory Device"},
      {18, u" 32-bit Memory Error Information"}, {19, u" Memory Array Mapped Address"},
      {20, u" Memory Device Mapped Address"}, {21, u" Built-in Pointing Device"}, {22, u" Portable Battery"},
      {23, u" System Reset"}, {24, u" Hardware Security"}, {25, u" System Power Controls"}, {26, u" Voltage Probe"},
      {27, u" Cooling Device"}, {28, u" Temperature Probe"}, {29, u" Electrical Current Probe"},
      {30, u" Out-of-Band Remote Access"}, {31, u" Boot Integrity Services (BIS) Entry Point"},
      {32, u" System Boot Information"}, {33, u" 64-bit Memory Error Information"}, {34, u" Management Device"},
      {35, u" Management Device Component"}, {36, u" Management Device Threshold Data"},
      {37, u" Memory Channel"}, {38, u" IPMI Device Information"}, {39, u" System Power Supply"},
      {40, u" Additional Information"}, {41, u" Onboard Devices Extended Information"},
      {42, u" Management Controller Host Interface"}, {43, u" TPM Device"}, {0x7E, u" Inactive"},
      {0x7F, u" End-of-Table "});

// Numbering starts at 0 here, so a zeroed field still gets a name, Reserved, whereas in the tables
// that start at 1 a zero gives nullptr.
TABLE(mWakeupTypes, {0, u" Reserved"}, {1, u" Other"}, {2, u" Unknown"}, {3, u" APM Timer"}, {4, u" Modem Ring"},
      {5, u" LAN Remote"}, {6, u" Power Switch"}, {7, u" PCI PME#"}, {8, u" AC Power Restored"});

// A board can have several features at once: 0x09 has bits 0 and 3 set and stands for both Hosting
// board and Replaceable.
BITS(mBoardFeatures, {0, u" Hosting board"}, {1, u" Requires at least one daughter board"}, {2, u" Removable"},
     {3, u" Replaceable"}, {4, u" Hot swappable"});

// Unknown is 1 and Other is 2 in this field, the reverse of the other tables that hold both names.
// The order is the one the standard gives, so it must not be aligned with the rest.
TABLE(mBoardTypes, {1, u" Unknown"}, {2, u" Other"}, {3, u" Server Blade"}, {4, u" Connectivity Switch"},
      {5, u" System Management Module"}, {6, u" Processor Module"}, {7, u" I/O Module"}, {8, u" Memory Module"},
      {9, u" Daughter board"}, {10, u" Motherboard"}, {11, u" Processor/Memory Module"},
      {12, u" Processor/IO Module"}, {13, u" Interconnect Board"});

// In the SMBIOS chassis type byte, bit 7 tells whether a lock is present and only the lower seven
// bits hold the type. The caller has to mask it first: 0x83 becomes 3, Desktop, while 0x83 itself
// fits no row.
TABLE(mChassisTypes, {1, u" Other"}, {2, u" Unknown"}, {3, u" Desktop"}, {4, u" Low Profile Desktop"},
      {5, u" Pizza Box"}, {6, u" Mini Tower"}, {7, u" Tower"}, {8, u" Portable"}, {9, u" LapTop"},
      {10, u" Notebook"}, {11, u" Hand Held"}, {12, u" Docking Station"}, {13, u" All in One"}, {14, u" Sub Notebook"},
      {15, u" Space-saving"}, {16, u" Lunch Box"}, {17, u" Main Server Chassis"}, {18, u" Expansion Chassis"},
      {19, u" SubChassis"}, {20, u" Bus Expansion Chassis"}, {21, u" Peripheral Chassis"}, {22, u" RAID Chassis"},
      {23, u" Rack Mount Chassis"}, {24, u" Sealed-case PC"}, {25, u" Multi-system chassis"},
      {26, u" Compact PCI"}, {27, u" Advanced TCA"}, {28, u" Blade"}, {29, u" Blade Enclosure"}, {30, u" Tablet"},
      {31, u" Convertible"}, {32, u" Detachable"}, {33, u" IoT Gateway"}, {34, u" Embedded PC"}, {35, u" Mini PC"},
      {36, u" Stick PC"});

// These codes match mProbeStates in number and, apart from 3, in meaning; 3 reads Safe here and OK
// there, so the two lists cannot be merged without changing the output.
TABLE(mChassisStates, {1, u" Other"}, {2, u" Unknown"}, {3, u" Safe"}, {4, u" Warning"}, {5, u" Critical"},
      {6, u" Non-recoverable"});

// None, value 3, is a real answer that says no security is in place; it differs from Unknown,
// value 2, and from a nullptr result for a value outside 1 to 5.
TABLE(mChassisSecurity, {1, u" Other"}, {2, u" Unknown"}, {3, u" None"},
      {4, u" External interface locked out"}, {5, u" External interface enabled"});

// Names the kind of processor only. The family and the socket come from separate fields, through
// FindProcessorFamilyName and mProcessorUpgrades.
TABLE(mProcessorTypes, {1, u" Other"}, {2, u" Unknown"}, {3, u" Central Processor"}, {4, u" Math Processor"},
      {5, u" DSP Processor"}, {6, u" Video Processor"});

// These names carry no leading blank, so the text itself does not separate them from a label. The
// keys run without a gap from 1 to 0x38, and a higher value gives nullptr. None is 6 in this
// field, not 3 as in several other tables.
TABLE(mProcessorUpgrades, {1, u"Other"}, {2, u"Unknown"}, {3, u"Daughter Board"}, {4, u"ZIF Socket"},
      {5, u"Replaceable Piggy Back"}, {6, u"None"}, {7, u"LIF Socket"}, {8, u"Slot 1"}, {9, u"Slot 2"},
      {0x0A, u"370-pin socket"}, {0x0B, u"Slot A"}, {0x0C, u"Slot M"}, {0x0D, u"Socket 423"},
      {0x0E, u"Socket A (Socket 462)"}, {0x0F, u"Socket 478"}, {0x10, u"Socket 754"}, {0x11, u"Socket 940"},
      {0x12, u"Socket 939"}, {0x13, u"Socket mPGA604"}, {0x14, u"Socket LGA771"}, {0x15, u"Socket LGA775"},
      {0x16, u"Socket S1"}, {0x17, u"Socket AM2"}, {0x18, u"Socket F (1207)"}, {0x19, u"Socket LGA1366"},
      {0x1A, u"Socket G34"}, {0x1B, u"Socket AM3"}, {0x1C, u"Socket C32"}, {0x1D, u"Socket LGA1156"},
      {0x1E, u"Socket LGA1567"}, {0x1F, u"Socket PGA988A"}, {0x20, u"Socket BGA1288"}, {0x21, u"Socket rPGA988B"},
      {0x22, u"Socket BGA1023"}, {0x23, u"Socket BGA1224"}, {0x24, u"Socket LGA1155"}, {0x25, u"Socket LGA1356"},
      {0x26, u"Socket LGA2011"}, {0x27, u"Socket FS1"}, {0x28, u"Socket FS2"}, {0x29, u"Socket FM1"},
      {0x2A, u"Socket FM2"}, {0x2B, u"Socket LGA2011-3"}, {0x2C, u"Socket LGA1356-3"}, {0x2D, u"Socket LGA1150"},
      {0x2E, u"Socket BGA1168"}, {0x2F, u"Socket BGA1234"}, {0x30, u"Socket BGA1364"}, {0x31, u"Socket AM4"},
      {0x32, u"Socket LGA1151"}, {0x33, u"Socket BGA1356"}, {0x34, u"Socket BGA1440"}, {0x35, u"Socket BGA1515"},
      {0x36, u"Socket LGA3647-1"}, {0x37, u"Socket SP3"}, {0x38, u"Socket SP3r2"});

// Bit 0 is reserved in this field and has no row, so the names start at bit 1. A value of 0x00FC
// sets bits 2 to 7 and so stands for the six names from 64-bit Capable to Power/Performance
// Control.
BITS(mProcessorCharacteristics, {1, u" Unknown"}, {2, u" 64-bit Capable"}, {3, u" Multi-Core"},
     {4, u" Hardware Thread"}, {5, u" Execute Protection"}, {6, u" Enhanced Virtualization"},
     {7, u" Power/Performance Control"});

// An enumeration, so exactly one method applies. Its numbers must not be confused with the bit
// positions of mErrorCorrectingCapabilities, where None is bit 2 rather than value 3.
TABLE(mErrorDetectingMethods, {1, u" Other"}, {2, u" Unknown"}, {3, u" None"}, {4, u" 8-bit Parity"},
      {5, u" 32-bit ECC"}, {6, u" 64-bit ECC"}, {7, u" 128-bit ECC"}, {8, u" CRC"});

// Capabilities add up, hence bits rather than values: 0x18 sets bits 3 and 4, which means that
// both single-bit and double-bit errors can be corrected.
BITS(mErrorCorrectingCapabilities, {0, u" Other"}, {1, u" Unknown"}, {2, u" None"},
     {3, u" Single-Bit Error Correcting"}, {4, u" Double-Bit Error Correcting"}, {5, u" Error Scrubbing"});

// From 3 upwards the code is not the number of ways but steps through powers of two: code 3 is
// one-way, 5 is four-way and 7 is sixteen-way, that is, 2 to the power of the code minus 3.
TABLE(mInterleaveSupport, {1, u" Other"}, {2, u" Unknown"}, {3, u" One-Way Interleave"},
      {4, u" Two-Way Interleave"}, {5, u" Four-Way Interleave"}, {6, u" Eight-Way Interleave"},
      {7, u" Sixteen-Way Interleave"});

// Each bit is one supported speed, given as an access time, so a higher bit from 2 on means faster
// memory. A value of 0x0C names both 70ns and 60ns.
BITS(mMemorySpeeds, {0, u" Other"}, {1, u" Unknown"}, {2, u" 70ns"}, {3, u" 60ns"}, {4, u" 50ns"});

// The rows reach bit 10, so the field has to be read as 16 bits; a read of one byte would lose
// Burst EDO and SDRAM. A value of 0x0500 sets bits 8 and 10, DIMM and SDRAM.
BITS(mMemoryModuleTypes, {0, u" Other"}, {1, u" Unknown"}, {2, u" Standard"}, {3, u" Fast Page Mode"}, {4, u" EDO"},
     {5, u" Parity"}, {6, u" ECC"}, {7, u" SIMM"}, {8, u" DIMM"}, {9, u" Burst EDO"}, {10, u" SDRAM"});

// More than one voltage may apply: 0x03 names both 5V and 3.3V.
BITS(mModuleVoltages, {0, u" 5V"}, {1, u" 3.3V"}, {2, u" 2.9V"});

// Bit 2 differs in kind from the other two: it reports no error itself but says that the status
// comes from the event log. A value of 0 sets no bit and so has no name to show.
BITS(mModuleErrorStatus, {0, u" Uncorrectable errors received"}, {1, u" Correctable errors received"},
     {2, u" Error status obtained from the event log"});

// The bits combine to describe one type of SRAM: 0x28 sets bits 3 and 5, Burst and Synchronous.
BITS(mSramTypes, {0, u" Other"}, {1, u" Unknown"}, {2, u" Non-Burst"}, {3, u" Burst"}, {4, u" Pipeline Burst"},
     {5, u" Synchronous"}, {6, u" Asynchronous"});

// Values 1 to 6 read the same as in mArrayErrorCorrection, but that table goes on to 7, CRC. Using
// it for a cache would give a name to a value that this field's list does not hold.
TABLE(mCacheErrorCorrection, {1, u" Other"}, {2, u" Unknown"}, {3, u" None"}, {4, u" Parity"},
      {5, u" Single-bit ECC"}, {6, u" Multi-bit ECC"});

// Unified, value 5, stands for a cache that holds both instructions and data; as this is an
// enumeration, 3 and 4 are never combined to express that.
TABLE(mSystemCacheTypes, {1, u" Other"}, {2, u" Unknown"}, {3, u" Instruction"}, {4, u" Data"}, {5, u" Unified"});

// The code is neither the number of ways nor in order of ways: 7 is 8-way, 9 is 12-way, 14 is
// 20-way, and 6 is Fully Associative. A way count therefore cannot be computed from the code, only
// looked up.
TABLE(mCacheAssociativity, {1, u" Other"}, {2, u" Unknown"}, {3, u" Direct Mapped"},
      {4, u" 2-way Set-Associative"}, {5, u" 4-way Set-Associative"}, {6, u" Fully Associative"},
      {7, u" 8-way Set-Associative"}, {8, u" 16-way Set-Associative"}, {9, u" 12-way Set-Associative"},
      {10, u" 24-way Set-Associative"}, {11, u" 32-way Set-Associative"}, {12, u" 48-way Set-Associative"},
      {13, u" 64-way Set-Associative"}, {14, u" 20-way Set-Associative"});

// Keys up to 35 are written in decimal and the rest in hexadecimal. The values between 35 and
// 0xA0, and between 0xA4 and 0xFF, have no row and give nullptr. Other is 0xFF here, not 1.
TABLE(mPortConnectorTypes, {0, u" None"}, {1, u" Centronics"}, {2, u" Mini Centronics"}, {3, u" Proprietary"},
      {4, u" DB-25 pin male"}, {5, u" DB-25 pin female"}, {6, u" DB-15 pin male"}, {7, u" DB-15 pin female"},
      {8, u" DB-9 pin male"}, {9, u" DB-9 pin female"}, {10, u" RJ-11"}, {11, u" RJ-45"}, {12, u" 50 Pin MiniSCSI"},
      {13, u" Mini-DIN"}, {14, u" Micro-DIN"}, {15, u" PS/2"}, {16, u" Infrared"}, {17, u" HP-HIL"},
      {18, u" Access Bus (USB)"}, {19, u" SSA SCSI"}, {20, u" Circular DIN-8 male"}, {21, u" Circular DIN-8 female"},
      {22, u" On Board IDE"}, {23, u" On Board Floppy"}, {24, u" 9 Pin Dual Inline (pin 10 cut)"},
      {25, u" 25 Pin Dual Inline (pin 26 cut)"}, {26, u" 50 Pin Dual Inline"}, {27, u" 68 Pin Dual Inline"},
      {28, u" On Board Sound Input from CD-ROM"}, {29, u" Mini-Centronics Type-14"},
      {30, u" Mini-Centronics Type-26"}, {31, u" Mini-jack (headphones)"}, {32, u" BNC"}, {33, u" 1394"},
      {34, u" SAS/SATA Plug Receptacle"}, {35, u" USB Type-C Receptacle"}, {0xA0, u" PC-98"},
      {0xA1, u" PC-98Hireso"}, {0xA2, u" PC-H98"}, {0xA3, u" PC-98Note"}, {0xA4, u" PC-98Full"}, {0xFF, u" Other"});

// Describes what the port does, while mPortConnectorTypes describes the plug; the same number
// means different things in the two, for example 16 is USB here and Infrared there. Other is again
// 0xFF, and 34 to 0x9F have no names.
TABLE(mPortTypes, {0, u" None"}, {1, u" Parallel Port XT/AT Compatible"}, {2, u" Parallel Port PS/2"},
      {3, u" Parallel Port ECP"}, {4, u" Parallel Port EPP"}, {5, u" Parallel Port ECP/EPP"},
      {6, u" Serial Port XT/AT Compatible"}, {7, u" Serial Port 16450 Compatible"},
      {8, u" Serial Port 16550 Compatible"}, {9, u" Serial Port 16550A Compatible"}, {10, u" SCSI Port"},
      {11, u" MIDI Port"}, {12, u" Joy Stick Port"}, {13, u" Keyboard Port"}, {14, u" Mouse Port"},
      {15, u" SSA SCSI"}, {16, u" USB"}, {17, u" FireWire (IEEE P1394)"}, {18, u" PCMCIA Type I"},
      {19, u" PCMCIA Type II"}, {20, u" PCMCIA Type III"}, {21, u" Cardbus"}, {22, u" Access Bus Port"},
      {23, u" SCSI II"}, {24, u" SCSI Wide"}, {25, u" PC-98"}, {26, u" PC-98-Hireso"}, {27, u" PC-H98"},
      {28, u" Video Port"}, {29, u" Audio Port"}, {30, u" Modem Port"}, {31, u" Network Port"}, {32, u" SATA"},
      {33, u" SAS"}, {0xA0, u" 8251 Compatible"}, {0xA1, u" 8251 FIFO Compatible"}, {0xFF, u" Other"});

// Keys stop at 35 and resume at 0xA0. The PCI Express rows from 0xA5 on form three blocks of six:
// a row without a width, then X1, X2, X4, X8 and X16. The blocks start at 0xA5, 0xAB for Gen 2 and
// 0xB1 for Gen 3, so 0xAE is the fourth row of the second block, Gen 2 X4.
TABLE(mSlotTypes, {1, u" Other"}, {2, u" Unknown"}, {3, u" ISA"}, {4, u" MCA"}, {5, u" EISA"}, {6, u" PCI"},
      {7, u" PC Card (PCMCIA)"}, {8, u" VL-VESA"}, {9, u" Proprietary"}, {10, u" Processor Card Slot"},
      {11, u" Proprietary Memory Card Slot"}, {12, u" I/O Riser Card Slot"}, {13, u" NuBus"},
      {14, u" PCI - 66MHz Capable"}, {15, u" AGP"}, {16, u" AGP 2X"}, {17, u" AGP 4X"}, {18, u" PCI-X"},
      {19, u" AGP 8X"}, {20, u" M.2 Socket 1-DP (Mechanical Key A)"}, {21, u" M.2 Socket 1-SD (Mechanical Key E)"},
      {22, u" M.2 Socket 2 (Mechanical Key B)"}, {23, u" M.2 Socket 3 (Mechanical Key M)"},
      {24, u" MXM Type I"}, {25, u" MXM Type II"}, {26, u" MXM Type III (standard connector)"},
      {27, u" MXM Type III (HE connector)"}, {28, u" MXM Type IV"}, {29, u" MXM 3.0 Type A"},
      {30, u" MXM 3.0 Type B"}, {31, u" PCI Express Gen 2 SFF-8639"}, {32, u" PCI Express Gen 3 SFF-8639"},
      {33, u" PCI Express Mini 52-pin (CEM spec. 2.0) with bottom-side keep-outs"},
      {34, u" PCI Express Mini 52-pin (CEM spec. 2.0) without bottom-side keep-outs"},
      {35, u" PCI Express Mini 76-pin (CEM spec. 2.0) Corresponds to Display-Mini card"},
      {0xA0, u" PC-98/C20"}, {0xA1, u" PC-98/C24"}, {0xA2, u" PC-98/E"}, {0xA3, u" PC-98/Local Bus"},
      {0xA4, u" PC-98/Card"}, {0xA5, u" PCI Express"}, {0xA6, u" PCI Express X1"}, {0xA7, u" PCI Express X2"},
      {0xA8, u" PCI Express X4"}, {0xA9, u" PCI Express X8"}, {0xAA, u" PCI Express X16"},
      {0xAB, u" PCI Express Gen 2"}, {0xAC, u" PCI Express Gen 2 X1"}, {0xAD, u" PCI Express Gen 2 X2"},
      {0xAE, u" PCI Express Gen 2 X4"}, {0xAF, u" PCI Express Gen 2 X8"}, {0xB0, u" PCI Express Gen 2 X16"},
      {0xB1, u" PCI Express Gen 3"}, {0xB2, u" PCI Express Gen 3 X1"}, {0xB3, u" PCI Express Gen 3 X2"},
      {0xB4, u" PCI Express Gen 3 X4"}, {0xB5, u" PCI Express Gen 3 X8"}, {0xB6, u" PCI Express Gen 3 X16"});

// Values 3 to 7 are parallel widths in bits and 8 to 14 are lane counts. The code is not the
// count: 8 means x1, 11 means x8 and 13 means x16.
TABLE(mSlotDataBusWidths, {1, u" Other"}, {2, u" Unknown"}, {3, u" 8 bit"}, {4, u" 16 bit"}, {5, u" 32 bit"},
      {6, u" 64 bit"}, {7, u" 128 bit"}, {8, u" 1x or x1"}, {9, u" 2x or x2"}, {10, u" 4x or x4"},
      {11, u" 8x or x8"}, {12, u" 12x or x12"}, {13, u" 16x or x16"}, {14, u" 32x or x32"});

// Available and In use are states in their own right; an undetermined slot reports 2, Unknown, so
// a caller must not take every value other than 4 for a free slot.
TABLE(mSlotUsage, {1, u" Other"}, {2, u" Unknown"}, {3, u" Available"}, {4, u" In use"});

// Gives a class of length only; there is no measurement to derive from the code.
TABLE(mSlotLengths, {1, u" Other"}, {2, u" Unknown"}, {3, u" Short length"}, {4, u" Long Length"});

// Covers the first of two characteristics bytes and names all eight of its bits. Bit 0 says that
// the characteristics are unknown, so it qualifies the whole field instead of adding a feature.
BITS(mSlotCharacteristics1, {0, u" Characteristics Unknown"}, {1, u" Provides 5.0 Volts"},
     {2, u" Provides 3.3 Volts"}, {3, u" Slot's opening is shared with another slot"},
     {4, u" PC Card slot supports PC Card-16"}, {5, u" PC Card slot supports CardBus"},
     {6, u" PC Card slot supports Zoom Video"}, {7, u" PC Card slot supports Modem Ring Resume"});

// Bit numbers start again at 0 for the second byte, so the two bytes must each be paired with
// their own table: bit 1 means hot-plug support here but 5.0 Volts in mSlotCharacteristics1.
BITS(mSlotCharacteristics2, {0, u" PCI slot supports Power Management Enable (PME#) signal"},
     {1, u" Slot supports hot-plug devices"}, {2, u" PCI slot supports SMBus signal"});

// SMBIOS keeps an enabled flag in bit 7 of the device type byte, so the caller has to strip it
// before the lookup: 0x85 is an enabled device of type 5, Ethernet, but 0x85 as a whole fits no
// row.
TABLE(mOnboardDeviceTypes, {1, u" Other"}, {2, u" Unknown"}, {3, u" Video"}, {4, u" SCSI Controller"},
      {5, u" Ethernet"}, {6, u" Token Ring"}, {7, u" Sound"}, {8, u" PATA Controller"}, {9, u" SATA Controller"},
      {10, u" SAS Controller"});

// Single rows and two spans together cover each byte value from 0 to 0xFF, so a one-byte type is
// always named. The second span stops at 0xFE to leave 0xFF for the end marker; if it ran to 0xFF,
// the row after it would never be reached, as the first match wins.
TABLE(mEventLogTypes, {0, u" Reserved."}, {1, u" Single-bit ECC memory error"},
      {2, u" Multi-bit ECC memory error"}, {3, u" Parity memory error"}, {4, u" Bus time-out"},
      {5, u" I/O Channel Check"}, {6, u" Software NMI"}, {7, u" POST Memory Resize"}, {8, u" POST Error"},
      {9, u" PCI Parity Error"}, {0x0A, u" PCI System Error"}, {0x0B, u" CPU Failure"},
      {0x0C, u" EISA FailSafe Timer time-out"}, {0x0D, u" Correctable memory log disabled"},
      {0x0E, u" Logging disabled for a specific Event Type"}, {0x0F, u" Reserved"},
      {0x10, u" System Limit Exceeded"}, {0x11, u" Asynchronous hardware timer expired and issued a system reset"},
      {0x12, u" System configuration information"}, {0x13, u" Hard-disk information"},
      {0x14, u" System reconfigured"}, {0x15, u" Uncorrectable CPU-complex error"},
      {0x16, u" Log Area Reset/Cleared"}, {0x17, u" System boot"}, {RANGE(0x18, 0x7F), u" Unused, available for assignment"},
      {RANGE(0x80, 0xFE), u" Available for system- and OEM-specific assignments"},
      {0xFF, u" End of log"});

// The two spans fill up the byte after 6, so any one-byte format gets a name. The name tells how
// the variable data of a log record is to be read: format 4, for instance, points to the bitmap
// that mPostResultsLow and mPostResultsHigh describe.
TABLE(mEventLogDataFormats, {0, u" None"}, {1, u" Handle"}, {2, u" Multiple-Event"},
      {3, u" Multiple-Event Handle"}, {4, u" POST Results Bitmap"}, {5, u" System Management Type"},
      {6, u" Multiple-Event System Management Type"}, {RANGE(0x07, 0x7F), u" Unused"},
      {RANGE(0x80, 0xFF), u" OEM assigned"});

// First 32-bit half of the POST results bitmap, with a row for each bit, reserved ones included.
// Bit 24 states whether the second half holds valid data, so it has to be checked before
// mPostResultsHigh is applied.
BITS(mPostResultsLow, {0, u" Channel 2 Timer error"}, {1, u" Master PIC (8259 #1) error"},
     {2, u" Slave PIC (8259 #2) error"}, {3, u" CMOS Battery Failure"}, {4, u" CMOS System Options Not Set"},
     {5, u" CMOS Checksum Error"}, {6, u" CMOS Configuration Error"}, {7, u" Mouse and Keyboard Swapped"},
     {8, u" Keyboard Locked"}, {9, u" Keyboard Not Functional"}, {10, u" Keyboard Controller Not Functional"},
     {11, u" CMOS Memory Size Different"}, {12, u" Memory Decreased in Size"}, {13, u" Cache Memory Error"},
     {14, u" Floppy Drive 0 Error"}, {15, u" Floppy Drive 1 Error"}, {16, u" Floppy Controller Failure"},
     {17, u" Number of ATA Drives Reduced Error"}, {18, u" CMOS Time Not Set"}, {19, u" DDC Monitor Configuration Change"},
     {20, u" Reserved, set to 0"}, {21, u" Reserved, set to 0"}, {22, u" Reserved, set to 0"},
     {23, u" Reserved, set to 0"}, {24, u" Second DWORD has valid data"}, {25, u" Reserved, set to 0"},
     {26, u" Reserved, set to 0"}, {27, u" Reserved, set to 0"}, {28, u" Normally 0; available for OEM assignment"},
     {29, u" Normally 0; available for OEM assignment"}, {30, u" Normally 0; available for OEM assignment"},
     {31, u" Normally 0; available for OEM assignment"});

// Second half of the bitmap, numbered from 0 again: bit 7 here is bit 39 of the 64-bit whole. The
// caller therefore passes the second DWORD by itself rather than shifted positions.
BITS(mPostResultsHigh, {0, u" Normally 0; available for OEM assignment"},
     {1, u" Normally 0; available for OEM assignment"}, {2, u" Normally 0; available for OEM assignment"},
     {3, u" Normally 0; available for OEM assignment"}, {4, u" Normally 0; available for OEM assignment"},
     {5, u" Normally 0; available for OEM assignment"}, {6, u" Normally 0; available for OEM assignment"},
     {7, u" PCI Memory Conflict"}, {8, u" PCI I/O Conflict"}, {9, u" PCI IRQ Conflict"},
     {10, u" PNP Memory Conflict"}, {11, u" PNP 32 bit Memory Conflict"}, {12, u" PNP I/O Conflict"},
     {13, u" PNP IRQ Conflict"}, {14, u" PNP DMA Conflict"}, {15, u" Bad PNP Serial ID Checksum"},
     {16, u" Bad PNP Resource Data Checksum"}, {17, u" Static Resource Conflict"}, {18, u" NVRAM Checksum Error"},
     {19, u" System Board Device Resource Conflict"}, {20, u" Primary Output Device Not Found"},
     {21, u" Primary Input Device Not Found"}, {22, u" Primary Boot Device Not Found"},
     {23, u" NVRAM Cleared By Jumper"}, {24, u" NVRAM Data Invalid"}, {25, u" FDC Resource Conflict"},
     {26, u" Primary ATA Controller Resource Conflict"}, {27, u" Secondary ATA Controller Resource Conflict"},
     {28, u" Parallel Port Resource Conflict"}, {29, u" Serial Port 1 Resource Conflict"},
     {30, u" Serial Port 2 Resource Conflict"}, {31, u" Audio Resource Conflict"});

// Spans share one fixed text. Any of 0x20 to 0x27 gives the same fan row with a literal n in it;
// the lookup does not fill in the number, which is the value minus 0x20, so 0x23 is fan 3.
TABLE(mSystemManagementTypes, {0, u" +2.5V Out of range, #2"}, {1, u" +3.3V Out of range"},
      {2, u" +5V Out of range"}, {3, u" -5V Out of range"}, {4, u" +12V Out of range"}, {5, u" -12V Out of range"},
      {RANGE(0x07, 0x0F), u" Reserved for future out-of-range voltage levels"},
      {0x10, u" System board temperature out of range"}, {0x11, u" Processor #1 temperature out of range"},
      {0x12, u" Processor #2 temperature out of range"}, {0x13, u" Processor #3 temperature out of range"},
      {0x14, u" Processor #4 temperature out of range"},
      {RANGE(0x15, 0x1F), u" Reserved for future out-of-range temperatures"},
      {RANGE(0x20, 0x27), u" Fan n (n = 0 to 7) Out of range"},
      {RANGE(0x28, 0x2F), u" Reserved for future assignment via this specification"},
      {0x30, u" Chassis secure switch activated"});

// After 10 the keys jump to 0xA0 for the PC-98 cards. Those four are written in hexadecimal and
// the others in decimal, which matters when a row is added.
TABLE(mArrayLocations, {1, u" Other"}, {2, u" Unknown"}, {3, u" System board or motherboard"},
      {4, u" ISA add-on card"}, {5, u" EISA add-on card"}, {6, u" PCI add-on card"}, {7, u" MCA add-on card"},
      {8, u" PCMCIA add-on card"}, {9, u" Proprietary add-on card"}, {10, u" NuBus"}, {0xA0, u" PC-98/C20 add-on card"},
      {0xA1, u" PC-98/C24 add-on card"}, {0xA2, u" PC-98/E add-on card"}, {0xA3, u" PC-98/Local bus add-on card"});

// Tells what the array serves for, independent of where it sits (mArrayLocations) and how it
// corrects errors (mArrayErrorCorrection); each of the three fields needs its own lookup.
TABLE(mArrayUses, {1, u" Other"}, {2, u" Unknown"}, {3, u" System memory"}, {4, u" Video memory"},
      {5, u" Flash memory"}, {6, u" Non-volatile RAM"}, {7, u" Cache memory"});

// Kept apart from mCacheErrorCorrection because 7, CRC, is named only here.
TABLE(mArrayErrorCorrection, {1, u" Other"}, {2, u" Unknown"}, {3, u" None"}, {4, u" Parity"},
      {5, u" Single-bit ECC"}, {6, u" Multi-bit ECC"}, {7, u" CRC"});

// Describes the package, not the memory technology, which mMemoryTypes names: 9 is DIMM here but
// FLASH there.
TABLE(mMemoryFormFactors, {1, u" Other"}, {2, u" Unknown"}, {3, u" SIMM"}, {4, u" SIP"}, {5, u" Chip"},
      {6, u" DIP"}, {7, u" ZIP"}, {8, u" Proprietary Card"}, {9, u" DIMM"}, {10, u" TSOP"}, {11, u" Row of chips"},
      {12, u" RIMM"}, {13, u" SODIMM"}, {14, u" SRIMM"}, {15, u" FB-DIMM"});

// The keys skip 21 to 23, so DDR3 is 24 and not the next number after DDR2 FB-DIMM at 20. Filling
// the list by position instead of by explicit key would shift each later name.
TABLE(mMemoryTypes, {1, u" Other"}, {2, u" Unknown"}, {3, u" DRAM"}, {4, u" EDRAM"}, {5, u" VRAM"}, {6, u" SRAM"},
      {7, u" RAM"}, {8, u" ROM"}, {9, u" FLASH"}, {10, u" EEPROM"}, {11, u" FEPROM"}, {12, u" EPROM"}, {13, u" CDRAM"},
      {14, u" 3DRAM"}, {15, u" SDRAM"}, {16, u" SGRAM"}, {17, u" RDRAM"}, {18, u" DDR"}, {19, u" DDR2"},
      {20, u" DDR2 FB-DIMM"}, {24, u" DDR3"}, {25, u" FBD2"}, {26, u" DDR4"}, {27, u" LPDDR"}, {28, u" LPDDR2"},
      {29, u" LPDDR3"}, {30, u" LPDDR4"});

// Bit 0 is reserved and has no row. The names go up to bit 14, so a 16-bit read is needed: 0x2080
// sets bits 7 and 13, Synchronous and Registered (Buffered).
BITS(mMemoryTypeDetails, {1, u" Other"}, {2, u" Unknown"}, {3, u" Fast-paged"}, {4, u" Static column"},
     {5, u" Pseudo-static"}, {6, u" RAMBUS"}, {7, u" Synchronous"}, {8, u" CMOS"}, {9, u" EDO"},
     {10, u" Window DRAM"}, {11, u" Cache DRAM"}, {12, u" Non-volatile"}, {13, u" Registered (Buffered)"},
     {14, u" Unbuffered (Unregistered)"});

// Value 3, OK, means that there is no error to report, so getting a name back does not by itself
// show that an error took place.
TABLE(mMemoryErrorTypes, {1, u" Other"}, {2, u" Unknown"}, {3, u" OK"}, {4, u" Bad read"}, {5, u" Parity error"},
      {6, u" Single-bit error"}, {7, u" Double-bit error"}, {8, u" Multi-bit error"}, {9, u" Nibble error"},
      {10, u" Checksum error"}, {11, u" CRC error"}, {12, u" Corrected single-bit error"}, {13, u" Corrected error"},
      {14, u" Uncorrectable error"});

// Says how finely the error could be located, so it has meaning only beside an error type from
// mMemoryErrorTypes.
TABLE(mMemoryErrorGranularities, {1, u" Other"}, {2, u" Unknown"}, {3, u" Device level"},
      {4, u" Memory partition level"});

// Names the access during which the error arose; a partial write has its own value, 5, and is not
// reported as 4.
TABLE(mMemoryErrorOperations, {1, u" Other"}, {2, u" Unknown"}, {3, u" Read"}, {4, u" Write"},
      {5, u" Partial write"});

// Names the device itself. How it is attached is a separate field, looked up in
// mPointingInterfaces.
TABLE(mPointingDeviceTypes, {1, u" Other"}, {2, u" Unknown"}, {3, u" Mouse"}, {4, u" Track Ball"},
      {5, u" Track Point"}, {6, u" Glide Point"}, {7, u" Touch Pad"}, {8, u" Touch Screen"}, {9, u" Optical Sensor"});

// Values 9 to 0x9F have no row. The bus mouse appears three times, as 7 without a connector and as
// 0xA0 and 0xA1 with one, so these are distinct answers and not duplicates.
TABLE(mPointingInterfaces, {1, u" Other"}, {2, u" Unknown"}, {3, u" Serial"}, {4, u" PS/2"}, {5, u" Infrared"},
      {6, u" HP-HIL"}, {7, u" Bus mouse"}, {8, u" ADB (Apple Desktop Bus)"}, {0xA0, u" Bus mouse DB-9"},
      {0xA1, u" Bus mouse micro-DIN"}, {0xA2, u" USB"});

// A plain enumeration: 6, Lithium-ion, and 8, Lithium Polymer, are not adjacent, so a test for
// lithium cells cannot be written as a range.
TABLE(mBatteryChemistries, {1, u" Other"}, {2, u" Unknown"}, {3, u" Lead Acid"}, {4, u" Nickel Cadmium"},
      {5, u" Nickel metal hydride"}, {6, u" Lithium-ion"}, {7, u" Zinc air"}, {8, u" Lithium Polymer"});

// SMBIOS packs a probe's state into the top three bits of a byte and its location into the lower
// five. The caller shifts the state down before the lookup: 0x67 gives 3, OK.
TABLE(mProbeStates, {1, u" Other"}, {2, u" Unknown"}, {3, u" OK"}, {4, u" Non-critical"}, {5, u" Critical"},
      {6, u" Non-recoverable"});

// Takes the lower five bits of the byte whose upper part goes to mProbeStates. With 0x67 the
// location is 7, Motherboard; the unsplit byte would fit no row.
TABLE(mProbeLocations, {1, u" Other"}, {2, u" Unknown"}, {3, u" Processor"}, {4, u" Disk"},
      {5, u" Peripheral Bay"}, {6, u" System Management Module"}, {7, u" Motherboard"}, {8, u" Memory Module"},
      {9, u" Processor Module"}, {10, u" Power Unit"}, {11, u" Add-in Card"});

// The last two keys are hexadecimal, 16 and 17 in decimal, so 10 to 15 have no name. The type
// shares its byte with a three-bit state above it: 0x63 splits into state 3 and type 3, Fan.
TABLE(mCoolingDeviceTypes, {1, u" Other"}, {2, u" Unknown"}, {3, u" Fan"}, {4, u" Centrifugal Blower"},
      {5, u" Chip Fan"}, {6, u" Cabinet Fan"}, {7, u" Power Supply Fan"}, {8, u" Heat Pipe"},
      {9, u" Integrated Refrigeration"}, {0x10, u" Active Cooling"}, {0x11, u" Passive Cooling"});

// From 3 on, the values name particular monitoring chips rather than classes of device, so a chip
// that is not listed can only show up as Other or Unknown.
TABLE(mManagementDeviceTypes, {1, u" Other"}, {2, u" Unknown"}, {3, u" National Semiconductor LM75"},
      {4, u" National Semiconductor LM78"}, {5, u" National Semiconductor LM79"}, {6, u" National Semiconductor LM80"},
      {7, u" National Semiconductor LM81"}, {8, u" Analog Devices ADM9240"}, {9, u" Dallas Semiconductor DS1780"},
      {10, u" Maxim 1617"}, {11, u" Genesys GL518SM"}, {12, u" Winbond W83781D"}, {13, u" Holtek HT82H791"});

// The name tells how the device's address is to be understood: the same number is a different
// place as an I/O port, a memory address or an SM Bus address.
TABLE(mManagementAddressTypes, {1, u" Other"}, {2, u" Unknown"}, {3, u" I/O Port"}, {4, u" Memory"},
      {5, u" SM Bus"});

TABLE(mMemoryChannelTypes, {1, u" Other"}, {2, u" Unknown"}, {3, u" RamBus"}, {4, u" SyncLink"});

// The closing span runs to 0xFF, so each one-byte value has a name and nullptr can result only
// from a wider value.
TABLE(mBmcInterfaceTypes, {0, u" Unknown"}, {1, u" KCS: Keyboard Controller Style"},
      {2, u" SMIC: Server Management Interface Chip"}, {3, u" BT: Block Transfer"},
      {RANGE(0x04, 0xFF), u" Reserved for future assignment by this specification"});

// The span starts at 0, which the Low below High test allows: the key is 0x3F00, split into 0 and
// 0x3F. The values 0x41 to 0xEF and 0xF1 to 0xFF have no row and give nullptr.
TABLE(mHostInterfaceTypes, {RANGE(0x00, 0x3F), u" MCTP Host Interfaces"}, {0x40, u" Network Host Interface"},
      {0xF0, u" OEM defined"});

namespace {

// Names of processor families, by the value of the family field (values from 0x100 are
// only in the 16-bit Processor Family 2 field).
const SMBIOS_VALUE_NAME mProcessorFamilies[] = {
  {0x01, u"Other"}, {0x02, u"Unknown"}, {0x03, u"8086"}, {0x04, u"80286"}, {0x05, u"Intel386(TM) processor"},
  {0x06, u"Intel486(TM) processor"}, {0x07, u"8087"}, {0x08, u"80287"}, {0x09, u"80387"}, {0x0A, u"80487"},
  {0x0B, u"Pentium(R) processor Family"}, {0x0C, u"Pentium(R) Pro processor"}, {0x0D, u"Pentium(R) II processor"},
  {0x0E, u"Pentium(R) processor with MMX(TM) technology"}, {0x0F, u"Celeron(TM) processor"},
  {0x10, u"Pentium(R) II Xeon(TM) processor"}, {0x11, u"Pentium(R) III processor"}, {0x12, u"M1 Family"},
  {0x13, u"M2 Family"}, {0x14, u"Intel(R) Celeron(R) M processor"}, {0x15, u"Intel(R) Pentium(R) 4 HT processor"},
  {0x18, u"AMD Duron(TM) Processor Family"}, {0x19, u"K5 Family"}, {0x1A, u"K6 Family"}, {0x1B, u"K6-2"},
  {0x1C, u"K6-3"}, {0x1D, u"AMD Athlon(TM) Processor Family"}, {0x1E, u"AMD29000 Family"}, {0x1F, u"K6-2+"},
  {0x20, u"Power PC Family"}, {0x21, u"Power PC 601"}, {0x22, u"Power PC 603"}, {0x23, u"Power PC 603+"},
  {0x24, u"Power PC 604"}, {0x25, u"Power PC 620"}, {0x26, u"Power PC x704"}, {0x27, u"Power PC 750"},
  {0x28, u"Intel(R) Core(TM) Duo processor"}, {0x29, u"Intel(R) Core(TM) Duo mobile processor"},
  {0x2A, u"Intel(R) Core(TM) Solo mobile processor"}, {0x2B, u"Intel(R) Atom(TM) processor"},
  {0x2C, u"Intel(R) Core(TM) M processor"}, {0x2D, u"Intel(R) Core(TM) m3 processor"},
  {0x2E, u"Intel(R) Core(TM) m5 processor"}, {0x2F, u"Intel(R) Core(TM) m7 processor"},
  {0x30, u"Alpha Family"}, {0x31, u"Alpha 21064"}, {0x32, u"Alpha 21066"}, {0x33, u"Alpha 21164"},
  {0x34, u"Alpha 21164PC"}, {0x35, u"Alpha 21164a"}, {0x36, u"Alpha 21264"}, {0x37, u"Alpha 21364"},
  {0x40, u"MIPS Family"}, {0x41, u"MIPS R4000"}, {0x42, u"MIPS R4200"}, {0x43, u"MIPS R4400"},
  {0x44, u"MIPS R4600"}, {0x45, u"MIPS R10000"}, {0x50, u"SPARC Family"}, {0x51, u"SuperSPARC"},
  {0x52, u"microSPARC II"}, {0x53, u"microSPARC IIep"}, {0x54, u"UltraSPARC"}, {0x55, u"UltraSPARC II"},
  {0x56, u"UltraSPARC IIi"}, {0x57, u"UltraSPARC III"}, {0x58, u"UltraSPARC IIIi"}, {0x60, u"68040 Family"},
  {0x61, u"68xxx"}, {0x62, u"68000"}, {0x63, u"68010"}, {0x64, u"68020"}, {0x65, u"68030"}, {0x70, u"Hobbit Family"},
  {0x78, u"Crusoe(TM) TM5000 Family"}, {0x79, u"Crusoe(TM) TM3000 Family"}, {0x7A, u"Efficeon(TM) TM8000 Family"},
  {0x80, u"Weitek"}, {0x82, u"Itanium(TM) processor"}, {0x83, u"AMD Athlon(TM) 64 Processor Family"},
  {0x84, u"AMD Opteron(TM) Processor Family"}, {0x85, u"AMD Sempron(TM) Processor Family"},
  {0x86, u"AMD Turion(TM) 64 Mobile Technology"}, {0x87, u"Dual-Core AMD Opteron(TM) Processor Family"},
  {0x88, u"AMD Athlon(TM) 64 X2 Dual-Core Processor Family"}, {0x89, u"AMD Turion(TM) 64 X2 Mobile Technology"},
  {0x8A, u"Quad-Core AMD Opteron(TM) Processor Family"}, {0x8B, u"Third-Generation AMD Opteron(TM) Processor Family"},
  {0x8C, u"AMD Phenom(TM) FX Quad-Core Processor Family"}, {0x8D, u"AMD Phenom(TM) X4 Quad-Core Processor Family"},
  {0x8E, u"AMD Phenom(TM) X2 Dual-Core Processor Family"}, {0x8F, u"AMD Athlon(TM) X2 Dual-Core Processor Family"},
  {0x90, u"PA-RISC Family"}, {0x91, u"PA-RISC 8500"}, {0x92, u"PA-RISC 8000"}, {0x93, u"PA-RISC 7300LC"},
  {0x94, u"PA-RISC 7200"}, {0x95, u"PA-RISC 7100LC"}, {0x96, u"PA-RISC 7100"}, {0xA0, u"V30 Family"},
  {0xB0, u"Pentium(R) III Xeon(TM) processor"}, {0xB1, u"Pentium(R) III Processor with Intel(R) SpeedStep(TM) Technology"},
  {0xB2, u"Pentium(R) 4 Processor"}, {0xB3, u"Intel(R) Xeon(TM)"}, {0xB4, u"AS400 Family"},
  {0xB5, u"Intel(R) Xeon(TM) processor MP"}, {0xB6, u"AMD Athlon(TM) XP Processor Family"},
  {0xB7, u"AMD Athlon(TM) MP Processor Family"}, {0xB8, u"Intel(R) Itanium(R) 2 processor"},
  {0xB9, u"Intel(R) Pentium(R) M processor"}, {0xBA, u"Intel(R) Celeron(R) D processor"},
  {0xBB, u"Intel(R) Pentium(R) D processor"}, {0xBC, u"Intel(R) Pentium(R) Processor Extreme Edition"},
  {0xBD, u"Intel(R) Core(TM) Solo Processor"}, {0xBF, u"Intel(R) Core(TM) 2 Duo Processor"},
  {0xC0, u"Intel(R) Core(TM) 2 Solo processor"}, {0xC1, u"Intel(R) Core(TM) 2 Extreme processor"},
  {0xC2, u"Intel(R) Core(TM) 2 Quad processor"}, {0xC3, u"Intel(R) Core(TM) 2 Extreme mobile processor"},
  {0xC4, u"Intel(R) Core(TM) 2 Duo mobile processor"}, {0xC5, u"Intel(R) Core(TM) 2 Solo mobile processor"},
  {0xC6, u"Intel(R) Core(TM) i7 processor"}, {0xC7, u"Dual-Core Intel(R) Celeron(R) processor"},
  {0xC8, u"IBM390 Family"}, {0xC9, u"G4"}, {0xCA, u"G5"}, {0xCB, u"ESA/390 G6"}, {0xCC, u"z/Architecture base"},
  {0xCD, u"Intel(R) Core(TM) i5 processor"}, {0xCE, u"Intel(R) Core(TM) i3 processor"},
  {0xCF, u"Intel(R) Core(TM) i9 processor"}, {0xD2, u"VIA C7(TM)-M Processor Family"},
  {0xD3, u"VIA C7(TM)-D Processor Family"}, {0xD4, u"VIA C7(TM) Processor Family"},
  {0xD5, u"VIA Eden(TM) Processor Family"}, {0xD6, u"Multi-Core Intel(R) Xeon(R) processor"},
  {0xE6, u"Embedded AMD Opteron(TM) Quad-Core Processor Family"}, {0xE7, u"AMD Phenom(TM) Triple-Core Processor Family"},
  {0xFA, u"i860"}, {0xFB, u"i960"}, {0xFE, u"Indicator to obtain the processor family from the Processor Family 2 field"},
  {0x100, u"ARMv7"}, {0x101, u"ARMv8"}, {0x102, u"ARMv9"}, {0x104, u"SH-3"}, {0x105, u"SH-4"}, {0x118, u"ARM"},
  {0x119, u"StrongARM"}, {0x12C, u"6x86"}, {0x12D, u"MediaGX"}, {0x12E, u"MII"}, {0x140, u"WinChip"},
  {0x15E, u"DSP"}, {0x1F4, u"Video Processor"}, {0x200, u"RISC-V RV32"}, {0x201, u"RISC-V RV64"},
  {0x202, u"RISC-V RV128"},
};

}  // namespace

// Accepts either the one-byte family or the 16-bit Processor Family 2 value. For 0xFE the result
// is only a text that points to the second field, so the caller should test for 0xFE and pass that
// field instead. The names have no leading blank. Values in the gaps, such as 0x16 or 0xBE, give
// nullptr.
const CHAR16 *FindProcessorFamilyName(UINT16 Family) {
  for (const SMBIOS_VALUE_NAME &Row : mProcessorFamilies) {
    // Compares the full 16-bit key, with no splitting into a span. Under the rule in
    // FindSmbiosValueName, key 0x100 would have Low 0 and High 1 and so match 0 and 1 but not
    // 0x100, which would lose ARMv7; 0x200 and 0x201 would fail in the same way. RANGE rows
    // therefore cannot be used in this list.
    if (Row.Key == Family) {
      return Row.Name;
    }
  }
  return nullptr;
}
