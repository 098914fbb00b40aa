// The host-folder file system driven through its protocols over a scratch folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <Guid/FileInfo.h>
#include <Guid/FileSystemInfo.h>
#include <Guid/FileSystemVolumeLabelInfo.h>

#include "HostFs.h"
#include "Platform/Core/SystemTable.h"
#include "Platform/TestSupport/ScratchFolder.h"

namespace {

// Drives a folder-backed volume through its EFI interfaces and checks the results against the host
// folder itself. SetUp makes an empty folder and mounts it writable, which fills Volume and Root;
// the tests then open files relative to Root or to another handle, and TearDown destroys the
// volume. Helpers such as Open, MakeFile, Info and List go through the protocol, while HostText
// and HostExists read the host directly, so a mistake shared by the protocol's read and write
// paths would still show. The information helpers handle records made of a fixed part followed by
// a NUL-terminated UTF-16 string.
constexpr UINT64 kRead = EFI_FILE_MODE_READ;
constexpr UINT64 kReadWrite = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;
constexpr UINT64 kCreate = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE;

class HostFsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The volume sits one level below the scratch folder, so a test can place files beside it that
    // are outside the root.
    Folder = Scratch + "/volume";
    ASSERT_EQ(mkdir(Folder.c_str(), 0755), 0);
    Mount(false);
  }
  void TearDown() override { HostFsDestroyVolume(Volume); }
  void Mount(bool ReadOnly) {
    // A second mount replaces both Volume and Root, and handles from the earlier volume must not
    // be used afterwards. The folder's contents stay, so files made while writable can be examined
    // read-only.
    if (Volume != nullptr) {
      HostFsDestroyVolume(Volume);
    }
    HOSTFS_CONFIG Config;
    Config.Folder = Folder;
    Config.ReadOnly = ReadOnly;
    Config.VolumeLabel = u"SCRATCH";
    Volume = HostFsCreateVolume(Config);
    ASSERT_NE(Volume, nullptr);
    ASSERT_EQ(Volume->OpenVolume(Volume, &Root), EFI_SUCCESS);
  }

  EFI_STATUS Open(const CHAR16 *Name, UINT64 Mode, EFI_FILE_PROTOCOL **File, UINT64 Attributes = 0,
                  EFI_FILE_PROTOCOL *Base = nullptr) {
    *File = nullptr;
    Base = Base == nullptr ? Root : Base;
    return Base->Open(Base, File, Name, Mode, Attributes);
  }
  EFI_STATUS OpenStatus(const CHAR16 *Name, UINT64 Mode, UINT64 Attributes = 0) {
    EFI_FILE_PROTOCOL *File;
    EFI_STATUS Status = Open(Name, Mode, &File, Attributes);
    // Closing on success keeps these probes from adding to the volume's open handles. File is only
    // a handle when the open succeeded.
    if (!EFI_ERROR(Status)) {
      File->Close(File);
    }
    return Status;
  }
  // The directory part of Name must exist already. Create also opens an existing file without
  // emptying it, so writing a shorter text over an old file would leave the old tail.
  void MakeFile(const CHAR16 *Name, const std::string &Text) {
    EFI_FILE_PROTOCOL *File;
    ASSERT_EQ(Open(Name, kCreate, &File), EFI_SUCCESS);
    UINTN Size = Text.size();
    ASSERT_EQ(File->Write(File, &Size, Text.data()), EFI_SUCCESS);
    ASSERT_EQ(File->Close(File), EFI_SUCCESS);
  }
  void MakeDirectory(const CHAR16 *Name) {
    EFI_FILE_PROTOCOL *File;
    ASSERT_EQ(Open(Name, kCreate, &File, EFI_FILE_DIRECTORY), EFI_SUCCESS);
    ASSERT_EQ(File->Close(File), EFI_SUCCESS);
  }
  std::string ReadAll(EFI_FILE_PROTOCOL *File) {
    // One read from the current position, at most 256 bytes. A second call on the same handle
    // therefore continues where the first ended and returns "" at the end of the file.
    char Buffer[256];
    UINTN Size = sizeof(Buffer);
    EXPECT_EQ(File->Read(File, &Size, Buffer), EFI_SUCCESS);
    return std::string(Buffer, Size);
  }
  std::string HostText(const std::string &Path) {
    std::ifstream In(Folder + "/" + Path, std::ios::binary);
    std::stringstream Text;
    Text << In.rdbuf();
    return Text.str();
  }
  bool HostExists(const std::string &Path) {
    struct stat Info;
    // lstat() lets a link count as an entry of its own, even when its target is missing. An empty
    // Path tests the volume's folder itself.
    return lstat((Folder + "/" + Path).c_str(), &Info) == 0;
  }
  std::vector<UINT8> Info(EFI_FILE_PROTOCOL *File, const EFI_GUID &Type) {
    UINTN Size = 0;
    // The first call passes no room and must report the size needed. The second gets exactly that
    // much and must leave the size unchanged.
    EXPECT_EQ(File->GetInfo(File, &Type, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
    std::vector<UINT8> Buffer(Size);
    EXPECT_EQ(File->GetInfo(File, &Type, &Size, Buffer.data()), EFI_SUCCESS);
    EXPECT_EQ(Size, Buffer.size());
    return Buffer;
  }
  EFI_FILE_INFO FileInfo(EFI_FILE_PROTOCOL *File, std::u16string *Name = nullptr) {
    std::vector<UINT8> Buffer = Info(File, gEfiFileInfoGuid);
    EFI_FILE_INFO Record;
    // Only the bytes before the name are copied. sizeof(EFI_FILE_INFO) would be larger, because it
    // counts the one-character name array and padding. Record's own name field is left unset, so
    // the name has to come through the Name argument.
    memcpy(&Record, Buffer.data(), SIZE_OF_EFI_FILE_INFO);
    if (Name != nullptr) {
      *Name = reinterpret_cast<const CHAR16 *>(Buffer.data() + SIZE_OF_EFI_FILE_INFO);
    }
    return Record;
  }
  // The record SetInfo takes: the fixed part of Info and a new name.
  std::vector<UINT8> InfoRecord(const EFI_FILE_INFO &Info, const std::u16string &Name) {
    // Two bytes per UTF-16 unit plus the NUL: "moved.txt" has 9 units and adds 20 bytes to the
    // fixed part. The Size field below must hold the same total.
    std::vector<UINT8> Buffer(SIZE_OF_EFI_FILE_INFO + (Name.size() + 1) * 2);
    EFI_FILE_INFO Fixed = Info;
    Fixed.Size = Buffer.size();
    memcpy(Buffer.data(), &Fixed, SIZE_OF_EFI_FILE_INFO);
    memcpy(Buffer.data() + SIZE_OF_EFI_FILE_INFO, Name.c_str(), (Name.size() + 1) * 2);
    return Buffer;
  }
  EFI_STATUS SetFileInfo(EFI_FILE_PROTOCOL *File, const EFI_FILE_INFO &Info, const std::u16string &Name) {
    std::vector<UINT8> Record = InfoRecord(Info, Name);
    return File->SetInfo(File, &gEfiFileInfoGuid, Record.size(), Record.data());
  }
  std::vector<std::u16string> List(EFI_FILE_PROTOCOL *Directory) {
    std::vector<std::u16string> Names;
    // Rewinds first, so the same handle can be listed more than once and each listing starts at
    // the first entry.
    EXPECT_EQ(Directory->SetPosition(Directory, 0), EFI_SUCCESS);
    for (;;) {
      // Aligned because the record starts with 64-bit fields. The room covers the longest valid
      // name: 255 units and a NUL take 512 bytes after the fixed part.
      alignas(8) UINT8 Buffer[1024];
      UINTN Size = sizeof(Buffer);
      EXPECT_EQ(Directory->Read(Directory, &Size, Buffer), EFI_SUCCESS);
      // A successful read of zero bytes marks the end of the directory.
      if (Size == 0) {
        return Names;
      }
      Names.push_back(reinterpret_cast<const CHAR16 *>(Buffer + SIZE_OF_EFI_FILE_INFO));
    }
  }

  // Must stay declared before Scratch, which is a reference into it; members are initialized in
  // declaration order.
  SCRATCH_FOLDER ScratchFolder{"hostfs"};
  const std::string &Scratch = ScratchFolder.Folder;
  std::string Folder;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *Volume = nullptr;
  EFI_FILE_PROTOCOL *Root = nullptr;
};

TEST_F(HostFsTest, CreateWriteReadWithNamesWithoutCase) {
  MakeDirectory(u"\\Docs");
  // The directory was created as "Docs", so this also shows that the lookup of a parent ignores
  // case. The host-side path below uses the original spelling.
  MakeFile(u"docs\\ReadMe.TXT", "hello");
  EXPECT_EQ(HostText("Docs/ReadMe.TXT"), "hello");  // the case given at creation is kept

  EFI_FILE_PROTOCOL *File;
  // Combines a leading '\', a "." part that the lookup skips, and names in the wrong case.
  ASSERT_EQ(Open(u"\\DOCS\\.\\readme.txt", kReadWrite, &File), EFI_SUCCESS);
  EXPECT_EQ(ReadAll(File), "hello");
  std::u16string Name;
  EFI_FILE_INFO Record = FileInfo(File, &Name);
  EXPECT_EQ(Name, u"ReadMe.TXT");
  EXPECT_EQ(Record.FileSize, 5u);
  EXPECT_EQ(Record.Attribute, EFI_FILE_ARCHIVE);

  // Reading at the end gives nothing, past it is an error; a write past it grows the file.
  EXPECT_EQ(ReadAll(File), "");
  ASSERT_EQ(File->SetPosition(File, 7), EFI_SUCCESS);
  UINTN Size = 1;
  char Byte;
  EXPECT_EQ(File->Read(File, &Size, &Byte), EFI_DEVICE_ERROR);
  Size = 1;
  ASSERT_EQ(File->Write(File, &Size, "!"), EFI_SUCCESS);
  // The length is given because a plain literal would end at the first zero byte. "hello" fills
  // offsets 0 to 4, the gap at 5 and 6 reads as zeros, and the '!' written at position 7 makes 8
  // bytes.
  EXPECT_EQ(HostText("Docs/ReadMe.TXT"), std::string("hello\0\0!", 8));
  // The largest position stands for the end of the file, so GetPosition reports 8 rather than the
  // value that was set.
  ASSERT_EQ(File->SetPosition(File, MAX_UINT64), EFI_SUCCESS);
  UINT64 Position = 0;
  ASSERT_EQ(File->GetPosition(File, &Position), EFI_SUCCESS);
  EXPECT_EQ(Position, 8u);
  EXPECT_EQ(File->Flush(File), EFI_SUCCESS);
  EXPECT_EQ(File->Close(File), EFI_SUCCESS);

  // Opening with create finds the existing file whatever the case.
  ASSERT_EQ(Open(u"DOCS\\README.TXT", kCreate, &File), EFI_SUCCESS);
  // Still 8 bytes: create did not empty the file it found.
  EXPECT_EQ(FileInfo(File).FileSize, 8u);
  File->Close(File);
  EXPECT_FALSE(HostExists("Docs/README.TXT"));
}

TEST_F(HostFsTest, OpenRefusals) {
  MakeDirectory(u"dir");
  MakeFile(u"dir\\file", "x");
  struct Case {
    const CHAR16 *Name;
    UINT64 Mode;
    UINT64 Attributes;
    EFI_STATUS Expected;
  } Cases[] = {
    {u"dir\\file", EFI_FILE_MODE_WRITE, 0, EFI_INVALID_PARAMETER},
    {u"dir\\file", EFI_FILE_MODE_READ | EFI_FILE_MODE_CREATE, 0, EFI_INVALID_PARAMETER},
    {u"dir\\new", kCreate, 0x40, EFI_INVALID_PARAMETER},
    {u"dir\\missing", kRead, 0, EFI_NOT_FOUND},
    {u"nodir\\new", kCreate, 0, EFI_NOT_FOUND},
    {u"dir\\file\\below", kCreate, 0, EFI_NOT_FOUND},  // a file has no entries
    {u"dir\\a*b", kCreate, 0, EFI_INVALID_PARAMETER},
    {u"dir\\a:b", kCreate, 0, EFI_INVALID_PARAMETER},
    {u"dir\\a*b", kRead, 0, EFI_NOT_FOUND},
    {u"dir\\file", kRead, 0, EFI_SUCCESS},
    {u"dir\\file\\..", kRead, 0, EFI_SUCCESS},  // ".." of a file is its directory
  };
  // The a*b rows get the same answer from HostFsLookup, since an invalid name matches no entry.
  // The mode makes the difference: creating it is an invalid parameter, reading it is merely not
  // found.
  for (const Case &C : Cases) {
    // Prints the length of the name, as a narrow stream has no text form for UTF-16. Rows can
    // share a length: a*b and a:b below "dir" both print 7.
    EXPECT_EQ(OpenStatus(C.Name, C.Mode, C.Attributes), C.Expected) << std::u16string(C.Name).size();
  }

  EFI_FILE_PROTOCOL *File;
  ASSERT_EQ(Open(u"dir\\file", kRead, &File), EFI_SUCCESS);
  UINTN Size = 1;
  EXPECT_EQ(File->Write(File, &Size, "y"), EFI_ACCESS_DENIED);
  EXPECT_EQ(File->Flush(File), EFI_ACCESS_DENIED);
  File->Close(File);
  // Opened for writing, so the refusal below comes from the handle being a directory and not from
  // its mode.
  ASSERT_EQ(Open(u"dir", kReadWrite, &File), EFI_SUCCESS);
  Size = 1;
  EXPECT_EQ(File->Write(File, &Size, "y"), EFI_UNSUPPORTED);
  File->Close(File);

  // A file created read-only can be written through the handle that created it, only.
  ASSERT_EQ(Open(u"dir\\ro.txt", kCreate, &File, EFI_FILE_READ_ONLY), EFI_SUCCESS);
  Size = 2;
  EXPECT_EQ(File->Write(File, &Size, "ok"), EFI_SUCCESS);
  // Only the read-only bit was asked for at creation; a new file is expected to carry the archive
  // bit as well.
  EXPECT_EQ(FileInfo(File).Attribute, EFI_FILE_READ_ONLY | EFI_FILE_ARCHIVE);
  File->Close(File);
  EXPECT_EQ(HostText("dir/ro.txt"), "ok");
  EXPECT_EQ(OpenStatus(u"dir\\ro.txt", kReadWrite), EFI_ACCESS_DENIED);

  // A closed handle is refused, not used.
  EXPECT_EQ(File->Close(File), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Root->Open(Root, nullptr, u"dir", kRead, 0), EFI_INVALID_PARAMETER);
}

TEST_F(HostFsTest, NothingOutsideTheFolderIsReachable) {
  // Made with host calls, because the volume offers no way to create links or anything outside its
  // folder.
  std::ofstream(Scratch + "/outside.txt") << "secret";
  ASSERT_EQ(mkdir((Folder + "/dir").c_str(), 0755), 0);
  std::ofstream(Folder + "/dir/inside.txt") << "fine";
  // A relative target is resolved from the link's own folder, so this one points at the file
  // beside the volume. The next link leads out through an absolute directory path, and the last
  // stays within the folder.
  ASSERT_EQ(symlink("../outside.txt", (Folder + "/escape").c_str()), 0);
  ASSERT_EQ(symlink(Scratch.c_str(), (Folder + "/dir/up").c_str()), 0);
  ASSERT_EQ(symlink("dir/inside.txt", (Folder + "/alias").c_str()), 0);

  // The names fail for different reasons. "dir/../../outside.txt" is a single part, since only '\'
  // separates, and '/' is not valid in a name. "..\volume\dir" would end inside the folder again,
  // but it is refused at its first step above the root.
  const CHAR16 *Refused[] = {u"..", u"\\..\\outside.txt", u"dir\\..\\..\\outside.txt", u"escape",
                             u"dir\\up\\outside.txt", u"dir/../../outside.txt", u"..\\volume\\dir"};
  for (const CHAR16 *Name : Refused) {
    EXPECT_EQ(OpenStatus(Name, kRead), EFI_NOT_FOUND) << std::u16string(Name).size();
  }
  // To a reader the link looks missing, as tested above, but its name is taken on the host, so
  // creating it has to fail with a different status.
  EXPECT_EQ(OpenStatus(u"escape", kCreate), EFI_ACCESS_DENIED);  // the link is in the way

  EFI_FILE_PROTOCOL *File;
  ASSERT_EQ(Open(u"ALIAS", kRead, &File), EFI_SUCCESS);  // a link within the folder is followed
  EXPECT_EQ(ReadAll(File), "fine");
  File->Close(File);
  // "escape" is left out because its target is outside. The root also lists no "." or "..", unlike
  // the subdirectory below, where "up" is the entry left out.
  EXPECT_EQ(List(Root), (std::vector<std::u16string>{u"alias", u"dir"}));
  ASSERT_EQ(Open(u"dir", kRead, &File), EFI_SUCCESS);
  EXPECT_EQ(List(File), (std::vector<std::u16string>{u".", u"..", u"inside.txt"}));
  File->Close(File);
}

TEST_F(HostFsTest, DirectoryReads) {
  MakeDirectory(u"dir");
  // Created out of order and in mixed case on purpose. Sorting by bytes would give A, Sub, b, c;
  // the expected listing ignores case and puts Sub last.
  for (const CHAR16 *Name : {u"dir\\b", u"dir\\A", u"dir\\c"}) {
    MakeFile(Name, "data");
  }
  MakeDirectory(u"dir\\Sub");
  EFI_FILE_PROTOCOL *Directory;
  ASSERT_EQ(Open(u"dir", kRead, &Directory), EFI_SUCCESS);
  EXPECT_EQ(List(Directory), (std::vector<std::u16string>{u".", u"..", u"A", u"b", u"c", u"Sub"}));
  EXPECT_EQ(List(Root), (std::vector<std::u16string>{u"dir"}));

  // Too small a buffer: the size needed, and the same entry on the next read.
  ASSERT_EQ(Directory->SetPosition(Directory, 0), EFI_SUCCESS);
  // Room for the fixed part only. The first entry is ".", which needs 4 more bytes for one
  // character and the NUL.
  UINTN Size = SIZE_OF_EFI_FILE_INFO;
  alignas(8) UINT8 Buffer[256];
  ASSERT_EQ(Directory->Read(Directory, &Size, Buffer), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, SIZE_OF_EFI_FILE_INFO + 2 * sizeof(CHAR16));
  // Size now holds the amount reported by the failed read, so the retry passes exactly what is
  // needed. Getting "." shows that the failure did not consume the entry.
  ASSERT_EQ(Directory->Read(Directory, &Size, Buffer), EFI_SUCCESS);
  EFI_FILE_INFO Record;
  memcpy(&Record, Buffer, SIZE_OF_EFI_FILE_INFO);
  EXPECT_EQ(std::u16string(reinterpret_cast<const CHAR16 *>(Buffer + SIZE_OF_EFI_FILE_INFO)), u".");
  EXPECT_EQ(Record.Attribute, EFI_FILE_DIRECTORY);

  // A directory's position can only be set back to 0, and it cannot be queried.
  EXPECT_EQ(Directory->SetPosition(Directory, 1), EFI_UNSUPPORTED);
  UINT64 Position;
  EXPECT_EQ(Directory->GetPosition(Directory, &Position), EFI_UNSUPPORTED);
  Directory->Close(Directory);
}

TEST_F(HostFsTest, DeleteRules) {
  MakeDirectory(u"full");
  MakeFile(u"full\\x", "1");
  MakeFile(u"keep", "2");
  MakeFile(u"gone", "3");
  struct Case {
    const CHAR16 *Name;
    UINT64 Mode;
    EFI_STATUS Expected;
    const char *HostName;
    bool Remains;
  } Cases[] = {
    {u"GONE", kReadWrite, EFI_SUCCESS, "gone", false},
    {u"keep", kRead, EFI_WARN_DELETE_FAILURE, "keep", true},  // not opened for writing
    {u"full", kReadWrite, EFI_WARN_DELETE_FAILURE, "full", true},
    {u"\\", kReadWrite, EFI_WARN_DELETE_FAILURE, "", true},
  };
  for (const Case &C : Cases) {
    EFI_FILE_PROTOCOL *File;
    ASSERT_EQ(Open(C.Name, C.Mode, &File), EFI_SUCCESS);
    // The failures are warning codes, not errors: the entry stays, but the handle is gone all the
    // same.
    EXPECT_EQ(File->Delete(File), C.Expected) << C.HostName;
    EXPECT_EQ(HostExists(C.HostName), C.Remains) << C.HostName;
    EXPECT_EQ(File->Close(File), EFI_INVALID_PARAMETER);  // Delete closed it either way
  }
  // Only the handle opened by Mount is left. Deleting through the other root handle did not close
  // this one.
  EXPECT_EQ(HostFsOpenFileCount(Volume), 1u);  // the root
}

TEST_F(HostFsTest, SetInfoRenamesResizesAndSetsAttributes) {
  MakeDirectory(u"dir");
  MakeDirectory(u"other");
  MakeFile(u"dir\\a.txt", "abcdef");
  MakeFile(u"dir\\taken.txt", "");
  EFI_FILE_PROTOCOL *File;
  ASSERT_EQ(Open(u"dir\\a.txt", kReadWrite, &File), EFI_SUCCESS);
  // Serves as the template for the calls below. With size and attributes as they are now, the
  // first calls change nothing but the name.
  EFI_FILE_INFO Record = FileInfo(File);

  // Collides with "taken.txt", because the check for an existing name ignores case as well.
  EXPECT_EQ(SetFileInfo(File, Record, u"TAKEN.txt"), EFI_ACCESS_DENIED);
  EXPECT_EQ(SetFileInfo(File, Record, u"bad?name"), EFI_INVALID_PARAMETER);
  EXPECT_EQ(SetFileInfo(File, Record, u"A.TXT"), EFI_SUCCESS);  // only the case changes
  EXPECT_TRUE(HostExists("dir/A.TXT"));
  // A name with a leading '\' starts at the root and moves the file to another directory, whereas
  // the plain names above stay in the file's own. The open handle follows the move, as the next
  // checks show.
  EXPECT_EQ(SetFileInfo(File, Record, u"\\other\\moved.txt"), EFI_SUCCESS);
  EXPECT_EQ(HostText("other/moved.txt"), "abcdef");
  std::u16string Name;
  FileInfo(File, &Name);
  EXPECT_EQ(Name, u"moved.txt");

  // Cuts the file from 6 bytes to 3. The record keeps this size, so the attribute calls that
  // follow ask for no further resize.
  Record.FileSize = 3;
  EXPECT_EQ(SetFileInfo(File, Record, u"moved.txt"), EFI_SUCCESS);
  EXPECT_EQ(HostText("other/moved.txt"), "abc");
  // A file cannot be turned into a directory through its attributes.
  Record.Attribute = EFI_FILE_DIRECTORY;
  EXPECT_EQ(SetFileInfo(File, Record, u"moved.txt"), EFI_ACCESS_DENIED);
  Record.Attribute = EFI_FILE_READ_ONLY | EFI_FILE_HIDDEN;
  EXPECT_EQ(SetFileInfo(File, Record, u"moved.txt"), EFI_SUCCESS);
  // The archive bit is gone: the attributes given replace the old set and are not added to it.
  EXPECT_EQ(FileInfo(File).Attribute, EFI_FILE_READ_ONLY | EFI_FILE_HIDDEN);
  File->Close(File);
  struct stat Host;
  ASSERT_EQ(stat((Folder + "/other/moved.txt").c_str(), &Host), 0);
  // Read-only is kept on the host as a missing owner write permission, while hidden has no host
  // counterpart.
  EXPECT_EQ(Host.st_mode & S_IWUSR, 0u);
  EXPECT_EQ(OpenStatus(u"other\\moved.txt", kReadWrite), EFI_ACCESS_DENIED);

  // Through a read-only handle only the attributes may change.
  ASSERT_EQ(Open(u"other\\moved.txt", kRead, &File), EFI_SUCCESS);
  Record = FileInfo(File);
  Record.FileSize = 1;
  EXPECT_EQ(SetFileInfo(File, Record, u"moved.txt"), EFI_ACCESS_DENIED);
  // Back to the real size, so the record differs from the file only in its attributes. Dropping
  // the read-only bit lets the file be opened for writing again.
  Record.FileSize = 3;
  Record.Attribute = EFI_FILE_ARCHIVE;
  EXPECT_EQ(SetFileInfo(File, Record, u"moved.txt"), EFI_SUCCESS);
  EXPECT_EQ(OpenStatus(u"other\\moved.txt", kReadWrite), EFI_SUCCESS);
  std::vector<UINT8> Short = InfoRecord(Record, u"moved.txt");
  // Four bytes fewer than the record's own Size field claims, which cuts off the last letter and
  // the NUL.
  EXPECT_EQ(File->SetInfo(File, &gEfiFileInfoGuid, Short.size() - 4, Short.data()), EFI_BAD_BUFFER_SIZE);
  File->Close(File);
}

TEST_F(HostFsTest, RenamedDirectoryTakesItsOpenFilesAlong) {
  MakeDirectory(u"old");
  MakeFile(u"old\\f", "x");
  EFI_FILE_PROTOCOL *Directory;
  EFI_FILE_PROTOCOL *File;
  ASSERT_EQ(Open(u"old", kReadWrite, &Directory), EFI_SUCCESS);
  ASSERT_EQ(Open(u"old\\f", kRead, &File), EFI_SUCCESS);
  // The target lies below the directory being moved, so the move could not be carried out.
  EXPECT_EQ(SetFileInfo(Directory, FileInfo(Directory), u"\\old\\inner"), EFI_ACCESS_DENIED);  // into itself
  ASSERT_EQ(SetFileInfo(Directory, FileInfo(Directory), u"new"), EFI_SUCCESS);
  EFI_FILE_PROTOCOL *Parent;
  // The lookup starts from the path held by File, which was opened as "old\f". It can only arrive
  // at "new" if the rename also updated the paths of handles open below the directory.
  ASSERT_EQ(Open(u"..", kRead, &Parent, 0, File), EFI_SUCCESS);
  std::u16string Name;
  FileInfo(Parent, &Name);
  EXPECT_EQ(Name, u"new");
  for (EFI_FILE_PROTOCOL *Handle : {Parent, File, Directory}) {
    Handle->Close(Handle);
  }
}

TEST_F(HostFsTest, VolumeInformationAndLabel) {
  std::vector<UINT8> Buffer = Info(Root, gEfiFileSystemInfoGuid);
  EFI_FILE_SYSTEM_INFO System;
  memcpy(&System, Buffer.data(), SIZE_OF_EFI_FILE_SYSTEM_INFO);
  // sizeof counts the NUL: 8 characters of 2 bytes add 16.
  EXPECT_EQ(System.Size, SIZE_OF_EFI_FILE_SYSTEM_INFO + sizeof(u"SCRATCH"));
  EXPECT_FALSE(System.ReadOnly);
  EXPECT_GT(System.VolumeSize, 0u);
  EXPECT_EQ(std::u16string(reinterpret_cast<const CHAR16 *>(Buffer.data() + SIZE_OF_EFI_FILE_SYSTEM_INFO)),
            u"SCRATCH");
  std::u16string Name;
  EXPECT_EQ(FileInfo(Root, &Name).Attribute, EFI_FILE_DIRECTORY);
  EXPECT_EQ(Name, u"");  // the root has no name

  // A new label through the volume record, read back through the label record.
  std::vector<UINT8> Record(SIZE_OF_EFI_FILE_SYSTEM_INFO + sizeof(u"NEW"));
  // The other fields come from the record just read; only the size and the label differ.
  System.Size = Record.size();
  memcpy(Record.data(), &System, SIZE_OF_EFI_FILE_SYSTEM_INFO);
  memcpy(Record.data() + SIZE_OF_EFI_FILE_SYSTEM_INFO, u"NEW", sizeof(u"NEW"));
  ASSERT_EQ(Root->SetInfo(Root, &gEfiFileSystemInfoGuid, Record.size(), Record.data()), EFI_SUCCESS);
  std::vector<UINT8> Label = Info(Root, gEfiFileSystemVolumeLabelInfoIdGuid);
  // The label record has no fixed part, so the string starts at the first byte.
  EXPECT_EQ(std::u16string(reinterpret_cast<const CHAR16 *>(Label.data())), u"NEW");
  static constexpr EFI_GUID Unknown = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  UINTN Size = 0;
  // An unknown type has to be refused as such, even though the zero size would otherwise ask for a
  // larger buffer.
  EXPECT_EQ(Root->GetInfo(Root, &Unknown, &Size, nullptr), EFI_UNSUPPORTED);

  // Has to be made before the volume is mounted read-only on the next line, since creating it
  // would then be refused.
  MakeFile(u"file", "x");
  Mount(true);
  // Even an existing file cannot be opened for writing, and the status names the volume as the
  // cause, unlike the access denied given for a read-only file.
  EXPECT_EQ(OpenStatus(u"file", kReadWrite), EFI_WRITE_PROTECTED);
  EXPECT_EQ(OpenStatus(u"file", kRead), EFI_SUCCESS);
  EXPECT_EQ(Root->SetInfo(Root, &gEfiFileSystemVolumeLabelInfoIdGuid, sizeof(u"X"), u"X"), EFI_WRITE_PROTECTED);
  Buffer = Info(Root, gEfiFileSystemInfoGuid);
  memcpy(&System, Buffer.data(), SIZE_OF_EFI_FILE_SYSTEM_INFO);
  EXPECT_TRUE(System.ReadOnly);
}

TEST_F(HostFsTest, MountedOnAHandleWithAVendorDevicePath) {
  // The services must be up before the mount, which installs interfaces on a handle. The fixture's
  // own volume over the same folder stays mounted alongside.
  PlatformInit();
  HOSTFS_CONFIG Config;
  Config.Folder = Folder;
  Config.Index = 3;
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(PlatformMountHostFolder(Config, &Handle), EFI_SUCCESS);
  EFI_BOOT_SERVICES *BootServices = PlatformBootServices();
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem = nullptr;
  ASSERT_EQ(BootServices->HandleProtocol(Handle, &gEfiSimpleFileSystemProtocolGuid,
                                         reinterpret_cast<VOID **>(&FileSystem)),
            EFI_SUCCESS);
  EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
  ASSERT_EQ(BootServices->HandleProtocol(Handle, &gEfiDevicePathProtocolGuid, reinterpret_cast<VOID **>(&Path)),
            EFI_SUCCESS);
  const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(Path);
  EXPECT_EQ(Bytes[0], HARDWARE_DEVICE_PATH);
  EXPECT_EQ(Bytes[1], 4);
  // The low byte of the node's length: a 4-byte header and a 16-byte GUID. The GUID therefore
  // starts at offset 4 and the end node at offset 20.
  EXPECT_EQ(Bytes[2], 20);
  EFI_GUID Guid = HostFsVendorGuid(3);
  EXPECT_EQ(memcmp(Bytes + 4, &Guid, sizeof(Guid)), 0);
  EXPECT_EQ(Bytes[20], END_DEVICE_PATH_TYPE);
  EFI_FILE_PROTOCOL *MountedRoot;
  ASSERT_EQ(FileSystem->OpenVolume(FileSystem, &MountedRoot), EFI_SUCCESS);
  // Teardown runs in reverse: the file handle is closed first, then the folder is unmounted, and
  // the platform goes last because unmounting still needs its services.
  MountedRoot->Close(MountedRoot);
  EXPECT_EQ(PlatformUnmountHostFolder(Handle), EFI_SUCCESS);
  PlatformShutdown();
}

}  // namespace
