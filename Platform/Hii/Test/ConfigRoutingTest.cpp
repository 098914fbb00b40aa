// Configuration routing: buffer stores to and from OFFSET/WIDTH/VALUE text (tables of cases
// written from the string grammar), requests carried to the configuration access on the
// device path their PATH names, the export of every driver's settings, and alternative
// configurations picked out of a response.
#include <gtest/gtest.h>

#include <Protocol/DevicePath.h>
#include <Protocol/HiiConfigAccess.h>

#include <cstring>
#include <string>
#include <vector>

#include "Hii.h"
#include "Platform/Core/SystemTable.h"

namespace {

// GUID {01234567-89AB-CDEF-0123-456789ABCDEF}, NAME "St", PATH: an end node.
const std::u16string kHeader =
    u"GUID=67452301ab89efcd0123456789abcdef&NAME=00530074&PATH=7fff0400";

// The 16-byte block 00 11 22 .. ff.
std::vector<UINT8> Block16() {
  // Byte n holds n * 0x11, from 0x00 up to 15 * 0x11 = 0xFF, so both digits of a byte name its
  // offset. The expected texts can be read off that way: four bytes from offset 4 must come out as
  // 77665544.
  std::vector<UINT8> Block(16);
  for (UINTN Index = 0; Index < Block.size(); Index++) {
    Block[Index] = static_cast<UINT8>(Index * 0x11);
  }
  return Block;
}

// GoogleTest builds a new fixture object for each test. The protocol pointers are fetched after
// the installation succeeded and are used only until TearDown shuts the platform down.
class ConfigRoutingTest : public testing::Test {
 protected:
  void SetUp() override {
    PlatformInit();
    // A fatal failure here leaves SetUp with Routing and Bs still null. GoogleTest then skips the
    // test body but still runs TearDown.
    ASSERT_EQ(PlatformInstallHii(), EFI_SUCCESS);
    Routing = PlatformHiiConfigRouting();
    Bs = PlatformBootServices();
  }
  void TearDown() override { PlatformShutdown(); }

  // The text behind a pool result, which is freed.
  std::u16string Take(EFI_STRING Pool) {
    // A missing result becomes a text that no configuration string can equal, so a table can
    // expect "<null>" for its failing cases and needs no separate branch.
    if (Pool == nullptr) {
      return u"<null>";
    }
    // The copy has to exist before FreePool, since Pool must not be read afterwards.
    std::u16string Text(Pool);
    Bs->FreePool(Pool);
    return Text;
  }

  EFI_HII_CONFIG_ROUTING_PROTOCOL *Routing = nullptr;
  EFI_BOOT_SERVICES *Bs = nullptr;
};

// A row for BlockToConfig. Result is null in the failing rows, where it is not read. Rest is
// compared as text, so an empty Rest means that Progress reached the terminator.
struct BLOCK_TO_CONFIG_CASE {
  const char16_t *Elements;  // behind the header
  EFI_STATUS Status;
  const char16_t *Result;    // behind the header, on success
  const char16_t *Rest;      // the text at Progress, from the element on
};

// Each VALUE is the field read as a little-endian number: offset 1 with width 3 covers 11 22 33
// and gives 332211. The OFFSET and WIDTH texts come back as they were written (0004, F), while the
// VALUE digits are lower case, two for each byte.
TEST_F(ConfigRoutingTest, BlockToConfigWritesEachFieldMostSignificantByteFirst) {
  // The rows separate range from syntax. Offset f with width 2 would end at 17 in a block of 16
  // and is a device error, as is ffffffff, which still parses. 100000000 needs a 33rd bit and is
  // an invalid parameter.
  const BLOCK_TO_CONFIG_CASE Cases[] = {
    {u"&OFFSET=3&WIDTH=1", EFI_SUCCESS, u"&OFFSET=3&WIDTH=1&VALUE=33", u""},
    {u"&OFFSET=0&WIDTH=2", EFI_SUCCESS, u"&OFFSET=0&WIDTH=2&VALUE=1100", u""},
    {u"&OFFSET=0004&WIDTH=0004", EFI_SUCCESS, u"&OFFSET=0004&WIDTH=0004&VALUE=77665544", u""},
    {u"&OFFSET=8&WIDTH=8", EFI_SUCCESS, u"&OFFSET=8&WIDTH=8&VALUE=ffeeddccbbaa9988", u""},
    {u"&OFFSET=1&WIDTH=3", EFI_SUCCESS, u"&OFFSET=1&WIDTH=3&VALUE=332211", u""},
    {u"&OFFSET=0&WIDTH=1&OFFSET=F&WIDTH=1&OFFSET=a&WIDTH=5", EFI_SUCCESS,
     u"&OFFSET=0&WIDTH=1&VALUE=00&OFFSET=F&WIDTH=1&VALUE=ff&OFFSET=a&WIDTH=5&VALUE=eeddccbbaa", u""},
    {u"", EFI_SUCCESS, u"", u""},
    // The field must lie inside the block.
    {u"&OFFSET=0&WIDTH=1&OFFSET=10&WIDTH=1", EFI_DEVICE_ERROR, nullptr, u"&OFFSET=10&WIDTH=1"},
    {u"&OFFSET=f&WIDTH=2", EFI_DEVICE_ERROR, nullptr, u"&OFFSET=f&WIDTH=2"},
    {u"&OFFSET=ffffffff&WIDTH=ffffffff", EFI_DEVICE_ERROR, nullptr, u"&OFFSET=ffffffff&WIDTH=ffffffff"},
    // Syntax faults: Progress stays on the '&' of the element at fault.
    {u"&OFFSET=0g&WIDTH=1", EFI_INVALID_PARAMETER, nullptr, u"&OFFSET=0g&WIDTH=1"},
    {u"&OFFSET=1&WIDTH=1&OFFSET=2", EFI_INVALID_PARAMETER, nullptr, u"&OFFSET=2"},
    {u"&OFFSET=1&WIDTH=0", EFI_INVALID_PARAMETER, nullptr, u"&OFFSET=1&WIDTH=0"},
    {u"&OFFSET=&WIDTH=1", EFI_INVALID_PARAMETER, nullptr, u"&OFFSET=&WIDTH=1"},
    {u"&OFFSET=100000000&WIDTH=1", EFI_INVALID_PARAMETER, nullptr, u"&OFFSET=100000000&WIDTH=1"},
    {u"&OFFSET=1&WIDTH=1&VALUE=11", EFI_INVALID_PARAMETER, nullptr, u"&OFFSET=1&WIDTH=1&VALUE=11"},
    {u"&Name=1", EFI_INVALID_PARAMETER, nullptr, u"&Name=1"},
    // One request per call: a second header is a fault.
    {u"&OFFSET=0&WIDTH=1&GUID=67452301ab89efcd0123456789abcdef&NAME=&PATH=7fff0400", EFI_INVALID_PARAMETER, nullptr,
     u"&GUID=67452301ab89efcd0123456789abcdef&NAME=&PATH=7fff0400"},
  };
  const std::vector<UINT8> Block = Block16();
  for (const BLOCK_TO_CONFIG_CASE &Case : Cases) {
    // Progress points into this string, so it has to live until Rest has been compared at the end
    // of the loop body.
    const std::u16string Request = kHeader + Case.Elements;
    SCOPED_TRACE(std::string(Request.begin(), Request.end()));
    EFI_STRING Config = nullptr;
    EFI_STRING Progress = nullptr;
    EXPECT_EQ(Routing->BlockToConfig(Routing, Request.c_str(), Block.data(), Block.size(), &Config, &Progress),
              Case.Status);
    if (Case.Status == EFI_SUCCESS) {
      // Take frees the result. A failing call is expected to hand back nothing, so the other
      // branch has nothing to free.
      EXPECT_EQ(Take(Config), kHeader + Case.Result);
    } else {
      EXPECT_EQ(Config, nullptr);
    }
    if (Case.Rest != nullptr) {
      EXPECT_EQ(std::u16string(Progress), Case.Rest);
    }
  }
}

TEST_F(ConfigRoutingTest, BlockToConfigChecksItsArgumentsAndHeader) {
  const std::vector<UINT8> Block = Block16();
  EFI_STRING Config = nullptr;
  EFI_STRING Progress = nullptr;
  // With no request there is no text for Progress to point into, so only the status is checked.
  EXPECT_EQ(Routing->BlockToConfig(Routing, nullptr, Block.data(), 16, &Config, &Progress), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Routing->BlockToConfig(Routing, kHeader.c_str(), nullptr, 16, &Config, &Progress), EFI_INVALID_PARAMETER);
  // This compares addresses, not texts: Progress must be the start of the caller's own string.
  EXPECT_EQ(Progress, kHeader.c_str());
  // A header without elements is a valid request, as the empty row of the table above shows, so
  // the missing Config pointer is the only reason left for the refusal.
  EXPECT_EQ(Routing->BlockToConfig(Routing, kHeader.c_str(), Block.data(), 16, nullptr, &Progress),
            EFI_INVALID_PARAMETER);
  // Headers that break the grammar: Progress on the part at fault.
  const struct {
    // The offsets follow from the lengths: "GUID=" and 32 digits put the '&' of NAME at 37, and
    // "&NAME=0053" is 10 characters more, which puts the '&' of PATH at 47. The faults are 31 GUID
    // digits, no NAME, a NAME that is not a multiple of four digits, and half a PATH byte.
    const char16_t *Request;
    size_t ProgressAt;
  } Bad[] = {
    {u"GUID=67452301ab89efcd0123456789abcde&NAME=&PATH=7fff0400", 0},
    {u"GUID=67452301ab89efcd0123456789abcdef&PATH=7fff0400", 37},
    {u"GUID=67452301ab89efcd0123456789abcdef&NAME=005&PATH=7fff0400", 37},
    {u"GUID=67452301ab89efcd0123456789abcdef&NAME=0053&PATH=7fff040", 47},
    {u"OFFSET=0&WIDTH=1", 0},
  };
  for (const auto &Case : Bad) {
    SCOPED_TRACE(std::u16string(Case.Request).size());
    EXPECT_EQ(Routing->BlockToConfig(Routing, Case.Request, Block.data(), 16, &Config, &Progress),
              EFI_INVALID_PARAMETER);
    EXPECT_EQ(Progress, Case.Request + Case.ProgressAt);
  }
}

// A row for ConfigToBlock, whose size result has three meanings. On success it is the offset of
// the highest byte written, not a count; when the block is too small it is the size needed; after
// a syntax fault it is still the 8 passed in.
struct CONFIG_TO_BLOCK_CASE {
  const char16_t *Elements;
  EFI_STATUS Status;
  std::vector<UINT8> Block;  // the 8-byte block afterwards (filled with 0xEE before)
  UINTN BlockSize;           // afterwards
  const char16_t *Rest;
};

// VALUE is a number stored with its lowest byte first: 1234 at offset 1 puts 34 at offset 1 and 12
// at offset 2. The elements may come in any order; offset 7 followed by offset 0 still reports 7.
TEST_F(ConfigRoutingTest, ConfigToBlockStoresEachValueInMemoryOrder) {
  // The filler tells an untouched byte from a stored zero. For abc with width 3 the bytes are BC
  // 0A 00, and that last 00 has to replace an EE.
  const UINT8 E = 0xEE;
  // Several failing rows begin with a valid element whose 01 must not show up in the block, so a
  // fault further on has to prevent the earlier stores as well. In the row that is too small,
  // offset 6 plus width 3 gives the 9 reported.
  const CONFIG_TO_BLOCK_CASE Cases[] = {
    {u"&OFFSET=0&WIDTH=1&VALUE=5a", EFI_SUCCESS, {0x5A, E, E, E, E, E, E, E}, 0, u""},
    {u"&OFFSET=1&WIDTH=2&VALUE=1234", EFI_SUCCESS, {E, 0x34, 0x12, E, E, E, E, E}, 2, u""},
    {u"&OFFSET=0&WIDTH=4&VALUE=DEADBEEF", EFI_SUCCESS, {0xEF, 0xBE, 0xAD, 0xDE, E, E, E, E}, 3, u""},
    {u"&OFFSET=0&WIDTH=8&VALUE=0102030405060708", EFI_SUCCESS, {8, 7, 6, 5, 4, 3, 2, 1}, 7, u""},
    // Fewer digits than the width: the value is a number, zero-extended; an odd count too.
    {u"&OFFSET=2&WIDTH=3&VALUE=abc", EFI_SUCCESS, {E, E, 0xBC, 0x0A, 0x00, E, E, E}, 4, u""},
    {u"&OFFSET=7&WIDTH=1&VALUE=1&OFFSET=0&WIDTH=2&VALUE=ffff", EFI_SUCCESS, {0xFF, 0xFF, E, E, E, E, E, 0x01}, 7,
     u""},
    {u"", EFI_SUCCESS, {E, E, E, E, E, E, E, E}, 0, u""},
    // Alternative configurations behind the current values are left for GetAltConfig.
    {u"&OFFSET=0&WIDTH=1&VALUE=01&GUID=67452301ab89efcd0123456789abcdef&NAME=00530074&PATH=7fff0400&ALTCFG=0000"
     u"&OFFSET=0&WIDTH=1&VALUE=02",
     EFI_SUCCESS, {0x01, E, E, E, E, E, E, E}, 0,
     u"&GUID=67452301ab89efcd0123456789abcdef&NAME=00530074&PATH=7fff0400&ALTCFG=0000&OFFSET=0&WIDTH=1&VALUE=02"},
    // Past the block: nothing written, the size it would take.
    {u"&OFFSET=0&WIDTH=1&VALUE=01&OFFSET=6&WIDTH=3&VALUE=1", EFI_BUFFER_TOO_SMALL, {E, E, E, E, E, E, E, E}, 9,
     nullptr},
    // Faults: nothing written, Progress on the element.
    {u"&OFFSET=0&WIDTH=1&VALUE=01&OFFSET=1&WIDTH=1&VALUE=123", EFI_INVALID_PARAMETER, {E, E, E, E, E, E, E, E}, 8,
     u"&OFFSET=1&WIDTH=1&VALUE=123"},
    {u"&OFFSET=0&WIDTH=1", EFI_INVALID_PARAMETER, {E, E, E, E, E, E, E, E}, 8, u"&OFFSET=0&WIDTH=1"},
    {u"&OFFSET=0&VALUE=12", EFI_INVALID_PARAMETER, {E, E, E, E, E, E, E, E}, 8, u"&OFFSET=0&VALUE=12"},
    {u"&OFFSET=0&WIDTH=2&VALUE=12x4", EFI_INVALID_PARAMETER, {E, E, E, E, E, E, E, E}, 8,
     u"&OFFSET=0&WIDTH=2&VALUE=12x4"},
    {u"&OFFSET=0&WIDTH=2&VALUE=", EFI_INVALID_PARAMETER, {E, E, E, E, E, E, E, E}, 8, u"&OFFSET=0&WIDTH=2&VALUE="},
  };
  for (const CONFIG_TO_BLOCK_CASE &Case : Cases) {
    const std::u16string Response = kHeader + Case.Elements;
    SCOPED_TRACE(std::string(Response.begin(), Response.end()));
    std::vector<UINT8> Block(8, E);
    // Size goes in as the capacity of the block and comes back with the meaning the row expects,
    // so it is set again for each case.
    UINTN Size = Block.size();
    EFI_STRING Progress = nullptr;
    EXPECT_EQ(Routing->ConfigToBlock(Routing, Response.c_str(), Block.data(), &Size, &Progress), Case.Status);
    EXPECT_EQ(Block, Case.Block);
    EXPECT_EQ(Size, Case.BlockSize);
    // The row for the small block has a null Rest, which leaves its Progress unchecked.
    if (Case.Rest != nullptr) {
      EXPECT_EQ(std::u16string(Progress), Case.Rest);
    }
  }
}

TEST_F(ConfigRoutingTest, BlockToConfigAndBackGiveTheSameBlock) {
  std::vector<UINT8> Block(300);
  for (UINTN Index = 0; Index < Block.size(); Index++) {
    // The cast keeps the low 8 bits: index 36 gives 255 and index 37 gives 262 - 256 = 6. As 7 is
    // odd, the values repeat only after 256 bytes, so swapped or shifted bytes show up in the
    // comparison.
    Block[Index] = static_cast<UINT8>(Index * 7 + 3);
  }
  // Widths are hexadecimal: 12c is 256 + 32 + 12 = 300, so one element covers the whole block.
  const std::u16string Request = kHeader + u"&OFFSET=0&WIDTH=12c";
  EFI_STRING Config = nullptr;
  EFI_STRING Progress = nullptr;
  ASSERT_EQ(Routing->BlockToConfig(Routing, Request.c_str(), Block.data(), Block.size(), &Config, &Progress),
            EFI_SUCCESS);
  std::vector<UINT8> Back(300);
  UINTN Size = 0;
  // A null block with size 0 only asks for the size. The 300 it returns is then the capacity given
  // to the real call.
  EXPECT_EQ(Routing->ConfigToBlock(Routing, Config, nullptr, &Size, &Progress), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 300u);
  EXPECT_EQ(Routing->ConfigToBlock(Routing, Config, Back.data(), &Size, &Progress), EFI_SUCCESS);
  EXPECT_EQ(Back, Block);
  // Both ConfigToBlock calls read Config, so it is freed last. The checks in between are
  // non-fatal, so a mismatch does not skip the free.
  Bs->FreePool(Config);
}

// A driver with one 4-byte buffer store named Name on a vendor device path, answering through
// the routing's own conversions as drivers do.
struct TEST_ACCESS {
  EFI_HII_CONFIG_ACCESS_PROTOCOL Protocol;  // first: the record is found from the interface
  // Null at first, so that the installation creates a new handle and stores it here. TearDown
  // needs it to uninstall.
  EFI_HANDLE Handle = nullptr;
  // The handle database is given the address of these bytes, so the vector must not be resized or
  // reassigned while the path is installed.
  std::vector<UINT8> Path;
  // The exact text a request must begin with. Drivers compare it as a plain prefix, so the digits
  // must be lower case, as Hex writes them.
  std::u16string Header;
  // Read as one 4-byte field, the initial store gives VALUE=04030201.
  UINT8 Store[4] = {1, 2, 3, 4};
  // Counts the calls of TestExtract, refused ones included.
  UINTN Extracts = 0;
};

// The cast holds only while Protocol is the first member. The const is dropped because the
// functions get a const interface but have to change the record's counter and store.
TEST_ACCESS *AccessOf(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This) {
  return reinterpret_cast<TEST_ACCESS *>(const_cast<EFI_HII_CONFIG_ACCESS_PROTOCOL *>(This));
}

// Answers in three ways: a null Request or the bare header gives the whole store, a header with
// elements gives those fields, and another header is refused with Progress at its start.
EFI_STATUS EFIAPI TestExtract(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, const CHAR16 *Request, EFI_STRING *Progress,
                              EFI_STRING *Results) {
  TEST_ACCESS *Access = AccessOf(This);
  Access->Extracts++;
  std::u16string Full = Request != nullptr ? std::u16string(Request) : Access->Header + u"&OFFSET=0&WIDTH=4";
  // With a null Request, Full was built from the header and passes this test, so the refusal is
  // only reached when there is a caller's text to point at.
  if (!Full.starts_with(Access->Header)) {
    *Progress = const_cast<EFI_STRING>(Request);
    return EFI_NOT_FOUND;
  }
  // BlockToConfig answers a bare header with the bare header, so the element for the whole store
  // has to be added here to get any values.
  if (Full == Access->Header) {
    Full += u"&OFFSET=0&WIDTH=4";
  }
  EFI_HII_CONFIG_ROUTING_PROTOCOL *Routing = PlatformHiiConfigRouting();
  EFI_STRING Inner = nullptr;
  const EFI_STATUS Status = Routing->BlockToConfig(Routing, Full.c_str(), Access->Store, 4, Results, &Inner);
  // Inner points into the local Full, which is gone after the return, so its distance from the
  // start is applied to the caller's text instead. A fault at the first element lands just behind
  // the header in Request too. A null Request has no text to point into.
  if (Request != nullptr) {
    *Progress = const_cast<EFI_STRING>(Request) + (Inner - Full.c_str());
  }
  return Status;
}

EFI_STATUS EFIAPI TestRoute(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, const CHAR16 *Configuration,
                            EFI_STRING *Progress) {
  TEST_ACCESS *Access = AccessOf(This);
  if (!std::u16string_view(Configuration).starts_with(Access->Header)) {
    *Progress = const_cast<EFI_STRING>(Configuration);
    return EFI_NOT_FOUND;
  }
  EFI_HII_CONFIG_ROUTING_PROTOCOL *Routing = PlatformHiiConfigRouting();
  // The capacity given to the conversion, which keeps a configuration from writing behind the 4
  // bytes. The value that comes back is not used.
  UINTN Size = sizeof(Access->Store);
  // Configuration is passed on unchanged, so Progress already points into the caller's text and
  // needs no translation as in TestExtract.
  return Routing->ConfigToBlock(Routing, Configuration, Access->Store, &Size, Progress);
}

EFI_STATUS EFIAPI TestCallback(const EFI_HII_CONFIG_ACCESS_PROTOCOL *This, EFI_BROWSER_ACTION Action,
                               EFI_QUESTION_ID QuestionId, UINT8 Type, EFI_IFR_TYPE_VALUE *Value,
                               EFI_BROWSER_ACTION_REQUEST *ActionRequest) {
  // Fills the third member of the interface; it refuses each action and leaves the outputs alone.
  return EFI_UNSUPPORTED;
}

// Writes the bytes in memory order, high digit first: 7F FF 04 00 becomes 7fff0400. PATH uses this
// order, whereas VALUE starts with the highest byte.
std::u16string Hex(const std::vector<UINT8> &Bytes) {
  std::u16string Out;
  for (UINT8 Byte : Bytes) {
    Out.push_back(u"0123456789abcdef"[Byte >> 4]);
    Out.push_back(u"0123456789abcdef"[Byte & 0xF]);
  }
  return Out;
}

class ConfigRoutingAccessTest : public ConfigRoutingTest {
 protected:
  void SetUp() override {
    // The base goes first, because Install needs Bs.
    ConfigRoutingTest::SetUp();
    // The order matters: the export test expects the section of First before that of Second. The
    // tags 1 and 2 make the two paths differ, which is how a section finds its driver.
    Install(&First, 0x01, u"0041");    // NAME "A"
    Install(&Second, 0x02, u"00420043");  // NAME "BC"
  }
  void TearDown() override {
    // The interfaces are taken off while the boot services still run, with the same pointers that
    // were installed, and before the base shuts the platform down.
    for (TEST_ACCESS *Access : {&First, &Second}) {
      Bs->UninstallMultipleProtocolInterfaces(Access->Handle, &gEfiDevicePathProtocolGuid, Access->Path.data(),
                                              &gEfiHiiConfigAccessProtocolGuid, &Access->Protocol, nullptr);
    }
    ConfigRoutingTest::TearDown();
  }

  // A vendor-defined hardware node with one data byte that tells the drivers apart, and the end.
  void Install(TEST_ACCESS *Access, UINT8 Tag, const char16_t *NameDigits) {
    Access->Protocol = {TestExtract, TestRoute, TestCallback};
    // The node length 0x15 is 21: 4 header bytes, 16 GUID bytes and the tag. The 4-byte end node
    // follows, 25 bytes in all.
    Access->Path = {0x01, 0x04, 0x15, 0x00, 0x61, 0x4C, 0x0F, 0x6A, 0x37, 0x0B, 0x52, 0x4E, 0x9D, 0x12, 0x3C,
                    0x55, 0x8A, 0x71, 0x04, 0xE9, Tag,  0x7F, 0xFF, 0x04, 0x00};
    // The text is made from Path, so Path has to be complete by now.
    Access->Header = u"GUID=67452301ab89efcd0123456789abcdef&NAME=" + std::u16string(NameDigits) + u"&PATH=" +
                     Hex(Access->Path);
    ASSERT_EQ(Bs->InstallMultipleProtocolInterfaces(&Access->Handle, &gEfiDevicePathProtocolGuid, Access->Path.data(),
                                                    &gEfiHiiConfigAccessProtocolGuid, &Access->Protocol, nullptr),
              EFI_SUCCESS);
  }

  // The drivers are members rather than locals of SetUp, because the installed interface pointers
  // refer to them until TearDown.
  TEST_ACCESS First;
  TEST_ACCESS Second;
};

// The request is cut where the next GUID begins, and the answers are joined with '&' in the same
// order. Offsets 1 and 2 of First hold 02 03, hence 0302.
TEST_F(ConfigRoutingAccessTest, ExtractConfigSplitsARequestAmongItsDrivers) {
  const std::u16string Request = First.Header + u"&OFFSET=1&WIDTH=2&" + Second.Header + u"&OFFSET=0&WIDTH=4";
  EFI_STRING Progress = nullptr;
  EFI_STRING Results = nullptr;
  ASSERT_EQ(Routing->ExtractConfig(Routing, Request.c_str(), &Progress, &Results), EFI_SUCCESS);
  EXPECT_EQ(Progress, Request.c_str() + Request.size());
  EXPECT_EQ(Take(Results),
            First.Header + u"&OFFSET=1&WIDTH=2&VALUE=0302&" + Second.Header + u"&OFFSET=0&WIDTH=4&VALUE=04030201");

  // A header alone asks the driver for the whole store.
  ASSERT_EQ(Routing->ExtractConfig(Routing, Second.Header.c_str(), &Progress, &Results), EFI_SUCCESS);
  EXPECT_EQ(Take(Results), Second.Header + u"&OFFSET=0&WIDTH=4&VALUE=04030201");
}

TEST_F(ConfigRoutingAccessTest, ExtractConfigStopsAtTheSectionThatFails) {
  const std::u16string NoDriver = u"GUID=67452301ab89efcd0123456789abcdef&NAME=0041&PATH=7fff0400";
  const struct {
    std::u16string Request;
    EFI_STATUS Status;
    // In the first row "&OFFSET=0&WIDTH=1" is 17 characters and the joining '&' one more, so
    // Progress is on the G of the second section. In the third it is on the '&' of the element
    // that the driver itself refused.
    size_t ProgressAt;
  } Cases[] = {
    // No driver on the path, after a section that worked.
    {First.Header + u"&OFFSET=0&WIDTH=1&" + NoDriver, EFI_NOT_FOUND, First.Header.size() + 18},
    // A driver that does not keep the store (another name) refuses it where it stopped.
    {u"GUID=67452301ab89efcd0123456789abcdef&NAME=0058&PATH=" + Hex(First.Path), EFI_NOT_FOUND, 0},
    // The driver's own fault, inside the second section.
    {First.Header + u"&" + Second.Header + u"&OFFSET=9&WIDTH=1", EFI_DEVICE_ERROR,
     First.Header.size() + 1 + Second.Header.size()},
    // A path cut short: no driver.
    {u"GUID=67452301ab89efcd0123456789abcdef&NAME=0041&PATH=" + Hex(First.Path).substr(0, 40), EFI_NOT_FOUND, 0},
    {u"GUID=123&NAME=0041&PATH=7fff0400", EFI_INVALID_PARAMETER, 0},
    {u"NAME=0041", EFI_INVALID_PARAMETER, 0},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(std::string(Case.Request.begin(), Case.Request.end()));
    EFI_STRING Progress = nullptr;
    // A pointer that is not null shows that the failing call clears it. The answer of a section
    // that worked before the fault is not handed back either.
    EFI_STRING Results = reinterpret_cast<EFI_STRING>(1);
    EXPECT_EQ(Routing->ExtractConfig(Routing, Case.Request.c_str(), &Progress, &Results), Case.Status);
    EXPECT_EQ(Results, nullptr);
    EXPECT_EQ(Progress - Case.Request.c_str(), static_cast<ptrdiff_t>(Case.ProgressAt));
  }
  EFI_STRING Progress = nullptr;
  EFI_STRING Results = nullptr;
  EXPECT_EQ(Routing->ExtractConfig(Routing, nullptr, &Progress, &Results), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Routing->ExtractConfig(Routing, First.Header.c_str(), nullptr, &Results), EFI_INVALID_PARAMETER);
}

// beef at offset 0 is stored as EF BE and leaves 3 4 alone; the single digit 7 goes to offset 3 of
// Second.
TEST_F(ConfigRoutingAccessTest, RouteConfigDeliversEachSectionToItsDriver) {
  const std::u16string Configuration =
      First.Header + u"&OFFSET=0&WIDTH=2&VALUE=beef&" + Second.Header + u"&OFFSET=3&WIDTH=1&VALUE=7";
  EFI_STRING Progress = nullptr;
  ASSERT_EQ(Routing->RouteConfig(Routing, Configuration.c_str(), &Progress), EFI_SUCCESS);
  EXPECT_EQ(Progress, Configuration.c_str() + Configuration.size());
  EXPECT_EQ(std::vector<UINT8>(First.Store, First.Store + 4), (std::vector<UINT8>{0xEF, 0xBE, 3, 4}));
  EXPECT_EQ(std::vector<UINT8>(Second.Store, Second.Store + 4), (std::vector<UINT8>{1, 2, 3, 7}));

  // The driver's refusal comes back with Progress inside the caller's text.
  const std::u16string Bad = First.Header + u"&OFFSET=0&WIDTH=1&VALUE=zz";
  EXPECT_EQ(Routing->RouteConfig(Routing, Bad.c_str(), &Progress), EFI_INVALID_PARAMETER);
  EXPECT_EQ(std::u16string(Progress), u"&OFFSET=0&WIDTH=1&VALUE=zz");
  // Still the byte from the successful call before: a value that is no number changes nothing.
  EXPECT_EQ(First.Store[0], 0xEF);
  EXPECT_EQ(Routing->RouteConfig(Routing, nullptr, &Progress), EFI_INVALID_PARAMETER);
}

TEST_F(ConfigRoutingAccessTest, ExportConfigGathersEveryDriver) {
  EFI_STRING Results = nullptr;
  ASSERT_EQ(Routing->ExportConfig(Routing, &Results), EFI_SUCCESS);
  EXPECT_EQ(Take(Results),
            First.Header + u"&OFFSET=0&WIDTH=4&VALUE=04030201&" + Second.Header + u"&OFFSET=0&WIDTH=4&VALUE=04030201");
  // One call is enough for each driver; the export does not ask first for a size.
  EXPECT_EQ(First.Extracts, 1u);
  EXPECT_EQ(Routing->ExportConfig(Routing, nullptr), EFI_INVALID_PARAMETER);
}

// Works on text alone and needs no driver, so it uses the base fixture.
TEST_F(ConfigRoutingTest, GetAltConfigPicksTheSectionAsked) {
  const std::u16string Other = u"GUID=00000000000000000000000000000000&NAME=0041&PATH=7fff0400";
  // Four sections: the current values, alternatives 0 and 1 under the same header, and a section
  // of another store. A different VALUE in each shows which one was picked. The ALTCFG element is
  // left out of the result.
  const std::u16string Response = kHeader + u"&OFFSET=0&WIDTH=1&VALUE=01&" + kHeader +
                                  u"&ALTCFG=0000&OFFSET=0&WIDTH=1&VALUE=02&" + kHeader +
                                  u"&ALTCFG=0001&OFFSET=0&WIDTH=1&VALUE=03&" + Other + u"&OFFSET=0&WIDTH=1&VALUE=04";
  // The GUID of kHeader in binary. The text lists its bytes in memory order, so 0x01234567 reads
  // 67452301 there, while the last eight bytes keep their order.
  const EFI_GUID Guid = {0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
  const UINT8 EndPath[] = {0x7F, 0xFF, 0x04, 0x00};
  const auto *Path = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(EndPath);
  const UINT16 Standard = 0;
  const UINT16 Manufacturing = 1;
  const UINT16 Missing = 2;
  // A null GUID, name or path matches any section, while a null Id asks for the current values. In
  // the last row the GUID and the name both occur, but never in the same section, so nothing is
  // found.
  const struct {
    const EFI_GUID *Guid;
    const CHAR16 *Name;
    const EFI_DEVICE_PATH_PROTOCOL *Path;
    const UINT16 *Id;
    EFI_STATUS Status;
    std::u16string Result;
  } Cases[] = {
    {&Guid, u"St", Path, nullptr, EFI_SUCCESS, kHeader + u"&OFFSET=0&WIDTH=1&VALUE=01"},
    {&Guid, u"St", Path, &Standard, EFI_SUCCESS, kHeader + u"&OFFSET=0&WIDTH=1&VALUE=02"},
    {&Guid, nullptr, nullptr, &Manufacturing, EFI_SUCCESS, kHeader + u"&OFFSET=0&WIDTH=1&VALUE=03"},
    {nullptr, u"A", nullptr, nullptr, EFI_SUCCESS, Other + u"&OFFSET=0&WIDTH=1&VALUE=04"},
    {&Guid, u"St", Path, &Missing, EFI_NOT_FOUND, u"<null>"},
    {&Guid, u"A", nullptr, nullptr, EFI_NOT_FOUND, u"<null>"},
  };
  for (const auto &Case : Cases) {
    EFI_STRING Result = nullptr;
    EXPECT_EQ(Routing->GetAltConfig(Routing, Response.c_str(), Case.Guid, Case.Name, Case.Path, Case.Id, &Result),
              Case.Status);
    EXPECT_EQ(Take(Result), Case.Result);
  }
  EFI_STRING Result = nullptr;
  EXPECT_EQ(Routing->GetAltConfig(Routing, nullptr, &Guid, nullptr, nullptr, nullptr, &Result),
            EFI_INVALID_PARAMETER);
  // A response that does not begin with a GUID is a fault in the argument, not a search without a
  // match.
  EXPECT_EQ(Routing->GetAltConfig(Routing, u"OFFSET=0", &Guid, nullptr, nullptr, nullptr, &Result),
            EFI_INVALID_PARAMETER);
}

}  // namespace
