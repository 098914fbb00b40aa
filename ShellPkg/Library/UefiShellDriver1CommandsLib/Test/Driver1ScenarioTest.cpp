// The driver-model commands on the real Shell, as a user meets them: the runner boots the
// platform headless with the test drivers and the controllers they drive (TestControllers,
// loaded last), connected by the runner or left for the shell to connect (--no-connect), the
// Shell runs a script, and the transcript is compared whole.  Handle numbers are typed and
// printed in hexadecimal; the tree has more than nine handles, so "10" is handle sixteen.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "Platform/Core/SystemTable.h"
#include "ShellRun.h"

namespace {

// Boots a tree of drivers and controllers for each scenario, runs a script of driver-model
// commands in it and compares the output with one expected text. TreeOptions turns the scenario's
// TREE into runner options, RunShellScript does the run, and Stable removes what differs between
// builds and runs before the comparison. Three tests outside the table need something else: a long
// listing checked by samples, typed answers to a question, and console variables written before
// the boot. The handle numbers in the expected texts follow from the load order and from the
// earlier commands of the same script.
const std::string kModules = TEST_MODULES;
// Like kModules, this is a folder set by the build and is expected without a trailing slash:
// TreeOptions and Stable add the slash themselves, and a doubled one would keep Stable from
// finding the folder in the transcript.
const std::string kShellFolder = SHELL_FOLDER;

// What the runner boots besides the Shell.
enum TREE {
  Connected,    // the test drivers and their controllers, connected by the runner
  Unconnected,  // the same, left for the shell to connect
  Cycle,        // two controllers each other's child (TestCycleDriver), not connected
  Devices,      // the devices that dh describes (--devices)
};

// The tree decides what a handle number means, so a script cannot be moved from one TREE to
// another unchanged: handle A is the device driver in the Connected tree, a controller in the
// Cycle tree and the graphics device in the Devices tree.
std::vector<std::string> TreeOptions(TREE Tree) {
  if (Tree == Devices) {
    return {"--devices"};
  }
  if (Tree == Cycle) {
    // This one module brings both its driver and its two controllers. The expected listings show
    // the controllers as each other's child although the script has no connect command, so the
    // relation exists as soon as the module is loaded.
    return {"--driver", kModules + "/TestCycleDriver.so", "--no-connect"};
  }
  // The drivers in load order, then the controllers.
  std::vector<std::string> Options;
  // The order fixes the handle numbers that the scripts type and the transcripts print. The
  // platform's own handles end at 08, so the bus driver's image is 09, the device driver's 0A and
  // so on to TestControllers at 0F, whose controllers are 10 to 13. Adding, removing or moving a
  // module here renumbers the transcripts of both trees that use the list.
  for (const char *Module : {"TestBusDriver", "TestDeviceDriver", "TestHybridDriver", "TestLegacyNameDriver",
                             "TestNameDriver", "TestDiagnosticsDriver", "TestControllers"}) {
    Options.push_back("--driver");
    Options.push_back(kModules + "/" + Module + ".so");
  }
  // The choice also shifts the children's numbers. When the runner connects, the children take 14
  // to 18 and the shell's own image gets 19; when it does not, 14 is already taken by the time the
  // script connects, and the first child is 15.
  if (Tree == Unconnected) {
    Options.push_back("--no-connect");
  }
  return Options;
}

// The transcript with the build folders left out of image names, and addresses (which differ
// from run to run) as ADDRESS.
std::string Stable(std::string Text) {
  for (const std::string &Folder : {kModules, kShellFolder}) {
    // The search starts from the beginning after each removal. It ends because every removal
    // shortens the text, and it also handles several paths on one line, as in the image and device
    // path of one handle.
    for (size_t At; (At = Text.find(Folder + "/")) != std::string::npos;) {
      // The extra 1 is the slash, so "<folder>/TestBusDriver.so" becomes "TestBusDriver.so". A
      // path that the shell has already shortened, such as "..TestModules/TestBusDriver.so", no
      // longer holds the whole folder and stays as it is, so those expected lines still depend on
      // the last letters of the build folder's name.
      Text.erase(At, Folder.size() + 1);
    }
  }
  // An address is taken to be 9 to 16 upper-case hexadecimal digits after "(" or ": ", and $1 puts
  // that prefix back: "Handle 13 (" followed by twelve digits becomes "Handle 13 (ADDRESS". The
  // lower limit of 9 spares eight-digit values, such as the first group of a GUID in
  // "VenHw(7E57C0DE-" or the system table's 4FFFF000, which are therefore compared as printed.
  // Values written with 0x are spared too, since the x ends the run of digits after one.
  return std::regex_replace(Text, std::regex(R"((\(|: )[0-9A-F]{9,16}\b)"), "$1ADDRESS");
}

// One row of the scenario table. The rows are brace-initialized by position, so the order of the
// fields here has to match the order of the values there.
struct SCENARIO {
  // Becomes the last part of the test's name, so it has to be unique in the table and made of
  // letters, digits and underscores, as GoogleTest requires of parameter names.
  const char *Name;
  TREE Tree;
  // The commands with "\r\n" after each one, the last included. They run in one boot, so each
  // command sees the handles that the earlier ones created or removed.
  std::string Script;
  // Everything the shell prints, in the form Stable gives it, with plain "\n" line ends and the
  // echoed prompts. Spaces at line ends count: the handle lines of dh finish with one, so an
  // editor that strips them breaks the comparison. The text begins right after the opening
  // parenthesis of the raw string, because a line break there would be part of it.
  std::string Transcript;
};

// GoogleTest finds this function through the argument's type, so it must stay in the namespace of
// SCENARIO. Without it a failing case would be described by a dump of the structure's bytes
// instead of its name.
void PrintTo(const SCENARIO &Scenario, std::ostream *Out) { *Out << Scenario.Name; }

// GoogleTest builds a new fixture object for each scenario, so the scratch folder member is
// constructed anew for each one and no scenario relies on a member left by another.
class Driver1ScenarioTest : public testing::TestWithParam<SCENARIO> {
 protected:
  SCRATCH_FOLDER Scratch{"Driver1Scenario"};
};

// The single body shared by all rows of mScenarios. A new case therefore needs a new row there and
// no code here, as long as one of the existing trees suits it.
TEST_P(Driver1ScenarioTest, Transcript) {
  const SCENARIO &Scenario = GetParam();
  SHELL_RUN Tree;
  // The other settings of the run keep their defaults; the tree's options are the one thing in it
  // that differs between scenarios.
  Tree.RunnerOptions = TreeOptions(Scenario.Tree);
  const SHELL_RESULT Result = RunShellScript(Scratch, Scenario.Script, "", "test.nsh", Tree);
  // This is the result of the whole run, not of a command: it has to be 0 even in scenarios whose
  // last command is refused, such as ListingErrors. Command results are checked through the "echo
  // %lasterror%" lines of the scripts. A failure here does not stop the test, so the transcript is
  // still compared and shown.
  EXPECT_EQ(Result.ExitCode, 0) << Result.Errors;
  // Only the actual text passes through Stable, so the expected one must already contain ADDRESS
  // and the bare image names. The serial output is added to the message on failure because it can
  // show what happened outside the shell's transcript.
  EXPECT_EQ(Stable(Result.Transcript), Scenario.Transcript) << Result.Serial;
}

// Each row is a separate boot, so numbering starts afresh with it. Within a row, numbers of
// removed handles are not used again: in DisconnectAndReconnect the child 16 of controller 11 goes
// away and comes back as 1A, 19 being the shell, and the later "reconnect -r" yields 1B to 1F.
// Inserting or removing a connecting command thus changes the numbers in all the output after it.
// The "echo %lasterror%" lines report the command just before them, for example 0x2 after refused
// arguments, and must stay directly behind it.
const SCENARIO mScenarios[] = {
  {"TreeBeforeAndAfterConnect", Unconnected,
   "devtree\r\ndevices\r\ndrivers\r\nconnect -r\r\ndevtree\r\ndevices\r\ndrivers\r\ndrivers -sfo\r\ndevices -sfo\r\n", 
   R"TXT(Shell> devtree
 Ctrl[02] VenHw(2D7E4C19-6A53-4F8B-B10E-73C45A921D66)
 Ctrl[08] VenHw(5C1F3B6A-8E21-4D0B-A73C-1E9462F04800)
 Ctrl[10] VenHw(7E57C0DE-0D1A-4C0B-8A3B-5D219E600001)
 Ctrl[11] VenHw(7E57C0DE-0D1A-4C0B-8A3B-5D219E600002)
 Ctrl[12] VenHw(7E57C0DE-0D1A-4C0B-8A3B-5D219E600003)
 Ctrl[13] VenHw(7E57C0DE-0D1A-4C0B-8A3B-5D219E600004)
Shell> devices
     T   D
     Y C I
     P F A
CTRL E G G #P #D #C  Device Name
==== = = = == == === =========================================================
Shell> drivers
            T   D
D           Y C I
R           P F A
V  VERSION  E G G #D #C DRIVER NAME                         IMAGE NAME
== ======== = = = == == =================================== ==========
 6 0000000B ? - -  -  - Partition Driver (MBR and GPT)      PartitionDriver.efi
 7 0000000A ? - -  -  - FAT File System Driver              FatDriver.efi
 9 00000010 ? - -  -  - <null string>                       TestBusDriver.so
 A 00000020 ? - -  -  - <null string>                       TestDeviceDriver.so
 B 00000010 ? - X  -  - Test Hybrid Driver                  TestHybridDriver.so
 C 00000008 ? - -  -  - Test Legacy Name Driver             TestLegacyNameDriver.so
 D 00000010 ? - -  -  - Test Name Driver                    TestNameDriver.so
 E 00000010 ? X X  -  - Test Diagnostics Driver with both p TestDiagnosticsDriver.so
Shell> connect -r
Connect - Handle [10] Result Success.
Connect - Handle [11] Result Success.
Connect - Handle [12] Result Success.
Connect - Handle [13] Result Success.
Shell> devtree
 Ctrl[02] VenHw(2D7E4C19-6A53-4F8B-B10E-73C45A921D66)
 Ctrl[08] VenHw(5C1F3B6A-8E21-4D0B-A73C-1E9462F04800)
 Ctrl[10] VenHw(7E57C0DE-0D1A-4C0B-8A3B-5D219E600001)
   Ctrl[15] VenHw(7E57C0DE-0D1A-4C0B-8A3B-5D219E600001)/Ctrl(0x0)
   Ctrl[16] VenHw(7E57C0DE-0D1A-4C0B-8A3B-5D219E600001)/Ctrl(0x1)
 Ctrl[11] VenHw(7E57C0DE-0D1A-4C0B-8A3B-5D219E600002)
   Ctrl[17] VenHw(7E57C0DE-0D1A-4C0B-8A3B-5D219E600002)/Ctrl(0x0)
 Ctrl[12] Named Test Controller
   Ctrl[18] Named Test Child
 Ctrl[13] Diagnosed Test Controller
   Ctrl[19] Diagnosed Test Child
Shell> devices
     T   D
     Y C I
     P F A
CTRL E G G #P #D #C  Device Name
==== = = = == == === =========================================================
  10 R - -  0  1   2 VenHw(7E57C0DE-0D1A-4C0B-8A3B-5D219E600001)
  11 R - X  0  2   1 VenHw(7E57C0DE-0D1A-4C0B-8A3B-5D219E600002)
  12 R - -  0  1   1 Named Test Controller
  13 R X X  0  1   1 Diagnosed Test Controller
  15 D - -  1  1   0 VenHw(7E57C0DE-0D1A-4C0B-8A3B-5D219E600001)/Ctrl(0x0)
  16 D - -  1  1   0 VenHw(7E57C0DE-0D1A-4C0B-8A3B-5D219E600001)/Ctrl(0x1)
  17 D - -  1  1   0 VenHw(7E57C0DE-0D1A-4C0B-8A3B-5D219E600002)/Ctrl(0x0)
  18 D - -  1  0   0 Named Test Child
  19 D - -  1  0   0 Diagnosed Test Child
Shell> drivers
            T   D
D           Y C I
R           P F A
V  VERSION  E G G #D #C DRIVER NAME                         IMAGE NAME
== ======== = = = == == =================================== ==========
 6 0000000B ? - -  -  - Partition Driver (MBR and GPT)      PartitionDriver.efi
 7 0000000A ? - -  -  - FAT File System Driver              FatDriver.efi
 9 00000010 B - -  1  2 <null string>                       TestBusDriver.so
 A 00000020 D - -  3  - <null string>                       TestDeviceDriver.so
 B 00000010 B - X  1  1 Test Hybrid Driver                  TestHybridDriver.so
 C 00000008 D - -  1  - Test Legacy Name Driver             TestLegacyNameDriver.so
 D 00000010 B - -  1  1 Test Name Driver                    TestNameDriver.so
 E 00000010 B X X  1  1 Test Diagnostics Driver with both p TestDiagnosticsDriver.so
Shell> drivers -sfo
ShellCommand,"drivers"
DriversInfo,"6","B","?","N","N","0","0","Partition Driver (MBR and GPT)","PartitionDriver.efi"
DriversInfo,"7","A","?","N","N","0","0","FAT File System Driver","FatDriver.efi"
DriversInfo,"9","10","B","N","N","1","2","<null string>","TestBusDriver.so"
DriversInfo,"A","20","D","N","N","3","0","<null string>","TestDeviceDriver.so"
DriversInfo,"B","10","B","N","Y","1","1","Test Hybrid Driver","TestHybridDriver.so"
DriversInfo,"C","8","D","N","N","1","0","Test Legacy Name Driver","TestLegacyNameDriver.so"
DriversInfo,"D","10","B","N","N","1","1","Test Name Driver","TestNameDriver.so"
DriversInfo,"E","10","B","Y","Y","1","1","Test Diagnostics Driver with both protocol revisions","TestDiagnosticsDriver.so"
Shell> devices -sfo
ShellCommand,"devices"
DevicesInfo,"10","R","N","N","0","1","2","VenHw(7E57C0DE-0D1A-4C0B-8A3B-5D219E600001)"
DevicesInfo,"11","R","N","Y","0","2","1","VenHw(7E57C0DE-0D1A-4C0B-8A3B-5D219E600002)"
DevicesInfo,"12","R","N","N","0","1","1","Named Test Controller"
DevicesInfo,"13","R","Y","Y","0","1","1","Diagnosed Test Controller"
DevicesInfo,"15","D","N","N","1","1","0","VenHw(7E57C0DE-0D1A-4C0B-8A3B-5D219E600001)/Ctrl(0x0)"
DevicesInfo,"16","D","N","N","1","1","0","VenHw(7E57C0DE-0D1A-4C0B-8A3B-5D219E600001)/Ctrl(0x1)"
DevicesInfo,"17","D","N","N","1","1","0","VenHw(7E57C0DE-0D1A-4C0B-8A3B-5D219E600002)/Ctrl(0x0)"
DevicesInfo,"18","D","N","N","1","0","0","Named Test Child"
DevicesInfo,"19","D","N","N","1","0","0","Diagnosed Test Child"
)TXT"},
  {"ConnectForms", Unconnected,
   "connect 10 9\r\nconnect 11 9\r\necho %lasterror%\r\nconnect e\r\nconnect 12\r\nconnect 15\r\ndevtree\r\n"
   "connect 10 12\r\nconnect zz\r\nconnect 99\r\nconnect 1 2 3\r\nconnect -r -c\r\nconnect -c 10\r\n"
   "connect -r 10 9\r\necho %lasterror%\r\nconnect\r\ndevtree\r\nconnect\r\necho %lasterror%\r\n", 
   R"TXT(Shell> connect 10 9
Connect - Handle [10] Result Success.
Shell> connect 11 9
Connect - Handle [11] Result Success.
Shell> echo %lasterror%
0x0
Shell> connect e
Connect - Handle [12] Result Success.
Connect - Handle [13] Result Success.
Connect - Handle [15] Result Success.
Connect - Handle [16] Result Success.
Connect - Handle [17] Result Success.
Shell> connect 12
Connect No drivers could be connected.
Shell> connect 15
Connect No drivers could be connected.
Shell> devtree
 Ctrl[02] VenHw(2D7E4C19-6A53-4F8B-B10E-73C45A921D66)
 Ctrl[08] VenHw(5C1F3B6A-8E21-4D0B-A73C-1E9462F04800)
 Ctrl[10] VenHw(7E57C0DE-0D1A-4C0B-8A3B-5D219E600001)
   Ctrl[15] VenHw(7E57C0DE-0D1A-4C0B-8A3B-5D219E600001)/Ctrl(0x0)
   Ctrl[16] VenHw(7E57C0DE-0D1A-4C0B-8A3B-5D219E600001)/Ctrl(0x1)
 Ctrl[11] VenHw(7E57C0DE-0D1A-4C0B-8A3B-5D219E600002)
   Ctrl[17] VenHw(7E57C0DE-0D1A-4C0B-8A3B-5D219E600002)/Ctrl(0x0)
 Ctrl[12] Named Test Controller
   Ctrl[18] Named Test Child
 Ctrl[13] Diagnosed Test Controller
   Ctrl[19] Diagnosed Test Child
Shell> connect 10 12
connect: Handle - '12' not found
Shell> connect zz
connect: Handle - 'zz' not found
Shell> connect 99
connect: Handle - '99' not found
Shell> connect 1 2 3
connect: Too many arguments
Shell> connect -r -c
connect: Too many arguments
Shell> connect -c 10
connect: Too many arguments
Shell> connect -r 10 9
connect: Too many arguments
Shell> echo %lasterror%
0x2
Shell> connect
Connect No drivers could be connected.
Shell> devtree
 Ctrl[02] VenHw(2D7E4C19-6A53-4F8B-B10E-73C45A921D66)
 Ctrl[08] VenHw(5C1F3B6A-8E21-4D0B-A73C-1E9462F04800)
 Ctrl[10] VenHw(7E57C0DE-0D1A-4C0B-8A3B-5D219E600001)
   Ctrl[15] VenHw(7E57C0DE-0D1A-4C0B-8A3B-5D219E600001)/Ctrl(0x0)
   Ctrl[16] VenHw(7E57C0DE-0D1A-4C0B-8A3B-5D219E600001)/Ctrl(0x1)
 Ctrl[11] VenHw(7E57C0DE-0D1A-4C0B-8A3B-5D219E600002)
   Ctrl[17] VenHw(7E57C0DE-0D1A-4C0B-8A3B-5D219E600002)/Ctrl(0x0)
 Ctrl[12] Named Test Controller
   Ctrl[18] Named Test Child
 Ctrl[13] Diagnosed Test Controller
   Ctrl[19] Diagnosed Test Child
Shell> connect
Connect No drivers could be connected.
Shell> echo %lasterror%
0x7
)TXT"},
  {"DisconnectAndReconnect", Connected,
   "devtree\r\ndisconnect 10\r\ndisconnect 11 b 16\r\ndevtree\r\ndevices\r\ndrivers\r\n"
   "disconnect 12 10\r\ndisconnect 99\r\ndisconnect -nc\r\ndisconnect\r\ndisconnect 1 2 3 4\r\n"
   "disconnect -r 10\r\necho %lasterror%\r\nreconnect 11\r\ndevtree 11\r\n"
   "disconnect -r -nc\r\ndevtree\r\nreconnect -r\r\ndevtree\r\n", 
   R"TXT(Shell> devtree
 Ctrl[02] VenHw(2D7E4C19-6A53-4F8B-B10E-73C45A921D66)
 Ctrl[08] VenHw(5C1F3B6A-8E21-4D0B-A73C-1E9462F04800)
 Ctrl[10] VenHw(7E57C0DE-0D1A-4C0B-8A3B-5D219E600001)
   Ctrl[14] VenHw(7E57C0DE-0D1A-4C0B-8A3B-5D219E600001)/Ctrl(0x0)
   Ctrl[15] VenHw(7E57C0DE-0D1A-4C0B-8A3B-5D219E600001)/Ctrl(0x1)
 Ctrl[11] VenHw(7E57C0DE-0D1A-4C0B-8A3B-5D219E600002)
   Ctrl[16] VenHw(7E57C0DE-0D1A-4C0B-8A3B-5D219E600002)/Ctrl(0x0)
 Ctrl[12] Named Test Controller
   Ctrl[17] Named Test Child
 Ctrl[13] Diagnosed Test Controller
   Ctrl[18] Diagnosed Test Child
Shell> disconnect 10
Disconnect - (10,00,00) Result Success.
Shell> disconnect 11 b 16
Disconnect - (11,0B,16) Result Success.
Shell> devtree
 Ctrl[02] VenHw(2D7E4C19-6A53-4F8B-B10E-73C45A921D66)
 Ctrl[08] VenHw(5C1F3B6A-8E21-4D0B-A73C-1E9462F04800)
 Ctrl[10] VenHw(7E57C0DE-0D1A-4C0B-8A3B-5D219E600001)
 Ctrl[11] VenHw(7E57C0DE-0D1A-4C0B-8A3B-5D219E600002)
 Ctrl[12] Named Test Controller
   Ctrl[17] Named Test Child
 Ctrl[13] Diagnosed Test Controller
   Ctrl[18] Diagnosed Test Child
Shell> devices
     T   D
     Y C I
     P F A
CTRL E G G #P #D #C  Device Name
==== = = = == == === =========================================================
  12 R - -  0  1   1 Named Test Controller
  13 R X X  0  1   1 Diagnosed Test Controller
  17 D - -  1  0   0 Named Test Child
  18 D - -  1  0   0 Diagnosed Test Child
Shell> drivers
            T   D
D           Y C I
R           P F A
V  VERSION  E G G #D #C DRIVER NAME                         IMAGE NAME
== ======== = = = == == =================================== ==========
 6 0000000B ? - -  -  - Partition Driver (MBR and GPT)      PartitionDriver.efi
 7 0000000A ? - -  -  - FAT File System Driver              FatDriver.efi
 9 00000010 ? - -  -  - <null string>                       TestBusDriver.so
 A 00000020 ? - -  -  - <null string>                       TestDeviceDriver.so
 B 00000010 ? - X  -  - Test Hybrid Driver                  TestHybridDriver.so
 C 00000008 ? - -  -  - Test Legacy Name Driver             TestLegacyNameDriver.so
 D 00000010 B - -  1  1 Test Name Driver                    TestNameDriver.so
 E 00000010 B X X  1  1 Test Diagnostics Driver with both p TestDiagnosticsDriver.so
Shell> disconnect 12 10
disconnect: Handle [10] is not a valid driver handle
Shell> disconnect 99
disconnect: Handle - '99' not found
Shell> disconnect -nc
disconnect: Too few arguments
Shell> disconnect
disconnect: Too few arguments
Shell> disconnect 1 2 3 4
disconnect: Too many arguments
Shell> disconnect -r 10
disconnect: Too many arguments
Shell> echo %lasterror%
0x2
Shell> reconnect 11
Disconnect - (11,00,00) Result Success.
Connect - Handle [11] Result Success.
Shell> devtree 11
 Ctrl[11] VenHw(7E57C0DE-0D1A-4C0B-8A3B-5D219E600002)
   Ctrl[1A] VenHw(7E57C0DE-0D1A-4C0B-8A3B-5D219E600002)/Ctrl(0x0)
Shell> disconnect -r -nc
Shell> devtree
 Ctrl[02] VenHw(2D7E4C19-6A53-4F8B-B10E-73C45A921D66)
 Ctrl[08] VenHw(5C1F3B6A-8E21-4D0B-A73C-1E9462F04800)
 Ctrl[10] VenHw(7E57C0DE-0D1A-4C0B-8A3B-5D219E600001)
 Ctrl[11] VenHw(7E57C0DE-0D1A-4C0B-8A3B-5D219E600002)
 Ctrl[12] VenHw(7E57C0DE-0D1A-4C0B-8A3B-5D219E600003)
 Ctrl[13] VenHw(7E57C0DE-0D1A-4C0B-8A3B-5D219E600004)
Shell> reconnect -r
Connect - Handle [10] Result Success.
Connect - Handle [11] Result Success.
Connect - Handle [12] Result Success.
Connect - Handle [13] Result Success.
Shell> devtree
 Ctrl[02] VenHw(2D7E4C19-6A53-4F8B-B10E-73C45A921D66)
 Ctrl[08] VenHw(5C1F3B6A-8E21-4D0B-A73C-1E9462F04800)
 Ctrl[10] VenHw(7E57C0DE-0D1A-4C0B-8A3B-5D219E600001)
   Ctrl[1B] VenHw(7E57C0DE-0D1A-4C0B-8A3B-5D219E600001)/Ctrl(0x0)
   Ctrl[1C] VenHw(7E57C0DE-0D1A-4C0B-8A3B-5D219E600001)/Ctrl(0x1)
 Ctrl[11] VenHw(7E57C0DE-0D1A-4C0B-8A3B-5D219E600002)
   Ctrl[1D] VenHw(7E57C0DE-0D1A-4C0B-8A3B-5D219E600002)/Ctrl(0x0)
 Ctrl[12] Named Test Controller
   Ctrl[1E] Named Test Child
 Ctrl[13] Diagnosed Test Controller
   Ctrl[1F] Diagnosed Test Child
)TXT"},
  {"UnloadLeavesAGap", Connected,
   "devtree\r\nunload -n a\r\ndevtree\r\ndevices\r\ndrivers\r\nunload -n 9\r\necho %lasterror%\r\nunload\r\n"
   "unload a\r\nunload 1 2\r\n", 
   R"TXT(Shell> devtree
 Ctrl[02] VenHw(2D7E4C19-6A53-4F8B-B10E-73C45A921D66)
 Ctrl[08] VenHw(5C1F3B6A-8E21-4D0B-A73C-1E9462F04800)
 Ctrl[10] VenHw(7E57C0DE-0D1A-4C0B-8A3B-5D219E600001)
   Ctrl[14] VenHw(7E57C0DE-0D1A-4C0B-8A3B-5D219E600001)/Ctrl(0x0)
   Ctrl[15] VenHw(7E57C0DE-0D1A-4C0B-8A3B-5D219E600001)/Ctrl(0x1)
 Ctrl[11] VenHw(7E57C0DE-0D1A-4C0B-8A3B-5D219E600002)
   Ctrl[16] VenHw(7E57C0DE-0D1A-4C0B-8A3B-5D219E600002)/Ctrl(0x0)
 Ctrl[12] Named Test Controller
   Ctrl[17] Named Test Child
 Ctrl[13] Diagnosed Test Controller
   Ctrl[18] Diagnosed Test Child
Shell> unload -n a
Unload - Handle [0A] Result Success.
Shell> devtree
 Ctrl[02] VenHw(2D7E4C19-6A53-4F8B-B10E-73C45A921D66)
 Ctrl[08] VenHw(5C1F3B6A-8E21-4D0B-A73C-1E9462F04800)
 Ctrl[10] VenHw(7E57C0DE-0D1A-4C0B-8A3B-5D219E600001)
   Ctrl[14] VenHw(7E57C0DE-0D1A-4C0B-8A3B-5D219E600001)/Ctrl(0x0)
   Ctrl[15] VenHw(7E57C0DE-0D1A-4C0B-8A3B-5D219E600001)/Ctrl(0x1)
 Ctrl[11] VenHw(7E57C0DE-0D1A-4C0B-8A3B-5D219E600002)
   Ctrl[16] VenHw(7E57C0DE-0D1A-4C0B-8A3B-5D219E600002)/Ctrl(0x0)
 Ctrl[12] Named Test Controller
   Ctrl[17] Named Test Child
 Ctrl[13] Diagnosed Test Controller
   Ctrl[18] Diagnosed Test Child
Shell> devices
     T   D
     Y C I
     P F A
CTRL E G G #P #D #C  Device Name
==== = = = == == === =========================================================
  10 R - -  0  1   2 VenHw(7E57C0DE-0D1A-4C0B-8A3B-5D219E600001)
  11 R - X  0  2   1 VenHw(7E57C0DE-0D1A-4C0B-8A3B-5D219E600002)
  12 R - -  0  1   1 Named Test Controller
  13 R X X  0  1   1 Diagnosed Test Controller
  14 D - -  1  0   0 VenHw(7E57C0DE-0D1A-4C0B-8A3B-5D219E600001)/Ctrl(0x0)
  15 D - -  1  0   0 VenHw(7E57C0DE-0D1A-4C0B-8A3B-5D219E600001)/Ctrl(0x1)
  16 D - -  1  0   0 VenHw(7E57C0DE-0D1A-4C0B-8A3B-5D219E600002)/Ctrl(0x0)
  17 D - -  1  0   0 Named Test Child
  18 D - -  1  0   0 Diagnosed Test Child
Shell> drivers
            T   D
D           Y C I
R           P F A
V  VERSION  E G G #D #C DRIVER NAME                         IMAGE NAME
== ======== = = = == == =================================== ==========
 6 0000000B ? - -  -  - Partition Driver (MBR and GPT)      PartitionDriver.efi
 7 0000000A ? - -  -  - FAT File System Driver              FatDriver.efi
 9 00000010 B - -  1  2 <null string>                       TestBusDriver.so
 B 00000010 B - X  1  1 Test Hybrid Driver                  TestHybridDriver.so
 C 00000008 D - -  1  - Test Legacy Name Driver             TestLegacyNameDriver.so
 D 00000010 B - -  1  1 Test Name Driver                    TestNameDriver.so
 E 00000010 B X X  1  1 Test Diagnostics Driver with both p TestDiagnosticsDriver.so
Shell> unload -n 9
Unload - Handle [09] Result Unsupported.
Shell> echo %lasterror%
0xE
Shell> unload
unload: Too few arguments
Shell> unload a
unload: Handle - 'a' not found
Shell> unload 1 2
unload: Too many arguments
)TXT"},
  {"Dh", Connected,
   "dh\r\ndh -sfo\r\ndh -p DriverBinding\r\ndh -p 5E1C0F0A-31D4-4B7E-9A61-0C2744B81001\r\ndh -p 12345678\r\n"
   "echo %lasterror%\r\ndh 10 -d\r\ndh 11 -d\r\ndh 15 -d\r\ndh b -d\r\ndh 9 -d\r\ndh 13 -v\r\ndh 13 -sfo\r\n"
   "dh decode -p devicepath\r\nDH DECODE -p 09576E91-6D3F-11D2-8E39-00A0C969723B\r\n"
   "dh decode -p 01234567-89AB-CDEF-0123-456789ABCDEF\r\ndh 10 -p DevicePath\r\ndh -x\r\ndh 99\r\ndh -p\r\n"
   "dh -l\r\n", 
   R"TXT(Shell> dh
Handle dump
01: LoadedImage ImageDevicePath 
02: SimpleTextIn SimpleTextInEx SimpleTextOut DevicePath(..6A53-4F8B-B10E-73C45A921D66)) 
03: UnicodeCollation2 UnicodeCollation 
04: DevicePathUtilities DevicePathToText DevicePathFromText 
05: HIIDatabase HIIString HIIConfigRouting HIIFormBrowser2 A770C357-B693-4E6D-A6CF-D21C728E550B 
06: DriverBinding ComponentName2 LoadedImage(PartitionDriver.efi) 
07: DriverBinding ComponentName2 LoadedImage(FatDriver.efi) 
08: DevicePath(..8E21-4D0B-A73C-1E9462F04800)) SimpleFileSystem 
09: LoadedImage(TestBusDriver.so) ImageDevicePath(..TestModules/TestBusDriver.so) DriverBinding 
0A: LoadedImage(TestDeviceDriver.so) ImageDevicePath(..tModules/TestDeviceDriver.so) DriverBinding 
0B: LoadedImage(TestHybridDriver.so) ImageDevicePath(..tModules/TestHybridDriver.so) DriverBinding ComponentName2 DriverConfiguration2 DriverDiagnostics2 
0C: LoadedImage(TestLegacyNameDriver.so) ImageDevicePath(..ules/TestLegacyNameDriver.so) DriverBinding ComponentName 
0D: LoadedImage(TestNameDriver.so) ImageDevicePath(..estModules/TestNameDriver.so) DriverBinding ComponentName2 ComponentName 
0E: LoadedImage(TestDiagnosticsDriver.so) ImageDevicePath(..les/TestDiagnosticsDriver.so) DriverBinding ComponentName2 DriverDiagnostics2 DriverDiagnostics DriverConfiguration 
0F: LoadedImage(TestControllers.so) ImageDevicePath(..stModules/TestControllers.so) 
10: DevicePath(..0D1A-4C0B-8A3B-5D219E600001)) 5E1C0F0A-31D4-4B7E-9A61-0C2744B81001 
11: DevicePath(..0D1A-4C0B-8A3B-5D219E600002)) 5E1C0F0A-31D4-4B7E-9A61-0C2744B81004 5E1C0F0A-31D4-4B7E-9A61-0C2744B81005 
12: DevicePath(..0D1A-4C0B-8A3B-5D219E600003)) 5E1C0F0A-31D4-4B7E-9A61-0C2744B81006 
13: DevicePath(..0D1A-4C0B-8A3B-5D219E600004)) 5E1C0F0A-31D4-4B7E-9A61-0C2744B81009 
14: DevicePath(..8A3B-5D219E600001)/Ctrl(0x0)) 5E1C0F0A-31D4-4B7E-9A61-0C2744B81002 
15: DevicePath(..8A3B-5D219E600001)/Ctrl(0x1)) 5E1C0F0A-31D4-4B7E-9A61-0C2744B81002 
16: DevicePath(..8A3B-5D219E600002)/Ctrl(0x0)) 5E1C0F0A-31D4-4B7E-9A61-0C2744B81002 
17: DevicePath(..8A3B-5D219E600003)/Ctrl(0x0)) 5E1C0F0A-31D4-4B7E-9A61-0C2744B81007 
18: DevicePath(..8A3B-5D219E600004)/Ctrl(0x0)) 5E1C0F0A-31D4-4B7E-9A61-0C2744B8100A 
19: LoadedImage(Shell.so) ImageDevicePath(..g/Application/Shell/Shell.so) SimpleTextOut ShellParameters Shell 
Shell> dh -sfo
HandlesInfo, DriverName, ControllerName, 01, DevPath, LoadedImage;ImageDevicePath;
HandlesInfo, DriverName, ControllerName, 02, DevPath, SimpleTextIn;SimpleTextInEx;SimpleTextOut;DevicePath;
HandlesInfo, DriverName, ControllerName, 03, DevPath, UnicodeCollation2;UnicodeCollation;
HandlesInfo, DriverName, ControllerName, 04, DevPath, DevicePathUtilities;DevicePathToText;DevicePathFromText;
HandlesInfo, DriverName, ControllerName, 05, DevPath, HIIDatabase;HIIString;HIIConfigRouting;HIIFormBrowser2;A770C357-B693-4E6D-A6CF-D21C728E550B;
HandlesInfo, DriverName, ControllerName, 06, DevPath, DriverBinding;ComponentName2;LoadedImage;
HandlesInfo, DriverName, ControllerName, 07, DevPath, DriverBinding;ComponentName2;LoadedImage;
HandlesInfo, DriverName, ControllerName, 08, DevPath, DevicePath;SimpleFileSystem;
HandlesInfo, DriverName, ControllerName, 09, DevPath, LoadedImage;ImageDevicePath;DriverBinding;
HandlesInfo, DriverName, ControllerName, 0A, DevPath, LoadedImage;ImageDevicePath;DriverBinding;
HandlesInfo, DriverName, ControllerName, 0B, DevPath, LoadedImage;ImageDevicePath;DriverBinding;ComponentName2;DriverConfiguration2;DriverDiagnostics2;
HandlesInfo, DriverName, ControllerName, 0C, DevPath, LoadedImage;ImageDevicePath;DriverBinding;ComponentName;
HandlesInfo, DriverName, ControllerName, 0D, DevPath, LoadedImage;ImageDevicePath;DriverBinding;ComponentName2;ComponentName;
HandlesInfo, DriverName, ControllerName, 0E, DevPath, LoadedImage;ImageDevicePath;DriverBinding;ComponentName2;DriverDiagnostics2;DriverDiagnostics;DriverConfiguration;
HandlesInfo, DriverName, ControllerName, 0F, DevPath, LoadedImage;ImageDevicePath;
HandlesInfo, DriverName, ControllerName, 10, DevPath, DevicePath;5E1C0F0A-31D4-4B7E-9A61-0C2744B81001;
HandlesInfo, DriverName, ControllerName, 11, DevPath, DevicePath;5E1C0F0A-31D4-4B7E-9A61-0C2744B81004;5E1C0F0A-31D4-4B7E-9A61-0C2744B81005;
HandlesInfo, DriverName, ControllerName, 12, DevPath, DevicePath;5E1C0F0A-31D4-4B7E-9A61-0C2744B81006;
HandlesInfo, DriverName, ControllerName, 13, DevPath, DevicePath;5E1C0F0A-31D4-4B7E-9A61-0C2744B81009;
HandlesInfo, DriverName, ControllerName, 14, DevPath, DevicePath;5E1C0F0A-31D4-4B7E-9A61-0C2744B81002;
HandlesInfo, DriverName, ControllerName, 15, DevPath, DevicePath;5E1C0F0A-31D4-4B7E-9A61-0C2744B81002;
HandlesInfo, DriverName, ControllerName, 16, DevPath, DevicePath;5E1C0F0A-31D4-4B7E-9A61-0C2744B81002;
HandlesInfo, DriverName, ControllerName, 17, DevPath, DevicePath;5E1C0F0A-31D4-4B7E-9A61-0C2744B81007;
HandlesInfo, DriverName, ControllerName, 18, DevPath, DevicePath;5E1C0F0A-31D4-4B7E-9A61-0C2744B8100A;
HandlesInfo, DriverName, ControllerName, 19, DevPath, LoadedImage;ImageDevicePath;SimpleTextOut;ShellParameters;Shell;
Shell> dh -p DriverBinding
Handle dump by protocol 'DriverBinding'
06: DriverBinding ComponentName2 LoadedImage(PartitionDriver.efi) 
07: DriverBinding ComponentName2 LoadedImage(FatDriver.efi) 
09: LoadedImage(TestBusDriver.so) ImageDevicePath(..TestModules/TestBusDriver.so) DriverBinding 
0A: LoadedImage(TestDeviceDriver.so) ImageDevicePath(..tModules/TestDeviceDriver.so) DriverBinding 
0B: LoadedImage(TestHybridDriver.so) ImageDevicePath(..tModules/TestHybridDriver.so) DriverBinding ComponentName2 DriverConfiguration2 DriverDiagnostics2 
0C: LoadedImage(TestLegacyNameDriver.so) ImageDevicePath(..ules/TestLegacyNameDriver.so) DriverBinding ComponentName 
0D: LoadedImage(TestNameDriver.so) ImageDevicePath(..estModules/TestNameDriver.so) DriverBinding ComponentName2 ComponentName 
0E: LoadedImage(TestDiagnosticsDriver.so) ImageDevicePath(..les/TestDiagnosticsDriver.so) DriverBinding ComponentName2 DriverDiagnostics2 DriverDiagnostics DriverConfiguration 
Shell> dh -p 5E1C0F0A-31D4-4B7E-9A61-0C2744B81001
Handle dump by protocol '5E1C0F0A-31D4-4B7E-9A61-0C2744B81001'
10: DevicePath(..0D1A-4C0B-8A3B-5D219E600001)) 5E1C0F0A-31D4-4B7E-9A61-0C2744B81001 
Shell> dh -p 12345678
Protocol Name '12345678' could not be identified.
Shell> echo %lasterror%
0xE
Shell> dh 10 -d
10: DevicePath(..0D1A-4C0B-8A3B-5D219E600001)) 5E1C0F0A-31D4-4B7E-9A61-0C2744B81001 
   Controller Name    : VenHw(7E57C0DE-0D1A-4C0B-8A3B-5D219E600001)
   Device Path        : VenHw(7E57C0DE-0D1A-4C0B-8A3B-5D219E600001)
   Controller Type    : ROOT
   Configuration      : NO
   Diagnostics        : NO
   Managed by         : 
     Drv[09]          : TestBusDriver.so
   Parent Controllers : <None>
   Child Controllers  : 
     Child[14]        : VenHw(7E57C0DE-0D1A-4C0B-8A3B-5D219E600001)/Ctrl(0x0)
     Child[15]        : VenHw(7E57C0DE-0D1A-4C0B-8A3B-5D219E600001)/Ctrl(0x1)
Shell> dh 11 -d
11: DevicePath(..0D1A-4C0B-8A3B-5D219E600002)) 5E1C0F0A-31D4-4B7E-9A61-0C2744B81004 5E1C0F0A-31D4-4B7E-9A61-0C2744B81005 
   Controller Name    : VenHw(7E57C0DE-0D1A-4C0B-8A3B-5D219E600002)
   Device Path        : VenHw(7E57C0DE-0D1A-4C0B-8A3B-5D219E600002)
   Controller Type    : ROOT
   Configuration      : NO
   Diagnostics        : NO
   Managed by         : 
     Drv[0B]          : Test Hybrid Driver
     Drv[0C]          : Test Legacy Name Driver
   Parent Controllers : <None>
   Child Controllers  : 
     Child[16]        : VenHw(7E57C0DE-0D1A-4C0B-8A3B-5D219E600002)/Ctrl(0x0)
Shell> dh 15 -d
15: DevicePath(..8A3B-5D219E600001)/Ctrl(0x1)) 5E1C0F0A-31D4-4B7E-9A61-0C2744B81002 
   Controller Name    : VenHw(7E57C0DE-0D1A-4C0B-8A3B-5D219E600001)/Ctrl(0x1)
   Device Path        : VenHw(7E57C0DE-0D1A-4C0B-8A3B-5D219E600001)/Ctrl(0x1)
   Controller Type    : DEVICE
   Configuration      : NO
   Diagnostics        : NO
   Managed by         : 
     Drv[0A]          : TestDeviceDriver.so
   Parent Controllers : 
     Parent[10]       : VenHw(7E57C0DE-0D1A-4C0B-8A3B-5D219E600001)
   Child Controllers  : <None>
Shell> dh b -d
0B: LoadedImage(TestHybridDriver.so) ImageDevicePath(..tModules/TestHybridDriver.so) DriverBinding ComponentName2 DriverConfiguration2 DriverDiagnostics2 
   Driver Name [0B]   : Test Hybrid Driver
   Driver Image Name  : TestHybridDriver.so
   Driver Version     : 00000010
   Driver Type        : Bus
   Configuration      : YES
   Diagnostics        : YES
   Managing           : 
     Ctrl[11]         : VenHw(7E57C0DE-0D1A-4C0B-8A3B-5D219E600002)
       Child[16]      : VenHw(7E57C0DE-0D1A-4C0B-8A3B-5D219E600002)/Ctrl(0x0)
Shell> dh 9 -d
09: LoadedImage(TestBusDriver.so) ImageDevicePath(..TestModules/TestBusDriver.so) DriverBinding 
   Driver Name [09]   : <Unknown>
   Driver Image Name  : TestBusDriver.so
   Driver Version     : 00000010
   Driver Type        : Bus
   Configuration      : NO
   Diagnostics        : NO
   Managing           : 
     Ctrl[10]         : VenHw(7E57C0DE-0D1A-4C0B-8A3B-5D219E600001)
       Child[14]      : VenHw(7E57C0DE-0D1A-4C0B-8A3B-5D219E600001)/Ctrl(0x0)
       Child[15]      : VenHw(7E57C0DE-0D1A-4C0B-8A3B-5D219E600001)/Ctrl(0x1)
Shell> dh 13 -v
13: ADDRESS
DevicePath(ADDRESS)
  VenHw(7E57C0DE-0D1A-4C0B-8A3B-5D219E600004)
5E1C0F0A-31D4-4B7E-9A61-0C2744B81009(ADDRESS)
Shell> dh 13 -sfo
HandleInfo, DriverName, ControllerName, 13, DevPath, DevicePath;5E1C0F0A-31D4-4B7E-9A61-0C2744B81009;
Shell> dh decode -p devicepath
devicepath: 09576E91-6D3F-11D2-8E39-00A0C969723B
Shell> DH DECODE -p 09576E91-6D3F-11D2-8E39-00A0C969723B
DevicePath: 09576E91-6D3F-11D2-8E39-00A0C969723B
Shell> dh decode -p 01234567-89AB-CDEF-0123-456789ABCDEF
Protocol GUID '01234567-89AB-CDEF-0123-456789ABCDEF' could not be identified.
Shell> dh 10 -p DevicePath
dh: Too many arguments
Shell> dh -x
dh: Unknown flag - '-x'
Shell> dh 99
dh: Handle - '99' not found
Shell> dh -p
dh: Missing argument for flag - '-p'
Shell> dh -l
dh: Missing argument for flag - '-l'
)TXT"},
  {"OpenInfo", Connected,
   "openinfo 13\r\nopeninfo 18\r\nopeninfo 1e\r\nopeninfo\r\nopeninfo zz\r\nopeninfo 1 2\r\n", 
   R"TXT(Shell> openinfo 13
Handle 13 (ADDRESS)
DevicePath
  Drv[01] Ctrl[  ] Cnt(02) HandProt  Image(<null string>)
  Drv[0E] Ctrl[13] Cnt(01) DriverEx  Image(Test Diagnostics Driver with both protocol revisions)
  Drv[0E] Ctrl[18] Cnt(01) Child     Image(Test Diagnostics Driver with both protocol revisions)
Shell> openinfo 18
Handle 18 (ADDRESS)
DevicePath
  Drv[01] Ctrl[  ] Cnt(01) HandProt  Image(<null string>)
Shell> openinfo 1e
openinfo: Handle - '1e' not found
Shell> openinfo
openinfo: Too few arguments
Shell> openinfo zz
openinfo: Handle - 'zz' not found
Shell> openinfo 1 2
openinfo: Too many arguments
)TXT"},
  {"DrvDiag", Connected,
   "drvdiag\r\ndrvdiag -c\r\ndrvdiag -s\r\ndrvdiag -e\r\necho %lasterror%\r\ndrvdiag -m\r\n"
   "drvdiag -e -l eng\r\ndrvdiag -e -l en-US\r\ndrvdiag -s -l e\r\ndrvdiag e 13 18 -s\r\ndrvdiag e 13 1e -s\r\ndrvdiag e -c -s\r\n"
   "drvdiag -s -e\r\ndrvdiag e 13 18 -c\r\necho %lasterror%\r\ndrvdiag -l\r\n", 
   R"TXT(Shell> drvdiag
Available Diagnostics.
Driver [0E]: 
  Drv[0E] Ctrl[13] Child[00]
Driver [0B]: 
  Drv[0B] Ctrl[11] Child[00]
Shell> drvdiag -c
Available Diagnostics.
Driver [0E]: 
  Drv[0E] Ctrl[13] Child[18]
Driver [0B]: 
  Drv[0B] Ctrl[11] Child[16]
Shell> drvdiag -s
DrvDiag - (0E,13,00) Result Success.
DrvDiag - (0B,11,00) Result Success.
Shell> drvdiag -e
DrvDiag - (0E,13,00) Result Device Error.
DrvDiag - (0B,11,00) Result Success.
Shell> echo %lasterror%
0xE
Shell> drvdiag -m
DrvDiag - (0E,13,00) Result Success.
DrvDiag - (0B,11,00) Result Success.
Shell> drvdiag -e -l eng
DrvDiag - (0E,13,00) Result Unsupported.
DrvDiag - (0B,11,00) Result Unsupported.
Shell> drvdiag -e -l en-US
DrvDiag - (0E,13,00) Result Device Error.
DrvDiag - (0B,11,00) Result Success.
Shell> drvdiag -s -l e
DrvDiag - (0E,13,00) Result Success.
DrvDiag - (0B,11,00) Result Unsupported.
Shell> drvdiag e 13 18 -s
DrvDiag - (0E,13,18) Result Success.
Shell> drvdiag e 13 1e -s
DrvDiag - (0E,13,00) Result Success.
Shell> drvdiag e -c -s
DrvDiag - (0E,13,18) Result Success.
Shell> drvdiag -s -e
drvdiag: Too many arguments
Shell> drvdiag e 13 18 -c
Shell> echo %lasterror%
0x2
Shell> drvdiag -l
drvdiag: Missing argument for flag - '-l'
)TXT"},
  {"ListingErrors", Connected, "devices -l\r\ndrivers x\r\ndevtree 1 2\r\ndevtree zz\r\ndevices -sfo -x\r\n",
   R"TXT(Shell> devices -l
devices: Missing argument for flag - '-l'
Shell> drivers x
drivers: Too many arguments
Shell> devtree 1 2
devtree: Too many arguments
Shell> devtree zz
devtree: Handle - 'zz' not found
Shell> devices -sfo -x
devices: Unknown flag - '-x'
)TXT"},
  {"DevTreeStopsAtACycle", Cycle, "devtree\r\ndevtree a\r\ndh a -d\r\ndevices\r\n", 
   R"TXT(Shell> devtree
 Ctrl[02] VenHw(2D7E4C19-6A53-4F8B-B10E-73C45A921D66)
 Ctrl[08] VenHw(5C1F3B6A-8E21-4D0B-A73C-1E9462F04800)
Shell> devtree a
 Ctrl[0A] VenHw(7E57C0DE-0D1A-4C0B-8A3B-5D219E60C001)
   Ctrl[0B] VenHw(7E57C0DE-0D1A-4C0B-8A3B-5D219E60C002)
Shell> dh a -d
0A: DevicePath(..0D1A-4C0B-8A3B-5D219E60C001)) 
   Controller Name    : VenHw(7E57C0DE-0D1A-4C0B-8A3B-5D219E60C001)
   Device Path        : VenHw(7E57C0DE-0D1A-4C0B-8A3B-5D219E60C001)
   Controller Type    : BUS
   Configuration      : NO
   Diagnostics        : NO
   Managed by         : 
     Drv[09]          : TestCycleDriver.so
   Parent Controllers : 
     Parent[0B]       : VenHw(7E57C0DE-0D1A-4C0B-8A3B-5D219E60C002)
   Child Controllers  : 
     Child[0B]        : VenHw(7E57C0DE-0D1A-4C0B-8A3B-5D219E60C002)
Shell> devices
     T   D
     Y C I
     P F A
CTRL E G G #P #D #C  Device Name
==== = = = == == === =========================================================
   A B - -  1  1   1 VenHw(7E57C0DE-0D1A-4C0B-8A3B-5D219E60C001)
   B B - -  1  1   1 VenHw(7E57C0DE-0D1A-4C0B-8A3B-5D219E60C002)
)TXT"},
  {"DumpsOfTheDevices", Devices, "dh a -v\r\ndh b -v\r\n", 
   R"TXT(Shell> dh a -v
0A: ADDRESS
DevicePath(ADDRESS)
  PciRoot(0x1)/Pci(0x0,0x0)
GraphicsOutput(ADDRESS)
  Max Mode..............: 0x00000003
  Current Mode..........: 0x00000002
  Frame Buffer Base.....: 0x0000008000000000
  Frame Buffer Size.....: 0x00000000007E9000
  Mode Info Size........: 0x0000000000000024
  Information
    Version.............: 0x00000000
    HorizontalResolution: 1920
    VerticalResolution..: 1080
    Pixel Format........: PixelBlueGreenRedReserved8BitPerColor
    Pixels / Scan Line..: 1920
    Pixel Info
      RedMask...........: 0x00000000
      GreenMask.........: 0x00000000
      BlueMask..........: 0x00000000
  Supported Resolution List
    Resolution[0]:
      Horizontal........: 1024
      Vertical..........: 768
    Resolution[1]:
      Horizontal........: 1280
      Vertical..........: 1024
    Resolution[2]:
      Horizontal........: 1920
      Vertical..........: 1080
EDIDDiscovered(ADDRESS)
  EDID Discovered Size : 0x00000080
  EDID Discovered Data :
    00000000: 00 FF FF FF FF FF FF 00-15 B5 01 27 01 00 00 00  *...........'....*
    00000010: 0C 22 01 04 A5 35 1E 78-06 EE 91 A3 54 4C 99 26  *."...5.x....TL.&*
    00000020: 0F 50 54 21 08 00 D1 C0-B3 00 81 00 81 80 01 01  *.PT!............*
    00000030: 01 01 01 01 01 01 02 3A-80 18 71 38 2D 40 58 2C  *.......:..q8-@X,*
    00000040: 45 00 13 2B 21 00 00 1E-00 00 00 FD 00 38 4C 1E  *E..+!........8L.*
    00000050: 53 11 01 0A 20 20 20 20-20 20 00 00 00 FC 00 45  *S...      .....E*
    00000060: 4D 55 20 44 69 73 70 6C-61 79 0A 20 00 00 00 FF  *MU Display. ....*
    00000070: 00 45 4D 55 30 30 30 30-30 30 31 0A 20 20 00 BD  *.EMU0000001.  ..*

EDIDActive(ADDRESS)
  EDID Active Size : 0x00000080
  EDID Active Data :
    00000000: 00 FF FF FF FF FF FF 00-15 B5 01 27 01 00 00 00  *...........'....*
    00000010: 0C 22 01 04 A5 35 1E 78-06 EE 91 A3 54 4C 99 26  *."...5.x....TL.&*
    00000020: 0F 50 54 21 08 00 D1 C0-B3 00 81 00 81 80 01 01  *.PT!............*
    00000030: 01 01 01 01 01 01 02 3A-80 18 71 38 2D 40 58 2C  *.......:..q8-@X,*
    00000040: 45 00 13 2B 21 00 00 1E-00 00 00 FD 00 38 4C 1E  *E..+!........8L.*
    00000050: 53 11 01 0A 20 20 20 20-20 20 00 00 00 FC 00 45  *S...      .....E*
    00000060: 4D 55 20 44 69 73 70 6C-61 79 0A 20 00 00 00 FF  *MU Display. ....*
    00000070: 00 45 4D 55 30 30 30 30-30 30 31 0A 20 20 00 BD  *.EMU0000001.  ..*

Shell> dh b -v
0B: ADDRESS
DevicePath(ADDRESS)
  PciRoot(0x1)/Pci(0x1,0x0)
PCIIO(ADDRESS)
  Segment #.....: 00
  Bus #.........: 80
  Device #......: 01
  Function #....: 00
  ROM Size......: 0
  ROM Location..: 00000000
  Vendor ID.....: 1AF4
  Device ID.....: 1042
  Class Code....: 00 80 01
  Configuration Header :
       F41A4210060410000100800100000000
       04000800400000000000000000000000
       000000000000000000000000F41A4210
       00000000400000000000000000000000
BusSpecificDriverOverride(ADDRESS)
     Drv[12] File:FvFile(4C1E5B37-0F2A-4E61-9D0B-7A3358216C42)
BlockIO(ADDRESS)
  Fixed MId:1 bsize 200, lblock 1FFFF (67,108,864), raw ro !cached
)TXT"},
};

// Creates one test for each row and names it after the row, as in
// "Driver1/Driver1ScenarioTest.Transcript/OpenInfo", so that a single scenario can be picked with
// a test filter. Without the lambda the tests would be numbered by position, and inserting a row
// would rename the ones after it.
INSTANTIATE_TEST_SUITE_P(Driver1, Driver1ScenarioTest, testing::ValuesIn(mScenarios),
                         [](const testing::TestParamInfo<SCENARIO> &Info) { return Info.param.Name; });

// dh decode without -p lists every protocol the shell knows, by name and GUID.
TEST(Driver1DhTest, DecodeListsEveryKnownProtocol) {
  SCRATCH_FOLDER Scratch("Driver1Decode");
  // No tree is given because the list comes from the shell's knowledge of protocols and not from
  // the handles present.
  const SHELL_RESULT Result = RunShellScript(Scratch, "dh decode\r\n");
  EXPECT_EQ(Result.ExitCode, 0) << Result.Errors;
  // The line breaks on both sides demand a complete line, so a longer name that merely ends in
  // "DevicePath" does not satisfy the search. The echoed command in front of the list supplies the
  // break before its first entry.
  EXPECT_NE(Result.Transcript.find("\nDevicePath: 09576E91-6D3F-11D2-8E39-00A0C969723B\n"), std::string::npos);
  EXPECT_NE(Result.Transcript.find("\nDriverBinding: 18A031AB-B443-4D1A-A5C0-0C09261E9F71\n"), std::string::npos);
  // This is the message that dh prints for an unknown GUID in the Dh scenario. Finding it here
  // would mean that "decode" without -p had been treated as a lookup.
  EXPECT_EQ(Result.Transcript.find("could not be identified"), std::string::npos);
  // A lower bound instead of an exact number, so that protocols can be added without touching the
  // test. It asks for at least 251 line breaks, the one after the echoed command among them.
  EXPECT_GT(std::count(Result.Transcript.begin(), Result.Transcript.end(), '\n'), 250);
}

// unload asks first: n leaves the driver loaded (and lasterror 0); -v shows its loaded image
// record before the question, and y unloads it.
TEST(Driver1UnloadTest, AsksBeforeUnloading) {
  SCRATCH_FOLDER Scratch("Driver1Unload");
  // The folder is created first because the run is given its path as a disk.
  std::filesystem::create_directories(Scratch.Path("volume"));
  SHELL_RUN Run;
  Run.Disks = {Scratch.Path("volume")};  // as the scripts have it, so that the numbers are theirs
  // With the Connected tree, handle A is the device driver, and the bus controller 10 already has
  // its children 14 and 15 when the keys are typed.
  Run.RunnerOptions = TreeOptions(Connected);
  // The question takes a single key without ENTER, so the answer runs straight into the next
  // command: "{ENTER}necho" is the answer n followed by "echo", and "{ENTER}ydevtree" is y
  // followed by "devtree". Adding an ENTER after an answer would give the shell an empty command
  // line and change the transcript. The closing "exit" ends the shell, which no script does here.
  Run.Keys = "unload a{ENTER}necho %lasterror%{ENTER}unload -v a{ENTER}ydevtree 10{ENTER}exit{ENTER}";
  // Typed keys are needed instead of a script, since the point of the test is the question and the
  // two answers to it.
  const SHELL_RESULT Result = RunShell(Scratch, Run);
  EXPECT_EQ(Result.ExitCode, 0) << Result.Errors;
  // The image's size follows the compiler.
  const std::string Shown =
      std::regex_replace(Stable(Result.Transcript), std::regex("ImageSize\\.+: [0-9A-F]+"), "ImageSize.....: SIZE");
  // After n there is no result line, and the driver is still there for the second unload. After y
  // the result line follows, and "devtree 10" still lists 14 and 15, because those children belong
  // to the bus driver and not to the unloaded device driver. SystemTable is expected literally, as
  // its eight digits are too few for Stable to replace. ImageSize is masked separately for the
  // same reason, and its pattern accepts any number of dots but writes back exactly the five seen
  // here.
  EXPECT_EQ(Shown, R"TXT(Shell> unload a
Unload - Handle [0A].  [y/n]?
n
Shell> echo %lasterror%
0x0
Shell> unload -v a
  Revision......: 0x00001000
  ParentHandle..: ADDRESS
  SystemTable...: 4FFFF000
  DeviceHandle..: 0
  FilePath......: TestDeviceDriver.so
  PdbFileName...: <null string>
  OptionsSize...: 0
  LoadOptions...: 0
  ImageBase.....: ADDRESS
  ImageSize.....: SIZE
  CodeType......: EfiBootServicesCode
  DataType......: EfiBootServicesData
  Unload........: ADDRESS
Unload - Handle [0A].  [y/n]?
y
Unload - Handle [0A] Result Success.
Shell> devtree 10
 Ctrl[10] VenHw(7E57C0DE-0D1A-4C0B-8A3B-5D219E600001)
   Ctrl[14] VenHw(7E57C0DE-0D1A-4C0B-8A3B-5D219E600001)/Ctrl(0x0)
   Ctrl[15] VenHw(7E57C0DE-0D1A-4C0B-8A3B-5D219E600001)/Ctrl(0x1)
Shell> exit
)TXT");
}

// A device path of vendor nodes (each a GUID's 16 bytes) and controller nodes, the instances
// separated by end-instance nodes.
struct PATH_BYTES {
  // The path as built so far, in the byte layout that the variable will hold. Nothing is appended
  // on its own: a path is complete after a call of End.
  std::vector<UINT8> Bytes;
  // Appends one node, a 4-byte header followed by the data, and returns the object so that calls
  // can be chained in the order of the path. The type, subtype and data are not checked, which
  // lets a test build nodes that no real device path would have.
  PATH_BYTES &Node(UINT8 Type, UINT8 SubType, const std::vector<UINT8> &Data) {
    // A node's length counts its own header. A vendor node with a 16-byte GUID is 20 bytes long,
    // and a node without data is 4.
    const size_t Length = 4 + Data.size();
    // The length is stored low byte first, as device paths require, and without alignment: 20
    // becomes 0x14, 0x00. The two bytes can express at most 65535, and a larger length would lose
    // its upper bits here.
    Bytes.insert(Bytes.end(), {Type, SubType, UINT8(Length), UINT8(Length >> 8)});
    Bytes.insert(Bytes.end(), Data.begin(), Data.end());
    return *this;
  }
  // Copies the GUID as it lies in memory. On a little-endian machine that is the layout a device
  // path uses, with the first three fields low byte first: 7E57C0DE is stored as DE C0 57 7E.
  PATH_BYTES &Vendor(const EFI_GUID &Guid) {
    const UINT8 *Raw = reinterpret_cast<const UINT8 *>(&Guid);
    return Node(HARDWARE_DEVICE_PATH, HW_VENDOR_DP, std::vector<UINT8>(Raw, Raw + sizeof(Guid)));
  }
  // The data is a 32-bit number, low byte first, of which this helper fills just the lowest byte,
  // so Index has to stay below 256. The node is 8 bytes long, and Controller(1) is printed as
  // "Ctrl(0x1)".
  PATH_BYTES &Controller(UINT32 Index) { return Node(HARDWARE_DEVICE_PATH, HW_CONTROLLER_DP, {UINT8(Index), 0, 0, 0}); }
  // Closes one instance while the path goes on. The next node then starts a new device path from
  // the root and does not continue the one before it.
  PATH_BYTES &EndInstance() { return Node(END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE, {}); }
  // Closes the whole path. It differs from EndInstance in the subtype alone, and a reader that
  // meets it stops.
  PATH_BYTES &End() { return Node(END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {}); }
};

// connect -c connects along every instance of the console variables: an instance that names
// the bus controller's second child makes only that child, and connects the device driver to
// it.  A variable holding a malformed path (a node of length 0) fixes the result as a device
// error, and the variables after it are still connected.
TEST(Driver1ConnectTest, ConsoleVariablesConnectTheirInstances) {
  SCRATCH_FOLDER Scratch("Driver1Console");
  // The vendor GUID of the console's own handle, shown as Ctrl[02] in the device trees above, so
  // this instance names a device that exists without any connecting.
  const EFI_GUID ConsoleGuid = {0x2D7E4C19, 0x6A53, 0x4F8B, {0xB1, 0x0E, 0x73, 0xC4, 0x5A, 0x92, 0x1D, 0x66}};
  // The vendor GUID of the bus controller, handle 10. Its last byte, 01, is what tells it from the
  // other three test controllers.
  const EFI_GUID BusGuid = {0x7E57C0DE, 0x0D1A, 0x4C0B, {0x8A, 0x3B, 0x5D, 0x21, 0x9E, 0x60, 0x00, 0x01}};
  // Two instances: the console, then the second child of the bus controller. The sizes are 20 + 4
  // for the first instance with its separator and 20 + 8 + 4 for the second with the end node, 56
  // bytes in all. The chained calls return references to a temporary object, which lives until the
  // end of this statement; the vector is copied out before that, so it must not be bound as a
  // reference instead.
  const std::vector<UINT8> ConOut = PATH_BYTES().Vendor(ConsoleGuid).EndInstance().Vendor(BusGuid).Controller(1).End().Bytes;
  // A vendor node of 20 bytes and a controller node of 4 bytes with no data, 24 bytes in all.
  // There is no end node, so nothing after the second node could stop a reader that went past it.
  const std::vector<UINT8> ErrOut = PATH_BYTES().Vendor(ConsoleGuid).Node(HARDWARE_DEVICE_PATH, HW_CONTROLLER_DP, {}).Bytes;
  PLATFORM_CONFIG Config;
  // The variables have to be in the store that the shell run on the same scratch folder will use,
  // which is why the path comes from the shared helper and is not made up here.
  Config.VariableStorePath = ShellVariableStore(Scratch);
  // Starts a platform inside the test process, just to write the two variables through the regular
  // runtime service. The shell is booted separately afterwards.
  PlatformInit(Config);
  EFI_RUNTIME_SERVICES *Rt = PlatformSystemTable()->RuntimeServices;
  // Non-volatile is what lets the variables outlast this platform and reach the next boot. Runtime
  // access may be given only together with boot service access, and the three together are the
  // usual attributes of the console variables.
  const UINT32 Attributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  std::vector<UINT8> Bad = ErrOut;
  // The second node begins at byte 20, after the vendor node, and its length is at offset 2. The
  // low byte there was 4 and the high byte is already 0, so clearing this one byte makes the
  // length 0. A reader that steps forward by the length would stay on this node for good, so the
  // shell has to notice it.
  Bad[20 + 2] = 0;  // the controller node's length
  // The service takes pointers to non-const data, hence the casts. The size is in bytes and covers
  // both instances with the end node. Checking the result keeps a failed write from looking like a
  // fault of the connect command.
  EXPECT_EQ(Rt->SetVariable(const_cast<CHAR16 *>(u"ConOut"), const_cast<EFI_GUID *>(&gEfiGlobalVariableGuid),
                            Attributes, ConOut.size(), const_cast<UINT8 *>(ConOut.data())),
            EFI_SUCCESS);
  EXPECT_EQ(Rt->SetVariable(const_cast<CHAR16 *>(u"ErrOut"), const_cast<EFI_GUID *>(&gEfiGlobalVariableGuid),
                            Attributes, Bad.size(), Bad.data()),
            EFI_SUCCESS);
  // Ends the platform in this process before the runner boots its own on the same store. Rt comes
  // from this platform and is not used beyond this point.
  PlatformShutdown();
  SHELL_RUN Tree;
  // The controllers must start out unconnected. If the runner connected them, both children of
  // controller 10 would exist beforehand, and the tree could not show what "connect -c" had done.
  Tree.RunnerOptions = TreeOptions(Unconnected);
  const SHELL_RESULT Result =
      RunShellScript(Scratch, "connect -c\r\necho %lasterror%\r\ndevtree 10\r\n", "", "test.nsh", Tree);
  EXPECT_EQ(Result.ExitCode, 0) << Result.Errors;
  // The command prints nothing itself, so its outcome is read from the other two: 0x7 is the
  // device error caused by the malformed variable, and the tree shows that the good one still took
  // effect. Of the two possible children only Ctrl(0x1) is there, which proves that the path's
  // last node was passed on to the bus driver; a plain connect would have made Ctrl(0x0) as well.
  // The child is 15 because it is the first handle created after the shell started.
  EXPECT_EQ(Stable(Result.Transcript), R"TXT(Shell> connect -c
Shell> echo %lasterror%
0x7
Shell> devtree 10
 Ctrl[10] VenHw(7E57C0DE-0D1A-4C0B-8A3B-5D219E600001)
   Ctrl[15] VenHw(7E57C0DE-0D1A-4C0B-8A3B-5D219E600001)/Ctrl(0x1)
)TXT");
}

}  // namespace
