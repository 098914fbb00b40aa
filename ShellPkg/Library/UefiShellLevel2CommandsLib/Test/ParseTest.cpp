// parse through the real Shell: columns, record and command instances of a pci-like table, the
// escapes and commas inside values, table names that only begin alike, the argument errors,
// and what ls -sfo writes, read from a file and from a pipe.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ShellRun.h"

namespace {

// Two outputs of a pci-like command.  PCIX only begins like PCI; the third PCI record has a
// comma, an escaped quote and an escaped caret inside its values.
const char mPciTables[] =
    "ShellCommand,\"pci\"\r\n"
    "PCI,\"00\",\"00\",\"00\",\"8086\",\"1237\"\r\n"
    "PCIX,\"ff\",\"ff\"\r\n"
    "PCI,\"00\",\"01\",\"00\",\"8086\",\"7000\"\r\n"
    "PCI,\"00\",\"1F\",\"02\",\"a,\",\"say ^\"hi^\" ^^\"\r\n"
    "\r\n"
    "ShellCommand,\"pci\"\r\n"
    "PCI,\"01\",\"00\",\"00\",\"10DE\",\"1C82\"\r\n";

struct PARSE_CASE {
  const char *Line;
  const char *Output;
  const char *LastError;
};

const PARSE_CASE mParseCases[] = {
    {"parse pci.sfo PCI 5", "8086\n8086\na,\n", "0x0"},
    {"parse pci.sfo PCI 6", "1237\n7000\nsay \"hi\" ^\n", "0x0"},
    {"parse pci.sfo PCI 1", "PCI\nPCI\nPCI\n", "0x0"},
    {"parse pci.sfo PCI 3 -i 2", "01\n", "0x0"},
    {"parse pci.sfo PCI 3 -i 4", "", "0x0"},
    {"parse pci.sfo PCI 2 -s 2", "01\n", "0x0"},
    {"parse pci.sfo PCI 2 -s 3", "", "0x0"},  // a single later instance: nothing, and no error
    {"parse pci.sfo PCIX 2", "ff\n", "0x0"},
    {"parse pci.sfo PC 1", "", "0x0"},  // no table is named by a prefix
    {"parse pci.sfo PCI 7", "parse: Missing argument for flag - 'Column Index'\n"
                            "parse: Missing argument for flag - 'Column Index'\n"
                            "parse: Missing argument for flag - 'Column Index'\n",
     "0x2"},
    {"parse pci.sfo PCI 8", "", "0x0"},
    {"parse pci.sfo PCI", "parse: Too few arguments.\n", "0x2"},
    {"parse pci.sfo PCI 1 2", "parse: Too many arguments.\n", "0x2"},
    {"parse pci.sfo PCI x", "parse: Invalid argument - 'x'\n", "0x2"},
    {"parse pci.sfo PCI 0", "parse: Invalid argument - '0'\n", "0x2"},
    {"parse pci.sfo PCI 2 -i two", "parse: Invalid argument - 'two'\n", "0x2"},
    {"parse pci.sfo PCI 2 -q", "parse: Unknown flag - '-q'\n", "0x2"},
    {"parse none.sfo PCI 2", "parse: Cannot open file - 'none.sfo'\n", "0xE"},
    {"parse fs0:\\ PCI 2", "parse: 'fs0:\\' is not a file.\n", "0xE"},
    {"type pci.sfo | parse PCI 3 -i 2", "01\n", "0x0"},
    // Reading standard input, the empty line ends the search for a later instance.
    {"type pci.sfo | parse PCI 2 -s 2", "", "0x0"},
};

TEST(ParseTest, ColumnsInstancesEscapesAndErrors) {
  SCRATCH_FOLDER Scratch("ParseTest");
  std::filesystem::create_directories(Scratch.Path("volume"));
  std::ofstream(Scratch.Path("volume/pci.sfo"), std::ios::binary) << mPciTables;
  std::string Script = "fs0:\r\n";
  std::string Expected = "Shell> fs0:\n";
  for (const PARSE_CASE &Case : mParseCases) {
    Script += std::string(Case.Line) + "\r\nset lasterror\r\n";
    Expected += "FS0:\\> " + std::string(Case.Line) + "\n" + Case.Output + "FS0:\\> set lasterror\nlasterror = " +
                Case.LastError + "\n";
  }
  const SHELL_RESULT Result = RunShellScript(Scratch, Script);
  EXPECT_EQ(Result.ExitCode, 0) << Result.Errors;
  EXPECT_EQ(Result.Transcript, Expected);
}

std::vector<std::string> SortedLines(const std::string &Text) {
  std::vector<std::string> Lines;
  std::istringstream Stream(Text);
  for (std::string Line; std::getline(Stream, Line);) {
    Lines.push_back(Line);
  }
  std::sort(Lines.begin(), Lines.end());
  return Lines;
}

// Names that end in a comma (which a split at each comma-and-quote cuts short) or hold a caret
// (which ls escapes) come back whole, from a file and through a pipe.  (A host folder takes no
// double quote in a name; the fixture above has escaped quotes.)
TEST(ParseTest, ReadsWhatLsWrites) {
  SCRATCH_FOLDER Scratch("ParseTest");
  std::filesystem::create_directories(Scratch.Path("volume"));
  for (const char *Name : {"a,", "b^c"}) {
    std::ofstream(Scratch.Path(std::string("volume/") + Name)) << "x";
  }
  std::filesystem::create_directories(Scratch.Path("volume/dir"));
  const std::vector<std::string> Names = {"FS0:\\a,", "FS0:\\b^c", "FS0:\\dir", "FS0:\\ls.sfo", "FS0:\\test.nsh"};
  const SHELL_RESULT Result = RunShellScript(Scratch,
                                             "fs0:\r\nls -sfo > ls.sfo\r\nparse ls.sfo FileInfo 2 > file.txt\r\n"
                                             "ls -sfo | parse FileInfo 2 > pipe.txt\r\n");
  EXPECT_EQ(Result.ExitCode, 0) << Result.Errors;
  for (const char *Listing : {"file.txt", "pipe.txt"}) {
    std::ifstream In(Scratch.Path(std::string("volume/") + Listing), std::ios::binary);
    std::string Wide((std::istreambuf_iterator<char>(In)), {});
    std::string Text;
    for (size_t At = Wide.size() >= 2 && Wide[0] == '\xFF' ? 2 : 0; At + 1 < Wide.size(); At += 2) {
      if (Wide[At] != '\r') {
        Text += Wide[At];
      }
    }
    std::vector<std::string> Got = SortedLines(Text);
    // The listing made by the redirection of the same line is there too, as ls saw it.
    const auto IsOutput = [](const std::string &Line) { return Line == "FS0:\\file.txt" || Line == "FS0:\\pipe.txt"; };
    Got.erase(std::remove_if(Got.begin(), Got.end(), IsOutput), Got.end());
    EXPECT_EQ(Got, Names) << Listing;
  }
}

}  // namespace
