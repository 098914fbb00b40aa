// The string-package decoder: every string block type of UEFI 2.10 33.3.6, SCSU text with
// each of its tags, and packages that must be refused without being read past their end.
#include <gtest/gtest.h>

#include "Hii.h"
#include "TestPackages.h"
#include "Platform/Core/SystemTable.h"

namespace {

constexpr EFI_GUID kListGuid = {0x6A0F4C61, 0x0B37, 0x4E52, {0x9D, 0x12, 0x3C, 0x55, 0x8A, 0x71, 0x04, 0xE9}};
// The font block defines this id and the *_FONT string blocks refer to it, so both sides must use
// the same value.
constexpr UINT8 kFontId = 7;

class StringBlockTest : public testing::Test {
 protected:
  // A failed assertion here makes gtest skip the test body, but TearDown still runs.
  void SetUp() override {
    PlatformInit();
    ASSERT_EQ(PlatformInstallHii(), EFI_SUCCESS);
  }
  void TearDown() override { PlatformShutdown(); }

  // Asks with a size of 0, so the call can only report the bytes needed and Probe is never filled.
  // EFI_NOT_FOUND means an empty database; otherwise the size divided by the handle size is the
  // count.
  UINTN ListCount() {
    UINTN Size = 0;
    EFI_HII_HANDLE Probe = nullptr;
    EFI_STATUS Status = PlatformHiiDatabase()->ListPackageLists(PlatformHiiDatabase(), EFI_HII_PACKAGE_TYPE_ALL,
                                                                nullptr, &Size, &Probe);
    return Status == EFI_NOT_FOUND ? 0 : Size / sizeof(EFI_HII_HANDLE);
  }
};

// One block of each type; the comments give the ids they define.
BYTES EveryBlockType() {
  BYTES Blocks;
  // FONT (an EXT2 block): font 7 is "Mono", 19 pixels, bold.
  Blocks.Raw({EFI_HII_SIBT_EXT2, EFI_HII_SIBT_FONT}).U16(11 + 5 * 2).U8(kFontId).U16(19);
  // Style and name complete the 21 bytes announced above: 2 type bytes, 2 of length, 1 font id, 2
  // of size, 4 of style, then four letters and a NUL at 2 bytes each. The block takes no string
  // id, so the next text is still 1.
  Blocks.U32(EFI_HII_FONT_STYLE_BOLD).Text(u"Mono");
  Blocks.U8(EFI_HII_SIBT_STRING_UCS2).Text(u"English");                                      // 1
  // Bytes from 0x80 up are offsets into the active dynamic window, initially window 0 at 0x0080:
  // 0xD6 gives 0x0080 + 0x56 = U+00D6.
  Blocks.Raw({EFI_HII_SIBT_STRING_SCSU, 0xD6, 0x6C, 0x20, 0x66, 0x6C, 0x69, 0x65, 0xDF, 0x74, 0x00});  // 2
  // 0x12 selects dynamic window 2, which the header places at 0x0400, so 0x9C becomes 0x0400 +
  // 0x1C = U+041C.
  Blocks.Raw({EFI_HII_SIBT_STRING_SCSU_FONT, kFontId, 0x12, 0x9C, 0xBE, 0xC1, 0xBA, 0xB2, 0xB0, 0x00});  // 3
  Blocks.U8(EFI_HII_SIBT_STRINGS_SCSU).U16(3);                                              // 4, 5, 6
  Blocks.Raw({0x0E, 0x20, 0xAC, 0x00});                    // SQU
  Blocks.Raw({0x0F, 0x4E, 0x2D, 0x65, 0x87, 0xE0, 0x41, 0x00});  // SCU, two characters, UC0
  // The quoted character 00 41 contains a zero byte, so the end of a text cannot be found by
  // searching for the first zero. UD1 then places window 1 at 0x00C0 through the special offset
  // 0xF9 and returns to single-byte mode, where 0x80 is U+00C0.
  Blocks.Raw({0x0F, 0xF0, 0x00, 0x41, 0xE9, 0xF9, 0x80, 0x00});  // SCU, UQU, UD1
  Blocks.Raw({EFI_HII_SIBT_STRINGS_SCSU_FONT, kFontId}).U16(3);                             // 7, 8, 9
  // After a quote tag, a byte below 0x80 uses the static window of that number: SQ1 with 0x41 is
  // 0x0080 + 0x41 = U+00C1, while SQ0 with 0x41 is a plain A.
  Blocks.Raw({0x19, 0xF9, 0x80, 0x02, 0x41, 0x01, 0x41, 0x00});  // SD1, SQ1, SQ0
  // The top three bits of 0x61EC pick window 3 and the low 13 bits, 0x1EC, give the offset 0x10000
  // + 0x1EC * 0x80 = 0x1F600. Byte 0x80 is therefore U+1F600, which comes out as the surrogate
  // pair D83D DE00.
  Blocks.Raw({0x0B, 0x61, 0xEC, 0x80, 0x00});                    // SDX
  Blocks.Raw({0x0F, 0xF1, 0x61, 0xEC, 0x80, 0x00});              // SCU, UDX
  Blocks.U8(EFI_HII_SIBT_STRING_UCS2).Text(u"Plain");                                        // 10
  Blocks.Raw({EFI_HII_SIBT_STRING_UCS2_FONT, kFontId}).Text(u"Bold");                        // 11
  Blocks.U8(EFI_HII_SIBT_STRINGS_UCS2).U16(2).Text(u"One").Text(u"Two");                     // 12, 13
  Blocks.Raw({EFI_HII_SIBT_STRINGS_UCS2_FONT, kFontId}).U16(2).Text(u"Three").Text(u"Four");  // 14, 15
  Blocks.U8(EFI_HII_SIBT_DUPLICATE).U16(10);                                                 // 16
  Blocks.Raw({EFI_HII_SIBT_SKIP1, 2});                                                       // 17, 18
  // 0x101 is 257 ids, so 19 + 257 = 276 is the next one. The count needs both bytes: reading only
  // the low one would give 1.
  Blocks.U8(EFI_HII_SIBT_SKIP2).U16(0x101);                                                  // 19 - 275
  // The length includes the block's own header: 3 + 2 bytes here, and 6 + 2 for the EXT4 below
  // with its 32-bit length. Neither uses an id.
  Blocks.Raw({EFI_HII_SIBT_EXT1, 0x99, 5, 0xAA, 0xBB});  // extensions of unknown kind are passed over
  Blocks.Raw({EFI_HII_SIBT_EXT4, 0x98}).U32(8).Raw({0xCC, 0xDD});
  Blocks.U8(EFI_HII_SIBT_STRING_UCS2).Text(u"Last");                                         // 276
  return Blocks.U8(EFI_HII_SIBT_END);
}

TEST_F(StringBlockTest, DecodesEveryBlockType) {
  EFI_HII_HANDLE Handle = nullptr;
  ASSERT_EQ(Register(PackageList(kListGuid, {StringPackage("en-US", EveryBlockType())}), &Handle), EFI_SUCCESS);

  struct EXPECTED {
    EFI_STRING_ID Id;
    std::u16string Text;
    bool Font;
  };
  const EXPECTED Cases[] = {
    {1, u"English", false},
    {2, u"\u00D6l flie\u00DFt", false},
    {3, u"\u041C\u043E\u0441\u043A\u0432\u0430", true},
    {4, u"\u20AC", false},
    {5, u"\u4E2D\u6587A", false},
    {6, u"A\u00C0", false},
    {7, u"\u00C0\u00C1A", true},
    {8, u"\xD83D\xDE00", true},
    {9, u"\xD83D\xDE00", true},
    {10, u"Plain", false},
    {11, u"Bold", true},
    {12, u"One", false},
    {13, u"Two", false},
    {14, u"Three", true},
    {15, u"Four", true},
    {16, u"Plain", false},
    {276, u"Last", false},
  };
  for (const EXPECTED &Case : Cases) {
    std::u16string Text;
    // A non-null start value, so the null check below passes only if GetString itself clears the
    // pointer for a text without a font.
    EFI_FONT_INFO *Font = reinterpret_cast<EFI_FONT_INFO *>(1);
    ASSERT_EQ(GetText(Handle, "en-US", Case.Id, &Text, &Font), EFI_SUCCESS) << Case.Id;
    EXPECT_EQ(Text, Case.Text) << Case.Id;
    if (!Case.Font) {
      EXPECT_EQ(Font, nullptr) << Case.Id;
      continue;
    }
    ASSERT_NE(Font, nullptr) << Case.Id;
    EXPECT_EQ(Font->FontSize, 19);
    EXPECT_EQ(Font->FontStyle, UINT32(EFI_HII_FONT_STYLE_BOLD));
    EXPECT_EQ(std::u16string(Font->FontName), u"Mono");
    // The font info comes from pool memory that the caller has to free.
    PlatformBootServices()->FreePool(Font);
  }
  // Both ids of SKIP1, the first and last of SKIP2, and the first id past the final string.
  for (EFI_STRING_ID Skipped : {17, 18, 19, 275, 277}) {
    std::u16string Text;
    EXPECT_EQ(GetText(Handle, "en-US", Skipped, &Text), EFI_NOT_FOUND) << Skipped;
  }
}

TEST_F(StringBlockTest, ScsuStartsFromTheWindowsOfTheHeader) {
  CHAR16 Windows[16];
  std::memcpy(Windows, kTestScsuWindows, sizeof(Windows));
  Windows[8] = 0x0400;  // dynamic window 0: Cyrillic
  BYTES Blocks;
  // No tag precedes the text, so only the header can supply the window: 0x9C must be 0x0400 + 0x1C
  // = U+041C, not the U+009C of the usual window.
  Blocks.Raw({EFI_HII_SIBT_STRING_SCSU, 0x9C, 0xBE, 0x00, EFI_HII_SIBT_END});
  EFI_HII_HANDLE Handle = nullptr;
  ASSERT_EQ(Register(PackageList(kListGuid, {StringPackage("ru-RU", Blocks, Windows)}), &Handle), EFI_SUCCESS);
  std::u16string Text;
  ASSERT_EQ(GetText(Handle, "ru-RU", 1, &Text), EFI_SUCCESS);
  EXPECT_EQ(Text, u"\u041C\u043E");
}

// A string package whose header is written by hand.
BYTES RawStringPackage(UINT32 HdrSize, UINT32 StringInfoOffset, const std::string &Language, const BYTES &Blocks) {
  BYTES Body;
  Body.U32(HdrSize).U32(StringInfoOffset);
  for (CHAR16 Window : kTestScsuWindows) {
    Body.U16(Window);
  }
  Body.U16(1);
  // The language goes in without its NUL; callers pass that as the first byte of Blocks, which
  // lets HdrSize end before it.
  Body.Data.insert(Body.Data.end(), Language.begin(), Language.end());
  return Package(EFI_HII_PACKAGE_STRINGS, Body.Append(Blocks));
}

BYTES Blocks(std::initializer_list<UINT8> Bytes) {
  BYTES Out;
  return Out.Raw(Bytes);
}

TEST_F(StringBlockTest, RefusesPackageListsThatDoNotAddUp) {
  const BYTES Good = SimpleStrings("en-US", {u"English"});
  BYTES TooShortList;
  // The list claims 10 bytes although its GUID and length field alone take 20.
  TooShortList.Guid(kListGuid).U32(10);
  BYTES PastTheList = PackageList(kListGuid, {Good});
  // Offset 20 is the low byte of the first package's length. It goes from 70 to 78, so the package
  // would end at 98 in a list of 94 bytes.
  PastTheList.Data[20] += 8;  // the string package claims 8 bytes beyond the list
  BYTES TinyPackage;
  // The list length of 28 is right; only the package length of 2 is wrong, being less than the
  // 4-byte header.
  TinyPackage.Guid(kListGuid).U32(28).U32(2 | (EFI_HII_PACKAGE_FORMS << 24)).U32(4 | (EFI_HII_PACKAGE_END << 24));
  BYTES NoEnd;
  NoEnd.Guid(kListGuid).U32(static_cast<UINT32>(20 + Good.Size())).Append(Good);
  BYTES EndNotLast = PackageList(kListGuid, {Good});
  EndNotLast.U32(0);
  // Raises the list length along with the four added bytes, so that the only defect is data after
  // the end package.
  EndNotLast.Data[16] += 4;
  BYTES LongEnd;
  LongEnd.Guid(kListGuid).U32(static_cast<UINT32>(20 + Good.Size() + 8)).Append(Good);
  LongEnd.U32(8 | (EFI_HII_PACKAGE_END << 24)).U32(0);

  // The language starts at offset 46 and "en-US" with its NUL takes 6 bytes. Hdr - 1 thus leaves
  // out just the NUL, and Hdr - 3 points into the language.
  const UINT32 Hdr = 46 + 6;
  BYTES Ids65536;
  // Skipping 0xFFFF ids from 1 uses up 1 to 65535, so the text would need id 65536, which a 16-bit
  // EFI_STRING_ID cannot hold.
  Ids65536.U8(EFI_HII_SIBT_SKIP2).U16(0xFFFF).U8(EFI_HII_SIBT_STRING_UCS2).Text(u"x").U8(EFI_HII_SIBT_END);
  BYTES OpenFontName;
  // 13 bytes hold the 11 fixed ones and a single character, leaving no room for a NUL.
  OpenFontName.Raw({EFI_HII_SIBT_EXT2, EFI_HII_SIBT_FONT}).U16(13).U8(1).U16(19).U32(0).U16(u'M');
  OpenFontName.Raw({0x41, 0x00, EFI_HII_SIBT_END});  // the name's NUL lies behind the block
  BYTES DeviceNoEnd;
  // One complete node of 6 bytes, with nothing after it.
  DeviceNoEnd.Raw({0x01, 0x01, 0x06, 0x00, 0x00, 0x00});

  struct BAD_LIST {
    const char *Name;
    BYTES List;
  };
  const BAD_LIST Cases[] = {
    {"list shorter than its header", TooShortList},
    {"package runs past the list", PastTheList},
    {"package shorter than its header", TinyPackage},
    {"no end package", NoEnd},
    {"bytes behind the end package", EndNotLast},
    {"end package of 8 bytes", LongEnd},
    {"string header cut short", PackageList(kListGuid, {Package(EFI_HII_PACKAGE_STRINGS, Blocks({1, 2, 3}))})},
    {"language not terminated in the header",
     PackageList(kListGuid, {RawStringPackage(Hdr - 1, Hdr, "en-US", Blocks({0, EFI_HII_SIBT_END}))})},
    {"blocks start past the package",
     PackageList(kListGuid, {RawStringPackage(Hdr, 0x1000, "en-US", Blocks({0, EFI_HII_SIBT_END}))})},
    {"blocks start inside the language",
     PackageList(kListGuid, {RawStringPackage(Hdr, Hdr - 3, "en-US", Blocks({0, EFI_HII_SIBT_END}))})},
    {"UCS-2 text without terminator",
     PackageList(kListGuid, {StringPackage("en-US", Blocks({EFI_HII_SIBT_STRING_UCS2, 0x41, 0x00, 0x42}))})},
    {"SCSU text without terminator",
     PackageList(kListGuid, {StringPackage("en-US", Blocks({EFI_HII_SIBT_STRING_SCSU, 0x41, 0x42}))})},
    {"SCSU reserved tag",
     PackageList(kListGuid, {StringPackage("en-US", Blocks({EFI_HII_SIBT_STRING_SCSU, 0x0C, 0x00, 0x00}))})},
    {"SCSU window byte missing",
     PackageList(kListGuid, {StringPackage("en-US", Blocks({EFI_HII_SIBT_STRING_SCSU, 0x18}))})},
    {"string count larger than the texts",
     PackageList(kListGuid, {StringPackage("en-US", Blocks({EFI_HII_SIBT_STRINGS_UCS2, 0x02, 0x00, 0x41, 0x00,
                                                            0x00, 0x00}))})},
    {"SKIP2 cut short", PackageList(kListGuid, {StringPackage("en-US", Blocks({EFI_HII_SIBT_SKIP2, 0x05}))})},
    {"font block cut short", PackageList(kListGuid, {StringPackage("en-US", Blocks({EFI_HII_SIBT_STRING_UCS2_FONT}))})},
    {"EXT2 longer than the package",
     PackageList(kListGuid, {StringPackage("en-US", Blocks({EFI_HII_SIBT_EXT2, 0x99, 0xFF, 0x00, EFI_HII_SIBT_END}))})},
    {"EXT1 shorter than its header",
     PackageList(kListGuid, {StringPackage("en-US", Blocks({EFI_HII_SIBT_EXT1, 0x99, 0x02, EFI_HII_SIBT_END}))})},
    {"font name not terminated in its block", PackageList(kListGuid, {StringPackage("en-US", OpenFontName)})},
    {"duplicate of a later id",
     PackageList(kListGuid, {StringPackage("en-US", Blocks({EFI_HII_SIBT_DUPLICATE, 0x05, 0x00, EFI_HII_SIBT_END}))})},
    {"unknown block type", PackageList(kListGuid, {StringPackage("en-US", Blocks({0x50, EFI_HII_SIBT_END}))})},
    {"no END block",
     PackageList(kListGuid, {StringPackage("en-US", Blocks({EFI_HII_SIBT_STRING_UCS2, 0x41, 0x00, 0x00, 0x00}))})},
    {"string id beyond 65535", PackageList(kListGuid, {StringPackage("en-US", Ids65536)})},
    {"GUID package shorter than its GUID",
     PackageList(kListGuid, {Package(EFI_HII_PACKAGE_TYPE_GUID, Blocks({1, 2, 3, 4, 5, 6, 7, 8}))})},
    {"device path without end node", PackageList(kListGuid, {Package(EFI_HII_PACKAGE_DEVICE_PATH, DeviceNoEnd)})},
  };
  for (const BAD_LIST &Case : Cases) {
    EFI_HII_HANDLE Handle = reinterpret_cast<EFI_HII_HANDLE>(1);
    EXPECT_EQ(Register(Case.List, &Handle), EFI_INVALID_PARAMETER) << Case.Name;
    // A refused list must leave nothing registered. No case removes a list, so one accepted by
    // mistake also makes the counts of later cases fail.
    EXPECT_EQ(ListCount(), 0u) << Case.Name;
  }
  // Shows that the GUID and the base package are acceptable, so the refusals above come from the
  // defects.
  EFI_HII_HANDLE Handle = nullptr;
  EXPECT_EQ(Register(PackageList(kListGuid, {Good}), &Handle), EFI_SUCCESS) << "the well-formed list beside them";
}

}  // namespace
