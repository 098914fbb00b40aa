// FvGen: writes a PI firmware volume with an FFS2 file system from a list of files.
//
//   FvGen OUTPUT VOLUME-GUID {--file GUID TYPE [--ui NAME] [--pe32 PATH] [--raw PATH] ...}
//
// TYPE is a file type by name (driver, application, raw, freeform) or number.  Each --ui,
// --pe32 and --raw adds a section to the file named last, in the order given; a raw file
// takes its data from one --raw without a section header.  The volume erases to 0xFF
// (EFI_FVB2_ERASE_POLARITY), is one block map entry of 4 KiB blocks, and names itself in an
// extended header held by a pad file ahead of the files.  Every file carries a checksum of its
// data.  Files larger than 16 MiB do not fit an FFS2 file and are refused.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../Common/GuidText.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kBlockSize = 4096;
constexpr uint32_t kMaxFfs2Size = 0xFFFFFF;
constexpr uint8_t kSectionUi = 0x15;
constexpr uint8_t kSectionPe32 = 0x10;
constexpr uint8_t kSectionRaw = 0x19;
constexpr uint8_t kFileTypeRaw = 0x01;
constexpr uint8_t kFileTypePad = 0xF0;
constexpr uint8_t kAttribChecksum = 0x40;
// Header valid and data valid, written into an erased (0xFF) byte.
constexpr uint8_t kStateValid = uint8_t(~0x07);
const uint8_t kFfs2Guid[16] = {0x78, 0xE5, 0x8C, 0x8C, 0x3D, 0x8A, 0x1C, 0x4F,
                               0x99, 0x35, 0x89, 0x61, 0x85, 0xC3, 0x2D, 0xD3};

struct FILE_SPEC {
  uint8_t Guid[16];
  uint8_t Type;
  std::vector<std::pair<uint8_t, Bytes>> Sections;
};

[[noreturn]] void Fail(const std::string &Message) {
  std::fprintf(stderr, "FvGen: %s\n", Message.c_str());
  std::exit(1);
}


Bytes ReadFile(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) {
    Fail("cannot read " + Path);
  }
  return Bytes(std::istreambuf_iterator<char>(In), {});
}

uint8_t FileType(const std::string &Name) {
  static const std::pair<const char *, uint8_t> kTypes[] = {
    {"raw", 0x01}, {"freeform", 0x02}, {"driver", 0x07}, {"application", 0x09}};
  for (const auto &[Text, Type] : kTypes) {
    if (Name == Text) {
      return Type;
    }
  }
  char *End = nullptr;
  const unsigned long Number = std::strtoul(Name.c_str(), &End, 0);
  if (End == Name.c_str() || *End != 0 || Number == 0 || Number > 0xFF || Number == kFileTypePad) {
    Fail("unknown file type " + Name);
  }
  return uint8_t(Number);
}

void Put24(uint8_t *At, uint32_t Value) {
  At[0] = uint8_t(Value);
  At[1] = uint8_t(Value >> 8);
  At[2] = uint8_t(Value >> 16);
}

void Align(Bytes *Data, size_t Alignment, uint8_t Fill) {
  while (Data->size() % Alignment != 0) {
    Data->push_back(Fill);
  }
}

uint8_t Sum8(const uint8_t *Data, size_t Size) {
  uint8_t Sum = 0;
  for (size_t I = 0; I < Size; I++) {
    Sum = uint8_t(Sum + Data[I]);
  }
  return Sum;
}

// The file's data: its sections, each 4-byte aligned, or a raw file's bytes.
Bytes FileData(const FILE_SPEC &File) {
  if (File.Type == kFileTypeRaw) {
    if (File.Sections.size() != 1 || File.Sections[0].first != kSectionRaw) {
      Fail("a raw file takes exactly one --raw");
    }
    return File.Sections[0].second;
  }
  Bytes Data;
  for (const auto &[Type, Body] : File.Sections) {
    Align(&Data, 4, 0);
    if (Body.size() + 4 > kMaxFfs2Size) {
      Fail("a section does not fit an FFS2 file");
    }
    uint8_t Header[4];
    Put24(Header, uint32_t(Body.size() + 4));
    Header[3] = Type;
    Data.insert(Data.end(), Header, Header + 4);
    Data.insert(Data.end(), Body.begin(), Body.end());
  }
  return Data;
}

// Appends a file (8-byte aligned in the volume, the gap erased).
void PutFile(Bytes *Volume, const uint8_t Guid[16], uint8_t Type, const Bytes &Data) {
  Align(Volume, 8, 0xFF);
  if (Data.size() + 24 > kMaxFfs2Size) {
    Fail("a file larger than 16 MiB does not fit an FFS2 volume");
  }
  uint8_t Header[24] = {};
  std::memcpy(Header, Guid, 16);
  Header[18] = Type;
  Header[19] = kAttribChecksum;
  Put24(Header + 20, uint32_t(Data.size() + 24));
  Header[16] = uint8_t(-Sum8(Header, 24));  // State and the file checksum count as 0
  Header[17] = uint8_t(-Sum8(Data.data(), Data.size()));
  Header[23] = kStateValid;
  Volume->insert(Volume->end(), Header, Header + 24);
  Volume->insert(Volume->end(), Data.begin(), Data.end());
}

std::vector<FILE_SPEC> ParseFiles(int Argc, char **Argv) {
  std::vector<FILE_SPEC> Files;
  for (int I = 3; I < Argc; I++) {
    const std::string Option = Argv[I];
    if (Option == "--file" && I + 2 < Argc) {
      FILE_SPEC File{};
      if (!ParseGuidText(Argv[I + 1], File.Guid)) {
        Fail(std::string("bad file GUID ") + Argv[I + 1]);
      }
      File.Type = FileType(Argv[I + 2]);
      Files.push_back(File);
      I += 2;
      continue;
    }
    if (I + 1 >= Argc || Files.empty() || (Option != "--ui" && Option != "--pe32" && Option != "--raw")) {
      Fail("usage: FvGen OUTPUT VOLUME-GUID {--file GUID TYPE [--ui NAME] [--pe32 PATH] [--raw PATH] ...}");
    }
    const std::string Value = Argv[++I];
    if (Option == "--ui") {
      Bytes Name;
      for (unsigned char C : Value) {
        Name.push_back(C);  // ASCII names
        Name.push_back(0);
      }
      Name.insert(Name.end(), {0, 0});
      Files.back().Sections.emplace_back(kSectionUi, Name);
    } else {
      Files.back().Sections.emplace_back(Option == "--pe32" ? kSectionPe32 : kSectionRaw, ReadFile(Value));
    }
  }
  return Files;
}

}  // namespace

int main(int Argc, char **Argv) {
  if (Argc < 3) {
    Fail("usage: FvGen OUTPUT VOLUME-GUID {--file GUID TYPE [--ui NAME] [--pe32 PATH] [--raw PATH] ...}");
  }
  uint8_t VolumeName[16];
  if (!ParseGuidText(Argv[2], VolumeName)) {
    Fail(std::string("bad volume GUID ") + Argv[2]);
  }
  const std::vector<FILE_SPEC> Files = ParseFiles(Argc, Argv);

  // Header with a block map of one entry and the terminating entry.
  constexpr uint16_t kHeaderLength = 56 + 2 * 8;
  Bytes Volume(kHeaderLength, 0);
  std::memcpy(&Volume[16], kFfs2Guid, 16);
  const uint32_t Signature = 0x4856465F;
  std::memcpy(&Volume[40], &Signature, 4);
  // Read enabled and on, memory mapped, erase polarity 1, 8-byte alignment.
  const uint32_t Attributes = 0x00000002 | 0x00000004 | 0x00000400 | 0x00000800 | 0x00030000;
  std::memcpy(&Volume[44], &Attributes, 4);
  std::memcpy(&Volume[48], &kHeaderLength, 2);
  Volume[55] = 2;  // revision
  // The extended header: inside a pad file, right after the volume header.
  const uint16_t ExtHeaderOffset = kHeaderLength + 24;
  std::memcpy(&Volume[52], &ExtHeaderOffset, 2);
  Bytes Ext(VolumeName, VolumeName + 16);
  Ext.insert(Ext.end(), {20, 0, 0, 0});
  const uint8_t PadName[16] = {};
  PutFile(&Volume, PadName, kFileTypePad, Ext);
  for (const FILE_SPEC &File : Files) {
    PutFile(&Volume, File.Guid, File.Type, FileData(File));
  }
  Align(&Volume, kBlockSize, 0xFF);
  const uint64_t Length = Volume.size();
  std::memcpy(&Volume[32], &Length, 8);
  const uint32_t Blocks[2] = {uint32_t(Length / kBlockSize), kBlockSize};
  std::memcpy(&Volume[56], Blocks, 8);
  uint16_t Sum = 0;
  for (size_t I = 0; I < kHeaderLength; I += 2) {
    Sum = uint16_t(Sum + (Volume[I] | (Volume[I + 1] << 8)));
  }
  const uint16_t Checksum = uint16_t(-Sum);
  std::memcpy(&Volume[50], &Checksum, 2);

  std::ofstream Out(Argv[1], std::ios::binary | std::ios::trunc);
  Out.write(reinterpret_cast<const char *>(Volume.data()), std::streamsize(Volume.size()));
  if (!Out) {
    Fail(std::string("cannot write ") + Argv[1]);
  }
  return 0;
}
