// Command lines through the real splitter and redirection set-up, over the shell protocol and
// a FAT volume made by mkfs.fat and mtools: the arguments the command sees, where each stream
// goes, the bytes of the files afterwards (read back with mtools and od), the variables, the
// status and the message.
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Protocol/HiiConfigRouting.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Platform/TestSupport/HostTool.h"
#include "FileHandleWrappers.h"
#include "Platform/Collation/Collation.h"
#include "Platform/Console/Console.h"
#include "Platform/Core/Image.h"
#include "Platform/Core/PlatformLib.h"
#include "Platform/Hii/Hii.h"
#include "Platform/Storage/Storage.h"
#include "ShellCoreFixture.h"
#include "ShellParametersProtocol.h"
#include "ShellProtocol.h"
#include "ShellStrings.h"

extern "C" const CHAR8 gEfiCallerBaseName[] = "ShellParametersProtocolTest";

namespace {

std::string Narrow(const std::u16string &Wide) { return std::string(Wide.begin(), Wide.end()); }

// "ff fe 6f 00" for those bytes.
std::string Hex(const std::string &Bytes) {
  std::string Text;
  char Byte[4];
  for (unsigned char Char : Bytes) {
    std::snprintf(Byte, sizeof(Byte), Text.empty() ? "%02x" : " %02x", Char);
    Text += Byte;
  }
  return Text;
}

std::string Ucs2(const std::u16string &Text) { return std::string(reinterpret_cast<const char *>(Text.data()), Text.size() * 2); }
const std::string kMark = "\xff\xfe";

EFI_HII_CONFIG_ROUTING_PROTOCOL mRouting = {};

class RedirectionTest : public ShellCoreTest {
 protected:
  void SetUp() override {
    ShellCoreTest::SetUp();
    if (RunTool("which mkfs.fat mcopy od >/dev/null") != 0) {
      GTEST_SKIP() << "mkfs.fat, mtools or od missing";
    }
    ASSERT_EQ(PlatformConsoleInit({}), EFI_SUCCESS);
    EFI_HANDLE Collation = nullptr;
    ASSERT_EQ(PlatformInstallCollation(&Collation), EFI_SUCCESS);
    Image = PlatformFirmwareImageHandle();
    UefiBootServicesTableLibConstructor(Image, St);
    ASSERT_EQ(PlatformInstallHii(), EFI_SUCCESS);
    EFI_HANDLE RoutingHandle = nullptr;  // located by the HII services, never called here
    ASSERT_EQ(gBS->InstallProtocolInterface(&RoutingHandle, &gEfiHiiConfigRoutingProtocolGuid, EFI_NATIVE_INTERFACE,
                                            &mRouting),
              EFI_SUCCESS);
    UefiHiiServicesLibConstructor(Image, St);
    ShellInfoObject.CoreHiiHandle = HiiRegisterPackageList(&gShellCoreStringPackageGuid, Image, ShellStrings, nullptr);
    ASSERT_NE(ShellInfoObject.CoreHiiHandle, nullptr);
    ASSERT_EQ(ShellCommandLibConstructor(Image, St), EFI_SUCCESS);
    ASSERT_EQ(InstallShellProtocol(Image), EFI_SUCCESS);
    ASSERT_EQ(BindShellLibrary(Image), EFI_SUCCESS);  // the library's file table
    ASSERT_EQ(gShellProtocol, &mShellProtocol);

    char Template[] = "/tmp/streams-fat-XXXXXX";
    const int Fd = mkstemp(Template);
    ASSERT_GE(Fd, 0);
    close(Fd);
    std::remove(Template);
    ImagePath = Template;
    ASSERT_EQ(RunTool("mkfs.fat -C " + ImagePath + " 2048 >/dev/null"), 0);
    BaseMark = PlatformOutstandingAllocations(nullptr).Allocations.size();
  }
  void TearDown() override {
    if (ImagePath.empty()) {
      ShellCoreTest::TearDown();
      return;
    }
    if (Console != nullptr) {
      EXPECT_EQ(Console->Close(Console), EFI_SUCCESS);
    }
    ShellCommandLibDestructor(Image, St);
    EXPECT_EQ(ReleaseShellLibrary(Image), EFI_SUCCESS);
    EXPECT_EQ(UninstallShellProtocol(Image), EFI_SUCCESS);
    gShellProtocol = nullptr;
    gShellParameters = nullptr;
    HiiUnregisterPackageList(ShellInfoObject.CoreHiiHandle);
    StorageShutdown();
    FreeEnvList(&gShellEnvList);
    FreeRecordedBuffers(&ShellInfoObject.ReturnedBuffers);
    EXPECT_EQ(PlatformOutstandingAllocations(nullptr).Allocations.size(), BaseMark) << "pool left behind";
    PlatformConsoleShutdown();
    PoolAtStart = PlatformOutstandingAllocations(nullptr).Allocations.size();
    ShellCoreTest::TearDown();
    std::remove(ImagePath.c_str());
  }

  void PutFile(const std::string &Name, const std::string &Bytes) {
    const std::string Host = ImagePath + ".put";
    FILE *File = std::fopen(Host.c_str(), "wb");
    ASSERT_NE(File, nullptr);
    std::fwrite(Bytes.data(), 1, Bytes.size(), File);
    std::fclose(File);
    ASSERT_EQ(RunTool("mcopy -o -i " + ImagePath + " " + Host + " '::/" + Name + "'"), 0) << Name;
    std::remove(Host.c_str());
  }
  // The file's bytes as od prints them, "<none>" when mtools finds no such file.
  std::string FileBytes(const std::string &Name) {
    std::string Output;
    if (RunTool("mcopy -n -i " + ImagePath + " '::/" + Name + "' - >/dev/null") != 0) {
      return "<none>";
    }
    RunTool("mcopy -n -i " + ImagePath + " '::/" + Name + "' - | od -An -v -tx1", &Output);
    std::string Joined;
    for (size_t Start = Output.find_first_not_of(" \n"); Start != std::string::npos;
         Start = Output.find_first_not_of(" \n", Start)) {
      const size_t End = Output.find_first_of(" \n", Start);
      Joined += Joined.empty() ? "" : " ";
      Joined += Output.substr(Start, End - Start);
      Start = End;
    }
    return Joined;
  }

  // The files every case starts from.
  void MakeFixtures() {
    PutFile("ucs.txt", kMark + Ucs2(u"x"));
    PutFile("ascii.txt", "x");
    PutFile("empty.txt", "");
    PutFile("in.txt", kMark + Ucs2(u"hi"));
    PutFile("in8.txt", "hi");
  }

  // Attaches the volume as fs0: (the current drive) with a fresh console stream to capture
  // what the command line prints.
  void Attach() {
    ASSERT_EQ(StorageInstallDrivers(), EFI_SUCCESS);
    EFI_HANDLE Disk = StorageAttachDiskImage(ImagePath.c_str());
    ASSERT_NE(Disk, nullptr);
    ASSERT_EQ(gBS->ConnectController(Disk, nullptr, nullptr, TRUE), EFI_SUCCESS);
    UINTN Count = 0;
    EFI_HANDLE *Handles = nullptr;
    ASSERT_EQ(gBS->LocateHandleBuffer(ByProtocol, &gEfiSimpleFileSystemProtocolGuid, nullptr, &Count, &Handles),
              EFI_SUCCESS);
    ASSERT_EQ(Count, 1u);
    const EFI_HANDLE Volume = Handles[0];
    FreeBuffer(Handles);
    ASSERT_EQ(AddMapping(u"fs0:", GetHandleDevicePath(Volume), FALSE), EFI_SUCCESS);
    ASSERT_EQ(mShellProtocol.SetCurDir(nullptr, u"fs0:\\"), EFI_SUCCESS);
    FreeRecordedBuffers(&ShellInfoObject.ReturnedBuffers);
    PoolMark = PlatformOutstandingAllocations(nullptr).Allocations.size();
    Console = NewMemoryFile(TRUE);
    ASSERT_NE(Console, nullptr);
    Parameters = {nullptr, 0, &StdInFile, Console, &StdErrFile};
    gShellParameters = &Parameters;
  }

  // What was printed on the console stream since the last call.
  std::u16string Printed() {
    UINT64 End = 0;
    EXPECT_EQ(Console->GetPosition(Console, &End), EFI_SUCCESS);
    if (End <= Printed_) {
      return u"";  // nothing written: the position stands behind the mark of an empty file
    }
    std::u16string Text((End - Printed_) / 2, u'\0');
    EXPECT_EQ(Console->SetPosition(Console, Printed_), EFI_SUCCESS);
    UINTN Size = End - Printed_;
    EXPECT_EQ(Console->Read(Console, &Size, Text.data()), EFI_SUCCESS);
    Printed_ = End;
    return Text;
  }

  std::u16string Variable(const CHAR16 *Name) {
    CHAR16 Value[128] = {};
    UINTN Size = sizeof(Value) - 2;
    return gRT->GetVariable(Name, &SHELL_VARIABLE_VENDOR_GUID, nullptr, &Size, Value) == EFI_SUCCESS
               ? std::u16string(Value, Size / 2)
               : u"<none>";
  }

  EFI_HANDLE Image = nullptr;
  std::string ImagePath;
  EFI_FILE_PROTOCOL *Console = nullptr;
  UINT64 Printed_ = 2;  // behind the mark
  EFI_SHELL_PARAMETERS_PROTOCOL Parameters = {};
  UINTN BaseMark = 0;  // pool in use once the platform is up
  UINTN PoolMark = 0;  // once the volume is attached, before the console stream
};

bool TableCrcIsGood(const EFI_SYSTEM_TABLE *St) {
  std::vector<UINT8> Copy(reinterpret_cast<const UINT8 *>(St), reinterpret_cast<const UINT8 *>(St) + St->Hdr.HeaderSize);
  reinterpret_cast<EFI_TABLE_HEADER *>(Copy.data())->CRC32 = 0;
  return PlatformCrc32(Copy.data(), Copy.size()) == St->Hdr.CRC32;
}

const std::u16string kUnable = u"Unable to redirect file.\r\n";
const std::u16string kRedundant = u"Redundant redirection specified.\r\n";

struct LINE_CASE {
  const CHAR16 *Line;
  EFI_STATUS Status;
  std::u16string Message = {};  // printed by the set-up
  const char *Argv = "";        // the arguments of what is left, joined by '|'
  // The command then writes "out\r\n" to standard output and "err\r\n" to standard error
  // (through the system table's consoles) and reads its standard input: Input is what it got.
  std::u16string Input = {};
  std::vector<std::pair<std::string, std::string>> After = {};  // file name and od bytes, or "<none>"
  std::vector<std::pair<const CHAR16 *, std::u16string>> Variables = {};  // after the restore
};

TEST_F(RedirectionTest, CommandLinesOpenTheirStreamsAsTheOperatorsSay) {
  const std::string Out16 = Hex(kMark + Ucs2(u"out\r\n"));
  const std::string Err16 = Hex(kMark + Ucs2(u"err\r\n"));
  const std::string Out8 = Hex("out\r\n");
  const std::string Err8 = Hex("err\r\n");
  const LINE_CASE Cases[] = {
      // Output to files: UCS-2 with the mark, or 8-bit; a new file or one emptied first.
      {u"echo hi > o1.txt", EFI_SUCCESS, u"", "echo|hi", u"", {{"o1.txt", Out16}}},
      {u"echo hi 1> ucs.txt", EFI_SUCCESS, u"", "echo|hi", u"", {{"ucs.txt", Out16}}},
      {u"echo hi >a o3.txt", EFI_SUCCESS, u"", "echo|hi", u"", {{"o3.txt", Out8}}},
      {u"echo hi 1>a ucs.txt", EFI_SUCCESS, u"", "echo|hi", u"", {{"ucs.txt", Out8}}},
      // Appending keeps the kind of text the file has; a missing or empty file takes either.
      {u"echo hi >> ucs.txt", EFI_SUCCESS, u"", "echo|hi", u"", {{"ucs.txt", Hex(kMark + Ucs2(u"xout\r\n"))}}},
      {u"echo hi 1>> ucs.txt", EFI_SUCCESS, u"", "echo|hi", u"", {{"ucs.txt", Hex(kMark + Ucs2(u"xout\r\n"))}}},
      {u"echo hi >>a ascii.txt", EFI_SUCCESS, u"", "echo|hi", u"", {{"ascii.txt", Hex("xout\r\n")}}},
      {u"echo hi 1>>a ascii.txt", EFI_SUCCESS, u"", "echo|hi", u"", {{"ascii.txt", Hex("xout\r\n")}}},
      {u"echo hi >> new.txt", EFI_SUCCESS, u"", "echo|hi", u"", {{"new.txt", Out16}}},
      {u"echo hi >> empty.txt", EFI_SUCCESS, u"", "echo|hi", u"", {{"empty.txt", Out16}}},
      {u"echo hi >>a empty.txt", EFI_SUCCESS, u"", "echo|hi", u"", {{"empty.txt", Out8}}},
      {u"echo hi >>a ucs.txt", EFI_INVALID_PARAMETER, kUnable, "", u"", {{"ucs.txt", Hex(kMark + Ucs2(u"x"))}}},
      {u"echo hi >> ascii.txt", EFI_INVALID_PARAMETER, kUnable, "", u"", {{"ascii.txt", Hex("x")}}},
      // Standard error.
      {u"echo hi 2> e1.txt", EFI_SUCCESS, u"", "echo|hi", u"", {{"e1.txt", Err16}}},
      {u"echo hi 2>a e2.txt", EFI_SUCCESS, u"", "echo|hi", u"", {{"e2.txt", Err8}}},
      {u"echo hi 2>> ucs.txt", EFI_SUCCESS, u"", "echo|hi", u"", {{"ucs.txt", Hex(kMark + Ucs2(u"xerr\r\n"))}}},
      {u"echo hi > o.txt 2> e.txt", EFI_SUCCESS, u"", "echo|hi", u"", {{"o.txt", Out16}, {"e.txt", Err16}}},
      // Variables: the line end is cut on close; >> and 2>> append.
      {u"echo hi >v v1", EFI_SUCCESS, u"", "echo|hi", u"", {}, {{u"v1", u"out"}}},
      {u"echo hi 1>v v1", EFI_SUCCESS, u"", "echo|hi", u"", {}, {{u"v1", u"out"}}},
      {u"echo hi >>v pre", EFI_SUCCESS, u"", "echo|hi", u"", {}, {{u"pre", u"oldout"}}},
      {u"echo hi 1>>v pre", EFI_SUCCESS, u"", "echo|hi", u"", {}, {{u"pre", u"oldout"}}},
      {u"echo hi >v pre", EFI_SUCCESS, u"", "echo|hi", u"", {}, {{u"pre", u"out"}}},
      {u"echo hi >v %v2%", EFI_SUCCESS, u"", "echo|hi", u"", {}, {{u"v2", u"out"}}},
      {u"echo hi 2>v ev", EFI_SUCCESS, u"", "echo|hi", u"", {}, {{u"ev", u"err"}}},
      {u"echo hi 2>>v pre", EFI_SUCCESS, u"", "echo|hi", u"", {}, {{u"pre", u"olderr"}}},
      {u"echo hi >v nv", EFI_INVALID_PARAMETER, kUnable, "", u"", {}, {{u"nv", u"kept"}}},
      {u"echo hi >v cwd", EFI_INVALID_PARAMETER, kUnable, "", u"", {}, {{u"cwd", u"fs0:"}}},  // as SetCurDir left it
      {u"echo hi 2>v LastError", EFI_INVALID_PARAMETER, kUnable, "", u"", {}, {{u"LastError", u"<none>"}}},
      // Standard input: UCS-2 bytes as they are, 8-bit bytes one character each, a variable.
      {u"type < in.txt", EFI_SUCCESS, u"", "type", u"\xFEFF" u"hi"},
      {u"type <a in8.txt", EFI_SUCCESS, u"", "type", u"hi"},
      {u"type <v pre", EFI_SUCCESS, u"", "type", u"old"},
      {u"type <v missing", EFI_INVALID_PARAMETER, kUnable, ""},
      {u"type < missing.txt", EFI_NOT_FOUND, kUnable, ""},  // the open's own status, not "redundant"
      {u"type < nul", EFI_SUCCESS, u"", "type", u""},
      // NUL takes everything and is never created.
      {u"echo hi > NUL", EFI_SUCCESS, u"", "echo|hi", u"", {{"NUL", "<none>"}}},
      {u"echo hi >a nul 2> Null", EFI_SUCCESS, u"", "echo|hi", u"", {{"nul", "<none>"}}},
      // Duplicates: the same operator twice, a stream twice, one file under two names.
      {u"echo a > x.txt > y.txt", EFI_NOT_FOUND, kRedundant, "", u"", {{"x.txt", "<none>"}, {"y.txt", "<none>"}}},
      {u"echo a > x.txt >> y.txt", EFI_INVALID_PARAMETER, kUnable, "", u"", {{"x.txt", "<none>"}}},
      {u"echo a > x.txt >v y", EFI_INVALID_PARAMETER, kUnable, ""},
      {u"echo a > A.TXT 2> a.txt", EFI_INVALID_PARAMETER, kUnable, "", u"", {{"a.txt", "<none>"}}},
      {u"echo a > ucs.txt 2> fs0:\\UCS.TXT", EFI_INVALID_PARAMETER, kUnable, "", u"",
       {{"ucs.txt", Hex(kMark + Ucs2(u"x"))}}},
      {u"echo a > .\\d1.txt 2> fs0:\\d1.txt", EFI_INVALID_PARAMETER, kUnable, "", u"", {{"d1.txt", "<none>"}}},
      {u"echo a >v same 2>v SAME", EFI_INVALID_PARAMETER, kUnable, ""},
      {u"connect -r > log.txt", EFI_INVALID_PARAMETER, kUnable, "", u"", {{"log.txt", "<none>"}}},
      {u"echo a > ", EFI_INVALID_PARAMETER, kUnable, ""},
      // Quotes and carets: no operator inside quotes; a quoted target; an escaped blank.
      {u"echo \"a > b\"", EFI_SUCCESS, u"", "echo|a > b", u"", {{"b", "<none>"}}},
      {u"echo \"x\" > \"two words.txt\"", EFI_SUCCESS, u"", "echo|x", u"", {{"two words.txt", Out16}}},
      {u"echo a^ b > q.txt", EFI_SUCCESS, u"", "echo|a b", u"", {{"q.txt", Out16}}},
      // A '>' or '<' without blanks around it is text; an operator after it still counts.
      {u"echo a>b<c > o1.txt", EFI_SUCCESS, u"", "echo|a>b<c", u"", {{"o1.txt", Out16}}},
      {u"echo a<b", EFI_SUCCESS, u"", "echo|a<b", u""},
  };
  for (const LINE_CASE &Case : Cases) {
    SCOPED_TRACE(Narrow(Case.Line));
    std::remove(ImagePath.c_str());
    ASSERT_EQ(RunTool("mkfs.fat -C " + ImagePath + " 2048 >/dev/null"), 0);
    MakeFixtures();
    ASSERT_NO_FATAL_FAILURE(Attach());
    ASSERT_EQ(SetEnvInternal(u"pre", u"old", TRUE), EFI_SUCCESS);
    ASSERT_EQ(SetEnvInternal(u"nv", u"kept", FALSE), EFI_SUCCESS);
    Printed_ = 2;

    std::u16string Line = Case.Line;
    SYSTEM_TABLE_INFO Saved = {};
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = St->ConOut;
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ErrOut = St->StdErr;
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL *ConIn = St->ConIn;
    const EFI_STATUS Status = SetUpRedirection(&Parameters, Line.data(), &Saved);
    EXPECT_EQ(Status, Case.Status);
    EXPECT_EQ(Printed(), Case.Message);
    EXPECT_TRUE(TableCrcIsGood(St));
    if (!EFI_ERROR(Status)) {
      CHAR16 **Argv = nullptr;
      UINTN Argc = 0;
      ASSERT_EQ(SplitCommandLine(Line.c_str(), TRUE, &Argv, &Argc), EFI_SUCCESS);
      std::string Joined;
      for (UINTN Index = 0; Index < Argc; Index++) {
        Joined += Index == 0 ? "" : "|";
        Joined += Narrow(Argv[Index]);
      }
      CHAR16 **NoArgv = nullptr;
      UINTN NoArgc = 0;
      Parameters.Argv = Argv;
      Parameters.Argc = Argc;
      RestoreArgv(&Parameters, &NoArgv, &NoArgc);
      EXPECT_EQ(Joined, Case.Argv);

      EXPECT_EQ(St->ConOut->OutputString(St->ConOut, u"out\r\n"), EFI_SUCCESS);
      EXPECT_EQ(St->StdErr->OutputString(St->StdErr, u"err\r\n"), EFI_SUCCESS);
      std::u16string Input;
      for (EFI_INPUT_KEY Key; St->ConIn->ReadKeyStroke(St->ConIn, &Key) == EFI_SUCCESS && Input.size() < 20;) {
        Input += Key.UnicodeChar;
      }
      if (Parameters.StdIn != &StdInFile) {
        EXPECT_EQ(Input, Case.Input);
      }
      EXPECT_EQ(RestoreRedirection(&Parameters, &Saved), EFI_SUCCESS);
    }
    EXPECT_EQ(St->ConOut, ConOut);
    EXPECT_EQ(St->StdErr, ErrOut);
    EXPECT_EQ(St->ConIn, ConIn);
    EXPECT_EQ(Parameters.StdOut, Console);
    EXPECT_EQ(Parameters.StdIn, &StdInFile);
    EXPECT_EQ(Parameters.StdErr, &StdErrFile);
    EXPECT_TRUE(TableCrcIsGood(St));
    EXPECT_FALSE(StdInIsAscii && EFI_ERROR(Status));

    // Everything is closed and written out, nothing held but what the variables' list entries
    // take: detach, then read the image.
    EXPECT_EQ(Console->Close(Console), EFI_SUCCESS);
    Console = nullptr;
    for (const auto &[Name, Value] : Case.Variables) {
      EXPECT_EQ(Variable(Name), Value) << Narrow(Name);
    }
    for (const CHAR16 *Name : {u"pre", u"nv", u"v1", u"v2", u"ev", u"same", u"SAME", u"y"}) {
      (void)SetEnvInternal(Name, nullptr, TRUE);
    }
    FreeRecordedBuffers(&ShellInfoObject.ReturnedBuffers);
    EXPECT_EQ(PlatformOutstandingAllocations(nullptr).Allocations.size(), PoolMark) << "pool left behind";
    FreeMapList();
    (void)SetEnvInternal(u"cwd", nullptr, TRUE);
    StorageShutdown();
    for (const auto &[Name, Bytes] : Case.After) {
      EXPECT_EQ(FileBytes(Name), Bytes) << Name;
    }
  }
}

// A running pipe stage supplies the streams; they are the pipe's and stay open afterwards.
TEST_F(RedirectionTest, PipeStageStreamsAreUsedAndLeftToThePipe) {
  ASSERT_NO_FATAL_FAILURE(Attach());
  SPLIT_LIST Stage = {};
  Stage.SplitStdIn = NewMemoryFile(TRUE);
  Stage.SplitStdOut = NewMemoryFile(FALSE);
  PrependListEntry(&ShellInfoObject.SplitList, &Stage.Link);
  struct CASE {
    const CHAR16 *Line;
    EFI_STATUS Status;
  };
  for (const CASE &Case : {CASE{u"sort", EFI_SUCCESS}, CASE{u"sort > x.txt", EFI_INVALID_PARAMETER},
                           CASE{u"sort < in.txt", EFI_INVALID_PARAMETER}, CASE{u"sort 2> e.txt", EFI_SUCCESS}}) {
    std::u16string Line = Case.Line;
    SYSTEM_TABLE_INFO Saved = {};
    EXPECT_EQ(SetUpRedirection(&Parameters, Line.data(), &Saved), Case.Status) << Narrow(Case.Line);
    if (Case.Status == EFI_SUCCESS) {
      EXPECT_EQ(Parameters.StdIn, Stage.SplitStdIn);
      EXPECT_EQ(Parameters.StdOut, Stage.SplitStdOut);
      EXPECT_EQ(RestoreRedirection(&Parameters, &Saved), EFI_SUCCESS);
    }
    EXPECT_EQ(Parameters.StdIn, &StdInFile);
    EXPECT_EQ(Parameters.StdOut, Console);
  }
  UnlinkListEntry(&Stage.Link);
  auto *In = static_cast<EFI_FILE_PROTOCOL *>(Stage.SplitStdIn);
  auto *Out = static_cast<EFI_FILE_PROTOCOL *>(Stage.SplitStdOut);
  EXPECT_EQ(In->Close(In), EFI_SUCCESS);  // still open: the restore left them alone
  EXPECT_EQ(Out->Close(Out), EFI_SUCCESS);
  EXPECT_EQ(Console->Close(Console), EFI_SUCCESS);
  Console = nullptr;
  FreeRecordedBuffers(&ShellInfoObject.ReturnedBuffers);
  EXPECT_EQ(PlatformOutstandingAllocations(nullptr).Allocations.size(), PoolMark) << "pool left behind";
  FreeMapList();
  (void)SetEnvInternal(u"cwd", nullptr, TRUE);
}

// Pool that runs out at each step in turn: the set-up fails by status, the consoles stay as
// they were (a console is replaced only by an adapter that exists), nothing is left held.
// Variables and NUL as targets: the file system's own behaviour under exhaustion is not what
// is tested here.
TEST_F(RedirectionTest, ExhaustionAtEveryStepLeavesTheStreamsAsTheyWere) {
  ASSERT_NO_FATAL_FAILURE(Attach());
  ASSERT_EQ(SetEnvInternal(u"pre", u"old", TRUE), EFI_SUCCESS);
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = St->ConOut;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ErrOut = St->StdErr;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *ConIn = St->ConIn;
  const UINTN Held = PlatformOutstandingAllocations(nullptr).Allocations.size();
  EFI_STATUS Status = EFI_OUT_OF_RESOURCES;
  UINT64 Limit = 0;
  for (; EFI_ERROR(Status) && Limit < 200; Limit++) {
    std::u16string Line = u"echo hi >v v1 2> nul <v pre";
    SYSTEM_TABLE_INFO Saved = {};
    PlatformFailPoolAfter(Limit);
    Status = SetUpRedirection(&Parameters, Line.data(), &Saved);
    PlatformFailPoolAfter(MAX_UINT64);
    if (!EFI_ERROR(Status)) {
      EXPECT_EQ(RestoreRedirection(&Parameters, &Saved), EFI_SUCCESS);
    }
    EXPECT_EQ(St->ConOut, ConOut) << Limit;
    EXPECT_EQ(St->StdErr, ErrOut) << Limit;
    EXPECT_EQ(St->ConIn, ConIn) << Limit;
    EXPECT_EQ(Parameters.StdOut, Console) << Limit;
    EXPECT_EQ(Parameters.StdErr, &StdErrFile) << Limit;
    EXPECT_TRUE(TableCrcIsGood(St)) << Limit;
    FreeRecordedBuffers(&ShellInfoObject.ReturnedBuffers);
    EXPECT_EQ(PlatformOutstandingAllocations(nullptr).Allocations.size(), Held) << Limit;
  }
  EXPECT_EQ(Status, EFI_SUCCESS) << "never succeeded";
  EXPECT_GT(Limit, 3u);
  (void)SetEnvInternal(u"pre", nullptr, TRUE);
  (void)SetEnvInternal(u"v1", nullptr, TRUE);
  EXPECT_EQ(Console->Close(Console), EFI_SUCCESS);
  Console = nullptr;
  FreeMapList();
  (void)SetEnvInternal(u"cwd", nullptr, TRUE);
}

// The splitter alone: quotes, carets and unbalanced quotes.
class SplitCommandLineTest : public ShellCoreTest {};

TEST_F(SplitCommandLineTest, SplitsAtUnquotedUnescapedBlanks) {
  struct CASE {
    const CHAR16 *Line;
    BOOLEAN Strip;
    EFI_STATUS Status;
    const char *Argv;
  };
  const CASE Cases[] = {
      {u"echo a^ b \"c d\"", TRUE, EFI_SUCCESS, "echo|a b|c d"},
      {u"echo a^ b \"c d\"", FALSE, EFI_SUCCESS, "echo|a b|\"c d\""},
      {u"  echo   x  \t", TRUE, EFI_SUCCESS, "echo|x"},
      {u"echo ^^ ^\"q", TRUE, EFI_SUCCESS, "echo|^|\"q"},
      {u"echo a\"b c\"d", TRUE, EFI_SUCCESS, "echo|ab cd"},
      {u"echo \"open", TRUE, EFI_INVALID_PARAMETER, ""},
      {u"", TRUE, EFI_SUCCESS, ""},
      {u"   ", TRUE, EFI_SUCCESS, ""},
  };
  for (const CASE &Case : Cases) {
    CHAR16 **Argv = nullptr;
    UINTN Argc = 0;
    EXPECT_EQ(SplitCommandLine(Case.Line, Case.Strip, &Argv, &Argc), Case.Status) << Narrow(Case.Line);
    std::string Joined;
    for (UINTN Index = 0; Index < Argc; Index++) {
      Joined += Index == 0 ? "" : "|";
      Joined += Narrow(Argv[Index]);
      FreeBuffer(Argv[Index]);
    }
    if (Argv != nullptr) {
      FreeBuffer(Argv);
    }
    EXPECT_EQ(Joined, Case.Argv) << Narrow(Case.Line);
  }
}

}  // namespace
