// The shell protocol over the emulated platform: the environment and its read-only names,
// aliases and their store, mappings, current directories and path conversions on a FAT
// volume made by mkfs.fat and filled by mtools, and the file members: wildcard searches
// compared with what mtools lists, nested creation, deletion, file lists, and no pool left
// once every file is closed.
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellLib.h>
#include <Protocol/ComponentName2.h>
#include <Protocol/SimpleFileSystem.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/TestSupport/HostTool.h"
#include "FileHandleWrappers.h"
#include "Platform/Collation/Collation.h"
#include "Platform/Console/Console.h"
#include "Platform/Hii/Hii.h"
#include "Platform/TestModules/TestProtocols.h"
#include "Platform/Core/Image.h"
#include "Platform/Storage/Storage.h"
#include "ShellCoreFixture.h"
#include "ShellProtocol.h"
#include "ShellProtocolExecute.h"
#include "ShellStrings.h"

// Each test calls members of mShellProtocol in this process and compares the status, the returned
// text and the live pool with what it expects. The base fixture installs the protocol. MakeVolume
// then builds a FAT image with host tools and Attach maps it, after which a test can use fs0:
// paths. RunImageTest adds a console, strings and stream handles, so that RunImage and Execute can
// start images from that volume. The state shared between steps is global: ShellInfoObject,
// gShellProtocol, the mapping list and the current mapping, so the tear-downs undo what the
// set-ups installed. PoolTaken means something only after a test has closed its files and freed
// its lists and paths.
extern "C" const CHAR8 gEfiCallerBaseName[] = "ShellProtocolTest";

namespace {

constexpr UINT64 kRead = EFI_FILE_MODE_READ;
constexpr UINT64 kReadWrite = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;

// A null pointer becomes visible text, because building a string from it would be undefined. Two
// nulls therefore compare equal, which the tests use to expect "no name found".
std::u16string Text(const CHAR16 *String) { return String != nullptr ? std::u16string(String) : u"<null>"; }

// Narrow and Widen copy unit by unit with no change of encoding, so only ASCII text survives them.
// They serve failure messages and the plain names that mtools prints.
std::string Narrow(const std::u16string &Wide) { return std::string(Wide.begin(), Wide.end()); }
std::u16string Widen(const std::string &Narrow) { return std::u16string(Narrow.begin(), Narrow.end()); }

// The which command fails when one of its names is not found, so 0 means that all four tools are
// present. Tests that need a volume skip themselves otherwise.
bool HaveTools() { return RunTool("which mkfs.fat mmd mcopy mdir >/dev/null") == 0; }

// The full names of a file list in list order; with SkipDots not those of "." and "..".
std::vector<std::u16string> FullNames(EFI_SHELL_FILE_INFO *List, bool SkipDots = false) {
  std::vector<std::u16string> Names;
  if (List == nullptr) {
    return Names;
  }
  // List is the head of the ring and stands for no file itself, so the walk starts at the node
  // after it and stops on coming back to it. An empty list gives no names.
  for (LIST_LINK *Link = GetFirstNode(&List->Link); !IsListHead(&List->Link, Link);
       Link = GetNodeAfter(&List->Link, Link)) {
    // The link is a member inside the record, and BASE_CR steps back from the member's address to
    // the start of the record.
    const EFI_SHELL_FILE_INFO *Node = BASE_CR(Link, EFI_SHELL_FILE_INFO, Link);
    const std::u16string Name = Node->FileName;
    if (!SkipDots || (Name != u"." && Name != u"..")) {
      Names.push_back(Node->FullName);
    }
  }
  return Names;
}

// The shell protocol installed over a booted platform with the English collation, the
// command library started, and a FAT volume (made by mkfs.fat, filled by mtools) mapped as
// fs0: when a test asks for one.
class ShellProtocolTest : public ShellCoreTest {
 protected:
  void SetUp() override {
    ShellCoreTest::SetUp();
    EFI_HANDLE Collation = nullptr;
    ASSERT_EQ(PlatformInstallCollation(&Collation), EFI_SUCCESS);
    Image = PlatformFirmwareImageHandle();  // the protocol opens protocols as the shell would
    // This sets the global image handle and table pointers that library code reads, so it comes
    // before the command library and the protocol are started.
    UefiBootServicesTableLibConstructor(Image, St);
    ASSERT_EQ(ShellCommandLibConstructor(Image, St), EFI_SUCCESS);
    ASSERT_EQ(InstallShellProtocol(Image), EFI_SUCCESS);
    // Code that goes through gShellProtocol must reach the instance under test, so the pointer is
    // set by hand as soon as the protocol is installed.
    gShellProtocol = &mShellProtocol;
    // The mark is taken last, so what the set-up itself allocated and keeps is not counted against
    // the test.
    PoolMark = PlatformOutstandingAllocations(nullptr).Allocations.size();
  }
  // GoogleTest also runs this after a skipped test or a failed set-up assertion, so it has to cope
  // with a volume that was not made.
  void TearDown() override {
    ShellCommandLibDestructor(Image, St);
    EXPECT_EQ(UninstallShellProtocol(Image), EFI_SUCCESS);
    gShellProtocol = nullptr;
    StorageShutdown();
    ShellCoreTest::TearDown();
    // The path stays empty unless MakeVolume ran. The file is removed only here, after
    // StorageShutdown has ended the platform's use of the image.
    if (!ImagePath.empty()) {
      std::remove(ImagePath.c_str());
    }
  }

  // Pool taken since the set-up, once the texts handed to the command line are freed.
  UINTN PoolTaken() {
    // Texts recorded in ReturnedBuffers are dead after this call, so a test must not read such a
    // pointer once it has asked for the pool count.
    FreeRecordedBuffers(&ShellInfoObject.ReturnedBuffers);
    // The subtraction is unsigned. With 40 allocations at the mark and 38 now it gives a huge
    // number, not -2, so a comparison with 0 fails for too many frees as well as for a leak.
    return PlatformOutstandingAllocations(nullptr).Allocations.size() - PoolMark;
  }

  // A volume with these directories and files (mtools paths such as "dir/a.txt"), mapped as
  // fs0: and made the current drive.
  void MakeVolume(const std::vector<std::string> &Directories, const std::vector<std::string> &Files,
                  const std::vector<std::pair<std::string, std::string>> &Modules = {}) {
    // mkstemp writes the chosen name over the X characters in place, which is why this is a
    // writable array and not a string literal.
    char Template[] = "/tmp/shellproto-fat-XXXXXX";
    const int Fd = mkstemp(Template);
    ASSERT_GE(Fd, 0);
    close(Fd);
    // Only the unique name is wanted. With -C mkfs.fat creates the image itself and refuses a file
    // that already exists, so the empty one has to go first.
    std::remove(Template);
    // The path is stored before the tools run, so the tear-down removes a partly made image when
    // one of them fails.
    ImagePath = Template;
    // The size is in blocks of 1024 bytes, so 2048 makes an image of 2 MiB.
    ASSERT_EQ(RunTool("mkfs.fat -C " + ImagePath + " 2048 >/dev/null"), 0);
    // mmd makes no missing parents, so callers list a parent before its children: "efi" first,
    // then "efi/boot".
    for (const std::string &Directory : Directories) {
      ASSERT_EQ(RunTool("mmd -i " + ImagePath + " ::/" + Directory), 0);
    }
    // Each file contains its own mtools path and no line end, so "dir/a.txt" holds 9 bytes. The
    // names reach the host shell unquoted and must therefore have no blanks or special characters.
    for (const std::string &File : Files) {
      ASSERT_EQ(RunTool("printf '%s' " + File + " | mcopy -i " + ImagePath + " - ::/" + File), 0) << File;
    }
    for (const auto &[Module, Name] : Modules) {
      ASSERT_EQ(RunTool("mcopy -i " + ImagePath + " " TEST_MODULES "/" + Module + ".so ::/" + Name), 0) << Module;
    }
    // The image is attached only after the tools have finished writing, so the platform's file
    // system starts from the complete volume.
    Attach();
  }
  // Attaches the image and maps its volume as fs0:.
  void Attach() {
    ASSERT_EQ(StorageInstallDrivers(), EFI_SUCCESS);
    EFI_HANDLE Disk = StorageAttachDiskImage(ImagePath.c_str());
    ASSERT_NE(Disk, nullptr);
    // TRUE connects recursively: drivers bind to the disk and then to the handles they produce,
    // which is how a file system handle comes to exist for the search below.
    ASSERT_EQ(gBS->ConnectController(Disk, nullptr, nullptr, TRUE), EFI_SUCCESS);
    UINTN Count = 0;
    EFI_HANDLE *Handles = nullptr;
    ASSERT_EQ(gBS->LocateHandleBuffer(ByProtocol, &gEfiSimpleFileSystemProtocolGuid, nullptr, &Count, &Handles),
              EFI_SUCCESS);
    // One handle exactly is required, so that Handles[0] can be nothing but the volume just
    // attached.
    ASSERT_EQ(Count, 1u);
    Volume = Handles[0];
    FreeBuffer(Handles);
    // The mapping has to exist before SetCurDir can resolve fs0: on the next line.
    ASSERT_EQ(AddMapping(u"fs0:", GetHandleDevicePath(Volume), FALSE), EFI_SUCCESS);
    ASSERT_EQ(mShellProtocol.SetCurDir(nullptr, u"fs0:\\"), EFI_SUCCESS);
    // Mounting, mapping and setting the current directory take pool that stays in use until the
    // tear-down. The mark is therefore moved past it, and tests count only what they take
    // themselves.
    PoolMark = PlatformOutstandingAllocations(nullptr).Allocations.size();
  }
  // What mtools lists for an mtools pattern, as shell full names, "." and ".." left out.
  std::set<std::u16string> MtoolsList(const std::string &Pattern) {
    std::string Output;
    // With -b mdir prints one full path per line. The pattern is in single quotes so that mtools
    // expands the wildcards and the host shell leaves them alone.
    RunTool("mdir -b -i " + ImagePath + " '::/" + Pattern + "'", &Output);
    std::set<std::u16string> Names;
    std::istringstream Lines(Output);
    for (std::string Line; std::getline(Lines, Line);) {
      // A search for the prefix that may only match at position 0 tests whether the line starts
      // with it. Lines that name no entry are dropped.
      if (Line.rfind("::/", 0) != 0) {
        continue;
      }
      // "::/dir/a.txt" loses its first three characters and becomes "fs0:\dir\a.txt" once the
      // slashes are turned.
      std::string Name = "fs0:\\" + Line.substr(3);
      std::replace(Name.begin(), Name.end(), '/', '\\');
      // mdir ends a directory with a slash, which the shell's full names lack: "::/dir/" has to
      // come out as "fs0:\dir".
      if (Name.back() == '\\') {
        Name.pop_back();
      }
      Names.insert(Widen(Name));
    }
    return Names;
  }

  UINTN PoolMark = 0;  // pool in use once the test's platform was set up
  EFI_HANDLE Image = nullptr;
  EFI_HANDLE Volume = nullptr;
  std::string ImagePath;
};

// ---- Installation ---------------------------------------------------------------------------

TEST_F(ShellProtocolTest, ReplacesAnEnclosingShellsInstanceAndPutsItBack) {
  ASSERT_EQ(UninstallShellProtocol(Image), EFI_SUCCESS);  // the fixture's, on the image
  // Nothing is filled in because the test only compares this instance's address, to see which
  // interface a handle carries.
  EFI_SHELL_PROTOCOL Enclosing = {};
  EFI_HANDLE Outer = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(&Outer, &gEfiShellProtocolGuid, EFI_NATIVE_INTERFACE, &Enclosing),
            EFI_SUCCESS);
  // An instance is now present on Outer, so installing has to swap the new one in on that handle
  // instead of adding a second one to the image's handle.
  ASSERT_EQ(InstallShellProtocol(Image), EFI_SUCCESS);
  VOID *Found = nullptr;
  EXPECT_EQ(gBS->HandleProtocol(Outer, &gEfiShellProtocolGuid, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, &mShellProtocol);
  EXPECT_EQ(gBS->HandleProtocol(Image, &gEfiShellProtocolGuid, &Found), EFI_UNSUPPORTED) << "not on the image";
  EXPECT_NE(mShellProtocol.ExecutionBreak, nullptr);
  EXPECT_EQ(mShellProtocol.MajorVersion, 2u);
  EXPECT_EQ(mShellProtocol.MinorVersion, 2u);
  ASSERT_EQ(UninstallShellProtocol(Image), EFI_SUCCESS);
  EXPECT_EQ(gBS->HandleProtocol(Outer, &gEfiShellProtocolGuid, &Found), EFI_SUCCESS);
  EXPECT_EQ(Found, &Enclosing);
  EXPECT_TRUE(IsListEmpty(&ShellInfoObject.OldShellList));
  // Enclosing lives on this function's stack, so it has to leave the protocol database before the
  // test returns.
  ASSERT_EQ(gBS->UninstallProtocolInterface(Outer, &gEfiShellProtocolGuid, &Enclosing), EFI_SUCCESS);
  ASSERT_EQ(InstallShellProtocol(Image), EFI_SUCCESS);  // for the fixture's end
  EXPECT_EQ(gBS->HandleProtocol(Image, &gEfiShellProtocolGuid, &Found), EFI_SUCCESS);
}

// ---- Environment ----------------------------------------------------------------------------

TEST_F(ShellProtocolTest, SetEnvRefusesTheReadOnlyNamesInAnyCase) {
  // NoNest is the shell option that makes "nonesting" writable. The name appears twice, refused
  // with the option off and accepted with it on, while the other refused names do not have it set.
  struct CASE {
    const CHAR16 *Name;
    bool NoNest;
    EFI_STATUS Expected;
  };
  const CASE Cases[] = {
    {u"cwd", false, EFI_INVALID_PARAMETER},        {u"CWD", false, EFI_INVALID_PARAMETER},
    {u"LastError", false, EFI_INVALID_PARAMETER},  {u"profiles", false, EFI_INVALID_PARAMETER},
    {u"UefiShellSupport", false, EFI_INVALID_PARAMETER}, {u"uefishellversion", false, EFI_INVALID_PARAMETER},
    {u"uefiversion", false, EFI_INVALID_PARAMETER}, {u"nonesting", false, EFI_INVALID_PARAMETER},
    {u"NoNesting", true, EFI_SUCCESS},             {u"path", false, EFI_SUCCESS},
    {u"", false, EFI_INVALID_PARAMETER},
  };
  for (const CASE &Case : Cases) {
    // The option is written for every row, so a row does not inherit the setting of the one before
    // it.
    ShellInfoObject.ShellInitSettings.Bits.NoNest = Case.NoNest;
    EXPECT_EQ(mShellProtocol.SetEnv(Case.Name, u"x", TRUE), Case.Expected) << Narrow(Case.Name);
    // SetEnv and IsReadOnlyEnvName have to agree on every row but the empty name, which is refused
    // because it is empty and not because it is read-only.
    EXPECT_EQ(IsReadOnlyEnvName(Case.Name), Case.Expected != EFI_SUCCESS && Case.Name[0] != 0) << Narrow(Case.Name);
  }
  EXPECT_EQ(mShellProtocol.SetEnv(nullptr, u"x", TRUE), EFI_INVALID_PARAMETER);
}

// A variable written straight through the runtime services is unknown to the shell's cached list.
// Looking it up has to add it to that list without rebuilding the nodes that callers may still
// point to.
TEST_F(ShellProtocolTest, GetEnvFindsAVariableSetBehindTheShellAndKeepsHeldNodes) {
  ASSERT_EQ(mShellProtocol.SetEnv(u"path", u"fs0:\\", TRUE), EFI_SUCCESS);
  // The name begins with the read-only "cwd" but is a different name, so it must be accepted.
  // FALSE stores it as non-volatile, so the list holds both kinds.
  ASSERT_EQ(mShellProtocol.SetEnv(u"cwdx", u"y", FALSE), EFI_SUCCESS);
  // "path" was set first and is therefore expected at the front of the list. The checks on Held
  // below depend on that order.
  const ENV_NODE *Held = BASE_CR(GetFirstNode(&gShellEnvList), ENV_NODE, Link);
  const std::u16string Planted = u"from an application";
  // The size covers 19 characters, 38 bytes, and no terminating null. The text read back below
  // must still end in the right place.
  ASSERT_EQ(gRT->SetVariable(u"app", &SHELL_VARIABLE_VENDOR_GUID, SHELL_VOLATILE_ATTRIBUTES, Planted.size() * 2,
                             const_cast<CHAR16 *>(Planted.data())),
            EFI_SUCCESS);
  UINT32 Attributes = 0;
  EXPECT_EQ(Text(mShellProtocol.GetEnvEx(u"app", &Attributes)), Planted);
  EXPECT_EQ(Attributes, SHELL_VOLATILE_ATTRIBUTES);
  // The node a caller held is still the list's (read under ASan: no freed memory).
  EXPECT_EQ(Text(Held->Key), u"path");
  EXPECT_EQ(Text(Held->Value), u"fs0:\\");
  // Without a name GetEnv returns all names in one buffer, each ended by a null, with an empty
  // name after the last.
  const CHAR16 *Names = mShellProtocol.GetEnv(nullptr);
  ASSERT_NE(Names, nullptr);
  std::vector<std::u16string> Listed;
  // The step uses the name just pushed: "path" has 4 characters, so the pointer moves 5 and lands
  // behind its null.
  for (const CHAR16 *Name = Names; *Name != 0; Name += Listed.back().size() + 1) {
    Listed.push_back(Name);
  }
  // "app" comes last because it joined the list only when it was looked up, after the other two
  // had been set.
  EXPECT_EQ(Listed, (std::vector<std::u16string>{u"path", u"cwdx", u"app"}));
  EXPECT_EQ(mShellProtocol.GetEnv(u"missing"), nullptr);
  EXPECT_EQ(mShellProtocol.GetEnv(u"PATH"), nullptr) << "names are case-sensitive";
}

// ---- Aliases --------------------------------------------------------------------------------

TEST_F(ShellProtocolTest, SetAliasKeepsBuiltInsAndExistingAliasesUnlessReplaced) {
  // This makes "dir" a built-in alias of the command "ls". The first two rows try to reuse one
  // name of the pair each, the first of them in capitals.
  ASSERT_EQ(AddBuiltInAlias(u"ls", u"dir"), EFI_SUCCESS);
  struct CASE {
    const CHAR16 *Command;
    const CHAR16 *Alias;
    BOOLEAN Replace;
    EFI_STATUS Expected;
  };
  // The rows run in order and build on each other. The fourth creates d, so the fifth is refused.
  // The sixth makes dd stand for d, and the seventh changes dd to type because Replace is TRUE.
  const CASE Cases[] = {
    {u"ls", u"DIR", FALSE, EFI_ACCESS_DENIED},     // a built-in alias
    {u"x", u"ls", TRUE, EFI_ACCESS_DENIED},       // the command of one
    {u"", u"e", TRUE, EFI_INVALID_PARAMETER},
    {u"ls -b", u"D", FALSE, EFI_SUCCESS},         // stored as "d"
    {u"echo", u"d", FALSE, EFI_ACCESS_DENIED},    // exists: kept without Replace
    {u"d", u"dd", FALSE, EFI_SUCCESS},            // a command that is an alias name is fine
    {u"type", u"dd", TRUE, EFI_SUCCESS},          // replaced
  };
  for (const CASE &Case : Cases) {
    EXPECT_EQ(mShellProtocol.SetAlias(Case.Command, Case.Alias, Case.Replace, TRUE), Case.Expected)
      << Narrow(Case.Command) << " " << Narrow(Case.Alias);
  }
  BOOLEAN Volatile = FALSE;
  EXPECT_EQ(Text(mShellProtocol.GetAlias(u"d", &Volatile)), u"ls -b");
  EXPECT_TRUE(Volatile);
  EXPECT_EQ(Text(mShellProtocol.GetAlias(u"DD", nullptr)), u"type");
  // The last argument FALSE stores the alias as non-volatile, and GetAlias must report that
  // through its second parameter.
  ASSERT_EQ(mShellProtocol.SetAlias(u"cls", u"c", FALSE, FALSE), EFI_SUCCESS);
  EXPECT_EQ(Text(mShellProtocol.GetAlias(u"c", &Volatile)), u"cls");
  EXPECT_FALSE(Volatile);
  const std::u16string All = Text(mShellProtocol.GetAlias(nullptr, nullptr));
  // Three semicolons mean three names: d, dd and c. The count also shows that the built-in "dir"
  // is not listed, and it is needed because "d;" would be found inside "dd;" too.
  EXPECT_EQ(std::count(All.begin(), All.end(), u';'), 3) << Narrow(All);
  for (const char16_t *Name : {u"d;", u"dd;", u"c;"}) {
    EXPECT_NE(All.find(Name), std::u16string::npos) << Narrow(All);
  }
  // A null command asks for deletion. The name is folded to lower case here as well, and Replace
  // need not be TRUE.
  EXPECT_EQ(mShellProtocol.SetAlias(u"DD", nullptr, FALSE, TRUE), EFI_SUCCESS);  // deletes dd
  EXPECT_EQ(mShellProtocol.GetAlias(u"dd", nullptr), nullptr);
}

// ---- Mappings, directories and paths --------------------------------------------------------

TEST_F(ShellProtocolTest, CurrentDirectoriesAndPathConversions) {
  if (!HaveTools()) {
    GTEST_SKIP() << "mkfs.fat and mtools are needed";
  }
  MakeVolume({"efi", "efi/boot"}, {"efi/boot/a.efi", "x.efi"});
  const EFI_DEVICE_PATH_PROTOCOL *Mapped = mShellProtocol.GetDevicePathFromMap(u"fs0");
  ASSERT_NE(Mapped, nullptr);
  // The pointers are compared, not the bytes: the name matches with or without its colon and in
  // either case, and what comes back is the mapping's own path, which the caller must not free.
  EXPECT_EQ(mShellProtocol.GetDevicePathFromMap(u"FS0:"), Mapped);
  EXPECT_EQ(mShellProtocol.GetDevicePathFromMap(u""), nullptr);

  struct DIR_CASE {
    const CHAR16 *FileSystem;
    const CHAR16 *Dir;
    EFI_STATUS Expected;
    const CHAR16 *Cwd;
  };
  // The rows run in order, and each starts in the directory the last one left. "fs0:" alone keeps
  // the \efi\boot of the row before it, and "/efi/./boot/.." reduces to \efi. The refused rows at
  // the end must leave fs0:\efi in place.
  const DIR_CASE DirCases[] = {
    {nullptr, u"fs0:\\efi\\boot\\", EFI_SUCCESS, u"fs0:\\efi\\boot"},
    {nullptr, u"fs0:\\", EFI_SUCCESS, u"fs0:"},
    {u"fs0:", u"efi", EFI_SUCCESS, u"fs0:\\efi"},
    {u"fs0:", u"\\efi\\boot", EFI_SUCCESS, u"fs0:\\efi\\boot"},  // not "\\efi"
    {nullptr, u"fs0:", EFI_SUCCESS, u"fs0:\\efi\\boot"},          // switches, keeps the directory
    {nullptr, u"fs0:/efi/./boot/..", EFI_SUCCESS, u"fs0:\\efi"},
    {u"fs0:", u"fs0:\\efi", EFI_INVALID_PARAMETER, u"fs0:\\efi"},
    {u"fs7:", u"efi", EFI_INVALID_PARAMETER, u"fs0:\\efi"},
    {nullptr, u"fs7:\\", EFI_NOT_FOUND, u"fs0:\\efi"},
    {nullptr, nullptr, EFI_INVALID_PARAMETER, u"fs0:\\efi"},
  };
  for (const DIR_CASE &Case : DirCases) {
    EXPECT_EQ(mShellProtocol.SetCurDir(Case.FileSystem, Case.Dir), Case.Expected) << Narrow(Text(Case.Dir));
    // The variable cwd is read after refused calls too, so a call that fails halfway and has
    // already moved the directory is caught.
    EXPECT_EQ(Text(mShellProtocol.GetEnv(u"cwd")), Case.Cwd) << Narrow(Text(Case.Dir));
  }
  EXPECT_EQ(Text(mShellProtocol.GetCurDir(nullptr)), u"fs0:\\efi");
  EXPECT_EQ(Text(mShellProtocol.GetCurDir(u"fs0:")), u"fs0:\\efi");
  EXPECT_EQ(mShellProtocol.GetCurDir(u"fs7:"), nullptr);

  // Shell paths to device paths and back, with the current directory fs0:\efi.
  struct PATH_CASE {
    const CHAR16 *Path;
    const CHAR16 *FilePath;  // what GetFilePathFromDevicePath gives back; NULL: no device path
  };
  // The conversion works on names and does not need the file: fs0:\efi\a.efi is not on the volume
  // and still converts both ways. The relative rows depend on the directory the previous table
  // ended in.
  const PATH_CASE PathCases[] = {
    {u"fs0:\\", u"fs0:\\"},
    {u"fs0:", u"fs0:\\"},
    {u"boot\\a.efi", u"fs0:\\efi\\boot\\a.efi"},
    {u"\\x.efi", u"fs0:\\x.efi"},
    {u"fs0:a.efi", u"fs0:\\efi\\a.efi"},  // relative to fs0:'s directory, not the root
    {u"fs0:\\x.efi", u"fs0:\\x.efi"},
    {u"fs9:\\x.efi", nullptr},
  };
  for (const PATH_CASE &Case : PathCases) {
    // This path and the text made from it are new buffers owned by the caller. Both are freed
    // below, or the pool check at the end would fail.
    EFI_DEVICE_PATH_PROTOCOL *Path = mShellProtocol.GetDevicePathFromFilePath(Case.Path);
    if (Case.FilePath == nullptr) {
      EXPECT_EQ(Path, nullptr) << Narrow(Case.Path);
      continue;
    }
    ASSERT_NE(Path, nullptr) << Narrow(Case.Path);
    CHAR16 *Back = mShellProtocol.GetFilePathFromDevicePath(Path);
    EXPECT_EQ(Text(Back), Case.FilePath) << Narrow(Case.Path);
    FreeBuffer(Back);
    FreeBuffer(Path);
  }
  EXPECT_EQ(PoolTaken(), 0u);
}

// A file-path node of Path, then the end node.
std::vector<UINT8> FilePathBytes(const std::u16string &Path) {
  // The length covers the 4-byte node header and the text with its null. "\EFI\BOOT" has 9
  // characters, so the node is 4 + 10 * 2 = 24 bytes long.
  const UINTN Length = 4 + (Path.size() + 1) * sizeof(CHAR16);
  // Device path nodes store their length low byte first, so it is split into two bytes here, as
  // the characters are below.
  std::vector<UINT8> Bytes = {MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, UINT8(Length), UINT8(Length >> 8)};
  for (const CHAR16 Char : Path + u'\0') {
    Bytes.push_back(UINT8(Char));
    Bytes.push_back(UINT8(Char >> 8));
  }
  Bytes.insert(Bytes.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  return Bytes;
}

// A path maps to the mappings whose paths have its text: the same bytes, or other bytes of the
// same text in another case.  Malformed paths (of no size) are compared by their text, which
// is empty for both.
TEST_F(ShellProtocolTest, MapNamesOfAPathAreThoseOfItsTextInAnyCase) {
  std::vector<UINT8> Upper = FilePathBytes(u"\\EFI\\BOOT");
  // The two zero bytes after the type and subtype are the node's length. A length below the 4-byte
  // header gives a walker no way to reach the next node.
  std::vector<UINT8> Malformed = {HARDWARE_DEVICE_PATH, HW_VENDOR_DP, 0, 0, END_DEVICE_PATH_TYPE,
                                  END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
  const auto Path = [](std::vector<UINT8> &Bytes) {
    return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Bytes.data());
  };
  ASSERT_EQ(AddMapping(u"up:", Path(Upper), FALSE), EFI_SUCCESS);
  // AddMapping refuses a malformed path: the record is made by hand.
  auto *Bad = static_cast<MAP_LIST_RECORD *>(AllocateZeroedBuffer(sizeof(MAP_LIST_RECORD)));
  ASSERT_NE(Bad, nullptr);
  // The name and the path are allocated from pool like the record, because the record joins the
  // global mapping list and has to look like one of its own. The size of the literal includes its
  // null.
  Bad->MapName = static_cast<CHAR16 *>(AllocateBufferCopy(sizeof(u"bad:"), u"bad:"));
  Bad->DevicePath = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(AllocateBufferCopy(Malformed.size(), Malformed.data()));
  AppendListEntry(&gMapList, &Bad->Link);
  // This mapping is added behind the malformed one, so it is found only if the search carries on
  // past a record whose path cannot be measured.
  ASSERT_EQ(AddMapping(u"again:", Path(Upper), FALSE), EFI_SUCCESS);
  std::vector<UINT8> Lower = FilePathBytes(u"\\efi\\boot");
  std::vector<UINT8> Other = FilePathBytes(u"\\efi\\tools");
  std::vector<UINT8> AlsoMalformed = {MESSAGING_DEVICE_PATH, MSG_USB_DP, 0, 0, END_DEVICE_PATH_TYPE,
                                      END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0};
  // Matching names are joined by semicolons in list order, so "up:" precedes "again:". The last
  // two rows show that a path with other text matches nothing and that two different malformed
  // paths match each other.
  const std::pair<std::vector<UINT8> *, const CHAR16 *> Cases[] = {
    {&Upper, u"up:;again:"}, {&Lower, u"up:;again:"}, {&Other, nullptr}, {&AlsoMalformed, u"bad:"},
  };
  for (int Round = 0; Round < 2; Round++) {  // the second with the mappings' texts made
    for (const auto &[Bytes, Names] : Cases) {
      CHAR16 *Found = CopyMapNamesOf(Path(*Bytes));
      EXPECT_EQ(Text(Found), Text(Names)) << Round;
      if (Found != nullptr) {
        FreeBuffer(Found);
      }
    }
  }
}

// Several mappings may name one device, and the caller's path may be the mapping's own memory.
// SetMap must therefore not free a path it still reads, and the lookup must leave the path's bytes
// as they were.
TEST_F(ShellProtocolTest, MapsByDevicePathWithoutWritingTheCallersPath) {
  if (!HaveTools()) {
    GTEST_SKIP() << "mkfs.fat and mtools are needed";
  }
  MakeVolume({}, {});
  ASSERT_EQ(mShellProtocol.SetMap(GetHandleDevicePath(Volume), u"data:"), EFI_SUCCESS);
  EXPECT_EQ(mShellProtocol.SetMap(GetHandleDevicePath(Volume), u"nocolon"), EFI_INVALID_PARAMETER);
  // The mapping's own path, which replacing that mapping frees, names the same device again.
  ASSERT_EQ(mShellProtocol.SetMap(mShellProtocol.GetDevicePathFromMap(u"data:"), u"data:"), EFI_SUCCESS);
  // A two-instance path whose text equals no mapping, and the volume's own path (a copy the
  // test compares byte for byte afterwards).
  EFI_DEVICE_PATH_PROTOCOL *Own = CloneDevicePath(GetHandleDevicePath(Volume));
  // The size is taken before the lookup, and the same number of bytes is compared afterwards, so a
  // change anywhere in the path shows up.
  const UINTN Size = DevicePathSizeChecked(Own);
  std::vector<UINT8> Before(reinterpret_cast<UINT8 *>(Own), reinterpret_cast<UINT8 *>(Own) + Size);
  // GetMapFromDevicePath moves the pointer it is given. Own keeps the start of the buffer for the
  // comparison and the free.
  EFI_DEVICE_PATH_PROTOCOL *Walk = Own;
  EXPECT_EQ(Text(mShellProtocol.GetMapFromDevicePath(&Walk)), u"fs0:;data:");
  // The pointer must have moved over the whole matched path and stopped at its end node.
  EXPECT_TRUE(IsDevicePathEnd(Walk));
  EXPECT_EQ(std::vector<UINT8>(reinterpret_cast<UINT8 *>(Own), reinterpret_cast<UINT8 *>(Own) + Size), Before);
  FreeBuffer(Own);

  // Deleting the current mapping leaves no current mapping behind, not a freed one.
  ASSERT_EQ(mShellProtocol.SetCurDir(nullptr, u"data:\\"), EFI_SUCCESS);
  // A null path asks for deletion, and the name matches in another case. The mapping is the
  // current one at this point, so gCurrentMapping has to be cleared with it.
  EXPECT_EQ(mShellProtocol.SetMap(nullptr, u"DATA:"), EFI_SUCCESS);
  EXPECT_EQ(gCurrentMapping, nullptr);
  EXPECT_EQ(mShellProtocol.SetMap(nullptr, u"data:"), EFI_NOT_FOUND);
  EXPECT_EQ(mShellProtocol.GetDevicePathFromMap(u"data"), nullptr);
}

// Flags of 0 name no source for the device name and are refused. With the device path flag the
// name is the path's text, which the test makes itself for comparison.
TEST_F(ShellProtocolTest, DeviceNameFromItsPathWhenAskedOnlyForThat) {
  if (!HaveTools()) {
    GTEST_SKIP() << "mkfs.fat and mtools are needed";
  }
  MakeVolume({}, {});
  CHAR16 *Name = nullptr;
  EXPECT_EQ(mShellProtocol.GetDeviceName(Volume, 0, nullptr, &Name), EFI_INVALID_PARAMETER);
  EXPECT_EQ(mShellProtocol.GetDeviceName(Volume, EFI_DEVICE_NAME_USE_DEVICE_PATH, nullptr, &Name), EFI_SUCCESS);
  CHAR16 *Expected = DevicePathToText(GetHandleDevicePath(Volume), TRUE, TRUE);
  EXPECT_EQ(Text(Name), Text(Expected));
  FreeBuffer(Name);
  FreeBuffer(Expected);
}

// A test driver supplies the names of a controller and of its child. The test asks for them
// through both generations of the component name protocol, removing the newer one in between.
TEST_F(ShellProtocolTest, DeviceNameFromTheDriversComponentNames) {
  EFI_HANDLE Driver = nullptr;
  ASSERT_EQ(PlatformLoadImageFile(TEST_MODULES "/TestNameDriver.so", &Driver), EFI_SUCCESS);
  ASSERT_EQ(gBS->StartImage(Driver, nullptr, nullptr), EFI_SUCCESS);
  EFI_DEVICE_PATH_PROTOCOL *Path = TextToDevicePath(u"PciRoot(0x0)/Pci(0x3,0x0)");
  ASSERT_NE(Path, nullptr);
  // The protocol's interface is the address of this local, so the protocol has to be uninstalled
  // before the test returns.
  UINTN Named = 0;
  EFI_HANDLE Controller = nullptr;
  ASSERT_EQ(gBS->InstallMultipleProtocolInterfaces(&Controller, &gTestNamedDeviceProtocolGuid, &Named,
                                                   &gEfiDevicePathProtocolGuid, Path, nullptr),
            EFI_SUCCESS);
  // Connecting makes the driver bind to the controller and produce the child handle, which the
  // search below finds by its own protocol.
  ASSERT_EQ(gBS->ConnectController(Controller, nullptr, nullptr, TRUE), EFI_SUCCESS);
  UINTN Count = 0;
  EFI_HANDLE *Children = nullptr;
  ASSERT_EQ(gBS->LocateHandleBuffer(ByProtocol, &gTestNamedChildProtocolGuid, nullptr, &Count, &Children),
            EFI_SUCCESS);
  ASSERT_EQ(Count, 1u);
  const EFI_HANDLE Child = Children[0];
  FreeBuffer(Children);
  struct CASE {
    EFI_HANDLE Device;
    const char *Language;
    const char16_t *Name;
  };
  // Name starts as null, so a call that sets nothing shows up as "<null>". The string returned
  // belongs to the caller.
  auto Check = [](const CASE &Case) {
    CHAR16 *Name = nullptr;
    EXPECT_EQ(mShellProtocol.GetDeviceName(Case.Device, EFI_DEVICE_NAME_USE_COMPONENT_NAME,
                                           const_cast<CHAR8 *>(Case.Language), &Name),
              EFI_SUCCESS)
      << Case.Language;
    EXPECT_EQ(Text(Name), Case.Name) << Case.Language;
    if (Name != nullptr) {
      FreeBuffer(Name);
    }
  };
  // The child is named by the driver of its parent.
  for (const CASE &Case : {CASE{Controller, "en", u"Named Test Controller"},
                           CASE{Controller, "fr", u"Contr\u00F4leur de test nomm\u00E9"},
                           CASE{Child, "en", u"Named Test Child"}}) {
    Check(Case);
  }
  // Without Component Name 2 the older protocol answers, in its own kind of language code.
  VOID *Names2 = nullptr;
  // The interface pointer is kept so that the very same one can be put back once the older
  // protocol has been tested.
  ASSERT_EQ(gBS->HandleProtocol(Driver, &gEfiComponentName2ProtocolGuid, &Names2), EFI_SUCCESS);
  ASSERT_EQ(gBS->UninstallProtocolInterface(Driver, &gEfiComponentName2ProtocolGuid, Names2), EFI_SUCCESS);
  for (const CASE &Case : {CASE{Controller, "eng", u"Named Test Controller (ISO 639-2)"},
                           CASE{Child, "fra", u"Enfant de test nomm\u00E9 (ISO 639-2)"}}) {
    Check(Case);
  }
  ASSERT_EQ(gBS->InstallProtocolInterface(&Driver, &gEfiComponentName2ProtocolGuid, EFI_NATIVE_INTERFACE, Names2),
            EFI_SUCCESS);
  // The driver gives up the controller first, so nothing is using the two interfaces when they are
  // taken off the handle.
  EXPECT_EQ(gBS->DisconnectController(Controller, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(gBS->UninstallMultipleProtocolInterfaces(Controller, &gTestNamedDeviceProtocolGuid, &Named,
                                                     &gEfiDevicePathProtocolGuid, Path, nullptr),
            EFI_SUCCESS);
  // The handle's device path was this buffer itself, so it can be freed only after the protocol
  // has been uninstalled.
  FreeBuffer(Path);
}

// ---- Files and file lists -------------------------------------------------------------------

TEST_F(ShellProtocolTest, FindFilesMatchesWhatMtoolsLists) {
  if (!HaveTools()) {
    GTEST_SKIP() << "mkfs.fat and mtools are needed";
  }
  MakeVolume({"dir", "dir/sub", "efi", "empty"},
             {"Readme.TXT", "dir/a.txt", "dir/b.efi", "dir/c.TXT", "dir/sub/d.txt", "efi/e.efi", "dir/zz.txt"});
  struct CASE {
    const CHAR16 *Pattern;
    const char *Mtools;
  };
  // The left pattern goes to the shell and the right one to mtools. "?.*" takes a.txt but not
  // zz.txt, "[a-b]*" takes a.txt and b.efi but not c.TXT, and the last row mixes slashes and
  // capitals on the shell's side only.
  const CASE Cases[] = {
    {u"fs0:\\*", "*"},
    {u"fs0:\\dir\\*.txt", "dir/*.txt"},
    {u"fs0:\\dir\\?.*", "dir/?.*"},
    {u"fs0:\\dir\\[a-b]*", "dir/[a-b]*"},
    {u"fs0:\\*\\*.efi", "*/*.efi"},
    {u"fs0:\\*\\*\\*.txt", "*/*/*.txt"},
    {u"fs0:/DIR/Z?.txt", "dir/z?.txt"},
  };
  for (const CASE &Case : Cases) {
    EFI_SHELL_FILE_INFO *List = nullptr;
    ASSERT_EQ(mShellProtocol.FindFiles(Case.Pattern, &List), EFI_SUCCESS) << Narrow(Case.Pattern);
    const std::vector<std::u16string> Listed = FullNames(List, true);
    // Sets are compared because the order of the two listings is not under test.
    const std::set<std::u16string> Found(Listed.begin(), Listed.end());
    const std::set<std::u16string> Expected = MtoolsList(Case.Mtools);
    // Matching ignores case; compare the names the same way.
    auto Lower = [](std::set<std::u16string> Names) {
      // Both sides are folded with the platform's own collation, so a name such as Readme.TXT
      // compares equal however each tool writes its case.
      std::set<std::u16string> Folded;
      for (std::u16string Name : Names) {
        std::transform(Name.begin(), Name.end(), Name.begin(), [](char16_t C) { return CollationToLower(C); });
        Folded.insert(Name);
      }
      return Folded;
    };
    EXPECT_EQ(Lower(Found), Lower(Expected)) << Narrow(Case.Pattern);
    // Two empty sets would compare equal and prove nothing, so the pattern must match something in
    // mtools as well.
    EXPECT_FALSE(Expected.empty()) << Case.Mtools;
    EXPECT_EQ(mShellProtocol.FreeFileList(&List), EFI_SUCCESS);
    EXPECT_EQ(List, nullptr);
  }
  EXPECT_EQ(PoolTaken(), 0u);
}

// A trailing backslash names the directory itself and not its contents. A search that fails must
// leave the list pointer null and keep no pool.
TEST_F(ShellProtocolTest, FindFilesOfDirectoriesRootsAndNothing) {
  if (!HaveTools()) {
    GTEST_SKIP() << "mkfs.fat and mtools are needed";
  }
  MakeVolume({"dir"}, {"dir/a.txt"});
  EFI_SHELL_FILE_INFO *List = nullptr;
  ASSERT_EQ(mShellProtocol.FindFiles(u"fs0:\\dir\\", &List), EFI_SUCCESS);
  EXPECT_EQ(FullNames(List), (std::vector<std::u16string>{u"fs0:\\dir"}));
  ASSERT_EQ(mShellProtocol.FreeFileList(&List), EFI_SUCCESS);
  ASSERT_EQ(mShellProtocol.FindFiles(u"fs0:\\", &List), EFI_SUCCESS);
  ASSERT_EQ(FullNames(List), (std::vector<std::u16string>{u"fs0:\\"}));
  // The root has no name of its own, so its file name is the backslash, while its full name
  // includes the mapping.
  EXPECT_EQ(Text(BASE_CR(GetFirstNode(&List->Link), EFI_SHELL_FILE_INFO, Link)->FileName), u"\\");
  ASSERT_EQ(mShellProtocol.FreeFileList(&List), EFI_SUCCESS);
  EXPECT_EQ(mShellProtocol.FindFiles(u"fs0:\\*.none", &List), EFI_NOT_FOUND);
  EXPECT_EQ(List, nullptr);
  // A pattern that starts at the root but names no mapping is refused, even though fs0: is the
  // current drive.
  EXPECT_EQ(mShellProtocol.FindFiles(u"\\dir\\*", &List), EFI_INVALID_PARAMETER);
  EXPECT_EQ(mShellProtocol.FindFiles(u"fs9:\\*", &List), EFI_INVALID_PARAMETER);
  EXPECT_EQ(PoolTaken(), 0u);
}

// A handle opened by name gives full names without a mapping, while a root handle opened from the
// volume gives names that begin with fs0:.
TEST_F(ShellProtocolTest, FindFilesInDirNamesByHowTheHandleWasOpened) {
  if (!HaveTools()) {
    GTEST_SKIP() << "mkfs.fat and mtools are needed";
  }
  MakeVolume({"dir", "dir/sub"}, {"dir/sub/a.txt", "top.txt"});
  SHELL_FILE_HANDLE Sub = nullptr;
  ASSERT_EQ(mShellProtocol.OpenFileByName(u"fs0:\\dir\\sub", &Sub, kRead), EFI_SUCCESS);
  EFI_SHELL_FILE_INFO *List = nullptr;
  ASSERT_EQ(mShellProtocol.FindFilesInDir(Sub, &List), EFI_SUCCESS);
  // The first two entries are "." and "..". They appear resolved, as the directory itself and its
  // parent, each with a trailing backslash.
  EXPECT_EQ(FullNames(List), (std::vector<std::u16string>{u"\\dir\\sub\\", u"\\dir\\", u"\\dir\\sub\\a.txt"}));
  ASSERT_EQ(mShellProtocol.FreeFileList(&List), EFI_SUCCESS);
  ASSERT_EQ(mShellProtocol.CloseFile(Sub), EFI_SUCCESS);

  SHELL_FILE_HANDLE Root = nullptr;
  ASSERT_EQ(mShellProtocol.OpenRootByHandle(Volume, &Root), EFI_SUCCESS);
  ASSERT_EQ(mShellProtocol.FindFilesInDir(Root, &List), EFI_SUCCESS);
  // A FAT root directory has no "." and ".." entries, so only the two real ones are listed.
  EXPECT_EQ(FullNames(List), (std::vector<std::u16string>{u"fs0:\\dir", u"fs0:\\top.txt"}));
  ASSERT_EQ(mShellProtocol.FreeFileList(&List), EFI_SUCCESS);
  ASSERT_EQ(mShellProtocol.CloseFile(Root), EFI_SUCCESS);
  EXPECT_EQ(PoolTaken(), 0u);
}

// Creating a file makes the directories missing on its path, whereas a failed delete or a
// read-only open must leave nothing new behind. mtools checks the result from outside the shell.
TEST_F(ShellProtocolTest, CreateMakesMissingDirectoriesAndDeleteNeverCreates) {
  if (!HaveTools()) {
    GTEST_SKIP() << "mkfs.fat and mtools are needed";
  }
  MakeVolume({}, {"old.txt"});
  SHELL_FILE_HANDLE File = nullptr;
  ASSERT_EQ(mShellProtocol.CreateFile(u"fs0:\\a\\b\\c.txt", 0, &File), EFI_SUCCESS);
  // Sizes are in bytes: "hello" and its line end make 6, without the null.
  UINTN Size = 6;
  ASSERT_EQ(mShellProtocol.WriteFile(File, &Size, const_cast<char *>("hello\n")), EFI_SUCCESS);
  ASSERT_EQ(mShellProtocol.CloseFile(File), EFI_SUCCESS);

  EXPECT_EQ(mShellProtocol.DeleteFileByName(u"fs0:\\missing.txt"), EFI_NOT_FOUND);
  EXPECT_EQ(mShellProtocol.DeleteFileByName(u"fs0:\\old.txt"), EFI_SUCCESS);
  // File still holds the handle closed above, so the null checked next must have been stored by
  // the failing open.
  EXPECT_EQ(mShellProtocol.OpenFileByName(u"fs0:\\nope\\x.txt", &File, kRead), EFI_NOT_FOUND);
  EXPECT_EQ(File, nullptr);
  // An unknown mapping is reported as not found here, while FindFiles calls it an invalid
  // parameter.
  EXPECT_EQ(mShellProtocol.OpenFileByName(u"fs9:\\x.txt", &File, kRead), EFI_NOT_FOUND);
  EXPECT_EQ(PoolTaken(), 0u);
  StorageShutdown();  // the image is quiet for mtools

  // Only a is left in the root: old.txt was deleted, and neither missing.txt nor the directory
  // nope was created by the failing calls.
  EXPECT_EQ(MtoolsList("*"), (std::set<std::u16string>{u"fs0:\\a"}));
  EXPECT_EQ(MtoolsList("a/*"), (std::set<std::u16string>{u"fs0:\\a\\b"}));
  std::string Listing;
  // This listing omits -b because the long form marks directories with <DIR>, which the test looks
  // for.
  RunTool("mdir -i " + ImagePath + " ::/a", &Listing);
  EXPECT_NE(Listing.find("<DIR>"), std::string::npos) << "a\\b is a directory:\n" << Listing;
  std::string Content;
  EXPECT_EQ(RunTool("mtype -i " + ImagePath + " ::/a/b/c.txt", &Content), 0);
  EXPECT_EQ(Content, "hello\n");
}

// OpenFileList adds to a list that the caller has already started, so repeated calls can leave
// duplicates for RemoveDupInFileList. The files it opens stay open until the list is freed.
TEST_F(ShellProtocolTest, OpenFileListOpensEachMatchBelowTheCurrentDirectory) {
  if (!HaveTools()) {
    GTEST_SKIP() << "mkfs.fat and mtools are needed";
  }
  MakeVolume({"dir"}, {"dir/a.txt", "dir/b.txt", "dir/c.efi", "top.txt"});
  ASSERT_EQ(mShellProtocol.SetCurDir(nullptr, u"fs0:\\dir"), EFI_SUCCESS);
  // The caller provides the head record. It is linked to itself on the next line, since zeroed
  // links do not form an empty ring.
  EFI_SHELL_FILE_INFO *List = static_cast<EFI_SHELL_FILE_INFO *>(AllocateZeroedBuffer(sizeof(EFI_SHELL_FILE_INFO)));
  InitListHead(&List->Link);
  // The pattern parameter is not const, so the patterns are arrays and not literals.
  CHAR16 Pattern[] = u".\\*.txt";
  ASSERT_EQ(mShellProtocol.OpenFileList(Pattern, kRead, &List), EFI_SUCCESS);
  // With no mapping in front the name is resolved on the current drive, and it differs in case
  // from the a.txt already listed. The duplicate check has to treat the two as one name.
  CHAR16 Again[] = u"\\DIR\\A.TXT";
  ASSERT_EQ(mShellProtocol.OpenFileList(Again, kRead, &List), EFI_SUCCESS);
  ASSERT_EQ(mShellProtocol.OpenFileList(Again, kRead, &List), EFI_SUCCESS);  // a run of three equal names
  std::vector<std::u16string> Names = FullNames(List);
  // The first pattern adds a.txt and b.txt, and each of the two later calls adds a.txt again: 2 +
  // 1 + 1 = 4. top.txt lies outside the current directory and is not matched.
  ASSERT_EQ(Names.size(), 4u);
  for (LIST_LINK *Link = GetFirstNode(&List->Link); !IsListHead(&List->Link, Link);
       Link = GetNodeAfter(&List->Link, Link)) {
    const EFI_SHELL_FILE_INFO *Node = BASE_CR(Link, EFI_SHELL_FILE_INFO, Link);
    EXPECT_EQ(Node->Status, EFI_SUCCESS);
    EXPECT_NE(Node->Handle, nullptr);
    ASSERT_NE(Node->Info, nullptr);
    EXPECT_EQ(Node->Info->FileSize, 9u) << Narrow(Node->FullName);  // each file holds its own path
  }
  ASSERT_EQ(mShellProtocol.RemoveDupInFileList(&List), EFI_SUCCESS);
  // The first of the equal names is kept, so the two entries of the first call remain in their
  // order.
  EXPECT_EQ(FullNames(List), (std::vector<std::u16string>{Names[0], Names[1]}));
  EXPECT_EQ(Text(Names[0].c_str()).substr(0, 9), u"fs0:\\dir\\");
  CHAR16 None[] = u"*.none";
  // A pattern without a match fails but must leave the caller's list usable, since it is freed
  // successfully below.
  EXPECT_EQ(mShellProtocol.OpenFileList(None, kRead, &List), EFI_NOT_FOUND);
  EFI_SHELL_FILE_INFO *NoHead = nullptr;
  EXPECT_EQ(mShellProtocol.OpenFileList(Pattern, kRead, &NoHead), EFI_INVALID_PARAMETER);
  ASSERT_EQ(mShellProtocol.FreeFileList(&List), EFI_SUCCESS);
  // The first call set List to null, and a null list is refused, so freeing twice is reported and
  // touches no memory.
  EXPECT_EQ(mShellProtocol.FreeFileList(&List), EFI_INVALID_PARAMETER);
  EXPECT_EQ(PoolTaken(), 0u);
}

// Names such as ">i", "nul" and ">vname" open the shell's own file objects and not files on a
// volume. Each allows only certain modes, and for variables these depend on the variable's kind.
TEST_F(ShellProtocolTest, TheShellsOwnFilesByName) {
  ASSERT_EQ(mShellProtocol.SetEnv(u"vol", u"v", TRUE), EFI_SUCCESS);
  ASSERT_EQ(mShellProtocol.SetEnv(u"nv", u"n", FALSE), EFI_SUCCESS);
  EFI_SHELL_PARAMETERS_PROTOCOL Running = {};
  Running.StdIn = &NulFile;  // the running command's input, redirected
  // ">i" is resolved through this pointer. It refers to a local, so it is cleared at the end of
  // the test.
  ShellInfoObject.NewShellParametersProtocol = &Running;
  struct CASE {
    const CHAR16 *Name;
    UINT64 Mode;
    EFI_STATUS Expected;
    EFI_FILE_PROTOCOL *Static;  // the shell's static file expected; NULL for a new one
  };
  const CASE Cases[] = {
    {u">i", kRead, EFI_SUCCESS, &NulFile},
    {u">i", kReadWrite, EFI_INVALID_PARAMETER, nullptr},
    {u">o", EFI_FILE_MODE_WRITE, EFI_SUCCESS, &StdOutFile},
    {u">o", kRead, EFI_INVALID_PARAMETER, nullptr},
    {u">e", EFI_FILE_MODE_WRITE, EFI_SUCCESS, &StdErrFile},
    {u">e", kReadWrite, EFI_INVALID_PARAMETER, nullptr},
    {u"nul", kReadWrite, EFI_SUCCESS, &NulFile},
    {u"NULL", kRead, EFI_SUCCESS, &NulFile},
    {u">vvol", kReadWrite, EFI_SUCCESS, nullptr},
    {u">vnew", kReadWrite, EFI_SUCCESS, nullptr},     // absent counts as volatile
    {u">vnv", kRead, EFI_SUCCESS, nullptr},
    {u">vnv", kReadWrite, EFI_INVALID_PARAMETER, nullptr},
    {u">vcwd", kRead, EFI_SUCCESS, nullptr},
    {u">vLastError", kReadWrite, EFI_INVALID_PARAMETER, nullptr},  // read-only names stay read-only
  };
  for (const CASE &Case : Cases) {
    // The handle starts with a value that is not null, so finding null after a refused open proves
    // that the call stored it.
    SHELL_FILE_HANDLE File = reinterpret_cast<SHELL_FILE_HANDLE>(1);
    EXPECT_EQ(mShellProtocol.OpenFileByName(Case.Name, &File, Case.Mode), Case.Expected) << Narrow(Case.Name);
    if (EFI_ERROR(Case.Expected)) {
      EXPECT_EQ(File, nullptr) << Narrow(Case.Name);
      continue;
    }
    ASSERT_NE(File, nullptr) << Narrow(Case.Name);
    if (Case.Static != nullptr) {
      EXPECT_EQ(File, Case.Static) << Narrow(Case.Name);
    }
    // Closing must succeed on the shell's static files too and leave them usable, since NulFile is
    // opened again by later rows.
    EXPECT_EQ(mShellProtocol.CloseFile(File), EFI_SUCCESS) << Narrow(Case.Name);
  }
  SHELL_FILE_HANDLE File = nullptr;
  EXPECT_EQ(mShellProtocol.CreateFile(u">vcwd", 0, &File), EFI_INVALID_PARAMETER);
  EXPECT_EQ(mShellProtocol.CreateFile(u">vnv", 0, &File), EFI_INVALID_PARAMETER);
  ASSERT_EQ(mShellProtocol.CreateFile(u">vfresh", 0, &File), EFI_SUCCESS);
  // The 4 bytes are the two characters of "ok" without a null. GetEnv must still return exactly
  // that text after the file is closed.
  UINTN Size = 4;
  ASSERT_EQ(mShellProtocol.WriteFile(File, &Size, const_cast<CHAR16 *>(u"ok")), EFI_SUCCESS);
  ASSERT_EQ(mShellProtocol.CloseFile(File), EFI_SUCCESS);
  EXPECT_EQ(Text(mShellProtocol.GetEnv(u"fresh")), u"ok");
  ShellInfoObject.NewShellParametersProtocol = nullptr;
}

// ---- Running images -------------------------------------------------------------------------

// TestShellApp and TestShellDriver on fs0:, a console (printing reads its attribute) and the
// core strings, and a memory
// file as the running shell's standard output, which the child inherits.
class RunImageTest : public ShellProtocolTest {
 protected:
  void SetUp() override {
    ShellProtocolTest::SetUp();
    // The base set-up runs before the skip, because the tear-down still runs for a skipped test
    // and undoes it.
    if (!HaveTools()) {
      GTEST_SKIP() << "mkfs.fat and mtools are needed";
    }
    MakeVolume({}, {}, {{"TestShellApp", "app.efi"}, {"TestShellDriver", "drv.efi"}});
    ASSERT_EQ(PlatformConsoleInit({}), EFI_SUCCESS);
    ASSERT_EQ(PlatformInstallHii(), EFI_SUCCESS);
    // This library constructor looks up the HII protocols, so they have to be installed first, and
    // the string package is registered through them afterwards.
    UefiHiiServicesLibConstructor(Image, St);
    ShellInfoObject.CoreHiiHandle = HiiRegisterPackageList(&gShellCoreStringPackageGuid, Image, ShellStrings, nullptr);
    ASSERT_NE(ShellInfoObject.CoreHiiHandle, nullptr);
    // Only input and error are set here. RunApp supplies a new standard output for each run.
    Running.StdIn = &StdInFile;
    Running.StdErr = &StdErrFile;
    ShellInfoObject.NewShellParametersProtocol = &Running;
    gShellParameters = &Running;
    ImagesAtStart = LoadedImages();
    // The mark is moved once more, because the console, the HII database and the registered
    // strings hold pool for the whole test.
    PoolMark = PlatformOutstandingAllocations(nullptr).Allocations.size();
  }
  void TearDown() override {
    // Both pointers refer to a member of this fixture, so they are cleared before it goes away.
    ShellInfoObject.NewShellParametersProtocol = nullptr;
    gShellParameters = nullptr;
    // The handle may still be null when the set-up was skipped or failed before the strings were
    // registered.
    if (ShellInfoObject.CoreHiiHandle != nullptr) {
      HiiUnregisterPackageList(ShellInfoObject.CoreHiiHandle);
    }
    PlatformConsoleShutdown();
    ShellProtocolTest::TearDown();
  }
  // Counting loaded image protocols before and after a run shows whether an image was left loaded.
  // A failed lookup counts as none.
  static UINTN LoadedImages() {
    UINTN Count = 0;
    EFI_HANDLE *Handles = nullptr;
    if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiLoadedImageProtocolGuid, nullptr, &Count, &Handles))) {
      return 0;
    }
    FreeBuffer(Handles);
    return Count;
  }
  // Runs File with CommandLine; what the child wrote to its standard output.
  std::u16string RunApp(const CHAR16 *File, const CHAR16 *CommandLine, EFI_STATUS *Status,
                        CHAR16 *const *Environment = nullptr) {
    EFI_FILE_PROTOCOL *Out = NewMemoryFile(TRUE);
    Running.StdOut = Out;
    EFI_DEVICE_PATH_PROTOCOL *Path = mShellProtocol.GetDevicePathFromFilePath(File);
    EXPECT_NE(Path, nullptr);
    // The value is reset for every run, so it keeps EFI_NOT_STARTED when RunImage refuses an image
    // before starting it.
    Started = EFI_NOT_STARTED;
    *Status = RunImage(Image, Path, CommandLine, Environment, &Started);
    FreeBuffer(Path);
    CHAR16 Buffer[512] = {};
    // One unit is held back, so at most 511 of the 512 characters are read and the buffer still
    // ends in a null.
    UINTN Size = sizeof(Buffer) - sizeof(CHAR16);
    // The child's writes left the position at the end of the output, so it goes back to the start
    // before reading.
    EXPECT_EQ(Out->SetPosition(Out, 0), EFI_SUCCESS);
    EXPECT_EQ(Out->Read(Out, &Size, Buffer), EFI_SUCCESS);
    EXPECT_EQ(Out->Close(Out), EFI_SUCCESS);
    Running.StdOut = nullptr;
    // Read has replaced Size with the number of bytes it delivered, which is halved to get
    // characters.
    const std::u16string Written(Buffer, Size / sizeof(CHAR16));
    // A leading byte order mark is dropped, so callers compare only the text. The test for empty
    // output comes first because there would be no first character to look at.
    return !Written.empty() && Written[0] == 0xFEFF ? Written.substr(1) : Written;
  }

  EFI_SHELL_PARAMETERS_PROTOCOL Running = {};
  UINTN ImagesAtStart = 0;
  EFI_STATUS Started = EFI_NOT_STARTED;
};

TEST_F(RunImageTest, AnApplicationSeesItsArgumentsStreamsAndEnvironment) {
  ASSERT_EQ(mShellProtocol.SetEnv(u"a", u"old", TRUE), EFI_SUCCESS);
  // The variable just set keeps its pool for the whole test, so the mark is moved past it.
  PoolMark = PlatformOutstandingAllocations(nullptr).Allocations.size();
  struct CASE {
    const CHAR16 *Line;
    const CHAR16 *Output;
  };
  const CASE Cases[] = {
    // Argv[0] is the mapped path of the image, not the name typed; quotes group, ^# is #.
    {u"app args one ^#two \"three four\"",
     u"[0]=fs0:\\app.efi\r\n[1]=args\r\n[2]=one\r\n[3]=#two\r\n[4]=three four\r\n"},
    {u"app cmdline ^#x", u"app cmdline #x\r\n"},
    {u"app env a", u"1\r\n"},  // the environment handed to the child
  };
  // The environment is an array of "name=value" strings ended by a null pointer. The child must
  // print this 1, while the caller's own value stays "old".
  CHAR16 A[] = u"a=1";
  CHAR16 *const Environment[] = {A, nullptr};
  for (const CASE &Case : Cases) {
    EFI_STATUS Status = EFI_NOT_STARTED;
    EXPECT_EQ(RunApp(u"fs0:\\app.efi", Case.Line, &Status, Environment), Case.Output) << Narrow(Case.Line);
    EXPECT_EQ(Status, EFI_SUCCESS);
    EXPECT_EQ(Started, EFI_SUCCESS) << Narrow(Case.Line);
    EXPECT_EQ(Text(mShellProtocol.GetEnv(u"a")), u"old") << "the caller's environment is back";
    EXPECT_EQ(LoadedImages(), ImagesAtStart);
    EXPECT_EQ(PoolTaken(), 0u) << Narrow(Case.Line);
  }
}

// RunImage gives two results: its return value says whether the image could be run, and Started
// receives what the child returned. A child that fails therefore still leaves Status at success.
TEST_F(RunImageTest, TheChildsStatusIsItsOwnAndItsExitDataIsFreed) {
  EFI_STATUS Status = EFI_NOT_STARTED;
  EXPECT_EQ(RunApp(u"fs0:\\app.efi", u"app exit 14 gone", &Status), u"");
  EXPECT_EQ(Status, EFI_SUCCESS);
  // The child was asked to exit with 14, which with the error bit set is EFI_NOT_FOUND.
  EXPECT_EQ(Started, EFI_NOT_FOUND);
  EXPECT_EQ(RunApp(u"fs0:\\app.efi", u"app exit 0 fine", &Status), u"");
  EXPECT_EQ(Started, EFI_SUCCESS);
  EXPECT_EQ(RunApp(u"fs0:\\app.efi", u"", &Status), u"");
  EXPECT_EQ(Started, EFI_INVALID_PARAMETER) << "an empty line still runs the image, named by its path alone";
  EXPECT_EQ(LoadedImages(), ImagesAtStart);
  EXPECT_EQ(PoolTaken(), 0u);
}

TEST_F(RunImageTest, DriversAndRefusedImagesAreUnloadedUnstarted) {
  EFI_STATUS Status = EFI_SUCCESS;
  // The message goes where the command's output goes.
  EXPECT_EQ(RunApp(u"fs0:\\drv.efi", u"drv", &Status), u"The image is not an application.\r\n");
  EXPECT_EQ(Status, EFI_UNSUPPORTED);
  VOID *Marker = nullptr;
  // The driver's entry point would install this marker, so its absence shows that the image was
  // refused after loading and before starting.
  EXPECT_EQ(gBS->LocateProtocol(&gTestShellDriverMarkerGuid, nullptr, &Marker), EFI_NOT_FOUND) << "never started";
  // This policy turns down every image, so the application that runs elsewhere in these tests now
  // ends in a security violation.
  PlatformSetImagePolicy([](const void *, UINTN, const EFI_DEVICE_PATH_PROTOCOL *) -> BOOLEAN { return FALSE; });
  EXPECT_EQ(RunApp(u"fs0:\\app.efi", u"app args", &Status), u"");
  EXPECT_EQ(Status, EFI_SECURITY_VIOLATION);
  // The policy holds for the whole platform and would refuse the later runs too, so it is removed
  // at once.
  PlatformSetImagePolicy({});
  // RunApp had reset this value, so finding it unchanged shows that the refused image did not
  // store a status of its own.
  EXPECT_EQ(Started, EFI_NOT_STARTED);
  EXPECT_EQ(LoadedImages(), ImagesAtStart);
  RunApp(u"fs0:\\app.efi", u"app", &Status);
  RunApp(u"fs0:\\none.efi", u"none", &Status);
  EXPECT_EQ(Status, EFI_NOT_FOUND);
  EXPECT_EQ(PoolTaken(), 0u);
}

TEST_F(RunImageTest, ExecuteStartsANestedShellImageForTheLine) {
  // The shell image here is the test application, so the nested run is visible: it refuses
  // the action "-nomap" that the nested shell's options put first.
  EFI_DEVICE_PATH_PROTOCOL *App = mShellProtocol.GetDevicePathFromFilePath(u"fs0:\\app.efi");
  ASSERT_NE(App, nullptr);
  EFI_DEVICE_PATH_PROTOCOL *Remaining = nullptr;
  // Remaining is set to the part of App behind the volume's path. It points into App's buffer, so
  // it is copied before App is freed.
  ASSERT_NE(LocateFileSystem(App, &Remaining), nullptr);
  ShellInfoObject.ImageDevicePath = CloneDevicePath(GetHandleDevicePath(Volume));
  ShellInfoObject.ImageFilePath = CloneDevicePath(Remaining);
  FreeBuffer(App);
  EFI_HANDLE Parent = Image;
  CHAR16 Line[] = u"ls";
  EFI_STATUS Code = EFI_NOT_STARTED;
  // Execute is called directly and not through RunApp, so an output has to be set here. What is
  // written to it is discarded.
  Running.StdOut = &NulFile;
  EXPECT_EQ(mShellProtocol.Execute(nullptr, Line, nullptr, &Code), EFI_INVALID_PARAMETER);
  // The call itself succeeds because the nested image ran. Its refusal of the option comes back
  // only through Code.
  EXPECT_EQ(mShellProtocol.Execute(&Parent, Line, nullptr, &Code), EFI_SUCCESS);
  EXPECT_EQ(Code, EFI_INVALID_PARAMETER);
  // With -nonest and nonesting true the line runs in this shell, where ls is no command: it
  // is reported as unknown, which is no failure of the call.
  ShellInfoObject.ShellInitSettings.Bits.NoNest = TRUE;
  // SetEnv accepts this name only while NoNest is set, so the option has to come first.
  ASSERT_EQ(mShellProtocol.SetEnv(u"nonesting", u"TRUE", TRUE), EFI_SUCCESS);
  EXPECT_EQ(mShellProtocol.Execute(&Parent, Line, nullptr, &Code), EFI_SUCCESS);
  // 0xE is 14, the number of EFI_NOT_FOUND without its error bit, which is how an unknown command
  // is recorded.
  EXPECT_EQ(Text(mShellProtocol.GetEnv(u"lasterror")), u"0xE");
  FreeBuffer(ShellInfoObject.ImageDevicePath);
  FreeBuffer(ShellInfoObject.ImageFilePath);
  // Both globals are cleared along with the free, so nothing that runs later can follow them into
  // released memory.
  ShellInfoObject.ImageDevicePath = ShellInfoObject.ImageFilePath = nullptr;
  EXPECT_EQ(LoadedImages(), ImagesAtStart);
}

}  // namespace
