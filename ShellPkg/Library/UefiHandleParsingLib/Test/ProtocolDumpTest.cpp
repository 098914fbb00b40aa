// The protocol dumps against instances shaped like real devices, and against drivers that
// hand back values no sound driver would (MaxMode -1, headers pointing outside the image).
#include <gmock/gmock.h>

#include <Library/DevicePathLib.h>
#include <Protocol/BlockIo.h>
#include <Protocol/DebugSupport.h>
#include <Protocol/DevicePath.h>
#include <Protocol/DriverSupportedEfiVersion.h>
#include <Protocol/FirmwareVolume2.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/PartitionInfo.h>
#include <Protocol/SimpleTextOut.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "HandleParsingFixture.h"

namespace {

// Each test's protocols go on a fresh handle.
class ProtocolDumpTest : public HandleParsingTest {
 protected:
  // Take turns the raw result of DumpProtocolInfo into a string. Where the dump has no text to
  // give, the tests below expect the literal u"<null>", so a missing protocol and a missing short
  // form look the same here.
  std::u16string Dump(EFI_HANDLE Handle, const EFI_GUID &Protocol, BOOLEAN Verbose) {
    return Take(DumpProtocolInfo(Handle, &Protocol, Verbose));
  }
};

TEST_F(ProtocolDumpTest, DevicePathsAreShortenedToTheirLast30Characters) {
  // 26 letters and 4 digits make exactly 30 characters, the longest text that the brief form shows
  // uncut. The underscore put in front makes 31, the first length that is cut.
  const std::u16string Thirty = u"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";
  // Both vectors have to outlive the dumps, since the handles are given pointers into them.
  std::vector<UINT8> Exact = FilePathBytes(Thirty);
  std::vector<UINT8> Longer = FilePathBytes(u"_" + Thirty);
  EFI_HANDLE ExactHandle = Install(gEfiDevicePathProtocolGuid, Exact.data());
  EFI_HANDLE LongerHandle = Install(gEfiLoadedImageDevicePathProtocolGuid, Longer.data());
  EXPECT_EQ(Dump(ExactHandle, gEfiDevicePathProtocolGuid, FALSE), Thirty);
  EXPECT_EQ(Dump(ExactHandle, gEfiDevicePathProtocolGuid, TRUE), u"  " + Thirty);
  // The two dots count towards the limit: 31 characters become ".." and the last 28, from C to 3,
  // so the result is again 30 long. The verbose form on the next line keeps all 31 behind a
  // two-space indent.
  EXPECT_EQ(Dump(LongerHandle, gEfiLoadedImageDevicePathProtocolGuid, FALSE), u".." + Thirty.substr(2));
  EXPECT_EQ(Dump(LongerHandle, gEfiLoadedImageDevicePathProtocolGuid, TRUE), u"  _" + Thirty);
  EXPECT_EQ(Dump(LongerHandle, gEfiDevicePathProtocolGuid, TRUE), u"<null>") << "no such protocol on the handle";
}

// A firmware volume that holds one file, named by its user-interface section.
constexpr EFI_GUID kShellFile = {0x7C04A583, 0x9E3E, 0x4F1C, {0xAD, 0x65, 0xE0, 0x52, 0x68, 0xD0, 0xB4, 0xD1}};
// Stands in for the volume driver. It answers for one file GUID, one section type and instance 0;
// any other request gets EFI_NOT_FOUND, so a dump that asks for the wrong section cannot pass by
// luck.
EFI_STATUS EFIAPI ReadSection(const EFI_FIRMWARE_VOLUME2_PROTOCOL *, const EFI_GUID *Name, EFI_SECTION_TYPE Type,
                              UINTN Instance, VOID **Buffer, UINTN *Size, UINT32 *Authentication) {
  static const CHAR16 Text[] = u"Shell";
  if (std::memcmp(Name, &kShellFile, sizeof(EFI_GUID)) != 0 || Type != EFI_SECTION_USER_INTERFACE || Instance != 0) {
    return EFI_NOT_FOUND;
  }
  *Size = sizeof(Text);
  *Authentication = 0;
  // The text goes out in a new pool buffer that the caller owns. Its size is 12 bytes: five
  // characters and the terminator, two bytes each. The comma expression copies first and then
  // yields EFI_SUCCESS.
  return gBS->AllocatePool(EfiBootServicesData, sizeof(Text), Buffer) == EFI_SUCCESS
           ? (std::memcpy(*Buffer, Text, sizeof(Text)), EFI_SUCCESS)
           : EFI_OUT_OF_RESOURCES;
}

// A PE32+ image of this project for aarch64, read as data.
std::vector<UINT8> ReadImage() {
  // A file that cannot be opened yields an empty vector, not an error; the size assertion in the
  // test below is what catches it.
  std::ifstream File(CODEVIEW_IMAGE, std::ios::binary);
  return std::vector<UINT8>(std::istreambuf_iterator<char>(File), {});
}

TEST_F(ProtocolDumpTest, LoadedImageFromAFirmwareVolumeWithItsPdbName) {
  EFI_FIRMWARE_VOLUME2_PROTOCOL Volume = {};
  Volume.ReadSection = ReadSection;
  EFI_HANDLE VolumeHandle = Install(gEfiFirmwareVolume2ProtocolGuid, &Volume);
  // The nodes must lie back to back, because a device path is walked by the length in each header:
  // 4 header bytes and a 16-byte GUID make 20, and the end node must start at exactly that offset.
  // Packing rules out padding between them.
  struct {
    MEDIA_FW_VOL_FILEPATH_DEVICE_PATH File;
    EFI_DEVICE_PATH_PROTOCOL End;
  } __attribute__((packed)) Path = {{{MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, {20, 0}}, kShellFile},
                                    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}}};
  std::vector<UINT8> Pe = ReadImage();
  // Stops the test when the image was not read, before the header patch further down writes at
  // offset 0x3C of an empty buffer.
  ASSERT_GT(Pe.size(), 0x400u);
  EFI_LOADED_IMAGE_PROTOCOL Image = {};
  Image.Revision = 0x1000;
  Image.ParentHandle = reinterpret_cast<EFI_HANDLE>(0x123456789ABull);
  // The name is found through two fields together: DeviceHandle leads to the volume whose
  // ReadSection is called, and FilePath carries the file GUID passed to it.
  Image.DeviceHandle = VolumeHandle;
  Image.FilePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(&Path);
  Image.ImageBase = Pe.data();
  Image.ImageSize = Pe.size();
  Image.ImageCodeType = EfiLoaderCode;
  Image.ImageDataType = EFI_MEMORY_TYPE(14);  // has no name
  EFI_HANDLE ImageHandle = Install(gEfiLoadedImageProtocolGuid, &Image);

  // The brief form is the bare section text. The verbose form puts the same name on its first
  // line, ahead of the revision.
  EXPECT_EQ(Dump(ImageHandle, gEfiLoadedImageProtocolGuid, FALSE), u"Shell");
  const std::u16string Full = Dump(ImageHandle, gEfiLoadedImageProtocolGuid, TRUE);
  EXPECT_THAT(Narrow(Full), testing::StartsWith("  Name..........: %HShell%N\r\n  Revision......: %H0x00001000%N\r\n"
                                                "  ParentHandle..: %H123456789AB%N\r\n"));
  EXPECT_THAT(Narrow(Full), testing::HasSubstr("  PdbFileName...: %HCodeViewImage.pdb%N\r\n"));
  EXPECT_THAT(Narrow(Full), testing::HasSubstr("  CodeType......: %HEfiLoaderCode%N\r\n"
                                               "  DataType......: %H<null string>%N\r\n"));

  // Headers that point outside the image give no name, and nothing is read outside it.
  UINT32 Far = 0x7FFFFFF0;
  // Offset 0x3C of the DOS header holds the file offset of the PE header. The patch goes into the
  // buffer that ImageBase already points to, so the installed image changes without being
  // installed again.
  std::memcpy(Pe.data() + 0x3C, &Far, sizeof(Far));
  EXPECT_THAT(Narrow(Dump(ImageHandle, gEfiLoadedImageProtocolGuid, TRUE)),
              testing::HasSubstr("  PdbFileName...: %H<null string>%N\r\n"));
  // 0x40 bytes is just the DOS header, whose last four bytes are the field at 0x3C. That field can
  // still be read, but whatever it points to has to be checked against ImageSize.
  Image.ImageSize = 0x40;  // the PE header lies past the end
  EXPECT_THAT(Narrow(Dump(ImageHandle, gEfiLoadedImageProtocolGuid, TRUE)),
              testing::HasSubstr("  PdbFileName...: %H<null string>%N\r\n"));
}

// DeviceHandle stays null here, so there is no volume to ask. The brief form falls back to the
// path text, and the verbose form starts at Revision with no Name line.
TEST_F(ProtocolDumpTest, ALoadedImageNotFromAVolumeIsNamedByItsPath) {
  std::vector<UINT8> Path = FilePathBytes(u"\\EFI\\Boot\\BOOTAA64.EFI");
  EFI_LOADED_IMAGE_PROTOCOL Image = {};
  Image.FilePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path.data());
  EFI_HANDLE Handle = Install(gEfiLoadedImageProtocolGuid, &Image);
  EXPECT_EQ(Dump(Handle, gEfiLoadedImageProtocolGuid, FALSE), u"\\EFI\\Boot\\BOOTAA64.EFI");
  EXPECT_THAT(Narrow(Dump(Handle, gEfiLoadedImageProtocolGuid, TRUE)), testing::StartsWith("  Revision......: "));
}

// Keeps the protocol and the mode record it points to in one object, so both live equally long.
struct TEXT_OUT {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Protocol;
  EFI_SIMPLE_TEXT_OUTPUT_MODE Mode;
};

// Modes 0 and 2 succeed. The test on Mode comes before the lookup because it also keeps the index
// inside the three rows of Sizes.
EFI_STATUS EFIAPI QueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN Mode, UINTN *Columns, UINTN *Rows) {
  const UINTN Sizes[][2] = {{80, 25}, {80, 50}, {100, 31}};
  if (Mode >= 3 || Mode == 1) {
    return EFI_UNSUPPORTED;  // mode 1 is listed but not available on this display
  }
  *Columns = Sizes[Mode][0];
  *Rows = Sizes[Mode][1];
  return EFI_SUCCESS;
}

TEST_F(ProtocolDumpTest, TextOutputModesAndWildMaxModes) {
  TEXT_OUT Out = {};
  Out.Protocol.QueryMode = QueryMode;
  Out.Protocol.Mode = &Out.Mode;
  // In order: MaxMode 3, current mode 2, attribute 0x0F, cursor at column 0 and row 0, cursor
  // visible. The current mode is the one the dump marks with an asterisk.
  Out.Mode = {3, 2, 0x0F, 0, 0, TRUE};
  EFI_HANDLE Handle = Install(gEfiSimpleTextOutProtocolGuid, &Out.Protocol);
  char Address[32];
  // The header shows the address of the protocol itself, which differs from run to run, so the
  // expected text is built here.
  std::snprintf(Address, sizeof(Address), "%lX", reinterpret_cast<unsigned long>(&Out.Protocol));
  const std::string Header = std::string("  Address: %H") + Address + "%N Attrib 0F";
  EXPECT_EQ(Dump(Handle, gEfiSimpleTextOutProtocolGuid, FALSE), u"<null>");
  EXPECT_EQ(Narrow(Dump(Handle, gEfiSimpleTextOutProtocolGuid, TRUE)),
            Header + "\r\n     mode 0: Col 80 Row 25\r\n     mode 1: Col -1 Row -1\r\n  *  mode 2: Col 100 Row 31");
  // Zero and negative counts must give the header with no mode lines. Read as unsigned, -1 would
  // mean 4,294,967,295 modes.
  for (INT32 MaxMode : {0, -1, INT32(0x80000000)}) {
    Out.Mode.MaxMode = MaxMode;
    EXPECT_EQ(Narrow(Dump(Handle, gEfiSimpleTextOutProtocolGuid, TRUE)), Header) << MaxMode;
  }
  // The largest positive count passes any sign test, so a separate cap has to stop the listing.
  // Modes 0 to 255 are the 256 lines; mode 255 is refused by QueryMode and therefore shows -1 for
  // both sizes.
  Out.Mode.MaxMode = 0x7FFFFFFF;
  const std::string Capped = Narrow(Dump(Handle, gEfiSimpleTextOutProtocolGuid, TRUE));
  EXPECT_THAT(Capped, testing::EndsWith("mode 255: Col -1 Row -1")) << "a wild MaxMode costs at most 256 lines";
}

struct BLOCK_DEVICE {
  EFI_BLOCK_IO_PROTOCOL Protocol;
  EFI_BLOCK_IO_MEDIA Media;
  UINTN EmptyReads;
};
// Lets ReadBlocks reach the device of the running test. It points to a local of that test, so it
// must be set before the first dump and not used after the test ends.
BLOCK_DEVICE *mBlockDevice;

// A read of zero bytes moves no data but gives a driver the chance to update its media record.
// Reads with a size fail, so a dump that needed real data would not get any.
EFI_STATUS EFIAPI ReadBlocks(EFI_BLOCK_IO_PROTOCOL *, UINT32 MediaId, EFI_LBA Lba, UINTN Size, VOID *Buffer) {
  if (Size == 0) {
    mBlockDevice->EmptyReads++;
    mBlockDevice->Media.MediaId = 7;  // the driver notices the media was changed
    return EFI_SUCCESS;
  }
  return EFI_DEVICE_ERROR;
}

TEST_F(ProtocolDumpTest, BlockIoReadsNothingFirstSoThatAMediaChangeShows) {
  BLOCK_DEVICE Device = {};
  mBlockDevice = &Device;
  Device.Protocol.Media = &Device.Media;
  Device.Protocol.ReadBlocks = ReadBlocks;
  // A 16 GiB removable card, read-only.
  Device.Media = {6, TRUE, TRUE, FALSE, TRUE, FALSE, 512, 0, 0x1FFFFFF, 0, 0, 0};
  EFI_HANDLE Handle = Install(gEfiBlockIoProtocolGuid, &Device.Protocol);
  EXPECT_EQ(Dump(Handle, gEfiBlockIoProtocolGuid, FALSE), u"<null>");
  // The media record was filled with id 6, so the 7 proves that the empty read comes before the
  // fields are printed. The size counts the last block too: (0x1FFFFFF + 1) * 512 =
  // 17,179,869,184.
  EXPECT_EQ(Narrow(Dump(Handle, gEfiBlockIoProtocolGuid, TRUE)),
            "  Removable MId:%H7%N bsize %H200%N, lblock 1FFFFFF (17,179,869,184), raw ro !cached");
  // One read after two dumps: the brief dump above returned without touching the device.
  EXPECT_EQ(Device.EmptyReads, 1u);
  // The id is set back to 1 and must again show as 7, so the empty read also happens when no media
  // is present. Here (0xFF + 1) * 4096 = 1,048,576.
  Device.Media = {1, FALSE, FALSE, TRUE, FALSE, TRUE, 4096, 0, 0xFF, 0, 0, 0};
  EXPECT_EQ(Narrow(Dump(Handle, gEfiBlockIoProtocolGuid, TRUE)),
            "  Fixed not-present MId:%H7%N bsize %H1000%N, lblock FF (1,048,576), partition rw cached");
}

TEST_F(ProtocolDumpTest, SmallRecordsByValue) {
  EFI_DEBUG_SUPPORT_PROTOCOL Debug = {};
  EFI_HANDLE DebugHandle = Install(gEfiDebugSupportProtocolGuid, &Debug);
  const struct {
    UINT32 Isa;
    const char *Expected;
  } Isas[] = {{IsaAArch64, "  Isa = AArch64"}, {IsaX64, "  Isa = X64"}, {IsaArm, "  Isa = ARM"},
              {IsaIa32, "  Isa = IA-32"},     {IsaEbc, "  Isa = EBC"}, {0x5064, "  Unknown (%H0x5064%N)"}};
  for (const auto &Case : Isas) {
    // The installed record is changed in place, which works because the dump reads it afresh
    // through the interface pointer.
    Debug.Isa = Case.Isa;
    EXPECT_EQ(Narrow(Dump(DebugHandle, gEfiDebugSupportProtocolGuid, TRUE)), Case.Expected);
  }
  EXPECT_EQ(Dump(DebugHandle, gEfiDebugSupportProtocolGuid, FALSE), u"<null>");

  EFI_DRIVER_SUPPORTED_EFI_VERSION_PROTOCOL Version = {8, 0x0002000A};
  EFI_HANDLE VersionHandle = Install(gEfiDriverSupportedEfiVersionProtocolGuid, &Version);
  // Unlike the debug record above, this one has a brief form, and it is the same text as the
  // verbose one.
  EXPECT_EQ(Dump(VersionHandle, gEfiDriverSupportedEfiVersionProtocolGuid, FALSE), u"0x0002000A");
  EXPECT_EQ(Dump(VersionHandle, gEfiDriverSupportedEfiVersionProtocolGuid, TRUE), u"0x0002000A");

  EFI_PARTITION_INFO_PROTOCOL Partition = {};
  EFI_HANDLE PartitionHandle = Install(gEfiPartitionInfoProtocolGuid, &Partition);
  // The system flag counts as Yes only for the value 1; the 2 in the third row gives No. An
  // unknown type gives no text at all, even with the flag set.
  const struct {
    UINT32 Type;
    UINT8 System;
    std::u16string Expected;
  } Partitions[] = {
    {PARTITION_TYPE_GPT, 1, u"  Partition Type       : GPT\r\n  EFI System Partition : Yes"},
    {PARTITION_TYPE_MBR, 0, u"  Partition Type       : MBR\r\n  EFI System Partition : No"},
    {PARTITION_TYPE_OTHER, 2, u"  Partition Type       : Other\r\n  EFI System Partition : No"},
    {3, 1, u"<null>"},
  };
  for (const auto &Case : Partitions) {
    Partition.Type = Case.Type;
    Partition.System = Case.System;
    EXPECT_EQ(Dump(PartitionHandle, gEfiPartitionInfoProtocolGuid, TRUE), Case.Expected);
  }
}

}  // namespace
