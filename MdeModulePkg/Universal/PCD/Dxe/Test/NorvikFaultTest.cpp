// Databases built byte by byte from the layout's table, each with one fault that a generator
// would never write: Norvik refuses or ignores each with its message, and no assertion stops
// it (the fixture checks that after every test, under the sanitizers).
#include <Guid/HobList.h>

#include <cstring>
#include <cctype>
#include <functional>

#include "NorvikFixture.h"
#include "Platform/Core/ConfigTables.h"
#include "Platform/Core/FirmwareVolume.h"
#include "Platform/Core/Handle.h"
#include "Platform/Core/Image.h"
#include "Platform/Core/SystemTable.h"

namespace {

// A database of Length bytes: the header, the token table at 0x50 (room for 8), the ex map
// at 0x70, one GUID (space A) at 0x80, the string table at 0x90 (L"Var" at 0, "gS" at 0x10,
// "P1" at 0x14), the size table at 0xB0, the SKU table at 0xC0 (SKU 3) and values from 0xD0.
// Its tokens: 1, a UINT32 0x11111111 at 0xD0, and 2, a UINT8 0x22 at 0xD8.
struct RAW_DB {
  std::vector<UINT8> Bytes;

  explicit RAW_DB(UINT32 Length = 0x200) : Bytes(Length, 0) {
    std::memcpy(Bytes.data(), &gPcdDatabaseSignatureGuid, 16);
    Put(16, 7, 4);
    Put(20, Length, 4);
    Put(40, 0x50, 4);
    Put(44, 0x70, 4);
    Put(48, 0x80, 4);
    Put(52, 0x90, 4);
    Put(56, 0xB0, 4);
    Put(60, 0xC0, 4);
    std::memcpy(&Bytes[0x80], &kSpaceA, 16);
    Put(72, 1, 2);
    const char16_t kVar[] = u"Var";
    std::memcpy(&Bytes[0x90], kVar, sizeof(kVar));
    std::memcpy(&Bytes[0xA0], "gS\0P1", 6);
    Put(0xC0, 1, 8);
    Put(0xC8, 3, 8);
    Token(0x040000D0);
    Put(0xD0, 0x11111111, 4);
    Token(0x010000D8);
    Put(0xD8, 0x22, 1);
  }
  void Put(UINTN At, UINT64 Value, UINTN Size) {
    if (At + Size > Bytes.size()) {
      Bytes.resize(At + Size, 0);
    }
    for (UINTN I = 0; I < Size; I++) {
      Bytes[At + I] = UINT8(Value >> (8 * I));
    }
  }
  void Token(UINT32 Local) {
    const UINT16 Count = Bytes[68] | (Bytes[69] << 8);
    Put(0x50 + 4 * Count, Local, 4);
    Put(68, Count + 1, 2);
  }
  // An HII entry at Entry for the variable L"Var" of space A's GUID, its default at Default.
  void HiiEntry(UINTN Entry, UINT32 Default, UINT16 GuidIndex = 0) {
    Put(Entry, 0, 4);
    Put(Entry + 4, Default, 4);
    Put(Entry + 8, GuidIndex, 2);
  }
  // A delta record after the data so far, 8-byte aligned; its Length field says Length
  // (-1: its true length).
  void Record(UINT64 Sku, UINT64 Compared, const std::vector<UINT32> &Entries, INT64 Length = -1) {
    const UINTN At = (Bytes.size() + 7) / 8 * 8;
    Put(At, Sku, 8);
    Put(At + 8, Compared, 8);
    Put(At + 16, Length >= 0 ? UINT64(Length) : 20 + 4 * Entries.size(), 4);
    for (UINTN I = 0; I < Entries.size(); I++) {
      Put(At + 20 + 4 * I, Entries[I], 4);
    }
  }
};

// A database that Norvik must refuse: the entry ends with EFI_VOLUME_CORRUPTED and the reason.
struct REFUSED_CASE {
  const char *Name;
  std::function<void(RAW_DB *)> Damage;
  const char *Message;
};

const REFUSED_CASE kRefused[] = {
  {"no signature", [](RAW_DB *Db) { Db->Bytes[3] ^= 1; }, "has no signature of version 7"},
  {"version 6", [](RAW_DB *Db) { Db->Put(16, 6, 4); }, "has no signature of version 7"},
  {"length past its data", [](RAW_DB *Db) { Db->Put(20, 0x1000, 4); }, "does not fit its"},
  // 512 MiB past the database.
  {"UINT8 at 0x20000010", [](RAW_DB *Db) { Db->Token(0x21000010); }, "a token's value lies outside the database"},
  {"string past the table",
   [](RAW_DB *Db) {
     Db->Token(0x100000E0);
     Db->Put(0xE0, 0x10000, 4);
     Db->Put(0xB0, 4, 2);
   },
   "a string token's value lies outside the string table"},
  {"size table past the end",
   [](RAW_DB *Db) {
     Db->Put(56, 0x1FC, 4);
     Db->Token(0x000000E0);
     Db->Token(0x000000E8);
   },
   "a table lies outside the database"},
  {"HII GUID index past the table",
   [](RAW_DB *Db) {
     Db->Token(0x820000E0);
     Db->HiiEntry(0xE0, 0xF8, 5);
   },
   "an HII token's name, GUID or default lies outside the database"},
  {"HII name without an end",
   [](RAW_DB *Db) {
     Db->Token(0x820000E0);
     Db->HiiEntry(0xE0, 0xF8);
     Db->Put(0xE0, 0x1000, 4);
   },
   "an HII token's name, GUID or default lies outside the database"},
  {"ex map's GUID index past the table",
   [](RAW_DB *Db) {
     Db->Put(70, 1, 2);
     Db->Put(0x70, 7, 4);
     Db->Put(0x74, 2, 2);
     Db->Put(0x76, 3, 2);
   },
   "an ex-map entry names no ex token of this database"},
  {"ex map naming no ex token",
   [](RAW_DB *Db) {
     Db->Put(70, 1, 2);
     Db->Put(0x70, 7, 4);
     Db->Put(0x74, 9, 2);
   },
   "an ex-map entry names no ex token of this database"},
  {"name offsets past the table",
   [](RAW_DB *Db) {
     Db->Put(64, 0x1F0, 4);
     Db->Put(0x1F0, 0x10, 4);
     Db->Put(0x1F4, 0xFFFF, 4);
   },
   "a token's name lies outside the string table"},
  {"SKU table of 2^64 - 1 ids", [](RAW_DB *Db) { Db->Put(0xC0, ~0ull, 8); }, "a table lies outside the database"},
  {"VPD token", [](RAW_DB *Db) { Db->Token(0x440000E0); }, "a token of a kind this platform cannot serve"},
};

class NorvikFaults : public NorvikTest, public ::testing::WithParamInterface<REFUSED_CASE> {};

TEST_P(NorvikFaults, OwnDatabaseIsRefused) {
  RAW_DB Db;
  GetParam().Damage(&Db);
  EXPECT_EQ(Start({{}, Db.Bytes}), EFI_VOLUME_CORRUPTED);
  EXPECT_NE(Serial().find("the DXE PCD database"), std::string::npos) << Serial();
  EXPECT_NE(Serial().find(GetParam().Message), std::string::npos) << Serial();
  EXPECT_TRUE(PlatformHandles(&gPcdProtocolGuid).empty());
  // The same database from the earlier phase: Norvik works without it.
  Reboot();
  RAW_DB Dxe;
  EXPECT_EQ(Start({Db.Bytes, Dxe.Bytes}), EFI_SUCCESS);
  EXPECT_NE(Serial().find("Norvik - no PEI database"), std::string::npos) << Serial();
  EXPECT_EQ(Pcd->Get32(1), 0x11111111u) << "the DXE tokens are numbered from 1";
}

INSTANTIATE_TEST_SUITE_P(Fixtures, NorvikFaults, ::testing::ValuesIn(kRefused),
                         [](const ::testing::TestParamInfo<REFUSED_CASE> &Info) {
                           std::string Name;
                           for (const char *C = Info.param.Name; *C != 0; C++) {
                             Name += std::isalnum(static_cast<unsigned char>(*C)) ? *C : '_';
                           }
                           return Name;
                         });

// The sound database itself, and the layout's edge case: 0x80000124 is an HII pointer token
// whose entry is at 0x124.  The last token has a size (and a value) like any other.
TEST_F(NorvikTest, HandBuiltDatabaseServesItsTokens) {
  RAW_DB Db;
  Db.Token(0x80000124);
  Db.HiiEntry(0x124, 0x140);
  Db.Put(0x140, 0x44434241, 4);  // "ABCD"
  Db.Put(0xB0, 4, 2);
  Db.Put(0xB2, 4, 2);
  ASSERT_EQ(Start({{}, Db.Bytes}), EFI_SUCCESS) << Serial();
  EXPECT_EQ(Pcd->Get32(1), 0x11111111u);
  EXPECT_EQ(Pcd->GetSize(2), 1u);
  EXPECT_EQ(Pcd->Get8(2), 0x22);
  EXPECT_EQ(Pcd->GetSize(3), 4u);
  EXPECT_EQ(std::memcmp(Pcd->GetPtr(3), "ABCD", 4), 0);
  ASSERT_EQ(Rt->SetVariable(u"Var", &kSpaceA, 7, 4, "wxyz"), EFI_SUCCESS);
  EXPECT_EQ(std::memcmp(Pcd->GetPtr(3), "wxyz", 4), 0);
}

// The earlier phase's database is checked as the own one is, against its HOB.
TEST_F(NorvikTest, EarlierPhasesDatabaseIsCheckedAgainstItsHob) {
  RAW_DB Dxe;
  RAW_DB Long(0x200);
  Long.Put(20, 0x400, 4);  // claims more than the HOB holds
  EXPECT_EQ(Start({Long.Bytes, Dxe.Bytes}), EFI_SUCCESS);
  EXPECT_NE(Serial().find("the PEI PCD database's length 1024 does not fit its 512 bytes"), std::string::npos)
    << Serial();
  EXPECT_NE(Serial().find("Norvik - no PEI database"), std::string::npos);
  UINTN Token = 0;
  EXPECT_EQ(Pcd->GetNextToken(nullptr, &Token), EFI_SUCCESS);
  EXPECT_EQ(Token, 1u);
  EXPECT_EQ(Pcd->Get8(2), 0x22);
}

// A zero-initialised value after the initialised part, in a HOB that holds it and in one
// that does not: both read as zeros inside the driver's copy and take sets.
TEST_F(NorvikTest, EarlierPhasesZeroDataIsPartOfItsDatabase) {
  for (const bool InHob : {true, false}) {
    SCOPED_TRACE(InHob ? "zero data in the HOB" : "HOB of the initialised part only");
    Reboot();
    RAW_DB Pei;
    Pei.Token(0x04000200);  // at Length, the first zero-initialised bytes
    Pei.Put(36, 8, 4);
    RAW_DB Dxe;
    if (!InHob) {
      ASSERT_TRUE(PlatformAddGuidHob(&gPeiPcdDatabaseHobGuid, Pei.Bytes.data(), Pei.Bytes.size()));
      ASSERT_EQ(Start({{}, Dxe.Bytes}), EFI_SUCCESS);
    } else {
      ASSERT_EQ(Start({Pei.Bytes, Dxe.Bytes}), EFI_SUCCESS);
    }
    EXPECT_EQ(Pcd->Get32(3), 0u);
    EXPECT_EQ(Pcd->Set32(3, 0x5A5A), EFI_SUCCESS);
    EXPECT_EQ(Pcd->Get32(3), 0x5A5Au);
    EXPECT_EQ(Pcd->Get32(4), 0x11111111u) << "the DXE tokens follow the three PEI ones";
  }
}

// The SKU the earlier phase chose: its record's entries beyond the database are skipped.
TEST_F(NorvikTest, DeltaEntriesBeyondTheDatabaseAreSkipped) {
  RAW_DB Pei;
  Pei.Put(24, 3, 8);
  RAW_DB Dxe;
  Dxe.Record(3, 0, {0x990000D8, 0x55FFFFFF, 0x77000200});
  ASSERT_EQ(Start({Pei.Bytes, Dxe.Bytes}), EFI_SUCCESS);
  EXPECT_EQ(Info->GetSku(), 3u);
  EXPECT_EQ(Pcd->Get8(4), 0x99);
  EXPECT_NE(Serial().find("a SKU delta entry at 0xFFFFFF lies beyond the database"), std::string::npos) << Serial();
  EXPECT_NE(Serial().find("a SKU delta entry at 0x200 lies beyond the database"), std::string::npos);
}

// Records that cannot be walked end the search: no endless loop at a zero length, no read
// past the section.  The SKU is refused and nothing changes.
TEST_F(NorvikTest, DeltaRecordsThatCannotBeWalkedEndTheSearch) {
  const INT64 kLengths[] = {0, 19, 0xFFFF};  // none, below its header, past the section
  for (INT64 Length : kLengths) {
    SCOPED_TRACE(Length);
    Reboot();
    RAW_DB Dxe;
    Dxe.Record(3, 0, {0x990000D8}, Length);
    ASSERT_EQ(Start({{}, Dxe.Bytes}), EFI_SUCCESS);
    Pcd->SetSku(3);
    EXPECT_EQ(Info->GetSku(), 0u);
    EXPECT_EQ(Pcd->Get8(2), 0x22);
    EXPECT_NE(Serial().find("ends the walk"), std::string::npos) << Serial();
    EXPECT_NE(Serial().find("Norvik - Invalid input SkuId, the default SKU Id will be still used."), std::string::npos);
  }
}

// A SKU is both databases' records or nothing: with no DXE record the PEI values stay.
TEST_F(NorvikTest, SkuWithoutItsDxeRecordChangesNothing) {
  RAW_DB Pei;
  Pei.Record(3, 0, {0x440000D0});
  RAW_DB Dxe;
  Dxe.Record(3, 1, {0x990000D8});  // ComparedSku 1: not for this
  ASSERT_EQ(Start({Pei.Bytes, Dxe.Bytes}), EFI_SUCCESS);
  Pcd->SetSku(3);
  EXPECT_EQ(Info->GetSku(), 0u);
  EXPECT_EQ(Pcd->Get32(1), 0x11111111u) << "the PEI record is not applied alone";
  EXPECT_EQ(Pcd->Get8(4), 0x22);
  EXPECT_NE(Serial().find("Norvik - Invalid input SkuId, the default SKU Id will be still used."), std::string::npos);
}

// Where Norvik cannot find its database, or finds the PCD services there already.
TEST_F(NorvikTest, EntryRefusesWithoutItsVolumeOrAfterAnotherPcdDriver) {
  RAW_DB Db;
  // From a file, as from a disk: no firmware volume behind the image.
  EFI_HANDLE Image = nullptr;
  ASSERT_EQ(PlatformLoadImageFile(NORVIK_IMAGE, &Image), EFI_SUCCESS);
  EXPECT_EQ(CoreStartImage(Image, nullptr, nullptr), EFI_NOT_FOUND);
  EXPECT_NE(Serial().find("Norvik - not loaded from a firmware volume: no PCD database"), std::string::npos);
  // The HOB list gone: no PEI database, and Norvik serves its own.
  ASSERT_EQ(CoreInstallConfigurationTable(&gEfiHobListGuid, nullptr), EFI_SUCCESS);
  ASSERT_EQ(Start({{}, Db.Bytes}), EFI_SUCCESS);
  EXPECT_NE(Serial().find("Norvik: the firmware publishes no HOB list"), std::string::npos) << Serial();
  EXPECT_EQ(Pcd->Get8(2), 0x22);
  // A second start finds the services: nothing more is installed.
  EXPECT_EQ(PlatformLoadVolumeImage(gPcdDriverFileGuid, &Image), EFI_SUCCESS);
  EXPECT_EQ(CoreStartImage(Image, nullptr, nullptr), EFI_ALREADY_STARTED);
  EXPECT_EQ(PlatformHandles(&gPcdProtocolGuid).size(), 1u);
  EXPECT_EQ(PlatformHandles(&gGetPcdInfoProtocolGuid).size(), 1u);
  EXPECT_NE(Serial().find("Norvik - a PCD protocol is already installed: nothing installed"), std::string::npos);
}

TEST_F(NorvikTest, EntryRefusesAVolumeFileWithoutItsDatabase) {
  RAW_DB Db;
  EXPECT_EQ(Start({{}, Db.Bytes}, FALSE), EFI_NOT_FOUND);
  EXPECT_NE(Serial().find("Norvik - the firmware volume holds no PCD database section"), std::string::npos);
}

}  // namespace
