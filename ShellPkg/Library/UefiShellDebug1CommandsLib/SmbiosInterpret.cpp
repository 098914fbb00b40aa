// The SMBIOS viewer's interpretation of one structure, field by field (DMTF DSP0134): every
// field is read through a STRUCTURE_VIEW, which shows it only when it lies inside the
// formatted area, so a short or damaged structure shows less, never bytes beyond itself.
#include <IndustryStandard/SmBios.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PoolBuffer.h>
#include <Library/UefiBootServicesTableLib.h>

#include "Debug1CommandsStrings.h"
#include "SmbiosValueNames.h"
#include "SmbiosView.h"
#include "UefiShellDebug1CommandsLib.h"

namespace {

// The width of names cut from the value tables.
constexpr UINTN mNameColumns = 65;

// Names go through "%s" as data, so a percent sign inside one is printed as it stands and never
// read as a format of its own.
VOID Text(const CHAR16 *Format) { (void)PrintFormatAt(-1, -1, u"%s", Format); }  // output errors are not the command's

// One structure and what may be read of it.
struct STRUCTURE_VIEW {
  // Borrowed, not owned: the structure must stay in memory for as long as the view is used. Bytes
  // 0 to 3 are the header (type, length, handle).
  const UINT8 *Bytes;
  // Bounds the search for strings, which lie after the formatted area; Has does not look at it.
  UINTN Size;            // formatted area, strings and double NUL
  // The limit Has tests against. It comes from the structure itself, so offsets beyond it belong
  // to strings or to whatever follows them.
  UINT8 Length;          // the formatted area
  SMBIOS_VERSION Version;

  // The bounds test behind the field readers. With a Length of 24, Has(22, 2) holds because 24 <=
  // 24, while Has(23, 2) fails. The sum is made in UINTN, so a large computed offset is compared
  // in full and not cut to a byte.
  BOOLEAN Has(UINTN Offset, UINTN Width) const { return Offset + Width <= Length; }
  // Tells whether the table's version defines a field. It says nothing of the structure's length,
  // so a field that came with a later version needs this test and Has as well.
  BOOLEAN Since(UINT8 Major, UINT8 Minor) const { return SmbiosVersionAtLeast(Version, Major, Minor); }
  // The little-endian value of Width bytes at Offset (the caller checked Has).
  UINT64 Value(UINTN Offset, UINTN Width) const {
    // Built byte by byte, so the field may start at an odd address. Width must not exceed 8, or
    // the high bytes are shifted out.
    UINT64 Result = 0;
    // Runs from the last byte down to the first, as the highest byte must enter first: the bytes
    // 34 12 give 0x12, then 0x1234.
    for (UINTN Index = Width; Index > 0; Index--) {
      Result = (Result << 8) | Bytes[Offset + Index - 1];
    }
    // A narrow field comes back zero-extended, so signed fields are not sign-extended here.
    return Result;
  }
  // Unchecked like Value: a caller must have made sure, by Has on this offset or on a later one,
  // that the byte is inside.
  UINT8 Byte(UINTN Offset) const { return Bytes[Offset]; }
  // Turns the number of a string into its text. The number comes from the formatted area, the text
  // from the strings behind it.
  const CHAR8 *String(UINT8 Number) const {
    const CHAR8 *Found = SmbiosStructureString(Bytes, Size, Number);
    // A failed lookup becomes empty text, so the "%a" formats get a valid pointer whatever number
    // the structure holds.
    return Found != nullptr ? Found : "";
  }
};

// "Name: text" of the string whose number is at Offset.
VOID ShowString(const STRUCTURE_VIEW &View, const CHAR8 *Name, UINTN Offset) {
  // A field outside the formatted area drops the whole line; a field that is there but has no
  // matching string still prints its name, with nothing after it.
  if (View.Has(Offset, 1)) {
    (void)PrintFormatAt(-1, -1, u"%a: %a\n", Name, View.String(View.Byte(Offset)));  // as above
  }
}

// Value returns 64 bits for every width, which is what "%ld" takes, so one format serves one-,
// two- and four-byte fields.
VOID ShowDecimal(const STRUCTURE_VIEW &View, const CHAR8 *Name, UINTN Offset, UINTN Width = 1) {
  if (View.Has(Offset, Width)) {
    (void)PrintFormatAt(-1, -1, u"%a: %ld\n", Name, View.Value(Offset, Width));  // as above
  }
}

// Prints the field raw, without units or decoding. Width has to be at most 4, or exactly 8: the
// branch for other widths cuts the value to 32 bits.
VOID ShowHex(const STRUCTURE_VIEW &View, const CHAR8 *Name, UINTN Offset, UINTN Width = 1) {
  if (View.Has(Offset, Width)) {
    (void)PrintFormatAt(-1, -1, Width == 8 ? u"%a: 0x%lx\n" : u"%a: 0x%x\n", Name,
                        Width == 8 ? View.Value(Offset, Width) : UINT32(View.Value(Offset, Width)));  // as above
  }
}

// All or nothing: if the Count bytes do not all fit in the formatted area, no part of them is
// dumped. A Count of 0 at an offset inside still prints the headings.
VOID ShowDump(const STRUCTURE_VIEW &View, const CHAR8 *Name, UINTN Offset, UINTN Count) {
  if (View.Has(Offset, Count)) {
    Debug1Print(STR_SMBIOSVIEW_DUMP);
    (void)PrintFormatAt(-1, -1, u"%a", Name);  // as above
    Debug1Print(STR_SMBIOSVIEW_DUMP_SIZE, UINT32(Count));
    (void)PrintHexDump(0, 0, Count, View.Bytes + Offset);  // as above
  }
}

// A name of a value table, cut to its column; "Undefined Value" when the table has none.
VOID ShowValueName(const SMBIOS_VALUE_TABLE &Table, UINT32 Value) {
  // The callers have already printed a label, so each way out of here has to put something after
  // it.
  const CHAR16 *Name = FindSmbiosValueName(Table, Value);
  if (Name == nullptr) {
    Text(u"Undefined Value\n");
    // Must leave before StrLen, which needs a real string.
    return;
  }
  const UINTN Length = StrLen(Name);
  (void)PrintFormatAt(-1, -1, u"%.*s", MIN(Length, mNameColumns), Name);  // as above
  // The newline is added to names shorter than 65 characters: one of 20 gets it, one cut at 65
  // does not.
  if (Length < mNameColumns) {
    Text(u"\n");
  }
}

// Prints the names of the set bits on one line, separated by bars. Value is used up on the way:
// each named bit is cleared, and what is left at the end is what the table has no name for.
VOID ShowBitNames(const SMBIOS_BIT_TABLE &Table, UINT32 Value) {
  BOOLEAN Printed = FALSE;
  for (UINTN Index = 0; Index < Table.Count; Index++) {
    // The row holds a bit number, not a mask. It must be below 32 for this shift to be defined.
    const UINT32 Bit = 1u << Table.Rows[Index].Bit;
    if ((Value & Bit) != 0) {
      // The separator goes before a name, and not before the first, so the line never ends in a
      // bar.
      Text(Printed ? u" | " : u"");
      Text(Table.Rows[Index].Name);
      // With a table that names bits 0 and 1, a Value of 0x05 prints the name of bit 0 and leaves
      // 0x04 for the reserved-bits message below.
      Value &= ~Bit;
      Printed = TRUE;
    }
  }
  // Means that no named bit was set, not that Value was 0: with unnamed bits alone, this message
  // and the next are both printed.
  if (!Printed) {
    Debug1Print(STR_SMBIOSVIEW_NO_INFO);
  }
  if (Value != 0) {
    Debug1Print(STR_SMBIOSVIEW_RESERVED_BITS, Value);
  }
  Text(u"\n");
}

// A label and the name of the field's value (the bits in Mask, shifted down).
VOID ShowEnum(const STRUCTURE_VIEW &View, EFI_STRING_ID Label, UINTN Offset, const SMBIOS_VALUE_TABLE &Table,
              UINT8 Mask = 0xFF, UINT8 Shift = 0) {
  // The test covers the label too, so a field that is not there leaves no label without a value.
  if (View.Has(Offset, 1)) {
    Debug1Print(Label);
    // Mask is applied before Shift, so it is given in the byte's own positions: mask 0xE0 with
    // shift 5 picks the top three bits. The defaults pass the byte unchanged.
    ShowValueName(Table, (View.Byte(Offset) & Mask) >> Shift);
  }
}

// The multi-bit counterpart of ShowEnum. ShowBitNames works on 32 bits, so Width must be 4 at most
// for no bit to be lost.
VOID ShowBits(const STRUCTURE_VIEW &View, EFI_STRING_ID Label, UINTN Offset, UINTN Width,
              const SMBIOS_BIT_TABLE &Table) {
  if (View.Has(Offset, Width)) {
    Debug1Print(Label);
    ShowBitNames(Table, UINT32(View.Value(Offset, Width)));
  }
}

// One of Ids by the value (Ids[Value]; the last for any value beyond them).
VOID ShowChoice(UINTN Value, const EFI_STRING_ID *Ids, UINTN Count) { Debug1Print(Ids[MIN(Value, Count - 1)]); }

// Prints two labels: the one passed in says which state this is, and ShowEnum then adds the common
// status label with the value.
VOID ShowChassisStatus(const STRUCTURE_VIEW &View, EFI_STRING_ID Label, UINTN Offset) {
  // ShowEnum repeats this test on the same byte. It is needed here as well, or the first label
  // would be printed for a field that is not there.
  if (View.Has(Offset, 1)) {
    Debug1Print(Label);
    ShowEnum(View, STR_SMBIOSVIEW_CHASSIS_STATUS, Offset, mChassisStates);
  }
}

// Memory module sizes: 2 to the power of bits 6:0 in MB, with three special values.
VOID ShowMemoryModuleSize(UINT8 Size) {
  // Size packs two things: bits 6:0 are the power or a special value, bit 7 the bank flag. 0x85
  // gives power 5, so 32 MB, and double bank.
  Debug1Print(STR_SMBIOSVIEW_MEMORY_SIZE);
  const UINT8 Power = Size & 0x7F;
  // These three have to be taken out first; otherwise they would be reported below as powers out
  // of range.
  if (Power == 0x7D || Power == 0x7E || Power == 0x7F) {
    Debug1Print(Power == 0x7D ? STR_SMBIOSVIEW_SIZE_NOT_DETERMINABLE
                              : Power == 0x7E ? STR_SMBIOSVIEW_SIZE_NOT_ENABLED : STR_SMBIOSVIEW_SIZE_NOT_INSTALLED);
  } else if (Power < 32) {
    // The limit of 32 keeps the shift defined: 31 is the largest power that a UINT32 can hold.
    Debug1Print(STR_SMBIOSVIEW_SIZE_MB, UINT32(1) << Power);
  } else {
    Debug1Print(STR_SMBIOSVIEW_SIZE_OUT_OF_RANGE, UINT32(Power));
  }
  // Printed whatever the size turned out to be, special values included.
  Debug1Print((Size & 0x80) != 0 ? STR_SMBIOSVIEW_DOUBLE_BANK : STR_SMBIOSVIEW_SINGLE_BANK);
}

// Sorts a 32-bit type by range. The top bit is tested first and decides alone; then 0 to 0x30 are
// looked up by name and 0x10000 to 0x1FFFF refer to a probe. The gaps, such as 0x31 to 0xFFFF, are
// reserved.
VOID ShowSystemManagementType(UINT32 Type) {
  Debug1Print(STR_SMBIOSVIEW_SYSTEM_MANAGEMENT_TYPES);
  if ((Type & 0x80000000) != 0) {
    Debug1Print(STR_SMBIOSVIEW_OEM_ASSIGNED);
  } else if (Type <= 0x30) {
    ShowValueName(mSystemManagementTypes, Type);
  } else if (Type >= 0x10000 && Type <= 0x1FFFF) {
    Debug1Print(STR_SMBIOSVIEW_PROBE_HANDLE);
  } else {
    Debug1Print(STR_SMBIOSVIEW_RESERVED_TYPE);
  }
}

// ---- Types -------------------------------------------------------------------------------------

VOID ShowBios(const STRUCTURE_VIEW &View) {
  // Offsets here and in the functions below count from the start of the structure. The four header
  // bytes come first, so a type's own fields begin at 4.
  ShowString(View, "Vendor", 4);
  ShowString(View, "BiosVersion", 5);
  ShowHex(View, "BiosSegment", 6, 2);
  ShowString(View, "BiosReleaseDate", 8);
  if (View.Has(9, 1)) {
    // The byte holds the number of 64 KB blocks less one: 0x0F gives 16 * 64 = 1024. It is widened
    // first, and the largest byte, 0xFF, gives 16384.
    Debug1Print(STR_SMBIOSVIEW_BIOS_SIZE, (UINT32(View.Byte(9)) + 1) * 64);
  }
  if (View.Has(10, 8)) {
    Debug1Print(STR_SMBIOSVIEW_BIOS_CHARACTERISTICS);
    const UINT64 Characteristics = View.Value(10, 8);
    // Bits 0 to 31 are named one by one. The upper half is covered by the two fixed lines after
    // the loop, whatever its bits are.
    for (UINTN Bit = 0; Bit < 32; Bit++) {
      if ((Characteristics & (UINT64(1) << Bit)) != 0) {
        // The string identifiers must stay consecutive: the text for bit n is n places after the
        // label, so bit 4 uses label + 4. Bits 0 and 1 do not follow this rule and share the
        // reserved-bit text.
        Debug1Print(Bit < 2 ? STR_SMBIOSVIEW_RESERVED_BIT : EFI_STRING_ID(STR_SMBIOSVIEW_BIOS_CHARACTERISTICS + Bit));
      }
    }
    Debug1Print(STR_SMBIOSVIEW_BIOS_VENDOR_BITS);
    Debug1Print(STR_SMBIOSVIEW_SYSTEM_VENDOR_BITS);
  }
  if (View.Has(18, 1)) {
    Debug1Print(STR_SMBIOSVIEW_BIOS_EXTENSION_1);
    for (UINTN Bit = 0; Bit < 8; Bit++) {
      if ((View.Byte(18) & (1u << Bit)) != 0) {
        // Here the text for bit 0 comes directly after the label, hence the extra 1: bit 3 uses
        // label + 4. Reordering or inserting strings would shift the names.
        Debug1Print(EFI_STRING_ID(STR_SMBIOSVIEW_BIOS_EXTENSION_1 + 1 + Bit));
      }
    }
  }
  if (View.Has(19, 1)) {
    Debug1Print(STR_SMBIOSVIEW_BIOS_EXTENSION_2);
    const UINT8 Byte = View.Byte(19);
    // How many low bits have a meaning depends on the version. The newest is tested first, because
    // a version of 2.7 or later also passes the test for 2.4.
    const UINTN Known = View.Since(2, 7) ? 5 : View.Since(2, 4) ? 3 : 2;
    for (UINTN Bit = 0; Bit < Known; Bit++) {
      if ((Byte & (1u << Bit)) != 0) {
        Debug1Print(EFI_STRING_ID(STR_SMBIOSVIEW_BIOS_EXTENSION_2 + 1 + Bit));
      }
    }
    // Known doubles as the number of the first reserved bit: with three known bits, 0 to 2, the
    // message gets 3.
    Debug1Print(STR_SMBIOSVIEW_BITS_RESERVED_FROM, UINT32(Known));
  }
  // The version decides whether these offsets mean releases at all; the bounds test inside
  // ShowDecimal then drops those that a short structure does not reach.
  if (View.Since(2, 4)) {
    ShowDecimal(View, "SystemBiosMajorRelease", 20);
    ShowDecimal(View, "SystemBiosMinorRelease", 21);
    ShowDecimal(View, "EmbeddedControllerFirmwareMajorRelease", 22);
    ShowDecimal(View, "EmbeddedControllerFirmwareMinorRelease", 23);
  }
  if (View.Since(3, 1) && View.Has(24, 2)) {
    const UINT32 Size = UINT32(View.Value(24, 2));
    // The low 14 bits are the size and the top two its unit: 0x0020 shows 32 MB, 0x4010 shows 16
    // GB.
    Debug1Print(STR_SMBIOSVIEW_EXTENDED_BIOS_SIZE, Size & 0x3FFF, (Size >> 14) == 0 ? u"MB" : u"GB");
  }
}

VOID ShowSystem(const STRUCTURE_VIEW &View) {
  ShowString(View, "Manufacturer", 4);
  ShowString(View, "ProductName", 5);
  ShowString(View, "Version", 6);
  ShowString(View, "SerialNumber", 7);
  // Shown as 16 raw bytes in memory order, not in the usual grouped text form of a UUID.
  ShowDump(View, "Uuid", 8, 16);
  ShowEnum(View, STR_SMBIOSVIEW_WAKEUP_TYPE, 24, mWakeupTypes);
  if (View.Since(2, 4)) {
    ShowString(View, "SKUNumber", 25);
    ShowString(View, "Family", 26);
  }
}

VOID ShowBaseBoard(const STRUCTURE_VIEW &View) {
  ShowString(View, "Manufacturer", 4);
  ShowString(View, "ProductName", 5);
  ShowString(View, "Version", 6);
  ShowString(View, "SerialNumber", 7);
  ShowString(View, "AssetTag", 8);
  // A one-byte set of flags, so several names may appear, unlike the board type below, which is
  // one value.
  ShowBits(View, STR_SMBIOSVIEW_BOARD_FEATURES, 9, 1, mBoardFeatures);
  ShowString(View, "LocationInChassis", 10);
  ShowHex(View, "ChassisHandle", 11, 2);
  ShowEnum(View, STR_SMBIOSVIEW_BOARD_TYPE, 13, mBoardTypes);
}

VOID ShowChassis(const STRUCTURE_VIEW &View) {
  ShowString(View, "Manufacturer", 4);
  // Prints the whole byte, lock bit included, so this number can be 128 more than the type named
  // next: 0x83 shows 131 here, then the name of type 3 and the lock line.
  ShowDecimal(View, "Type", 5);
  if (View.Has(5, 1)) {
    // Bit 7 is the lock flag and must be masked off, or a chassis with a lock would not be found
    // in the table.
    ShowEnum(View, STR_SMBIOSVIEW_CHASSIS_TYPE, 5, mChassisTypes, 0x7F);
    if ((View.Byte(5) & 0x80) != 0) {
      Debug1Print(STR_SMBIOSVIEW_CHASSIS_LOCK);
    }
  }
  ShowString(View, "Version", 6);
  ShowString(View, "SerialNumber", 7);
  ShowString(View, "AssetTag", 8);
  ShowChassisStatus(View, STR_SMBIOSVIEW_BOOTUP_STATE, 9);
  ShowChassisStatus(View, STR_SMBIOSVIEW_POWER_SUPPLY_STATE, 10);
  ShowChassisStatus(View, STR_SMBIOSVIEW_THERMAL_STATE, 11);
  if (View.Has(12, 1)) {
    // The same two-label form as ShowChassisStatus, written out because it uses another table and
    // another second label.
    Debug1Print(STR_SMBIOSVIEW_SECURITY_STATUS);
    ShowEnum(View, STR_SMBIOSVIEW_CHASSIS_SECURITY, 12, mChassisSecurity);
  }
  if (View.Since(2, 3)) {
    ShowDump(View, "OemDefined", 13, 4);
    ShowDecimal(View, "Height", 17);
    ShowDecimal(View, "NumberofPowerCords", 18);
  }
  // The SKU number follows the contained elements.
  if (View.Since(2, 7) && View.Has(19, 2)) {
    // Byte 19 is the number of elements and byte 20 the size of each: two elements of three bytes
    // put the field at 21 + 6 = 27. The largest product still fits easily in UINTN, and ShowString
    // refuses an offset beyond the structure.
    const UINTN At = 21 + UINTN(View.Byte(19)) * View.Byte(20);
    ShowString(View, "SKUNumber", At);
  }
}

// Bit 7 chooses between two encodings: set, the other bits are one voltage as a number; clear,
// each of them is a flag.
VOID ShowProcessorVoltage(UINT8 Voltage) {
  Debug1Print(STR_SMBIOSVIEW_PROCESSOR_VOLTAGE);
  if ((Voltage & 0x80) != 0) {
    // For 0x8C the message gets 12, which stands for 1.2 V, as the field counts tenths of a volt.
    Debug1Print(STR_SMBIOSVIEW_CURRENT_VOLTAGE, UINT32(Voltage - 0x80));
    return;
  }
  static constexpr EFI_STRING_ID Bits[] = {STR_SMBIOSVIEW_VOLTAGE_5, STR_SMBIOSVIEW_VOLTAGE_3_3,
                                           STR_SMBIOSVIEW_VOLTAGE_2_9, STR_SMBIOSVIEW_BIT_3, STR_SMBIOSVIEW_BIT_4,
                                           STR_SMBIOSVIEW_BIT_5, STR_SMBIOSVIEW_BIT_6};
  // Several flags may be set, and each prints its own line: 0x06 shows the texts for 3.3 and 2.9.
  // Bits is indexed by bit number, so its order matters.
  for (UINTN Bit = 0; Bit < ARRAY_SIZE(Bits); Bit++) {
    if ((Voltage & (1u << Bit)) != 0) {
      Debug1Print(Bits[Bit]);
    }
  }
}

VOID ShowProcessorStatus(UINT8 Status) {
  Debug1Print(STR_SMBIOSVIEW_PROCESSOR_STATUS);
  // Ordered from the highest bit down, because the loop stops at the first one it finds set: 0x28
  // reports bit 5 and not bit 3.
  static constexpr struct {
    UINT8 Bit;
    EFI_STRING_ID Id;
  } Reserved[] = {{7, STR_SMBIOSVIEW_BIT_7}, {5, STR_SMBIOSVIEW_BIT_5}, {4, STR_SMBIOSVIEW_BIT_4},
                  {3, STR_SMBIOSVIEW_BIT_3}};
  for (const auto &Each : Reserved) {
    if ((Status & (1u << Each.Bit)) != 0) {
      Debug1Print(Each.Id);
      break;
    }
  }
  Debug1Print((Status & 0x40) != 0 ? STR_SMBIOSVIEW_SOCKET_POPULATED : STR_SMBIOSVIEW_SOCKET_UNPOPULATED);
  static constexpr EFI_STRING_ID States[] = {STR_SMBIOSVIEW_UNKNOWN,          STR_SMBIOSVIEW_CPU_ENABLED,
                                             STR_SMBIOSVIEW_CPU_DISABLED_USER, STR_SMBIOSVIEW_CPU_DISABLED_POST,
                                             STR_SMBIOSVIEW_CPU_IDLE,          STR_SMBIOSVIEW_RESERVED,
                                             STR_SMBIOSVIEW_RESERVED,          STR_SMBIOSVIEW_OTHER};
  // The mask gives 0 to 7 and States has eight entries, so the index cannot run past it. 0x41
  // shows a populated socket and an enabled processor.
  Debug1Print(States[Status & 7]);
}

// Takes 16 bits so that it can serve the one-byte family field as well as the wider second one.
VOID ShowProcessorFamily(UINT16 Family) {
  const CHAR16 *Name = FindProcessorFamilyName(Family);
  if (Name == nullptr) {
    Debug1Print(STR_SMBIOSVIEW_UNDEFINED_FAMILY);
    return;
  }
  (void)PrintFormatAt(-1, -1, u"%s\r\n", Name);  // output errors are not the command's
}

// Prints in the order of the offsets except for the second family field at 0x28, which is read
// early because it can replace the family byte at 6.
VOID ShowProcessor(const STRUCTURE_VIEW &View) {
  ShowString(View, "SocketDesignation", 4);
  ShowEnum(View, STR_SMBIOSVIEW_PROCESSOR_TYPE, 5, mProcessorTypes);
  if (View.Has(6, 1)) {
    Debug1Print(STR_SMBIOSVIEW_PROCESSOR_FAMILY);
    // The byte 0xFE is the sign to look at the two-byte field. If the version is too old or the
    // structure too short for that field, 0xFE itself is looked up instead.
    const BOOLEAN UseFamily2 = View.Since(2, 6) && View.Has(0x28, 2) && View.Byte(6) == 0xFE;
    ShowProcessorFamily(UseFamily2 ? UINT16(View.Value(0x28, 2)) : View.Byte(6));
  }
  ShowString(View, "ProcessorManufacture", 7);
  // Dumped as raw bytes: their meaning depends on the processor's architecture, so no decoding is
  // tried.
  ShowDump(View, "ProcessorId", 8, 8);
  ShowString(View, "ProcessorVersion", 0x10);
  if (View.Has(0x11, 1)) {
    // The helper takes a plain byte and cannot test bounds, so the test is made before the call.
    ShowProcessorVoltage(View.Byte(0x11));
  }
  ShowDecimal(View, "ExternalClock", 0x12, 2);
  ShowDecimal(View, "MaxSpeed", 0x14, 2);
  ShowDecimal(View, "CurrentSpeed", 0x16, 2);
  if (View.Has(0x18, 1)) {
    ShowProcessorStatus(View.Byte(0x18));
  }
  if (View.Has(0x19, 1)) {
    Debug1Print(STR_SMBIOSVIEW_PROCESSOR_UPGRADE);
    ShowValueName(mProcessorUpgrades, View.Byte(0x19));
  }
  ShowHex(View, "L1CacheHandle", 0x1A, 2);
  ShowHex(View, "L2CacheHandle", 0x1C, 2);
  ShowHex(View, "L3CacheHandle", 0x1E, 2);
  if (View.Since(2, 3)) {
    ShowString(View, "SerialNumber", 0x20);
    ShowString(View, "AssetTag", 0x21);
    ShowString(View, "PartNumber", 0x22);
  }
  if (View.Since(2, 5)) {
    ShowDecimal(View, "CoreCount", 0x23);
    ShowDecimal(View, "EnabledCoreCount", 0x24);
    ShowDecimal(View, "ThreadCount", 0x25);
    ShowBits(View, STR_SMBIOSVIEW_PROCESSOR_CHARACTERISTICS, 0x26, 2, mProcessorCharacteristics);
  }
  // The wide counts are printed next to the one-byte ones above, not in place of them, so a
  // structure with both shows each count twice.
  if (View.Since(3, 0)) {
    ShowDecimal(View, "CoreCount2", 0x2A, 2);
    ShowDecimal(View, "EnabledCoreCount2", 0x2C, 2);
    ShowDecimal(View, "ThreadCount2", 0x2E, 2);
  }
}

// Serves the supported and the current interleave, which share a table: Label tells them apart,
// and the common label comes from ShowEnum.
VOID ShowInterleave(const STRUCTURE_VIEW &View, EFI_STRING_ID Label, UINTN Offset) {
  if (View.Has(Offset, 1)) {
    Debug1Print(Label);
    ShowEnum(View, STR_SMBIOSVIEW_MEMORY_INTERLEAVE, Offset, mInterleaveSupport);
  }
}

VOID ShowMemoryController(const STRUCTURE_VIEW &View) {
  ShowEnum(View, STR_SMBIOSVIEW_ERROR_DETECTING, 4, mErrorDetectingMethods);
  ShowBits(View, STR_SMBIOSVIEW_ERROR_CORRECTING, 5, 1, mErrorCorrectingCapabilities);
  ShowInterleave(View, STR_SMBIOSVIEW_SUPPORTED_INTERLEAVE, 6);
  ShowInterleave(View, STR_SMBIOSVIEW_CURRENT_INTERLEAVE, 7);
  if (View.Has(8, 1)) {
    // The largest module, 2^k MB: a k of 32 or more cannot be shown as a number of MB.
    const UINT8 Power = View.Byte(8) & 0x3F;
    Debug1Print(STR_SMBIOSVIEW_MAXIMUM_MODULE_SIZE);
    // The slot count lies further on, at 14, but is needed here for the total. If the structure
    // ends before it, 0 is used and the total shows as 0.
    const UINT32 Slots = View.Has(14, 1) ? View.Byte(14) : 0;
    if (Power < 32) {
      Debug1Print(STR_SMBIOSVIEW_SIZE_MB, UINT32(1) << Power);
      Debug1Print(STR_SMBIOSVIEW_MAXIMUM_TOTAL_SIZE);
      // Power 5 with four slots shows 32, 4 and 128. The product is made in 64 bits, as 2 to the
      // 31st times 255 does not fit in 32.
      Debug1Print(STR_SMBIOSVIEW_SIZE_PRODUCT, UINT32(1) << Power, Slots, (UINT64(1) << Power) * Slots);
    } else {
      Debug1Print(STR_SMBIOSVIEW_SIZE_OUT_OF_RANGE, UINT32(Power));
    }
  }
  ShowBits(View, STR_SMBIOSVIEW_MEMORY_SPEEDS, 9, 2, mMemorySpeeds);
  ShowBits(View, STR_SMBIOSVIEW_MEMORY_MODULE_TYPES, 11, 2, mMemoryModuleTypes);
  ShowBits(View, STR_SMBIOSVIEW_MODULE_VOLTAGES, 13, 1, mModuleVoltages);
  ShowDecimal(View, "AssociatedMemorySlotNum", 14);
  // Without the count, neither the handle list nor the field after it can be located.
  if (!View.Has(14, 1)) {
    return;
  }
  const UINTN Slots = View.Byte(14);
  Debug1Print(STR_SMBIOSVIEW_SLOT_COUNT, UINT32(Slots));
  if (Slots != 0) {
    Debug1Print(STR_SMBIOSVIEW_SLOT_HANDLES);
  }
  // Only the handles inside the structure.
  for (UINTN Slot = 0; Slot < Slots && View.Has(15 + 2 * Slot, 2); Slot++) {
    // Handles are two bytes each from 15 on, so the third is at 19. The printed number starts at
    // 1.
    Debug1Print(STR_SMBIOSVIEW_SLOT_HANDLE, UINT32(Slot + 1), UINT32(View.Value(15 + 2 * Slot, 2)));
  }
  // This field comes after the handles, so its offset moves with their number: four slots put it
  // at 23. The declared count is used; when it is too large for the structure, this offset lies
  // outside too and nothing is printed.
  ShowBits(View, STR_SMBIOSVIEW_ERROR_CORRECTING, 15 + 2 * Slots, 1, mErrorCorrectingCapabilities);
}

VOID ShowMemoryModule(const STRUCTURE_VIEW &View) {
  ShowString(View, "SocketDesignation", 4);
  if (View.Has(5, 1)) {
    Debug1Print(STR_SMBIOSVIEW_BANK_CONNECTIONS);
    const UINT32 High = View.Byte(5) >> 4;
    const UINT32 Low = View.Byte(5) & 0x0F;
    // A low half of 0x0F means that one bank alone is connected: 0x1F shows bank 1, while 0x12
    // shows banks 1 and 2.
    if (Low == 0x0F) {
      // Each number is passed twice because the message text takes it twice; the arguments have to
      // match that text.
      Debug1Print(STR_SMBIOSVIEW_BANK, High, High);
    } else {
      Debug1Print(STR_SMBIOSVIEW_BANKS, High, Low, High, Low);
    }
  }
  ShowDecimal(View, "CurrentSpeed", 6);
  ShowBits(View, STR_SMBIOSVIEW_MEMORY_MODULE_TYPES, 7, 2, mMemoryModuleTypes);
  if (View.Has(9, 1)) {
    Debug1Print(STR_SMBIOSVIEW_INSTALLED);
    // The installed and the enabled size use the same encoding, hence the shared helper with a
    // label before each call.
    ShowMemoryModuleSize(View.Byte(9));
  }
  if (View.Has(10, 1)) {
    Debug1Print(STR_SMBIOSVIEW_ENABLED);
    ShowMemoryModuleSize(View.Byte(10));
  }
  ShowBits(View, STR_SMBIOSVIEW_MODULE_ERROR_STATUS, 11, 1, mModuleErrorStatus);
}

// The configuration word is unpacked field by field; the sizes and speeds that follow are printed
// as they are stored.
VOID ShowCache(const STRUCTURE_VIEW &View) {
  ShowString(View, "SocketDesignation", 4);
  if (View.Has(5, 2)) {
    const UINT32 Configuration = UINT32(View.Value(5, 2));
    Debug1Print(STR_SMBIOSVIEW_CACHE_CONFIGURATION);
    // As for the processor status, the list runs from the highest bit down and reports the first
    // one set.
    static constexpr struct {
      UINT8 Bit;
      EFI_STRING_ID Id;
    } Reserved[] = {{15, STR_SMBIOSVIEW_BIT_15}, {14, STR_SMBIOSVIEW_BIT_14}, {13, STR_SMBIOSVIEW_BIT_13},
                    {12, STR_SMBIOSVIEW_BIT_12}, {11, STR_SMBIOSVIEW_BIT_11}, {10, STR_SMBIOSVIEW_BIT_10},
                    {4, STR_SMBIOSVIEW_BIT_4}};
    for (const auto &Each : Reserved) {
      if ((Configuration & (1u << Each.Bit)) != 0) {
        Debug1Print(Each.Id);
        break;
      }
    }
    static constexpr EFI_STRING_ID Modes[] = {STR_SMBIOSVIEW_WRITE_THROUGH, STR_SMBIOSVIEW_WRITE_BACK,
                                              STR_SMBIOSVIEW_VARIES_WITH_ADDRESS, STR_SMBIOSVIEW_UNKNOWN};
    // Two bits index four entries. As a whole example, 0x0181 shows write back, enabled, internal,
    // not socketed and level 2.
    Debug1Print(Modes[(Configuration >> 8) & 3]);
    Debug1Print((Configuration & 0x80) != 0 ? STR_SMBIOSVIEW_ENABLED : STR_SMBIOSVIEW_DISABLED);
    static constexpr EFI_STRING_ID Locations[] = {STR_SMBIOSVIEW_INTERNAL, STR_SMBIOSVIEW_EXTERNAL,
                                                  STR_SMBIOSVIEW_RESERVED, STR_SMBIOSVIEW_UNKNOWN};
    // Bits 6:5, again two bits for four entries; the third is the reserved value.
    Debug1Print(Locations[(Configuration >> 5) & 3]);
    Debug1Print((Configuration & 0x08) != 0 ? STR_SMBIOSVIEW_SOCKETED : STR_SMBIOSVIEW_NOT_SOCKETED);
    // The level is stored from 0, so 0 is shown as level 1.
    Debug1Print(STR_SMBIOSVIEW_CACHE_LEVEL, (Configuration & 7) + 1);
  }
  ShowHex(View, "MaximumCacheSize", 7, 2);
  ShowHex(View, "InstalledSize", 9, 2);
  ShowHex(View, "SupportedSRAMType", 11, 2);
  ShowHex(View, "CurrentSRAMType", 13, 2);
  // Names the low byte of the word that the line above prints in full as hex; bits 8 to 15 appear
  // in the hex value alone.
  ShowBits(View, STR_SMBIOSVIEW_SRAM_TYPE, 13, 1, mSramTypes);
  ShowHex(View, "CacheSpeed", 15);
  ShowEnum(View, STR_SMBIOSVIEW_CACHE_ERROR_CORRECTION, 16, mCacheErrorCorrection);
  ShowEnum(View, STR_SMBIOSVIEW_SYSTEM_CACHE_TYPE, 17, mSystemCacheTypes);
  ShowEnum(View, STR_SMBIOSVIEW_ASSOCIATIVITY, 18, mCacheAssociativity);
  // The four-byte sizes are extra lines: the two-byte ones above are printed for every version.
  if (View.Since(3, 1)) {
    ShowHex(View, "MaximumCacheSize2", 19, 4);
    ShowHex(View, "InstalledSize2", 23, 4);
  }
}

VOID ShowPortConnector(const STRUCTURE_VIEW &View) {
  ShowString(View, "InternalReferenceDesignator", 4);
  if (View.Has(5, 1)) {
    // The label inside ShowEnum is the same for both connectors, so this prefix is what tells them
    // apart.
    Text(u"Internal ");
    ShowEnum(View, STR_SMBIOSVIEW_PORT_CONNECTOR_TYPE, 5, mPortConnectorTypes);
  }
  ShowString(View, "ExternalReferenceDesignator", 6);
  if (View.Has(7, 1)) {
    Debug1Print(STR_SMBIOSVIEW_EXTERNAL_CONNECTOR);
    ShowEnum(View, STR_SMBIOSVIEW_PORT_CONNECTOR_TYPE, 7, mPortConnectorTypes);
  }
  ShowEnum(View, STR_SMBIOSVIEW_PORT_TYPE, 8, mPortTypes);
}

// The meaning of Id depends on the type of the slot, so both are needed. The last branch reports
// types for which no meaning is known here.
VOID ShowSlotId(UINT8 SlotType, UINT16 Id) {
  Debug1Print(STR_SMBIOSVIEW_SLOT_ID);
  if (SlotType == 0x04 || SlotType == 0x05) {
    Debug1Print(SlotType == 0x04 ? STR_SMBIOSVIEW_MCA_SLOT : STR_SMBIOSVIEW_EISA_SLOT);
    // For these two slot types 1 to 14 are valid numbers: 3 is shown as a slot number, 0 and 15 as
    // invalid.
    if (Id >= 1 && Id <= 14) {
      Debug1Print(STR_SMBIOSVIEW_SLOT_NUMBER, UINT32(Id));
    } else {
      Debug1Print(STR_SMBIOSVIEW_SLOT_NUMBER_INVALID);
    }
  } else if (SlotType == 0x07) {
    Debug1Print(STR_SMBIOSVIEW_PC_CARD_SLOT, UINT32(Id));
  } else if (SlotType == 0x06 || (SlotType >= 0x0E && SlotType <= 0x12) || (SlotType >= 0xA5 && SlotType <= 0xB6)) {
    Debug1Print(STR_SMBIOSVIEW_PCI_SLOT, UINT32(Id));
  } else {
    Debug1Print(STR_SMBIOSVIEW_SLOT_ID_UNDEFINED);
  }
}

VOID ShowSlots(const STRUCTURE_VIEW &View) {
  ShowString(View, "SlotDesignation", 4);
  ShowEnum(View, STR_SMBIOSVIEW_SLOT_TYPE, 5, mSlotTypes);
  ShowEnum(View, STR_SMBIOSVIEW_SLOT_DATA_BUS_WIDTH, 6, mSlotDataBusWidths);
  ShowEnum(View, STR_SMBIOSVIEW_SLOT_USAGE, 7, mSlotUsage);
  ShowEnum(View, STR_SMBIOSVIEW_SLOT_LENGTH, 8, mSlotLengths);
  if (View.Has(9, 2)) {
    // The type at 5 needs no test of its own: if bytes 9 and 10 are inside, so is byte 5.
    ShowSlotId(View.Byte(5), UINT16(View.Value(9, 2)));
  }
  ShowBits(View, STR_SMBIOSVIEW_SLOT_CHARACTERISTICS_1, 11, 1, mSlotCharacteristics1);
  ShowBits(View, STR_SMBIOSVIEW_SLOT_CHARACTERISTICS_2, 12, 1, mSlotCharacteristics2);
  if (View.Since(2, 6)) {
    ShowHex(View, "SegmentGroupNum", 13, 2);
    ShowHex(View, "BusNum", 15);
    ShowHex(View, "DevFuncNum", 16);
  }
}

// One byte holds two facts, bit 7 the state and bits 6:0 the type: 0x83 is an enabled device of
// type 3. Both onboard device structures use it.
VOID ShowDeviceEnabled(UINT8 Type) {
  Text((Type & 0x80) != 0 ? u"Device Enabled\n" : u"Device Disabled\n");
  Debug1Print(STR_SMBIOSVIEW_ONBOARD_DEVICE_TYPE);
  ShowValueName(mOnboardDeviceTypes, Type & 0x7F);
}

VOID ShowOnboardDevices(const STRUCTURE_VIEW &View) {
  // Two bytes a device; a Length below 4 cannot occur (the walk refuses it).
  for (UINTN At = 4; View.Has(At, 2); At += 2) {
    // The number of devices is not stored but follows from the length: a Length of 10 gives three,
    // at 4, 6 and 8. A single byte left over is ignored.
    ShowDeviceEnabled(View.Byte(At));
    Debug1Print(STR_SMBIOSVIEW_DESCRIPTION);
    (void)PrintFormatAt(-1, -1, u"%a\n", View.String(View.Byte(At + 1)));  // output errors are not the command's
  }
}

// Serves types 11 and 12, which have the same layout: a count, and then nothing but strings.
VOID ShowStringList(const STRUCTURE_VIEW &View) {
  ShowDecimal(View, "StringCount", 4);
  if (View.Has(4, 1)) {
    // Strings are numbered from 1. The counter is wider than the count so that it can pass 255; as
    // a UINT8 it would wrap to 0 and the loop would never end.
    for (UINTN Number = 1; Number <= View.Byte(4); Number++) {
      (void)PrintFormatAt(-1, -1, u"%a\n", View.String(UINT8(Number)));  // as above
    }
  }
}

VOID ShowBiosLanguage(const STRUCTURE_VIEW &View) {
  ShowDecimal(View, "InstallableLanguages", 4);
  ShowDecimal(View, "Flags", 5);
  // The 15 reserved bytes fill offsets 6 to 20, which is why the next field is at 21.
  ShowDump(View, "Reserved", 6, 15);
  ShowString(View, "CurrentLanguages", 21);
}

VOID ShowGroupAssociations(const STRUCTURE_VIEW &View) {
  ShowString(View, "GroupName", 4);
  UINT32 Item = 1;
  // Items are three bytes, a type and a two-byte handle, and their number follows from the length:
  // a Length of 11 gives two, at 5 and 8. Item is just the number shown.
  for (UINTN At = 5; View.Has(At, 3); At += 3, Item++) {
    (void)PrintFormatAt(-1, -1, u"ItemType %d: %d\n", Item, UINT32(View.Byte(At)));  // output errors are not the command's
    (void)PrintFormatAt(-1, -1, u"ItemHandle %d: %d\n", Item, UINT32(View.Value(At + 1, 2)));  // as above
  }
}

// ---- The system event log ---------------------------------------------------------------------

// TRUE when the memory map describes memory for all of [Address, Address + Length).
BOOLEAN IsInMemoryMap(UINT64 Address, UINT64 Length) {
  // The first call passes no buffer on purpose: with a size of 0 it must fail with
  // EFI_BUFFER_TOO_SMALL, and it then reports the size of the map and of one descriptor.
  UINTN Size = 0;
  UINTN Key = 0;
  UINTN DescriptorSize = 0;
  UINT32 Version = 0;
  if (gBS->GetMemoryMap(&Size, nullptr, &Key, &DescriptorSize, &Version) != EFI_BUFFER_TOO_SMALL ||
      DescriptorSize < sizeof(EFI_MEMORY_DESCRIPTOR)) {
    // Each failure in this function answers FALSE, so memory that cannot be confirmed is not read.
    return FALSE;
  }
  Size += 4 * DescriptorSize;  // room for the map to grow by the allocation itself
  POOL_BUFFER<UINT8> Map(AllocateBuffer(Size));
  // The null test comes first, so the second call is not made without a buffer. That call sets
  // Size to the bytes really written, which the loop below relies on.
  if (Map.Get() == nullptr ||
      EFI_ERROR(gBS->GetMemoryMap(&Size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(Map.Get()), &Key, &DescriptorSize,
                                  &Version))) {
    return FALSE;
  }
  // Adjacent descriptors together may hold the area.
  UINT64 Covered = Address;
  // The map need not be sorted, so passes are repeated until one adds nothing. For 0x1000 to
  // 0x3000, with the upper page listed before the lower, the first pass reaches 0x2000 and the
  // second 0x3000. Covered rises with each step, so the loop ends.
  for (BOOLEAN Grew = TRUE; Grew && Covered < Address + Length;) {
    Grew = FALSE;
    // The stride is the reported DescriptorSize, which may be larger than the structure known at
    // compile time; stepping by sizeof would misread everything after the first entry.
    for (UINTN At = 0; At + DescriptorSize <= Size; At += DescriptorSize) {
      EFI_MEMORY_DESCRIPTOR Each;
      CopyMem(&Each, Map.Get() + At, sizeof(Each));
      const UINT64 End = Each.PhysicalStart + Each.NumberOfPages * EFI_PAGE_SIZE;
      // Free memory does not count, so a log lying even partly in it is refused. The half-open
      // test lets one region take over exactly where another ends.
      if (Each.Type != EfiConventionalMemory && Covered >= Each.PhysicalStart && Covered < End) {
        Covered = End;
        Grew = TRUE;
      }
    }
  }
  // An empty range would pass, so the caller rules out a length of 0. It passes a 32-bit address
  // and a 16-bit length, so the sum cannot overflow.
  return Covered >= Address + Length;
}

// Length must be at least 9: byte 8 is read at once, and Length - 9 would otherwise wrap to a huge
// value. ShowEventLog makes that test.
VOID ShowEventLogRecordData(const UINT8 *Record, UINTN Length) {
  const UINT8 Format = Record[8];
  Debug1Print(STR_SMBIOSVIEW_DATA_FORMAT);
  ShowValueName(mEventLogDataFormats, Format);
  const UINT8 *Data = Record + 9;
  const UINTN DataLength = Length - 9;
  // Copies because the data may start at any address. It does not test bounds: each use below
  // first compares DataLength with the last byte it needs.
  auto Read32 = [&](UINTN At) {
    UINT32 Value = 0;
    CopyMem(&Value, Data + At, sizeof(Value));
    return Value;
  };
  // Each format shows only what the record holds.
  switch (Format) {
    case 0:
      Debug1Print(STR_SMBIOSVIEW_NO_STD_FORMAT);
      break;
    // Format 3 is format 1 with a counter added, so they share the code for the handle.
    case 1:
    case 3:
      if (DataLength >= 2) {
        Debug1Print(STR_SMBIOSVIEW_SMBIOS_HANDLE);
        // The low byte comes first: 34 12 gives the handle 0x1234.
        Debug1Print(STR_SMBIOSVIEW_HANDLE_VALUE, UINT32(Data[0] | (Data[1] << 8)));
      }
      // Six bytes are needed, two for the handle and four for the counter at offset 2.
      if (Format == 3 && DataLength >= 6) {
        Debug1Print(STR_SMBIOSVIEW_MULTIPLE_EVENT_COUNTER, Read32(2));
      }
      break;
    case 2:
      if (DataLength >= 4) {
        Debug1Print(STR_SMBIOSVIEW_MULTIPLE_EVENT_COUNTER, Read32(0));
      }
      break;
    case 4:
      // Both words must be present; with fewer than eight bytes neither is shown.
      if (DataLength >= 8) {
        Debug1Print(STR_SMBIOSVIEW_POST_RESULTS_1);
        ShowBitNames(mPostResultsLow, Read32(0));
        Debug1Print(STR_SMBIOSVIEW_POST_RESULTS_2);
        ShowBitNames(mPostResultsHigh, Read32(4));
      }
      break;
    // The same pairing as formats 1 and 3: format 6 adds a counter after the four-byte type.
    case 5:
    case 6:
      if (DataLength >= 4) {
        ShowSystemManagementType(Read32(0));
      }
      if (Format == 6 && DataLength >= 8) {
        Debug1Print(STR_SMBIOSVIEW_MULTIPLE_EVENT_COUNTER, Read32(4));
      }
      break;
    default:
      // From 0x80 on the formats belong to the manufacturer; the rest that reach this point, 7 to
      // 0x7F, are undefined.
      Debug1Print(Format >= 0x80 ? STR_SMBIOSVIEW_OEM_FORMAT : STR_SMBIOSVIEW_UNDEFINED_FORMAT);
      break;
  }
}

// The log at Log, of Length bytes from the area's start; records from DataOffset on.
VOID ShowEventLog(const UINT8 *Log, UINTN Length, UINT8 HeaderFormat, UINTN HeaderOffset, UINTN DataOffset) {
  Debug1Print(STR_SMBIOSVIEW_LOG_HEADER);
  if (HeaderFormat == 0) {
    Debug1Print(STR_SMBIOSVIEW_NO_HEADER);
  } else if (HeaderFormat == 1) {
    Debug1Print(STR_SMBIOSVIEW_TYPE_1_HEADER);
    // HeaderOffset comes from the structure and may point anywhere, so all 16 bytes must lie
    // inside the area before one is read. Otherwise the title stands alone.
    if (HeaderOffset + 16 <= Length) {
      const UINT8 *Header = Log + HeaderOffset;
      Debug1Print(STR_SMBIOSVIEW_HEADER_OEM_RESERVED, UINT32(Header[0]), UINT32(Header[1]), UINT32(Header[2]),
                  UINT32(Header[3]), UINT32(Header[4]));
      Debug1Print(STR_SMBIOSVIEW_HEADER_MULTIPLE_TIME_WINDOW, UINT32(Header[5]));
      Debug1Print(STR_SMBIOSVIEW_HEADER_MULTIPLE_COUNT_INCREMENT, UINT32(Header[6]));
      Debug1Print(STR_SMBIOSVIEW_HEADER_PRE_BOOT_RESET, UINT32(Header[7]));
      Debug1Print(STR_SMBIOSVIEW_HEADER_CMOS_CHECKSUM_TYPE, UINT32(Header[8]));
      Debug1Print(STR_SMBIOSVIEW_HEADER_CMOS_CHECKSUM_OFFSET, UINT32(Header[9]));
      Debug1Print(STR_SMBIOSVIEW_HEADER_CMOS_CHECKSUM_LENGTH, UINT32(Header[10]));
      Debug1Print(STR_SMBIOSVIEW_HEADER_RESERVED, UINT32(Header[12]), UINT32(Header[13]), UINT32(Header[14]));
      Debug1Print(STR_SMBIOSVIEW_HEADER_REVISION, UINT32(Header[15]));
    }
  } else {
    Debug1Print(HeaderFormat >= 0x80 ? STR_SMBIOSVIEW_OEM_HEADER : STR_SMBIOSVIEW_RESERVED_HEADER);
  }
  Debug1Print(STR_SMBIOSVIEW_LOG_RECORDS);
  // Ends at the type 0xFF, which marks the end of the log, or when fewer than two bytes remain.
  // The bounds test has to come first, as the second test already reads the log; two bytes are
  // asked for because the length byte is read next.
  for (UINTN At = DataOffset; At + 2 <= Length && Log[At] != 0xFF;) {
    const UINT8 *Record = Log + At;
    // Bit 7 of the length byte is a flag and has to be removed: 0x8A is a record of 10 bytes.
    const UINTN RecordLength = Record[1] & 0x7F;
    // A record shorter than its header (type, length, date and time) would not move on.
    if (RecordLength < 8 || At + RecordLength > Length) {
      // Also reported for a record that runs past the area. In both cases the place of the next
      // record is unknown, so the listing stops here.
      Debug1Print(STR_SMBIOSVIEW_RECORD_TOO_SHORT, UINT32(RecordLength));
      return;
    }
    Debug1Print(STR_SMBIOSVIEW_LOG_TYPE);
    ShowValueName(mEventLogTypes, Record[0]);
    Debug1Print(STR_SMBIOSVIEW_RECORD_LENGTH);
    Debug1Print(STR_SMBIOSVIEW_RECORD_LENGTH_VALUE, UINT32(RecordLength));
    Debug1Print((Record[1] & 0x80) != 0 ? STR_SMBIOSVIEW_RECORD_READ : STR_SMBIOSVIEW_RECORD_NOT_READ);
    Debug1Print(STR_SMBIOSVIEW_DATE_TIME);
    // Dates are in BCD, so the hex digits read as decimal ones and 0x99 is the largest year.
    const UINT8 Year = Record[2];
    if (Year > 0x99) {
      Debug1Print(STR_SMBIOSVIEW_INVALID_YEAR);
    } else {
      // Two digits leave the century open: 0x80 to 0x99 are taken as 19xx, anything lower as 20xx.
      // So 0x95 is 1995 and 0x15 is 2015.
      Text(Year < 0x80 ? u"20" : u"19");
      Debug1Print(STR_SMBIOSVIEW_DATE_TIME_VALUE, UINT32(Record[2]), UINT32(Record[3]), UINT32(Record[4]),
                  UINT32(Record[5]), UINT32(Record[6]), UINT32(Record[7]));
      // A record of 8 bytes is a header without data. The ninth byte is the data format, which the
      // called function reads without a test.
      if (RecordLength >= 9) {
        ShowEventLogRecordData(Record, RecordLength);
      }
    }
    // Reached for records with an invalid year as well, so one bad date does not end the listing.
    // The step is at least 8.
    At += RecordLength;
  }
}

// Works in two stages: first the fields of the structure itself, then, if the log can be reached
// through memory, the log they point to.
VOID ShowSystemEventLog(const STRUCTURE_VIEW &View) {
  ShowHex(View, "LogAreaLength", 4, 2);
  ShowHex(View, "LogHeaderStartOffset", 6, 2);
  ShowHex(View, "LogDataStartOffset", 8, 2);
  if (View.Has(10, 1)) {
    static constexpr EFI_STRING_ID Methods[] = {STR_SMBIOSVIEW_ACCESS_IO_1, STR_SMBIOSVIEW_ACCESS_IO_2,
                                                STR_SMBIOSVIEW_ACCESS_IO_16, STR_SMBIOSVIEW_ACCESS_MEMORY,
                                                STR_SMBIOSVIEW_ACCESS_GPNV};
    Debug1Print(STR_SMBIOSVIEW_ACCESS_METHOD);
    const UINT8 Method = View.Byte(10);
    // Methods is indexed by the stored value, 0 to 4; 5 to 0x7F are reserved and the rest belong
    // to the manufacturer.
    Debug1Print(Method < ARRAY_SIZE(Methods) ? Methods[Method]
                                             : Method < 0x80 ? STR_SMBIOSVIEW_ACCESS_RESERVED : STR_SMBIOSVIEW_ACCESS_OEM);
  }
  ShowHex(View, "AccessMethodAddress", 16, 4);
  if (View.Has(11, 1)) {
    const UINT8 Status = View.Byte(11);
    Debug1Print(STR_SMBIOSVIEW_LOG_STATUS);
    if ((Status & 1) != 0) {
      Debug1Print(STR_SMBIOSVIEW_LOG_VALID);
    }
    Debug1Print((Status & 2) != 0 ? STR_SMBIOSVIEW_LOG_FULL : STR_SMBIOSVIEW_LOG_NOT_FULL);
    // Any value of 4 or more has a bit above the two known ones: 0x07 shows valid, full and the
    // reserved value 4.
    if (Status >= 4) {
      Debug1Print(STR_SMBIOSVIEW_LOG_STATUS_RESERVED, UINT32(Status & 0xFC));
    }
  }
  ShowHex(View, "LogChangeToken", 12, 4);
  if (View.Has(20, 1)) {
    Debug1Print(STR_SMBIOSVIEW_LOG_HEADER_FORMAT);
    const UINT8 Format = View.Byte(20);
    // The same four-way choice as in ShowEventLog. It is made here too because the log itself may
    // never be shown.
    Debug1Print(Format == 0   ? STR_SMBIOSVIEW_NO_HEADER
                : Format == 1 ? STR_SMBIOSVIEW_TYPE_1_HEADER
                : Format >= 0x80 ? STR_SMBIOSVIEW_OEM_HEADER : STR_SMBIOSVIEW_RESERVED_HEADER);
  }
  ShowHex(View, "NumberOfSupportedLogTypeDescriptors", 21);
  ShowHex(View, "LengthOfLogTypeDescriptor", 22);
  // Past this test every offset up to 22 is inside, which is what allows the unchecked reads of
  // bytes 10, 20 and 21 below.
  if (!View.Has(22, 1)) {
    return;
  }
  const UINTN Descriptors = View.Byte(21);
  // A descriptor is two bytes, a log type and its data format: the first is at 23, the second at
  // 25. The loop ends at the declared count or at the end of the structure, whichever comes first.
  for (UINTN Index = 0; Index < Descriptors && View.Has(23 + 2 * Index, 2); Index++) {
    Debug1Print(STR_SMBIOSVIEW_LOG_DESCRIPTOR, UINT32(Index + 1));
    Debug1Print(STR_SMBIOSVIEW_LOG_TYPE);
    ShowValueName(mEventLogTypes, View.Byte(23 + 2 * Index));
    Debug1Print(STR_SMBIOSVIEW_DATA_FORMAT);
    ShowValueName(mEventLogDataFormats, View.Byte(24 + 2 * Index));
  }
  if (Descriptors == 0 || !View.Has(16, 4)) {
    return;
  }
  // 3 is the memory entry of Methods above. The other methods go through ports or stored
  // variables, which is not attempted, so the log ends with a message.
  if (View.Byte(10) != 3) {
    Debug1Print(STR_SMBIOSVIEW_ACCESS_NOT_MEMORY);
    return;
  }
  const UINT64 Address = View.Value(16, 4);
  const UINTN Length = UINTN(View.Value(4, 2));
  // This must come before the log is touched, since the address is taken from the table as it is.
  // The length of 0 is tested apart, because an empty range would count as covered.
  if (Length == 0 || !IsInMemoryMap(Address, Length)) {
    Debug1Print(STR_SMBIOSVIEW_LOG_OUTSIDE_MEMORY, UINT32(Address));
    return;
  }
  // The physical address is used directly as a pointer, which works while boot services run, as
  // UEFI maps memory one to one. Both offsets are passed on untested; ShowEventLog checks them
  // against Length.
  ShowEventLog(reinterpret_cast<const UINT8 *>(UINTN(Address)), Length, View.Byte(20), UINTN(View.Value(6, 2)),
               UINTN(View.Value(8, 2)));
}

// ---- Memory --------------------------------------------------------------------------------

VOID ShowMemoryArray(const STRUCTURE_VIEW &View) {
  ShowEnum(View, STR_SMBIOSVIEW_ARRAY_LOCATION, 4, mArrayLocations);
  ShowEnum(View, STR_SMBIOSVIEW_ARRAY_USE, 5, mArrayUses);
  ShowEnum(View, STR_SMBIOSVIEW_ARRAY_ERROR_CORRECTION, 6, mArrayErrorCorrection);
  ShowHex(View, "MaximumCapacity", 7, 4);
  ShowHex(View, "MemoryErrorInformationHandle", 11, 2);
  ShowHex(View, "NumberOfMemoryDevices", 13, 2);
  // An additional line: the four-byte capacity above is printed in any case, and neither is worked
  // out from the other.
  if (View.Since(2, 7)) {
    ShowHex(View, "ExtendedMaximumCapacity", 15, 8);
  }
}

VOID ShowMemoryDevice(const STRUCTURE_VIEW &View) {
  ShowHex(View, "MemoryArrayHandle", 4, 2);
  ShowHex(View, "MemoryErrorInformationHandle", 6, 2);
  ShowDecimal(View, "TotalWidth", 8, 2);
  ShowDecimal(View, "DataWidth", 10, 2);
  // The stored word in decimal, with no unit applied: 0x2000 shows as 8192.
  ShowDecimal(View, "Size", 12, 2);
  ShowEnum(View, STR_SMBIOSVIEW_MEMORY_FORM_FACTOR, 14, mMemoryFormFactors);
  ShowHex(View, "DeviceSet", 15);
  ShowString(View, "DeviceLocator", 16);
  ShowString(View, "BankLocator", 17);
  ShowEnum(View, STR_SMBIOSVIEW_MEMORY_TYPE, 18, mMemoryTypes);
  ShowBits(View, STR_SMBIOSVIEW_MEMORY_TYPE_DETAIL, 19, 2, mMemoryTypeDetails);
  ShowHex(View, "Speed", 21, 2);
  ShowString(View, "Manufacturer", 23);
  ShowString(View, "SerialNumber", 24);
  ShowString(View, "AssetTag", 25);
  ShowString(View, "PartNumber", 26);
  // Each version added fields at the end, so these tests go upward and a newer table passes all
  // the earlier ones.
  if (View.Since(2, 6)) {
    ShowHex(View, "Attributes", 27);
  }
  if (View.Since(2, 7)) {
    ShowDecimal(View, "ExtendedSize", 28, 4);
    ShowDecimal(View, "ConfiguredMemoryClockSpeed", 32, 2);
  }
  if (View.Since(2, 8)) {
    ShowDecimal(View, "MinimumVoltage", 34, 2);
    ShowDecimal(View, "MaximumVoltage", 36, 2);
    ShowDecimal(View, "ConfiguredVoltage", 38, 2);
  }
}

// The 32-bit and 64-bit structures differ in the width of their two addresses, and that width also
// moves what follows.
VOID ShowMemoryError(const STRUCTURE_VIEW &View, BOOLEAN Is64Bit) {
  ShowEnum(View, STR_SMBIOSVIEW_MEMORY_ERROR_TYPE, 4, mMemoryErrorTypes);
  ShowEnum(View, STR_SMBIOSVIEW_MEMORY_ERROR_GRANULARITY, 5, mMemoryErrorGranularities);
  ShowEnum(View, STR_SMBIOSVIEW_MEMORY_ERROR_OPERATION, 6, mMemoryErrorOperations);
  ShowHex(View, "VendorSyndrome", 7, 4);
  // With 4 the three fields below are at 11, 15 and 19; with 8 they are at 11, 19 and 27.
  const UINTN Width = Is64Bit ? 8 : 4;
  ShowHex(View, "MemoryArrayErrorAddress", 11, Width);
  ShowHex(View, "DeviceErrorAddress", 11 + Width, Width);
  ShowHex(View, "ErrorResolution", 11 + 2 * Width, 4);
}

VOID ShowMappedAddress(const STRUCTURE_VIEW &View, BOOLEAN OfDevice) {
  ShowHex(View, "StartingAddress", 4, 4);
  ShowHex(View, "EndingAddress", 8, 4);
  // The device form has four more bytes of fields before the extended addresses, so they begin at
  // 19 instead of 15.
  const UINTN Extended = OfDevice ? 19 : 15;
  if (OfDevice) {
    ShowHex(View, "MemoryDeviceHandle", 12, 2);
    ShowHex(View, "MemoryArrayMappedAddressHandle", 14, 2);
    ShowHex(View, "PartitionRowPosition", 16);
    ShowHex(View, "InterleavePosition", 17);
    ShowHex(View, "InterleavedDataDepth", 18);
  } else {
    ShowHex(View, "MemoryArrayHandle", 12, 2);
    ShowHex(View, "PartitionWidth", 14);
  }
  if (View.Since(2, 7)) {
    ShowHex(View, "ExtendedStartingAddress", Extended, 8);
    ShowHex(View, "ExtendedEndingAddress", Extended + 8, 8);
  }
}

// ---- Devices, probes and the rest ------------------------------------------------------------

VOID ShowBattery(const STRUCTURE_VIEW &View) {
  ShowString(View, "Location", 4);
  ShowString(View, "Manufacturer", 5);
  ShowString(View, "ManufactureDate", 6);
  ShowString(View, "SerialNumber", 7);
  ShowString(View, "DeviceName", 8);
  ShowEnum(View, STR_SMBIOSVIEW_BATTERY_CHEMISTRY, 9, mBatteryChemistries);
  ShowHex(View, "DeviceCapacity", 10, 2);
  ShowHex(View, "DesignVoltage", 12, 2);
  ShowString(View, "SBDSVersionNumber", 14);
  ShowHex(View, "MaximumErrorInBatteryData", 15);
  ShowHex(View, "SBDSSerialNumber", 16, 2);
  if (View.Has(18, 2)) {
    const UINT32 Date = UINT32(View.Value(18, 2));
    Debug1Print(STR_SMBIOSVIEW_SBDS_DATE);
    // One word holds the date: day in bits 4:0, month in 8:5, years since 1980 above. 0x52CF gives
    // 15, 6 and 41 + 1980 = 2021.
    Debug1Print(STR_SMBIOSVIEW_SBDS_DATE_VALUE, Date & 0x1F, (Date >> 5) & 0x0F, (Date >> 9) + 1980);
  }
  ShowString(View, "SBDSDeviceChemistry", 20);
  ShowHex(View, "DesignCapacityMultiplier", 21);
  ShowHex(View, "OEMSpecific", 22, 4);
}

VOID ShowSystemReset(const STRUCTURE_VIEW &View) {
  if (View.Has(4, 1)) {
    // One byte with five fields: bit 5 watchdog, bits 4:3 the action at the limit, bits 2:1 the
    // boot option, bit 0 enabled. 0x33 shows a watchdog, system utilities, operating system and
    // enabled.
    const UINT8 Capabilities = View.Byte(4);
    Debug1Print(STR_SMBIOSVIEW_RESET_CAPABILITIES);
    // A value above 63 has bit 6 or 7 set. The known bits are still decoded after the message.
    if (Capabilities > 63) {
      Debug1Print(STR_SMBIOSVIEW_RESERVED_BITS_SET);
    }
    Debug1Print((Capabilities & 0x20) != 0 ? STR_SMBIOSVIEW_WATCHDOG_PRESENT : STR_SMBIOSVIEW_WATCHDOG_ABSENT);
    static constexpr EFI_STRING_ID OnLimit[] = {STR_SMBIOSVIEW_RESERVED, STR_SMBIOSVIEW_OPERATING_SYSTEM,
                                                STR_SMBIOSVIEW_SYSTEM_UTILITIES, STR_SMBIOSVIEW_DO_NOT_REBOOT};
    // Differs from OnLimit in its last text alone, which is why there are two arrays.
    static constexpr EFI_STRING_ID Option[] = {STR_SMBIOSVIEW_RESERVED, STR_SMBIOSVIEW_OPERATING_SYSTEM,
                                               STR_SMBIOSVIEW_SYSTEM_UTILITIES, STR_SMBIOSVIEW_DO_NOT_REBOOT_2};
    Debug1Print(STR_SMBIOSVIEW_BOOT_OPTION_ON_LIMIT);
    Debug1Print(OnLimit[(Capabilities >> 3) & 3]);
    Debug1Print(STR_SMBIOSVIEW_BOOT_OPTION);
    Debug1Print(Option[(Capabilities >> 1) & 3]);
    Text((Capabilities & 1) != 0 ? u"The system reset is enabled by the user\n"
                                 : u"The system reset is disabled by the user\n");
  }
  ShowHex(View, "ResetCount", 5, 2);
  ShowHex(View, "ResetLimit", 7, 2);
  ShowHex(View, "TimerInterval", 9, 2);
  ShowHex(View, "Timeout", 11, 2);
}

VOID ShowHardwareSecurity(const STRUCTURE_VIEW &View) {
  if (!View.Has(4, 1)) {
    return;
  }
  const UINT8 Settings = View.Byte(4);
  Debug1Print(STR_SMBIOSVIEW_HARDWARE_SECURITY);
  // Listed from the highest pair of bits down, which the shift in the loop depends on.
  static constexpr EFI_STRING_ID Labels[] = {STR_SMBIOSVIEW_POWER_ON_PASSWORD, STR_SMBIOSVIEW_KEYBOARD_PASSWORD,
                                             STR_SMBIOSVIEW_ADMINISTRATOR_PASSWORD, STR_SMBIOSVIEW_FRONT_PANEL_RESET};
  static constexpr EFI_STRING_ID States[] = {STR_SMBIOSVIEW_DISABLED, STR_SMBIOSVIEW_ENABLED_STATE,
                                             STR_SMBIOSVIEW_NOT_IMPLEMENTED, STR_SMBIOSVIEW_UNKNOWN};
  for (UINTN Index = 0; Index < ARRAY_SIZE(Labels); Index++) {
    Debug1Print(Labels[Index]);
    // The shifts are 6, 4, 2 and 0. 0x49 is 01 00 10 01 in pairs: enabled, disabled, not
    // implemented, enabled.
    Debug1Print(States[(Settings >> (6 - 2 * Index)) & 3]);
  }
}

// These fields are in BCD, so hex is the readable form: a month of December is stored and shown as
// 0x12.
VOID ShowPowerControls(const STRUCTURE_VIEW &View) {
  ShowHex(View, "NextScheduledPowerOnMonth", 4);
  ShowHex(View, "NextScheduledPowerOnDayOfMonth", 5);
  ShowHex(View, "NextScheduledPowerOnHour", 6);
  ShowHex(View, "NextScheduledPowerOnMinute", 7);
  ShowHex(View, "NextScheduledPowerOnSecond", 8);
}

// The part that voltage, temperature and current probes have in common. The words are printed raw,
// without unit or sign: -10 would show as 0xFFF6.
VOID ShowProbeValues(const STRUCTURE_VIEW &View) {
  ShowHex(View, "MaximumValue", 6, 2);
  ShowHex(View, "MinimumValue", 8, 2);
  ShowHex(View, "Resolution", 10, 2);
  ShowHex(View, "Tolerance", 12, 2);
  ShowHex(View, "Accuracy", 14, 2);
  ShowHex(View, "OEMDefined", 16, 4);
  ShowHex(View, "NominalValue", 20, 2);
}

VOID ShowProbe(const STRUCTURE_VIEW &View, EFI_STRING_ID StatusLabel, EFI_STRING_ID LocationLabel) {
  ShowString(View, "Description", 4);
  // Byte 5 is read twice, the top three bits for the status and the low five for the location:
  // 0x67 gives status 3 and location 7.
  ShowEnum(View, StatusLabel, 5, mProbeStates, 0xE0, 5);
  ShowEnum(View, LocationLabel, 5, mProbeLocations, 0x1F);
  ShowProbeValues(View);
}

VOID ShowCoolingDevice(const STRUCTURE_VIEW &View) {
  ShowHex(View, "TemperatureProbeHandle", 4, 2);
  // The same split as in ShowProbe and the same table of states, but at offset 6, as a two-byte
  // handle comes first.
  ShowEnum(View, STR_SMBIOSVIEW_COOLING_STATUS, 6, mProbeStates, 0xE0, 5);
  ShowEnum(View, STR_SMBIOSVIEW_COOLING_TYPE, 6, mCoolingDeviceTypes, 0x1F);
  ShowHex(View, "CoolingUnitGroup", 7);
  ShowHex(View, "OEMDefined", 8, 4);
  ShowHex(View, "NominalSpeed", 12, 2);
  if (View.Since(2, 7)) {
    ShowString(View, "Description", 14);
  }
}

VOID ShowRemoteAccess(const STRUCTURE_VIEW &View) {
  ShowString(View, "ManufacturerName", 4);
  if (View.Has(5, 1)) {
    const UINT8 Connections = View.Byte(5);
    Debug1Print(STR_SMBIOSVIEW_CONNECTIONS);
    // Two bits are defined, so anything above 3 has reserved ones; the two known bits are shown
    // all the same.
    if (Connections > 3) {
      Debug1Print(STR_SMBIOSVIEW_RESERVED_BITS_SET);
    }
    Debug1Print((Connections & 2) != 0 ? STR_SMBIOSVIEW_OUTBOUND_ENABLED : STR_SMBIOSVIEW_OUTBOUND_DISABLED);
    Debug1Print((Connections & 1) != 0 ? STR_SMBIOSVIEW_INBOUND_ENABLED : STR_SMBIOSVIEW_INBOUND_DISABLED);
  }
}

VOID ShowBootInformation(const STRUCTURE_VIEW &View) {
  ShowDump(View, "Reserved", 4, 6);
  if (View.Has(10, 1)) {
    const UINT8 Status = View.Byte(10);
    Debug1Print(STR_SMBIOSVIEW_BOOT_STATUS);
    // The texts for 0 to 8 must be consecutive, as the status is added to the first one's
    // identifier. Above them, 9 to 127 are reserved, 128 to 191 belong to the vendor and 192 to
    // 255 to the product. Each test relies on the ones before it.
    Debug1Print(Status <= 8    ? EFI_STRING_ID(STR_SMBIOSVIEW_BOOT_NO_ERRORS + Status)
                : Status < 128 ? STR_SMBIOSVIEW_BOOT_RESERVED
                : Status < 192 ? STR_SMBIOSVIEW_BOOT_VENDOR : STR_SMBIOSVIEW_BOOT_PRODUCT);
  }
}

VOID ShowManagementDevice(const STRUCTURE_VIEW &View) {
  ShowString(View, "Description", 4);
  ShowEnum(View, STR_SMBIOSVIEW_MANAGEMENT_DEVICE_TYPE, 5, mManagementDeviceTypes);
  // Printed raw; the address type on the next line tells what kind of address it is.
  ShowHex(View, "Address", 6, 4);
  ShowEnum(View, STR_SMBIOSVIEW_MANAGEMENT_ADDRESS_TYPE, 10, mManagementAddressTypes);
}

VOID ShowManagementComponent(const STRUCTURE_VIEW &View) {
  ShowString(View, "Description", 4);
  ShowHex(View, "ManagementDeviceHandle", 5, 2);
  ShowHex(View, "ComponentHandle", 7, 2);
  ShowHex(View, "ThresholdHandle", 9, 2);
}

VOID ShowThresholds(const STRUCTURE_VIEW &View) {
  // In the order of the structure, since the index gives the offset: the first is at 4, the last
  // at 14. Lower and upper limits alternate.
  static constexpr const CHAR8 *Names[] = {"LowerThresholdNonCritical",    "UpperThresholdNonCritical",
                                           "LowerThresholdCritical",       "UpperThresholdCritical",
                                           "LowerThresholdNonRecoverable", "UpperThresholdNonRecoverable"};
  for (UINTN Index = 0; Index < ARRAY_SIZE(Names); Index++) {
    ShowHex(View, Names[Index], 4 + 2 * Index, 2);
  }
}

VOID ShowMemoryChannel(const STRUCTURE_VIEW &View) {
  ShowEnum(View, STR_SMBIOSVIEW_MEMORY_CHANNEL_TYPE, 4, mMemoryChannelTypes);
  ShowHex(View, "MaximumChannelLoad", 5);
  ShowHex(View, "MemoryDeviceCount", 6);
  if (!View.Has(6, 1)) {
    return;
  }
  // Stops at the declared count or at the last entry that fits whole. Entries are three bytes, a
  // load and a two-byte handle, so the second is at 10.
  for (UINTN Device = 0; Device < View.Byte(6) && View.Has(7 + 3 * Device, 3); Device++) {
    const UINTN At = 7 + 3 * Device;
    Debug1Print(STR_SMBIOSVIEW_CHANNEL_DEVICE, UINT32(Device + 1));
    Debug1Print(STR_SMBIOSVIEW_CHANNEL_DEVICE_LOAD, UINT32(View.Byte(At)));
    Debug1Print(STR_SMBIOSVIEW_CHANNEL_DEVICE_HANDLE, UINT32(View.Value(At + 1, 2)));
  }
}

VOID ShowIpmiDevice(const STRUCTURE_VIEW &View) {
  ShowEnum(View, STR_SMBIOSVIEW_BMC_INTERFACE_TYPE, 4, mBmcInterfaceTypes);
  ShowHex(View, "IPMISpecificationRevision", 5);
  ShowHex(View, "I2CSlaveAddress", 6);
  ShowHex(View, "NVStorageDeviceAddress", 7);
  ShowHex(View, "BaseAddress", 8, 8);
}

VOID ShowPowerSupply(const STRUCTURE_VIEW &View) {
  ShowHex(View, "PowerUnitGroup", 4);
  // Seven string numbers in a row, at offsets 5 to 11; the order of the names is the order of the
  // bytes.
  static constexpr const CHAR8 *Strings[] = {"Location",       "DeviceName",      "Manufacturer", "SerialNumber",
                                             "AssetTagNumber", "ModelPartNumber", "RevisionLevel"};
  for (UINTN Index = 0; Index < ARRAY_SIZE(Strings); Index++) {
    ShowString(View, Strings[Index], 5 + Index);
  }
  ShowHex(View, "MaxPowerCapacity", 12, 2);
  if (View.Has(14, 2)) {
    // As an example for the lines below, 0x11A2 has type 4 (switching), status 3 (OK), range 4
    // (auto switch), and is plugged, present and not hot replaceable.
    const UINT32 Characteristics = UINT32(View.Value(14, 2));
    Debug1Print(STR_SMBIOSVIEW_POWER_SUPPLY_CHARACTERISTICS);
    if (Characteristics > 0x3FFF) {
      Debug1Print(STR_SMBIOSVIEW_RESERVED_BITS_SET);
    }
    static constexpr EFI_STRING_ID Types[] = {STR_SMBIOSVIEW_POWER_TYPE_RESERVED, STR_SMBIOSVIEW_OTHER,
                                              STR_SMBIOSVIEW_UNKNOWN,             STR_SMBIOSVIEW_POWER_LINEAR,
                                              STR_SMBIOSVIEW_POWER_SWITCHING,     STR_SMBIOSVIEW_POWER_BATTERY,
                                              STR_SMBIOSVIEW_POWER_UPS,           STR_SMBIOSVIEW_POWER_CONVERTER};
    Debug1Print(STR_SMBIOSVIEW_POWER_SUPPLY_TYPE);
    // Three bits and eight entries, so a direct index is enough here.
    Debug1Print(Types[(Characteristics >> 10) & 7]);
    static constexpr EFI_STRING_ID States[] = {STR_SMBIOSVIEW_POWER_STATUS_RESERVED, STR_SMBIOSVIEW_OTHER,
                                               STR_SMBIOSVIEW_UNKNOWN,               STR_SMBIOSVIEW_POWER_OK,
                                               STR_SMBIOSVIEW_POWER_NON_CRITICAL,    STR_SMBIOSVIEW_POWER_CRITICAL,
                                               STR_SMBIOSVIEW_POWER_STATUS_RESERVED};
    Debug1Print(STR_SMBIOSVIEW_POWER_SUPPLY_STATUS);
    // Three bits can give 7, but States has seven entries, 0 to 6. ShowChoice holds the index at
    // the last one, which is reserved.
    ShowChoice((Characteristics >> 7) & 7, States, ARRAY_SIZE(States));
    static constexpr EFI_STRING_ID Ranges[] = {STR_SMBIOSVIEW_POWER_RANGE_RESERVED, STR_SMBIOSVIEW_OTHER,
                                               STR_SMBIOSVIEW_UNKNOWN,              STR_SMBIOSVIEW_POWER_MANUAL,
                                               STR_SMBIOSVIEW_POWER_AUTO_SWITCH,    STR_SMBIOSVIEW_POWER_WIDE_RANGE,
                                               STR_SMBIOSVIEW_POWER_NOT_APPLICABLE, STR_SMBIOSVIEW_POWER_RANGE_RESERVED};
    Debug1Print(STR_SMBIOSVIEW_POWER_INPUT_RANGE);
    // Four bits reach 15 with eight entries here, so 7 to 15 all show the reserved text at the
    // end.
    ShowChoice((Characteristics >> 3) & 0xF, Ranges, ARRAY_SIZE(Ranges));
    Debug1Print((Characteristics & 4) != 0 ? STR_SMBIOSVIEW_POWER_UNPLUGGED : STR_SMBIOSVIEW_POWER_PLUGGED);
    Debug1Print((Characteristics & 2) != 0 ? STR_SMBIOSVIEW_POWER_PRESENT : STR_SMBIOSVIEW_POWER_NOT_PRESENT);
    Debug1Print((Characteristics & 1) != 0 ? STR_SMBIOSVIEW_POWER_HOT_REPLACEABLE
                                           : STR_SMBIOSVIEW_POWER_NOT_HOT_REPLACEABLE);
  }
  ShowHex(View, "InputVoltageProbeHandle", 16, 2);
  ShowHex(View, "CoolingDeviceHandle", 18, 2);
  ShowHex(View, "InputCurrentProbeHandle", 20, 2);
}

VOID ShowAdditionalInformation(const STRUCTURE_VIEW &View) {
  ShowHex(View, "NumberOfAdditionalInformationEntries", 4);
  if (!View.Has(4, 1)) {
    return;
  }
  // Each entry advances by its own length, which must at least cover its five fixed bytes.
  UINTN At = 5;
  for (UINTN Entry = 0; Entry < View.Byte(4) && View.Has(At, 5); Entry++) {
    // The five fixed bytes are the entry's length, a two-byte handle, an offset and a string
    // number; the value fills the rest.
    const UINTN EntryLength = View.Byte(At);
    Debug1Print(STR_SMBIOSVIEW_ENTRY_LENGTH, UINT32(EntryLength));
    Debug1Print(STR_SMBIOSVIEW_REFERENCED_HANDLE, UINT32(View.Value(At + 1, 2)));
    Debug1Print(STR_SMBIOSVIEW_REFERENCED_OFFSET, UINT32(View.Byte(At + 3)));
    ShowString(View, "String", At + 4);
    // Has to come before the subtraction below, which would wrap for a length under 5. The fixed
    // bytes are already printed by then, so a damaged entry still shows what it refers to.
    if (EntryLength < 5 || !View.Has(At, EntryLength)) {
      return;
    }
    // An entry of 7 bytes at 5 dumps two bytes at 10, and the next entry begins at 12.
    ShowDump(View, "Value", At + 5, EntryLength - 5);
    At += EntryLength;
  }
}

VOID ShowOnboardDeviceExtended(const STRUCTURE_VIEW &View) {
  ShowString(View, "ReferenceDesignation", 4);
  if (View.Has(5, 1)) {
    // The same packed byte as in the older onboard device list, but with one device to a
    // structure.
    ShowDeviceEnabled(View.Byte(5));
  }
  ShowHex(View, "DeviceTypeInstance", 6);
  ShowHex(View, "SegmentGroupNum", 7, 2);
  ShowHex(View, "BusNum", 9);
  ShowHex(View, "DevFuncNum", 10);
}

VOID ShowHostInterface(const STRUCTURE_VIEW &View) {
  // Nothing beyond the interface type is shown, since the layout of the data after it depends on
  // that type.
  ShowEnum(View, STR_SMBIOSVIEW_HOST_INTERFACE_TYPE, 4, mHostInterfaceTypes);
}

VOID ShowTpmDevice(const STRUCTURE_VIEW &View) {
  ShowDump(View, "VendorID", 4, 4);
  ShowHex(View, "MajorSpecVersion", 8);
  ShowHex(View, "MinorSpecVersion", 9);
  ShowHex(View, "FirmwareVersion1", 10, 4);
  ShowHex(View, "FirmwareVersion2", 14, 4);
  ShowString(View, "Description", 18);
  if (View.Has(19, 8)) {
    const UINT64 Characteristics = View.Value(19, 8);
    Debug1Print(STR_SMBIOSVIEW_TPM_CHARACTERISTICS);
    for (UINTN Bit = 0; Bit < 6; Bit++) {
      if ((Characteristics & (UINT64(1) << Bit)) != 0) {
        // The first text after the label belongs to bit 2, so the identifier is label + Bit - 1:
        // bit 5 uses label + 4. This is one less than in the BIOS characteristics.
        Debug1Print(Bit < 2 ? STR_SMBIOSVIEW_RESERVED_BIT : EFI_STRING_ID(STR_SMBIOSVIEW_TPM_CHARACTERISTICS + Bit - 1));
      }
    }
    Debug1Print(STR_SMBIOSVIEW_TPM_RESERVED_BITS);
  }
  ShowHex(View, "OemDefined", 27, 4);
}

VOID ShowTextOnly(EFI_STRING_ID Id) { Debug1Print(Id); }

// This and the small functions below fix the extra arguments of a shared one, as an entry of
// mTypeShows takes a view and nothing else.
VOID ShowProbeVoltage(const STRUCTURE_VIEW &View) {
  ShowProbe(View, STR_SMBIOSVIEW_VOLTAGE_PROBE_STATUS, STR_SMBIOSVIEW_PROBE_LOCATION);
}
VOID ShowProbeTemperature(const STRUCTURE_VIEW &View) {
  ShowProbe(View, STR_SMBIOSVIEW_TEMPERATURE_PROBE_STATUS, STR_SMBIOSVIEW_PROBE_LOCATION);
}
VOID ShowProbeCurrent(const STRUCTURE_VIEW &View) {
  // Current probes have their own location label, though ShowProbe looks the value up in the same
  // table.
  ShowProbe(View, STR_SMBIOSVIEW_CURRENT_PROBE_STATUS, STR_SMBIOSVIEW_CURRENT_PROBE_LOCATION);
}
VOID ShowPointingDevice(const STRUCTURE_VIEW &View) {
  ShowEnum(View, STR_SMBIOSVIEW_POINTING_DEVICE_TYPE, 4, mPointingDeviceTypes);
  ShowEnum(View, STR_SMBIOSVIEW_POINTING_INTERFACE, 5, mPointingInterfaces);
  ShowDecimal(View, "NumberOfButtons", 6);
}
// The view is left unnamed because no field is shown; the parameter is there to fit SHOW_TYPE.
VOID ShowBis(const STRUCTURE_VIEW &) { ShowTextOnly(STR_SMBIOSVIEW_BIS_ENTRY_POINT); }
VOID ShowMemoryError32(const STRUCTURE_VIEW &View) { ShowMemoryError(View, FALSE); }
VOID ShowMemoryError64(const STRUCTURE_VIEW &View) { ShowMemoryError(View, TRUE); }
VOID ShowArrayMapped(const STRUCTURE_VIEW &View) { ShowMappedAddress(View, FALSE); }
VOID ShowDeviceMapped(const STRUCTURE_VIEW &View) { ShowMappedAddress(View, TRUE); }

// The interpretation of each type, by its number.
using SHOW_TYPE = VOID (*)(const STRUCTURE_VIEW &View);
// The position in the array is the type number, so the order must not change and a new type can be
// added only at the end: ShowProcessor is fifth because processors are type 4.
constexpr SHOW_TYPE mTypeShows[] = {
  ShowBios,           ShowSystem,         ShowBaseBoard,        ShowChassis,          ShowProcessor,
  ShowMemoryController, ShowMemoryModule, ShowCache,            ShowPortConnector,    ShowSlots,
  ShowOnboardDevices, ShowStringList,     ShowStringList,       ShowBiosLanguage,     ShowGroupAssociations,
  ShowSystemEventLog, ShowMemoryArray,    ShowMemoryDevice,     ShowMemoryError32,    ShowArrayMapped,
  ShowDeviceMapped,   ShowPointingDevice, ShowBattery,          ShowSystemReset,      ShowHardwareSecurity,
  ShowPowerControls,  ShowProbeVoltage,   ShowCoolingDevice,    ShowProbeTemperature, ShowProbeCurrent,
  ShowRemoteAccess,   ShowBis,            ShowBootInformation,  ShowMemoryError64,    ShowManagementDevice,
  ShowManagementComponent, ShowThresholds, ShowMemoryChannel,   ShowIpmiDevice,       ShowPowerSupply,
  ShowAdditionalInformation, ShowOnboardDeviceExtended, ShowHostInterface, ShowTpmDevice,
};
// Catches an entry lost or added by mistake, which would shift all types after it. It cannot
// notice two entries that were swapped.
static_assert(ARRAY_SIZE(mTypeShows) == 44);

}  // namespace

// Prints the header and then hands the structure to the function for its type. Four readable bytes
// are needed at least, as the header is read without Has. The caller must also have made sure that
// the stored length lies within Size, which is not compared here.
VOID PrintSmbiosStructure(const UINT8 *Structure, UINTN Size, SMBIOS_VERSION Version) {
  // Length is taken from the structure's own second byte and becomes the limit for every field
  // shown after this.
  const STRUCTURE_VIEW View = {Structure, Size, Structure[1], Version};
  const UINT8 Type = Structure[0];
  Debug1Print(STR_SMBIOSVIEW_STRUCTURE_TYPE);
  ShowValueName(mStructureTypes, Type);
  Debug1Print(STR_SMBIOSVIEW_FORMAT_LENGTH, UINT32(View.Length));
  Debug1Print(STR_SMBIOSVIEW_STRUCTURE_HANDLE, UINT32(View.Value(2, 2)));
  // The test against the array's size must come before the index, as Type can be any byte. The
  // inactive and end-of-table types, 126 and 127, lie beyond the array and are told apart from
  // undefined ones below.
  if (Type < ARRAY_SIZE(mTypeShows)) {
    mTypeShows[Type](View);
  } else if (Type == SMBIOS_TYPE_INACTIVE) {
    Debug1Print(STR_SMBIOSVIEW_INACTIVE_STRUCTURE);
  } else if (Type == SMBIOS_TYPE_END_OF_TABLE) {
    Debug1Print(STR_SMBIOSVIEW_END_OF_TABLE);
  } else {
    Debug1Print(STR_SMBIOSVIEW_TYPE_UNDEFINED);
  }
}
