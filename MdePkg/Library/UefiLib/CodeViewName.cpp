// The debug file name of a loaded PE32, PE32+ or TE image, from its CodeView record (PE/COFF
// specification, "The Debug Section"; PI 1.8 volume 1, "TE Image").  Images can come from
// removable media, so every offset is checked against the image's size before it is read.
#include <Library/DebugLib.h>
#include <Library/UefiLib.h>

namespace {

constexpr UINT16 kDosSignature = SIGNATURE_16('M', 'Z');
constexpr UINT16 kTeSignature = SIGNATURE_16('V', 'Z');
constexpr UINT32 kPeSignature = SIGNATURE_32('P', 'E', 0, 0);
constexpr UINT32 kNb10Signature = SIGNATURE_32('N', 'B', '1', '0');
constexpr UINT32 kRsdsSignature = SIGNATURE_32('R', 'S', 'D', 'S');
constexpr UINT32 kMtocSignature = SIGNATURE_32('M', 'T', 'O', 'C');

constexpr UINTN kDosNewHeaderOffset = 0x3C;  // 32-bit offset of the PE header
constexpr UINTN kTeHeaderSize = 40;
constexpr UINTN kTeStrippedSizeOffset = 6;
constexpr UINTN kTeDebugDirectoryOffset = 32;  // the second data-directory entry
constexpr UINTN kPeMachineOffset = 4;
constexpr UINTN kPeMagicOffset = 24;           // first field of the optional header
constexpr UINTN kPe32DirectoryCountOffset = 116;
constexpr UINTN kPe32DebugDirectoryOffset = 168;
constexpr UINTN kPe32PlusDirectoryCountOffset = 132;
constexpr UINTN kPe32PlusDebugDirectoryOffset = 184;
constexpr UINT32 kDebugDirectoryIndex = 6;

constexpr UINT16 kMachineIa32 = 0x014C;
constexpr UINT16 kMachineX64 = 0x8664;
constexpr UINT16 kMachineIpf = 0x0200;
constexpr UINT16 kMagicPe32 = 0x010B;
constexpr UINT16 kMagicPe32Plus = 0x020B;

constexpr UINTN kDebugEntrySize = 28;
constexpr UINTN kDebugEntryTypeOffset = 12;
constexpr UINTN kDebugEntryDataSizeOffset = 16;
constexpr UINTN kDebugEntryAddressOffset = 20;  // relative virtual address of the data
constexpr UINT32 kDebugTypeCodeView = 2;

// The image as a bounded byte range: reads outside it fail instead of touching memory.
struct IMAGE_VIEW {
  const UINT8 *Base;
  UINTN Size;

  BOOLEAN Holds(INT64 Offset, UINTN Length) const {
    return Offset >= 0 && static_cast<UINT64>(Offset) <= Size && Length <= Size - static_cast<UINT64>(Offset);
  }
  // Little-endian fields, read byte by byte: damaged images need not be aligned.
  BOOLEAN Read16(INT64 Offset, UINT16 *Value) const {
    if (!Holds(Offset, 2)) {
      return FALSE;
    }
    *Value = static_cast<UINT16>(Base[Offset] | (Base[Offset + 1] << 8));
    return TRUE;
  }
  BOOLEAN Read32(INT64 Offset, UINT32 *Value) const {
    UINT16 Low;
    UINT16 High;
    if (!Read16(Offset, &Low) || !Read16(Offset + 2, &High)) {
      return FALSE;
    }
    *Value = Low | (static_cast<UINT32>(High) << 16);
    return TRUE;
  }
};

// Where the debug directory lives: image offset of its entries, its size, and the amount
// that turns the addresses inside it into image offsets.
struct DEBUG_DIRECTORY {
  INT64 Offset;
  UINT32 Size;
  INT64 Adjustment;
};

BOOLEAN FindTeDebugDirectory(const IMAGE_VIEW &Image, UINTN Header, DEBUG_DIRECTORY *Directory) {
  UINT16 StrippedSize;
  UINT32 Address;
  if (!Image.Read16(Header + kTeStrippedSizeOffset, &StrippedSize) ||
      !Image.Read32(Header + kTeDebugDirectoryOffset, &Address) ||
      !Image.Read32(Header + kTeDebugDirectoryOffset + 4, &Directory->Size) || Address == 0) {
    return FALSE;
  }
  // A TE image is loaded without the StrippedSize bytes of PE headers it replaced.
  Directory->Adjustment = static_cast<INT64>(kTeHeaderSize) - StrippedSize;
  Directory->Offset = Directory->Adjustment + Address;
  return TRUE;
}

BOOLEAN FindPeDebugDirectory(const IMAGE_VIEW &Image, UINTN Header, DEBUG_DIRECTORY *Directory) {
  UINT16 Machine;
  UINT16 Magic;
  if (!Image.Read16(Header + kPeMachineOffset, &Machine) || !Image.Read16(Header + kPeMagicOffset, &Magic)) {
    return FALSE;
  }
  // Some linkers wrote a wrong magic for 32-bit images; 64-bit machines must say PE32+.
  if (Machine == kMachineIa32) {
    Magic = kMagicPe32;
  } else if ((Machine == kMachineX64 || Machine == kMachineIpf) && Magic != kMagicPe32Plus) {
    return FALSE;
  }
  UINTN CountOffset;
  UINTN EntryOffset;
  if (Magic == kMagicPe32) {
    CountOffset = kPe32DirectoryCountOffset;
    EntryOffset = kPe32DebugDirectoryOffset;
  } else if (Magic == kMagicPe32Plus) {
    CountOffset = kPe32PlusDirectoryCountOffset;
    EntryOffset = kPe32PlusDebugDirectoryOffset;
  } else {
    return FALSE;
  }
  UINT32 Count;
  UINT32 Address;
  if (!Image.Read32(Header + CountOffset, &Count) || Count <= kDebugDirectoryIndex ||
      !Image.Read32(Header + EntryOffset, &Address) || !Image.Read32(Header + EntryOffset + 4, &Directory->Size)) {
    return FALSE;
  }
  Directory->Adjustment = 0;
  Directory->Offset = Address;
  return TRUE;
}

// The name of a CodeView record at Offset, when the record is known and its name ends
// inside the image.
const CHAR8 *CodeViewRecordName(const IMAGE_VIEW &Image, INT64 Offset) {
  UINT32 Signature;
  if (!Image.Read32(Offset, &Signature)) {
    return nullptr;
  }
  UINTN NameOffset;
  switch (Signature) {
    case kNb10Signature: NameOffset = 16; break;
    case kRsdsSignature: NameOffset = 24; break;
    case kMtocSignature: NameOffset = 20; break;
    default: return nullptr;
  }
  const INT64 Name = Offset + static_cast<INT64>(NameOffset);
  for (INT64 Position = Name; Image.Holds(Position, 1); Position++) {
    if (Image.Base[Position] == 0) {
      return reinterpret_cast<const CHAR8 *>(Image.Base + Name);
    }
  }
  return nullptr;
}

}  // namespace

const CHAR8 *PeCoffFindCodeViewName(const VOID *Pe32Data, UINTN ImageSize) {
  ASSERT_EXPANDED(Pe32Data != NULL_POINTER);
  if (Pe32Data == nullptr) {
    return nullptr;
  }
  const IMAGE_VIEW Image = {static_cast<const UINT8 *>(Pe32Data), ImageSize};

  UINTN Header = 0;
  UINT16 DosSignature;
  UINT32 NewHeader;
  if (Image.Read16(0, &DosSignature) && DosSignature == kDosSignature) {
    if (!Image.Read32(kDosNewHeaderOffset, &NewHeader)) {
      return nullptr;
    }
    Header = NewHeader & 0xFFFF;
  }

  DEBUG_DIRECTORY Directory;
  UINT32 Signature;
  if (!Image.Read32(Header, &Signature)) {
    return nullptr;
  }
  BOOLEAN Found;
  if (static_cast<UINT16>(Signature) == kTeSignature) {
    Found = FindTeDebugDirectory(Image, Header, &Directory);
  } else if (Signature == kPeSignature) {
    Found = FindPeDebugDirectory(Image, Header, &Directory);
  } else {
    Found = FALSE;
  }
  if (!Found) {
    return nullptr;
  }

  for (UINT64 Index = 0; Index < Directory.Size; Index += kDebugEntrySize) {
    const INT64 Entry = Directory.Offset + static_cast<INT64>(Index);
    UINT32 Type;
    UINT32 DataSize;
    UINT32 Address;
    if (!Image.Holds(Entry, kDebugEntrySize) || !Image.Read32(Entry + kDebugEntryTypeOffset, &Type) ||
        !Image.Read32(Entry + kDebugEntryDataSizeOffset, &DataSize) ||
        !Image.Read32(Entry + kDebugEntryAddressOffset, &Address)) {
      return nullptr;
    }
    if (Type != kDebugTypeCodeView || DataSize == 0) {
      continue;
    }
    const CHAR8 *Name = CodeViewRecordName(Image, Directory.Adjustment + Address);
    if (Name != nullptr) {
      return Name;
    }
  }
  return nullptr;
}
