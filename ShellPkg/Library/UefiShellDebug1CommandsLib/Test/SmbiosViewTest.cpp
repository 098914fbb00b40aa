// smbiosview on the real Shell against dmidecode reading the same dump files: the statistics
// and each structure's bytes against dmidecode's handles and -u dumps, then the fields through
// one mapping table (strings, numbers and the enumerations whose names both word alike), and
// every damaged table of the corpus shown without a fault.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "HostTool.h"
#include "ShellRun.h"

namespace {

// Parses the text output of two programs into parallel lists and walks them by index: dmidecode's
// two outputs become DMI_STRUCTURE records, the transcript of smbiosview becomes VIEW_STRUCTURE
// records. Both sides start from the same dump file, which Fixture names for dmidecode and RunView
// hands to the shell run. On the full tables, one list of fields decides which names must appear,
// which must not, and how their values compare. The damaged tables have no dmidecode side: their
// rows carry the expected status and text. The tests share only constants, and each run makes its
// own scratch folder.
const std::string kFixtures = SMBIOS_FIXTURES;

std::string Fixture(const std::string &Name) { return kFixtures + "/" + Name + ".bin"; }

// One run of smbiosview with the tables of Fixtures; the transcript and the status it left.
SHELL_RESULT RunView(const std::vector<std::string> &Fixtures, const std::string &Script) {
  // Scratch is a local of this function, so it lasts until the result is built; nothing in the
  // result should be expected to refer to files in the folder afterwards.
  SCRATCH_FOLDER Scratch("SmbiosView");
  SHELL_RUN More;
  for (const std::string &Name : Fixtures) {
    // Options go in pairs, the switch and then its path, so two fixtures give four entries in the
    // order of the list.
    More.RunnerOptions.push_back("--smbios");
    More.RunnerOptions.push_back(Fixture(Name));
  }
  return RunShellScript(Scratch, Script, "", "test.nsh", More);
}

// A structure as dmidecode -u shows it.
struct DMI_STRUCTURE {
  // The members are filled by position in Dmidecode, handle before type. VIEW_STRUCTURE has the
  // two the other way round, so reordering either struct would swap values without a compile
  // error.
  unsigned Handle = 0;
  unsigned Type = 0;
  unsigned Length = 0;                  // the formatted area
  std::vector<unsigned> Bytes;          // formatted area and strings, each string with its NUL
  std::map<std::string, std::string> Fields;  // "Label" -> value, from the decoded output
};

// Reads a line as blank-separated byte pairs, all or nothing: "01 0A" gives 1 and 10, while one
// word that is not two hex digits makes the whole result empty. Dmidecode relies on this to pass
// over the quoted text that -u prints below a string's bytes.
std::vector<unsigned> HexBytes(const std::string &Line) {
  std::vector<unsigned> Bytes;
  std::istringstream Words(Line);
  for (std::string Word; Words >> Word;) {
    if (Word.size() != 2 || !std::isxdigit(Word[0]) || !std::isxdigit(Word[1])) {
      return {};
    }
    Bytes.push_back(std::stoul(Word, nullptr, 16));
  }
  return Bytes;
}

// dmidecode's structures of a dump: bytes from -u, fields from the decoded output.
std::vector<DMI_STRUCTURE> Dmidecode(const std::string &Dump) {
  // The two runs are joined by position: the first pass creates the structures, the second only
  // adds fields to them. A tool that fails is recorded by EXPECT and parsing goes on, so the
  // caller may get a short or empty list.
  std::string Raw, Decoded;
  EXPECT_EQ(RunTool("dmidecode --from-dump " + Dump + " -u", &Raw), 0);
  EXPECT_EQ(RunTool("dmidecode --from-dump " + Dump, &Decoded), 0);
  std::vector<DMI_STRUCTURE> Structures;
  // "Handle 0x0010, DMI type 4, 42 bytes" gives handle 16, type 4 and length 42; only the handle
  // is read as hexadecimal.
  const std::regex Header(R"(^Handle 0x([0-9A-F]{4}), DMI type (\d+), (\d+) bytes)");
  std::smatch Match;
  std::istringstream RawLines(Raw);
  for (std::string Line; std::getline(RawLines, Line);) {
    if (std::regex_search(Line, Match, Header)) {
      Structures.push_back({unsigned(std::stoul(Match[1], nullptr, 16)), unsigned(std::stoul(Match[2])),
                            unsigned(std::stoul(Match[3])), {}, {}});
    } else if (!Structures.empty() && Line.rfind("\t\t", 0) == 0) {
      const std::vector<unsigned> Bytes = HexBytes(Line);
      Structures.back().Bytes.insert(Structures.back().Bytes.end(), Bytes.begin(), Bytes.end());
    }
  }
  // SIZE_MAX stands for "no header seen yet". It is never below the list's size, so the lines
  // before the first header, and those of any header beyond the raw pass, add no field.
  size_t Index = SIZE_MAX;
  std::istringstream DecodedLines(Decoded);
  for (std::string Line; std::getline(DecodedLines, Line);) {
    if (std::regex_search(Line, Match, Header)) {
      Index = Index == SIZE_MAX ? 0 : Index + 1;
    } else if (Index < Structures.size() && Line.rfind("\t", 0) == 0 && Line.rfind("\t\t", 0) != 0) {
      // The first ": " splits the line, so a value may hold another one. For "\tVendor: Acme" the
      // colon is at 7: the label is the 6 characters from 1, the value starts at 9. A label that
      // only heads a list has no blank after its colon and is left out.
      const size_t Colon = Line.find(": ");
      if (Colon != std::string::npos) {
        // emplace keeps the first value when a label comes twice in one structure.
        Structures[Index].Fields.emplace(Line.substr(1, Colon - 1), Line.substr(Colon + 2));
      }
    }
  }
  return Structures;
}

// A structure as smbiosview shows it: its bytes from the dump and its field lines.
struct VIEW_STRUCTURE {
  // Filled by position in ParseView, in the order in which smbiosview prints the two: type, then
  // handle.
  unsigned Type = 0;
  unsigned Handle = 0;
  std::vector<unsigned> Bytes;
  std::map<std::string, std::string> Fields;  // "Name" -> value (the first of each name)
};

// Works as a small state machine: a "Type=, Handle=" line opens a structure and its dump,
// "Structure Type:" closes the dump, and field lines count only from there to the next structure.
// Text before the first structure is dropped.
std::vector<VIEW_STRUCTURE> ParseView(const std::string &Transcript) {
  std::vector<VIEW_STRUCTURE> Structures;
  const std::regex Start(R"(^Type=(\d+), Handle=0x([0-9A-F]+)$)");
  // The capture takes pairs that are followed by a blank or a dash and stops at the first thing
  // that is not, which keeps the offset and the text column out of the bytes.
  const std::regex DumpLine(R"(^[0-9A-F]{8}: ((?:[0-9A-F]{2}[ -])+))");
  // A field name, or the label of a decoded value ("Processor Type: Central Processor").
  const std::regex Field(R"(^([A-Za-z0-9][A-Za-z0-9 ]*): +(.*)$)");
  std::smatch Match;
  // Keeps the two kinds of lines apart: hex lines printed after the dump are not added to the
  // structure's bytes, and nothing inside the dump is taken for a field.
  bool InDump = false;
  std::istringstream Lines(Transcript);
  for (std::string Line; std::getline(Lines, Line);) {
    if (std::regex_search(Line, Match, Start)) {
      Structures.push_back({unsigned(std::stoul(Match[1])), unsigned(std::stoul(Match[2], nullptr, 16)), {}, {}});
      InDump = true;
      continue;
    }
    if (Structures.empty()) {
      continue;
    }
    if (InDump && std::regex_search(Line, Match, DumpLine)) {
      std::string Hex = Match[1];
      // HexBytes splits at blanks only. Left as it is, "07-08" would be one word of five
      // characters and the whole line would come back empty.
      std::replace(Hex.begin(), Hex.end(), '-', ' ');
      const std::vector<unsigned> Bytes = HexBytes(Hex);
      Structures.back().Bytes.insert(Structures.back().Bytes.end(), Bytes.begin(), Bytes.end());
    } else if (Line.rfind("Structure Type:", 0) == 0) {
      // This line only switches the state; it is not stored as a field itself.
      InDump = false;
    } else if (!InDump && std::regex_match(Line, Match, Field)) {
      Structures.back().Fields.emplace(Match[1], Match[2]);
    }
  }
  return Structures;
}

// How a field of ours and dmidecode's line for it compare: as text, or as the number each
// begins with (hexadecimal after "0x", else decimal; dmidecode adds units).
// An enumeration's name compares without regard to case (wordings agree but for it).
enum class COMPARE { String, Number, Name };

// One field: where it is, from which version on, and dmidecode's label for it (none: only its
// presence is checked).
struct FIELD_MAP {
  // Offset counts from the structure's start, its 4-byte header included, and Width is the field's
  // size in bytes; together they tell whether the formatted area reaches the field. A string field
  // has width 1, because the structure holds only the string's number.
  unsigned Type;
  const char *Name;
  unsigned Offset;
  unsigned Width;
  unsigned Since;  // major * 10 + minor; 0 for every version
  const char *Label;
  COMPARE How;
};

// Name must be spelled as ParseView reads it and Label as Dmidecode does, since both are looked up
// as exact map keys. A row is a demand in both directions: the CoreCount row (35, 1, 25) wants the
// field shown when the length is at least 36 and the version at least 2.5, and absent otherwise.
// The order of the rows does not matter.
const FIELD_MAP mFieldMap[] = {
  {0, "Vendor", 4, 1, 0, "Vendor", COMPARE::String},
  {0, "BiosVersion", 5, 1, 0, "Version", COMPARE::String},
  {0, "BiosReleaseDate", 8, 1, 0, "Release Date", COMPARE::String},
  {0, "SystemBiosMajorRelease", 20, 1, 24, nullptr, COMPARE::Number},
  {0, "EmbeddedControllerFirmwareMinorRelease", 23, 1, 24, nullptr, COMPARE::Number},
  {1, "Manufacturer", 4, 1, 0, "Manufacturer", COMPARE::String},
  {1, "ProductName", 5, 1, 0, "Product Name", COMPARE::String},
  {1, "Version", 6, 1, 0, "Version", COMPARE::String},
  {1, "SerialNumber", 7, 1, 0, "Serial Number", COMPARE::String},
  {1, "SKUNumber", 25, 1, 24, "SKU Number", COMPARE::String},
  {1, "System Wakeup Type", 24, 1, 0, "Wake-up Type", COMPARE::Name},
  {1, "Family", 26, 1, 24, "Family", COMPARE::String},
  {2, "Manufacturer", 4, 1, 0, "Manufacturer", COMPARE::String},
  {2, "ProductName", 5, 1, 0, "Product Name", COMPARE::String},
  {2, "AssetTag", 8, 1, 0, "Asset Tag", COMPARE::String},
  {2, "LocationInChassis", 10, 1, 0, "Location In Chassis", COMPARE::String},
  {2, "ChassisHandle", 11, 2, 0, "Chassis Handle", COMPARE::Number},
  {2, "Board Type", 13, 1, 0, "Type", COMPARE::Name},
  {3, "Manufacturer", 4, 1, 0, "Manufacturer", COMPARE::String},
  {3, "SerialNumber", 7, 1, 0, "Serial Number", COMPARE::String},
  {3, "System Enclosure or Chassis Type", 5, 1, 0, "Type", COMPARE::Name},
  {3, "AssetTag", 8, 1, 0, "Asset Tag", COMPARE::String},
  {3, "Height", 17, 1, 23, "Height", COMPARE::Number},
  {3, "NumberofPowerCords", 18, 1, 23, "Number Of Power Cords", COMPARE::Number},
  {4, "SocketDesignation", 4, 1, 0, "Socket Designation", COMPARE::String},
  {4, "ProcessorManufacture", 7, 1, 0, "Manufacturer", COMPARE::String},
  {4, "Processor Type", 5, 1, 0, "Type", COMPARE::Name},
  {4, "Processor Upgrade", 25, 1, 0, "Upgrade", COMPARE::Name},
  {4, "ProcessorVersion", 16, 1, 0, "Version", COMPARE::String},
  {4, "ExternalClock", 18, 2, 0, "External Clock", COMPARE::Number},
  {4, "MaxSpeed", 20, 2, 0, "Max Speed", COMPARE::Number},
  {4, "CurrentSpeed", 22, 2, 0, "Current Speed", COMPARE::Number},
  {4, "L1CacheHandle", 26, 2, 0, "L1 Cache Handle", COMPARE::Number},
  {4, "L3CacheHandle", 30, 2, 0, "L3 Cache Handle", COMPARE::Number},
  {4, "SerialNumber", 32, 1, 23, "Serial Number", COMPARE::String},
  {4, "PartNumber", 34, 1, 23, "Part Number", COMPARE::String},
  {4, "CoreCount", 35, 1, 25, "Core Count", COMPARE::Number},
  {4, "ThreadCount", 37, 1, 25, "Thread Count", COMPARE::Number},
  {4, "CoreCount2", 42, 2, 30, nullptr, COMPARE::Number},
  {6, "SocketDesignation", 4, 1, 0, "Socket Designation", COMPARE::String},
  {7, "SocketDesignation", 4, 1, 0, "Socket Designation", COMPARE::String},
  {7, "MaximumCacheSize2", 19, 4, 31, nullptr, COMPARE::Number},
  {7, "Error Correction Type", 16, 1, 0, "Error Correction Type", COMPARE::Name},
  {7, "System Cache Type", 17, 1, 0, "System Type", COMPARE::Name},
  {7, "Associativity", 18, 1, 0, "Associativity", COMPARE::Name},
  {8, "InternalReferenceDesignator", 4, 1, 0, "Internal Reference Designator", COMPARE::String},
  {8, "ExternalReferenceDesignator", 6, 1, 0, "External Reference Designator", COMPARE::String},
  {9, "SlotDesignation", 4, 1, 0, "Designation", COMPARE::String},
  {9, "SegmentGroupNum", 13, 2, 26, nullptr, COMPARE::Number},
  {9, "Current Usage", 7, 1, 0, "Current Usage", COMPARE::Name},
  {11, "StringCount", 4, 1, 0, nullptr, COMPARE::Number},
  {13, "InstallableLanguages", 4, 1, 0, "Installable Languages", COMPARE::Number},
  {13, "CurrentLanguages", 21, 1, 0, "Currently Installed Language", COMPARE::String},
  {14, "GroupName", 4, 1, 0, "Name", COMPARE::String},
  {15, "LogAreaLength", 4, 2, 0, "Area Length", COMPARE::Number},
  {16, "NumberOfMemoryDevices", 13, 2, 0, "Number Of Devices", COMPARE::Number},
  {16, "Physical Memory Array Location", 4, 1, 0, "Location", COMPARE::Name},
  {16, "Physical Memory Array Use", 5, 1, 0, "Use", COMPARE::Name},
  {16, "Physical Memory Array Error Correction Types", 6, 1, 0, "Error Correction Type", COMPARE::Name},
  {16, "ExtendedMaximumCapacity", 15, 8, 27, nullptr, COMPARE::Number},
  {17, "TotalWidth", 8, 2, 0, "Total Width", COMPARE::Number},
  {17, "DataWidth", 10, 2, 0, "Data Width", COMPARE::Number},
  {17, "DeviceLocator", 16, 1, 0, "Locator", COMPARE::String},
  {17, "Memory Device Form Factor", 14, 1, 0, "Form Factor", COMPARE::Name},
  {17, "Memory Device Type", 18, 1, 0, "Type", COMPARE::Name},
  {17, "BankLocator", 17, 1, 0, "Bank Locator", COMPARE::String},
  {17, "Manufacturer", 23, 1, 0, "Manufacturer", COMPARE::String},
  {17, "SerialNumber", 24, 1, 0, "Serial Number", COMPARE::String},
  {17, "AssetTag", 25, 1, 0, "Asset Tag", COMPARE::String},
  {17, "PartNumber", 26, 1, 0, "Part Number", COMPARE::String},
  {17, "Attributes", 27, 1, 26, nullptr, COMPARE::Number},
  {17, "ExtendedSize", 28, 4, 27, nullptr, COMPARE::Number},
  {17, "ConfiguredMemoryClockSpeed", 32, 2, 27, nullptr, COMPARE::Number},
  {17, "MinimumVoltage", 34, 2, 28, nullptr, COMPARE::Number},
  {17, "ConfiguredVoltage", 38, 2, 28, nullptr, COMPARE::Number},
  {19, "ExtendedStartingAddress", 15, 8, 27, nullptr, COMPARE::Number},
  {20, "ExtendedEndingAddress", 27, 8, 27, nullptr, COMPARE::Number},
  {21, "NumberOfButtons", 6, 1, 0, "Buttons", COMPARE::Number},
  {21, "Pointing Device Type", 4, 1, 0, "Type", COMPARE::Name},
  {21, "Pointing Device Interface", 5, 1, 0, "Interface", COMPARE::Name},
  {22, "Location", 4, 1, 0, "Location", COMPARE::String},
  {22, "Manufacturer", 5, 1, 0, "Manufacturer", COMPARE::String},
  {22, "ManufactureDate", 6, 1, 0, "Manufacture Date", COMPARE::String},
  {22, "SerialNumber", 7, 1, 0, "Serial Number", COMPARE::String},
  {22, "DeviceName", 8, 1, 0, "Name", COMPARE::String},
  {22, "SBDSVersionNumber", 14, 1, 0, "SBDS Version", COMPARE::String},
  {26, "Description", 4, 1, 0, "Description", COMPARE::String},
  {27, "Description", 14, 1, 27, "Description", COMPARE::String},
  {28, "Description", 4, 1, 0, "Description", COMPARE::String},
  {29, "Description", 4, 1, 0, "Description", COMPARE::String},
  {30, "ManufacturerName", 4, 1, 0, "Manufacturer Name", COMPARE::String},
  {34, "Description", 4, 1, 0, "Description", COMPARE::String},
  {35, "Description", 4, 1, 0, "Description", COMPARE::String},
  {35, "ComponentHandle", 7, 2, 0, "Component Handle", COMPARE::Number},
  {37, "MaximumChannelLoad", 5, 1, 0, "Maximal Load", COMPARE::Number},
  {39, "Location", 5, 1, 0, "Location", COMPARE::String},
  {39, "DeviceName", 6, 1, 0, "Name", COMPARE::String},
  {39, "Manufacturer", 7, 1, 0, "Manufacturer", COMPARE::String},
  {39, "ModelPartNumber", 10, 1, 0, "Model Part Number", COMPARE::String},
  {39, "RevisionLevel", 11, 1, 0, "Revision", COMPARE::String},
  {41, "ReferenceDesignation", 4, 1, 0, "Reference Designation", COMPARE::String},
  {43, "Description", 18, 1, 0, "Description", COMPARE::String},
};

// The number a text begins with; ~0 when it begins with none.
unsigned long long LeadingNumber(const std::string &Text) {
  // stoull throws on text without a number, so that case is answered first. Two values that both
  // begin with no number therefore compare equal, whatever their words.
  if (Text.empty() || !std::isdigit(static_cast<unsigned char>(Text[0]))) {
    return ~0ull;
  }
  // "0x1F" gives 31 and "2400 MHz" gives 2400, as stoull stops at the first character that is no
  // digit. A plain leading zero does not mean octal: "010" is 10.
  return Text.rfind("0x", 0) == 0 ? std::stoull(Text.substr(2), nullptr, 16) : std::stoull(Text);
}

std::string Lower(std::string Text) {
  // The parameter is unsigned char because tolower is undefined for negative values, which a plain
  // char above 0x7F may have.
  std::transform(Text.begin(), Text.end(), Text.begin(), [](unsigned char C) { return std::tolower(C); });
  return Text;
}

bool Agrees(const std::string &Ours, const std::string &Theirs, COMPARE How) {
  switch (How) {
    case COMPARE::String:
      return Ours == Theirs;
    case COMPARE::Number:
      return LeadingNumber(Ours) == LeadingNumber(Theirs);
    case COMPARE::Name:
      // Name leaves the switch for the final return, so there is a return on every path without a
      // default that would hide a COMPARE value added later.
      break;
  }
  return Lower(Ours) == Lower(Theirs);
}

// Each entry is both a fixture's file name and the source of its version, which the test reads
// from characters 5 and 7. A new entry must keep the form "full-M.m" with single digits.
constexpr const char *mFullTables[] = {"full-2.0", "full-2.1", "full-2.2", "full-2.3", "full-2.4", "full-2.5",
                                       "full-2.6", "full-2.7", "full-2.8", "full-3.0", "full-3.1"};

// Carries only the parameter. The pointers refer to string literals, so they stay valid however
// late a test runs.
class SmbiosAgainstDmidecode : public testing::TestWithParam<const char *> {};

// Checks the statistics first and the full display second, against one reading by dmidecode. The
// ASSERT lines guard what later lines index or dereference and end the test for this table; the
// EXPECT lines let it go on and report further differences.
TEST_P(SmbiosAgainstDmidecode, StatisticsBytesAndFieldsAgree) {
  const std::string Name = GetParam();
  // "full-2.7" gives 2 * 10 + 7 = 27, the scale of FIELD_MAP's Since.
  const unsigned Version = unsigned(std::stoul(Name.substr(5, 1)) * 10 + std::stoul(Name.substr(7, 1)));
  const std::vector<DMI_STRUCTURE> Theirs = Dmidecode(Fixture(Name));
  const SHELL_RESULT Statistics = RunView({Name}, "smbiosview -s\r\n");
  ASSERT_EQ(Statistics.ExitCode, 0) << Statistics.Errors;
  // -s: one line per dmidecode handle, each offset the sum of the sizes before it.
  const std::regex Line(R"(Index=(\d+)   Type=(\d+)   Handle=0x([0-9A-F]+)   Offset=0x([0-9A-F]+)   Length=0x([0-9A-F]+))");
  std::vector<std::smatch> Lines;
  // Sum of the lengths printed so far, and so the offset the next line must show: after lengths
  // 0x1A and 0x10 the third line must say 0x2A.
  unsigned long Offset = 0;
  size_t Count = 0;
  // The iterator refers to both the transcript and the regex, so each has to be a named object
  // that outlives the loop; a temporary would dangle.
  for (auto It = std::sregex_iterator(Statistics.Transcript.begin(), Statistics.Transcript.end(), Line);
       It != std::sregex_iterator(); ++It, ++Count) {
    const std::smatch &Match = *It;
    // Must come before the access to Theirs: a surplus line would otherwise read past the end of
    // the list.
    ASSERT_LT(Count, Theirs.size());
    const DMI_STRUCTURE &Dmi = Theirs[Count];
    EXPECT_EQ(std::stoul(Match[1]), Count + 1);
    EXPECT_EQ(std::stoul(Match[2]), Dmi.Type);
    EXPECT_EQ(std::stoul(Match[3], nullptr, 16), Dmi.Handle);
    EXPECT_EQ(std::stoul(Match[4], nullptr, 16), Offset);
    // The strings' double NUL: dmidecode shows the formatted area and each string's NUL.
    const size_t Size = Dmi.Bytes.size() + (Dmi.Bytes.size() == Dmi.Length ? 2 : 1);
    EXPECT_EQ(std::stoul(Match[5], nullptr, 16), Size) << "handle " << Dmi.Handle;
    Offset += std::stoul(Match[5], nullptr, 16);
  }
  // Catches lines that are missing; the loop just ends early on those, or never runs if the format
  // of the line has changed.
  EXPECT_EQ(Count, Theirs.size());

  const SHELL_RESULT Shown = RunView({Name}, "smbiosview\r\n");
  ASSERT_EQ(Shown.ExitCode, 0) << Shown.Errors;
  const std::vector<VIEW_STRUCTURE> Ours = ParseView(Shown.Transcript);
  // The loop pairs the lists by index, so equal sizes are a precondition.
  ASSERT_EQ(Ours.size(), Theirs.size());
  for (size_t Index = 0; Index < Ours.size(); Index++) {
    const VIEW_STRUCTURE &View = Ours[Index];
    const DMI_STRUCTURE &Dmi = Theirs[Index];
    SCOPED_TRACE(Name + " type " + std::to_string(Dmi.Type));
    // A different handle means the lists are out of step, and every later comparison would only
    // add noise.
    ASSERT_EQ(View.Handle, Dmi.Handle);
    // Our dump may be longer, as it can include the closing NULs that dmidecode leaves out, so its
    // beginning is what is compared. The check is also needed for memory: std::equal with three
    // iterators reads as many bytes from View as Dmi has.
    ASSERT_GE(View.Bytes.size(), Dmi.Bytes.size());
    EXPECT_TRUE(std::equal(Dmi.Bytes.begin(), Dmi.Bytes.end(), View.Bytes.begin()));
    for (const FIELD_MAP &Field : mFieldMap) {
      if (Field.Type != Dmi.Type) {
        continue;
      }
      // The field must end within the formatted area and belong to the table's version. A 2-byte
      // field at offset 11 needs a length of at least 13.
      const bool Gate = Field.Offset + Field.Width <= Dmi.Length && Version >= Field.Since;
      const auto Mine = View.Fields.find(Field.Name);
      // Fails both for a field that is missing and for one shown although the structure or the
      // version does not have it.
      EXPECT_EQ(Mine != View.Fields.end(), Gate) << Field.Name;
      // Presence has been judged above; without a value of ours or a label of dmidecode's there is
      // nothing to compare.
      if (Mine == View.Fields.end() || Field.Label == nullptr) {
        continue;
      }
      const auto Their = Dmi.Fields.find(Field.Label);
      // A label that dmidecode did not print ends the test here, before the iterator is
      // dereferenced.
      ASSERT_NE(Their, Dmi.Fields.end()) << Field.Label;
      EXPECT_TRUE(Agrees(Mine->second, Their->second, Field.How))
        << Field.Name << ": " << Mine->second << " / " << Field.Label << ": " << Their->second;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Versions, SmbiosAgainstDmidecode, testing::ValuesIn(mFullTables),
                         [](const testing::TestParamInfo<const char *> &Info) {
                           // gtest allows only letters, digits and underscores in a parameter's
                           // name, so "full-2.7" becomes "full_2_7".
                           std::string Name = Info.param;
                           std::replace(Name.begin(), Name.end(), '-', '_');
                           std::replace(Name.begin(), Name.end(), '.', '_');
                           return Name;
                         });

// ---- The damaged corpus --------------------------------------------------------------------

struct DAMAGED {
  // Status is the text echo prints, not a number, and Shows may run over several consecutive
  // lines, which must then follow each other exactly.
  const char *Fixture;
  const char *Status;     // lasterror after smbiosview
  const char *Shows;      // a line the display holds
};

// gtest finds this overload through the namespace of DAMAGED, so it has to stay beside the type.
// Without it, a failure would print the struct's raw bytes instead of the fixture's name.
void PrintTo(const DAMAGED &Row, std::ostream *Out) { *Out << Row.Fixture; }

class SmbiosDamaged : public testing::TestWithParam<DAMAGED> {};

// Runs both forms of the command on one table. They must leave the same status, as a row has only
// one.
TEST_P(SmbiosDamaged, IsShownWithoutAFault) {
  const DAMAGED &Row = GetParam();
  for (const char *Command : {"smbiosview", "smbiosview -s"}) {
    // The echo follows directly, since another command in between could replace the status it
    // prints.
    const SHELL_RESULT Result = RunView({Row.Fixture}, std::string(Command) + "\r\necho %lasterror%\r\n");
    SCOPED_TRACE(Command);
    EXPECT_EQ(Result.ExitCode, 0) << Result.Errors << Result.Serial;
    EXPECT_EQ(Result.Errors, "");
    EXPECT_EQ(Result.Serial.find("ASSERT"), std::string::npos) << Result.Serial;
    // The echoed prompt is part of the search, so that the same digits elsewhere in the output do
    // not count, and the closing newline keeps "0x0" from matching the start of a longer number.
    EXPECT_NE(Result.Transcript.find(std::string("Shell> echo %lasterror%\n") + Row.Status + "\n"), std::string::npos)
      << Result.Transcript;
    // The expected text belongs to the full display; the statistics run is held to the status and
    // the error checks alone. The std::string makes this a comparison of characters, not of
    // pointers.
    if (std::string(Command) == "smbiosview") {
      EXPECT_NE(Result.Transcript.find(Row.Shows), std::string::npos) << Result.Transcript;
    }
  }
}

// The first six rows expect the table to be reported as damaged, with a status other than zero; in
// the others the display goes on and the status is 0x0. The blank line that ends the "group-short"
// text is part of the match: anything printed directly below the group's name fails the row.
const DAMAGED mDamaged[] = {
  {"bad-anchor", "0xE", "SmbiosView: SMBIOS table damaged\n"},
  {"length-0", "0xE", "SmbiosView: SMBIOS table damaged\n"},
  {"length-3", "0xE", "SmbiosView: SMBIOS table damaged\n"},
  {"no-double-nul", "0xE", "SmbiosView: SMBIOS table damaged\n"},
  {"short-table-length", "0xE", "SmbiosView: SMBIOS table damaged\n"},
  {"no-end-structure", "0xE", "SmbiosView: SMBIOS table damaged\n"},
  {"repeated-handle", "0x0", "Type=1, Handle=0x0\n"},
  {"onboard-short", "0x0", "Format part Len : 6\nStructure Handle: 2\nDevice Disabled\n"},
  {"group-short", "0x0", "Format part Len : 7\nStructure Handle: 2\nGroupName: Group\n\n"},
  {"additional-short", "0x0", "Entry Length: 0x0\nReferenced Handle: 0x1\n"},
  {"log-record-length-0", "0x0", "The record of length 0 does not hold its header: the log ends here\n"},
  {"log-outside-map", "0x0", "The log area at 0x1000 is not in the memory map: not read\n"},
  {"module-size-7c", "0x0", " Out of range: 2^124 MB\n"},
  {"module-k-40", "0x0", " Out of range: 2^40 MB\n"},
  {"address-16-at-2.7", "0x0", "PartitionWidth: 0x1\n"},
};

// Fixture names must stay distinct once "-" and "." have both become "_", because gtest refuses
// duplicate test names.
INSTANTIATE_TEST_SUITE_P(Corpus, SmbiosDamaged, testing::ValuesIn(mDamaged),
                         [](const testing::TestParamInfo<DAMAGED> &Info) {
                           std::string Name = Info.param.Fixture;
                           std::replace(Name.begin(), Name.end(), '-', '_');
                           std::replace(Name.begin(), Name.end(), '.', '_');
                           return Name;
                         });

}  // namespace
