// Opening, finding and reading files through the shell protocol over a real volume: creation
// with the parent directory and attributes, wildcard lists, the file and directory tests, the
// search along cwd and path, and the line reader on committed fixtures.
#include <Library/MemoryAllocationLib.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "ShellFixture.h"

namespace {

constexpr UINT64 kRead = EFI_FILE_MODE_READ;
constexpr UINT64 kCreate = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE;

class ShellFileTest : public ShellLibTest {
 protected:
  // Opens for reading only, so asking for attributes cannot create the file. EXPECT is used
  // because GoogleTest's ASSERT macros need a function that returns void.
  UINT64 AttributesOf(const CHAR16 *Name) {
    SHELL_FILE_HANDLE File = nullptr;
    EXPECT_EQ(OpenFileWithAttributes(Name, &File, kRead, 0), EFI_SUCCESS);
    EFI_FILE_INFO *Info = GetFileInfoViaTable(File);
    // Without file information the result has all bits set, which fails the callers' comparisons
    // instead of dereferencing null.
    const UINT64 Attributes = Info != nullptr ? Info->Attribute : ~0ull;
    FreeBuffer(Info);
    CloseFileViaTable(&File);
    return Attributes;
  }

  // A failed ASSERT leaves only this helper; the calling test goes on with its next statement.
  void Create(const CHAR16 *Name, UINT64 Attributes) {
    SHELL_FILE_HANDLE File = nullptr;
    ASSERT_EQ(OpenFileWithAttributes(Name, &File, kCreate, Attributes), EFI_SUCCESS);
    CloseFileViaTable(&File);
  }

  // Copies the full names in list order, starting after the head, which is no file. The list stays
  // with the caller, who frees it.
  std::vector<std::u16string> Names(EFI_SHELL_FILE_INFO *List) {
    std::vector<std::u16string> Found;
    for (LIST_LINK *Link = GetFirstNode(&List->Link); !IsListHead(&List->Link, Link);
         Link = GetNodeAfter(&List->Link, Link)) {
      Found.emplace_back(BASE_CR(Link, EFI_SHELL_FILE_INFO, Link)->FullName);
    }
    return Found;
  }

  std::u16string Located(const CHAR16 *Name, bool WithExtensions = false) {
    // Both searches return an allocated string, freed here once copied. Null is turned into a
    // visible marker, since a string must not be built from a null pointer.
    CHAR16 *Found = WithExtensions ? LocateFileOnPathWithExtensions(Name) : LocateFileOnPath(Name);
    if (Found == nullptr) {
      return u"<none>";
    }
    std::u16string Text(Found);
    FreeBuffer(Found);
    return Text;
  }
};

TEST_F(ShellFileTest, CreatingMakesTheParentAndGivesOnlyANewFileItsAttributes) {
  // The directory "sub" does not exist yet; this one call has to make both it and the file.
  Create(u"fs0:\\sub\\new.txt", EFI_FILE_HIDDEN);
  EXPECT_TRUE(HostPathExists("sub/new.txt"));
  EXPECT_EQ(AttributesOf(u"fs0:\\sub\\new.txt"), EFI_FILE_HIDDEN);

  // Opened again for creation, an existing file keeps what it had.
  Create(u"fs0:\\sub\\new.txt", 0);
  // The second call asked for attributes 0, so a hidden bit that is still set shows that the
  // request was not applied to the existing file.
  EXPECT_EQ(AttributesOf(u"fs0:\\sub\\new.txt"), EFI_FILE_HIDDEN);

  // The null device takes none, whatever its case.
  Create(u"Null", EFI_FILE_HIDDEN);
  // Only the hidden bit is tested, so other attributes that the null device reports do not matter.
  EXPECT_EQ(AttributesOf(u"Null") & EFI_FILE_HIDDEN, 0u);

  SHELL_FILE_HANDLE Directory = nullptr;
  ASSERT_EQ(OpenFileWithAttributes(u"made", &Directory, kCreate, EFI_FILE_DIRECTORY), EFI_SUCCESS);
  CloseFileViaTable(&Directory);
  EXPECT_EQ(IsDirectoryPath(u"made"), EFI_SUCCESS);
  EXPECT_EQ(OpenFileWithAttributes(u"missing", &Directory, kRead, 0), EFI_NOT_FOUND);
}

TEST_F(ShellFileTest, WildcardsQuotesAndNoMatch) {
  WriteHostFile("a.txt", "a");
  WriteHostFile("b.txt", "b");
  WriteHostFile("c.log", "c");
  // Quotes around the whole pattern or just a part of it give the same two files: they are not
  // matched as characters, and the star inside them still works as a wildcard.
  for (const CHAR16 *Pattern : {u"*.txt", u"\"*.txt\"", u"\"*\".txt"}) {
    EFI_SHELL_FILE_INFO *List = nullptr;
    ASSERT_EQ(OpenFilesByWildcard(Pattern, kRead, &List), EFI_SUCCESS);
    // The vectors are compared in order, so a.txt has to come before b.txt, each with its mapping
    // in front.
    EXPECT_EQ(Names(List), (std::vector<std::u16string>{u"fs0:\\a.txt", u"fs0:\\b.txt"}));
    EXPECT_EQ(FreeFileInfoList(&List), EFI_SUCCESS);
    EXPECT_EQ(List, nullptr);
  }
  EFI_SHELL_FILE_INFO *List = nullptr;
  EXPECT_EQ(OpenFilesByWildcard(u"*.none", kRead, &List), EFI_NOT_FOUND);
  EXPECT_EQ(List, nullptr);
  EXPECT_EQ(CheckFileExists(u"c.log"), EFI_SUCCESS);
  EXPECT_EQ(CheckFileExists(u"d.log"), EFI_NOT_FOUND);
}

TEST_F(ShellFileTest, FilesDirectoriesAndMappedNames) {
  WriteHostFile("file.txt", "x");
  WriteHostFile("dir/inner.txt", "x");
  // Each row gives a name and the result expected from each of the two tests. No row succeeds in
  // both, and "missing" and "none:" fail in both.
  struct {
    const CHAR16 *Name;
    EFI_STATUS Regular;
    EFI_STATUS Directory;
  } const Cases[] = {
    {u"file.txt", EFI_SUCCESS, EFI_NOT_FOUND},
    {u"dir", EFI_NOT_FOUND, EFI_SUCCESS},
    {u"fs0:\\dir\\inner.txt", EFI_SUCCESS, EFI_NOT_FOUND},
    {u"missing", EFI_NOT_FOUND, EFI_NOT_FOUND},
    // A mapping opens as nothing here, yet names a directory, as does its root.
    {u"blk0:", EFI_NOT_FOUND, EFI_SUCCESS},
    {u"blk0:\\", EFI_NOT_FOUND, EFI_SUCCESS},
    {u"blk0:/", EFI_NOT_FOUND, EFI_SUCCESS},
    // One character after the colon is a file name, not the root.
    {u"blk0:x", EFI_NOT_FOUND, EFI_NOT_FOUND},
    {u"none:", EFI_NOT_FOUND, EFI_NOT_FOUND},
  };
  for (const auto &Case : Cases) {
    // Names the failing row in the output. The conversion is needed because a 16-bit string cannot
    // be streamed into the trace message directly.
    SCOPED_TRACE(testing::PrintToString(std::u16string(Case.Name)));
    EXPECT_EQ(IsRegularFile(Case.Name), Case.Regular);
    EXPECT_EQ(IsDirectoryPath(Case.Name), Case.Directory);
  }
}

TEST_F(ShellFileTest, DeleteTakesTheNameAsItIs) {
  WriteHostFile("a[1].txt", "x");
  WriteHostFile("a1.txt", "x");
  WriteHostFile("xa", "x");
  // Read as a pattern, [1] is a set that matches the character 1, so the call would hit a1.txt
  // instead of the file with brackets in its name.
  DeleteFileIfPresent(u"a[1].txt");
  EXPECT_FALSE(HostPathExists("a[1].txt"));
  EXPECT_TRUE(HostPathExists("a1.txt")) << "a pattern would have matched it";
  DeleteFileIfPresent(u"x*");
  EXPECT_TRUE(HostPathExists("xa"));
  EXPECT_FALSE(HostPathExists("x*")) << "nothing is created";
}

TEST_F(ShellFileTest, SearchAlongTheCurrentDirectoryAndThePath) {
  WriteHostFile("work/here.efi", "x");
  WriteHostFile("bin/tool.efi", "x");
  WriteHostFile("tools/run.nsh", "x");
  WriteHostFile("bin/run.nsh/inside", "x");  // a directory of that name is skipped
  // The cwd variable and the current directory differ on purpose: here.efi lies in work while the
  // current directory is the root, so it is found through the variable.
  Environment()[u"cwd"] = u"fs0:\\work";
  // The path holds an entry that ends in a backslash, an empty entry between the two semicolons,
  // and one without a final backslash.
  Environment()[u"path"] = u"fs0:\\bin\\;;fs0:\\tools";
  SetCurrentDirectory(u"fs0:\\");
  EXPECT_EQ(Located(u"here.efi"), u"fs0:\\work\\here.efi");
  EXPECT_EQ(Located(u"tool.efi"), u"fs0:\\bin\\tool.efi") << "one backslash after an entry that ends in one";
  // The bin entry comes first and does contain run.nsh, but as a directory, so the search goes on
  // to tools.
  EXPECT_EQ(Located(u"\\run.nsh"), u"fs0:\\tools\\run.nsh") << "one backslash after an entry without";
  EXPECT_EQ(Located(u"run"), u"<none>");
  // The result carries the extension as the search appended it, in capitals, although the file was
  // written as run.nsh: the volume ignores case and the name is not read back from it.
  EXPECT_EQ(Located(u"run", true), u"fs0:\\tools\\run.NSH");
  EXPECT_EQ(Located(u"tool", true), u"fs0:\\bin\\tool.EFI");
  EXPECT_EQ(Located(u"absent", true), u"<none>");
}

// ---- Line reader

std::string Fixture(const std::string &Name) {
  // Binary mode keeps carriage returns and zero bytes as they are, which the line end and UCS-2
  // cases depend on. A fixture that cannot be opened yields an empty string and shows up as
  // missing lines in the caller.
  std::ifstream Stream(std::string(LINE_FIXTURES) + "/" + Name, std::ios::binary);
  std::ostringstream Bytes;
  Bytes << Stream.rdbuf();
  return Bytes.str();
}

TEST_F(ShellFileTest, LinesOfEveryEncodingAndLineEnd) {
  // Covers trailing blanks that must be kept, an empty line that must not end the reading, and a
  // character beyond ASCII that is one byte in Latin-1.
  const std::vector<std::u16string> Text = {u"alpha", u"beta  ", u"", u"caf\u00E9", u"last"};
  struct {
    const char *File;
    BOOLEAN Ascii;
    std::vector<std::u16string> Lines;
  } const Cases[] = {
    {"latin1-lf.txt", TRUE, Text},
    {"latin1-crlf.txt", TRUE, Text},
    {"utf16-bom-lf.txt", FALSE, Text},
    {"utf16-bom-crlf.txt", FALSE, Text},
    // Without the mark UCS-2 is read as 8-bit: each line stops at its first zero byte.
    {"utf16-nobom-lf.txt", TRUE, {u"a", u"", u"", u""}},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.File);
    WriteHostFile(Case.File, Fixture(Case.File));
    SHELL_FILE_HANDLE File = nullptr;
    // The name is widened character by character, which is enough for ASCII. The temporary string
    // lives until the call returns, so its c_str() stays valid throughout.
    ASSERT_EQ(OpenFileWithAttributes(std::u16string(Case.File, Case.File + strlen(Case.File)).c_str(), &File,
                                     kRead, 0),
              EFI_SUCCESS);
    // Starts as the opposite of the expected value, so the check after the loop passes only if the
    // reader set the flag itself.
    BOOLEAN Ascii = !Case.Ascii;
    std::vector<std::u16string> Lines;
    for (CHAR16 *Line; (Line = ReadLineAllocated(File, &Ascii)) != nullptr; FreeBuffer(Line)) {
      Lines.emplace_back(Line);
    }
    // In the case without a mark, "alpha" begins with the bytes 61 00, so its line is just "a".
    // The next line begins with the zero byte left over from the line feed 0A 00 and is therefore
    // empty.
    EXPECT_EQ(Lines, Case.Lines);
    EXPECT_EQ(Ascii, Case.Ascii);
    EXPECT_EQ(ReadLineAllocated(File, &Ascii), nullptr) << "the end stays the end";
    CloseFileViaTable(&File);
  }
}

TEST_F(ShellFileTest, AShortBufferGivesTheSizeAndTheSameLineAgain) {
  WriteHostFile("long.txt", Fixture("overlong-lf.txt"));
  SHELL_FILE_HANDLE File = nullptr;
  ASSERT_EQ(OpenFileWithAttributes(u"long.txt", &File, kRead, 0), EFI_SUCCESS);
  BOOLEAN Ascii = FALSE;
  CHAR16 Buffer[400];
  // Sizes are in bytes: 200 is room for 100 characters, while the line needs (300 + 1) * 2 = 602.
  // The buffer itself has 800, so the limit comes from Size alone.
  UINTN Size = 200;
  EXPECT_EQ(ShellFileHandleReadLine(File, Buffer, &Size, FALSE, &Ascii), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 602u);
  // The failed call stored 602 in Size, so it must be reduced again for the second call to fail as
  // well. That call also shows that a failure without truncation puts the file position back to
  // the start of the line.
  Size = 200;
  EXPECT_EQ(ShellFileHandleReadLine(File, Buffer, &Size, FALSE, &Ascii), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 602u) << "the same line again";
  // Exactly the reported size has to be enough, terminator included.
  Size = 602;
  EXPECT_EQ(ShellFileHandleReadLine(File, Buffer, &Size, FALSE, &Ascii), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(Buffer), std::u16string(300, u'x'));

  // Truncation keeps what fitted and goes on after the line.
  ASSERT_EQ(RewindFileViaTable(File), EFI_SUCCESS);
  Size = 200;
  // Truncation still reports the short buffer, but fills it: 200 bytes hold 99 characters and the
  // terminator.
  EXPECT_EQ(ShellFileHandleReadLine(File, Buffer, &Size, TRUE, &Ascii), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(std::u16string(Buffer), std::u16string(99, u'x'));
  Size = sizeof(Buffer);
  EXPECT_EQ(ShellFileHandleReadLine(File, Buffer, &Size, TRUE, &Ascii), EFI_SUCCESS);
  // The 201 characters that did not fit were skipped, so this read starts at the following line.
  EXPECT_EQ(std::u16string(Buffer), u"next");
  CloseFileViaTable(&File);
}

TEST_F(ShellFileTest, AnOddBufferSizeNeverTakesATerminatorBeyondIt) {
  WriteHostFile("abc.txt", "abc\n");
  SHELL_FILE_HANDLE File = nullptr;
  ASSERT_EQ(OpenFileWithAttributes(u"abc.txt", &File, kRead, 0), EFI_SUCCESS);
  BOOLEAN Ascii = TRUE;
  UINT8 Bytes[8];
  // A fill that is not zero makes a stray terminator visible in the bytes past the permitted end.
  std::memset(Bytes, 0xAA, sizeof(Bytes));
  // Seven bytes hold three whole characters, so "ab" and its terminator take bytes 0 to 5. Byte 6
  // is half a character and byte 7 lies outside the size; both must stay untouched.
  UINTN Size = 7;
  EXPECT_EQ(ShellFileHandleReadLine(File, reinterpret_cast<CHAR16 *>(Bytes), &Size, TRUE, &Ascii),
            EFI_BUFFER_TOO_SMALL);
  // The size for the full line: three characters and the terminator, 4 * 2 bytes.
  EXPECT_EQ(Size, 8u);
  EXPECT_EQ(std::u16string(reinterpret_cast<CHAR16 *>(Bytes)), u"ab");
  EXPECT_EQ(Bytes[6], 0xAA);
  EXPECT_EQ(Bytes[7], 0xAA);
  CloseFileViaTable(&File);
}

}  // namespace
