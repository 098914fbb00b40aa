// Firmware volumes: the FFS2 reader behind EFI_FIRMWARE_VOLUME2_PROTOCOL.
//
// Everything is checked once, when the volume is installed: the services then walk the file
// table that the check built and trust only it.  Sections are not encapsulated here
// (no compression or GUID-defined sections): a file's sections are its data, one after
// another, each 4-byte aligned.
#include "FirmwareVolume.h"

#include <Pi/PiFirmwareVolume.h>
#include <Protocol/DevicePath.h>
#include <Protocol/FirmwareVolume2.h>

#include <cstring>
#include <memory>

#include "Handle.h"
#include "Image.h"
#include "LittleEndian.h"
#include "Memory.h"
#include "PlatformLib.h"
#include "Utf8.h"

namespace {

constexpr UINTN kFileHeaderSize = sizeof(EFI_FFS_FILE_HEADER);
// A 24-bit length with all bits set is an escape: the real length is the 32-bit field after the
// common section header.
constexpr UINT32 kHugeSection = 0xFFFFFF;

// One entry of the table ParseVolume builds. Data and Size leave out the file header, and they
// stay valid because the volume's bytes are not changed after the parse.
struct FV_FILE {
  EFI_GUID Name;
  EFI_FV_FILETYPE Type;
  UINT8 Attributes;
  UINTN Data;  // offset of the data in the volume
  UINTN Size;  // bytes of data
};

// Data counts from the start of the volume, not of the file, and like Size it leaves out the
// section header.
struct FV_SECTION {
  EFI_SECTION_TYPE Type;
  UINTN Data;
  UINTN Size;
};

#pragma pack(push, 1)
// Packed so that the end node directly follows the volume node: a device path is walked by adding
// each node's length, and padding would break the walk.
struct FV_DEVICE_PATH {
  MEDIA_FW_VOL_DEVICE_PATH Volume;
  EFI_DEVICE_PATH_PROTOCOL End;
};
#pragma pack(pop)

// The handle database is given the addresses of Protocol and Path, so a record must not move once
// installed. This is why the list holds unique_ptrs: it can grow without moving the records.
struct VOLUME {
  EFI_FIRMWARE_VOLUME2_PROTOCOL Protocol;  // first: the record is found from the interface
  std::vector<UINT8> Bytes;
  std::vector<FV_FILE> Files;  // pad files left out
  EFI_GUID Name;
  FV_DEVICE_PATH Path;
  EFI_HANDLE Handle = nullptr;
};

// The list itself is never deleted, so it remains usable during static destruction.
// PlatformFirmwareVolumesShutdown empties it.
std::vector<std::unique_ptr<VOLUME>> &Volumes() {
  static auto *List = new std::vector<std::unique_ptr<VOLUME>>;
  return *List;
}

// Subtracts instead of adding, so a huge Length cannot wrap around. With Offset 8, Length 2^64 - 4
// and Size 100 the sum would wrap to 4 and pass, while 100 - 8 = 92 is less than Length and the
// range is refused.
bool Inside(UINT64 Offset, UINT64 Length, UINT64 Size) { return Offset <= Size && Length <= Size - Offset; }

// The sum wraps modulo 256. A range that includes its own checksum byte adds up to 0 when it is
// intact.
UINT8 Sum8(const UINT8 *Data, UINTN Size) {
  UINT8 Sum = 0;
  for (UINTN I = 0; I < Size; I++) {
    Sum = UINT8(Sum + Data[I]);
  }
  return Sum;
}

// The sections of a file's data, each header and length checked; false with the reason.
bool ParseSections(const UINT8 *Bytes, UINTN Data, UINTN Size, std::vector<FV_SECTION> *Sections, std::string *Why) {
  // Counts from the start of the file's data. An empty file skips the loop and is valid with no
  // sections.
  UINTN At = 0;
  while (At < Size) {
    if (!Inside(At, sizeof(EFI_COMMON_SECTION_HEADER), Size)) {
      *Why = "a section header runs past the end of its file";
      return false;
    }
    const UINT8 *Header = Bytes + Data + At;
    UINT64 Length = FfsSize24(Header);
    UINTN HeaderSize = sizeof(EFI_COMMON_SECTION_HEADER);
    if (Length == kHugeSection) {
      HeaderSize = sizeof(EFI_COMMON_SECTION_HEADER2);
      if (!Inside(At, HeaderSize, Size)) {
        *Why = "a section header runs past the end of its file";
        return false;
      }
      Length = Read32(Header + 4);
    }
    // The lower bound keeps the subtraction below from wrapping and makes every round move
    // forward: a length of 0 would otherwise loop forever.
    if (Length < HeaderSize || !Inside(At, Length, Size)) {
      *Why = "a section's length runs past the end of its file";
      return false;
    }
    // Byte 3 of the header is the type, after the three length bytes. A section of length 10 at
    // offset 0 has 6 bytes of data, and the next header is looked for at 12.
    Sections->push_back({Header[3], Data + At + HeaderSize, UINTN(Length - HeaderSize)});
    // Rounding up may step past Size when the last section has no padding after it. That simply
    // ends the loop.
    At = ALIGN_VALUE(At + Length, UINTN(4));
  }
  return true;
}

// A file's state is its highest state bit, read against the erase value.
bool IsValidFile(UINT8 State, bool ErasesToOne) {
  // Inverted so that a set bit means "written" under either polarity. On flash that erases to one,
  // state 0xF8 becomes 0x07, whose highest bit 0x04 is EFI_FILE_DATA_VALID. State 0xE0 becomes
  // 0x1F, whose highest bit 0x10 marks a deleted file. With no bit set, Highest ends at 0 and the
  // file is not valid.
  if (ErasesToOne) {
    State = UINT8(~State);
  }
  UINT8 Highest = 0x80;
  while (Highest != 0 && (State & Highest) == 0) {
    Highest >>= 1;
  }
  return Highest == EFI_FILE_DATA_VALID || Highest == EFI_FILE_MARKED_FOR_UPDATE;
}

bool Erased(const UINT8 *Bytes, UINTN Size, UINT8 Erase) {
  for (UINTN I = 0; I < Size; I++) {
    if (Bytes[I] != Erase) {
      return false;
    }
  }
  return true;
}

// Checks the volume and builds its file table; false with the reason.
bool ParseVolume(VOLUME *Volume, std::string *Why) {
  const std::vector<UINT8> &B = Volume->Bytes;
  const UINT8 *Bytes = B.data();
  if (B.size() < sizeof(EFI_FIRMWARE_VOLUME_HEADER)) {
    *Why = "shorter than a volume header";
    return false;
  }
  EFI_FIRMWARE_VOLUME_HEADER Header;
  std::memcpy(&Header, Bytes, sizeof(Header));
  if (Header.Signature != EFI_FVH_SIGNATURE || Header.Revision != EFI_FVH_REVISION) {
    *Why = "no volume header signature \"_FVH\" of revision 2";
    return false;
  }
  if (!PlatformSameGuid(&Header.FileSystemGuid, &gEfiFirmwareFileSystem2Guid)) {
    *Why = "the volume's file system is not FFS2";
    return false;
  }
  // The volume may be shorter than the bytes given. What follows FvLength is ignored, since every
  // later check is made against Length.
  if (Header.FvLength > B.size() || Header.FvLength < Header.HeaderLength) {
    *Why = "the volume's length runs past the end of the file";
    return false;
  }
  const UINTN Length = UINTN(Header.FvLength);
  // The fixed fields take 56 bytes and the block map needs at least its 8-byte end entry. The
  // length must be even because the checksum adds 16-bit words.
  if (Header.HeaderLength < 56 + 8 || Header.HeaderLength % 2 != 0 || Header.HeaderLength > Length) {
    *Why = "bad volume header length";
    return false;
  }
  // The stored checksum is among the words added, so an intact header gives 0 modulo 65536.
  UINT16 Sum = 0;
  for (UINTN I = 0; I < Header.HeaderLength; I += 2) {
    Sum = UINT16(Sum + Read16(Bytes + I));
  }
  if (Sum != 0) {
    *Why = "bad volume header checksum";
    return false;
  }
  // The block map: entries up to the one of zeros, covering the volume exactly.
  UINT64 Covered = 0;
  UINTN Entry = 56;
  for (;; Entry += 8) {
    if (Entry + 8 > Header.HeaderLength) {
      *Why = "the block map has no end entry";
      return false;
    }
    const UINT32 Blocks = Read32(Bytes + Entry);
    const UINT32 BlockLength = Read32(Bytes + Entry + 4);
    if (Blocks == 0 && BlockLength == 0) {
      break;
    }
    // Widened before multiplying, so that the product does not wrap at 32 bits. For example, 16
    // blocks of 4096 bytes cover 65536, which must then be the volume's length.
    Covered += UINT64(Blocks) * BlockLength;
  }
  if (Covered != Length) {
    *Why = "the block map does not cover the volume";
    return false;
  }
  // The name used when there is no extended header. Volumes without one therefore share this GUID
  // and have equal device path nodes.
  Volume->Name = Header.FileSystemGuid;
  if (Header.ExtHeaderOffset != 0) {
    // The order matters: the fixed part must lie inside the volume before its size field at offset
    // 16 is read, and that size must be plausible before the whole header is checked against the
    // volume.
    if (!Inside(Header.ExtHeaderOffset, sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER), Length) ||
        Read32(Bytes + Header.ExtHeaderOffset + 16) < sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER) ||
        !Inside(Header.ExtHeaderOffset, Read32(Bytes + Header.ExtHeaderOffset + 16), Length)) {
      *Why = "the extended header runs past the end of the volume";
      return false;
    }
    std::memcpy(&Volume->Name, Bytes + Header.ExtHeaderOffset, sizeof(EFI_GUID));
  }
  const bool ErasesToOne = (Header.Attributes & EFI_FVB2_ERASE_POLARITY) != 0;
  const UINT8 Erase = ErasesToOne ? 0xFF : 0x00;
  // Files start on 8-byte boundaries counted from the start of the volume. A tail too short for a
  // file header ends the walk without an error.
  for (UINTN At = ALIGN_VALUE(UINTN(Header.HeaderLength), UINTN(8)); At + kFileHeaderSize <= Length;) {
    const UINT8 *File = Bytes + At;
    if (Erased(File, kFileHeaderSize, Erase)) {
      break;  // free space up to the end
    }
    EFI_FFS_FILE_HEADER FileHeader;
    std::memcpy(&FileHeader, File, kFileHeaderSize);
    const UINT32 Size = FfsSize24(FileHeader.Size);
    if ((FileHeader.Attributes & FFS_ATTRIB_LARGE_FILE) != 0) {
      *Why = "a large file, which FFS2 does not have";
      return false;
    }
    // Size includes the header, so a smaller value would wrap DataSize below and could keep the
    // walk from advancing.
    if (Size < kFileHeaderSize || !Inside(At, Size, Length)) {
      *Why = "a file runs past the end of the volume";
      return false;
    }
    // A file of 30 bytes at offset 72 ends at 102, so the next one starts at 104.
    const UINTN Next = ALIGN_VALUE(At + Size, UINTN(8));
    // Tested before the checksums, so a deleted or half-written file does not make the whole
    // volume corrupt. Its length still has to be right, because it leads to the next file.
    if (!IsValidFile(FileHeader.State, ErasesToOne)) {
      At = Next;  // deleted or never completed
      continue;
    }
    // The header checksum is defined with the state and the file checksum taken as 0, since both
    // change after the header is written. The copy leaves the real values for the checks that
    // follow.
    EFI_FFS_FILE_HEADER Summed = FileHeader;
    Summed.State = 0;
    Summed.FileChecksum = 0;
    if (Sum8(reinterpret_cast<const UINT8 *>(&Summed), kFileHeaderSize) != 0) {
      *Why = "bad file header checksum";
      return false;
    }
    const UINTN Data = At + kFileHeaderSize;
    const UINTN DataSize = Size - kFileHeaderSize;
    const bool Checked = (FileHeader.Attributes & FFS_ATTRIB_CHECKSUM) != 0;
    // With the checksum attribute, the data bytes and the stored value must add up to 0: data
    // summing to 0x30 needs 0xD0. Without it, the field must hold the fixed constant.
    if (Checked ? UINT8(Sum8(Bytes + Data, DataSize) + FileHeader.FileChecksum) != 0
                : FileHeader.FileChecksum != FFS_FIXED_CHECKSUM) {
      *Why = "bad file data checksum";
      return false;
    }
    // Pad files only fill space, so they may share a name and never enter the table. Their headers
    // and checksums have been checked like the others.
    if (FileHeader.Type != EFI_FV_FILETYPE_FFS_PAD) {
      for (const FV_FILE &Known : Volume->Files) {
        if (PlatformSameGuid(&Known.Name, &FileHeader.Name)) {
          *Why = "two files of one name";
          return false;
        }
      }
      // Parsed only to reject bad sections now. The list is dropped, and FvReadSection builds it
      // again on demand. Raw files have no section structure to check.
      std::vector<FV_SECTION> Sections;
      if (FileHeader.Type != EFI_FV_FILETYPE_RAW && !ParseSections(Bytes, Data, DataSize, &Sections, Why)) {
        return false;
      }
      Volume->Files.push_back({FileHeader.Name, FileHeader.Type, FileHeader.Attributes, Data, DataSize});
    }
    At = Next;
  }
  return true;
}

// Compares addresses without reading through This, so a pointer that belongs to no installed
// volume gives null and the services refuse it.
VOLUME *VolumeOf(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This) {
  for (const auto &Volume : Volumes()) {
    if (&Volume->Protocol == This) {
      return Volume.get();
    }
  }
  return nullptr;
}

const FV_FILE *FindFile(const VOLUME *Volume, const EFI_GUID *Name) {
  for (const FV_FILE &File : Volume->Files) {
    if (PlatformSameGuid(&File.Name, Name)) {
      return &File;
    }
  }
  return nullptr;
}

// Files with FFS_ATTRIB_FIXED also report that they must stay at their place. The low bits hold
// the alignment as a power of two.
EFI_FV_FILE_ATTRIBUTES FileAttributes(const FV_FILE &File) {
  return EFI_FV_FILE_ATTRIB_MEMORY_MAPPED | ((File.Attributes & FFS_ATTRIB_FIXED) != 0 ? EFI_FV_FILE_ATTRIB_FIXED : 0) |
         3;  // 8-byte alignment (2^3)
}

// Hands out Size bytes at Data by the buffer rules of ReadFile and ReadSection.
EFI_STATUS GiveBytes(const void *Caller, const UINT8 *Data, UINTN Size, VOID **Buffer, UINTN *BufferSize) {
  // A null *Buffer asks for an allocation, which the caller must free. Otherwise *BufferSize is
  // the room in the caller's buffer. With 100 bytes to give and room for 40, 40 are copied,
  // *BufferSize becomes 100 and the result is EFI_WARN_BUFFER_TOO_SMALL. That is a warning, so
  // EFI_ERROR does not catch it.
  if (*Buffer == nullptr) {
    // At least one byte is requested, so that empty data still goes through an ordinary
    // allocation.
    RETURN_IF_ERROR(PlatformAllocatePoolFor(Caller, EfiBootServicesData, Size == 0 ? 1 : Size, Buffer));
    std::memcpy(*Buffer, Data, Size);
    *BufferSize = Size;
    return EFI_SUCCESS;
  }
  const UINTN Copied = Size < *BufferSize ? Size : *BufferSize;
  std::memcpy(*Buffer, Data, Copied);
  // Saved because the next line replaces the room given with the full size.
  const UINTN Given = *BufferSize;
  *BufferSize = Size;
  return Size > Given ? EFI_WARN_BUFFER_TOO_SMALL : EFI_SUCCESS;
}

// Only reading is reported as possible, in line with FvWriteFile and FvSetVolumeAttributes, which
// refuse every call.
EFI_STATUS EFIAPI FvGetVolumeAttributes(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, EFI_FV_ATTRIBUTES *Attributes) {
  if (VolumeOf(This) == nullptr || Attributes == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Attributes = EFI_FV2_READ_ENABLE_CAP | EFI_FV2_READ_STATUS | EFI_FV2_ALIGNMENT_8;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FvSetVolumeAttributes(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, EFI_FV_ATTRIBUTES *) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI FvReadFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *NameGuid, VOID **Buffer,
                             UINTN *BufferSize, EFI_FV_FILETYPE *FoundType, EFI_FV_FILE_ATTRIBUTES *FileAttributesOut,
                             UINT32 *AuthenticationStatus) {
  const VOLUME *Volume = VolumeOf(This);
  if (Volume == nullptr || NameGuid == nullptr || BufferSize == nullptr || FoundType == nullptr ||
      FileAttributesOut == nullptr || AuthenticationStatus == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const FV_FILE *File = FindFile(Volume, NameGuid);
  if (File == nullptr) {
    return EFI_NOT_FOUND;
  }
  *FoundType = File->Type;
  *FileAttributesOut = FileAttributes(*File);
  *AuthenticationStatus = 0;
  // A null Buffer asks only for the size and attributes. This differs from a null *Buffer, which
  // makes GiveBytes allocate.
  if (Buffer == nullptr) {
    *BufferSize = File->Size;
    return EFI_SUCCESS;
  }
  // The return address is taken here, not inside GiveBytes, so that the allocation is attributed
  // to the code that called the service.
  return GiveBytes(__builtin_return_address(0), Volume->Bytes.data() + File->Data, File->Size, Buffer, BufferSize);
}

EFI_STATUS EFIAPI FvReadSection(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, const EFI_GUID *NameGuid,
                                EFI_SECTION_TYPE SectionType, UINTN SectionInstance, VOID **Buffer, UINTN *BufferSize,
                                UINT32 *AuthenticationStatus) {
  const VOLUME *Volume = VolumeOf(This);
  if (Volume == nullptr || NameGuid == nullptr || Buffer == nullptr || BufferSize == nullptr ||
      AuthenticationStatus == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const FV_FILE *File = FindFile(Volume, NameGuid);
  // The bytes of a raw file were never checked as sections, so they must not be parsed as such.
  if (File == nullptr || File->Type == EFI_FV_FILETYPE_RAW) {
    return EFI_NOT_FOUND;
  }
  std::vector<FV_SECTION> Sections;
  std::string Why;
  ParseSections(Volume->Bytes.data(), File->Data, File->Size, &Sections, &Why);  // checked at install
  for (const FV_SECTION &Section : Sections) {
    if (Section.Type != SectionType && SectionType != EFI_SECTION_ALL) {
      continue;
    }
    // Counts down over matching sections only, 0 being the first. For instance 1 of PE32 in a file
    // holding PE32, user interface, PE32, the first match lowers the count to 0, the second
    // section is skipped and the third is returned. EFI_SECTION_ALL counts every section.
    if (SectionInstance-- == 0) {
      *AuthenticationStatus = 0;
      return GiveBytes(__builtin_return_address(0), Volume->Bytes.data() + Section.Data, Section.Size, Buffer,
                       BufferSize);
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI FvWriteFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, UINT32, UINT32, VOID *) {
  return EFI_WRITE_PROTECTED;
}

// The key is the index of the next file to look at.
EFI_STATUS EFIAPI FvGetNextFile(const EFI_FIRMWARE_VOLUME2_PROTOCOL *This, VOID *Key, EFI_FV_FILETYPE *FileType,
                                EFI_GUID *NameGuid, EFI_FV_FILE_ATTRIBUTES *Attributes, UINTN *Size) {
  const VOLUME *Volume = VolumeOf(This);
  if (Volume == nullptr || Key == nullptr || FileType == nullptr || NameGuid == nullptr || Attributes == nullptr ||
      Size == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  UINTN Index;
  // Key is an untyped buffer of the KeySize bytes the protocol announces, so it is copied rather
  // than dereferenced, which makes its alignment irrelevant.
  std::memcpy(&Index, Key, sizeof(Index));
  const EFI_FV_FILETYPE Wanted = *FileType;
  for (; Index < Volume->Files.size(); Index++) {
    const FV_FILE &File = Volume->Files[Index];
    if (Wanted != EFI_FV_FILETYPE_ALL && File.Type != Wanted) {
      continue;
    }
    *FileType = File.Type;
    *NameGuid = File.Name;
    *Attributes = FileAttributes(File);
    *Size = File.Size;
    // Moves past the file just returned. With files of types driver, application, driver and a
    // search for drivers from index 0, the keys stored are 1 and then 3, and the third call finds
    // nothing.
    Index++;
    std::memcpy(Key, &Index, sizeof(Index));
    return EFI_SUCCESS;
  }
  // The end position is stored too, so another call with this key goes on reporting EFI_NOT_FOUND.
  std::memcpy(Key, &Index, sizeof(Index));
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI FvGetInfo(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, const EFI_GUID *, UINTN *, VOID *) {
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI FvSetInfo(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, const EFI_GUID *, UINTN, const VOID *) {
  return EFI_UNSUPPORTED;
}

// Copies a whole node, header included, by the length it states. The caller must have checked that
// length before indexing into the copy.
std::vector<UINT8> NodeBytes(const EFI_DEVICE_PATH_PROTOCOL *Node) {
  const auto *Bytes = reinterpret_cast<const UINT8 *>(Node);
  return std::vector<UINT8>(Bytes, Bytes + PlatformNodeLength(Node));
}

}  // namespace

// Parses first and publishes afterwards: on any failure the unique_ptr frees the record, the list
// is unchanged and Error holds the reason. Error must not be null, while Handle may be.
EFI_STATUS PlatformInstallFirmwareVolume(const std::vector<UINT8> &Bytes, std::string *Error, EFI_HANDLE *Handle) {
  auto Volume = std::make_unique<VOLUME>();
  // The volume keeps its own copy, since the services read from it long after the caller's vector
  // may be gone.
  Volume->Bytes = Bytes;
  if (!ParseVolume(Volume.get(), Error)) {
    return EFI_VOLUME_CORRUPTED;
  }
  // sizeof(UINTN) is the key size and must match the index FvGetNextFile keeps in the key. The
  // null after it means no parent volume.
  Volume->Protocol = {FvGetVolumeAttributes, FvSetVolumeAttributes, FvReadFile, FvReadSection, FvWriteFile,
                      FvGetNextFile, sizeof(UINTN), nullptr, FvGetInfo, FvSetInfo};
  // A node's length is stored as low byte, high byte. These structures are shorter than 256 bytes,
  // so the high byte is 0.
  Volume->Path.Volume.Header = {MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP, {sizeof(MEDIA_FW_VOL_DEVICE_PATH), 0}};
  Volume->Path.Volume.FvName = Volume->Name;
  Volume->Path.End = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {END_DEVICE_PATH_LENGTH, 0}};
  EFI_HANDLE New = nullptr;
  EFI_STATUS Status = CoreInstallMultipleProtocolInterfaces(&New, &gEfiFirmwareVolume2ProtocolGuid, &Volume->Protocol,
                                                            &gEfiDevicePathProtocolGuid, &Volume->Path, nullptr);
  if (EFI_ERROR(Status)) {
    *Error = "the volume's protocols could not be installed";
    return Status;
  }
  Volume->Handle = New;
  // Moves only the pointer: the record stays at the address that was just installed. From here on
  // VolumeOf recognises its interface.
  Volumes().push_back(std::move(Volume));
  if (Handle != nullptr) {
    *Handle = New;
  }
  return EFI_SUCCESS;
}

// Takes the first volume, in order of installation, that holds the file. The result of loading it
// is final: a failure does not move on to a later volume with the same name.
EFI_STATUS PlatformLoadVolumeImage(const EFI_GUID &File, EFI_HANDLE *ImageHandle) {
  for (const auto &Volume : Volumes()) {
    if (FindFile(Volume.get(), &File) == nullptr) {
      continue;
    }
#pragma pack(push, 1)
    struct {
      MEDIA_FW_VOL_DEVICE_PATH Volume;
      MEDIA_FW_VOL_FILEPATH_DEVICE_PATH File;
      EFI_DEVICE_PATH_PROTOCOL End;
    } Path = {Volume->Path.Volume,
              {{MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, {sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH), 0}}, File},
              {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {END_DEVICE_PATH_LENGTH, 0}}};
#pragma pack(pop)
    // With no source buffer, the device path is all the loader has to find the image by. The path
    // lives on this stack frame, so it is valid only during the call.
    return CoreLoadImage(FALSE, PlatformFirmwareImageHandle(), reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(&Path),
                         nullptr, 0, ImageHandle);
  }
  return EFI_NOT_FOUND;
}

// FilePath and Device are written only on success. Contents and Name are replaced as soon as the
// PE32 section has been read.
EFI_STATUS PlatformReadVolumeImage(EFI_DEVICE_PATH_PROTOCOL **FilePath, EFI_HANDLE *Device,
                                   std::vector<UINT8> *Contents, std::string *Name) {
  // A working copy, because CoreLocateDevicePath advances it past the part that matched the
  // volume's handle.
  EFI_DEVICE_PATH_PROTOCOL *Rest = *FilePath;
  EFI_HANDLE Volume = nullptr;
  // What remains must be a firmware file node, long enough to hold the GUID that is read from it
  // below.
  if (EFI_ERROR(CoreLocateDevicePath(&gEfiFirmwareVolume2ProtocolGuid, &Rest, &Volume)) ||
      Rest->Type != MEDIA_DEVICE_PATH || Rest->SubType != MEDIA_PIWG_FW_FILE_DP ||
      PlatformNodeLength(Rest) < sizeof(MEDIA_FW_VOL_FILEPATH_DEVICE_PATH)) {
    return EFI_NOT_FOUND;
  }
  auto *Fv = static_cast<EFI_FIRMWARE_VOLUME2_PROTOCOL *>(PlatformGetProtocol(Volume, &gEfiFirmwareVolume2ProtocolGuid));
  if (Fv == nullptr) {
    return EFI_NOT_FOUND;
  }
  EFI_GUID File;
  std::memcpy(&File, NodeBytes(Rest).data() + sizeof(EFI_DEVICE_PATH_PROTOCOL), sizeof(File));
  VOID *Buffer = nullptr;
  UINTN Size = 0;
  UINT32 Authentication = 0;
  // Buffer is null, so the service allocates it and it has to be freed here. A file without a PE32
  // section counts as not found.
  if (EFI_ERROR(Fv->ReadSection(Fv, &File, EFI_SECTION_PE32, 0, &Buffer, &Size, &Authentication))) {
    return EFI_NOT_FOUND;
  }
  const auto *Bytes = static_cast<const UINT8 *>(Buffer);
  Contents->assign(Bytes, Bytes + Size);
  CoreFreePool(Buffer);
  Name->clear();
  // Must be null again: otherwise the next read would take the freed block for a buffer supplied
  // by the caller.
  Buffer = nullptr;
  // The name is optional, and without this section it stays empty. The string may lack a
  // terminator, so its length is limited by the section: 10 bytes give at most 5 characters.
  if (!EFI_ERROR(Fv->ReadSection(Fv, &File, EFI_SECTION_USER_INTERFACE, 0, &Buffer, &Size, &Authentication))) {
    *Name = Utf16ToUtf8(static_cast<const CHAR16 *>(Buffer), PlatformStrnLen(static_cast<const CHAR16 *>(Buffer),
                                                                              Size / sizeof(CHAR16)));
    CoreFreePool(Buffer);
  }
  *FilePath = Rest;
  *Device = Volume;
  return EFI_SUCCESS;
}

// Frees the records along with the interfaces and device paths inside them, so nothing may use a
// volume's handle after this.
void PlatformFirmwareVolumesShutdown() { Volumes().clear(); }
