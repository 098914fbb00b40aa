// PcdDbGen's output decoded field by field from the database layout, without the driver, and
// its refusals, each naming the line.
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "NorvikFixture.h"
#include "Platform/TestSupport/HostTool.h"

namespace {

// The tests run the generator on small descriptions and check the bytes or the error text it
// produces. Field reads little-endian numbers at fixed header offsets; those numbers give the
// positions of the tables, and WideAt and AsciiAt follow string offsets from there, so the layout
// is checked independently of the driver's own reading code. The first test walks one database
// that has a token of each kind and ends by applying its SKU delta record by hand. The second
// feeds in bad descriptions and expects a failure that names file, line and reason.
UINT64 Field(const std::vector<UINT8> &Db, UINTN Offset, UINTN Size) {
  EXPECT_LE(Offset + Size, Db.size()) << "a field outside the data";
  UINT64 Value = 0;
  // The expectation above does not end the function, so the loop has its own bound: an offset
  // outside the data gives a failed test and a shortened value, not a read past the vector. The
  // bytes 34 12 give 0x1234.
  for (UINTN I = 0; I < Size && Offset + I < Db.size(); I++) {
    Value |= UINT64(Db[Offset + I]) << (8 * I);
  }
  return Value;
}

std::u16string WideAt(const std::vector<UINT8> &Db, UINTN Offset) {
  std::u16string Text;
  // Two bytes make one character, low byte first, and the text ends at a zero character or when
  // fewer than two bytes are left.
  for (UINTN At = Offset; At + 1 < Db.size() && (Db[At] | Db[At + 1]) != 0; At += 2) {
    Text += char16_t(Db[At] | (Db[At + 1] << 8));
  }
  return Text;
}

std::string AsciiAt(const std::vector<UINT8> &Db, UINTN Offset) {
  return std::string(reinterpret_cast<const char *>(Db.data() + Offset));
}

// The numbers on the right are token numbers, and the test's table index is one less. Moving a
// token changes the expected size-table slots, the name rows and the ex map.
const char kSource[] =
  "guid gSpace 5A000000-0000-4000-8000-00000000000A\n"
  "guid gVendor 5E000000-0000-4000-8000-00000000005E\n"
  "database dxe\n"
  "skus 0 2\n"
  "token gSpace.PcdWord type=uint16 value=0x1234\n"                                           // 1
  "token gSpace.PcdText type=ptr max=12 kind=string value=L\"ab\"\n"                          // 2
  "token gSpace.PcdSetting type=uint32 kind=hii variable=Setup guid=gVendor offset=6 "
  "attributes=3 readonly value=0x55667788\n"                                                   // 3
  "token gSpace.PcdLabel type=ptr max=8 kind=hiistring variable=Setup guid=gVendor offset=10 value=\"xy\"\n"  // 4
  "token gSpace.PcdLater type=uint64 zero\n"                                                   // 5
  "token gSpace.PcdFlag type=bool ex=0x30 value=TRUE\n"                                       // 6
  "sku 2 gSpace.PcdWord 0xABCD\n";

TEST_F(NorvikTest, GeneratorWritesTheDatabaseLayout) {
  // The description has only a dxe section, so the PEI half must come out empty.
  const PCD_DATA Data = Generate(kSource);
  EXPECT_TRUE(Data.Pei.empty());
  const std::vector<UINT8> &Db = Data.Dxe;
  ASSERT_GE(Db.size(), 80u);
  EXPECT_EQ(std::memcmp(Db.data(), &gPcdDatabaseSignatureGuid, 16), 0);
  EXPECT_EQ(Field(Db, 16, 4), 7u);
  // Length marks the end of the initialised database. Zero-initialised tokens get offsets from
  // here on, and the delta record starts at the next multiple of 8.
  const UINT64 Length = Field(Db, 20, 4);
  EXPECT_EQ(Field(Db, 24, 8), 0u);
  EXPECT_EQ(Field(Db, 36, 4), 8u) << "one UINT64 zero-initialised";
  const UINT64 Tokens = Field(Db, 40, 4), ExMap = Field(Db, 44, 4), Guids = Field(Db, 48, 4);
  const UINT64 Strings = Field(Db, 52, 4), Sizes = Field(Db, 56, 4), Skus = Field(Db, 60, 4);
  const UINT64 Names = Field(Db, 64, 4);
  EXPECT_EQ(Field(Db, 68, 2), 6u);
  EXPECT_EQ(Field(Db, 70, 2), 1u);
  EXPECT_EQ(Field(Db, 72, 2), 2u) << "the space of the ex token and the variables' GUID";
  for (UINT64 Offset : {Tokens, ExMap, Guids, Strings, Sizes, Skus, Names}) {
    EXPECT_LE(Offset, Length);
  }
  // Each token has a 32-bit word that joins flags and an offset. The checks below show the flags
  // adding up: 0x84000000 is 0x80000000 for HII plus 0x04000000 for a four-byte datum, and
  // 0x90000000 is HII plus 0x10000000 for a string.
  const auto Local = [&](UINTN Index) { return UINT32(Field(Db, Tokens + 4 * Index, 4)); };
  // The mask drops the type and size bits and also bit 20, the BOOLEAN flag. For token 6 the word
  // 0x01100000 plus an offset is thus reduced to the offset alone.
  const auto Entry = [&](UINTN Index) { return Local(Index) & 0x20EFFFFF; };

  // 1: plain UINT16.
  EXPECT_EQ(Local(0) & 0xDFF00000, 0x02000000u);
  EXPECT_EQ(Field(Db, Entry(0), 2), 0x1234u);
  // 2: string kind: the entry holds a string-table offset; the size table its maximum and size.
  EXPECT_EQ(Local(1) & 0xDFF00000, 0x10000000u);
  EXPECT_EQ(WideAt(Db, Strings + Field(Db, Entry(1), 4)), u"ab");
  // The size table has a pair of 16-bit values for each pointer token: the maximum, then the
  // current size in bytes. L"ab" takes 6 with its terminator.
  EXPECT_EQ(Field(Db, Sizes, 2), 12u);
  EXPECT_EQ(Field(Db, Sizes + 2, 2), 6u);
  // 3: HII with its entry: name, default, GUID, offset, attributes, read-only.
  EXPECT_EQ(Local(2) & 0xDFF00000, 0x84000000u);
  const UINT64 Hii = Entry(2);
  EXPECT_EQ(WideAt(Db, Strings + Field(Db, Hii, 4)), u"Setup");
  // The entry holds the offset of the default and not the default itself, hence the nested read.
  EXPECT_EQ(Field(Db, Field(Db, Hii + 4, 4), 4), 0x55667788u);
  const UINT64 VendorIndex = Field(Db, Hii + 8, 2);
  EXPECT_EQ(std::memcmp(Db.data() + Guids + 16 * VendorIndex, &kSetupGuid, 16), 0);
  EXPECT_EQ(Field(Db, Hii + 10, 2), 6u);
  EXPECT_EQ(Field(Db, Hii + 12, 4), 3u);
  EXPECT_EQ(Field(Db, Hii + 16, 2), 1u);
  // 4: HII with its default in the string table, a default of its own.
  EXPECT_EQ(Local(3) & 0xDFF00000, 0x90000000u);
  const UINT64 Label = Entry(3);
  // A string default takes one step more: the entry leads to the default's slot, the slot holds a
  // string-table offset, and the text is there.
  EXPECT_EQ(AsciiAt(Db, Strings + Field(Db, Field(Db, Label + 4, 4), 4)), "xy");
  EXPECT_NE(Field(Db, Label + 4, 4), Field(Db, Hii + 4, 4));
  // This is the second pair, because token 3 is no pointer and takes no slot. "xy" counts 3 bytes
  // with its terminator.
  EXPECT_EQ(Field(Db, Sizes + 4, 2), 8u);
  EXPECT_EQ(Field(Db, Sizes + 6, 2), 3u);
  // 5: zero-initialised, after the initialised database.
  EXPECT_EQ(Local(4) & 0xDFF00000, 0x08000000u);
  EXPECT_GE(Entry(4), Length);
  // 6: the ex token, last: BOOLEAN, mapped in the ex map to token 6 of its space.
  EXPECT_EQ(Local(5) & 0xDFF00000, 0x01100000u);
  EXPECT_EQ(Field(Db, Entry(5), 1), 1u);
  // An ex map row is 8 bytes: the ex token number in four, then the local token number and the
  // GUID index in two each.
  EXPECT_EQ(Field(Db, ExMap, 4), 0x30u);
  EXPECT_EQ(Field(Db, ExMap + 4, 2), 6u);
  EXPECT_EQ(std::memcmp(Db.data() + Guids + 16 * Field(Db, ExMap + 6, 2), &kSpaceA, 16), 0);
  // The SKU table and the names.
  EXPECT_EQ(Field(Db, Skus, 8), 2u);
  // The count comes first and the SKU ids follow, 8 bytes each.
  EXPECT_EQ(Field(Db, Skus + 8, 8), 0u);
  EXPECT_EQ(Field(Db, Skus + 16, 8), 2u);
  // A names row has two 4-byte string offsets, the space and then the token name. Row 2 belongs to
  // token 3.
  EXPECT_EQ(AsciiAt(Db, Strings + Field(Db, Names + 8 * 2, 4)), "gSpace");
  EXPECT_EQ(AsciiAt(Db, Strings + Field(Db, Names + 8 * 2 + 4, 4)), "PcdSetting");
  // The delta record of SKU 2 after the database, 8-byte aligned: 0xABCD over token 1.
  const UINT64 Record = (Length + 7) / 8 * 8;
  // A record's header takes 20 bytes: two 8-byte fields and the 4-byte record length.
  ASSERT_GE(Db.size(), Record + 20);
  EXPECT_EQ(Field(Db, Record, 8), 2u);
  EXPECT_EQ(Field(Db, Record + 8, 8), 0u);
  const UINT64 RecordLength = Field(Db, Record + 16, 4);
  // Both bytes of 0x1234 differ from those of 0xABCD, so there are two deltas of 4 bytes each.
  EXPECT_EQ(RecordLength, 20u + 2 * 4);
  EXPECT_EQ(Record + RecordLength, Db.size());
  std::vector<UINT8> Patched = Db;
  for (UINT64 At = Record + 20; At < Record + RecordLength; At += 4) {
    const UINT32 Delta = UINT32(Field(Db, At, 4));
    // The top byte of a delta is the new value and the lower 24 bits are the offset it replaces,
    // which is why one delta changes a single byte.
    Patched[Delta & 0xFFFFFF] = UINT8(Delta >> 24);
  }
  EXPECT_EQ(Field(Patched, Entry(0), 2), 0xABCDu);
}

TEST_F(NorvikTest, GeneratorRefusesWhatTheDriverCouldNotServeNamingTheLine) {
  // Count tokens of one description.
  const auto Many = [](int Count, const std::string &Description) {
    std::string Lines;
    for (int I = 0; I < Count; I++) {
      Lines += "token gSpace.P" + std::to_string(I) + " " + Description + "\n";
    }
    return Lines;
  };
  const std::string kHead = "guid gSpace 5A000000-0000-4000-8000-00000000000A\ndatabase dxe\n";
  struct REFUSAL {
    std::string Body;  // from line 3 on
    int Line;
    const char *Message;
  };
  // The terminator counts towards the maximum: "long" needs 5 bytes and L"ab" needs 6, and both
  // exceed 4. For the offset limit, 17 pointers of 65000 bytes already fill 1105000 bytes, more
  // than the 1048576 in 1 MiB.
  const REFUSAL kRefusals[] = {
    {"token gSpace.PcdText type=ptr max=4 value=\"long\"\n", 3, "longer than its maximum"},
    {"token gSpace.PcdText type=ptr max=4 kind=string value=L\"ab\"\n", 3, "longer than its maximum"},
    {"token gSpace.A type=uint8 ex=1\ntoken gSpace.B type=uint16 ex=1\n", 4, "the ex token 1 of gSpace"},
    {"token gSpace.PcdVpd type=uint32 kind=vpd\n", 3, "VPD"},
    // The 18th pointer of 65000 bytes lies past 1 MiB, where bit 20 of its offset is the BOOLEAN flag.
    {Many(18, "type=ptr max=65000"), 20, "lies outside the database (Length + ZeroDataSize) or cannot be encoded"},
    {"token gSpace.Late type=uint32 zero\nsku 1 gSpace.Late 2\n", 4, "a delta offset beyond 24 bits or the database"},
    {"token gSpace.A type=uint8 value=256\n", 3, "bad value \"256\""},
    {"token gSpace.A type=uint8 kind=hii variable=V guid=gNone offset=0\n", 3, "no GUID is named gNone"},
    {"token gSpace.A type=uint8 ex=1\nsku 1 gSpace.B 2\n", 4, "no token gSpace.B"},
    {"frobnicate\n", 3, "cannot read"},
  };
  for (const REFUSAL &Refusal : kRefusals) {
    // The stream closes at the end of this statement, so the generator reads a complete file.
    std::ofstream(Scratch.Path("bad.pcd")) << kHead << Refusal.Body;
    std::string Output;
    EXPECT_NE(RunTool(std::string(PCD_DB_GEN) + " " + Scratch.Path("bad.pcd") + " " + Scratch.Path("bad.pei") + " " +
                        Scratch.Path("bad.dxe"),
                      &Output),
              0)
      << Refusal.Message;
    const std::string Where = Scratch.Path("bad.pcd") + "(" + std::to_string(Refusal.Line) + "): ";
    EXPECT_NE(Output.find(Where), std::string::npos) << Where << "\n" << Output;
    EXPECT_NE(Output.find(Refusal.Message), std::string::npos) << Output;
  }
}

}  // namespace
