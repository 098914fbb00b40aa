// bcfg on the real Shell, run headless by the runner: the variable store is filled before a
// run through the platform's own SetVariable and read back after it, and every load option is
// decoded here from its bytes (attributes, FilePathListLength, description, device path,
// optional data), so that what bcfg wrote is checked, not what it printed.
#include <gtest/gtest.h>

#include <Uefi.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Core/PlatformLib.h"
#include "Platform/Core/SystemTable.h"
#include "Platform/TestSupport/HostTool.h"
#include "Platform/TestSupport/ShellRun.h"

namespace {

using BYTES = std::string;
using VARIABLES = std::map<std::u16string, BYTES>;

constexpr UINT32 kNvBsRt = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
const BYTES kEndNode("\x7F\xFF\x04\x00", 4);

template <typename VALUE> BYTES Bytes(VALUE Value) {
  return BYTES(reinterpret_cast<const char *>(&Value), sizeof(Value));
}

BYTES Wide(const std::u16string &Text) {
  return BYTES(reinterpret_cast<const char *>(Text.c_str()), (Text.size() + 1) * sizeof(char16_t));
}

// A media file-path node naming Name.
BYTES FileNode(const std::u16string &Name) {
  return BYTES("\x04\x04", 2) + Bytes(UINT16(4 + Wide(Name).size())) + Wide(Name);
}

BYTES LoadOption(UINT32 Attributes, const std::u16string &Description, const BYTES &Path, const BYTES &Optional = "") {
  return Bytes(Attributes) + Bytes(UINT16(Path.size())) + Wide(Description) + Path + Optional;
}

BYTES Order(const std::vector<UINT16> &Numbers) {
  BYTES Result;
  for (UINT16 Number : Numbers) {
    Result += Bytes(Number);
  }
  return Result;
}

// A load option decoded as the UEFI layout gives it; nullopt when its lengths do not hold.
struct LOAD_OPTION {
  UINT32 Attributes;
  std::u16string Description;
  BYTES FilePath;  // FilePathListLength bytes
  BYTES OptionalData;
};

std::optional<LOAD_OPTION> Decode(const BYTES &Data) {
  if (Data.size() < 8) {
    return std::nullopt;
  }
  LOAD_OPTION Option;
  UINT16 PathLength;
  std::memcpy(&Option.Attributes, Data.data(), 4);
  std::memcpy(&PathLength, Data.data() + 4, 2);
  size_t At = 6;
  for (char16_t Char; At + 2 <= Data.size(); At += 2) {
    std::memcpy(&Char, Data.data() + At, 2);
    if (Char == 0) {
      break;
    }
    Option.Description += Char;
  }
  At += 2;
  if (At > Data.size() || Data.size() - At < PathLength) {
    return std::nullopt;
  }
  Option.FilePath = Data.substr(At, PathLength);
  Option.OptionalData = Data.substr(At + PathLength);
  return Option;
}

// The nodes of a path as (type, subtype, node bytes); the path must end with the end node
// exactly at its end.
std::vector<BYTES> Nodes(const BYTES &Path) {
  std::vector<BYTES> Result;
  for (size_t At = 0; At + 4 <= Path.size();) {
    const size_t Length = UINT8(Path[At + 2]) | UINT8(Path[At + 3]) << 8;
    EXPECT_GE(Length, 4u);
    if (Length < 4 || At + Length > Path.size()) {
      return {};
    }
    Result.push_back(Path.substr(At, Length));
    At += Length;
  }
  EXPECT_TRUE(!Result.empty() && Result.back() == kEndNode) << "the path does not end with the end node";
  return Result;
}

// The lines, each ended by CR LF.
std::string Script(const std::vector<std::string> &Lines) {
  std::string Text;
  for (const std::string &Line : Lines) {
    Text += Line + "\r\n";
  }
  return Text;
}

class BcfgTest : public testing::Test {
 protected:
  // Sets the variables (attributes NV, BS, RT) in the store that the next run starts from.
  void Store(const VARIABLES &Variables) {
    Boot();
    for (const auto &[Name, Data] : Variables) {
      ASSERT_EQ(Rt->SetVariable(Name.c_str(), &gEfiGlobalVariableGuid, kNvBsRt, Data.size(), Data.data()),
                EFI_SUCCESS);
    }
    PlatformShutdown();
  }

  // The load-option, order and key variables of the store as the last run left them.
  VARIABLES LoadOptionVariables() {
    Boot();
    VARIABLES Result;
    CHAR16 Name[256] = {};
    EFI_GUID Guid;
    for (UINTN Size = sizeof(Name); Rt->GetNextVariableName(&Size, Name, &Guid) == EFI_SUCCESS; Size = sizeof(Name)) {
      const std::u16string Text = Name;
      const bool Ours = Text.rfind(u"Boot", 0) == 0 || Text.rfind(u"Driver", 0) == 0 || Text.rfind(u"Key", 0) == 0;
      if (!Ours || std::memcmp(&Guid, &gEfiGlobalVariableGuid, sizeof(Guid)) != 0) {
        continue;
      }
      UINT32 Attributes = 0;
      UINTN DataSize = 0;
      EXPECT_EQ(Rt->GetVariable(Name, &Guid, &Attributes, &DataSize, nullptr), EFI_BUFFER_TOO_SMALL);
      BYTES Data(DataSize, '\0');
      EXPECT_EQ(Rt->GetVariable(Name, &Guid, &Attributes, &DataSize, Data.data()), EFI_SUCCESS);
      EXPECT_EQ(Attributes, kNvBsRt) << "attributes of " << std::string(Text.begin(), Text.end());
      Result[Text] = Data;
    }
    PlatformShutdown();
    return Result;
  }

  // The lines run as the Shell's start file from the folder volume fs0:.
  SHELL_RESULT Run(const std::vector<std::string> &Lines) {
    SHELL_RUN WithStore;
    WithStore.RunnerOptions = {"--vars-size", std::to_string(kStoreSize)};
    return RunShellScript(Scratch, Script(Lines), "", "test.nsh", WithStore);
  }

  void WriteFile(const std::string &Name, const std::string &Contents) {
    std::filesystem::create_directories(Scratch.Path("volume"));
    std::ofstream(Scratch.Path("volume/" + Name), std::ios::binary) << Contents;
  }

  // The device path bcfg stores for fs0:\Name on the folder volume, learnt from an add.
  BYTES FolderFilePath(const std::string &Name) {
    WriteFile(Name, "MZ");
    SCRATCH_FOLDER Other("bcfg-path");
    std::filesystem::create_directories(Other.Path("volume"));
    std::filesystem::copy_file(Scratch.Path("volume/" + Name), Other.Path("volume/" + Name));
    RunShellScript(Other, "bcfg boot add 0 fs0:\\" + Name + " x\r\n");
    BYTES Path;
    Boot(ShellVariableStore(Other));
    UINTN Size = 4096;
    BYTES Data(Size, '\0');
    if (Rt->GetVariable(u"Boot0000", &gEfiGlobalVariableGuid, nullptr, &Size, Data.data()) == EFI_SUCCESS) {
      Data.resize(Size);
      Path = Decode(Data).value_or(LOAD_OPTION{}).FilePath;
    }
    PlatformShutdown();
    return Path;
  }

  // A GPT disk image of one FAT partition holding Files; "" without sfdisk or the FAT tools.
  std::string MakeGptDisk(const std::map<std::string, std::string> &Files) {
    const std::string Image = Scratch.Path("gpt.img");
    if (RunTool("which sfdisk mkfs.fat mcopy >/dev/null") != 0) {
      return "";
    }
    const std::string Layout = "label: gpt\nstart=2048, size=8192, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\n";
    EXPECT_EQ(RunTool("truncate -s 8M " + Image + " && printf '" + Layout + "' | sfdisk -q " + Image +
                      " && mkfs.fat -F 12 --offset 2048 " + Image + " 4096 >/dev/null"),
              0);
    for (const auto &[Name, Contents] : Files) {
      std::ofstream(Scratch.Path(Name), std::ios::binary) << Contents;
      EXPECT_EQ(RunTool("mcopy -o -i " + Image + "@@1M " + Scratch.Path(Name) + " ::" + Name), 0);
    }
    return Image;
  }

  // The script run from the disk image's own partition (fs0:), with More's runner options.
  SHELL_RESULT RunOnDisk(const std::string &Image, const std::vector<std::string> &Lines, SHELL_RUN More = {}) {
    std::ofstream(Scratch.Path("test.nsh"), std::ios::binary) << Script(Lines);
    EXPECT_EQ(RunTool("mcopy -o -i " + Image + "@@1M " + Scratch.Path("test.nsh") + " ::test.nsh"), 0);
    More.Arguments = "Shell.efi -nostartup -noversion -exit fs0:\\test.nsh";
    More.Disks = {Image};
    More.RunnerOptions.insert(More.RunnerOptions.end(), {"--vars-size", std::to_string(kStoreSize)});
    return RunShell(Scratch, More);
  }

  // The options of the target ("Boot" or "Driver") by description.
  std::map<std::u16string, LOAD_OPTION> OptionsByDescription(const std::u16string &Prefix) {
    std::map<std::u16string, LOAD_OPTION> Result;
    for (const auto &[Name, Data] : LoadOptionVariables()) {
      const std::optional<LOAD_OPTION> Option = Decode(Data);
      if (Name.size() == Prefix.size() + 4 && Name.rfind(Prefix, 0) == 0 && Option) {
        Result[Option->Description] = *Option;
      }
    }
    return Result;
  }

  // The handle numbers 1 to 0x40 tried one by one by the add form of Form ("bcfg boot addh"),
  // each option described by its number ("h1c").
  static std::vector<std::string> EveryHandle(const std::string &Form, const std::string &Tag) {
    std::vector<std::string> Lines;
    for (unsigned Number = 1; Number <= 0x40; Number++) {
      char Hex[8];
      std::snprintf(Hex, sizeof(Hex), "%x", Number);
      Lines.push_back(Form + " 0 " + Hex + " " + Tag + Hex);
    }
    return Lines;
  }

  void ForgetStore() { std::filesystem::remove(ShellVariableStore(Scratch)); }

  void Boot(const std::string &Store = "") {
    PLATFORM_CONFIG Config;
    Config.VariableStorePath = Store.empty() ? ShellVariableStore(Scratch) : Store;
    Config.VariableStoreSize = Store.empty() ? kStoreSize : Config.VariableStoreSize;
    PlatformInit(Config);
    Rt = PlatformSystemTable()->RuntimeServices;
  }

  static constexpr UINTN kStoreSize = 256 * 1024;
  SCRATCH_FOLDER Scratch{"bcfg"};
  EFI_RUNTIME_SERVICES *Rt = nullptr;
};

// The transcript of a run: each script line after "Shell> ", then what it printed.
std::string Transcript(const std::vector<std::pair<std::string, std::string>> &Steps) {
  std::string Text;
  for (const auto &[Line, Output] : Steps) {
    Text += "Shell> " + Line + "\n" + Output;
  }
  return Text;
}


// ---- dump ------------------------------------------------------------------------------------

TEST_F(BcfgTest, DumpListsTheOptionsInOrderOrSaysThereAreNone) {
  SHELL_RESULT Empty = Run({"bcfg boot dump", "bcfg driver dump"});
  EXPECT_EQ(Empty.Transcript, Transcript({{"bcfg boot dump", "No options found.\n"},
                                          {"bcfg driver dump", "No options found.\n"}}));

  Store({{u"Boot0000", LoadOption(1, u"Alpha", FileNode(u"\\EFI\\a.efi") + kEndNode)},
         {u"Boot000A", LoadOption(1, u"Beta", FileNode(u"\\b.efi") + kEndNode, "xy")},
         {u"BootOrder", Order({0x000A, 0x0000})}});
  SHELL_RESULT Result = Run({"bcfg boot dump -v"});
  EXPECT_EQ(Result.Transcript,
            Transcript({{"bcfg boot dump -v",
                         "Option: 00. Variable: Boot000A   \n"
                         "  Desc    - Beta\n"
                         "  DevPath - \\b.efi\n"
                         "  Optional- Y\n"
                         "  00000000: 78 79                                            *xy*\n"
                         "Option: 01. Variable: Boot0000   \n"
                         "  Desc    - Alpha\n"
                         "  DevPath - \\EFI\\a.efi\n"
                         "  Optional- N\n"}}));
}

// Boot#### is written by operating systems too: its lengths are checked before they are used,
// and a damaged option is reported, never read past its end (ASan watches the run), never
// changed by the operations that read it.
TEST_F(BcfgTest, DamagedOptionsAreReportedCorruptAndLeftAlone) {
  const BYTES Good = LoadOption(1, u"Good", FileNode(u"\\g.efi") + kEndNode);
  const BYTES ZeroNode = BYTES("\x04\x04\x00\x00", 4) + kEndNode;
  const VARIABLES Seeded = {
    {u"Boot0001", Bytes(UINT32(1)) + Bytes(UINT16(4)) + BYTES("A\0B\0C\0", 6)},   // no terminator
    {u"Boot0002", Bytes(UINT32(1)) + Bytes(UINT16(200)) + Wide(u"Long") + kEndNode},  // path past the end
    {u"Boot0003", LoadOption(1, u"Zero", ZeroNode)},                                // a node of length 0
    {u"Boot0004", Good},
    {u"Boot0006", BYTES("abc", 3)},                                                 // shorter than a header
    {u"Boot0008", Bytes(UINT32(1)) + Bytes(UINT16(0)) + Wide(u"NoPath")},           // an empty path list
    {u"BootOrder", Order({1, 2, 3, 4, 6, 7, 8})},                                   // Boot0007 is missing
  };
  Store(Seeded);
  SHELL_RESULT Result = Run({"bcfg boot dump", "bcfg boot mod 0 x", "bcfg boot modf 2 fs0:\\test.nsh",
                             "bcfg boot -opt 1 ^\"q^\""});
  EXPECT_EQ(Result.Transcript,
            Transcript({{"bcfg boot dump",
                         "bcfg: Variable 'Boot0001' corrupt.\n"
                         "bcfg: Variable 'Boot0002' corrupt.\n"
                         "bcfg: Variable 'Boot0003' corrupt.\n"
                         "Option: 03. Variable: Boot0004   \n"
                         "  Desc    - Good\n"
                         "  DevPath - \\g.efi\n"
                         "  Optional- N\n"
                         "bcfg: Variable 'Boot0006' corrupt.\n"
                         "bcfg: Unable to read from 'Boot0007'\n"
                         "bcfg: Variable 'Boot0008' corrupt.\n"},
                        {"bcfg boot mod 0 x", "No options found.\n"},
                        {"bcfg boot modf 2 fs0:\\test.nsh", "No options found.\n"},
                        {"bcfg boot -opt 1 ^\"q^\"", "bcfg: Variable 'Boot0002' corrupt.\n"}}));
  EXPECT_EQ(LoadOptionVariables(), Seeded);
  EXPECT_EQ(Result.Serial.find("ASSERT"), std::string::npos) << Result.Serial;
}

// ---- editing -----------------------------------------------------------------------------------

TEST_F(BcfgTest, AddMoveModifyOptionalDataAndRemoveBootOptions) {
  const BYTES AppPath = FolderFilePath("app.efi");
  ASSERT_FALSE(AppPath.empty());
  const std::vector<BYTES> AppNodes = Nodes(AppPath);
  ASSERT_GE(AppNodes.size(), 2u);
  EXPECT_EQ(AppNodes[AppNodes.size() - 2], FileNode(u"\\app.efi"));
  WriteFile("data.bin", BYTES("\x01\x02\x00\x03", 4));

  const BYTES Recovery = LoadOption(1, u"Recovery", FileNode(u"\\r.efi") + kEndNode);
  Store({{u"Boot0000", LoadOption(1, u"A", FileNode(u"\\a.efi") + kEndNode)},
         {u"Boot0001", LoadOption(9, u"B", FileNode(u"\\b.efi") + kEndNode, "zz")},
         {u"Boot0002", Recovery},  // outside the order: a platform's option
         {u"BootOrder", Order({0, 1})}});
  SHELL_RESULT Result = Run({"bcfg boot add 1 fs0:\\app.efi \"New one\"",  // Boot0003 at position 1: 0 3 1
                             "bcfg boot mv 2 0",                            // 1 0 3
                             "bcfg boot mod 1 Renamed",                     // Boot0000
                             "bcfg boot modf 0 fs0:\\app.efi",              // Boot0001
                             "bcfg boot -opt 2 ^\"abc^\"",                  // Boot0003
                             "bcfg boot -opt 0x1 fs0:\\data.bin",           // Boot0000
                             "bcfg boot add 7 fs0:\\app.efi Last",          // Boot0004 at the end: 1 0 3 4
                             "bcfg boot rm 3"});                            // 1 0 3
  EXPECT_EQ(Result.Transcript.substr(0, Result.Transcript.find("Shell> bcfg boot mv")),
            Transcript({{"bcfg boot add 1 fs0:\\app.efi \"New one\"", "Target = 0003.\nbcfg: Add Boot0003 as 1\n"}}));

  VARIABLES After = LoadOptionVariables();
  EXPECT_EQ(After[u"BootOrder"], Order({1, 0, 3}));
  EXPECT_EQ(After[u"Boot0002"], Recovery);
  EXPECT_EQ(After.count(u"Boot0004"), 0u);
  const std::optional<LOAD_OPTION> A = Decode(After[u"Boot0000"]);
  const std::optional<LOAD_OPTION> B = Decode(After[u"Boot0001"]);
  const std::optional<LOAD_OPTION> New = Decode(After[u"Boot0003"]);
  ASSERT_TRUE(A && B && New);
  EXPECT_EQ(A->Attributes, 1u);
  EXPECT_EQ(A->Description, u"Renamed");
  EXPECT_EQ(A->FilePath, FileNode(u"\\a.efi") + kEndNode);
  EXPECT_EQ(A->OptionalData, BYTES("\x01\x02\x00\x03", 4));
  EXPECT_EQ(B->Attributes, 9u);  // kept by modf, as are the description and the optional data
  EXPECT_EQ(B->Description, u"B");
  EXPECT_EQ(B->FilePath, AppPath);
  EXPECT_EQ(B->OptionalData, "zz");
  EXPECT_EQ(New->Attributes, 1u);
  EXPECT_EQ(New->Description, u"New one");
  EXPECT_EQ(New->FilePath, AppPath);
  EXPECT_EQ(New->OptionalData, Wide(u"abc"));
}

TEST_F(BcfgTest, ArgumentErrorsChangeNothing) {
  WriteFile("one.efi", "MZ");
  WriteFile("two.efi", "MZ");
  const VARIABLES Seeded = {{u"Boot0000", LoadOption(1, u"A", FileNode(u"\\a.efi") + kEndNode)},
                            {u"Boot0001", LoadOption(1, u"B", FileNode(u"\\b.efi") + kEndNode)},
                            {u"BootOrder", Order({0, 1})},
                            {u"Driver0000", LoadOption(1, u"D", FileNode(u"\\d.efi") + kEndNode)},
                            {u"DriverOrder", Order({0})}};
  Store(Seeded);
  const std::vector<std::pair<std::string, std::string>> Cases = {
    {"bcfg", "bcfg: Too few arguments.\n"},
    {"bcfg boot", "bcfg: Too few arguments.\n"},
    {"bcfg cheese dump", "bcfg: Driver or Boot must be selected.\n"},
    {"bcfg boot -x dump", "bcfg: Unknown flag - '-x'\n"},
    {"bcfg boot -opt", "bcfg: Missing argument for flag - '-opt'\n"},
    {"bcfg boot dump extra", "bcfg: Too many arguments\n"},
    {"bcfg boot frob", "bcfg: Invalid argument - 'frob'\n"},
    {"bcfg boot rm", "bcfg: Too few arguments.\n"},
    {"bcfg boot rm xyz", "bcfg: Invalid argument - 'xyz'\n"},
    {"bcfg boot rm 2", "bcfg: Numbers must be under 2.\n"},
    // Tested on the whole number: 0x10000 is no position 0.
    {"bcfg boot rm 10000", "bcfg: Numbers must be under 2.\n"},
    {"bcfg boot mv 1 1", "bcfg: Numbers must be under 2.\n"},
    {"bcfg boot mv 0 10001", "bcfg: Numbers must be under 2.\n"},
    {"bcfg boot add 1 fs0:\\one.efi desc -v", "bcfg: Invalid argument - '-v (without dump)'\n"},
    {"bcfg boot add 0 fs0:\\one.efi a add 1 fs0:\\one.efi b", "bcfg: Too many arguments\n"},
    {"bcfg boot rm 0 rm 1", "bcfg: Too many arguments\n"},
    {"bcfg boot rm 0 -opt 0 ^\"a^\"", "bcfg: Too many arguments\n"},
    {"bcfg boot -opt 0 ^\"a^\" rm 0", "bcfg: Invalid argument - '\"a\" rm 0'\n"},  // -opt takes both words
    {"bcfg boot add 0 fs0:\\none.efi d", "bcfg: Cannot open file - 'fs0:\\none.efi'\n"},
    {"bcfg boot add 0 fs0:\\*.efi d", "bcfg: The file 'fs0:\\*.efi' matches multiple files.\n"},
    {"bcfg boot addh 0 7777 d", "bcfg: Invalid argument - 'Handle Number'\n"},
    {"bcfg boot addp 0 fs0:\\one.efi d", "bcfg: The file 'FS0:\\one.efi' could not convert to DevPath.\n"},
    {"bcfg boot -opt 2 ^\"a^\"", "bcfg: Invalid argument - 'Option Index'\n"},
    {"bcfg boot -opt 65536 ^\"a^\"", "bcfg: Invalid argument - 'Option Index'\n"},
    {"bcfg boot -opt 0 ^\"a", "bcfg: Invalid argument - '\"a'\n"},
    {"bcfg boot -opt 0 fs0:\\none.bin", "bcfg: File not found - 'fs0:\\none.bin'\n"},
    {"bcfg driver -opt 0 1 2 3", "bcfg: Boot must be selected for hot key options.\n"},
    {"bcfg boot -opt 0 0x40000000 0x14", "bcfg: Invalid argument - '0x14'\n"},  // no UnicodeChar
  };
  std::vector<std::string> Lines;
  for (const auto &Case : Cases) {
    Lines.push_back(Case.first);
  }
  SHELL_RESULT Result = Run(Lines);
  EXPECT_EQ(Result.Transcript, Transcript(Cases));
  EXPECT_EQ(LoadOptionVariables(), Seeded);
}

// An order of more entries than a 16-bit count can hold (it would wrap to 4464) is refused
// by every operation, which then touches nothing; the largest order that is not is full.
TEST_F(BcfgTest, AnOrderOfSeventyThousandEntriesIsRefused) {
  std::vector<UINT16> Numbers(70000);
  for (size_t Index = 0; Index < Numbers.size(); Index++) {
    Numbers[Index] = UINT16(Index);
  }
  WriteFile("one.efi", "MZ");
  const VARIABLES Seeded = {{u"Boot0000", LoadOption(1, u"A", FileNode(u"\\a.efi") + kEndNode)},
                            {u"BootOrder", Order(Numbers)}};
  Store(Seeded);
  SHELL_RESULT Result = Run({"bcfg boot dump", "bcfg boot rm 0", "bcfg boot add 0 fs0:\\one.efi x"});
  const std::string Corrupt = "bcfg: Variable 'BootOrder' corrupt.\n";
  EXPECT_EQ(Result.Transcript, Transcript({{"bcfg boot dump", Corrupt},
                                           {"bcfg boot rm 0", Corrupt},
                                           {"bcfg boot add 0 fs0:\\one.efi x", Corrupt}}));
  EXPECT_EQ(LoadOptionVariables(), Seeded);

  // Every number 0000 to FFFE in the order: the largest order there can be, with no number left.
  Numbers.resize(0xFFFF);
  const VARIABLES Full = {{u"Boot0000", Seeded.at(u"Boot0000")}, {u"BootOrder", Order(Numbers)}};
  Store(Full);
  Result = Run({"bcfg boot add 0 fs0:\\one.efi x"});
  EXPECT_EQ(Result.Transcript,
            Transcript({{"bcfg boot add 0 fs0:\\one.efi x", "bcfg: Could not find unused target index.\n"}}));
  EXPECT_EQ(LoadOptionVariables(), Full);
}

BYTES JoinNodes(std::vector<BYTES>::const_iterator First, std::vector<BYTES>::const_iterator Last) {
  BYTES Path;
  for (; First != Last; ++First) {
    Path += *First;
  }
  return Path + kEndNode;
}

std::u16string Widen(const std::string &Text) { return std::u16string(Text.begin(), Text.end()); }
std::string Narrow(const std::u16string &Text) { return std::string(Text.begin(), Text.end()); }

// Handles are tried one by one, so that the test learns which numbers are the partition, its
// disk and the loaded driver, and then which paths every form stores.
TEST_F(BcfgTest, HandlesAndPartitionFilesGiveTheDevicePathsStored) {
  const std::string Image = MakeGptDisk({{"app.efi", "MZ"}});
  if (Image.empty()) {
    GTEST_SKIP() << "sfdisk or the FAT tools missing";
  }
  SHELL_RUN WithDriver;
  WithDriver.RunnerOptions = {"--driver", DEVICE_DRIVER};
  std::vector<std::string> Lines = EveryHandle("bcfg boot addh", "h");
  const std::vector<std::string> DriverLines = EveryHandle("bcfg driver addh", "d");
  Lines.insert(Lines.end(), DriverLines.begin(), DriverLines.end());
  Lines.insert(Lines.end(), {"bcfg boot add 0 fs0:\\app.efi whole", "bcfg boot addp 0 fs0:\\app.efi short"});
  RunOnDisk(Image, Lines, WithDriver);

  std::map<std::u16string, LOAD_OPTION> Boot = OptionsByDescription(u"Boot");
  ASSERT_EQ(Boot.count(u"whole") + Boot.count(u"short"), 2u);
  const std::vector<BYTES> Whole = Nodes(Boot[u"whole"].FilePath);
  const auto HardDrive = std::find_if(Whole.begin(), Whole.end(), [](const BYTES &Node) {
    return Node[0] == MEDIA_DEVICE_PATH && Node[1] == MEDIA_HARDDRIVE_DP;
  });
  ASSERT_EQ(Whole.end() - HardDrive, 3) << "the hard-drive node, the file, the end";
  EXPECT_EQ(Whole[Whole.size() - 2], FileNode(u"\\app.efi"));
  const BYTES Short = JoinNodes(HardDrive, Whole.end() - 1);
  const BYTES Partition = JoinNodes(Whole.begin(), HardDrive + 1);
  const BYTES Disk = JoinNodes(Whole.begin(), HardDrive);
  EXPECT_EQ(Boot[u"short"].FilePath, Short);
  // Each controller gave an option of its own path, the partition and its disk among them.
  std::map<BYTES, std::string> BootHandles;
  for (const auto &[Description, Option] : Boot) {
    if (Description[0] == u'h') {
      EXPECT_FALSE(Nodes(Option.FilePath).empty());
      EXPECT_TRUE(BootHandles.emplace(Option.FilePath, Narrow(Description.substr(1))).second);
    }
  }
  ASSERT_EQ(BootHandles.count(Partition) + BootHandles.count(Disk), 2u);
  // Of the driver images, the loaded driver's option is the path it was loaded from; no
  // controller became a driver option.
  const BYTES DriverPath = FileNode(Widen(DEVICE_DRIVER)) + kEndNode;
  std::string DriverHandle;
  for (const auto &[Description, Option] : OptionsByDescription(u"Driver")) {
    EXPECT_GE(Nodes(Option.FilePath).size(), 2u) << Narrow(Description) << " has an empty path";
    EXPECT_EQ(BootHandles.count(Option.FilePath), 0u) << Narrow(Description) << " is a controller";
    DriverHandle = Option.FilePath == DriverPath ? Narrow(Description.substr(1)) : DriverHandle;
  }
  ASSERT_FALSE(DriverHandle.empty());

  ForgetStore();
  Store({{u"Boot0000", LoadOption(1, u"first", FileNode(u"\\x.efi") + kEndNode, "opt")},
         {u"Boot0001", LoadOption(1, u"second", FileNode(u"\\y.efi") + kEndNode)},
         {u"BootOrder", Order({0, 1})},
         {u"Driver0000", LoadOption(1, u"drv", FileNode(u"\\d.efi") + kEndNode)},
         {u"DriverOrder", Order({0})}});
  const std::string ToController = "bcfg boot modh 0 " + DriverHandle;
  const std::string ToDriver = "bcfg driver modh 0 " + BootHandles[Partition];
  SHELL_RESULT Result = RunOnDisk(Image,
                                  {"bcfg boot modp 0 fs0:\\app.efi", "bcfg boot modh 1 " + BootHandles[Disk],
                                   ToController, ToDriver, "bcfg driver modh 0 " + DriverHandle,
                                   "bcfg driver mod 0 Renamed", "bcfg driver add 1 fs0:\\app.efi Second",
                                   "bcfg driver mv 1 0", "bcfg driver rm 0"},
                                  WithDriver);
  EXPECT_NE(Result.Transcript.find(ToController + "\nbcfg: Invalid argument - 'Handle should point to controller.'\n"),
            std::string::npos);
  EXPECT_NE(Result.Transcript.find(ToDriver + "\nbcfg: Invalid argument - 'Handle should point to driver image.'\n"),
            std::string::npos);
  EXPECT_NE(Result.Transcript.find("Target = 0001.\nbcfg: Add Driver0001 as 1\n"), std::string::npos);
  VARIABLES After = LoadOptionVariables();
  EXPECT_EQ(After[u"BootOrder"], Order({0, 1}));
  EXPECT_EQ(After[u"Boot0000"], LoadOption(1, u"first", Short, "opt"));
  EXPECT_EQ(After[u"Boot0001"], LoadOption(1, u"second", Disk));
  EXPECT_EQ(After[u"DriverOrder"], Order({0}));  // 0 1, then 1 0, then Driver0001 removed
  EXPECT_EQ(After.count(u"Driver0001"), 0u);
  EXPECT_EQ(After[u"Driver0000"], LoadOption(1, u"Renamed", DriverPath));
}

// A hot key names the boot option it starts and the CRC of that option's variable, under the
// first free Key#### name.
TEST_F(BcfgTest, HotKeysAreWrittenUnderTheFirstFreeKeyName) {
  const BYTES Option = LoadOption(1, u"A", FileNode(u"\\a.efi") + kEndNode);
  Store({{u"Boot0007", Option}, {u"BootOrder", Order({7})}, {u"Key0000", BYTES(10, '\0')}});
  SHELL_RESULT Result = Run({"bcfg boot -opt 0 0x40000000 0x14 0", "bcfg boot -opt 0 0x80000000 0 97 0x17 0",
                             "bcfg boot -opt 0 5 0"});
  const BYTES Crc = Bytes(PlatformCrc32(Option.data(), Option.size()));
  VARIABLES After = LoadOptionVariables();
  EXPECT_EQ(After[u"Key0001"],
            Bytes(UINT32(0x40000000)) + Crc + Bytes(UINT16(7)) + Bytes(UINT16(0x14)) + Bytes(UINT16(0)));
  EXPECT_EQ(After[u"Key0002"], Bytes(UINT32(0x80000000)) + Crc + Bytes(UINT16(7)) + Bytes(UINT16(0)) +
                                 Bytes(UINT16(97)) + Bytes(UINT16(0x17)) + Bytes(UINT16(0)));
  EXPECT_EQ(After[u"Key0003"], Bytes(UINT32(5)) + Crc + Bytes(UINT16(7)));  // no keys: 10 bytes
  EXPECT_EQ(After[u"Boot0007"], Option);
}

// bcfg's result reaches lasterror, so that a script sees an option that was not written.
TEST_F(BcfgTest, ItsResultReachesLasterror) {
  SHELL_RESULT Result = Run({"bcfg boot dump", "echo %lasterror%", "bcfg boot rm 0", "echo %lasterror%"});
  EXPECT_EQ(Result.Transcript, Transcript({{"bcfg boot dump", "No options found.\n"},
                                           {"echo %lasterror%", "0x0\n"},
                                           {"bcfg boot rm 0", "bcfg: Numbers must be under 0.\n"},
                                           {"echo %lasterror%", "0x2\n"}}));
}

}  // namespace
