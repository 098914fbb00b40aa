// File-handle wrappers, file information, directory walking and the growable string, over
// the host-folder file system and, for names no real volume holds, a scripted directory.
#include <gtest/gtest.h>

#include <Library/FileHandleLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiBootServicesTableLib.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "Platform/Core/Memory.h"
#include "Platform/Core/SystemTable.h"
#include "Platform/Host/HostAssert.h"
#include "Platform/HostFs/HostFs.h"
#include "Platform/TestSupport/ScratchFolder.h"

extern "C" const CHAR8 gEfiCallerBaseName[] = "FileHandleLibTest";

namespace {

// The file protocol accepts the create flag only together with both read and write.
constexpr UINT64 kCreate = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE;

// Gives each test an empty host folder mounted as a volume, and checks that the test returned all
// the pool it took.
class FileHandleLibTest : public testing::Test {
 protected:
  void SetUp() override {
    PlatformInit();
    UefiBootServicesTableLibConstructor(reinterpret_cast<EFI_HANDLE>(0x1), PlatformSystemTable());
    HOSTFS_CONFIG Config;
    Config.Folder = Folder;
    Volume = HostFsCreateVolume(Config);
    ASSERT_NE(Volume, nullptr);
    ASSERT_EQ(Volume->OpenVolume(Volume, &Root), EFI_SUCCESS);
    // The count is taken after the volume is open, so that the volume's own allocations are not
    // blamed on a test.
    PoolAtStart = PlatformOutstandingAllocations(nullptr).Allocations.size();
  }
  void TearDown() override {
    // Compared before the volume is destroyed, for the same state as when the count was taken.
    EXPECT_EQ(PlatformOutstandingAllocations(nullptr).Allocations.size(), PoolAtStart) << "pool left behind";
    HostFsDestroyVolume(Volume);
    PlatformShutdown();
  }

  // A failed open is recorded but does not stop the test, so callers check the result for null
  // before using it.
  EFI_FILE_PROTOCOL *Create(const CHAR16 *Name, UINT64 Attributes = 0) {
    EFI_FILE_PROTOCOL *File = nullptr;
    EXPECT_EQ(Root->Open(Root, &File, Name, kCreate, Attributes), EFI_SUCCESS);
    return File;
  }

  SCRATCH_FOLDER Scratch{"filehandlelib"};
  // Refers into Scratch, which therefore has to be declared before it.
  const std::string &Folder = Scratch.Folder;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Volume = nullptr;
  EFI_FILE_PROTOCOL *Root = nullptr;
  UINTN PoolAtStart = 0;
};

// Every name of a directory walk, in the order given.
std::vector<std::u16string> WalkNames(EFI_FILE_PROTOCOL *Directory) {
  std::vector<std::u16string> Names;
  EFI_FILE_INFO *Entry = nullptr;
  EFI_STATUS Status = FindFirstDirectoryEntry(Directory, &Entry);
  // NoFile starts as FALSE because the library only ever sets it to TRUE. The next entry is read
  // after the body has copied the name, as that read reuses or replaces the buffer.
  for (BOOLEAN NoFile = FALSE; !EFI_ERROR(Status) && !NoFile; Status = FindNextDirectoryEntry(Directory, &Entry, &NoFile)) {
    Names.emplace_back(Entry->FileName);
  }
  // EFI_NOT_FOUND comes from the first call when the directory has no entries; a full walk ends
  // with EFI_SUCCESS.
  EXPECT_TRUE(Status == EFI_SUCCESS || Status == EFI_NOT_FOUND) << Status;
  // Both ways of ending leave a null entry, so the walk has nothing to free.
  EXPECT_EQ(Entry, nullptr);
  return Names;
}

TEST_F(FileHandleLibTest, NullHandlesAreRefusedWithoutAssertions) {
  // Null arguments are an expected input for these wrappers: they must answer with a status, and
  // the capture proves that no assertion was raised on the way.
  ScopedAssertCapture Capture;
  UINTN Size = 4;
  UINT8 Buffer[4];
  UINT64 Value = 0;
  BOOLEAN NoFile = FALSE;
  EFI_FILE_INFO *Entry = nullptr;
  const EFI_STATUS Results[] = {
    CloseFileHandle(nullptr),
    DeleteFileHandle(nullptr),
    FlushFileHandle(nullptr),
    ReadFileHandle(nullptr, &Size, Buffer),
    WriteFileHandle(nullptr, &Size, Buffer),
    GetFileHandlePosition(nullptr, &Value),
    GetFileHandlePosition(Root, nullptr),
    SetFileHandlePosition(nullptr, 0),
    SetFileHandleInfo(nullptr, nullptr),
    SetFileHandleInfo(Root, nullptr),
    GetFileHandleSize(nullptr, &Value),
    GetFileHandleSize(Root, nullptr),
    IsFileHandleDirectory(nullptr),
    FindFirstDirectoryEntry(nullptr, &Entry),
    FindFirstDirectoryEntry(Root, nullptr),
    FindNextDirectoryEntry(nullptr, &Entry, &NoFile),
  };
  for (EFI_STATUS Status : Results) {
    EXPECT_EQ(Status, EFI_INVALID_PARAMETER);
  }
  EXPECT_EQ(GetFileHandleInfo(nullptr), nullptr);
  EXPECT_EQ(Capture.Count(), 0u);
}

TEST_F(FileHandleLibTest, ReadWritePositionAndInformation) {
  EFI_FILE_PROTOCOL *File = Create(u"Notes.txt");
  ASSERT_NE(File, nullptr);
  // Eleven characters without the terminator, so the file size and the position below are both 11.
  UINTN Size = 11;
  ASSERT_EQ(WriteFileHandle(File, &Size, "hello world"), EFI_SUCCESS);
  EXPECT_EQ(FlushFileHandle(File), EFI_SUCCESS);
  UINT64 Position = 0;
  EXPECT_EQ(GetFileHandlePosition(File, &Position), EFI_SUCCESS);
  EXPECT_EQ(Position, 11u);

  ASSERT_EQ(SetFileHandlePosition(File, 6), EFI_SUCCESS);
  char Text[16] = {};
  // Sixteen bytes are offered and five are left from position 6, so Size comes back as 5 and
  // bounds the string built below.
  Size = sizeof(Text);
  ASSERT_EQ(ReadFileHandle(File, &Size, Text), EFI_SUCCESS);
  EXPECT_EQ(std::string(Text, Size), "world");

  UINT64 FileSize = 0;
  EXPECT_EQ(GetFileHandleSize(File, &FileSize), EFI_SUCCESS);
  EXPECT_EQ(FileSize, 11u);
  EXPECT_EQ(IsFileHandleDirectory(File), EFI_NOT_FOUND);
  EXPECT_EQ(IsFileHandleDirectory(Root), EFI_SUCCESS);

  EFI_FILE_INFO *Info = GetFileHandleInfo(File);
  ASSERT_NE(Info, nullptr);
  EXPECT_EQ(std::u16string(Info->FileName), u"Notes.txt");
  // The record size counts the name's terminator: 80 + 10 x 2 = 100 bytes.
  EXPECT_EQ(Info->Size, SIZE_OF_EFI_FILE_INFO + sizeof(u"Notes.txt"));
  // Writing the record back with a smaller FileSize truncates the file; the other fields go back
  // as they were read.
  Info->FileSize = 5;
  EXPECT_EQ(SetFileHandleInfo(File, Info), EFI_SUCCESS);
  FreeBuffer(Info);
  EXPECT_EQ(GetFileHandleSize(File, &FileSize), EFI_SUCCESS);
  EXPECT_EQ(FileSize, 5u);

  // Deleting also closes the handle, so no close follows.
  EXPECT_EQ(DeleteFileHandle(File), EFI_SUCCESS);
  struct stat Status;
  EXPECT_NE(stat((Folder + "/Notes.txt").c_str(), &Status), 0);
}

TEST_F(FileHandleLibTest, WalksADirectoryWithTheLongestHostName) {
  EXPECT_EQ(WalkNames(Root), std::vector<std::u16string>{}) << "the empty root has no entries";
  // A non-null start value shows that the failed call itself clears the pointer.
  EFI_FILE_INFO *Entry = reinterpret_cast<EFI_FILE_INFO *>(0x1);
  EXPECT_EQ(FindFirstDirectoryEntry(Root, &Entry), EFI_NOT_FOUND);
  EXPECT_EQ(Entry, nullptr);

  // 255 characters is the usual limit for a name on a host file system. Its record takes 80 + 512
  // = 592 bytes, so it still fits the first buffer of 602.
  const std::u16string Longest(255, u'L');
  for (const std::u16string &Name : {std::u16string(u"b.txt"), std::u16string(u"A.txt"), Longest}) {
    EFI_FILE_PROTOCOL *File = Create(Name.c_str());
    ASSERT_NE(File, nullptr);
    CloseFileHandle(File);
  }
  EFI_FILE_PROTOCOL *Sub = Create(u"Sub", EFI_FILE_DIRECTORY);
  ASSERT_NE(Sub, nullptr);

  const std::vector<std::u16string> Names = WalkNames(Root);
  // The host decides the order of the entries, so only the contents are compared; a multiset still
  // notices an entry that is listed twice.
  EXPECT_EQ(std::multiset<std::u16string>(Names.begin(), Names.end()),
            (std::multiset<std::u16string>{u"A.txt", u"b.txt", u"Sub", Longest}));
  EXPECT_EQ(WalkNames(Root), Names) << "the first entry rewinds the directory";
  // An empty subdirectory lists itself and its parent, while the empty root above lists nothing.
  EXPECT_EQ(WalkNames(Sub), (std::vector<std::u16string>{u".", u".."}));

  EFI_FILE_PROTOCOL *File = nullptr;
  ASSERT_EQ(Root->Open(Root, &File, u"A.txt", EFI_FILE_MODE_READ, 0), EFI_SUCCESS);
  EXPECT_EQ(FindFirstDirectoryEntry(File, &Entry), EFI_NOT_FOUND) << "not a directory";
  EXPECT_EQ(Entry, nullptr);
  CloseFileHandle(File);
  CloseFileHandle(Sub);
}

// A directory that hands out the names it is given, one EFI_FILE_INFO per read, and answers
// a short buffer as the UEFI file protocol does: EFI_BUFFER_TOO_SMALL with the size needed.
struct SCRIPTED_DIRECTORY {
  // Must stay the first member: Scripted casts the protocol pointer straight back to the whole
  // structure.
  EFI_FILE_PROTOCOL Protocol;
  std::vector<std::u16string> Names;
  UINTN Next = 0;
  UINTN ShortReads = 0;
};

SCRIPTED_DIRECTORY *Scripted(EFI_FILE_PROTOCOL *This) { return reinterpret_cast<SCRIPTED_DIRECTORY *>(This); }

EFI_STATUS EFIAPI ScriptedRead(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
  SCRIPTED_DIRECTORY *Directory = Scripted(This);
  // The end of a directory is a successful read of 0 bytes, not an error.
  if (Directory->Next == Directory->Names.size()) {
    *BufferSize = 0;
    return EFI_SUCCESS;
  }
  const std::u16string &Name = Directory->Names[Directory->Next];
  // A name of 260 characters needs 80 + 522 = 602 bytes, exactly what the library offers first;
  // 261 characters need 604.
  const UINTN Needed = SIZE_OF_EFI_FILE_INFO + (Name.size() + 1) * sizeof(CHAR16);
  if (*BufferSize < Needed) {
    *BufferSize = Needed;
    // Next is left alone, so the retry with a larger buffer gets the same name.
    Directory->ShortReads++;
    return EFI_BUFFER_TOO_SMALL;
  }
  auto *Info = static_cast<EFI_FILE_INFO *>(Buffer);
  std::memset(Info, 0, Needed);
  Info->Size = Needed;
  std::memcpy(Info->FileName, Name.c_str(), (Name.size() + 1) * sizeof(CHAR16));
  *BufferSize = Needed;
  Directory->Next++;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ScriptedSetPosition(EFI_FILE_PROTOCOL *This, UINT64 Position) {
  // FindFirstDirectoryEntry seeks to 0 before it reads, which starts the names again.
  Scripted(This)->Next = 0;
  return Position == 0 ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI ScriptedGetInfo(EFI_FILE_PROTOCOL *This, const EFI_GUID *Type, UINTN *BufferSize, VOID *Buffer) {
  // GetFileHandleInfo calls twice, first with no room to learn this size and then with a buffer of
  // 82 bytes. The name is empty, as only the attribute matters here.
  const UINTN Needed = SIZE_OF_EFI_FILE_INFO + sizeof(CHAR16);
  if (*BufferSize < Needed) {
    *BufferSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  auto *Info = static_cast<EFI_FILE_INFO *>(Buffer);
  std::memset(Info, 0, Needed);
  Info->Size = Needed;
  // Without this attribute IsFileHandleDirectory would refuse the walk before its first read.
  Info->Attribute = EFI_FILE_DIRECTORY;
  return EFI_SUCCESS;
}

TEST_F(FileHandleLibTest, LongerNamesGrowTheEntryBuffer) {
  SCRIPTED_DIRECTORY Directory{};
  // A walk calls just these three functions; the protocol's other entries stay null.
  Directory.Protocol.Read = ScriptedRead;
  Directory.Protocol.SetPosition = ScriptedSetPosition;
  Directory.Protocol.GetInfo = ScriptedGetInfo;
  // 260 characters still fit the first buffer; 261 and more do not.
  Directory.Names = {std::u16string(300, u'F'), u"short", std::u16string(260, u'x'), std::u16string(261, u'y'),
                     std::u16string(2000, u'z'), u"last"};

  ScopedAssertCapture Capture;
  EXPECT_EQ(WalkNames(&Directory.Protocol), Directory.Names);
  EXPECT_EQ(Capture.Count(), 0u);
  // The names of 300, 261 and 2000 characters each cost one short read. The library offers 602
  // bytes every time, even when an earlier name has already grown the buffer, so 261 falls short
  // after 300.
  EXPECT_EQ(Directory.ShortReads, 3u);
}

TEST_F(FileHandleLibTest, PrependGrowString) {
  const CHAR16 Cd[] = u"cd";
  CHAR16 *String = static_cast<CHAR16 *>(AllocateBufferCopy(sizeof(Cd), Cd));
  UINTN Size = sizeof(Cd);
  // The matcher holds String by reference, so the comparison sees the pointer as updated by the
  // call.
  EXPECT_EQ(PrependGrowString(&String, &Size, u"ab"), String);
  EXPECT_EQ(std::u16string(String), u"abcd");
  // The 6 bytes of "cd" must become at least 12, and one step adds twice the 6 bytes of "ab".
  EXPECT_EQ(Size, 18u);
  EXPECT_EQ(PrependGrowString(&String, &Size, nullptr), String);
  EXPECT_EQ(PrependGrowString(&String, &Size, u"0123456789"), String);
  EXPECT_EQ(std::u16string(String), u"0123456789abcd");
  // The text takes 10 bytes and the new one 22, so 32 are needed; one step of 2 x 22 is enough.
  EXPECT_EQ(Size, 18u + 44u);
  FreeBuffer(String);

  CHAR16 *Fresh = nullptr;
  // A null size is allowed only while there is no text yet.
  EXPECT_NE(PrependGrowString(&Fresh, nullptr, u"new"), nullptr);
  EXPECT_EQ(std::u16string(Fresh), u"new");
  FreeBuffer(Fresh);

  Fresh = nullptr;
  Size = 0;
  EXPECT_NE(PrependGrowString(&Fresh, &Size, u"sized"), nullptr);
  EXPECT_EQ(std::u16string(Fresh), u"sized");
  // Starting from 0 the buffer grows by 2 x 12 bytes, although 12 would do.
  EXPECT_EQ(Size, 24u);
  FreeBuffer(Fresh);

  EXPECT_EQ(PrependGrowString(nullptr, &Size, u"x"), nullptr);
}

}  // namespace
