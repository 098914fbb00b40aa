// The FAT driver's file protocol rules, on volumes made by our formatter (no tools needed):
// open modes, names and paths, positions, directory reads, delete, SetInfo, two handles on
// one file, labels, read-only media, and damaged images.
#include "StorageTestSupport.h"

#include <functional>

namespace {

constexpr UINT8 kFatHidden = 0x02;  // the attribute bit in a directory entry

// Reads a little-endian value byte by byte, so odd offsets such as 11 in a boot sector work. Bytes
// 00 02 give 0x0200, which is 512. The caller keeps Offset + 1 inside the vector.
UINT16 Get16(const std::vector<UINT8> &Bytes, UINT64 Offset) { return Bytes[Offset] | (Bytes[Offset + 1] << 8); }
UINT32 Get32(const std::vector<UINT8> &Bytes, UINT64 Offset) {
  // The cast comes before the shift because a UINT16 is promoted to a signed int, and a high half
  // of 0x8000 or more would run into its sign bit.
  return Get16(Bytes, Offset) | (static_cast<UINT32>(Get16(Bytes, Offset + 2)) << 16);
}
// Stores the low 16 bits and drops the rest, which lets Set32 pass its whole value for the lower
// half.
void Set16(std::vector<UINT8> &Bytes, UINT64 Offset, UINT32 Value) {
  Bytes[Offset] = static_cast<UINT8>(Value);
  Bytes[Offset + 1] = static_cast<UINT8>(Value >> 8);
}
void Set32(std::vector<UINT8> &Bytes, UINT64 Offset, UINT32 Value) {
  Set16(Bytes, Offset, Value);
  Set16(Bytes, Offset + 2, Value >> 16);
}

// A scratch image formatted by FatFormat, mounted at will.
class FatVolumeTest : public ::testing::Test {
 protected:
  // Makes a new image, formats it through a directly opened disk and closes that disk before
  // mounting. ReadOnly affects the mount alone, since formatting has to write.
  void Format(UINT32 FatBits, UINT64 Bytes, bool ReadOnly = false) {
    Image = Scratch.Path("volume.img");
    MakeSparseFile(Image, Bytes);
    STORAGE_DISK *Disk;
    ASSERT_EQ(ImageDiskOpenFile(Image.c_str(), {}, &Disk), EFI_SUCCESS);
    FAT_FORMAT_OPTIONS Options;
    Options.FatBits = FatBits;
    Options.Label = "TESTVOL";
    ASSERT_EQ(FatFormat(&Disk->BlockIo, &Disk->DiskIo.DiskIo, Options), EFI_SUCCESS);
    ImageDiskClose(Disk);
    Mount(ReadOnly);
  }
  // Also serves as a remount: what a test reads afterwards comes from the image and not from the
  // state of the earlier mount. Root is replaced, so handles obtained before the call must not be
  // used after it.
  void Mount(bool ReadOnly = false) {
    // The old mount is released before the image is opened again. Plain assignment would build the
    // new one first and have both on the same file for a moment.
    Mounted.reset();
    STORAGE_DISK_OPTIONS Options;
    Options.ReadOnly = ReadOnly;
    Mounted = std::make_unique<MOUNTED>(Image, 0, Options);
    ASSERT_EQ(Mounted->MountStatus, EFI_SUCCESS);
    Root = Mounted->Root;
  }
  void SetUp() override { Format(16, 16 << 20); }

  // For opens that must succeed. A relative Name starts at Base, or at the root without one. The
  // caller closes the handle, which is nullptr after a failure.
  EFI_FILE_PROTOCOL *Open(const std::u16string &Name, UINT64 Mode = kReadWrite, UINT64 Attributes = 0,
                          EFI_FILE_PROTOCOL *Base = nullptr) {
    EFI_FILE_PROTOCOL *File = nullptr;
    EFI_STATUS Status = OpenFile(Base != nullptr ? Base : Root, Name, Mode, &File, Attributes);
    EXPECT_EQ(Status, EFI_SUCCESS) << Utf16ToUtf8(Name);
    return File;
  }
  // For opens where the status matters: a handle that was obtained is closed at once. The effect
  // on the volume stays, so a successful kCreate leaves the file behind.
  EFI_STATUS Status(const std::u16string &Name, UINT64 Mode, UINT64 Attributes = 0, EFI_FILE_PROTOCOL *Base = nullptr) {
    EFI_FILE_PROTOCOL *File = nullptr;
    EFI_STATUS Result = OpenFile(Base != nullptr ? Base : Root, Name, Mode, &File, Attributes);
    if (!EFI_ERROR(Result)) {
      File->Close(File);
    }
    return Result;
  }
  // Gives the names in the order in which the directory returns them, "." and ".." included where
  // the directory has them.
  std::vector<std::u16string> Names(EFI_FILE_PROTOCOL *Dir) {
    std::vector<std::u16string> Out;
    for (const ENTRY &Entry : ListDirectory(Dir)) {
      Out.push_back(Entry.Name);
    }
    return Out;
  }
  UINT64 Size(EFI_FILE_PROTOCOL *File) {
    std::vector<UINT8> Bytes = GetInfoBytes(File, gEfiFileInfoGuid);
    // FAT keeps a file size in 32 bits, so MAX_UINT64 for unreadable information cannot be
    // mistaken for a real size.
    return Bytes.empty() ? MAX_UINT64 : AsFileInfo(Bytes)->FileSize;
  }

  // Members are destroyed in reverse order, so Mounted lets go of the image before the folder that
  // holds it goes away.
  SCRATCH_FOLDER Scratch;
  std::string Image;
  std::unique_ptr<MOUNTED> Mounted;
  // Borrowed from Mounted and replaced by each Mount call. The tests use it without closing it.
  EFI_FILE_PROTOCOL *Root = nullptr;
};

TEST_F(FatVolumeTest, OpenModesAndAttributesAreChecked) {
  // The order of the rows matters. The kRead row expects no file, so it must stand before the last
  // row, the one that creates new.txt, and the refused creates above it must have left nothing
  // behind.
  struct {
    UINT64 Mode;
    UINT64 Attributes;
    EFI_STATUS Expected;
  } const Cases[] = {
    {0, 0, EFI_INVALID_PARAMETER},
    {EFI_FILE_MODE_WRITE, 0, EFI_INVALID_PARAMETER},
    {EFI_FILE_MODE_CREATE, 0, EFI_INVALID_PARAMETER},
    {EFI_FILE_MODE_READ | EFI_FILE_MODE_CREATE, 0, EFI_INVALID_PARAMETER},
    {kCreate, EFI_FILE_RESERVED, EFI_INVALID_PARAMETER},
    {kCreate, 0x40, EFI_INVALID_PARAMETER},
    {kRead, 0, EFI_NOT_FOUND},
    {kCreate, EFI_FILE_HIDDEN | EFI_FILE_SYSTEM, EFI_SUCCESS},
  };
  for (const auto &Case : Cases) {
    EXPECT_EQ(Status(u"new.txt", Case.Mode, Case.Attributes), Case.Expected) << Case.Mode;
  }
  EFI_FILE_PROTOCOL *File = nullptr;
  // The place for the new handle and the name are both required, and a null for either is refused.
  EXPECT_EQ(Root->Open(Root, nullptr, u"x", kRead, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Root->Open(Root, &File, nullptr, kRead, 0), EFI_INVALID_PARAMETER);
  std::vector<ENTRY> Listing = ListDirectory(Root);
  // A single entry proves that none of the refused opens created a file.
  ASSERT_EQ(Listing.size(), 1u);
  // The archive bit was not asked for: the driver adds it when it creates a file.
  EXPECT_EQ(Listing[0].Attribute, EFI_FILE_HIDDEN | EFI_FILE_SYSTEM | EFI_FILE_ARCHIVE);
}

TEST_F(FatVolumeTest, ReadWriteAndPositionsFollowTheFileProtocol) {
  EFI_FILE_PROTOCOL *File = Open(u"data.bin", kCreate);
  // Bytes is both input and output: the call overwrites it with the count transferred, so it is
  // set again before the next transfer.
  UINTN Bytes = 5;
  ASSERT_EQ(File->Write(File, &Bytes, "hello"), EFI_SUCCESS);
  UINT64 Position = 0;
  EXPECT_EQ(File->GetPosition(File, &Position), EFI_SUCCESS);
  EXPECT_EQ(Position, 5u);
  // At the end a read gives nothing; past the end it is an error.
  char Buffer[16];
  Bytes = sizeof(Buffer);
  EXPECT_EQ(File->Read(File, &Bytes, Buffer), EFI_SUCCESS);
  EXPECT_EQ(Bytes, 0u);
  // Moving past the end is allowed in itself. With 5 bytes in the file, position 10 makes a read
  // fail but is a valid place to write.
  EXPECT_EQ(File->SetPosition(File, 10), EFI_SUCCESS);
  Bytes = sizeof(Buffer);
  EXPECT_EQ(File->Read(File, &Bytes, Buffer), EFI_DEVICE_ERROR);
  // A write past the end fills the gap with zeros.
  Bytes = 3;
  ASSERT_EQ(File->Write(File, &Bytes, "end"), EFI_SUCCESS);
  // The write starts at 10 and adds 3 bytes, so the size becomes 13, with bytes 5 to 9 as the gap.
  EXPECT_EQ(Size(File), 13u);
  // The largest value is not an offset but a request for the end of the file, hence position 13
  // afterwards.
  EXPECT_EQ(File->SetPosition(File, MAX_UINT64), EFI_SUCCESS);
  EXPECT_EQ(File->GetPosition(File, &Position), EFI_SUCCESS);
  EXPECT_EQ(Position, 13u);
  EXPECT_EQ(File->SetPosition(File, 0), EFI_SUCCESS);
  // The explicit length of 13 is needed because the literal contains zero bytes, at which the
  // string would otherwise end.
  EXPECT_EQ(ReadAll(File), std::string("hello\0\0\0\0\0end", 13));
  std::vector<UINT8> Info = GetInfoBytes(File, gEfiFileInfoGuid);
  // Space is given out in whole clusters, and a cluster is a whole number of sectors, so the 13
  // bytes occupy a multiple of 512.
  EXPECT_EQ(AsFileInfo(Info)->PhysicalSize % 512, 0u);
  EXPECT_GE(AsFileInfo(Info)->PhysicalSize, 13u);
  EXPECT_EQ(File->Flush(File), EFI_SUCCESS);
  File->Close(File);
  // Writing needs a handle opened for writing, and a file.
  File = Open(u"data.bin", kRead);
  Bytes = 1;
  EXPECT_EQ(File->Write(File, &Bytes, "x"), EFI_ACCESS_DENIED);
  EXPECT_EQ(File->Flush(File), EFI_ACCESS_DENIED);
  File->Close(File);
  Bytes = 1;
  // The root handle can write, but a directory has no byte stream, so the answer is "unsupported"
  // and not "access denied".
  EXPECT_EQ(Root->Write(Root, &Bytes, "x"), EFI_UNSUPPORTED);
  // A file cannot reach 4 GiB.
  File = Open(u"data.bin");
  // This is the largest size a 32-bit field can hold. One byte written here would make the file
  // 4294967296 bytes long, so the write is refused.
  EXPECT_EQ(File->SetPosition(File, 0xFFFFFFFFull), EFI_SUCCESS);
  Bytes = 1;
  EXPECT_EQ(File->Write(File, &Bytes, "x"), EFI_ACCESS_DENIED);
  File->Close(File);
}

TEST_F(FatVolumeTest, NamesAreFoundWithoutCaseAndKeptWithTheirCase) {
  ASSERT_EQ(WriteFile(Root, u"MixedCase.Txt", "1"), EFI_SUCCESS);
  ASSERT_EQ(WriteFile(Root, u"Grüße καλημέρα.txt", "2"), EFI_SUCCESS);
  ASSERT_EQ(WriteFile(Root, u"lower.txt", "3"), EFI_SUCCESS);
  EXPECT_EQ(ReadFile(Root, u"MIXEDCASE.TXT"), "1");
  EXPECT_EQ(ReadFile(Root, u"mixedcase.txt.."), "1");  // trailing dots and blanks do not count
  // Folding maps one character to one character, so "ß" does not match "SS" and nothing is read.
  // The next line keeps the "ß" and finds the file.
  EXPECT_EQ(ReadFile(Root, u"GRÜSSE ΚΑΛΗΜΈΡΑ.TXT", nullptr), "");
  EXPECT_EQ(ReadFile(Root, u"GRÜßE ΚΑΛΗΜΈΡΑ.TXT"), "2");
  EXPECT_EQ(ReadFile(Root, u"LOWER.TXT"), "3");
  // Creating an existing name in another case opens the file that is there.
  EFI_FILE_PROTOCOL *File = Open(u"mixedCASE.txt", kCreate);
  // A size of 1 shows that opening with kCreate did not empty the existing file.
  EXPECT_EQ(Size(File), 1u);
  File->Close(File);
  // Three names in their first spelling: the open in another case added no entry and renamed
  // nothing.
  EXPECT_EQ(Names(Root), (std::vector<std::u16string>{u"MixedCase.Txt", u"Grüße καλημέρα.txt", u"lower.txt"}));
  // The short alias of a long name finds it too.
  EXPECT_EQ(ReadFile(Root, u"MIXEDC~1.TXT"), "1");
  // Names a FAT volume cannot hold.
  for (const std::u16string &Bad : {std::u16string(u"a*b"), std::u16string(u"a?b"), std::u16string(u"a:b"),
                                    std::u16string(u"<x>"), std::u16string(u"a|b"), std::u16string(u"a\"b"),
                                    std::u16string(u"a/b"), std::u16string(256, u'n'), std::u16string(u"tab\t")}) {
    // The two modes answer differently: such a name is an invalid argument when creating, but when
    // reading it is just a name that no file has.
    EXPECT_EQ(Status(Bad, kCreate), EFI_INVALID_PARAMETER) << Utf16ToUtf8(Bad);
    EXPECT_EQ(Status(Bad, kRead), EFI_NOT_FOUND) << Utf16ToUtf8(Bad);
  }
  // 255 characters is the longest name accepted. The 256 in the list above is one too many.
  EXPECT_EQ(Status(std::u16string(255, u'n'), kCreate), EFI_SUCCESS);
  // The fold is Unicode's simple case mapping, not only that of the European alphabets.
  const std::pair<std::u16string, std::u16string> Folds[] = {
    {u"Ștefan.txt", u"ștefan.txt"}, {u"Ơn", u"ơn"}, {u"Ǎx", u"ǎx"}, {u"Ạy", u"ạy"}, {u"Աz", u"աz"}, {u"ΜΙΚΡΟ", u"µικρο"},
  };
  for (const auto &[Upper, Lower] : Folds) {
    ASSERT_EQ(WriteFile(Root, Upper, Utf16ToUtf8(Upper)), EFI_SUCCESS);
    // The content is the file's own name in its original spelling, so a match with a wrong file
    // would show. The last pair lets the micro sign match a capital Greek mu.
    EXPECT_EQ(ReadFile(Root, Lower), Utf16ToUtf8(Upper));
  }
}

TEST_F(FatVolumeTest, PathsResolveFromTheRootAndFromAHandle) {
  ASSERT_EQ(MakeDirectory(Root, u"dir"), EFI_SUCCESS);
  ASSERT_EQ(MakeDirectory(Root, u"dir\\sub"), EFI_SUCCESS);
  ASSERT_EQ(WriteFile(Root, u"dir\\sub\\file.txt", "deep"), EFI_SUCCESS);
  // The leading backslash starts at the root, ".." and "." are resolved on the way, and the
  // doubled backslash counts as one separator. What is left is dir\sub\file.txt.
  EXPECT_EQ(ReadFile(Root, u"\\dir\\..\\dir\\.\\sub\\\\file.txt"), "deep");
  EFI_FILE_PROTOCOL *Sub = Open(u"dir\\sub", kRead);
  // The same file is reached from Sub in three ways: by its bare name, by going up and down again,
  // and by an absolute path that ignores where the handle stands.
  EXPECT_EQ(ReadFile(Sub, u"file.txt"), "deep");
  EXPECT_EQ(ReadFile(Sub, u"..\\sub\\file.txt"), "deep");
  EXPECT_EQ(ReadFile(Sub, u"\\dir\\sub\\file.txt"), "deep");
  // Sub lies two levels deep, so the third ".." would leave the volume.
  EXPECT_EQ(Status(u"..\\..\\..", kRead, 0, Sub), EFI_NOT_FOUND);  // above the root
  // A file cannot be a step in the middle of a path.
  EXPECT_EQ(Status(u"file.txt\\x", kRead, 0, Sub), EFI_NOT_FOUND);
  // kCreate makes the last component and no missing parents.
  EXPECT_EQ(Status(u"missing\\new.txt", kCreate, 0, Sub), EFI_NOT_FOUND);
  // From a file handle, a relative name finds nothing; an empty one is the file itself.
  EFI_FILE_PROTOCOL *File = Open(u"file.txt", kRead, 0, Sub);
  EXPECT_EQ(Status(u"other", kRead, 0, File), EFI_NOT_FOUND);
  EFI_FILE_PROTOCOL *Again = Open(u"", kRead, 0, File);
  EXPECT_EQ(ReadAll(Again), "deep");
  Again->Close(Again);
  File->Close(File);
  // Information of the root and of a directory.
  std::vector<UINT8> Info = GetInfoBytes(Root, gEfiFileInfoGuid);
  EXPECT_EQ(std::u16string(AsFileInfo(Info)->FileName), u"");
  // The root must report exactly this attribute. For an ordinary directory the test below masks
  // out the one bit, so other attributes may be set there.
  EXPECT_EQ(AsFileInfo(Info)->Attribute, EFI_FILE_DIRECTORY);
  Info = GetInfoBytes(Sub, gEfiFileInfoGuid);
  EXPECT_EQ(std::u16string(AsFileInfo(Info)->FileName), u"sub");
  EXPECT_EQ(AsFileInfo(Info)->Attribute & EFI_FILE_DIRECTORY, EFI_FILE_DIRECTORY);
  // FAT stores a size of zero in a directory's entry, so a size above zero has to be worked out by
  // the driver.
  EXPECT_GT(AsFileInfo(Info)->FileSize, 0u);
  Sub->Close(Sub);
}

TEST_F(FatVolumeTest, DirectoryReadsAskForTheSizeTheyNeedAndRewind) {
  ASSERT_EQ(MakeDirectory(Root, u"dir"), EFI_SUCCESS);
  ASSERT_EQ(WriteFile(Root, u"dir\\a long file name.txt", "x"), EFI_SUCCESS);
  EFI_FILE_PROTOCOL *Dir = Open(u"dir", kRead);
  std::vector<UINT8> Buffer(512);
  // ".", "..", then the file; a buffer too small is answered with the size, without moving on.
  for (const std::u16string &Expected : {std::u16string(u"."), std::u16string(u".."),
                                         std::u16string(u"a long file name.txt")}) {
    // The size is the fixed part of the record plus the name with its terminator, two bytes per
    // character. The 80-byte fixed part gives 84 for "." and 122 for the 20-character file name.
    UINTN Needed = SIZE_OF_EFI_FILE_INFO + (Expected.size() + 1) * 2;
    UINTN Small = Needed - 1;
    EXPECT_EQ(Dir->Read(Dir, &Small, Buffer.data()), EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(Small, Needed);
    UINTN Zero = 0;
    // With a size of zero the null buffer is acceptable: the call asks for the size alone.
    EXPECT_EQ(Dir->Read(Dir, &Zero, nullptr), EFI_BUFFER_TOO_SMALL);
    UINTN Exact = Needed;
    // Two refused reads came before this one, and it must still deliver the same entry.
    ASSERT_EQ(Dir->Read(Dir, &Exact, Buffer.data()), EFI_SUCCESS);
    EXPECT_EQ(Exact, Needed);
    EXPECT_EQ(std::u16string(reinterpret_cast<EFI_FILE_INFO *>(Buffer.data())->FileName), Expected);
  }
  UINTN End = Buffer.size();
  // The end of a directory is a success with zero bytes, not an error.
  EXPECT_EQ(Dir->Read(Dir, &End, Buffer.data()), EFI_SUCCESS);
  EXPECT_EQ(End, 0u);
  UINT64 Position;
  EXPECT_EQ(Dir->GetPosition(Dir, &Position), EFI_UNSUPPORTED);
  // A directory has no byte positions. Zero is accepted as the request to start the listing again.
  EXPECT_EQ(Dir->SetPosition(Dir, 1), EFI_UNSUPPORTED);
  EXPECT_EQ(Dir->SetPosition(Dir, 0), EFI_SUCCESS);
  EXPECT_EQ(Names(Dir).size(), 3u);
  Dir->Close(Dir);
}

TEST_F(FatVolumeTest, DeleteKeepsWhatItMustAndSaysSo) {
  ASSERT_EQ(MakeDirectory(Root, u"full"), EFI_SUCCESS);
  ASSERT_EQ(WriteFile(Root, u"full\\inside.txt", "in"), EFI_SUCCESS);
  ASSERT_EQ(MakeDirectory(Root, u"empty"), EFI_SUCCESS);
  ASSERT_EQ(WriteFile(Root, u"file.txt", Pattern(5000, 1)), EFI_SUCCESS);
  // A delete that does not happen is reported as a warning, which EFI_ERROR does not count as an
  // error, so the test compares the exact value. The directory and its content have to survive.
  EXPECT_EQ(DeletePath(Root, u"full"), EFI_WARN_DELETE_FAILURE);
  EXPECT_EQ(ReadFile(Root, u"full\\inside.txt"), "in");
  EXPECT_EQ(DeletePath(Root, u"empty"), EFI_SUCCESS);
  EFI_FILE_PROTOCOL *ReadOnly = Open(u"file.txt", kRead);
  EXPECT_EQ(ReadOnly->Delete(ReadOnly), EFI_WARN_DELETE_FAILURE);  // the handle is closed all the same
  // Opened for writing, so it is being the root, and not the open mode, that prevents the delete.
  EFI_FILE_PROTOCOL *Again = Open(u"\\", kReadWrite);
  EXPECT_EQ(Again->Delete(Again), EFI_WARN_DELETE_FAILURE);       // the root stays
  // Free space is taken immediately before and after the one delete that succeeds, so the
  // difference belongs to file.txt alone.
  std::vector<UINT8> Before = GetInfoBytes(Root, gEfiFileSystemInfoGuid);
  EXPECT_EQ(DeletePath(Root, u"file.txt"), EFI_SUCCESS);
  std::vector<UINT8> After = GetInfoBytes(Root, gEfiFileSystemInfoGuid);
  // Whole clusters come back, not bytes. With clusters of 2048 bytes, for example, the 5000 bytes
  // would free 3 clusters, or 6144 bytes.
  EXPECT_EQ(reinterpret_cast<EFI_FILE_SYSTEM_INFO *>(After.data())->FreeSpace -
              reinterpret_cast<EFI_FILE_SYSTEM_INFO *>(Before.data())->FreeSpace,
            ALIGN_VALUE(5000u, reinterpret_cast<EFI_FILE_SYSTEM_INFO *>(After.data())->BlockSize));
  EXPECT_EQ(Names(Root), (std::vector<std::u16string>{u"full"}));
}

TEST_F(FatVolumeTest, TwoHandlesOnOneFileStayConsistent) {
  EFI_FILE_PROTOCOL *A = Open(u"shared.bin", kCreate);
  // B is opened while the file is still empty, so the size and data it reports below must come
  // from state shared with A.
  EFI_FILE_PROTOCOL *B = Open(u"SHARED.BIN", kReadWrite);
  std::string Data = Pattern(20000, 2);
  UINTN Bytes = Data.size();
  ASSERT_EQ(A->Write(A, &Bytes, Data.data()), EFI_SUCCESS);
  EXPECT_EQ(Size(B), Data.size());
  EXPECT_EQ(ReadAll(B), Data);
  // B shrinks the file; A, positioned past the new end, reads an error, then the truth.
  ASSERT_EQ(EditInfo(B, nullptr, [](EFI_FILE_INFO &Info) { Info.FileSize = 100; }), EFI_SUCCESS);
  char Buffer[8];
  Bytes = sizeof(Buffer);
  // A still stands at 20000, where its write ended, and the file now ends at 100.
  EXPECT_EQ(A->Read(A, &Bytes, Buffer), EFI_DEVICE_ERROR);
  A->SetPosition(A, 0);
  EXPECT_EQ(ReadAll(A), Data.substr(0, 100));
  // A deletes it: B fails from then on, even after another file takes the clusters (reads and
  // writes of a deleted file are device errors).
  EXPECT_EQ(A->Delete(A), EFI_SUCCESS);
  std::string Other = Pattern(30000, 3);
  ASSERT_EQ(WriteFile(Root, u"other.bin", Other), EFI_SUCCESS);
  B->SetPosition(B, 0);
  Bytes = sizeof(Buffer);
  EXPECT_EQ(B->Read(B, &Bytes, Buffer), EFI_DEVICE_ERROR);
  Bytes = 4;
  EXPECT_EQ(B->Write(B, &Bytes, "oops"), EFI_DEVICE_ERROR);
  UINTN InfoSize = 0;
  EXPECT_EQ(B->GetInfo(B, &gEfiFileInfoGuid, &InfoSize, nullptr), EFI_NOT_FOUND);
  // Even for a file already gone, Delete ends the handle. The warning says that nothing was
  // removed.
  EXPECT_EQ(B->Delete(B), EFI_WARN_DELETE_FAILURE);
  // Intact content shows that B's refused write reached no cluster now owned by the new file.
  EXPECT_EQ(ReadFile(Root, u"other.bin"), Other);
  EXPECT_EQ(Status(u"shared.bin", kRead), EFI_NOT_FOUND);
  // A directory open twice: deleted through one, the other finds nothing in it.
  ASSERT_EQ(MakeDirectory(Root, u"dir"), EFI_SUCCESS);
  EFI_FILE_PROTOCOL *D1 = Open(u"dir", kReadWrite);
  EFI_FILE_PROTOCOL *D2 = Open(u"dir", kReadWrite);
  EXPECT_EQ(D1->Delete(D1), EFI_SUCCESS);
  // Creating through the stale handle has to fail, since the new entry would land in clusters that
  // no longer belong to a directory.
  EXPECT_EQ(Status(u"new.txt", kCreate, 0, D2), EFI_NOT_FOUND);
  UINT8 Record[512];
  Bytes = sizeof(Record);
  EXPECT_EQ(D2->Read(D2, &Bytes, Record), EFI_DEVICE_ERROR);
  D2->Close(D2);
  EXPECT_EQ(Names(Root), (std::vector<std::u16string>{u"other.bin"}));
}

TEST_F(FatVolumeTest, SetInfoChangesWhatItMayAndRefusesTheRest) {
  ASSERT_EQ(MakeDirectory(Root, u"dir"), EFI_SUCCESS);
  ASSERT_EQ(MakeDirectory(Root, u"dir\\sub"), EFI_SUCCESS);
  ASSERT_EQ(WriteFile(Root, u"a.txt", "aaaa"), EFI_SUCCESS);
  ASSERT_EQ(WriteFile(Root, u"b.txt", "bbbb"), EFI_SUCCESS);
  EFI_FILE_PROTOCOL *File = Open(u"a.txt");
  EFI_FILE_PROTOCOL *Dir = Open(u"dir");
  // Differs from b.txt in case alone, so the rename collides only if names are compared without
  // case.
  const std::u16string Taken = u"B.TXT";
  // A place below the directory being moved. Allowing it would cut the directory off from the root
  // and make it its own ancestor.
  const std::u16string IntoItself = u"dir\\sub\\inner";
  const std::u16string Far = u"\\dir\\sub\\moved.txt";
  EXPECT_EQ(EditInfo(File, nullptr, [](EFI_FILE_INFO &Info) { Info.Attribute |= 0x100; }), EFI_INVALID_PARAMETER);
  EXPECT_EQ(EditInfo(File, nullptr, [](EFI_FILE_INFO &Info) { Info.Attribute |= EFI_FILE_DIRECTORY; }),
            EFI_ACCESS_DENIED);
  EXPECT_EQ(EditInfo(File, &Taken, [](EFI_FILE_INFO &) {}), EFI_ACCESS_DENIED);
  EXPECT_EQ(EditInfo(Dir, &IntoItself, [](EFI_FILE_INFO &) {}), EFI_ACCESS_DENIED);
  // Names compare without case: the directory under another spelling is still itself.
  for (const std::u16string Inside : {u"\\DIR\\Sub\\inner", u"\\Dir\\moved"}) {
    EXPECT_EQ(EditInfo(Dir, &Inside, [](EFI_FILE_INFO &) {}), EFI_ACCESS_DENIED) << std::string(Inside.begin(), Inside.end());
  }
  EXPECT_EQ(EditInfo(Dir, nullptr, [](EFI_FILE_INFO &Info) { Info.FileSize = 1; }), EFI_ACCESS_DENIED);
  EXPECT_EQ(EditInfo(File, nullptr, [](EFI_FILE_INFO &Info) { Info.ModificationTime.Month = 13; }),
            EFI_INVALID_PARAMETER);
  // FAT counts years from 1980, so 1979 has no representation.
  EXPECT_EQ(EditInfo(File, nullptr, [](EFI_FILE_INFO &Info) { Info.CreateTime.Year = 1979; }),
            EFI_INVALID_PARAMETER);
  std::vector<UINT8> Info = GetInfoBytes(File, gEfiFileInfoGuid);
  // The size passed covers the fixed part of the record and leaves the name out.
  EXPECT_EQ(File->SetInfo(File, &gEfiFileInfoGuid, SIZE_OF_EFI_FILE_INFO, Info.data()), EFI_BAD_BUFFER_SIZE);
  // Here the record claims to be two bytes longer than the buffer handed over, and the two sizes
  // have to agree.
  AsFileInfo(Info)->Size = Info.size() + 2;
  EXPECT_EQ(File->SetInfo(File, &gEfiFileInfoGuid, Info.size(), Info.data()), EFI_BAD_BUFFER_SIZE);
  EXPECT_EQ(File->SetInfo(File, &gEfiFileSystemVolumeLabelInfoIdGuid, 0, Info.data()), EFI_BAD_BUFFER_SIZE);
  // The root has no directory entry in which attributes could be stored.
  EXPECT_EQ(EditInfo(Root, nullptr, [](EFI_FILE_INFO &Info) { Info.Attribute |= EFI_FILE_HIDDEN; }), EFI_ACCESS_DENIED);
  // Times: set and read back at FAT's resolution (10 ms for creation, 2 s for changes).
  EFI_TIME When = {2031, 7, 15, 13, 45, 31, 0, 250000000, EFI_UNSPECIFIED_TIMEZONE, 0, 0};
  ASSERT_EQ(EditInfo(File, nullptr, [&](EFI_FILE_INFO &Info) { Info.CreateTime = Info.ModificationTime = When; }),
            EFI_SUCCESS);
  Info = GetInfoBytes(File, gEfiFileInfoGuid);
  EXPECT_EQ(AsFileInfo(Info)->CreateTime.Second, 31);
  EXPECT_EQ(AsFileInfo(Info)->CreateTime.Nanosecond, 250000000u);
  EXPECT_EQ(AsFileInfo(Info)->ModificationTime.Year, 2031);
  EXPECT_EQ(AsFileInfo(Info)->ModificationTime.Second, 30);
  // The record read back can be written back unchanged, even through a read-only handle.
  EFI_FILE_PROTOCOL *ReadOnly = Open(u"a.txt", kRead);
  EXPECT_EQ(ReadOnly->SetInfo(ReadOnly, &gEfiFileInfoGuid, Info.size(), Info.data()), EFI_SUCCESS);
  // Attributes may change through a handle opened for reading. Size and name may not, as the next
  // two checks show.
  EXPECT_EQ(EditInfo(ReadOnly, nullptr, [](EFI_FILE_INFO &Info) { Info.Attribute |= EFI_FILE_READ_ONLY; }),
            EFI_SUCCESS);
  EXPECT_EQ(EditInfo(ReadOnly, nullptr, [](EFI_FILE_INFO &Info) { Info.FileSize = 0; }), EFI_ACCESS_DENIED);
  EXPECT_EQ(EditInfo(ReadOnly, &Taken, [](EFI_FILE_INFO &) {}), EFI_ACCESS_DENIED);
  // A read-only file opens for reading only, until the attribute goes again.
  EXPECT_EQ(Status(u"a.txt", kReadWrite), EFI_ACCESS_DENIED);
  EXPECT_EQ(EditInfo(ReadOnly, nullptr, [](EFI_FILE_INFO &Info) { Info.Attribute &= ~EFI_FILE_READ_ONLY; }),
            EFI_SUCCESS);
  EXPECT_EQ(Status(u"a.txt", kReadWrite), EFI_SUCCESS);
  ReadOnly->Close(ReadOnly);
  // A move by path; the handle follows the file.
  ASSERT_EQ(EditInfo(File, &Far, [](EFI_FILE_INFO &) {}), EFI_SUCCESS);
  std::vector<UINT8> Moved = GetInfoBytes(File, gEfiFileInfoGuid);
  EXPECT_EQ(std::u16string(AsFileInfo(Moved)->FileName), u"moved.txt");
  File->SetPosition(File, 0);
  EXPECT_EQ(ReadAll(File), "aaaa");
  EXPECT_EQ(ReadFile(Root, u"dir\\sub\\MOVED.TXT"), "aaaa");
  EXPECT_EQ(Status(u"a.txt", kRead), EFI_NOT_FOUND);
  File->Close(File);
  Dir->Close(Dir);
}

TEST_F(FatVolumeTest, VolumeInformationAndLabel) {
  UINTN Needed = 0;
  EXPECT_EQ(Root->GetInfo(Root, &gEfiFileSystemInfoGuid, &Needed, nullptr), EFI_BUFFER_TOO_SMALL);
  // The literal's size includes its terminator: 8 characters of 2 bytes make 16, so the record
  // needs 16 bytes beyond its fixed part.
  EXPECT_EQ(Needed, SIZE_OF_EFI_FILE_SYSTEM_INFO + sizeof(u"TESTVOL"));
  std::vector<UINT8> Bytes = GetInfoBytes(Root, gEfiFileSystemInfoGuid);
  auto *Info = reinterpret_cast<EFI_FILE_SYSTEM_INFO *>(Bytes.data());
  EXPECT_EQ(Info->Size, Needed);
  EXPECT_FALSE(Info->ReadOnly);
  EXPECT_EQ(std::u16string(Info->VolumeLabel), u"TESTVOL");
  // The volume is smaller than the 16 MiB image because the boot sector, the FATs and the root
  // directory take their share.
  EXPECT_GT(Info->VolumeSize, 15u << 20);
  EXPECT_LE(Info->FreeSpace, Info->VolumeSize);
  UINT64 Free = Info->FreeSpace;
  // The file is an exact number of clusters, so free space has to fall by exactly three and
  // rounding cannot hide a mistake.
  ASSERT_EQ(WriteFile(Root, u"x.bin", Pattern(3 * Info->BlockSize, 1)), EFI_SUCCESS);
  // The returned vector is a temporary. It lives until this whole statement ends, long enough to
  // read one field through its pointer.
  EXPECT_EQ(reinterpret_cast<EFI_FILE_SYSTEM_INFO *>(GetInfoBytes(Root, gEfiFileSystemInfoGuid).data())->FreeSpace,
            Free - 3 * Info->BlockSize);
  // The label through either record, in upper case as FAT keeps it; bad labels are refused.
  EXPECT_EQ(SetLabel(Root, u"Mixed 1"), EFI_SUCCESS);
  std::vector<UINT8> Label = GetInfoBytes(Root, gEfiFileSystemVolumeLabelInfoIdGuid);
  EXPECT_EQ(std::u16string(reinterpret_cast<CHAR16 *>(Label.data())), u"MIXED 1");
  const CHAR16 NewLabel[] = u"VIA LABEL";
  // This record is the bare string, and the size passed includes the terminator: 10 characters, 20
  // bytes.
  EXPECT_EQ(Root->SetInfo(Root, &gEfiFileSystemVolumeLabelInfoIdGuid, sizeof(NewLabel), NewLabel), EFI_SUCCESS);
  EXPECT_EQ(GetLabel(Root), u"VIA LABEL");
  // A FAT label holds 11 characters and this one has 12.
  EXPECT_EQ(SetLabel(Root, u"TWELVE CHARS"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(SetLabel(Root, u"A*B"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Root->SetInfo(Root, &gEfiFileSystemInfoGuid, SIZE_OF_EFI_FILE_SYSTEM_INFO, Bytes.data()),
            EFI_BAD_BUFFER_SIZE);
  EXPECT_EQ(GetLabel(Root), u"VIA LABEL");
  // The new mount shows that the label reached the image and is not merely remembered by the old
  // one.
  Mount();
  EXPECT_EQ(GetLabel(Root), u"VIA LABEL");
  UINTN Size = 16;
  EXPECT_EQ(Root->GetInfo(Root, &gEfiBlockIoProtocolGuid, &Size, Bytes.data()), EFI_UNSUPPORTED);
}

TEST_F(FatVolumeTest, ReadOnlyMediaIsReadButNeverWritten) {
  // The file has to be written before the remount, while the volume still accepts changes.
  ASSERT_EQ(WriteFile(Root, u"kept.txt", "kept"), EFI_SUCCESS);
  Mount(true);
  std::string Before = ReadHostFile(Image);
  EXPECT_EQ(ReadFile(Root, u"kept.txt"), "kept");
  EXPECT_EQ(Status(u"kept.txt", kReadWrite), EFI_WRITE_PROTECTED);
  EXPECT_EQ(Status(u"new.txt", kCreate), EFI_WRITE_PROTECTED);
  EXPECT_EQ(SetLabel(Root, u"NO"), EFI_WRITE_PROTECTED);
  EFI_FILE_PROTOCOL *File = Open(u"kept.txt", kRead);
  EXPECT_EQ(EditInfo(File, nullptr, [](EFI_FILE_INFO &Info) { Info.Attribute |= EFI_FILE_HIDDEN; }),
            EFI_WRITE_PROTECTED);
  // Delete reports the warning here too, not EFI_WRITE_PROTECTED, and it closes the handle.
  EXPECT_EQ(File->Delete(File), EFI_WARN_DELETE_FAILURE);
  std::vector<UINT8> Info = GetInfoBytes(Root, gEfiFileSystemInfoGuid);
  EXPECT_TRUE(reinterpret_cast<EFI_FILE_SYSTEM_INFO *>(Info.data())->ReadOnly);
  // The mount ends before the comparison, so a write made while unmounting would be noticed too.
  Mounted.reset();
  EXPECT_EQ(ReadHostFile(Image), Before);
}

TEST_F(FatVolumeTest, HandlesOutliveAnUnmountedVolume) {
  EFI_FILE_PROTOCOL *File = Open(u"open.txt", kCreate);
  // A second handle on the root is needed because the fixture's own is closed below, and the test
  // wants a directory handle that outlives the volume.
  EFI_FILE_PROTOCOL *Dir = Open(u"\\", kRead);
  // The mount is taken apart by hand here. Both pointers are cleared because what they pointed to
  // is no longer the fixture's to use.
  Mounted->Root->Close(Mounted->Root);
  Mounted->Root = nullptr;
  FatUnmount(Mounted->Volume);
  Mounted->Volume = nullptr;
  UINTN Bytes = 1;
  EXPECT_EQ(File->Write(File, &Bytes, "x"), EFI_NO_MEDIA);
  EXPECT_EQ(Status(u"open.txt", kRead, 0, Dir), EFI_NO_MEDIA);
  EXPECT_EQ(File->Delete(File), EFI_WARN_DELETE_FAILURE);
  EXPECT_EQ(Dir->Close(Dir), EFI_SUCCESS);  // the last handle takes the volume with it
}

TEST_F(FatVolumeTest, EveryFatTypeHoldsAGrowingTree) {
  for (UINT32 Bits : {12u, 16u, 32u}) {
    SCOPED_TRACE(Bits);
    // The number of clusters decides the FAT type, so the image size follows the type. FAT32 needs
    // at least 65525 clusters, and 40 MiB is 81920 sectors of 512 bytes.
    Format(Bits, Bits == 12 ? 2 << 20 : Bits == 16 ? 16 << 20 : 40 << 20);
    for (int Index = 0; Index < 40; Index++) {
      std::u16string Dir = u"level " + Utf8ToUtf16(std::to_string(Index % 4));
      // The result is ignored: the first four rounds create the directories, and later rounds find
      // them already there.
      Status(Dir, kCreate, EFI_FILE_DIRECTORY);
      // File sizes run from 0 bytes for the first file to 39 * 700 = 27300 for the last, so empty
      // files and chains of several clusters are both covered.
      ASSERT_EQ(WriteFile(Root, Dir + u"\\file " + Utf8ToUtf16(std::to_string(Index)), Pattern(Index * 700, Index)),
                EFI_SUCCESS);
    }
    Mount();
    for (int Index = 0; Index < 40; Index++) {
      // The name is asked for in capitals, so the lookup after the remount has to ignore case as
      // well.
      std::u16string Path = u"level " + Utf8ToUtf16(std::to_string(Index % 4)) + u"\\FILE " + Utf8ToUtf16(std::to_string(Index));
      EXPECT_EQ(ReadFile(Root, Path), Pattern(Index * 700, Index));
    }
  }
}

// ---- Damaged images ----------------------------------------------------------------------

// A FAT32 boot sector, with its first FAT sector, alone on a sparse image: the sector's FAT is
// far larger than its clusters need (93 GiB for 70,000 clusters).
TEST(CraftedVolume, AFatLargerThanItsClustersNeedCostsOnlyWhatTheyNeed) {
  SCRATCH_FOLDER Scratch;
  const std::string Image = Scratch.Path("huge.img");
  // This is 195,000,000 sectors. The 70,002 entries that the clusters call for would fit in 547
  // sectors, so a driver that reads or holds the whole FAT would be far out of proportion.
  const UINT32 FatSectors = 0x0B9F76C0;
  const UINT32 TotalSectors = 32 + FatSectors + 70000 * 8;
  // Widened before multiplying, since about 100 GB does not fit in 32 bits. The file is sparse, so
  // the host need not provide that space.
  MakeSparseFile(Image, static_cast<UINT64>(TotalSectors) * 512);
  std::vector<UINT8> Boot(512, 0);
  Boot[0] = 0xEB, Boot[1] = 0x58, Boot[2] = 0x90;
  Set16(Boot, 11, 512);
  Boot[13] = 8;        // sectors per cluster
  Set16(Boot, 14, 32);  // reserved sectors
  Boot[16] = 1;        // one FAT
  Set32(Boot, 32, TotalSectors);
  Set32(Boot, 36, FatSectors);
  Set32(Boot, 44, 2);  // the root directory's cluster
  Boot[510] = 0x55, Boot[511] = 0xAA;
  std::vector<UINT8> Fat(512, 0);
  Set32(Fat, 0, 0x0FFFFFF8), Set32(Fat, 4, 0x0FFFFFFF), Set32(Fat, 8, 0x0FFFFFFF);  // the root ends at once
  std::string Head(Boot.begin(), Boot.end());
  // The boot sector and these 31 empty ones make up the 32 reserved sectors, which puts the FAT
  // where the boot sector says it starts. The rest of the image reads as zeros, and a zero FAT
  // entry is a free cluster.
  Head.append(31 * 512, '\0');
  Head.append(Fat.begin(), Fat.end());
  {
    // This mode writes over the start of the existing file and keeps its length. Opening with "wb"
    // would cut the sparse image down to nothing.
    std::FILE *Out = std::fopen(Image.c_str(), "r+b");
    ASSERT_NE(Out, nullptr);
    ASSERT_EQ(std::fwrite(Head.data(), 1, Head.size(), Out), Head.size());
    std::fclose(Out);
  }
  // The first pass writes the file. The second mounts the image anew and must find both the
  // content and the same free space.
  for (int Pass = 0; Pass < 2; Pass++) {
    MOUNTED Mounted(Image);
    ASSERT_EQ(Mounted.MountStatus, EFI_SUCCESS);
    if (Pass == 0) {
      ASSERT_EQ(WriteFile(Mounted.Root, u"file.txt", "kept"), EFI_SUCCESS);
    }
    EXPECT_EQ(ReadFile(Mounted.Root, u"file.txt"), "kept");
    std::vector<UINT8> Info = GetInfoBytes(Mounted.Root, gEfiFileSystemInfoGuid);
    // Two clusters are in use, one for the root directory and one for the file, and each is 8
    // sectors of 512 bytes, or 4096 bytes.
    EXPECT_EQ(reinterpret_cast<EFI_FILE_SYSTEM_INFO *>(Info.data())->FreeSpace, (70000 - 2) * 4096);
  }
}

// A FAT16 (or FAT32) volume holding a three-cluster file and a directory, with its layout.
class DamagedVolumeTest : public ::testing::TestWithParam<UINT32> {
 protected:
  // Builds a good volume on disk, loads it into Bytes and works out where its structures lie. A
  // test then changes Bytes and mounts from memory.
  void SetUp() override {
    Image = Scratch.Path("damaged.img");
    MakeSparseFile(Image, GetParam() == 32 ? 40 << 20 : 8 << 20);
    {
      STORAGE_DISK *Disk;
      ASSERT_EQ(ImageDiskOpenFile(Image.c_str(), {}, &Disk), EFI_SUCCESS);
      FAT_FORMAT_OPTIONS Options;
      Options.FatBits = GetParam();
      ASSERT_EQ(FatFormat(&Disk->BlockIo, &Disk->DiskIo.DiskIo, Options), EFI_SUCCESS);
      ImageDiskClose(Disk);
      MOUNTED Mounted(Image);
      std::vector<UINT8> Info = GetInfoBytes(Mounted.Root, gEfiFileSystemInfoGuid);
      ClusterSize = reinterpret_cast<EFI_FILE_SYSTEM_INFO *>(Info.data())->BlockSize;
      // Written first on an empty volume, so the tests take its clusters to be consecutive: First,
      // First + 1 and First + 2.
      ASSERT_EQ(WriteFile(Mounted.Root, u"A.BIN", Pattern(3 * ClusterSize, 1)), EFI_SUCCESS);
      ASSERT_EQ(MakeDirectory(Mounted.Root, u"SUB"), EFI_SUCCESS);
      ASSERT_EQ(WriteFile(Mounted.Root, u"SUB\\B.TXT", "b"), EFI_SUCCESS);
    }
    // Read after the block above has ended, and with it the mount, so the image is complete.
    std::string Text = ReadHostFile(Image);
    Bytes.assign(Text.begin(), Text.end());
    UINT32 SectorSize = Get16(Bytes, 11);
    // FAT32 leaves the 16-bit FAT size at offset 22 zero and keeps the real one in 32 bits at
    // offset 36.
    UINT32 FatSectors = Get16(Bytes, 22) != 0 ? Get16(Bytes, 22) : Get32(Bytes, 36);
    FatOffset = static_cast<UINT64>(Get16(Bytes, 14)) * SectorSize;
    // Offset 17 counts the entries of the fixed root directory, 32 bytes each. FAT32 has no such
    // area and the count is zero there.
    UINT64 RootBytes = static_cast<UINT64>(Get16(Bytes, 17)) * 32;
    DataOffset = FatOffset + 2ull * FatSectors * SectorSize + RootBytes;
    // Cluster numbers start at 2, so cluster 2 lies exactly at DataOffset. On FAT32 the root is an
    // ordinary cluster chain, while on FAT16 it sits between the FATs and the data.
    RootOffset = GetParam() == 32 ? DataOffset + (Get32(Bytes, 44) - 2ull) * ClusterSize : FatOffset + 2ull * FatSectors * SectorSize;
    // Our formatter writes no label here: the first entries are A.BIN and SUB.
    FileEntry = RootOffset;
    DirEntry = RootOffset + 32;
    // Guards the offsets computed above: if the layout were different, the tests would damage the
    // wrong bytes. Short names are stored padded with blanks to 8 + 3 characters, without the dot.
    ASSERT_EQ(std::string(Bytes.begin() + FileEntry, Bytes.begin() + FileEntry + 11), "A       BIN");
    ASSERT_EQ(std::string(Bytes.begin() + DirEntry, Bytes.begin() + DirEntry + 11), "SUB        ");
  }
  // An entry keeps the cluster number in two halves, the low one at offset 26 and the high one at
  // 20.
  UINT32 FirstCluster(UINT64 Entry) { return Get16(Bytes, Entry + 26) | (Get16(Bytes, Entry + 20) << 16); }
  // Changes the entry in the first FAT and leaves the second copy as it was. An entry takes 4
  // bytes on FAT32 and 2 on FAT16, so cluster 3 is at FatOffset + 12 or FatOffset + 6.
  void SetFat(UINT32 Cluster, UINT32 Value) {
    if (GetParam() == 32) {
      Set32(Bytes, FatOffset + Cluster * 4ull, Value);
    } else {
      Set16(Bytes, FatOffset + Cluster * 2ull, Value);
    }
  }

  SCRATCH_FOLDER Scratch;
  std::string Image;
  // The whole image in memory. A volume mounted from it works on this very vector, so tests can
  // look here for what the driver wrote.
  std::vector<UINT8> Bytes;
  UINT32 ClusterSize = 0;
  // Byte offsets into Bytes.
  UINT64 FatOffset = 0, DataOffset = 0, RootOffset = 0, FileEntry = 0, DirEntry = 0;
};

TEST_P(DamagedVolumeTest, BadBootSectorsAreRefusedAtMount) {
  std::vector<UINT8> Good = Bytes;
  // Two statuses are kept apart. Without the jump or the signature the sector is not taken for FAT
  // at all and is unsupported. With both present, nonsense in the fields means a corrupted volume.
  struct {
    const char *What;
    std::function<void(std::vector<UINT8> &)> Damage;
    EFI_STATUS Expected;
  } const Cases[] = {
    {"no jump", [](auto &B) { B[0] = 0; }, EFI_UNSUPPORTED},
    {"no signature", [](auto &B) { B[510] = 0; }, EFI_UNSUPPORTED},
    {"sector size 0", [](auto &B) { Set16(B, 11, 0); }, EFI_VOLUME_CORRUPTED},
    {"sector size 3000", [](auto &B) { Set16(B, 11, 3000); }, EFI_VOLUME_CORRUPTED},
    {"3 sectors per cluster", [](auto &B) { B[13] = 3; }, EFI_VOLUME_CORRUPTED},
    {"no reserved sector", [](auto &B) { Set16(B, 14, 0); }, EFI_VOLUME_CORRUPTED},
    {"no FAT", [](auto &B) { B[16] = 0; }, EFI_VOLUME_CORRUPTED},
    {"FAT too small", [&](auto &B) { Get16(B, 22) ? Set16(B, 22, 1) : Set32(B, 36, 1); }, EFI_VOLUME_CORRUPTED},
    {"larger than the disk", [](auto &B) { Set16(B, 19, 0), Set32(B, 32, 0x7FFFFFFF); }, EFI_VOLUME_CORRUPTED},
    {"no data area", [](auto &B) { Set16(B, 19, 0), Set32(B, 32, 40); }, EFI_VOLUME_CORRUPTED},
    {"root directory not whole sectors", [](auto &B) { Set16(B, 17, 0xFFFF); }, EFI_VOLUME_CORRUPTED},
  };
  for (const auto &Case : Cases) {
    // The cases would otherwise pile up, since the damage is done in place.
    Bytes = Good;
    Case.Damage(Bytes);
    MOUNTED Mounted(Bytes);
    EXPECT_EQ(Mounted.MountStatus, Case.Expected) << Case.What;
  }
  // The field at offset 44 holds the root cluster on FAT32 alone, so FAT16 has no such case.
  if (GetParam() == 32) {
    Bytes = Good;
    Set32(Bytes, 44, 0x0FFFFFF0);  // root directory cluster outside the volume
    MOUNTED Mounted(Bytes);
    EXPECT_EQ(Mounted.MountStatus, EFI_VOLUME_CORRUPTED);
  }
}

TEST_P(DamagedVolumeTest, BadChainsAndEntriesGiveAClearStatus) {
  std::vector<UINT8> Good = Bytes;
  const UINT32 First = FirstCluster(FileEntry);
  // Both values stay below the range that marks the end of a chain, so the driver has to treat
  // them as cluster numbers and find them out of range.
  const UINT32 Huge = GetParam() == 32 ? 0x0FFFFF00 : 0xFFF0;  // beyond the last cluster
  const UINT32 End = GetParam() == 32 ? 0x0FFFFFFF : 0xFFFF;
  // FailsAtOpen separates two kinds of damage. A bad first cluster, or a broken directory on the
  // way, is noticed when the path is opened. A fault further along a file's own chain appears when
  // the chain is followed.
  struct {
    const char *What;
    std::function<void()> Damage;
    const CHAR16 *Path;
    bool FailsAtOpen;
  } const Cases[] = {
    {"chain loops", [&] { SetFat(First + 1, First); }, u"A.BIN", false},
    {"chain leaves the volume", [&] { SetFat(First + 1, Huge); }, u"A.BIN", false},
    {"chain runs into a free cluster", [&] { SetFat(First, 0); }, u"A.BIN", false},
    {"chain shorter than the size", [&] { SetFat(First, End); }, u"A.BIN", false},
    {"first cluster reserved", [&] { Set16(Bytes, FileEntry + 26, 1); }, u"A.BIN", true},
    {"first cluster outside", [&] { Set16(Bytes, FileEntry + 26, 0xFFF0), Set16(Bytes, FileEntry + 20, 0x0FFF); },
     u"A.BIN", true},
    {"directory without a cluster", [&] { Set16(Bytes, DirEntry + 26, 0), Set16(Bytes, DirEntry + 20, 0); },
     u"SUB\\B.TXT", true},
    {"directory chain loops", [&] { SetFat(FirstCluster(DirEntry), FirstCluster(DirEntry)); }, u"SUB\\B.TXT", true},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.What);
    Bytes = Good;
    // The lambdas change the fixture's Bytes, so they must run after the reset and before the
    // mount.
    Case.Damage();
    MOUNTED Mounted(Bytes);
    ASSERT_EQ(Mounted.MountStatus, EFI_SUCCESS);
    EFI_FILE_PROTOCOL *File = nullptr;
    EFI_STATUS Status = OpenFile(Mounted.Root, Case.Path, kReadWrite, &File);
    if (Case.FailsAtOpen) {
      EXPECT_EQ(Status, EFI_VOLUME_CORRUPTED);
      continue;
    }
    ASSERT_EQ(Status, EFI_SUCCESS);
    EFI_STATUS ReadStatus;
    ReadAll(File, &ReadStatus);
    EXPECT_EQ(ReadStatus, EFI_VOLUME_CORRUPTED);
    UINTN Size = 1;
    File->SetPosition(File, 0);
    // One byte at position 0 would fall into the first cluster, which is good, yet the write is
    // refused because the chain as a whole is not.
    EXPECT_EQ(File->Write(File, &Size, "x"), EFI_VOLUME_CORRUPTED);
    // Its clusters may belong to another file: the delete is refused, the volume untouched.
    std::vector<UINT8> Before = Bytes;
    EXPECT_EQ(File->Delete(File), EFI_WARN_DELETE_FAILURE);
    EXPECT_TRUE(Bytes == Before);
    // The rest of the volume is still there.
    EXPECT_EQ(ReadFile(Mounted.Root, u"SUB\\B.TXT"), "b");
  }
}

// Dates and times no clock gives (which fsck.fat lets pass) read as unknown, a zero EFI_TIME,
// and the record read back can be written back to change the attributes.
TEST_P(DamagedVolumeTest, ImpossibleTimesReadAsUnknownAndTheRecordWritesBack) {
  std::vector<UINT8> Good = Bytes;
  // A FAT date packs years since 1980 above 4 bits of month and 5 of day. 29 February 2024 is (44
  // << 9) | (2 << 5) | 29 = 22621. Month 13 still fits in its 4 bits, so the bad value does not
  // spill into the year.
  auto Date = [](UINT32 Year, UINT32 Month, UINT32 Day) { return ((Year - 1980) << 9) | (Month << 5) | Day; };
  // A FAT time has 5 bits of hour, 6 of minute and 5 of two-second units. A last argument of 29
  // means 58 seconds, and 30 would mean 60, which no minute has.
  auto Time = [](UINT32 Hour, UINT32 Minute, UINT32 Seconds2) { return (Hour << 11) | (Minute << 5) | Seconds2; };
  // A row spoils one 16-bit half of a time stamp, and Field points to the EFI_FILE_INFO member
  // built from it. A bad half must make the whole time unknown.
  struct {
    const char *What;
    UINT32 Offset;  // in the directory entry
    UINT32 Value;
    EFI_TIME EFI_FILE_INFO::*Field;
    bool Valid;
  } const Cases[] = {
    {"month 13", 24, Date(2025, 13, 1), &EFI_FILE_INFO::ModificationTime, false},
    {"month 0", 24, Date(2025, 0, 1), &EFI_FILE_INFO::ModificationTime, false},
    {"day 0", 16, Date(2025, 1, 0), &EFI_FILE_INFO::CreateTime, false},
    {"30 February", 16, Date(2024, 2, 30), &EFI_FILE_INFO::CreateTime, false},
    {"29 February 2023", 18, Date(2023, 2, 29), &EFI_FILE_INFO::LastAccessTime, false},
    {"29 February 2024", 18, Date(2024, 2, 29), &EFI_FILE_INFO::LastAccessTime, true},
    {"minute 63", 22, Time(10, 63, 0), &EFI_FILE_INFO::ModificationTime, false},
    {"seconds field 30", 22, Time(10, 0, 30), &EFI_FILE_INFO::ModificationTime, false},
    {"hour 24", 14, Time(24, 0, 0), &EFI_FILE_INFO::CreateTime, false},
    {"23:59:58", 14, Time(23, 59, 29), &EFI_FILE_INFO::CreateTime, true},
  };
  static const EFI_TIME Zero = {};
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.What);
    Bytes = Good;
    Set16(Bytes, FileEntry + Case.Offset, Case.Value);
    MOUNTED Mounted(Bytes);
    EFI_FILE_PROTOCOL *File = nullptr;
    ASSERT_EQ(OpenFile(Mounted.Root, u"A.BIN", kReadWrite, &File), EFI_SUCCESS);
    std::vector<UINT8> Info = GetInfoBytes(File, gEfiFileInfoGuid);
    const EFI_TIME &Read = AsFileInfo(Info)->*Case.Field;
    EXPECT_EQ(std::memcmp(&Read, &Zero, sizeof(Zero)) == 0, !Case.Valid);
    // The record may hold a zero time that would be invalid as a date. It has to be accepted as a
    // time to be left alone, or callers could not change anything else on such a file.
    EXPECT_EQ(File->SetInfo(File, &gEfiFileInfoGuid, Info.size(), Info.data()), EFI_SUCCESS);
    EXPECT_EQ(EditInfo(File, nullptr, [](EFI_FILE_INFO &Info) { Info.Attribute |= EFI_FILE_HIDDEN; }), EFI_SUCCESS);
    EXPECT_EQ(Bytes[FileEntry + 11] & kFatHidden, kFatHidden);
    EXPECT_EQ(Get16(Bytes, FileEntry + Case.Offset), Case.Value);  // what could not be read stays
    File->Close(File);
  }
}

TEST_P(DamagedVolumeTest, BrokenLongNamesFallBackToTheShortName) {
  // A long-name entry whose checksum does not match the short entry after it.
  std::vector<UINT8> Entry(32, 0xFF);
  // Sequence number 1 combined with 0x40, the mark of the last piece, so this one entry is a
  // complete long name.
  Entry[0] = 0x41;
  // This attribute value marks an entry as part of a long name instead of a file.
  Entry[11] = 0x0F;
  Entry[12] = 0;
  Entry[13] = 0x12;  // wrong checksum
  Set16(Entry, 26, 0);
  // The stored name is "x" and a terminator. It must not appear in the listing below.
  Set16(Entry, 1, 'x');
  Set16(Entry, 3, 0);
  // Put it in front of SUB by moving SUB one entry on.
  std::copy(Bytes.begin() + DirEntry, Bytes.begin() + DirEntry + 32, Bytes.begin() + DirEntry + 32);
  std::copy(Entry.begin(), Entry.end(), Bytes.begin() + DirEntry);
  MOUNTED Mounted(Bytes);
  ASSERT_EQ(Mounted.MountStatus, EFI_SUCCESS);
  std::vector<std::u16string> Names;
  for (const ENTRY &Item : ListDirectory(Mounted.Root)) {
    Names.push_back(Item.Name);
  }
  // SUB appears once under its short name. Opening a file inside it below shows that the moved
  // entry works as well.
  EXPECT_EQ(Names, (std::vector<std::u16string>{u"A.BIN", u"SUB"}));
  EXPECT_EQ(ReadFile(Mounted.Root, u"SUB\\B.TXT"), "b");
}

// The parameter is the FAT width in bits. FAT12 is not among the values: its entries are 12 bits
// wide and packed, and SetFat writes whole 16-bit or 32-bit ones.
INSTANTIATE_TEST_SUITE_P(Types, DamagedVolumeTest, ::testing::Values(16u, 32u),
                         [](const auto &Info) { return "Fat" + std::to_string(Info.param); });

}  // namespace
