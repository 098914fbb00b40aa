// Command lines and scripts through the real processor over the shell protocol, the command
// registry with small recording commands, and a FAT volume made by mkfs.fat and mtools that
// holds the scripts, a folder and the test application: what ran with which arguments, what
// was printed, lasterror and the status.
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Protocol/HiiConfigRouting.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Platform/TestSupport/HostTool.h"
#include "FileHandleWrappers.h"
#include "Platform/Collation/Collation.h"
#include "Platform/Console/Console.h"
#include "Platform/Core/Image.h"
#include "Platform/Hii/Hii.h"
#include "Platform/Storage/Storage.h"
#include "ShellCommandLine.h"
#include "ShellCoreFixture.h"
#include "ShellParametersProtocol.h"
#include "ShellProtocol.h"
#include "ShellScript.h"
#include "ShellStrings.h"

// Runs lines through RunCommandLine and compares four traces of each: the commands that ran, the
// text printed, lasterror and the returned status. The stub commands append their arguments to the
// global gRan, while standard output goes to a memory file held by the fixture; Ran() and
// Printed() each hand out only what is new since their last call. SetUp brings up console, HII,
// shell protocol and commands before it maps the volume, and TearDown undoes this. The tests share
// one shell state per fixture, so the table loops reset lasterror, pending exits and recorded
// buffers between cases.
extern "C" const CHAR8 gEfiCallerBaseName[] = "ShellCommandLineTest";

namespace {

// Converts unit by unit, keeping only the low byte, so it suits ASCII text; Widen below is
// likewise meant for ASCII.
std::string Narrow(const std::u16string &Wide) { return std::string(Wide.begin(), Wide.end()); }
std::u16string Widen(const std::string &Text) { return std::u16string(Text.begin(), Text.end()); }

// ---- Recording commands ------------------------------------------------------------------

std::vector<std::string> gRan;  // each run: its arguments joined by '|'

// Reads gShellParameters when the command runs, so it sees the block set up for that command.
// Arguments are joined without escaping: one argument "a|b" looks like two, and an empty last
// argument shows as a trailing '|'.
VOID Record() {
  std::string Joined;
  for (UINTN Index = 0; Index < gShellParameters->Argc; ++Index) {
    Joined += (Index == 0 ? "" : "|") + Narrow(gShellParameters->Argv[Index]);
  }
  gRan.push_back(Joined);
}

// All of standard input as text, "u:" before UCS-2 (its mark dropped), "a:" before 8-bit;
// nothing when it is empty.
std::string ReadInput() {
  std::string Bytes;
  char Chunk[256];
  for (;;) {
    // ReadFile overwrites Size with the count it read, so it has to be set again before each call.
    // A read error ends the loop just as the end of input does.
    UINTN Size = sizeof(Chunk);
    if (gShellProtocol->ReadFile(gShellParameters->StdIn, &Size, Chunk) != EFI_SUCCESS || Size == 0) {
      break;
    }
    Bytes.append(Chunk, Size);
  }
  if (Bytes.empty()) {
    return "";
  }
  if (Bytes.size() >= 2 && Bytes.compare(0, 2, "\xff\xfe") == 0) {
    std::string Text;
    // Takes the low byte of each pair, starting behind the mark: FF FE 68 00 69 00 gives "hi". An
    // odd byte at the end is ignored.
    for (size_t Index = 2; Index + 1 < Bytes.size(); Index += 2) {
      Text += Bytes[Index];
    }
    return "u:" + Text;
  }
  return "a:" + Bytes;
}

SHELL_STATUS EFIAPI Rec(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  Record();
  return SHELL_SUCCESS;
}
// The status is 7, which the line table expects as lasterror 0x7 and as exit code MAX_BIT | 7. It
// also serves as "goto", to give a goto that fails.
SHELL_STATUS EFIAPI Fail(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  Record();
  return SHELL_DEVICE_ERROR;
}
// Lets the tests tell an aborted command at the prompt, where the line still succeeds with
// lasterror 0x15, from one inside a script, which ends that script.
SHELL_STATUS EFIAPI Abort(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  Record();
  return SHELL_ABORTED;
}
// Writes its arguments, joined by blanks, to standard output.
SHELL_STATUS EFIAPI Emit(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  Record();
  // Starts at 1 so that the command's own name is not written; the blank goes before every
  // argument but the first.
  for (UINTN Index = 1; Index < gShellParameters->Argc; ++Index) {
    (void)WriteToStdOut(Index == 1 ? u"" : u" ");
    (void)WriteToStdOut(gShellParameters->Argv[Index]);
  }
  return SHELL_SUCCESS;
}
// Records what it read in place of its arguments, so a pipe that delivered nothing shows as a bare
// "cat<".
SHELL_STATUS EFIAPI Cat(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  gRan.push_back("cat<" + ReadInput());
  return SHELL_SUCCESS;
}
// Standard input in upper case to standard output.
SHELL_STATUS EFIAPI Up(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  Record();
  const std::string Input = ReadInput();
  // Drops the two-character tag that ReadInput puts in front: "u:hi" becomes "hi". Empty input has
  // no tag, hence the length check.
  const std::string Text = Input.size() > 2 ? Input.substr(2) : "";
  std::u16string Upper;
  for (char Char : Text) {
    Upper += static_cast<char16_t>(Char >= 'a' && Char <= 'z' ? Char - 'a' + 'A' : Char);
  }
  (void)WriteToStdOut(reinterpret_cast<const CHAR16 *>(Upper.c_str()));
  return SHELL_SUCCESS;
}
// quit [/b] N: the exit command's request.
SHELL_STATUS EFIAPI Quit(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  Record();
  // "quit /b 4" has three arguments and ends only the script; "quit 3" has two and asks the whole
  // shell to exit. The code is the first character of the last argument, so the tests use single
  // digits.
  const bool ScriptOnly = gShellParameters->Argc > 2;
  RequestShellExit(ScriptOnly, gShellParameters->Argv[gShellParameters->Argc - 1][0] - u'0');
  return SHELL_SUCCESS;
}
// What Ctrl-C does while a long command runs, which polls for the break as cp does.
SHELL_STATUS EFIAPI Brk(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  Record();
  // The command still returns success after the break, so when a script stops behind this line it
  // is the break that stopped it and not a failing status.
  EXPECT_EQ(gBS->SignalEvent(gShellProtocol->ExecutionBreak), EFI_SUCCESS);
  EXPECT_TRUE(IsBreakRequested());
  return SHELL_SUCCESS;
}
SHELL_STATUS EFIAPI Echo(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  Record();
  // Only the exact form with the single argument "-off" changes the echo state; the script test
  // then checks that the state is put back when the script ends.
  if (gShellParameters->Argc == 2 && std::u16string(gShellParameters->Argv[1]) == u"-off") {
    gEchoOn = FALSE;
  }
  return SHELL_SUCCESS;
}
const CHAR16 *EFIAPI ManName() { return u"Test"; }

struct COMMAND {
  const CHAR16 *Name;
  SHELL_RUN_COMMAND Handler;
  BOOLEAN CanAffectLastError;
};
// "help" is the plain recorder, so "rec -?" shows up as a run of "help|rec|-?". The entries with
// FALSE must leave lasterror alone, which the line table sees as an unchanged "-".
const COMMAND kCommands[] = {
    {u"rec", Rec, TRUE},    {u"fail", Fail, TRUE},   {u"abort", Abort, TRUE}, {u"emit", Emit, TRUE},
    {u"cat", Cat, TRUE},    {u"up", Up, TRUE},       {u"quit", Quit, FALSE},  {u"brk", Brk, TRUE},
    {u"echo", Echo, FALSE}, {u"help", Rec, TRUE},    {u"goto", Fail, FALSE},
};

// ---- Fixture -----------------------------------------------------------------------------

EFI_HII_CONFIG_ROUTING_PROTOCOL mRouting = {};

std::u16string NotFound(const std::u16string &Name) {
  return u"'" + Name + u"' is not recognized as an internal or external command, operable program, or script file.\r\n";
}
// Line counts from 1 and includes comment and empty lines of the script.
std::u16string ScriptError(const std::u16string &Status, int Line) {
  return u"Script Error Status: " + Status + u" (line number " + Widen(std::to_string(Line)) + u")\r\n";
}

// Holds the whole environment of one test. ImagePath doubles as the sign of how far SetUp came:
// while it is empty, TearDown has no volume to take down and leaves the rest to the base class.
class CommandLineTest : public ShellCoreTest {
 protected:
  void SetUp() override {
    ShellCoreTest::SetUp();
    // Checked before anything beyond the base fixture is set up, so a skipped test needs only the
    // base class's TearDown.
    if (RunTool("which mkfs.fat mmd mcopy") != 0) {
      GTEST_SKIP() << "mkfs.fat or mtools missing";
    }
    ASSERT_EQ(PlatformConsoleInit({}), EFI_SUCCESS);
    EFI_HANDLE Collation = nullptr;
    ASSERT_EQ(PlatformInstallCollation(&Collation), EFI_SUCCESS);
    Image = PlatformFirmwareImageHandle();
    // Sets up gBS for the library code, which the direct protocol calls below need.
    UefiBootServicesTableLibConstructor(Image, St);
    ASSERT_EQ(PlatformInstallHii(), EFI_SUCCESS);
    EFI_HANDLE RoutingHandle = nullptr;  // located by the HII services, never called here
    // Has to precede the constructor of the HII services library, which looks this protocol up.
    ASSERT_EQ(gBS->InstallProtocolInterface(&RoutingHandle, &gEfiHiiConfigRoutingProtocolGuid, EFI_NATIVE_INTERFACE,
                                            &mRouting),
              EFI_SUCCESS);
    UefiHiiServicesLibConstructor(Image, St);
    // Registers the shell's strings, from which its messages come; the printed texts in the tables
    // depend on them.
    ShellInfoObject.CoreHiiHandle = HiiRegisterPackageList(&gShellCoreStringPackageGuid, Image, ShellStrings, nullptr);
    ASSERT_NE(ShellInfoObject.CoreHiiHandle, nullptr);
    ASSERT_EQ(ShellCommandLibConstructor(Image, St), EFI_SUCCESS);
    ASSERT_EQ(InstallShellProtocol(Image), EFI_SUCCESS);
    ASSERT_EQ(BindShellLibrary(Image), EFI_SUCCESS);
    for (const COMMAND &Command : kCommands) {
      ASSERT_EQ(RegisterShellCommand(Command.Name, Command.Handler, ManName, 0, u"", Command.CanAffectLastError,
                                     nullptr, 0),
                EFI_SUCCESS);
    }
    // A failed ASSERT inside MakeVolume returns only from MakeVolume; the wrapper makes SetUp stop
    // as well.
    ASSERT_NO_FATAL_FAILURE(MakeVolume());
    // Makes "r" an alias of "rec", so that the line "r x" records "rec|x".
    ASSERT_EQ(mShellProtocol.SetAlias(u"rec", u"r", FALSE, TRUE), EFI_SUCCESS);
    Console = NewMemoryFile(TRUE);
    ASSERT_NE(Console, nullptr);
    // Starts with no arguments and the memory file as standard output. The tests check after each
    // line that Argv is null again, and the line table also that the streams are these same ones.
    Parameters = {nullptr, 0, &StdInFile, Console, &StdErrFile};
    // The shell's own pointer and the library's global must name the same block, since the
    // processor and the commands read it through different ones.
    ShellInfoObject.NewShellParametersProtocol = &Parameters;
    gShellParameters = &Parameters;
    gImageHandle = Image;
  }
  void TearDown() override {
    // Taken after a skip, and also when SetUp failed before the image had its name.
    if (ImagePath.empty()) {
      ShellCoreTest::TearDown();
      return;
    }
    // No pipe and no script may still be in progress once a test is over, whatever its lines did.
    EXPECT_TRUE(IsListEmpty(&ShellInfoObject.SplitList));
    EXPECT_EQ(GetRunningScript(), nullptr);
    if (Console != nullptr) {
      EXPECT_EQ(Console->Close(Console), EFI_SUCCESS);
    }
    ShellInfoObject.NewShellParametersProtocol = nullptr;
    ShellCommandLibDestructor(Image, St);
    EXPECT_EQ(ReleaseShellLibrary(Image), EFI_SUCCESS);
    EXPECT_EQ(UninstallShellProtocol(Image), EFI_SUCCESS);
    gShellProtocol = nullptr;
    gShellParameters = nullptr;
    HiiUnregisterPackageList(ShellInfoObject.CoreHiiHandle);
    FreeMapList();
    StorageShutdown();
    FreeEnvList(&gShellEnvList);
    FreeRecordedBuffers(&ShellInfoObject.ReturnedBuffers);
    PlatformConsoleShutdown();
    // Taken again after all the shutdowns and right before the base class's TearDown, so the
    // figure it sees is the number of allocations outstanding at this point.
    PoolAtStart = PlatformOutstandingAllocations(nullptr).Allocations.size();
    ShellCoreTest::TearDown();
    // Comes last because the attached disk uses the image until the storage is shut down.
    std::remove(ImagePath.c_str());
  }

  // Goes through a host file beside the image, removed again after the copy. MakeVolume calls it
  // before the disk is attached, so the firmware's file system never has the image changed beneath
  // it.
  void PutFile(const std::string &Name, const std::string &Bytes) {
    const std::string Host = ImagePath + ".put";
    FILE *File = std::fopen(Host.c_str(), "wb");
    ASSERT_NE(File, nullptr);
    std::fwrite(Bytes.data(), 1, Bytes.size(), File);
    std::fclose(File);
    // The -o makes mcopy replace an existing name without asking, which would wait for an answer.
    ASSERT_EQ(RunTool("mcopy -o -i " + ImagePath + " " + Host + " '::/" + Name + "'"), 0) << Name;
    std::remove(Host.c_str());
  }

  // The scripts, a folder, the test application and a driver; mapped as fs0:, the current
  // drive.
  void MakeVolume() {
    char Template[] = "/tmp/dispatch-fat-XXXXXX";
    const int Fd = mkstemp(Template);
    ASSERT_GE(Fd, 0);
    close(Fd);
    // mkstemp is used only for a unique name: mkfs.fat -C creates the file itself and refuses one
    // that exists.
    std::remove(Template);
    // From here on TearDown takes the full path and removes the image.
    ImagePath = Template;
    ASSERT_EQ(RunTool("mkfs.fat -C " + ImagePath + " 2048"), 0);
    ASSERT_EQ(RunTool("mmd -i " + ImagePath + " ::/sub"), 0);
    // The two images differ in kind: app.efi runs, while drv.efi loads but must be refused as no
    // application.
    for (const auto &[Module, Name] : {std::pair{"TestShellApp", "app.efi"}, std::pair{"TestShellDriver", "drv.efi"}}) {
      ASSERT_EQ(RunTool("mcopy -i " + ImagePath + " " TEST_MODULES "/" + std::string(Module) + ".so ::/" + Name), 0);
    }
    // Called with two arguments, %3 expands to an empty one that still counts, hence the trailing
    // '|' in the expected record.
    PutFile("args.nsh", "rec %0 %1 %2 %3\r\n");
    // With echo on, only "rec loud" is shown: '@' hides its line, the two label lines neither run
    // nor print, and after "echo -off" the last line is silent.
    PutFile("echo.nsh", "rec loud\r\n@rec quiet\r\n   :label\r\n^:other\r\n@echo -off\r\nrec after\r\n");
    PutFile("lines.nsh", "# a comment\r\n\r\nrec one\r\nfail\r\nxyz\r\ngoto nowhere\r\nrec never\r\n");
    // "rec " takes four characters, so the second line has 4 + 7995 = 7999 and the third 4 + 7996
    // = 8000, one on each side of the limit.
    PutFile("long.nsh", "rec first\r\nrec " + std::string(7995, 'x') + "\r\nrec " + std::string(7996, 'y') +
                            "\r\nrec never\r\n");
    PutFile("brk.nsh", "brk\r\nrec after\r\n");
    PutFile("outbrk.nsh", "brk.nsh\r\nrec outer-after\r\n");
    PutFile("abort.nsh", "abort\r\nrec after\r\n");
    // %lasterror% must be expanded when its own line runs, after the inner script has ended;
    // expanding the whole script beforehand would miss the 0x4.
    PutFile("outer.nsh", "inner.nsh\r\nrec outer-next %lasterror%\r\n");
    // The mark FF FE and a zero byte behind each character make this script UCS-2, while the
    // others are 8-bit, so both encodings are read.
    std::string Inner = "\xff\xfe";  // UCS-2
    for (char Char : std::string("quit /b 4\r\nrec inner-next\r\n")) {
      Inner += Char;
      Inner += '\0';
    }
    PutFile("inner.nsh", Inner);
    PutFile("full.nsh", "quit 3\r\nrec after\r\n");

    ASSERT_EQ(StorageInstallDrivers(), EFI_SUCCESS);
    EFI_HANDLE Disk = StorageAttachDiskImage(ImagePath.c_str());
    ASSERT_NE(Disk, nullptr);
    ASSERT_EQ(gBS->ConnectController(Disk, nullptr, nullptr, TRUE), EFI_SUCCESS);
    UINTN Count = 0;
    EFI_HANDLE *Handles = nullptr;
    ASSERT_EQ(gBS->LocateHandleBuffer(ByProtocol, &gEfiSimpleFileSystemProtocolGuid, nullptr, &Count, &Handles),
              EFI_SUCCESS);
    // Exactly one file system makes the first handle certain to be this volume's.
    ASSERT_EQ(Count, 1u);
    const EFI_HANDLE Volume = Handles[0];
    // Frees only the array; the handle copied from it stays valid.
    FreeBuffer(Handles);
    ASSERT_EQ(AddMapping(u"fs0:", GetHandleDevicePath(Volume), FALSE), EFI_SUCCESS);
    // Needs the mapping just added. Bare names such as "args.nsh" in the tables are found through
    // this current directory.
    ASSERT_EQ(mShellProtocol.SetCurDir(nullptr, u"fs0:\\"), EFI_SUCCESS);
  }

  // What was printed since the last call.
  std::u16string Printed() {
    UINT64 End = 0;
    EXPECT_EQ(Console->GetPosition(Console, &End), EFI_SUCCESS);
    if (End <= Printed_) {
      return u"";
    }
    // Positions are in bytes and a character takes two: with the mark skipped, "hi" moves End from
    // 2 to 6 and gives two characters.
    std::u16string Text((End - Printed_) / 2, u'\0');
    EXPECT_EQ(Console->SetPosition(Console, Printed_), EFI_SUCCESS);
    UINTN Size = End - Printed_;
    // Reading right up to End also leaves the position there, so the next output is appended and
    // does not overwrite earlier text.
    EXPECT_EQ(Console->Read(Console, &Size, Text.data()), EFI_SUCCESS);
    Printed_ = End;
    return Text;
  }
  std::u16string Variable(const CHAR16 *Name) {
    const CHAR16 *Value = mShellProtocol.GetEnv(Name);
    return Value != nullptr ? std::u16string(Value) : u"<none>";
  }
  static std::string Ran() {
    std::string Joined;
    for (const std::string &Run : gRan) {
      Joined += (Joined.empty() ? "" : ";") + Run;
    }
    // Each run is reported once; without this the next case would see the runs of the one before.
    gRan.clear();
    return Joined;
  }

  EFI_HANDLE Image = nullptr;
  std::string ImagePath;
  EFI_FILE_PROTOCOL *Console = nullptr;
  UINT64 Printed_ = 2;  // behind the mark
  EFI_SHELL_PARAMETERS_PROTOCOL Parameters = {};
};

// The defaults let a row name only what it is about: an ExitCode left at all ones is not compared.
struct LINE_CASE {
  const CHAR16 *Line;
  EFI_STATUS Status;
  std::string Ran;             // what ran, each command's arguments joined by '|', runs by ';'
  std::u16string Printed;      // on standard output
  const CHAR16 *LastError;     // "-" when the line leaves it
  UINT64 ExitCode = ~0ULL;     // as RunCommandLine reports it; all ones when left
};

TEST_F(CommandLineTest, LinesRunWhatTheyNameWithTheirArguments) {
  ASSERT_EQ(SetEnvInternal(u"v", u"val", TRUE), EFI_SUCCESS);
  // If values were expanded again, "rec %v2%" would record "val" instead of the literal "%v%".
  ASSERT_EQ(SetEnvInternal(u"v2", u"%v%", TRUE), EFI_SUCCESS);   // a value that looks like a reference
  // Used twice in one line, it grows a few typed characters to over 6000, so the expansion has to
  // make room for far more than was typed.
  const std::u16string Big(3000, u'b');
  ASSERT_EQ(SetEnvInternal(u"big", reinterpret_cast<const CHAR16 *>(Big.c_str()), TRUE), EFI_SUCCESS);
  const std::string BigText(3000, 'b');
  const std::u16string Pipe = u"Invalid use of pipe (|).\r\n";
  const LINE_CASE Cases[] = {
      // Comments, escapes and aliases.
      {u"  rec a  b ", EFI_SUCCESS, "rec|a|b", u"", u"0x0", 0},
      {u"rec a # list", EFI_SUCCESS, "rec|a", u"", u"0x0"},
      {u"rec ^#1", EFI_SUCCESS, "rec|#1", u"", u"0x0"},
      {u"# only a comment", EFI_SUCCESS, "", u"", u"-"},
      {u"r x", EFI_SUCCESS, "rec|x", u"", u"0x0"},
      {u"rec -?", EFI_SUCCESS, "help|rec|-?", u"", u"0x0"},
      // Variables: expanded once, from the line as typed.
      {u"rec %v%", EFI_SUCCESS, "rec|val", u"", u"0x0"},
      {u"rec x%nothing%y", EFI_SUCCESS, "rec|xy", u"", u"0x0"},
      {u"rec ^%v^%", EFI_SUCCESS, "rec|%v%", u"", u"0x0"},
      {u"rec \"a%nothing%b\"", EFI_SUCCESS, "rec|ab", u"", u"0x0"},
      {u"rec 100% %v%", EFI_SUCCESS, "rec|100%|val", u"", u"0x0"},
      {u"rec %v2%", EFI_SUCCESS, "rec|%v%", u"", u"0x0"},
      {u"rec %big%-%big%", EFI_SUCCESS, "rec|" + BigText + "-" + BigText, u"", u"0x0"},
      // Results and lasterror.
      {u"fail", EFI_SUCCESS, "fail", u"", u"0x7", MAX_BIT | 7},
      {u"xyz", EFI_SUCCESS, "", NotFound(u"xyz"), u"0xE"},
      {u"sub", EFI_SUCCESS, "", NotFound(u"sub"), u"0xE"},  // a folder is not loaded
      {u"goto x", EFI_ABORTED, "goto|x", u"Command Error Status: Aborted\r\n", u"-"},
      {u"abort", EFI_SUCCESS, "abort", u"", u"0x15"},  // outside a script, no error
      {u"fs0:", EFI_SUCCESS, "", u"", u"-"},
      {u"foo:", EFI_NOT_FOUND, "", u"'foo:' is not a valid mapping.\r\n", u"-"},
      {u"\"a b:\"", EFI_SUCCESS, "", NotFound(u"a b:"), u"0xE"},
      // Applications: lasterror and the exit code are the image's.
      {u"app exit 14 gone", EFI_SUCCESS, "", u"", u"0xE", 14},
      {u"app.efi exit 0 fine", EFI_SUCCESS, "", u"", u"0x0", 0},
      {u"drv", EFI_UNSUPPORTED, "", u"The image is not an application.\r\nCommand Error Status: Unsupported\r\n",
       u"0x3"},
      // Pipes.
      {u"emit hello | cat", EFI_SUCCESS, "emit|hello;cat<u:hello", u"", u"0x0"},
      {u"emit hello |a cat", EFI_SUCCESS, "emit|hello;cat<a:hello", u"", u"0x0"},
      {u"emit \"a|b\" | cat", EFI_SUCCESS, "emit|a|b;cat<u:a|b", u"", u"0x0"},
      {u"emit a^|b | cat", EFI_SUCCESS, "emit|a|b;cat<u:a|b", u"", u"0x0"},
      {u"emit ^%v^% | cat", EFI_SUCCESS, "emit|%v%;cat<u:%v%", u"", u"0x0"},
      {u"emit hi | up | cat", EFI_SUCCESS, "emit|hi;up;cat<u:HI", u"", u"0x0"},
      {u"emit -? | cat", EFI_SUCCESS, "help|emit|-?;cat<", u"", u"0x0"},
      {u"app.efi args x | cat", EFI_SUCCESS, "cat<u:[0]=fs0:\\app.efi\r\n[1]=args\r\n[2]=x\r\n", u"", u"0x0"},
      {u"emit x |a", EFI_INVALID_PARAMETER, "", Pipe, u"-"},
      {u"| cat", EFI_INVALID_PARAMETER, "", Pipe, u"-"},
      {u"xyz | cat", EFI_NOT_FOUND, "", NotFound(u"xyz"), u"0xE"},
      {u"quit 0 | cat", EFI_SUCCESS, "quit|0", u"", u"-"},  // a pending exit: the right side never runs
      {u"quit /b 0 | args.nsh", EFI_SUCCESS, "quit|/b|0", u"", u"-"},
  };
  for (const LINE_CASE &Case : Cases) {
    SCOPED_TRACE(Narrow(Case.Line));
    // Writes a value that no command produces, so a line that leaves lasterror alone is seen to do
    // so.
    ASSERT_EQ(SetEnvInternal(u"lasterror", u"-", TRUE), EFI_SUCCESS);
    UINT64 ExitCode = ~0ULL;
    EXPECT_EQ(RunCommandLine(Case.Line, &ExitCode), Case.Status);
    EXPECT_EQ(Ran(), Case.Ran);
    EXPECT_EQ(Printed(), Case.Printed);
    EXPECT_EQ(Variable(u"lasterror"), Case.LastError);
    if (Case.ExitCode != ~0ULL) {
      EXPECT_EQ(ExitCode, Case.ExitCode);
    }
    // Arguments and streams must be put back after every line, including lines that failed, piped
    // or ran an image.
    EXPECT_EQ(Parameters.Argv, nullptr);
    EXPECT_EQ(Parameters.StdOut, Console);
    EXPECT_EQ(Parameters.StdIn, &StdInFile);
    // The quit rows leave an exit pending, which would stop the lines of the following rows.
    ClearShellExitRequest();
    FreeRecordedBuffers(&ShellInfoObject.ReturnedBuffers);
  }
}

TEST_F(CommandLineTest, ScriptsRunTheirLinesWithTheirParameters) {
  struct CASE {
    const CHAR16 *Line;
    BOOLEAN Echo;
    std::string Ran;
    std::u16string Printed = {};
    const CHAR16 *LastError = nullptr;  // not looked at
  };
  // The form in which Record shows the 7999-character line of long.nsh: the blank behind "rec"
  // becomes '|'.
  const std::string LongLine = "rec|" + std::string(7995, 'x');
  const CASE Cases[] = {
      {u"args.nsh a \"b c\"", FALSE, "rec|args.nsh|a|b c|"},
      {u"echo.nsh", TRUE, "rec|loud;rec|quiet;echo|-off;rec|after", u"fs0:\\> rec loud\r\n"},
      // Comment and empty lines are counted; ordinary failures go on, a failing goto ends it.
      {u"lines.nsh", FALSE, "rec|one;fail;goto|nowhere", NotFound(u"xyz") + ScriptError(u"Aborted", 6)},
      // 7999 characters run; 8000 are refused, never cut.
      {u"long.nsh", FALSE, "rec|first;" + LongLine, ScriptError(u"Bad Buffer Size", 3)},
      // Ctrl-C during a line ends the script, and every script around it, after that line.
      {u"brk.nsh", FALSE, "brk"},
      {u"outbrk.nsh", FALSE, "brk"},
      {u"abort.nsh", FALSE, "abort", ScriptError(u"Aborted", 1)},
      // exit /b ends only the inner script, which gives its code to lasterror.
      {u"outer.nsh", FALSE, "quit|/b|4;rec|outer-next|0x4", u"", u"0x0"},
      {u"full.nsh", FALSE, "quit|3"},
  };
  for (const CASE &Case : Cases) {
    SCOPED_TRACE(Narrow(Case.Line));
    gEchoOn = Case.Echo;
    ASSERT_EQ(SetEnvInternal(u"lasterror", u"-", TRUE), EFI_SUCCESS);
    // No exit code is asked for, and every row expects success: a script that stops on an error
    // reports it in its printed message, not in this status.
    EXPECT_EQ(RunCommandLine(Case.Line, nullptr), EFI_SUCCESS);
    EXPECT_EQ(Ran(), Case.Ran);
    EXPECT_EQ(Printed(), Case.Printed);
    if (Case.LastError != nullptr) {
      EXPECT_EQ(Variable(u"lasterror"), Case.LastError);
    }
    EXPECT_EQ(gEchoOn, Case.Echo) << "the echo state from before the script";
    // A break left signalled would end the next script after its first line.
    EXPECT_EQ(gBS->CheckEvent(mShellProtocol.ExecutionBreak), EFI_NOT_READY) << "the break is spent";
    EXPECT_EQ(Parameters.Argv, nullptr);
    // "quit 3" concerns the whole shell and so outlives its script; the "/b" request of inner.nsh
    // is used up when that script ends.
    EXPECT_EQ(IsShellExitPending(), std::u16string(Case.Line) == u"full.nsh");
    ClearShellExitRequest();
    FreeRecordedBuffers(&ShellInfoObject.ReturnedBuffers);
  }
}

// Names of commands, scripts and images found on the current drive with or without their
// extension, drives, and a folder, which names nothing that runs.
TEST_F(CommandLineTest, NamesAreClassifiedByWhatTheyName) {
  // Case does not matter for commands or extensions. A drive name needs its only colon at the end
  // and no blank, so "fs0:x:" and "a b:" are unknown.
  const std::pair<const CHAR16 *, COMMAND_KIND> Cases[] = {
      {u"REC", InternalCommand}, {u"args", ScriptFile},   {u"args.NSH", ScriptFile}, {u"app", Application},
      {u"fs0:", DriveChange},    {u"fs0:x:", UnknownCommand}, {u"a b:", UnknownCommand}, {u"nothere", UnknownCommand},
      {u"sub", UnknownCommand}, {u"fs0:\\sub", UnknownCommand},
  };
  for (const auto &[Name, Kind] : Cases) {
    EXPECT_EQ(ClassifyCommandName(Name), Kind) << Narrow(Name);
  }
  FreeRecordedBuffers(&ShellInfoObject.ReturnedBuffers);
}

// Execute under -nonest with nonesting true runs the line here, with the caller's environment
// only while it runs.
TEST_F(CommandLineTest, ExecuteWithoutNestingRunsTheLineInThisShell) {
  ShellInfoObject.ShellInitSettings.Bits.NoNest = TRUE;
  ASSERT_EQ(SetEnvInternal(u"nonesting", u"True", TRUE), EFI_SUCCESS);
  ASSERT_EQ(SetEnvInternal(u"a", u"old", TRUE), EFI_SUCCESS);
  // Name and line are arrays and not literals because Execute takes pointers to writable text; the
  // environment list ends with a null.
  CHAR16 A[] = u"a=1";
  CHAR16 *Environment[] = {A, nullptr};
  CHAR16 Line[] = u"fail %a%";
  EFI_HANDLE Parent = Image;
  EFI_STATUS Code = EFI_NOT_STARTED;
  EXPECT_EQ(mShellProtocol.Execute(&Parent, Line, Environment, &Code), EFI_SUCCESS);
  // The recorded "1" shows that the caller's environment was in place before the line was
  // expanded, not only while the command ran.
  EXPECT_EQ(Ran(), "fail|1");
  // Execute itself succeeds, while the command's failure arrives separately, as an EFI status,
  // through Code.
  EXPECT_EQ(Code, EFI_DEVICE_ERROR);
  EXPECT_EQ(Variable(u"a"), u"old");
  ShellInfoObject.ShellInitSettings.Bits.NoNest = FALSE;
  FreeRecordedBuffers(&ShellInfoObject.ReturnedBuffers);
}

// A script asked to start while an exit is pending refuses, whoever calls it.
TEST_F(CommandLineTest, AScriptDoesNotStartWhileAnExitIsPending) {
  // Even a request that concerns only scripts blocks the start: the file exists, yet none of its
  // lines run.
  RequestShellExit(TRUE, 0);
  EXPECT_EQ(RunScriptFromFile(u"fs0:\\args.nsh", u"args.nsh", &Parameters), EFI_ABORTED);
  EXPECT_EQ(Ran(), "");
  ClearShellExitRequest();
  // With the request cleared, a missing file gives its own error, so the EFI_ABORTED above came
  // from the pending exit.
  EXPECT_EQ(RunScriptFromFile(u"fs0:\\nothere.nsh", u"nothere.nsh", &Parameters), EFI_NOT_FOUND);
  EXPECT_EQ(Parameters.Argv, nullptr);
}

}  // namespace
