// The shell's file objects, kind by kind: what each member answers, the bytes it keeps or
// hands out and where its position ends; the console adapters over them.  Every test ends
// with no pool left (the fixture), so a Close or Delete that leaks is caught too.
#include <Guid/FileSystemInfo.h>
#include <Library/MemoryAllocationLib.h>

#include <cstring>
#include <string>
#include <vector>

#include "FileHandleWrappers.h"
#include "Platform/Console/Console.h"
#include "Platform/Core/Variable.h"
#include "ShellCoreFixture.h"

// Drives the shell's file objects through the function pointers of EFI_FILE_PROTOCOL, as a caller
// would, and compares what comes back with byte strings built here. Data goes in through Write,
// usually as UCS-2 made by Ucs2, and comes back through ReadAll, which rewinds first; variable
// files are also checked behind their back with VariableValue. The objects share state outside
// themselves: the variable store and its cached list, ShellInfoObject, StdInIsAscii, St->StdErr
// and the pool failure limit. A test that changes one of the last four puts it back itself, while
// the fixture empties the cached list and compares the pool count.
extern "C" const CHAR8 gEfiCallerBaseName[] = "FileHandleWrappersTest";

namespace {

using BYTES = std::vector<UINT8>;

// Copies the code units as they lie in memory and adds no terminator, so u"ab" becomes four bytes.
// A test that needs a terminator or a mark has to put it in the text.
BYTES Ucs2(const std::u16string &Text) {
  BYTES Bytes(Text.size() * 2);
  std::memcpy(Bytes.data(), Text.data(), Bytes.size());
  return Bytes;
}
BYTES Ascii(const std::string &Text) { return BYTES(Text.begin(), Text.end()); }
// The left operand is taken by value, so the copy is grown and returned while the caller's bytes
// stay as they were. BYTES is an alias of a standard type, so ordinary lookup in this namespace
// finds the operator, not its arguments.
BYTES operator+(BYTES A, const BYTES &B) {
  A.insert(A.end(), B.begin(), B.end());
  return A;
}

// Returns the status alone; the size the file object hands back is dropped. Tests that care about
// that count call the member directly.
EFI_STATUS Write(EFI_FILE_PROTOCOL *File, const BYTES &Bytes) {
  UINTN Size = Bytes.size();
  return File->Write(File, &Size, Bytes.data());
}

// Everything from position 0 to the end, in reads of Chunk bytes.
BYTES ReadAll(EFI_FILE_PROTOCOL *File, UINTN Chunk = 7) {
  EXPECT_EQ(File->SetPosition(File, 0), EFI_SUCCESS);
  BYTES All;
  // A successful read of 0 bytes is the end of the file, so no size has to be known beforehand.
  // The default chunk is odd, which splits UCS-2 characters between reads: a mark and u"line\r\n"
  // are 14 bytes and arrive as 7, 7 and 0. The position is left at the end, which some callers
  // build on.
  for (;;) {
    BYTES Piece(Chunk);
    UINTN Size = Chunk;
    EXPECT_EQ(File->Read(File, &Size, Piece.data()), EFI_SUCCESS);
    if (Size == 0) {
      return All;
    }
    // A read may return fewer bytes than asked for, so Size decides how much of Piece is content;
    // the rest is still the zero fill.
    All.insert(All.end(), Piece.begin(), Piece.begin() + Size);
  }
}

UINT64 PositionOf(EFI_FILE_PROTOCOL *File) {
  UINT64 Position = 0;
  EXPECT_EQ(File->GetPosition(File, &Position), EFI_SUCCESS);
  return Position;
}

std::u16string VariableValue(const CHAR16 *Name) {
  CHAR16 Value[256] = {};
  // Offers 510 of the 512 bytes, which leaves the last CHAR16 of the zeroed buffer untouched; the
  // longest value that can be fetched is 255 characters.
  UINTN Size = sizeof(Value) - sizeof(CHAR16);
  if (gRT->GetVariable(Name, &SHELL_VARIABLE_VENDOR_GUID, nullptr, &Size, Value) != EFI_SUCCESS) {
    return u"<none>";
  }
  return std::u16string(Value, Size / 2);
}

class FileObjectTest : public ShellCoreTest {
 protected:
  // The pool baseline is taken after the console has started, so its own allocations are not
  // counted as something a test left behind.
  void SetUp() override {
    ShellCoreTest::SetUp();
    ASSERT_EQ(PlatformConsoleInit({}), EFI_SUCCESS);
    PoolAtStart = PlatformOutstandingAllocations(nullptr).Allocations.size();
  }
  // The order matters. The cached variable list is freed first, because entries made by a test
  // would count as leaks; then the count is compared while the console is still up, as it was when
  // the baseline was taken. After the shutdown the baseline is taken anew, so that it fits the
  // pool the base class finds.
  void TearDown() override {
    FreeEnvList(&gShellEnvList);
    EXPECT_EQ(PlatformOutstandingAllocations(nullptr).Allocations.size(), PoolAtStart) << "pool left behind";
    PlatformConsoleShutdown();
    PoolAtStart = PlatformOutstandingAllocations(nullptr).Allocations.size();
    ShellCoreTest::TearDown();
  }
};

// ---- Memory files -----------------------------------------------------------------------

TEST_F(FileObjectTest, MemoryFileKeepsWhatIsWrittenUcs2WithTheMarkAnd8BitOneByteACharacter) {
  struct CASE {
    const char *Name;
    BOOLEAN Unicode;
    std::vector<BYTES> Writes;
    BYTES Content;    // from position 0
    UINT64 Position;  // after the writes
  };
  // 50,000 characters with the NUL at the very front: code that took the data for a string would
  // stop at length 0 instead of storing 50,000 bytes.
  std::u16string Binary(50000, u'x');
  Binary[0] = 0;
  const BYTES EarlyNul = Ucs2(Binary);
  // A UCS-2 file starts at position 2, behind room for the mark, yet has no content until the
  // first write; "ab" then ends at 2 + 4 = 6. An 8-bit file counts the bytes it stores and not
  // those it was given: six bytes of u"abc" end at 3. Narrowing keeps the low byte, so 0x263A
  // becomes 0x3A. The last case ends at 1 + 49,999 + 4 = 50,004.
  const CASE Cases[] = {
      {"ucs-2, nothing written", TRUE, {}, {}, 2},
      {"ucs-2, one write", TRUE, {Ucs2(u"ab")}, Ucs2(u"\xFEFF" u"ab"), 6},
      {"ucs-2, an odd byte count stays", TRUE, {BYTES{1, 2, 3}}, Ucs2(u"\xFEFF") + BYTES{1, 2, 3}, 5},
      {"8-bit", FALSE, {Ucs2(u"abc")}, Ascii("abc"), 3},
      {"8-bit, two writes", FALSE, {Ucs2(u"ab"), Ucs2(u"cd")}, Ascii("abcd"), 4},
      {"8-bit, high characters keep their low byte", FALSE, {Ucs2(u"\x00E9\x263A")}, BYTES{0xE9, 0x3A}, 2},
      // Binary output through "|a": a NUL early in a large write is one byte like any other.
      {"8-bit, an early NUL", FALSE, {EarlyNul, Ucs2(u"abcd")},
       BYTES{0} + BYTES(49999, 'x') + Ascii("abcd"), 50004},
  };
  for (const CASE &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    EFI_FILE_PROTOCOL *File = NewMemoryFile(Case.Unicode);
    ASSERT_NE(File, nullptr);
    for (const BYTES &Bytes : Case.Writes) {
      EXPECT_EQ(Write(File, Bytes), EFI_SUCCESS);
    }
    // Has to come before ReadAll, which moves the position.
    EXPECT_EQ(PositionOf(File), Case.Position);
    EXPECT_EQ(ReadAll(File), Case.Content);
    EXPECT_EQ(File->Close(File), EFI_SUCCESS);
  }
}

TEST_F(FileObjectTest, MemoryFileMembersAnswerAsAFileDoes) {
  EFI_FILE_PROTOCOL *File = NewMemoryFile(FALSE);
  ASSERT_NE(File, nullptr);
  ASSERT_EQ(Write(File, Ucs2(u"abc")), EFI_SUCCESS);
  // 8-bit content is followed by a zero byte, so it reads as a string.
  BYTES Bytes(5, 0xAA);
  // Asks for five bytes where three are stored: the read succeeds and cuts Size to 3 instead of
  // counting the zero byte behind the content.
  UINTN Size = Bytes.size();
  ASSERT_EQ(File->SetPosition(File, 0), EFI_SUCCESS);
  EXPECT_EQ(File->Read(File, &Size, Bytes.data()), EFI_SUCCESS);
  EXPECT_EQ(Size, 3u);
  EXPECT_EQ(File->SetPosition(File, 3), EFI_SUCCESS);
  // The end itself, 3, is a valid position, but one byte further is refused, so a file cannot get
  // a gap.
  EXPECT_EQ(File->SetPosition(File, 4), EFI_INVALID_PARAMETER);
  // MAX_UINT64 is the protocol's way to ask for the end of the file; it is not taken as an offset
  // that is too large.
  EXPECT_EQ(File->SetPosition(File, MAX_UINT64), EFI_SUCCESS);
  EXPECT_EQ(PositionOf(File), 3u);

  // A write behind the start cuts the content at the end of that write.
  ASSERT_EQ(File->SetPosition(File, 1), EFI_SUCCESS);
  // One character narrows to one byte at offset 1, so the end moves from 3 to 2 and the old "c" is
  // gone.
  ASSERT_EQ(Write(File, Ucs2(u"X")), EFI_SUCCESS);
  EXPECT_EQ(ReadAll(File), Ascii("aX"));

  UINT8 Info[100] = {};
  // Too small on purpose. The failing call puts the needed size into Size, and the next call
  // passes that value straight back. The 88 bytes are the 80 ahead of FileName and its one CHAR16,
  // rounded up to 8-byte alignment.
  Size = 10;
  EXPECT_EQ(File->GetInfo(File, &gEfiFileInfoGuid, &Size, Info), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 88u);
  EXPECT_EQ(File->GetInfo(File, &gEfiFileInfoGuid, &Size, Info), EFI_SUCCESS);
  EXPECT_EQ(reinterpret_cast<EFI_FILE_INFO *>(Info)->FileSize, 2u);
  EXPECT_EQ(reinterpret_cast<EFI_FILE_INFO *>(Info)->FileName[0], 0);
  // Size still holds 88 and the buffer is large enough, so the refusal is about the information
  // type and not about room.
  EXPECT_EQ(File->GetInfo(File, &gEfiFileSystemInfoGuid, &Size, Info), EFI_UNSUPPORTED);
  EFI_FILE_PROTOCOL *Opened = nullptr;
  EXPECT_EQ(File->Open(File, &Opened, u"x", EFI_FILE_MODE_READ, 0), EFI_NOT_FOUND);
  EXPECT_EQ(File->SetInfo(File, &gEfiFileInfoGuid, 88, Info), EFI_UNSUPPORTED);
  EXPECT_EQ(File->Flush(File), EFI_SUCCESS);
  EXPECT_EQ(File->Delete(File), EFI_SUCCESS);  // frees it: the fixture finds no pool left
}

// A pipe fed by many small writes: the buffer doubles, so the writes need few allocations.
// Growing by the write size plus 1024 bytes would need one for every 1 KiB, more than the
// pool allows here.
TEST_F(FileObjectTest, MemoryFileGrowsGeometrically) {
  for (BOOLEAN Unicode : {TRUE, FALSE}) {
    EFI_FILE_PROTOCOL *File = NewMemoryFile(Unicode);
    ASSERT_NE(File, nullptr);
    // Set after the file exists, so the budget of 40 is left to the writes. Doubling needs at most
    // 20 steps to pass 720,000 bytes even from a single byte, whereas a temporary buffer for each
    // write would use the budget up within the first 40 or so lines.
    PlatformFailPoolAfter(40);
    const BYTES Line = Ucs2(u"a line of output\r\n");
    const UINTN Count = 20000;  // 720,000 bytes
    EFI_STATUS Status = EFI_SUCCESS;
    // Stops at the first failure, so that Status still holds it for the check below and is not
    // overwritten by a later write.
    for (UINTN Index = 0; Index < Count && !EFI_ERROR(Status); Index++) {
      Status = Write(File, Line);
    }
    // Lifted before the next turn, whose NewMemoryFile would otherwise draw on a budget already
    // spent.
    PlatformFailPoolAfter(MAX_UINT64);
    EXPECT_EQ(Status, EFI_SUCCESS);
    // A line is 18 characters or 36 bytes, so the UCS-2 file ends at 2 + 720,000 and the 8-bit
    // file at 360,000.
    EXPECT_EQ(PositionOf(File), Unicode ? 2 + Line.size() * Count : Line.size() / 2 * Count);
    EXPECT_EQ(File->Close(File), EFI_SUCCESS);
  }
}

TEST_F(FileObjectTest, MemoryFileWriteThatCannotGrowKeepsTheFileAsItWas) {
  EFI_FILE_PROTOCOL *File = NewMemoryFile(TRUE);
  ASSERT_NE(File, nullptr);
  ASSERT_EQ(Write(File, Ucs2(u"ab")), EFI_SUCCESS);
  // With no allocation allowed, the 5,000-byte write below must fail if it needs a larger buffer.
  // The file has to get the new buffer before it changes its content or end, or the read
  // afterwards would show a damaged file.
  PlatformFailPoolAfter(0);
  EXPECT_EQ(Write(File, BYTES(5000, 'x')), EFI_OUT_OF_RESOURCES);
  PlatformFailPoolAfter(MAX_UINT64);
  EXPECT_EQ(ReadAll(File), Ucs2(u"\xFEFF" u"ab"));
  EXPECT_EQ(File->Close(File), EFI_SUCCESS);
}

// ---- Variable files ---------------------------------------------------------------------

TEST_F(FileObjectTest, VariableFileAppendsAndTidiesOneLineEndOnClose) {
  struct CASE {
    const CHAR16 *Name;
    std::vector<std::u16string> Writes;
    std::u16string Stored;  // after Close
  };
  // Close drops one "\r\n" from the end of the whole value, not from each write: "hello" and its
  // line end arrive separately and are still tidied, while of two line ends one stays.
  const CASE Cases[] = {
      {u"two", {u"a", u"b"}, u"ab"},
      {u"line", {u"hello", u"\r\n"}, u"hello"},
      {u"twolines", {u"x\r\n\r\n"}, u"x\r\n"},
      {u"single", {u"\n"}, u"\n"},  // one character is left alone
  };
  for (const CASE &Case : Cases) {
    SCOPED_TRACE(std::string(Case.Name, Case.Name + std::char_traits<CHAR16>::length(Case.Name)));
    EFI_FILE_PROTOCOL *File = NewVariableFile(Case.Name);
    ASSERT_NE(File, nullptr);
    for (const std::u16string &Text : Case.Writes) {
      EXPECT_EQ(Write(File, Ucs2(Text)), EFI_SUCCESS);
    }
    // The value is compared after Close because that is when the line end is removed; before it
    // the store may still hold the longer text.
    EXPECT_EQ(File->Close(File), EFI_SUCCESS);
    EXPECT_EQ(VariableValue(Case.Name), Case.Stored);
    UINT32 Attributes = 0;
    // A size of 0 with no buffer fetches the attributes without the data. They are checked after
    // Close, since a tidied value that is stored again must stay a volatile variable.
    UINTN Size = 0;
    EXPECT_EQ(gRT->GetVariable(Case.Name, &SHELL_VARIABLE_VENDOR_GUID, &Attributes, &Size, nullptr),
              EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(Attributes, SHELL_VOLATILE_ATTRIBUTES);
  }
}

// Reads move through the value, so a reader that reads until 0 bytes ends, and a text-in
// adapter sees the value's characters.
TEST_F(FileObjectTest, VariableFileReadsFromItsPositionAndAsksForTheSizeWithZeroBytes) {
  ASSERT_EQ(SetEnvInternal(u"v", u"hello", TRUE), EFI_SUCCESS);
  EFI_FILE_PROTOCOL *File = NewVariableFile(u"v");
  ASSERT_NE(File, nullptr);
  // A read of zero bytes is a question here, not an end of file: it fails with the needed size, 10
  // bytes for five characters, and must not move the position.
  UINTN Size = 0;
  EXPECT_EQ(File->Read(File, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 10u);
  // Chunks of 4 give reads of 4, 4, 2 and then 0 bytes. If Read always began at the start of the
  // value, this would never end.
  EXPECT_EQ(ReadAll(File, 4), Ucs2(u"hello"));
  EXPECT_EQ(PositionOf(File), 10u);
  EXPECT_EQ(File->SetPosition(File, 11), EFI_INVALID_PARAMETER);

  // Byte 4 is behind "he". The adapter begins wherever the file stands, so the keys are the
  // remaining three characters.
  ASSERT_EQ(File->SetPosition(File, 4), EFI_SUCCESS);
  EFI_HANDLE Handle = nullptr;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *TextIn = NewFileTextIn(File, &Handle);
  ASSERT_NE(TextIn, nullptr);
  std::u16string Keys;
  for (EFI_INPUT_KEY Key; TextIn->ReadKeyStroke(TextIn, &Key) == EFI_SUCCESS;) {
    Keys += Key.UnicodeChar;
  }
  EXPECT_EQ(Keys, u"llo");
  // Freeing the adapter leaves the file open; it is closed on its own afterwards.
  EXPECT_EQ(FreeFileTextIn(TextIn), EFI_SUCCESS);
  EXPECT_EQ(File->Close(File), EFI_SUCCESS);
  EXPECT_EQ(VariableValue(u"v"), u"hello");  // reading changed nothing
}

TEST_F(FileObjectTest, VariableFileDeleteRemovesStoreAndListEntry) {
  ASSERT_EQ(SetEnvInternal(u"gone", u"value", TRUE), EFI_SUCCESS);
  EFI_FILE_PROTOCOL *File = NewVariableFile(u"gone");
  ASSERT_NE(File, nullptr);
  EXPECT_EQ(File->Delete(File), EFI_SUCCESS);
  EXPECT_EQ(VariableValue(u"gone"), u"<none>");
  // DropEnvFromList would itself remove an entry it finds, so its answer tells whether Delete had
  // already done so. Looking at the store alone would miss a stale entry in the list.
  EXPECT_EQ(DropEnvFromList(u"gone"), EFI_NOT_FOUND) << "the list still holds the deleted variable";
}

TEST_F(FileObjectTest, VariableFileRefusesToWriteReadOnlyNames) {
  for (const CHAR16 *Name : {u"cwd", u"LastError", u"uefiversion"}) {
    EFI_FILE_PROTOCOL *File = NewVariableFile(Name);
    ASSERT_NE(File, nullptr);
    EXPECT_EQ(Write(File, Ucs2(u"x")), EFI_WRITE_PROTECTED);
    EXPECT_EQ(File->Close(File), EFI_SUCCESS);
    EXPECT_EQ(VariableValue(Name), u"<none>");
  }
  // The value is set underneath the file object, whose refusal covers its own Write and Delete.
  ASSERT_EQ(SetEnvInternal(u"cwd", u"fs0:\\", TRUE), EFI_SUCCESS);
  EFI_FILE_PROTOCOL *File = NewVariableFile(u"cwd");
  ASSERT_NE(File, nullptr);
  // A warning status is not an error to EFI_ERROR, hence the comparison with the exact value. No
  // Close follows, so the object has to be freed even though the variable stays; the fixture's
  // pool count would show it otherwise.
  EXPECT_EQ(File->Delete(File), EFI_WARN_DELETE_FAILURE);
  EXPECT_EQ(VariableValue(u"cwd"), u"fs0:\\");
  EXPECT_EQ(NewVariableFile(nullptr), nullptr);
}

TEST_F(FileObjectTest, VariableFileWriteTheStoreRefusesLeavesNoListEntry) {
  EFI_FILE_PROTOCOL *File = NewVariableFile(u"full");
  ASSERT_NE(File, nullptr);
  // Makes the store itself refuse, and is switched off again before the checks. A list entry
  // without a stored variable would make the shell report a value that does not exist.
  PlatformSetVariableStoreFull(true);
  EXPECT_NE(Write(File, Ucs2(u"data")), EFI_SUCCESS);
  PlatformSetVariableStoreFull(false);
  EXPECT_EQ(DropEnvFromList(u"full"), EFI_NOT_FOUND);
  EXPECT_EQ(File->Close(File), EFI_SUCCESS);
}

// ---- Wrapped files ----------------------------------------------------------------------

TEST_F(FileObjectTest, WrappedFileShowsEightBitTextAsUcs2) {
  // The real file: a UCS-2 memory file keeps bytes as they come; its mark is passed over.
  EFI_FILE_PROTOCOL *Real = NewMemoryFile(TRUE);
  ASSERT_NE(Real, nullptr);
  ASSERT_EQ(Write(Real, Ascii("abc")), EFI_SUCCESS);
  // Steps over the two-byte mark, which the wrapper would otherwise hand out as two 8-bit
  // characters.
  ASSERT_EQ(Real->SetPosition(Real, 2), EFI_SUCCESS);
  EFI_FILE_PROTOCOL *File = NewWrappedFile(Real);
  ASSERT_NE(File, nullptr);

  struct STEP {
    UINTN Size;
    EFI_STATUS Status;
    std::u16string Text;
  };
  // Sizes are counted in UCS-2 bytes on the caller's side: a request for 4 takes two bytes from
  // the real file and returns 4. The second takes the one byte left and returns 2, and the third
  // returns success with 0, the usual end of file.
  for (const STEP &Step : {STEP{4, EFI_SUCCESS, u"ab"}, STEP{4, EFI_SUCCESS, u"c"}, STEP{4, EFI_SUCCESS, u""}}) {
    CHAR16 Text[4] = {};
    UINTN Size = Step.Size;
    EXPECT_EQ(File->Read(File, &Size, Text), Step.Status);
    EXPECT_EQ(Size, Step.Text.size() * 2);
    EXPECT_EQ(std::u16string(Text, Size / 2), Step.Text);
  }
  // A write narrows exactly the characters given: no terminator is looked for.
  auto *Unterminated = static_cast<CHAR16 *>(AllocateBuffer(4));
  std::memcpy(Unterminated, u"hi", 4);
  UINTN Size = 4;
  EXPECT_EQ(File->Write(File, &Size, Unterminated), EFI_SUCCESS);
  FreeBuffer(Unterminated);
  // The position is that of the real file: 2 for the mark, 3 for "abc" and 2 for the narrowed
  // "hi".
  EXPECT_EQ(PositionOf(File), 7u);
  EXPECT_EQ(ReadAll(Real), Ucs2(u"\xFEFF") + Ascii("abchi"));

  // A zero byte is no text.
  ASSERT_EQ(Write(Real, BYTES{0}), EFI_SUCCESS);
  // ReadAll left the real file at its end, 7, so the zero byte was stored there. The wrapper is
  // moved back onto it.
  ASSERT_EQ(File->SetPosition(File, 7), EFI_SUCCESS);
  CHAR16 Text[2];
  Size = sizeof(Text);
  EXPECT_EQ(File->Read(File, &Size, Text), EFI_UNSUPPORTED);
  EXPECT_EQ(File->Close(File), EFI_SUCCESS);  // closes the memory file too
}

// ---- Standard streams and the nul file --------------------------------------------------

TEST_F(FileObjectTest, StandardStreamsWriteExactlyTheBytesGiven) {
  // Exactly six bytes of pool: a writer that looked for a terminator would read past them.
  auto *Text = static_cast<CHAR16 *>(AllocateBuffer(6));
  std::memcpy(Text, u"\xFEFF" u"ok", 6);
  UINTN Size = 6;
  EXPECT_EQ(StdOutFile.Write(&StdOutFile, &Size, Text), EFI_SUCCESS);
  EXPECT_EQ(Size, 6u);
  std::memcpy(Text, u"e\0r", 6);  // a NUL inside is skipped, the rest still printed
  EXPECT_EQ(StdOutFile.Write(&StdOutFile, &Size, Text), EFI_SUCCESS);
  // Two writes of six bytes gave "ok" and "er": neither the mark nor the embedded NUL reached the
  // console.
  EXPECT_EQ(PlatformConsoleTranscript(), "oker");

  ShellInfoObject.ShellInitSettings.Bits.NoConsoleOut = 1;
  EXPECT_EQ(StdOutFile.Write(&StdOutFile, &Size, Text), EFI_UNSUPPORTED);
  ShellInfoObject.ShellInitSettings.Bits.NoConsoleOut = 0;

  // Standard error goes to the system table's StdErr, the mark included; here a memory file.
  EFI_FILE_PROTOCOL *Errors = NewMemoryFile(TRUE);
  ASSERT_NE(Errors, nullptr);
  EFI_HANDLE Handle = nullptr;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Saved = St->StdErr;
  // The adapter gets the stream it replaces, which it can ask about modes, and Saved keeps it for
  // the way back.
  St->StdErr = NewFileTextOut(Errors, &Handle, Saved);
  ASSERT_NE(St->StdErr, nullptr);
  std::memcpy(Text, u"\xFEFF" u"no", 6);
  EXPECT_EQ(StdErrFile.Write(&StdErrFile, &Size, Text), EFI_SUCCESS);
  // Must come before the restore, because St->StdErr is the only pointer to the adapter kept here.
  EXPECT_EQ(FreeFileTextOut(St->StdErr), EFI_SUCCESS);
  St->StdErr = Saved;
  // Two marks: the first is the memory file's own, put ahead of its first content, the second is
  // the one in the text, passed on unchanged.
  EXPECT_EQ(ReadAll(Errors), Ucs2(u"\xFEFF\xFEFF" u"no"));
  EXPECT_EQ(Errors->Close(Errors), EFI_SUCCESS);
  FreeBuffer(Text);
}

TEST_F(FileObjectTest, StaticObjectsAnswerByTheirTable) {
  struct CASE {
    EFI_FILE_PROTOCOL *File;
    EFI_STATUS Read;
    EFI_STATUS Write;
  };
  ShellInfoObject.ShellInitSettings.Bits.NoConsoleOut = 1;  // keep the console quiet
  for (const CASE &Case : {CASE{&NulFile, EFI_SUCCESS, EFI_SUCCESS}, CASE{&StdOutFile, EFI_UNSUPPORTED, EFI_UNSUPPORTED},
                           CASE{&StdInFile, EFI_UNSUPPORTED, EFI_UNSUPPORTED}}) {
    EFI_FILE_PROTOCOL *File = Case.File;
    UINT8 Buffer[8] = {'x', 0};
    UINTN Size = sizeof(Buffer);
    if (File != &StdInFile) {  // its read is the line editor's
      EXPECT_EQ(File->Read(File, &Size, Buffer), Case.Read);
    }
    // The nul file reads as an empty file, success with 0 bytes; the size on the failing reads is
    // left open.
    if (Case.Read == EFI_SUCCESS) {
      EXPECT_EQ(Size, 0u);
    }
    Size = 2;
    // The same status has two reasons: standard output refuses because console output is switched
    // off above, standard input because it cannot be written at all.
    EXPECT_EQ(File->Write(File, &Size, Buffer), Case.Write);
    EFI_FILE_PROTOCOL *Opened = nullptr;
    EXPECT_EQ(File->Open(File, &Opened, u"x", EFI_FILE_MODE_READ, 0), EFI_NOT_FOUND);
    UINT64 Position = 0;
    EXPECT_EQ(File->GetPosition(File, &Position), EFI_UNSUPPORTED);
    EXPECT_EQ(File->SetPosition(File, 0), EFI_UNSUPPORTED);
    EXPECT_EQ(File->GetInfo(File, &gEfiFileInfoGuid, &Size, Buffer), EFI_UNSUPPORTED);
    // These objects are static, so Close and Delete succeed without giving anything up; the lines
    // below go on using the same object.
    EXPECT_EQ(File->Close(File), EFI_SUCCESS);
    EXPECT_EQ(File->Delete(File), EFI_SUCCESS);
    EXPECT_EQ(File->Flush(File), EFI_SUCCESS);
    EXPECT_EQ(File->Revision, EFI_FILE_PROTOCOL_REVISION);
  }
  ShellInfoObject.ShellInitSettings.Bits.NoConsoleOut = 0;
}

// ---- Adapters ---------------------------------------------------------------------------

TEST_F(FileObjectTest, TextInAdapterGivesOneKeyPerCharacterThenNotReady) {
  struct CASE {
    const char *Name;
    BOOLEAN Unicode;  // of the memory file; 8-bit ones are read through a wrapper
    std::u16string Content;
    std::u16string Keys;
  };
  const CASE Cases[] = {
      {"empty", TRUE, u"", u""},
      {"ucs-2 after the mark", TRUE, u"ab", u"ab"},
      {"8-bit", FALSE, u"xyz", u"xyz"},
  };
  for (const CASE &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    EFI_FILE_PROTOCOL *Memory = NewMemoryFile(Case.Unicode);
    ASSERT_NE(Memory, nullptr);
    if (!Case.Content.empty()) {
      ASSERT_EQ(Write(Memory, Ucs2(Case.Content)), EFI_SUCCESS);
    }
    // An empty UCS-2 file holds no mark yet, so 0 is the place to start there; with content the
    // text begins at 2.
    ASSERT_EQ(Memory->SetPosition(Memory, Case.Unicode && !Case.Content.empty() ? 2 : 0), EFI_SUCCESS);
    EFI_FILE_PROTOCOL *File = Case.Unicode ? Memory : NewWrappedFile(Memory);
    // A global that must agree with the kind of file being read; it is reset at the end of each
    // turn so that the next case does not inherit it.
    StdInIsAscii = !Case.Unicode;
    EFI_HANDLE Handle = nullptr;
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL *TextIn = NewFileTextIn(File, &Handle);
    ASSERT_NE(TextIn, nullptr);
    ASSERT_NE(Handle, nullptr);
    UINTN Index = 0;
    EXPECT_EQ(St->BootServices->WaitForEvent(1, &TextIn->WaitForKey, &Index), EFI_SUCCESS);  // never blocks
    std::u16string Keys;
    EFI_INPUT_KEY Key;
    while (TextIn->ReadKeyStroke(TextIn, &Key) == EFI_SUCCESS) {
      EXPECT_EQ(Key.ScanCode, 0);
      Keys += Key.UnicodeChar;
    }
    // Asked again after the loop has met the end: running out of characters is a lasting state,
    // not a single answer.
    EXPECT_EQ(TextIn->ReadKeyStroke(TextIn, &Key), EFI_NOT_READY);
    EXPECT_EQ(TextIn->ReadKeyStroke(TextIn, nullptr), EFI_INVALID_PARAMETER);
    EXPECT_EQ(Keys, Case.Keys);
    EXPECT_EQ(FreeFileTextIn(TextIn), EFI_SUCCESS);
    EXPECT_EQ(File->Close(File), EFI_SUCCESS);
    StdInIsAscii = FALSE;
  }
  EFI_HANDLE Handle = nullptr;
  EXPECT_EQ(NewFileTextIn(&NulFile, nullptr), nullptr);
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *Nothing = NewFileTextIn(&NulFile, &Handle);
  ASSERT_NE(Nothing, nullptr);
  EFI_INPUT_KEY Key;
  // The nul file's read succeeds with 0 bytes, which the adapter has to turn into "no key" and not
  // into a key made of an unset buffer.
  EXPECT_EQ(Nothing->ReadKeyStroke(Nothing, &Key), EFI_NOT_READY);
  EXPECT_EQ(FreeFileTextIn(Nothing), EFI_SUCCESS);
  EXPECT_EQ(FreeFileTextIn(nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(FileObjectTest, TextOutAdapterWritesTheStringAndAsksTheReplacedConsoleForModes) {
  EFI_FILE_PROTOCOL *File = NewMemoryFile(TRUE);
  ASSERT_NE(File, nullptr);
  EFI_HANDLE Handle = nullptr;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *TextOut = NewFileTextOut(File, &Handle, St->ConOut);
  ASSERT_NE(TextOut, nullptr);
  ASSERT_NE(Handle, nullptr);
  EXPECT_NE(Handle, St->ConsoleOutHandle) << "the adapter needs a handle of its own";
  // The adapter starts from the replaced console's mode data but keeps its own structure, so
  // changes made through it do not show up on the real console.
  EXPECT_EQ(TextOut->Mode->MaxMode, St->ConOut->Mode->MaxMode);
  EXPECT_NE(TextOut->Mode, St->ConOut->Mode);
  EXPECT_EQ(TextOut->OutputString(TextOut, u"line\r\n"), EFI_SUCCESS);
  UINTN Columns = 0;
  UINTN Rows = 0;
  EXPECT_EQ(TextOut->QueryMode(TextOut, 0, &Columns, &Rows), EFI_SUCCESS);
  EXPECT_EQ(Columns, 80u);
  // The file has no screen to switch, so SetMode is refused, while attribute and clear requests
  // are accepted. Neither may leave anything in the file, which is why the content is compared
  // after them.
  EXPECT_EQ(TextOut->SetMode(TextOut, 0), EFI_UNSUPPORTED);
  EXPECT_EQ(TextOut->SetAttribute(TextOut, 0x0F), EFI_SUCCESS);
  EXPECT_EQ(TextOut->ClearScreen(TextOut), EFI_SUCCESS);
  EXPECT_EQ(FreeFileTextOut(TextOut), EFI_SUCCESS);
  EXPECT_EQ(ReadAll(File), Ucs2(u"\xFEFF" u"line\r\n"));
  EXPECT_EQ(File->Close(File), EFI_SUCCESS);
  EXPECT_EQ(NewFileTextOut(nullptr, &Handle, St->ConOut), nullptr);
  EXPECT_EQ(FreeFileTextOut(nullptr), EFI_INVALID_PARAMETER);
}

}  // namespace
