// The runner: boots the emulated platform, mounts the disks, loads and starts the drivers,
// connects every controller, starts the application with its arguments and reports how the
// run ended.  A reset unwinds back here; a cold or warm one boots again with --reboot.
//
// Exit status: 0 when the application returned EFI_SUCCESS; the error code of an error status
// (EFI_NOT_FOUND is 14), 64 + the code of a warning; 100 + the reset type for a reset (100
// cold, 101 warm, 102 shutdown, 103 platform specific); 110 when the watchdog fired; 111 when
// the application waited for input that could never come; 125 when the run could not start.
// The boot watchdog (5 minutes, as UEFI asks of a boot manager) is armed before the
// application starts; a shell disables it.
// An assertion ends the run with 0xAE and an exception with 0xEC.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <sstream>
#include <string>
#include <vector>

#include <Protocol/LoadedImage.h>

#include "Platform/Collation/Collation.h"
#include "Platform/Console/Console.h"
#include "Platform/Core/DriverModel.h"
#include "Platform/Core/Event.h"
#include "Platform/Core/ConfigTables.h"
#include "Platform/Core/Fault.h"
#include "Platform/Core/FirmwareVolume.h"
#include "Platform/Core/Handle.h"
#include "Platform/Core/Image.h"
#include "Platform/Core/Memory.h"
#include "Platform/Core/Misc.h"
#include "Platform/Core/PlatformLib.h"
#include "Platform/Core/Reset.h"
#include "Platform/Core/SmbiosTables.h"
#include "Platform/Core/SystemTable.h"
#include "Platform/Core/Utf8.h"
#include "Platform/Core/Variable.h"
#include "Platform/Devices/Devices.h"
#include "Platform/DevicePath/DevicePathProtocols.h"
#include "Platform/FormBrowser/FormBrowser.h"
#include "Platform/Hii/Hii.h"
#include "Platform/Network/Network.h"
#include "Platform/Host/DebugUart.h"
#include "Platform/HostFs/HostFs.h"
#include "Platform/Storage/Storage.h"

namespace {

// Reset results start at 100 because ExitCodeOf stays within 0 to 99, so a script can tell a
// status the application returned from a run that ended in another way. ReportReset adds the reset
// type to this base.
constexpr int kExitResetBase = 100;
constexpr int kExitWatchdog = 110;
constexpr int kExitHang = 111;
// Also the result when the application itself cannot be loaded. An application that was loaded and
// then returned an error gets its code from ExitCodeOf instead.
constexpr int kExitRunnerFailed = 125;
constexpr UINTN kBootWatchdogSeconds = 5 * 60;
// A disk image named on the command line that does not exist yet is made as an empty FAT
// volume of this size.
constexpr UINT64 kNewDiskImageSize = 64ull << 20;

using COLLATION_INSTALLER = EFI_STATUS (*)(EFI_HANDLE *Handle);

// Filled once by ParseOptions and from then on read through a const reference, so a boot after a
// reset starts from the same settings as the first. An empty string or list means the option was
// not given.
struct RUNNER_OPTIONS {
  std::vector<std::string> Disks;
  std::vector<std::string> Drivers;
  std::vector<std::string> DeniedImages;  // names LoadImage refuses by security policy
  std::vector<std::string> SmbiosFiles;   // published in this order
  std::vector<NETWORK_INTERFACE_OPTIONS> Nics;
  std::vector<std::string> NoNetImages;   // stack images not to load
  std::string Application;
  std::vector<std::string> Arguments;
  std::string VariableStore;
  // The defaults come from a freshly made PLATFORM_CONFIG, so the platform's own values are not
  // repeated here. Both sizes are in bytes.
  UINTN VariableStoreSize = PLATFORM_CONFIG().VariableStoreSize;
  UINTN MemorySize = PLATFORM_CONFIG().MemorySize;
  bool Headless = false;
  std::string Keys;
  std::string KeysFile;
  std::string Screen;
  std::string Transcript;
  // kConsoleModeAuto stands for "no --mode given"; Boot turns it into mode 0 when headless and
  // passes it on as it is for a terminal.
  UINTN Mode = kConsoleModeAuto;
  int Clock = -1;  // -1: virtual when headless, real otherwise; 0 real; 1 virtual
  std::string SerialLog;
  bool Reboot = false;
  bool Devices = false;
  bool Connect = true;  // connect every controller before the application starts
  // ParseCollations clears this default before it fills the list, so "--collation fr" installs
  // French alone and not English as well.
  std::vector<COLLATION_INSTALLER> Collations = {PlatformInstallCollation};
  std::vector<std::string> Volumes;     // firmware volume files
  std::string PcdPei;                   // the earlier phase's PCD data
  int VariableLock = 0;                 // 0 none, 1 installed before the drivers, 2 after them
  bool VariableStoreFull = false;          // fault injection
  UINT64 PoolAllocations = MAX_UINT64;     // fault injection: the application's allowance
  // MAX_UINT64 leaves the fault off. AttachDisk copies both limits into every disk image it
  // attaches; a folder mounted as a volume does not get them.
  UINT64 FailReadsFrom = MAX_UINT64;       // fault injection: the disk images' failing blocks
  UINT64 FailWritesFrom = MAX_UINT64;
};

// Goes to stdout for --help, where it is the answer, and to stderr after a complaint, so that it
// does not mix with the run's output.
const char kUsage[] =
  "usage: Runner [options] --app IMAGE [ARGUMENTS...]\n"
  "  --app IMAGE         the application to start; everything after it is its arguments\n"
  "  --disk [BUS:]PATH   a host folder as a file-system volume, or a disk image (MBR, GPT or\n"
  "                      a bare FAT volume; made as an empty 64 MiB FAT volume when missing)\n"
  "                      on BUS: sata (the default), usb (a USB stick), iscsi (a LUN behind\n"
  "                      the network controller) or cdrom (an ISO image with El Torito boot\n"
  "                      images, never made); the n-th --disk sits at port n of its bus\n"
  "                      (repeatable, in order)\n"
  "  --driver IMAGE      load and start a driver before the application (repeatable, in order);\n"
  "                      fv:GUID names the file of that GUID in a firmware volume (--fv), as\n"
  "                      --app fv:GUID does: the image's device is then the volume\n"
  "  --fv FILE           a firmware volume (FFS2, made by FvGen), checked and installed with\n"
  "                      the firmware volume 2 protocol (repeatable)\n"
  "  --pcd-pei FILE      PCD data of the earlier boot phase (a database and its SKU deltas, made\n"
  "                      by PcdDbGen), handed over in two HOBs\n"
  "  --variable-lock before|after  install the variable-lock service before the drivers or\n"
  "                      after them (default: none)\n"
  "  --nic tap:NAMESPACE/NAME[,mac=02:00:00:00:00:01][,pad=off]\n"
  "                      a network adapter on the TAP device NAME of /run/netns/NAMESPACE\n"
  "                      (opened there; the runner stays in its own namespace); pad=off keeps\n"
  "                      short frames short (repeatable; the n-th adapter's address ends in n)\n"
  "  --no-net-image NAME leave out one of the network stack images that an adapter brings\n"
  "                      (NetDeferredCall, NetLink, NetArp, NetDhcp4; loaded in this order,\n"
  "                      before the --driver images) (repeatable)\n"
  "  --deny-image NAME   the security policy refuses images of this file name (without its\n"
  "                      folder and extension): LoadImage answers EFI_SECURITY_VIOLATION (repeatable)\n"
  "  --vars FILE         file of the non-volatile variables (default: kept for this run only)\n"
  "  --vars-size BYTES   size of each variable store (default 131072)\n"
  "  --memory MIB        size of memory (default 256)\n"
  "  --headless          no terminal: keys from --keys/--keys-file, screen and transcript to files\n"
  "  --keys SCRIPT       headless: keys to type ({ENTER}, {F2}, {CTRL-C}, {WAIT 100ms}, ...)\n"
  "  --keys-file FILE    headless: a file of keys to type after --keys\n"
  "  --screen FILE       write the screen here when the run ends\n"
  "  --transcript FILE   write everything printed on the console here (with --reboot, every\n"
  "                      boot's in order)\n"
  "  --mode N            console text mode at start (0: 80x25, 1: 80x50, 2: 100x31; on a\n"
  "                      terminal 3 is its own size, the default, and the modes larger than\n"
  "                      it are not offered; headless the default is 0)\n"
  "  --clock virtual|real  time moves only while the platform waits, or with the host\n"
  "                      (default: virtual when headless, real otherwise)\n"
  "  --serial-log FILE   append the debug serial port's output here\n"
  "  --collation LIST    Unicode collations to install, in this order: en, fr, or both as en,fr\n"
  "                      or fr,en (default en)\n"
  "  --reboot            boot again after a cold or warm reset (default: end the run)\n"
  "  --smbios FILE       publish the SMBIOS table of a `dmidecode --dump-bin` file (entry point\n"
  "                      at 0, table at 0x20; \"_SM3_\" makes it a 3.x table, anything else 2.x)\n"
  "                      at a fixed address below 4 GiB (repeatable: a 2.x and a 3.x)\n"
  "  --devices           add the PCI, display, firmware-image, debug and adapter devices that\n"
  "                      dh describes (Platform/Devices)\n"
  "  --no-connect        leave the controllers unconnected after the drivers are loaded: the\n"
  "                      application connects them (a folder --disk is a volume all the same)\n"
  "fault injection:\n"
  "  --vars-full         the variable store is full: SetVariable answers EFI_OUT_OF_RESOURCES\n"
  "                      to every non-volatile write (volatile ones and deletes still work)\n"
  "  --pool-fail-after N the application's first N pool allocations succeed, every later one\n"
  "                      answers EFI_OUT_OF_RESOURCES\n"
  "  --kill-after-disk-writes N\n"
  "                      the power fails: the run is killed (SIGKILL) at the write to a disk\n"
  "                      image after the first N, which is not made\n"
  "  --disk-fault read:LBA|write:LBA  the disk images answer EFI_DEVICE_ERROR to reads (writes)\n"
  "                      that touch block LBA or beyond (repeatable: one of each)\n";

// "tap:NAMESPACE/NAME[,mac=02:00:00:00:00:01][,pad=off]"; the Index-th adapter's default
// address ends in Index + 1.
bool ParseNic(const std::string &Text, size_t Index, std::vector<NETWORK_INTERFACE_OPTIONS> *Nics) {
  // The adapter is built in a local and added to Nics as the last step, so text that is refused
  // part-way leaves the list as it was. The default last address byte is set first, which lets a
  // mac= part replace it.
  NETWORK_INTERFACE_OPTIONS Nic;
  Nic.MacAddress[5] = static_cast<UINT8>(Index + 1);
  std::vector<std::string> Parts;
  // Cuts the text at the commas. There is at least one part even for empty text, so Parts[0] below
  // exists. A comma at the end gives an empty last part, which the loop over the options refuses.
  for (size_t Start = 0;;) {
    const size_t Comma = Text.find(',', Start);
    Parts.push_back(Text.substr(Start, Comma == std::string::npos ? std::string::npos : Comma - Start));
    if (Comma == std::string::npos) {
      break;
    }
    Start = Comma + 1;
  }
  const std::string &Tap = Parts[0];
  const size_t Slash = Tap.find('/');
  // Position 4 is the first one after "tap:", so a slash there means an empty namespace, and a
  // slash as the last character means an empty name. A second slash is refused because it would
  // leave unclear where the namespace ends.
  if (Tap.rfind("tap:", 0) != 0 || Slash == std::string::npos || Slash == 4 || Slash + 1 == Tap.size() ||
      Tap.find('/', Slash + 1) != std::string::npos) {
    return false;
  }
  // For "tap:lab/eth0" the slash is at 7: three characters from position 4 give "lab", and the
  // rest from position 8 gives "eth0".
  Nic.TapNamespace = Tap.substr(4, Slash - 4);
  Nic.TapName = Tap.substr(Slash + 1);
  // The parts after the first may come in either order; when one is repeated, the later value
  // wins.
  for (size_t I = 1; I < Parts.size(); I++) {
    unsigned Bytes[6];
    // Takes a character that follows the sixth byte: sscanf then returns 7 instead of 6 and the
    // text is refused. The length of 21 is "mac=" plus 17 characters, so bytes written with one
    // digit are refused too. The lowest bit of the first byte marks a group address, which cannot
    // be an adapter's own.
    char End = 0;
    if (Parts[I] == "pad=off") {
      Nic.Pad = false;
    } else if (std::sscanf(Parts[I].c_str(), "mac=%2x:%2x:%2x:%2x:%2x:%2x%c", &Bytes[0], &Bytes[1], &Bytes[2],
                           &Bytes[3], &Bytes[4], &Bytes[5], &End) == 6 &&
               Parts[I].size() == 21 && (Bytes[0] & 1) == 0) {
      for (int B = 0; B < 6; B++) {
        Nic.MacAddress[B] = static_cast<UINT8>(Bytes[B]);
      }
    } else {
      return false;
    }
  }
  Nics->push_back(Nic);
  return true;
}

// An unsigned number; strtoull would take "-5" as a huge one.
bool ParseNumber(const char *Text, UINTN *Value) {
  // Value is written only after every check has passed, so a caller's default survives a refused
  // number.
  if (std::strchr(Text, '-') != nullptr) {
    return false;
  }
  char *End = nullptr;
  // strtoull sets errno on overflow but does not clear it on success, so an old error left here
  // would make a good number look bad.
  errno = 0;
  // Base 0 lets the prefix choose the base: "0x10" is 16, "010" is octal 8 and "10" is ten.
  const unsigned long long Parsed = std::strtoull(Text, &End, 0);
  // End equal to Text means that no digit was found, as in an empty value; anything left at End,
  // such as the M of "64M", is refused and not ignored.
  if (errno != 0 || End == Text || *End != 0) {
    return false;
  }
  *Value = Parsed;
  return true;
}

// "read:LBA" or "write:LBA" into the failing block of reads or writes.
bool ParseDiskFault(const char *Text, RUNNER_OPTIONS *Options) {
  const std::string Fault = Text;
  const size_t Colon = Fault.find(':');
  UINTN Lba = 0;
  // "read:" with nothing behind the colon fails here, because ParseNumber refuses empty text.
  // "read:0x800" gives block 2048.
  if (Colon == std::string::npos || !ParseNumber(Fault.c_str() + Colon + 1, &Lba)) {
    return false;
  }
  const std::string Kind = Fault.substr(0, Colon);
  // The kind is checked before the assignment that follows, since that one takes everything other
  // than "read" as a write.
  if (Kind != "read" && Kind != "write") {
    return false;
  }
  (Kind == "read" ? Options->FailReadsFrom : Options->FailWritesFrom) = Lba;
  return true;
}

// A store file may be made where there is none; anything else (a folder) is never taken.
bool IsFileOrMissing(const char *Path) {
  struct stat Info {};
  // Only ENOENT counts as missing. Another failure, such as a folder on the way that may not be
  // searched, gives false, as it does not show that the file could be made. stat follows symbolic
  // links, so a link to a regular file is accepted.
  return stat(Path, &Info) != 0 ? errno == ENOENT : S_ISREG(Info.st_mode);
}

// The installers of a --collation list ("en" and "fr", comma-separated), in its order; false
// for an empty list or an unknown name.
bool ParseCollations(const std::string &List, std::vector<COLLATION_INSTALLER> *Installers) {
  std::stringstream Names(List);
  std::string Name;
  // Replaces the default list. After a false return the list may be empty or half filled, which
  // does no harm as ParseOptions then ends the run.
  Installers->clear();
  while (std::getline(Names, Name, ',')) {
    // An empty name, as at the start of ",fr", is refused here. A comma at the end adds no further
    // name, so "en," means the same as "en".
    if (Name != "en" && Name != "fr") {
      return false;
    }
    Installers->push_back(Name == "en" ? PlatformInstallCollation : PlatformInstallFrenchCollation);
  }
  return !Installers->empty();
}

// false with a message on stderr when the command line is wrong.
bool ParseOptions(int Argc, char **Argv, RUNNER_OPTIONS *Options) {
  // Options without a value are handled first and go on to the next word; the others share the
  // step that fetches a value. The loop succeeds only through --app, so running out of words means
  // that no application was named.
  for (int I = 1; I < Argc; I++) {
    const std::string Option = Argv[I];
    if (Option == "--help" || Option == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    }
    if (Option == "--headless") {
      Options->Headless = true;
      continue;
    }
    if (Option == "--reboot") {
      Options->Reboot = true;
      continue;
    }
    if (Option == "--devices") {
      Options->Devices = true;
      continue;
    }
    if (Option == "--no-connect") {
      Options->Connect = false;
      continue;
    }
    if (Option == "--vars-full") {
      Options->VariableStoreFull = true;
      continue;
    }
    // Names are not checked yet at this point, so an unknown option as the last word is also
    // reported as one that needs a value.
    if (I + 1 >= Argc) {
      std::fprintf(stderr, "Runner: %s needs a value\n%s", Option.c_str(), kUsage);
      return false;
    }
    const char *Value = Argv[++I];
    UINTN Number = 0;
    if (Option == "--app") {
      Options->Application = Value;
      // Everything behind the image belongs to the application, even words that look like the
      // runner's options: in "--app Demo --reboot" the --reboot is an argument for Demo. Options
      // of the runner therefore have to stand before --app.
      Options->Arguments.assign(Argv + I + 1, Argv + Argc);
      return true;
    } else if (Option == "--disk") {
      Options->Disks.push_back(Value);
    } else if (Option == "--fv") {
      Options->Volumes.push_back(Value);
    } else if (Option == "--pcd-pei") {
      Options->PcdPei = Value;
    } else if (Option == "--variable-lock" && (std::strcmp(Value, "before") == 0 || std::strcmp(Value, "after") == 0)) {
      // Boot tests these numbers: 1 installs the service before the disks and drivers, 2 after the
      // --driver images have run but before the controllers are connected.
      Options->VariableLock = std::strcmp(Value, "before") == 0 ? 1 : 2;
    } else if (Option == "--smbios") {
      Options->SmbiosFiles.push_back(Value);
    } else if (Option == "--disk-fault" && ParseDiskFault(Value, Options)) {
      // parsed into Options->FailReadsFrom / FailWritesFrom
    } else if (Option == "--deny-image") {
      Options->DeniedImages.push_back(Value);
    } else if (Option == "--driver") {
      Options->Drivers.push_back(Value);
    } else if (Option == "--nic" && ParseNic(Value, Options->Nics.size(), &Options->Nics)) {
      // parsed into Options->Nics
    } else if (Option == "--no-net-image") {
      Options->NoNetImages.push_back(Value);
    } else if (Option == "--vars") {
      // Checked here and not in the condition, so that the user reads what is wrong with the path
      // and not the general "bad option" text.
      if (!IsFileOrMissing(Value)) {
        std::fprintf(stderr, "Runner: the variable store %s is not a regular file\n", Value);
        return false;
      }
      Options->VariableStore = Value;
    } else if (Option == "--vars-size" && ParseNumber(Value, &Number) && Number >= 1024) {
      Options->VariableStoreSize = Number;
    } else if (Option == "--memory" && ParseNumber(Value, &Number) && Number >= 16 && Number <= 768) {
      // From MiB to bytes: 256 becomes 268435456. The condition keeps the value between 16 and
      // 768, so the shift cannot overflow.
      Options->MemorySize = Number << 20;
    } else if (Option == "--keys") {
      Options->Keys = Value;
    } else if (Option == "--keys-file") {
      Options->KeysFile = Value;
    } else if (Option == "--screen") {
      Options->Screen = Value;
    } else if (Option == "--transcript") {
      Options->Transcript = Value;
    } else if (Option == "--mode" && ParseNumber(Value, &Number)) {
      Options->Mode = Number;
    } else if (Option == "--clock" && (std::strcmp(Value, "virtual") == 0 || std::strcmp(Value, "real") == 0)) {
      // The comparison gives 1 for virtual and 0 for real, and both differ from the -1 that leaves
      // the choice to main.
      Options->Clock = std::strcmp(Value, "virtual") == 0;
    } else if (Option == "--pool-fail-after" && ParseNumber(Value, &Number)) {
      Options->PoolAllocations = Number;
    } else if (Option == "--kill-after-disk-writes" && ParseNumber(Value, &Number)) {
      // Goes straight to the storage code and not into Options, so it is set once for the process
      // and Boot does not set it again after a reset.
      StorageKillAfterDiskWrites(Number);
    } else if (Option == "--serial-log") {
      Options->SerialLog = Value;
    } else if (Option == "--collation" && ParseCollations(Value, &Options->Collations)) {
      // parsed into Options->Collations
    } else {
      // Reached by unknown names and also by known ones whose value was refused, for example
      // "--memory 8" or "--clock fast".
      std::fprintf(stderr, "Runner: bad option %s %s\n%s", Option.c_str(), Value, kUsage);
      return false;
    }
  }
  // The shell will be the default application once it exists.
  std::fprintf(stderr, "Runner: no application given (--app IMAGE)\n%s", kUsage);
  return false;
}

// Gives a printable name with the number behind it. The number is there in every case, so a status
// missing from the tables can still be identified: it reads "status (0x...)".
std::string StatusName(EFI_STATUS Status) {
  // Indexed by the status code without its error bit, so the order must stay as it is and codes
  // without a name need their nullptr to keep the later ones in place.
  static constexpr const char *kErrors[] = {
    "EFI_SUCCESS", "EFI_LOAD_ERROR", "EFI_INVALID_PARAMETER", "EFI_UNSUPPORTED", "EFI_BAD_BUFFER_SIZE",
    "EFI_BUFFER_TOO_SMALL", "EFI_NOT_READY", "EFI_DEVICE_ERROR", "EFI_WRITE_PROTECTED", "EFI_OUT_OF_RESOURCES",
    "EFI_VOLUME_CORRUPTED", "EFI_VOLUME_FULL", "EFI_NO_MEDIA", "EFI_MEDIA_CHANGED", "EFI_NOT_FOUND",
    "EFI_ACCESS_DENIED", "EFI_NO_RESPONSE", "EFI_NO_MAPPING", "EFI_TIMEOUT", "EFI_NOT_STARTED",
    "EFI_ALREADY_STARTED", "EFI_ABORTED", "EFI_ICMP_ERROR", "EFI_TFTP_ERROR", "EFI_PROTOCOL_ERROR",
    "EFI_INCOMPATIBLE_VERSION", "EFI_SECURITY_VIOLATION", "EFI_CRC_ERROR", "EFI_END_OF_MEDIA", nullptr, nullptr,
    "EFI_END_OF_FILE", "EFI_INVALID_LANGUAGE", "EFI_COMPROMISED_DATA", nullptr, "EFI_HTTP_ERROR"};
  static constexpr const char *kWarnings[] = {nullptr, "EFI_WARN_UNKNOWN_GLYPH", "EFI_WARN_DELETE_FAILURE",
                                              "EFI_WARN_WRITE_FAILURE", "EFI_WARN_BUFFER_TOO_SMALL",
                                              "EFI_WARN_STALE_DATA"};
  // MAX_BIT is the top bit, which marks an error. Without it EFI_NOT_FOUND, 0x800000000000000E,
  // becomes 14, its index in kErrors.
  const UINT64 Code = Status & ~MAX_BIT;
  const char *Name = nullptr;
  // The limit has to come from the table that will be read: code 20 has an entry among the errors
  // but lies past the end of the warnings. Success is not an error, so it passes the warnings'
  // limit and then takes its name from kErrors[0].
  if (EFI_ERROR(Status) ? Code < ARRAY_SIZE(kErrors) : Code < ARRAY_SIZE(kWarnings)) {
    Name = EFI_ERROR(Status) ? kErrors[Code] : (Status == 0 ? kErrors[0] : kWarnings[Code]);
  }
  // Large enough for the longest result: a name of 25 characters, 4 for " (0x", 16 hex digits and
  // the closing bracket make 46, plus the terminator.
  char Text[64];
  std::snprintf(Text, sizeof(Text), "%s (0x%" PRIx64 ")", Name != nullptr ? Name : "status", UINT64(Status));
  return Text;
}

// GUID text in registry form ("80CF7257-87AB-47F9-A3FE-D50B76D89541").
bool ParseGuidText(const std::string &Text, EFI_GUID *Guid) {
  unsigned Data1 = 0, Data2 = 0, Data3 = 0, Bytes[8] = {};
  int End = 0;
  // The widths in the format are upper limits, so sscanf alone would accept short groups. Asking
  // for 36 characters, and for %n to report that all 36 were read, refuses those. The 11
  // conversions are the three leading numbers and eight bytes; %n is not counted among them.
  if (Text.size() != 36 ||
      std::sscanf(Text.c_str(), "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x%n", &Data1, &Data2, &Data3, &Bytes[0],
                  &Bytes[1], &Bytes[2], &Bytes[3], &Bytes[4], &Bytes[5], &Bytes[6], &Bytes[7], &End) != 11 ||
      End != 36) {
    return false;
  }
  *Guid = {Data1, UINT16(Data2), UINT16(Data3), {}};
  // The last two groups are single bytes in the order of the text, A3 FE D5 0B and so on for the
  // example above, while the first three groups are numbers.
  for (int I = 0; I < 8; I++) {
    Guid->Data4[I] = UINT8(Bytes[I]);
  }
  return true;
}

// Squeezes a 64-bit status into separate ranges of a process exit code: 0 for success, 1 to 63 for
// errors, 64 to 99 for warnings. The cases for resets and for the runner's own failures begin
// above these.
int ExitCodeOf(EFI_STATUS Status) {
  const UINT64 Code = Status & ~MAX_BIT;
  if (Status == EFI_SUCCESS) {
    return 0;
  }
  if (EFI_ERROR(Status)) {
    // Codes that do not fit share 63, so 63 means "some other error" and the text on stderr has
    // the exact one.
    return Code >= 1 && Code <= 63 ? int(Code) : 63;
  }
  // Warning 2 becomes 66. Code 35 is the last that fits below the reset codes, as 64 + 35 is 99;
  // larger ones share that value.
  return Code <= 35 ? 64 + int(Code) : 99;
}

// The arguments as one command line: separated by spaces, quoted where they hold a space.
std::u16string CommandLine(const std::vector<std::string> &Arguments) {
  // The arguments "copy" and "my file" become: copy "my file". The image's own name is not part of
  // the line, and with no arguments the result is empty, which makes RunImage leave the load
  // options alone.
  std::string Line;
  for (const std::string &Each : Arguments) {
    if (!Line.empty()) {
      Line += ' ';
    }
    Line += Each.find_first_of(" \t") != std::string::npos ? "\"" + Each + "\"" : Each;
  }
  return Utf8ToUtf16(Line);
}

// Loads and starts an image; for an application its load options are Options.  While it
// runs it may make PoolAllocations pool allocations (fault injection; MAX_UINT64: no limit).
EFI_STATUS RunImage(const std::string &Path, const std::u16string *Options, bool *Loaded,
                    UINT64 PoolAllocations = MAX_UINT64) {
  // Starts as null because its value is read after a failed load too: a handle that is set then
  // means the image was loaded but refused, and it has to be unloaded here. Loaded lets the caller
  // tell "never started" from "ran and returned an error", which Status alone cannot.
  EFI_HANDLE Image = nullptr;
  *Loaded = false;
  EFI_GUID VolumeFile;
  EFI_STATUS Status = EFI_SUCCESS;
  // "fv:" is followed by a GUID that is looked up in the installed firmware volumes, which is why
  // Boot installs those before it runs any image. Text that is no GUID is reported like any other
  // load failure.
  if (Path.rfind("fv:", 0) == 0) {
    Status = ParseGuidText(Path.substr(3), &VolumeFile) ? PlatformLoadVolumeImage(VolumeFile, &Image)
                                                        : EFI_INVALID_PARAMETER;
  } else {
    Status = PlatformLoadImageFile(Path, &Image);
  }
  if (EFI_ERROR(Status)) {
    std::fprintf(stderr, "Runner: cannot load %s: %s\n", Path.c_str(), StatusName(Status).c_str());
    if (Image != nullptr) {
      CoreUnloadImage(Image);  // refused by the security policy, but loaded
    }
    return Status;
  }
  *Loaded = true;
  EFI_LOADED_IMAGE_PROTOCOL *LoadedImage = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(
    PlatformGetProtocol(Image, &gEfiLoadedImageProtocolGuid));
  VOID *OptionsCopy = nullptr;
  // If the memory cannot be had, the image is still started, only without its options. The copy is
  // made before the allocation limit is set below, so it does not use up any of the application's
  // allowance.
  if (Options != nullptr && !Options->empty() && LoadedImage != nullptr) {
    // In bytes and with the terminator: a line of 3 characters takes (3 + 1) * 2 = 8. The
    // terminator matters to applications that read the options as a string, as the demo does.
    const UINTN Size = (Options->size() + 1) * sizeof(CHAR16);
    if (!EFI_ERROR(CoreAllocatePool(EfiLoaderData, Size, &OptionsCopy))) {
      std::memcpy(OptionsCopy, Options->c_str(), Size);
      LoadedImage->LoadOptions = OptionsCopy;
      LoadedImage->LoadOptionsSize = UINT32(Size);
    }
  }
  UINTN ExitDataSize = 0;
  CHAR16 *ExitData = nullptr;
  // The limit is set just before the start and lifted right after it, so that the runner's own
  // work and later images are not held to it.
  PlatformFailPoolAfter(PoolAllocations);
  // LoadedImage is not used past this call: under UEFI an application's image is unloaded when it
  // exits, and its protocol goes with it.
  Status = CoreStartImage(Image, &ExitDataSize, &ExitData);
  PlatformFailPoolAfter(MAX_UINT64);
  if (ExitData != nullptr) {
    // ExitDataSize counts bytes, hence the division. The text may be followed by binary data, so
    // the length ends at the terminator, and at the size if there is none.
    const UINTN Length = PlatformStrnLen(ExitData, ExitDataSize / sizeof(CHAR16));
    std::fprintf(stderr, "Runner: %s exit data: %s\n", Path.c_str(), Utf16ToUtf8(ExitData, Length).c_str());
    // Under UEFI the exit data belongs to the caller of StartImage, who has to free it.
    CoreFreePool(ExitData);
  }
  if (OptionsCopy != nullptr) {
    CoreFreePool(OptionsCopy);
  }
  // An application gives back everything it took; a driver keeps what its services need.
  const PLATFORM_ALLOCATION_REPORT Left = PlatformOutstandingAllocations(Image);
  // Options also tells the two kinds of image apart: Boot passes a pointer for the application,
  // even to an empty line, and null for drivers and network images, so the report covers the
  // application alone.
  if (Options != nullptr && !Left.Empty()) {
    std::fprintf(stderr, "Runner: %s left %zu allocations (%zu bytes) behind:\n%s", Path.c_str(),
                 Left.Allocations.size(), size_t(Left.Bytes), Left.Text().c_str());
  }
  return Status;
}

// The last argument asks for a recursive connect, so that children such as a disk's partitions are
// connected in the same pass. The result is ignored because many handles are no controllers and
// have no driver to offer.
void ConnectAll() {
  for (EFI_HANDLE Handle : PlatformHandles()) {
    // Connecting one controller can make another handle of the list go away, so each is checked
    // again just before its turn.
    if (PlatformIsValidHandle(Handle)) {
      CoreConnectController(Handle, nullptr, nullptr, TRUE);
    }
  }
}

// The bus a --disk value names before its path ("usb:stick.img"); a value without one is a
// SATA disk or a folder.  False for a name that is no bus.
bool SplitDiskBus(const std::string &Value, bool *HasBus, STORAGE_BUS *Bus, std::string *Path) {
  // Text before the first colon counts as a bus only if it consists of lower-case letters.
  // "usb:stick.img" splits into usb and stick.img, while "/img/a:b.img" is a path as a whole. A
  // file that is really called "usb:x.img" can be reached as "./usb:x.img".
  const size_t Colon = Value.find(':');
  *HasBus = Colon != std::string::npos && Colon > 0 &&
            std::all_of(Value.begin(), Value.begin() + Colon, [](char C) { return C >= 'a' && C <= 'z'; });
  *Bus = STORAGE_BUS::Sata;
  *Path = *HasBus ? Value.substr(Colon + 1) : Value;
  // Without a bus name this succeeds with the SATA default set above; otherwise the name must be
  // one that StorageBusFromName knows.
  return !*HasBus || StorageBusFromName(Value.substr(0, Colon).c_str(), Bus);
}

// A disk: a host folder as a volume, or an image file (created as an empty FAT volume when
// missing, except for a CD) on its bus, whose partitions and file systems ConnectAll finds.
// *Why says what is wrong with a value that names no disk.
EFI_STATUS AttachDisk(const std::string &Value, size_t Index, const RUNNER_OPTIONS &Options, std::string *Why) {
  bool HasBus;
  STORAGE_DISK_OPTIONS Disk;
  std::string Path;
  if (!SplitDiskBus(Value, &HasBus, &Disk.Bus, &Path)) {
    *Why = "no such bus (sata, usb, iscsi or cdrom)";
    return EFI_INVALID_PARAMETER;
  }
  struct stat Info {};
  // A path that does not exist fails the stat and goes on as an image, which is how a new one
  // comes to be made below.
  if (stat(Path.c_str(), &Info) == 0 && S_ISDIR(Info.st_mode)) {
    if (HasBus) {
      *Why = "a bus applies to disk images only; a folder is a volume of its own, on no bus";
      return EFI_INVALID_PARAMETER;
    }
    HOSTFS_CONFIG Folder;
    Folder.Folder = Path;
    // The index counts all --disk values, folders and images alike. With a folder first and an
    // image second, the image gets port 1 and not port 0.
    Folder.Index = Index;
    EFI_HANDLE Handle = nullptr;
    return PlatformMountHostFolder(Folder, &Handle);
  }
  // The order of the test matters: for a CD the creation is not even called, so a missing ISO
  // image is left for the attach step to report.
  if (Disk.Bus != STORAGE_BUS::Cdrom && !StorageCreateDefaultFatImage(Path.c_str(), kNewDiskImageSize)) {
    // Why stays empty here, and Boot then prints the name of the status in its place.
    return EFI_DEVICE_ERROR;
  }
  Disk.Port = static_cast<UINT16>(Index);
  Disk.FailReadsFrom = Options.FailReadsFrom;
  Disk.FailWritesFrom = Options.FailWritesFrom;
  EFI_STATUS Status = EFI_SUCCESS;
  return StorageAttachDiskImage(Path.c_str(), Disk, &Status) == nullptr ? Status : EFI_SUCCESS;
}

// One boot: devices, drivers, the application.  Returns the exit code; a reset or hang
// propagates as PLATFORM_RESET.  A boot after the first adds to the transcript.
int Boot(const RUNNER_OPTIONS &Options, bool Again) {
  // The steps below depend on their order: the console first, then the protocols and services that
  // images look up, then disks and adapters, then the images, and last the connecting and the
  // application. A failure before the application ends the boot with 125, except where a step says
  // otherwise.
  PLATFORM_CONSOLE_CONFIG Console;
  Console.AppendTranscript = Again;
  Console.BackEnd = Options.Headless ? CONSOLE_BACK_END::Headless : CONSOLE_BACK_END::Terminal;
  // An explicit --mode wins in both cases. Headless there is no terminal whose size could decide,
  // so automatic becomes mode 0.
  Console.Mode = Options.Mode == kConsoleModeAuto && Options.Headless ? 0 : Options.Mode;
  Console.KeyScript = Options.Keys;
  Console.KeyScriptPath = Options.KeysFile;
  Console.ScreenPath = Options.Screen;
  Console.TranscriptPath = Options.Transcript;
  std::string Error;
  EFI_STATUS Status = PlatformConsoleInit(Console, &Error);
  if (EFI_ERROR(Status)) {
    std::fprintf(stderr, "Runner: no console: %s\n", Error.c_str());
    return kExitRunnerFailed;
  }
  // Lets a wait for a key be recognised as one that can no longer end, which comes back to main as
  // a PLATFORM_RESET with Hang set and gives exit code 111.
  PlatformSetInputExhaustedCheck(PlatformConsoleInputExhausted);
  for (const std::string &File : Options.SmbiosFiles) {
    if (!PlatformInstallSmbiosFile(File, &Error)) {
      std::fprintf(stderr, "Runner: %s\n", Error.c_str());
      return kExitRunnerFailed;
    }
  }
  PlatformSetVariableStoreFull(Options.VariableStoreFull, true);
  if (!Options.DeniedImages.empty()) {
    // Set before any image is loaded, so it covers the network stack and the drivers as well as
    // the application. TRUE allows the image, and names must match exactly. The reference to
    // Options stays good because main owns it for the whole run.
    PlatformSetImagePolicy([&Options](const void *, UINTN, const EFI_DEVICE_PATH_PROTOCOL *Path) {
      const std::vector<std::string> &Denied = Options.DeniedImages;
      return BOOLEAN(std::find(Denied.begin(), Denied.end(), PlatformImageName(Path)) == Denied.end());
    });
  }
  for (COLLATION_INSTALLER Install : Options.Collations) {
    // A null handle asks for a new one, so each collation gets a handle of its own, made in the
    // order of the list.
    EFI_HANDLE Handle = nullptr;
    Install(&Handle);
  }
  PlatformInstallDevicePathProtocols(nullptr);
  // Passed on to the form browser, so that its protocol goes onto the handle the HII protocols
  // were installed on.
  EFI_HANDLE HiiHandle = nullptr;
  PlatformInstallHii(&HiiHandle);
  PlatformInstallFormBrowser(&HiiHandle);
  StorageInstallDrivers();
  if (Options.Devices && EFI_ERROR(PlatformInstallDevices())) {
    std::fprintf(stderr, "Runner: the devices could not be installed\n");
    return kExitRunnerFailed;
  }
  for (const std::string &Path : Options.Volumes) {
    // Volumes have to be in place before the first RunImage, since a --driver or --app of the form
    // fv:GUID is looked up in them.
    std::string Why;
    Status = PlatformInstallFirmwareVolume(PlatformReadFile(Path), &Why, nullptr);
    if (EFI_ERROR(Status)) {
      std::fprintf(stderr, "Runner: the firmware volume %s is refused: %s\n", Path.c_str(), Why.c_str());
      return kExitRunnerFailed;
    }
  }
  if (!Options.PcdPei.empty()) {
    std::string Why;
    // Done before the drivers are loaded, so that one of them can find the data when it starts.
    if (!PlatformAddPcdDatabaseHobs(PlatformReadFile(Options.PcdPei), &Why)) {
      std::fprintf(stderr, "Runner: %s: %s\n", Options.PcdPei.c_str(), Why.c_str());
      return kExitRunnerFailed;
    }
  }
  if (Options.VariableLock == 1) {
    PlatformInstallVariableLock();
  }
  for (size_t I = 0; I < Options.Disks.size(); I++) {
    std::string Why;
    // Attaching does not look for partitions or file systems on an image; that happens when
    // ConnectAll or the application connects the controllers.
    Status = AttachDisk(Options.Disks[I], I, Options, &Why);
    if (EFI_ERROR(Status)) {
      std::fprintf(stderr, "Runner: cannot attach %s: %s\n", Options.Disks[I].c_str(),
                   Why.empty() ? StatusName(Status).c_str() : Why.c_str());
      return kExitRunnerFailed;
    }
  }
  for (const NETWORK_INTERFACE_OPTIONS &Nic : Options.Nics) {
    if (NetworkAttachInterface(Nic, &Status) == nullptr) {
      std::fprintf(stderr, "Runner: cannot attach the adapter on %s/%s: %s\n", Nic.TapNamespace.c_str(),
                   Nic.TapName.c_str(), StatusName(Status).c_str());
      return kExitRunnerFailed;
    }
  }
  // The firmware's network stack comes with the adapters, before the drivers.
  for (const char *Image : kNetworkStackImages) {
    const std::vector<std::string> &Skip = Options.NoNetImages;
    // Without an adapter no stack image is loaded at all. With one, the order of
    // kNetworkStackImages is kept and the names given to --no-net-image are left out.
    if (Options.Nics.empty() || std::find(Skip.begin(), Skip.end(), Image) != Skip.end()) {
      continue;
    }
    bool Loaded = false;
    Status = RunImage(std::string(NET_STACK_DIR) + "/" + Image + ".so", nullptr, &Loaded);
    // Unlike a --driver image, a stack image that fails to load or to start ends the run. That
    // includes one refused through --deny-image; --no-net-image is the way to do without it.
    if (EFI_ERROR(Status)) {
      std::fprintf(stderr, "Runner: network image %s: %s\n", Image, StatusName(Status).c_str());
      return kExitRunnerFailed;
    }
  }
  for (const std::string &Driver : Options.Drivers) {
    bool Loaded = false;
    Status = RunImage(Driver, nullptr, &Loaded);
    // A failed driver does not end the run. Loaded is tested because RunImage has already reported
    // a driver that could not be loaded, and this would report it twice.
    if (Loaded && EFI_ERROR(Status)) {
      std::fprintf(stderr, "Runner: driver %s returned %s\n", Driver.c_str(), StatusName(Status).c_str());
    }
  }
  if (Options.VariableLock == 2) {
    PlatformInstallVariableLock();
  }
  // After the drivers, since a driver that is not there yet cannot be given a controller.
  if (Options.Connect) {
    ConnectAll();
  }
  // As a boot manager does once it found the console.
  if (EFI_ERROR(PlatformSetConsoleVariables())) {
    std::fprintf(stderr, "Runner: the console variables could not be set\n");
  }
  const std::u16string Arguments = CommandLine(Options.Arguments);
  // As a boot manager does before it starts a boot option (UEFI 2.10, 3.1.2).
  CoreSetWatchdogTimer(kBootWatchdogSeconds, 0, 0, nullptr);
  bool Loaded = false;
  Status = RunImage(Options.Application, &Arguments, &Loaded, Options.PoolAllocations);
  // RunImage has already said why, so the exit code is all that is left to give.
  if (!Loaded) {
    return kExitRunnerFailed;
  }
  // Compared with EFI_SUCCESS and not tested with EFI_ERROR, so that a warning is reported as
  // well.
  if (Status != EFI_SUCCESS) {
    std::fprintf(stderr, "Runner: %s returned %s\n", Options.Application.c_str(), StatusName(Status).c_str());
  }
  return ExitCodeOf(Status);
}

// Takes a boot down after a normal end and after a reset alike, so that the next PlatformInit can
// start afresh. The check on the input goes first because it points into the console, and the core
// goes last, after storage and network that were set up on top of it.
void ShutdownPlatform() {
  PlatformSetInputExhaustedCheck(nullptr);
  // The console may not be up: Boot also returns when PlatformConsoleInit itself has failed.
  if (PlatformConsoleIsUp()) {
    PlatformConsoleShutdown();
  }
  StorageShutdown();
  NetworkShutdown();
  PlatformShutdown();
}

// Hang and Watchdog are looked at before the reset type, in the text and in the exit code, because
// they say more about the cause than the type does.
int ReportReset(const PLATFORM_RESET &Reset) {
  std::string Text = "Runner: ";
  if (Reset.Hang) {
    Text += "stopped: " + Reset.Cause;
  } else if (Reset.Watchdog) {
    char Code[32];
    std::snprintf(Code, sizeof(Code), "0x%" PRIx64, Reset.WatchdogCode);
    Text += "watchdog timer expired (code " + std::string(Code) + "): cold reset";
  } else {
    Text += std::string(Reset.TypeName()) + " reset, status " + StatusName(Reset.ResetStatus);
    if (!Reset.Description().empty()) {
      Text += ": " + Reset.Description();
    }
  }
  std::fprintf(stderr, "%s\n", Text.c_str());
  if (Reset.Hang) {
    return kExitHang;
  }
  // The reset types count from 0 for cold, so a shutdown, type 2, gives 102.
  return Reset.Watchdog ? kExitWatchdog : kExitResetBase + int(Reset.ResetType);
}

}  // namespace

int main(int Argc, char **Argv) {
  RUNNER_OPTIONS Options;
  if (!ParseOptions(Argc, Argv, &Options)) {
    return kExitRunnerFailed;
  }
  if (!Options.SerialLog.empty() && !DebugUart::Instance().SetLogFile(Options.SerialLog)) {
    std::fprintf(stderr, "Runner: cannot open the serial log %s\n", Options.SerialLog.c_str());
    return kExitRunnerFailed;
  }
  // The handlers are given a pointer into Options, which lives until main returns. The log file
  // was opened just before, so a path that cannot be opened has already ended the run.
  PlatformInstallFaultHandlers(Options.SerialLog.empty() ? nullptr : Options.SerialLog.c_str());
  // A fault ends the process without going through ShutdownPlatform, so the terminal needs this
  // separate way back to its normal state.
  PlatformSetFaultCleanup(PlatformConsoleRestoreTerminal);

  PLATFORM_CONFIG Config;
  // With no --clock the value is -1 and Headless decides; otherwise 1 is virtual and 0 is real.
  Config.VirtualClock = Options.Clock == -1 ? Options.Headless : Options.Clock == 1;
  Config.VariableStorePath = Options.VariableStore;
  Config.VariableStoreSize = Options.VariableStoreSize;
  Config.MemorySize = Options.MemorySize;
  // Config and Options stay the same from one boot to the next; Again is false for the first alone
  // and makes the later ones add to the transcript.
  for (bool Again = false;; Again = true) {
    int ExitCode = 0;
    // A reset requested deep inside an image arrives here as a thrown PLATFORM_RESET. Its clause
    // is the second one, so it works as long as that type is not derived from std::exception,
    // which the first clause would catch.
    try {
      PlatformInit(Config);
      ExitCode = Boot(Options, Again);
    } catch (const std::exception &Failure) {
      std::fprintf(stderr, "Runner: %s\n", Failure.what());
      return kExitRunnerFailed;
    } catch (const PLATFORM_RESET &Reset) {
      // Before the report, so that the console has let go of the terminal by the time the message
      // is written to stderr.
      ShutdownPlatform();
      ExitCode = ReportReset(Reset);
      // A watchdog expiry counts as a cold reset. A hang, a shutdown and a platform specific reset
      // end the run even with --reboot.
      const bool Restart = !Reset.Hang && (Reset.Watchdog || Reset.ResetType == EfiResetCold ||
                                           Reset.ResetType == EfiResetWarm);
      if (Options.Reboot && Restart) {
        // Drops this boot's exit code: the process ends with the code of its last boot. There is
        // no limit on the number of boots, so an application that resets each time keeps the loop
        // going.
        continue;
      }
      DebugUart::Instance().FlushLog();
      return ExitCode;
    }
    ShutdownPlatform();
    DebugUart::Instance().FlushLog();
    return ExitCode;
  }
}
