// Firmware volumes written by FvGen, read back through the platform's firmware volume 2
// protocol: the file walk, files and sections with the buffer rules, an image loaded by its
// Fv()/FvFile() path, and damaged volumes refused with their reason.
#include <gtest/gtest.h>

#include <Pi/PiFirmwareVolume.h>
#include <Protocol/DevicePath.h>
#include <Protocol/FirmwareVolume2.h>
#include <Protocol/LoadedImage.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>

#include "FirmwareVolume.h"
#include "HandleFixture.h"
#include "Image.h"
#include "Memory.h"
#include "Platform/TestSupport/HostTool.h"
#include "Platform/TestSupport/ScratchFolder.h"

namespace {

// Builds a small firmware volume with the host tool, installs its bytes and checks what the
// platform's protocol hands back. The fixture writes the input files to a scratch folder, runs the
// tool and installs the result; the tests then walk it, read from it or load an image out of it.
// The last test damages copies of a good volume at fixed offsets and expects each refusal to give
// its own reason and leave no handle behind. The GUIDs below tie the two sides together: text for
// the tool's command line, binary for the protocol calls.
constexpr const char *kVolumeGuid = "5A6B7C8D-1234-4ABC-9DEF-0123456789AB";
constexpr const char *kAppGuid = "11111111-2222-4333-8444-555555555555";
constexpr const char *kDataGuid = "66666666-7777-4888-9999-AAAAAAAAAAAA";
constexpr const char *kRawGuid = "BBBBBBBB-CCCC-4DDD-8EEE-FFFFFFFFFFFF";
// Each binary GUID must stay equal to its text form above. The first three fields are stored
// little-endian in memory, so byte comparisons need this form and not the text's digit order.
constexpr EFI_GUID kVolume = {0x5A6B7C8D, 0x1234, 0x4ABC, {0x9D, 0xEF, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB}};
constexpr EFI_GUID kApp = {0x11111111, 0x2222, 0x4333, {0x84, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
constexpr EFI_GUID kData = {0x66666666, 0x7777, 0x4888, {0x99, 0x99, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}};
constexpr EFI_GUID kRaw = {0xBBBBBBBB, 0xCCCC, 0x4DDD, {0x8E, 0xEE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};

// A file that cannot be opened gives an empty vector, not an error.
std::vector<UINT8> Slurp(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::vector<UINT8>(std::istreambuf_iterator<char>(In), {});
}

class FirmwareVolumeTest : public PlatformTest {
 protected:
  // A volume of the test application, a file of two raw sections (3 and 5 bytes, so the second
  // starts after padding) and a raw file of 7 bytes.
  std::vector<UINT8> MakeVolume() {
    // Each temporary stream closes at the end of its statement, so the bytes are on disk before
    // the tool runs.
    std::ofstream(Scratch.Path("a")) << "abc";
    std::ofstream(Scratch.Path("b")) << "defgh";
    std::ofstream(Scratch.Path("c")) << "raw file";
    // The order of the --file options is the order in which the walk test expects the files, and
    // the order of the --raw options sets the section instance numbers.
    const std::string Command = std::string(FVGEN) + " " + Scratch.Path("test.fv") + " " + kVolumeGuid + " --file " +
                                kAppGuid + " application --ui TestApp --pe32 " + TestModulePath("TestApp") +
                                " --file " + kDataGuid + " freeform --raw " + Scratch.Path("a") + " --raw " +
                                Scratch.Path("b") + " --file " + kRawGuid + " raw --raw " + Scratch.Path("c");
    std::string Output;
    EXPECT_EQ(RunTool(Command, &Output), 0) << Output;
    return Slurp(Scratch.Path("test.fv"));
  }

  // The expectation is not fatal: after a failed install the function still goes on to the lookup,
  // so a caller should check the result before using it.
  EFI_FIRMWARE_VOLUME2_PROTOCOL *Install(const std::vector<UINT8> &Bytes, EFI_HANDLE *Handle = nullptr) {
    std::string Why;
    EFI_HANDLE Volume = nullptr;
    EXPECT_EQ(PlatformInstallFirmwareVolume(Bytes, &Why, &Volume), EFI_SUCCESS) << Why;
    if (Handle != nullptr) {
      *Handle = Volume;
    }
    return static_cast<EFI_FIRMWARE_VOLUME2_PROTOCOL *>(PlatformGetProtocol(Volume, &gEfiFirmwareVolume2ProtocolGuid));
  }

  SCRATCH_FOLDER Scratch{"FirmwareVolume"};
};

TEST_F(FirmwareVolumeTest, FilesAndSectionsReadBack) {
  EFI_FIRMWARE_VOLUME2_PROTOCOL *Fv = Install(MakeVolume());
  ASSERT_NE(Fv, nullptr);
  EFI_FV_ATTRIBUTES Attributes = 0;
  EXPECT_EQ(Fv->GetVolumeAttributes(Fv, &Attributes), EFI_SUCCESS);
  EXPECT_NE(Attributes & EFI_FV2_READ_STATUS, 0u);

  // The walk: the three files in order (the pad file with the volume's name is not one).
  std::vector<UINT8> Key(Fv->KeySize, 0);
  struct SEEN {
    EFI_GUID Name;
    EFI_FV_FILETYPE Type;
  };
  std::vector<SEEN> Seen;
  for (;;) {
    // Type is both filter and result, so it is set back to "all" on each turn; otherwise the type
    // of the last file found would filter the next call. Key carries the position between calls
    // and starts as zeros.
    EFI_FV_FILETYPE Type = EFI_FV_FILETYPE_ALL;
    EFI_GUID Name;
    EFI_FV_FILE_ATTRIBUTES FileAttributes;
    UINTN Size;
    if (Fv->GetNextFile(Fv, Key.data(), &Type, &Name, &FileAttributes, &Size) != EFI_SUCCESS) {
      break;
    }
    Seen.push_back({Name, Type});
  }
  ASSERT_EQ(Seen.size(), 3u);
  EXPECT_TRUE(std::memcmp(&Seen[0].Name, &kApp, 16) == 0 && Seen[0].Type == EFI_FV_FILETYPE_APPLICATION);
  EXPECT_TRUE(std::memcmp(&Seen[1].Name, &kData, 16) == 0 && Seen[1].Type == EFI_FV_FILETYPE_FREEFORM);
  EXPECT_TRUE(std::memcmp(&Seen[2].Name, &kRaw, 16) == 0 && Seen[2].Type == EFI_FV_FILETYPE_RAW);
  // A walk for one type.
  std::fill(Key.begin(), Key.end(), 0);
  // The zeroed key restarts the walk from the first file. With the RAW filter the first two files
  // are passed over, and the second call finds nothing after the third.
  EFI_FV_FILETYPE Type = EFI_FV_FILETYPE_RAW;
  EFI_GUID Name;
  EFI_FV_FILE_ATTRIBUTES FileAttributes;
  UINTN Size = 0;
  ASSERT_EQ(Fv->GetNextFile(Fv, Key.data(), &Type, &Name, &FileAttributes, &Size), EFI_SUCCESS);
  // The contents "raw file" are 8 bytes; the size leaves out the file header.
  EXPECT_EQ(Size, 8u);
  EXPECT_EQ(Fv->GetNextFile(Fv, Key.data(), &Type, &Name, &FileAttributes, &Size), EFI_NOT_FOUND);

  // A raw file's bytes; the second raw section of the other file, allocated and into a short buffer.
  VOID *Buffer = nullptr;
  // Starts at 1 so that the check for 0 proves the call wrote it.
  UINT32 Authentication = 1;
  ASSERT_EQ(Fv->ReadFile(Fv, &kRaw, &Buffer, &Size, &Type, &FileAttributes, &Authentication), EFI_SUCCESS);
  EXPECT_EQ(std::string(static_cast<char *>(Buffer), Size), "raw file");
  EXPECT_EQ(Authentication, 0u);
  CoreFreePool(Buffer);
  // A null buffer asks the call to allocate from pool, and the caller frees the result. Without
  // this reset the next read would take the freed pointer as a buffer supplied by the caller.
  Buffer = nullptr;
  // Instances count from 0, so 1 is the second raw section. The first takes 4 header bytes and 3
  // data bytes, so the second starts at offset 8 after one byte of padding.
  ASSERT_EQ(Fv->ReadSection(Fv, &kData, EFI_SECTION_RAW, 1, &Buffer, &Size, &Authentication), EFI_SUCCESS);
  EXPECT_EQ(std::string(static_cast<char *>(Buffer), Size), "defgh");
  CoreFreePool(Buffer);
  char Short[2];
  // Now the caller supplies the buffer. Of the 3 bytes "abc" only 2 fit: they are copied, Size
  // reports the full 3, and the status is a warning rather than an error.
  Buffer = Short;
  Size = sizeof(Short);
  EXPECT_EQ(Fv->ReadSection(Fv, &kData, EFI_SECTION_RAW, 0, &Buffer, &Size, &Authentication),
            EFI_WARN_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 3u);
  EXPECT_EQ(std::string(Short, 2), "ab");
  Buffer = nullptr;
  EXPECT_EQ(Fv->ReadSection(Fv, &kData, EFI_SECTION_RAW, 2, &Buffer, &Size, &Authentication), EFI_NOT_FOUND);
  // This GUID names the volume itself, not a file that can be read from it.
  EXPECT_EQ(Fv->ReadSection(Fv, &kVolume, EFI_SECTION_RAW, 0, &Buffer, &Size, &Authentication), EFI_NOT_FOUND);
  EXPECT_EQ(Fv->ReadSection(Fv, &kApp, EFI_SECTION_USER_INTERFACE, 0, &Buffer, &Size, &Authentication), EFI_SUCCESS);
  // The string is read up to its terminator, so this also relies on the section's data including
  // one.
  EXPECT_EQ(std::u16string(static_cast<CHAR16 *>(Buffer)), u"TestApp");
  CoreFreePool(Buffer);
}

// The image's device is the volume and its file path the FvFile node, as on real firmware.
TEST_F(FirmwareVolumeTest, ImageLoadsByItsVolumePath) {
  EFI_HANDLE Volume = nullptr;
  Install(MakeVolume(), &Volume);
  EFI_HANDLE Image = nullptr;
  ASSERT_EQ(PlatformLoadVolumeImage(kApp, &Image), EFI_SUCCESS);
  auto *Loaded = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(PlatformGetProtocol(Image, &gEfiLoadedImageProtocolGuid));
  ASSERT_NE(Loaded, nullptr);
  EXPECT_EQ(Loaded->DeviceHandle, Volume);
  ASSERT_NE(Loaded->FilePath, nullptr);
  EXPECT_EQ(Loaded->FilePath->Type, MEDIA_DEVICE_PATH);
  EXPECT_EQ(Loaded->FilePath->SubType, MEDIA_PIWG_FW_FILE_DP);
  // Adding 1 steps over the 4-byte node header to the file's GUID behind it.
  EXPECT_EQ(std::memcmp(Loaded->FilePath + 1, &kApp, sizeof(EFI_GUID)), 0);
  auto *Full = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(PlatformGetProtocol(Image, &gEfiLoadedImageDevicePathProtocolGuid));
  ASSERT_NE(Full, nullptr);
  // The full path begins with the volume's node, while the loaded image's FilePath above holds the
  // part relative to that device.
  EXPECT_EQ(Full->SubType, MEDIA_PIWG_FW_VOL_DP);
  EXPECT_EQ(std::memcmp(Full + 1, &kVolume, sizeof(EFI_GUID)), 0);
  PLATFORM_IMAGE_DESCRIPTION Description;
  ASSERT_TRUE(PlatformDescribeImage(Image, &Description));
  EXPECT_EQ(Description.Name, "TestApp");
  EXPECT_EQ(CoreUnloadImage(Image), EFI_SUCCESS);
  EXPECT_EQ(PlatformLoadVolumeImage(kData, &Image), EFI_NOT_FOUND) << "a file without a PE32 section";
  EXPECT_EQ(PlatformLoadVolumeImage(kVolume, &Image), EFI_NOT_FOUND);
}

// The 8-bit sum of a file's header and data, mended after a change, so that a test reaches the
// check behind the checksums.
void MendFileChecksums(std::vector<UINT8> *Volume, UINTN File) {
  UINT8 *Header = Volume->data() + File;
  // The 3-byte size at offset 20 counts the header too, so the data loop runs from 24 up to Size.
  // The size field must still be intact when this is called.
  const UINTN Size = FfsSize24(Header + 20);
  // Both checksum bytes count as zero in the header sum, and so does the state byte at 23. Byte 17
  // must therefore be filled in only after the header sum is taken.
  Header[16] = 0;
  Header[17] = 0;
  UINT8 Sum = 0;
  for (UINTN I = 0; I < 24; I++) {
    Sum = UINT8(Sum + (I == 23 ? 0 : Header[I]));
  }
  // The negated sum brings the total to 0 modulo 256: a sum of 0x30 gives 0xD0.
  Header[16] = UINT8(-Sum);
  Sum = 0;
  for (UINTN I = 24; I < Size; I++) {
    Sum = UINT8(Sum + Header[I]);
  }
  Header[17] = UINT8(-Sum);
}

// Offset of the file named Guid in a volume made by MakeVolume.
UINTN FileAt(const std::vector<UINT8> &Volume, const EFI_GUID &Guid) {
  // The search starts behind the 72-byte volume header and steps by 8, the alignment of files. A
  // file's header begins with its GUID, so a match is the file's offset; 0 can only mean not
  // found.
  for (UINTN At = 72; At + 16 <= Volume.size(); At += 8) {
    if (std::memcmp(Volume.data() + At, &Guid, 16) == 0) {
      return At;
    }
  }
  return 0;
}

TEST_F(FirmwareVolumeTest, DamagedVolumesAreRefused) {
  const std::vector<UINT8> Good = MakeVolume();
  // The damages below write relative to this offset; with 0 they would hit the volume header
  // instead.
  ASSERT_GT(FileAt(Good, kRaw), 0u);
  struct DAMAGE {
    const char *What;
    std::function<void(std::vector<UINT8> *)> Apply;
    const char *Reason;
  };
  // Offsets 40 and 50 lie in the volume header's signature and checksum. Changing the signature
  // also upsets the header sum, so that case expects the signature to be named first. In the raw
  // file, offset 24 is the first data byte ('r' becomes 'R') and 18 is the type.
  const DAMAGE kDamages[] = {
    {"header checksum", [](std::vector<UINT8> *V) { (*V)[50] ^= 1; }, "bad volume header checksum"},
    {"signature", [](std::vector<UINT8> *V) { (*V)[40] = 'X'; }, "signature"},
    {"cut short", [](std::vector<UINT8> *V) { V->resize(V->size() - 4096); }, "past the end of the file"},
    {"file data", [](std::vector<UINT8> *V) { (*V)[FileAt(*V, kRaw) + 24] ^= 0x20; }, "bad file data checksum"},
    {"file header", [](std::vector<UINT8> *V) { (*V)[FileAt(*V, kRaw) + 18] = 0x02; }, "bad file header checksum"},
    {"file past the end",
     [](std::vector<UINT8> *V) {
       // The size is little-endian and its top byte is 0 for this small file, so it becomes
       // 0xFFF0, or 65520 bytes. The header checksum is left stale, yet the reason expected is the
       // length.
       UINT8 *Size = V->data() + FileAt(*V, kRaw) + 20;
       Size[0] = 0xF0;
       Size[1] = 0xFF;
     },
     "a file runs past the end of the volume"},
    {"section past its file",
     [](std::vector<UINT8> *V) {
       // 24 skips the file header and 8 the first section with its padding; 1 is the middle byte
       // of the section's size. The size goes from 9 (4 + 5) to 0x1009. Without mending, the data
       // checksum would be reported instead.
       const UINTN File = FileAt(*V, kData);
       (*V)[File + 24 + 8 + 1] = 0x10;  // the second section (after "abc" and padding) grows by 4 KiB
       MendFileChecksums(V, File);
     },
     "a section's length runs past the end of its file"},
  };
  for (const DAMAGE &Damage : kDamages) {
    // A fresh copy for each case keeps the damages from adding up.
    std::vector<UINT8> Bytes = Good;
    Damage.Apply(&Bytes);
    std::string Why;
    EFI_HANDLE Handle = nullptr;
    EXPECT_EQ(PlatformInstallFirmwareVolume(Bytes, &Why, &Handle), EFI_VOLUME_CORRUPTED) << Damage.What;
    EXPECT_NE(Why.find(Damage.Reason), std::string::npos) << Damage.What << ": " << Why;
    EXPECT_EQ(Handle, nullptr);
  }
  // After all the refusals no handle carries the protocol, so a failed install leaves nothing half
  // done.
  EXPECT_TRUE(PlatformHandles(&gEfiFirmwareVolume2ProtocolGuid).empty());
}

}  // namespace
