// type and touch over files that the test stands in for: the shell protocol's OpenFileList
// is replaced by a double that lists such files, so that a file can give short reads, fail
// a read half-way, be read-only while open for writing, or meet a clock that cannot be read:
// what no volume of the platform does on purpose.  Output goes into a memory file, compared
// character for character.
#include <Guid/FileInfo.h>
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Level3CommandFixture.h"

extern "C" const CHAR8 gEfiCallerBaseName[] = "TypeTouchTest";

namespace {

constexpr EFI_TIME kCreated = {2001, 2, 3, 4, 5, 6, 0, 0, 0, 0, 0};
constexpr EFI_TIME kNow = {2024, 5, 6, 7, 8, 9, 0, 0, 0, 0, 0};

// A file: its bytes come at most Chunk at a time; a read from FailAt on fails.
struct DOUBLE_FILE {
  EFI_FILE_PROTOCOL Protocol;  // first: the handle is the record
  std::string Data;
  size_t Chunk = 4096;
  size_t FailAt = std::string::npos;
  UINT64 Attribute = 0;
  size_t Position = 0;
  std::vector<EFI_FILE_INFO> Written;  // the fixed part of what SetInfo was given
};

DOUBLE_FILE *Of(EFI_FILE_PROTOCOL *This) { return reinterpret_cast<DOUBLE_FILE *>(This); }

EFI_STATUS EFIAPI DoubleRead(EFI_FILE_PROTOCOL *This, UINTN *Size, VOID *Buffer) {
  DOUBLE_FILE *File = Of(This);
  if (File->Position >= File->FailAt) {
    return EFI_DEVICE_ERROR;
  }
  const size_t Count = std::min({*Size, File->Chunk, File->Data.size() - File->Position});
  CopyMem(Buffer, File->Data.data() + File->Position, Count);
  File->Position += Count;
  *Size = Count;
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI DoubleSetPosition(EFI_FILE_PROTOCOL *This, UINT64 Position) {
  Of(This)->Position = static_cast<size_t>(Position);
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI DoubleGetInfo(EFI_FILE_PROTOCOL *This, const EFI_GUID *, UINTN *Size, VOID *Buffer) {
  constexpr UINTN Needed = SIZE_OF_EFI_FILE_INFO + sizeof(u"f");
  if (*Size < Needed) {
    *Size = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  EFI_FILE_INFO *Info = static_cast<EFI_FILE_INFO *>(Buffer);
  Info->Size = Needed;
  Info->FileSize = Info->PhysicalSize = Of(This)->Data.size();
  Info->CreateTime = Info->LastAccessTime = Info->ModificationTime = kCreated;
  Info->Attribute = Of(This)->Attribute;
  CopyMem(Info->FileName, u"f", sizeof(u"f"));
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI DoubleSetInfo(EFI_FILE_PROTOCOL *This, const EFI_GUID *, UINTN, const VOID *Buffer) {
  EFI_FILE_INFO Info = {};
  CopyMem(&Info, Buffer, SIZE_OF_EFI_FILE_INFO);
  Of(This)->Written.push_back(Info);
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI DoubleClose(EFI_FILE_PROTOCOL *) { return EFI_SUCCESS; }

DOUBLE_FILE *mListed = nullptr;  // what the OpenFileList double lists, as fs0:\f

EFI_STATUS EFIAPI OpenFileListDouble(CHAR16 *, UINT64, EFI_SHELL_FILE_INFO **FileList) {
  EFI_SHELL_FILE_INFO *Node = static_cast<EFI_SHELL_FILE_INFO *>(AllocateZeroedBuffer(sizeof(EFI_SHELL_FILE_INFO)));
  Node->FullName = static_cast<CHAR16 *>(AllocateBufferCopy(sizeof(u"fs0:\\f"), u"fs0:\\f"));
  Node->FileName = static_cast<CHAR16 *>(AllocateBufferCopy(sizeof(u"f"), u"f"));
  Node->Handle = &mListed->Protocol;
  AppendListEntry(&(*FileList)->Link, &Node->Link);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FailingGetTime(EFI_TIME *, EFI_TIME_CAPABILITIES *) { return EFI_DEVICE_ERROR; }
EFI_STATUS EFIAPI FixedGetTime(EFI_TIME *Time, EFI_TIME_CAPABILITIES *) {
  *Time = kNow;
  return EFI_SUCCESS;
}

bool SameTime(const EFI_TIME &Left, const EFI_TIME &Right) { return CompareMem(&Left, &Right, sizeof(EFI_TIME)) == 0; }

class TypeTouchTest : public LEVEL3_COMMAND_TEST {
 protected:
  void SetUp() override {
    LEVEL3_COMMAND_TEST::SetUp();
    RealOpenFileList = mShellProtocol.OpenFileList;
    mShellProtocol.OpenFileList = OpenFileListDouble;
    RealGetTime = St->RuntimeServices->GetTime;
    St->RuntimeServices->GetTime = FixedGetTime;
    File.Protocol = {};
    File.Protocol.Revision = EFI_FILE_PROTOCOL_REVISION;
    File.Protocol.Close = DoubleClose;
    File.Protocol.Read = DoubleRead;
    File.Protocol.SetPosition = DoubleSetPosition;
    File.Protocol.GetInfo = DoubleGetInfo;
    File.Protocol.SetInfo = DoubleSetInfo;
    mListed = &File;
    Out = NewMemoryFile(TRUE);
    Parameters.StdOut = Out;
  }
  void TearDown() override {
    mShellProtocol.OpenFileList = RealOpenFileList;
    St->RuntimeServices->GetTime = RealGetTime;
    if (Out != nullptr) {
      Out->Close(Out);
    }
    LEVEL3_COMMAND_TEST::TearDown();
  }

  // Runs the handler with the words as arguments; the status, and in Output what it printed
  // since the last run (without the memory file's mark).
  SHELL_STATUS Run(SHELL_RUN_COMMAND Handler, std::vector<std::u16string> Words) {
    File.Written.clear();
    const SHELL_STATUS Status = RunHandler(Handler, Words);
    std::u16string Text(1 << 16, u'\0');
    UINTN Size = Text.size() * sizeof(CHAR16);
    Out->SetPosition(Out, 0);
    Out->Read(Out, &Size, Text.data());
    Text.resize(Size / sizeof(CHAR16));
    Output = Text.substr(Text.rfind(u'\xFEFF', 0) == 0 ? 1 : 0).substr(Seen);
    Seen += Output.size();
    Out->SetPosition(Out, ~0ULL);
    return Status;
  }

  decltype(EFI_SHELL_PROTOCOL::OpenFileList) RealOpenFileList = nullptr;
  EFI_GET_TIME RealGetTime = nullptr;
  EFI_FILE_PROTOCOL *Out = nullptr;  // the command's standard output
  DOUBLE_FILE File;
  std::u16string Output;
  size_t Seen = 0;
};

// Pipes and memory files end reads anywhere: the whole file is printed whatever the reads
// give, a line end split between two reads stays one, and so does a UCS-2 unit.
TEST_F(TypeTouchTest, TypePrintsTheWholeFileWhateverTheReadsGive) {
  const struct {
    std::string Data;
    std::u16string Printed;
  } Files[] = {
    {"a\r\nb\nc\r", u"a\r\nb\r\nc\r\r\n"},
    {std::string("\xFF\xFEx\0\r\0\n\0y\0\n\0\x9B\0z\0!", 17), u"x\r\ny\r\n.z\r\n"},
  };
  for (const auto &Case : Files) {
    for (size_t Chunk : {1, 2, 3, 7, 4096}) {
      File.Data = Case.Data;
      File.Chunk = Chunk;
      EXPECT_EQ(Run(TypeCommandHandler, {u"type", u"f"}), SHELL_SUCCESS);
      EXPECT_EQ(Output, Case.Printed) << "reads of " << Chunk;
    }
  }
}

// A read that fails half-way: what was read is printed, the failure reported after it.
TEST_F(TypeTouchTest, TypeReportsAReadErrorAfterWhatWasRead) {
  File.Data = "hello world";
  File.Chunk = 4;
  File.FailAt = 8;
  EXPECT_EQ(Run(TypeCommandHandler, {u"type", u"f"}), SHELL_INVALID_PARAMETER);
  EXPECT_EQ(Output, u"hello wo\r\ntype: Operation was not successful on 'f'\r\n");
}

// touch sets the modification and last-access times to the clock's, keeps the creation time;
// a read-only file is refused once, a refusal that keeps the command's status; a clock that
// cannot be read changes nothing.
TEST_F(TypeTouchTest, TouchTimesReadOnlyRefusalAndAFailingClock) {
  EXPECT_EQ(Run(TouchCommandHandler, {u"touch", u"f"}), SHELL_SUCCESS);
  ASSERT_EQ(File.Written.size(), 1u);
  EXPECT_TRUE(SameTime(File.Written[0].ModificationTime, kNow));
  EXPECT_TRUE(SameTime(File.Written[0].LastAccessTime, kNow));
  EXPECT_TRUE(SameTime(File.Written[0].CreateTime, kCreated));
  EXPECT_EQ(Output, u"");

  File.Attribute = EFI_FILE_READ_ONLY;
  EXPECT_EQ(Run(TouchCommandHandler, {u"touch", u"f"}), SHELL_SUCCESS);
  EXPECT_TRUE(File.Written.empty());
  EXPECT_EQ(Output, u"touch: Cannot open file - 'fs0:\\f'\r\n");

  File.Attribute = 0;
  St->RuntimeServices->GetTime = FailingGetTime;
  EXPECT_EQ(Run(TouchCommandHandler, {u"touch", u"f"}), SHELL_DEVICE_ERROR);
  EXPECT_TRUE(File.Written.empty());
  EXPECT_EQ(Output, u"touch: gRT->GetTime - Device Error\r\n");
}

}  // namespace
