// Forms built opcode by opcode: each builder's opcode against IfrGen's for the same line, the
// stream's growth, splicing between labels, the form-set search, a string in every language,
// the store's <ConfigHdr>, the handle list, the pop-up box and the display width.
#include <gtest/gtest.h>

#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/DevicePath.h>

#include <cstring>
#include <string>
#include <vector>

#include "HiiFormLibTestForms.h"
#include "HiiFormLibTestStrings.h"
#include "Platform/Console/Console.h"
#include "Platform/Core/SystemTable.h"
#include "Platform/Hii/Hii.h"
#include "Platform/Host/HostAssert.h"

// Runs the HII library against an in-process platform with a real package database. The fixture
// starts the platform anew for each test and registers one package list of compiled strings and
// forms; helpers export that list and cut out the opcodes of form 1 for byte-by-byte comparison.
// Tests that expect refusals capture assertions, so the error returns behind them can be checked
// as well. Streams, strings and buffers that the library hands out are freed by the test that
// asked for them.
extern "C" const CHAR8 gEfiCallerBaseName[] = "HiiFormLibTest";

// The store these tests' image keeps.
extern const EFI_GUID gHiiLibStoreGuid = {0x642237C7, 0x35D4, 0x472D, {0x83, 0x65, 0x12, 0xE0, 0xCC, 0xF2, 0x7A, 0x22}};
// The configuration header spells each character as four hex digits, so 'B' appears there as 0042.
// Changing the name or the GUID means changing the literals in TheConfigHeaderNamesTheStore.
extern const CHAR16 gHiiLibStoreName[] = u"BmmData";

namespace {

// Names the registered package list and must also equal the GUID inside the compiled form set,
// which FormSetsAreFoundByTheirClass compares.
constexpr EFI_GUID kFormSetGuid = {0x9A1B2C3D, 0x4E5F, 0x4061, {0x82, 0x73, 0x94, 0xA5, 0xB6, 0xC7, 0xD8, 0xE9}};
constexpr EFI_GUID kSetupClass = {0x93039971, 0x8545, 0x4B04, {0xB4, 0x5E, 0x32, 0xEB, 0x83, 0x26, 0x04, 0x0E}};
const EFI_HANDLE kImage = reinterpret_cast<EFI_HANDLE>(0x1);

using BYTES = std::vector<UINT8>;

// Handle is the shared state: SetUp fills it, and the helpers re-export its list on every call, so
// they show updates made in between.
class HiiFormLibTest : public testing::Test {
 protected:
  // The order counts: the HII protocols are installed before the library constructors run, and the
  // registration needs the database service those constructors set up.
  void SetUp() override {
    PlatformInit();
    ASSERT_EQ(PlatformInstallHii(), EFI_SUCCESS);
    EFI_SYSTEM_TABLE *St = PlatformSystemTable();
    UefiBootServicesTableLibConstructor(kImage, St);
    UefiRuntimeServicesTableLibConstructor(kImage, St);
    UefiHiiServicesLibConstructor(kImage, St);
    // The closing null is cast to a pointer because a variadic argument gets no conversion to the
    // type that VA_ARG reads.
    Handle = HiiRegisterPackageList(&kFormSetGuid, nullptr, HiiFormLibTestStrings, HiiFormLibTestForms,
                                    static_cast<const VOID *>(nullptr));
    ASSERT_NE(Handle, nullptr);
  }
  void TearDown() override { PlatformShutdown(); }

  // The forms package of the list as the database holds it now.
  BYTES FormsPackage() {
    UINTN Size = 0;
    // A first call with size 0 fetches the size needed; the second fills the buffer.
    gHiiDatabaseService->ExportPackageLists(gHiiDatabaseService, Handle, &Size, nullptr);
    BYTES List(Size);
    gHiiDatabaseService->ExportPackageLists(gHiiDatabaseService, Handle, &Size,
                                            reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(List.data()));
    // Packages start behind the 20-byte list header: a 16-byte GUID and a 4-byte length.
    for (size_t Offset = 20; Offset + 4 <= List.size();) {
      // A package header is a 24-bit length, low byte first, and then the type in the fourth byte.
      // The length includes the header, so adding it leads to the next package.
      const UINT32 Header = List[Offset] | List[Offset + 1] << 8 | List[Offset + 2] << 16;
      if (List[Offset + 3] == EFI_HII_PACKAGE_FORMS) {
        return BYTES(List.begin() + static_cast<ptrdiff_t>(Offset), List.begin() + static_cast<ptrdiff_t>(Offset + Header));
      }
      Offset += Header;
    }
    return {};
  }

  // The opcodes of form 1, between its FORM opcode and its END.
  BYTES FormBody() {
    const BYTES Package = FormsPackage();
    // Skips the 4-byte package header. From there each opcode's second byte gives the step to the
    // next one in its low seven bits.
    size_t Offset = 4;
    while (Offset < Package.size() && Package[Offset] != EFI_IFR_FORM_OP) {
      Offset += Package[Offset + 1] & 0x7F;
    }
    // The FORM opcode is 6 bytes long: header, form id and title.
    const size_t Begin = Offset + 6;
    int Depth = 0;
    for (Offset = Begin; Offset < Package.size(); Offset += Package[Offset + 1] & 0x7F) {
      // Depth counts scopes opened inside the form. A one-of raises it to 1, its own END finds 1
      // and lowers it to 0, and the next END finds 0 and is the form's. The decrement happens on
      // END opcodes alone, thanks to the short-circuit.
      if (Package[Offset] == EFI_IFR_END_OP && Depth-- == 0) {
        break;
      }
      if (Package[Offset + 1] & 0x80) {
        Depth++;
      }
    }
    return BYTES(Package.begin() + static_cast<ptrdiff_t>(Begin), Package.begin() + static_cast<ptrdiff_t>(Offset));
  }

  // Stops at Used, since the allocated bytes behind it have no defined content.
  static BYTES Bytes(const HII_OPCODE_STREAM *Stream) { return BYTES(Stream->Data, Stream->Data + Stream->Used); }

  // Returns a new stream holding one label, which the caller must release. The three bytes written
  // here are the extension that HiiAppendLabelOpCode reserves but does not fill.
  static HII_OPCODE_STREAM *Label(UINT16 Number) {
    HII_OPCODE_STREAM *Stream = HiiNewOpCodeBuffer();
    UINT8 *Op = HiiAppendLabelOpCode(Stream);
    Op[18] = EFI_IFR_EXTEND_OP_LABEL;
    Op[19] = static_cast<UINT8>(Number);
    Op[20] = static_cast<UINT8>(Number >> 8);
    return Stream;
  }

  EFI_HII_HANDLE Handle = nullptr;
};

// The whole form body is compared at once, so these calls must keep the order of the opcodes in
// the compiled form. A builder added here needs its line in that form too.
TEST_F(HiiFormLibTest, EachBuilderWritesWhatIfrGenWritesForTheSameLine) {
  HII_OPCODE_STREAM *Stream = HiiNewOpCodeBuffer();
  ASSERT_NE(Stream, nullptr);
  HiiAppendSubtitleOpCode(Stream, STR_A, 0);
  HiiAppendGotoOpCode(Stream, 1, STR_A, STR_B, EFI_IFR_FLAG_CALLBACK, 0x20);
  HiiAppendGotoExOpCode(Stream, STR_A, STR_B, 0x21, &kFormSetGuid, 0);
  HiiAppendGotoExOpCode(Stream, STR_A, STR_B, 0x22, &kFormSetGuid, STR_PATH);
  HiiAppendActionOpCode(Stream, 0x23, STR_A, STR_B);
  HiiAppendCheckBoxOpCode(Stream, 0x24, 3, STR_A, STR_B, EFI_IFR_FLAG_READ_ONLY, EFI_IFR_CHECKBOX_DEFAULT);
  // The options are built in a stream of their own, because the one-of builder copies them between
  // its opcode and the END it adds.
  HII_OPCODE_STREAM *Options = HiiNewOpCodeBuffer();
  HiiAppendOneOfOptionOpCode(Options, STR_A, EFI_IFR_OPTION_DEFAULT, EFI_IFR_TYPE_NUM_SIZE_16, 0x102);
  HiiAppendOneOfOptionOpCode(Options, STR_B, 0, EFI_IFR_TYPE_NUM_SIZE_16, 0x304);
  // The six opcodes so far take 7 + 15 + 33 + 35 + 15 + 14 = 119 bytes, and the one-of must be
  // reported at that offset.
  const UINTN OneOfAt = Stream->Used;
  UINT8 *OneOf = HiiAppendOneOfOpCode(Stream, 0x25, 0x1000, 4, STR_A, STR_B, EFI_IFR_FLAG_OPTIONS_ONLY,
                                      EFI_IFR_NUMERIC_SIZE_2, Options);
  EXPECT_EQ(OneOf, Stream->Data + OneOfAt);
  // The form ends with these two labels, the pair that the update test later works between.
  for (UINT16 Number : {0x1000, 0x1001}) {
    HII_OPCODE_STREAM *One = Label(Number);
    HiiAppendOpCodeStream(Stream, One);
    HiiReleaseOpCodeBuffer(One);
  }
  EXPECT_EQ(Bytes(Stream), FormBody());
  HiiReleaseOpCodeBuffer(Options);
  HiiReleaseOpCodeBuffer(Stream);
}

TEST_F(HiiFormLibTest, TheStreamGrowsOnlyWhenAnAppendDoesNotFit) {
  HII_OPCODE_STREAM *Stream = HiiNewOpCodeBuffer();
  ASSERT_EQ(Stream->Allocated, 512u);
  UINT8 Template[0x80] = {};
  // 0x7F bytes is the longest opcode; four of them and a filler fill the 512 bytes exactly.
  for (int Index = 0; Index < 4; Index++) {
    ASSERT_NE(HiiAppendOpCode(Stream, Template, EFI_IFR_TEXT_OP, 0x7F), nullptr);
  }
  // 4 x 127 = 508, and 4 more make 512. A request that equals the free space must not grow the
  // buffer.
  ASSERT_NE(HiiAppendOpCode(Stream, Template, EFI_IFR_TEXT_OP, 4), nullptr);
  EXPECT_EQ(Stream->Used, 512u);
  EXPECT_EQ(Stream->Allocated, 512u);
  // The filler's header lies right behind the four long opcodes: opcode at 508, length at 509.
  EXPECT_EQ(Stream->Data[508], EFI_IFR_TEXT_OP);
  EXPECT_EQ(Stream->Data[509], 4);
  // One byte more: to Allocated + Size + 512.
  ASSERT_NE(HiiAppendOpCode(Stream, Template, EFI_IFR_TEXT_OP, 2), nullptr);
  EXPECT_EQ(Stream->Allocated, 512u + 2 + 512);
  {
    // Records failed assertions instead of letting them end the test, so the NULL returns behind
    // them are reached.
    ScopedAssertCapture Capture;
    EXPECT_EQ(HiiAppendOpCode(Stream, Template, EFI_IFR_TEXT_OP, 0x80), nullptr);
    // 0x7E alone would fit; it is the sum with the extension, 0x80, that is one too long.
    EXPECT_EQ(HiiAppendOpCodeExtended(Stream, Template, EFI_IFR_GUID_OP, 0x7E, 2, 0), nullptr);
    EXPECT_EQ(Capture.Expressions(),
              (std::vector<std::string>{"(OpCodeSize + ExtensionSize) <= 0x7F", "(OpCodeSize + ExtensionSize) <= 0x7F"}));
  }
  // 512 + 2: the refused appends took no room.
  EXPECT_EQ(Stream->Used, 514u);
  HiiReleaseOpCodeBuffer(Stream);
}

TEST_F(HiiFormLibTest, BuildersKeepTheirSizesAndRefuseBadArguments) {
  HII_OPCODE_STREAM *Stream = HiiNewOpCodeBuffer();
  // A goto on a device path without a form set: 35 bytes, GUID all zero; with neither, 15.
  HiiAppendGotoExOpCode(Stream, 1, 2, 3, nullptr, 7);
  HiiAppendGotoExOpCode(Stream, 1, 2, 3, nullptr, 0);
  ASSERT_EQ(Stream->Used, 35u + 15u);
  EXPECT_EQ(Stream->Data[1], 35);
  EXPECT_EQ(BYTES(Stream->Data + 17, Stream->Data + 33), BYTES(16, 0));
  EXPECT_EQ(Stream->Data[33], 7);
  // The second goto starts at offset 35, so its length byte is at 36.
  EXPECT_EQ(Stream->Data[36], 15);
  // A one-of of 2-byte values: 20 bytes with its scope, the options, END.
  HII_OPCODE_STREAM *Options = HiiNewOpCodeBuffer();
  // Flags 0xFF come out as 0x30, the two bits the builder keeps, and the length is 6 + 2 = 8.
  HiiAppendOneOfOptionOpCode(Options, 9, 0xFF, EFI_IFR_TYPE_NUM_SIZE_16, 0xABCD);
  EXPECT_EQ(Bytes(Options), (BYTES{0x09, 0x08, 0x09, 0x00, 0x30, 0x01, 0xCD, 0xAB}));
  const UINTN At = Stream->Used;
  HiiAppendOneOfOpCode(Stream, 1, 2, 3, 4, 5, 0, EFI_IFR_NUMERIC_SIZE_2, Options);
  // 14 fixed bytes and three 2-byte values make 20, with the scope bit on top.
  EXPECT_EQ(Stream->Data[At + 1], 0x80 | 20);
  EXPECT_EQ(Stream->Used - At, 20u + 8 + 2);
  // The last two bytes are the END opcode and its length, which close the one-of's scope.
  EXPECT_EQ(BYTES(Stream->Data + Stream->Used - 2, Stream->Data + Stream->Used), (BYTES{0x29, 0x02}));
  {
    ScopedAssertCapture Capture;
    HiiAppendOneOfOptionOpCode(Stream, 1, 0, 8, 0);
    HiiAppendGotoOpCode(Stream, 1, 2, 3, 0x02, 4);
    HiiAppendSubtitleOpCode(Stream, 1, 2);
    HiiAppendOneOfOpCode(Stream, 1, 2, 3, 4, 5, 0, 0, nullptr);
    EXPECT_EQ(HiiOpCodeStreamReserve(nullptr, 1), nullptr);
    // The texts are in call order. Those from ASSERT_EXPANDED show the null macro already
    // expanded, unlike the plain ASSERT ones.
    EXPECT_EQ(Capture.Expressions(),
              (std::vector<std::string>{"Type < 0x08", "(QuestionFlags & (~(0x01 | 0x04 | 0x10))) == 0", "Scope <= 1",
                                        "OptionsOpCodeHandle != ((void *) 0)", "OpCodeHandle != ((void *) 0)"}));
  }
  HiiReleaseOpCodeBuffer(Options);
  HiiReleaseOpCodeBuffer(Stream);
}

TEST_F(HiiFormLibTest, UpdatingAFormReplacesWhatLiesBetweenItsLabels) {
  const BYTES Before = FormsPackage();
  // In an update stream the leading label says where to work, and the opcodes behind it are the
  // new content.
  HII_OPCODE_STREAM *Start = Label(0x1000);
  HII_OPCODE_STREAM *End = Label(0x1001);
  HII_OPCODE_STREAM *Absent = Label(0x2000);
  // No such label, no such form, an end label that does not follow: nothing changes.
  EXPECT_EQ(HiiUpdateFormOpCodes(Handle, nullptr, 1, Absent, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(HiiUpdateFormOpCodes(Handle, nullptr, 2, Start, End), EFI_NOT_FOUND);
  // Both labels exist, but searching on from 0x1001 does not meet 0x1000.
  EXPECT_EQ(HiiUpdateFormOpCodes(Handle, nullptr, 1, End, Start), EFI_NOT_FOUND);
  const EFI_GUID Other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  EXPECT_EQ(HiiUpdateFormOpCodes(Handle, &Other, 1, Start, End), EFI_NOT_FOUND);
  // Compares the whole package, so a partial change by one of the refused updates would show.
  EXPECT_EQ(FormsPackage(), Before);

  // Two subtitles behind the start label, where the form had the two labels alone.
  const BYTES Labels = FormBody();
  // Two labels of 21 bytes each, with nothing between them; the last step must bring this state
  // back.
  const BYTES Tail(Labels.end() - 42, Labels.end());
  HiiAppendSubtitleOpCode(Start, STR_A, 0);
  HiiAppendSubtitleOpCode(Start, STR_B, 0);
  ASSERT_EQ(HiiUpdateFormOpCodes(Handle, &kFormSetGuid, 1, Start, End), EFI_SUCCESS);
  BYTES Body = FormBody();
  // Two subtitles of 7 bytes.
  ASSERT_EQ(Body.size(), Labels.size() + 14);
  // The body now ends with two subtitles (14 bytes) and the end label (21), so the subtitles start
  // 35 from the end. In the update stream they follow its 21-byte label.
  EXPECT_EQ(BYTES(Body.end() - 35, Body.end() - 21), BYTES(Start->Data + 21, Start->Data + 35));
  // Again with another subtitle: the two are replaced, not added to.
  HII_OPCODE_STREAM *Again = Label(0x1000);
  HiiAppendSubtitleOpCode(Again, STR_TITLE, 0);
  ASSERT_EQ(HiiUpdateFormOpCodes(Handle, nullptr, 1, Again, End), EFI_SUCCESS);
  Body = FormBody();
  // Opcode, length 7, the prompt with its low byte first, then zeros. The literal high byte
  // assumes that STR_TITLE is below 256.
  const BYTES Subtitle = {0x02, 0x07, static_cast<UINT8>(STR_TITLE), 0, 0, 0, 0};
  EXPECT_EQ(BYTES(Body.end() - 28, Body.end() - 21), Subtitle);
  EXPECT_EQ(BYTES(Body.end() - 21, Body.end()), BYTES(End->Data, End->Data + 21));
  // Without an end stream, the new opcodes go behind the start label and nothing is removed.
  ASSERT_EQ(HiiUpdateFormOpCodes(Handle, nullptr, 1, Again, nullptr), EFI_SUCCESS);
  // Again holds 28 bytes, but its label is just matched, not inserted, so the form gains the 7
  // bytes of the subtitle.
  EXPECT_EQ(FormBody().size(), Body.size() + 7);
  // The start label alone with an end label empties the space between them.
  HII_OPCODE_STREAM *Empty = Label(0x1000);
  ASSERT_EQ(HiiUpdateFormOpCodes(Handle, nullptr, 1, Empty, End), EFI_SUCCESS);
  Body = FormBody();
  // Equal to the tail saved at the start: both labels are still there and adjacent again.
  EXPECT_EQ(BYTES(Body.end() - 42, Body.end()), Tail);
  for (HII_OPCODE_STREAM *Stream : {Start, End, Absent, Again, Empty}) {
    HiiReleaseOpCodeBuffer(Stream);
  }
}

TEST_F(HiiFormLibTest, FormSetsAreFoundByTheirClass) {
  EFI_STRING_ID Title = 0;
  EFI_STRING_ID Help = 0;
  EFI_GUID Guid = {};
  // The title, help and GUID are outputs taken from the matching form set.
  EXPECT_TRUE(HiiFindFormSetOfClass(Handle, &kSetupClass, &Title, &Help, &Guid));
  EXPECT_EQ(Title, STR_TITLE);
  EXPECT_EQ(Help, STR_A);
  EXPECT_EQ(std::memcmp(&Guid, &kFormSetGuid, sizeof(Guid)), 0);
  const EFI_GUID Other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  EXPECT_FALSE(HiiFindFormSetOfClass(Handle, &Other, &Title, &Help, &Guid));
  UINT8 *Buffer = nullptr;
  UINTN Size = 0;
  ASSERT_EQ(HiiGetFormSetOpCodes(Handle, &Buffer, &Size), EFI_SUCCESS);
  // 23 fixed bytes (header, GUID, title, help, flags) and one 16-byte class GUID.
  EXPECT_EQ(Size, 39u);
  EXPECT_EQ(Buffer[0], EFI_IFR_FORM_SET_OP);
  FreeBuffer(Buffer);
  // A list without forms.
  EFI_HII_HANDLE Strings = HiiRegisterPackageList(&Other, nullptr, HiiFormLibTestStrings, static_cast<const VOID *>(nullptr));
  EXPECT_EQ(HiiGetFormSetOpCodes(Strings, &Buffer, &Size), EFI_NOT_FOUND);
  // The array ends with a null handle, and the two lists appear in the order of their
  // registration. The caller frees the array but not the handles in it.
  EFI_HII_HANDLE *Handles = HiiListAllHandles();
  ASSERT_NE(Handles, nullptr);
  EXPECT_EQ(Handles[0], Handle);
  EXPECT_EQ(Handles[1], Strings);
  EXPECT_EQ(Handles[2], nullptr);
  FreeBuffer(Handles);
}

TEST_F(HiiFormLibTest, AStringIsWrittenInEveryLanguageButNamespaces) {
  // String id 0 asks for a new id; a nonzero id, as used further down, rewrites that string and
  // returns the same id.
  const EFI_STRING_ID Id = HiiWriteStringAllLanguages(Handle, 0, u"New");
  ASSERT_NE(Id, 0);
  CHAR16 *English = HiiFetchString(Handle, Id, "en-US");
  CHAR16 *French = HiiFetchString(Handle, Id, "fr-FR");
  ASSERT_NE(English, nullptr);
  ASSERT_NE(French, nullptr);
  EXPECT_EQ(std::u16string(English), u"New");
  EXPECT_EQ(std::u16string(French), u"New");
  FreeBuffer(English);
  FreeBuffer(French);
  CHAR16 *Keywords = HiiFetchString(Handle, Id, "x-UEFI-ns");
  // The namespace language may lack the string or hold other text; both are accepted as long as
  // the new text was not written there.
  EXPECT_TRUE(Keywords == nullptr || std::u16string(Keywords) != u"New");
  if (Keywords != nullptr) {
    FreeBuffer(Keywords);
  }
  EXPECT_EQ(HiiWriteStringAllLanguages(Handle, Id, u"Changed"), Id);
  French = HiiFetchString(Handle, Id, "fr-FR");
  EXPECT_EQ(std::u16string(French), u"Changed");
  FreeBuffer(French);
  // A handle the database does not know gives 0, which is never a valid string id.
  EXPECT_EQ(HiiWriteStringAllLanguages(reinterpret_cast<EFI_HII_HANDLE>(0x1234), 0, u"x"), 0);
}

TEST_F(HiiFormLibTest, TheConfigHeaderNamesTheStore) {
  CHAR16 *Header = HiiBuildConfigHeader(nullptr);
  ASSERT_NE(Header, nullptr);
  // The GUID is written byte by byte as it lies in memory, so its first field 0x642237C7 reads
  // c7372264. Without a driver handle the path stays empty.
  EXPECT_EQ(std::u16string(Header),
            u"GUID=c7372264d4352d47836512e0ccf27a22&NAME=0042006d006d0044006100740061&PATH=");
  EXPECT_TRUE(HiiConfigHeaderMatches(Header));
  FreeBuffer(Header);
  const struct {
    const CHAR16 *Header;
    BOOLEAN Matches;
  } Cases[] = {
    {u"GUID=c7372264d4352d47836512e0ccf27a22&NAME=0042006d006d0044006100740061&PATH=0102", TRUE},
    {u"GUID=C7372264D4352D47836512E0CCF27A22&NAME=0042006d006d0044006100740061&PATH=", FALSE},
    {u"GUID=c7372264d4352d47836512e0ccf27a22&NAME=0042006d006d00440061007400&PATH=", FALSE},
    {u"GUID=c7372264d4352d47836512e0ccf27a22&NAME=0042006d006d0044006100740061", FALSE},
  };
  // The cases show what counts as a match: digits after PATH= are ignored, while upper-case hex, a
  // name one character short or a missing PATH is refused.
  for (const auto &Case : Cases) {
    EXPECT_EQ(HiiConfigHeaderMatches(Case.Header), Case.Matches) << std::u16string(Case.Header).size();
  }
  // With a driver handle: the bytes of its device path.
  const UINT8 Path[] = {0x01, 0x01, 0x06, 0x00, 0x00, 0x19, 0x7F, 0xFF, 0x04, 0x00};
  // A null handle makes the install call create a new one and return it here.
  EFI_HANDLE Driver = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(&Driver, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE,
                                          const_cast<UINT8 *>(Path)),
            EFI_SUCCESS);
  Header = HiiBuildConfigHeader(Driver);
  ASSERT_NE(Header, nullptr);
  // The ten bytes of the device path as lower-case hex pairs, the 4-byte end node included.
  EXPECT_TRUE(std::u16string(Header).ends_with(u"&PATH=0101060000197fff0400"));
  FreeBuffer(Header);
  // No form browser: nothing to exchange.
  EXPECT_EQ(HiiExchangeBrowserResults(nullptr), nullptr);
}

TEST_F(HiiFormLibTest, DisplayWidthCountsNarrowAndWideCharacters) {
  // The literals are split after the markers because a hex escape would otherwise swallow a
  // following letter such as 'b' as another digit.
  const struct {
    const CHAR16 *Text;
    BOOLEAN Limit;
    UINTN Max;
    UINTN Width;
    UINTN Offset;
  } Cases[] = {
    {u"abc", FALSE, 0, 6, 99},
    {u"a\xFFF1" u"bc\xFFF0" u"d", FALSE, 0, 12, 99},
    {u"abcdef", TRUE, 3, 8, 3},
    {u"\xFFF1" u"ab", TRUE, 3, 8, 2},
    {u"ab\xFFF1", FALSE, 0, 4, 99},
    {nullptr, FALSE, 0, 0, 99},
  };
  for (const auto &Case : Cases) {
    // 99 is no offset these cases can yield, so finding it again proves that Offset was not
    // written.
    UINTN Offset = 99;
    // For the wide "ab" with a limit of 3, 'a' brings the count to 2 and 'b' to 4. That passes the
    // limit at index 2, as the marker occupies index 0, and the result is 8.
    EXPECT_EQ(StringDisplayWidth(Case.Text, Case.Limit, Case.Max, &Offset), Case.Width);
    EXPECT_EQ(Offset, Case.Offset);
  }
}

TEST_F(HiiFormLibTest, APopUpBoxIsCentredAndCutsALineTooWide) {
  PLATFORM_CONSOLE_CONFIG Console;
  // The scripted key ends the wait in ShowPopUpBox, which would otherwise block.
  Console.KeyScript = "x";
  ASSERT_EQ(PlatformConsoleInit(Console), EFI_SUCCESS);
  // 100 columns, more than the 78 inside the frame, so this line must be cut.
  const std::u16string Wide = u"0123456789" + std::u16string(90, u'w');
  EFI_INPUT_KEY Key = {};
  ASSERT_EQ(ShowPopUpBox(0x17, &Key, u"Short", Wide.c_str(), static_cast<CHAR16 *>(nullptr)), EFI_SUCCESS);
  EXPECT_EQ(Key.UnicodeChar, u'x');
  // 80 x 25: 78 columns inside the frame from column 0, the two lines from row 11.
  const std::string Screen = PlatformConsoleScreenText();
  std::vector<std::string> Rows;
  for (size_t Start = 0; Start < Screen.size();) {
    // The last row may have no newline; find then returns npos, and the minimum turns it into the
    // end of the text.
    const size_t End = std::min(Screen.find('\n', Start), Screen.size());
    Rows.push_back(Screen.substr(Start, End - Start));
    Start = End + 1;
  }
  ASSERT_GE(Rows.size(), 14u);
  const std::string Bar = "\xE2\x94\x82";  // U+2502
  // A frame character is three bytes in UTF-8, hence the 3-byte prefix for the corner.
  EXPECT_EQ(Rows[10].substr(0, 3), "\xE2\x94\x8C") << Screen;
  // 78 - 5 = 73 blanks, split 36 and 37.
  EXPECT_EQ(Rows[11], Bar + std::string(36, ' ') + "Short" + std::string(37, ' ') + Bar) << Screen;
  // 10 digits, 65 letters and 3 dots fill the 78 columns exactly.
  EXPECT_EQ(Rows[12], Bar + "0123456789" + std::string(65, 'w') + "..." + Bar) << Screen;
  EXPECT_EQ(Rows[13].substr(0, 3), "\xE2\x94\x94") << Screen;
  PlatformConsoleShutdown();
}

}  // namespace
