// The CodeView name reader over a linked PE32+ image, hand-built PE32 and TE images, and
// truncated or damaged copies of them.  Each image sits in a heap buffer of exactly its size,
// so the address sanitizer reports any read past the end.
#include <gtest/gtest.h>

#include <Library/UefiLib.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<UINT8>;

void Put16(Bytes &Image, UINTN Offset, UINT16 Value) {
  Image[Offset] = static_cast<UINT8>(Value);
  Image[Offset + 1] = static_cast<UINT8>(Value >> 8);
}
void Put32(Bytes &Image, UINTN Offset, UINT32 Value) {
  Put16(Image, Offset, static_cast<UINT16>(Value));
  Put16(Image, Offset + 2, static_cast<UINT16>(Value >> 16));
}
void PutText(Bytes &Image, UINTN Offset, const char *Text) {
  std::memcpy(Image.data() + Offset, Text, std::strlen(Text) + 1);
}

// The name found, or "(none)"; the image is copied into a buffer of exactly Size bytes.
std::string NameIn(const Bytes &Image, UINTN Size) {
  std::unique_ptr<UINT8[]> Exact(new UINT8[Size]);  // never NULL, even for 0 bytes
  std::memcpy(Exact.get(), Image.data(), Size);
  const CHAR8 *Name = PeCoffFindCodeViewName(Exact.get(), Size);
  if (Name == nullptr) {
    return "(none)";
  }
  EXPECT_GE(reinterpret_cast<const UINT8 *>(Name), Exact.get());
  EXPECT_LT(reinterpret_cast<const UINT8 *>(Name), Exact.get() + Size);
  return Name;
}
std::string NameIn(const Bytes &Image) { return NameIn(Image, Image.size()); }

// Layout of the hand-built images: debug entry at 0x200, CodeView record at 0x300.
constexpr UINTN kPeHeader = 0x80;
constexpr UINTN kEntry = 0x200;
constexpr UINTN kRecord = 0x300;
constexpr UINTN kImageSize = 0x400;

void PutDebugEntry(Bytes &Image, UINTN Entry, UINT32 Type, UINT32 DataSize, UINT32 Address) {
  Put32(Image, Entry + 12, Type);
  Put32(Image, Entry + 16, DataSize);
  Put32(Image, Entry + 20, Address);
}

// A PE image with one CodeView entry; Magic 0x10B or 0x20B picks the optional header.
Bytes PeImage(UINT16 Machine, UINT16 Magic, UINT32 Signature, UINTN NameOffset, UINT32 DirectoryCount = 16) {
  Bytes Image(kImageSize, 0);
  Put16(Image, 0, SIGNATURE_16('M', 'Z'));
  Put32(Image, 0x3C, kPeHeader);
  Put32(Image, kPeHeader, SIGNATURE_32('P', 'E', 0, 0));
  Put16(Image, kPeHeader + 4, Machine);
  Put16(Image, kPeHeader + 24, Magic);
  const bool Plus = (Machine != 0x14C && Magic == 0x20B);
  Put32(Image, kPeHeader + (Plus ? 132 : 116), DirectoryCount);
  Put32(Image, kPeHeader + (Plus ? 184 : 168), kEntry);
  Put32(Image, kPeHeader + (Plus ? 188 : 172), 28);
  PutDebugEntry(Image, kEntry, 2, 0x40, kRecord);
  Put32(Image, kRecord, Signature);
  PutText(Image, kRecord + NameOffset, "Driver.pdb");
  return Image;
}

// A TE image whose addresses are shifted by 40 - StrippedSize.
Bytes TeImage(UINT32 DebugAddress) {
  constexpr UINT16 kStripped = 0x1C8;  // addresses are 0x1A0 above the image offsets
  Bytes Image(kImageSize, 0);
  Put16(Image, 0, SIGNATURE_16('V', 'Z'));
  Put16(Image, 6, kStripped);
  Put32(Image, 32, DebugAddress);
  Put32(Image, 36, 28);
  PutDebugEntry(Image, kEntry, 2, 0x40, kRecord + 0x1A0);
  Put32(Image, kRecord, SIGNATURE_32('N', 'B', '1', '0'));
  PutText(Image, kRecord + 16, "Te.pdb");
  return Image;
}

TEST(CodeViewNameTest, LinkedImage) {
#ifndef CODEVIEW_IMAGE
  GTEST_SKIP() << "no clang and lld-link to link the image";
#else
  std::ifstream File(CODEVIEW_IMAGE, std::ios::binary);
  const Bytes Image((std::istreambuf_iterator<char>(File)), std::istreambuf_iterator<char>());
  ASSERT_GT(Image.size(), 0x400u);
  EXPECT_EQ(NameIn(Image), "CodeViewImage.pdb");

  // Every truncation either still holds the whole name or yields none.
  const std::string Full(reinterpret_cast<const char *>(Image.data()), Image.size());
  const UINTN NameEnd = Full.find("CodeViewImage.pdb") + sizeof("CodeViewImage.pdb");
  for (UINTN Size = 0; Size <= Image.size(); Size++) {
    ASSERT_EQ(NameIn(Image, Size), Size >= NameEnd ? "CodeViewImage.pdb" : "(none)") << "size " << Size;
  }
#endif
}

TEST(CodeViewNameTest, RecordKindsAndHeaderForms) {
  struct CASE {
    const char *What;
    Bytes Image;
    const char *Name;
  };
  const CASE Cases[] = {
    {"PE32+ RSDS", PeImage(0xAA64, 0x20B, SIGNATURE_32('R', 'S', 'D', 'S'), 24), "Driver.pdb"},
    {"PE32 NB10", PeImage(0xAA64, 0x10B, SIGNATURE_32('N', 'B', '1', '0'), 16), "Driver.pdb"},
    {"MTOC", PeImage(0xAA64, 0x20B, SIGNATURE_32('M', 'T', 'O', 'C'), 20), "Driver.pdb"},
    {"IA32 is PE32 whatever its magic", PeImage(0x14C, 0x20B, SIGNATURE_32('R', 'S', 'D', 'S'), 24),
     "Driver.pdb"},
    {"X64 must say PE32+", PeImage(0x8664, 0x10B, SIGNATURE_32('R', 'S', 'D', 'S'), 24), "(none)"},
    {"unknown magic", PeImage(0xAA64, 0x30B, SIGNATURE_32('R', 'S', 'D', 'S'), 24), "(none)"},
    {"six directories", PeImage(0xAA64, 0x20B, SIGNATURE_32('R', 'S', 'D', 'S'), 24, 6), "(none)"},
    {"unknown record", PeImage(0xAA64, 0x20B, SIGNATURE_32('X', 'X', 'X', 'X'), 24), "(none)"},
    {"TE", TeImage(kEntry + 0x1A0), "Te.pdb"},
    {"TE without debug directory", TeImage(0), "(none)"},
    {"neither MZ, PE nor VZ", Bytes(kImageSize, 0), "(none)"},
  };
  for (const CASE &Each : Cases) {
    EXPECT_EQ(NameIn(Each.Image), Each.Name) << Each.What;
  }
}

TEST(CodeViewNameTest, DamagedImagesGiveNoName) {
  struct CASE {
    const char *What;
    void (*Damage)(Bytes &Image);
  };
  const CASE Cases[] = {
    {"PE header beyond the image", [](Bytes &I) { Put32(I, 0x3C, 0xFFF0); }},
    {"debug directory beyond the image", [](Bytes &I) { Put32(I, kPeHeader + 184, 0x7FFFFFF0); }},
    {"debug directory at the very end", [](Bytes &I) { Put32(I, kPeHeader + 184, kImageSize - 20); }},
    {"huge directory of other entries",
     [](Bytes &I) {
       Put32(I, kPeHeader + 188, 0xFFFFFFFF);
       PutDebugEntry(I, kEntry, 4, 0x40, kRecord);
     }},
    {"record beyond the image", [](Bytes &I) { PutDebugEntry(I, kEntry, 2, 0x40, 0xFFFFFFF0); }},
    {"record straddling the end", [](Bytes &I) { PutDebugEntry(I, kEntry, 2, 0x40, kImageSize - 2); }},
    {"name without terminator",
     [](Bytes &I) { std::memset(I.data() + kRecord + 24, 'x', kImageSize - kRecord - 24); }},
    {"CodeView entry without data", [](Bytes &I) { PutDebugEntry(I, kEntry, 2, 0, kRecord); }},
  };
  for (const CASE &Each : Cases) {
    Bytes Image = PeImage(0xAA64, 0x20B, SIGNATURE_32('R', 'S', 'D', 'S'), 24);
    Each.Damage(Image);
    EXPECT_EQ(NameIn(Image), "(none)") << Each.What;
  }

  // A TE header whose stripped size sends the addresses below the image base.
  Bytes Te = TeImage(0x10);
  EXPECT_EQ(NameIn(Te), "(none)");
}

}  // namespace
