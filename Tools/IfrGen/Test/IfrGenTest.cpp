// IfrGen: a form of every opcode kind compiled and compared with bytes assembled by hand from
// the opcode tables of the form representation, and each refusal naming its line.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/TestSupport/HostTool.h"
#include "Platform/TestSupport/ScratchFolder.h"

namespace {

// Runs the form compiler as a separate program on small form sources and judges it by exit status,
// printed text and the binary package it writes. Both tests go through one helper, which writes a
// source beside the string table below, starts the tool and collects the results. One test
// rebuilds a whole package from hexadecimal text and wants an exact match; the other feeds broken
// sources and looks for a message in the output. The string table is shared by both, and its ids
// are part of the expected bytes: adding, removing or reordering an entry shifts them, except
// where an id is given outright, as 0x10 is for STR_B.
const char kStrings[] = R"(#langdef en-US "English"
#string STR_TITLE   // 2
#language en-US "Title"
#string STR_HELP    // 3
#language en-US "Help"
#string STR_FORM    // 4
#language en-US "Form"
#string STR_A       // 5
#language en-US "A"
#string STR_B 0x10
#language en-US "B"
#string STR_C       // 0x11
#language en-US "C"
)";

// Outcome of one tool run. Package is empty when the tool left no binary file, so Status has to be
// checked before the bytes mean anything.
struct RESULT {
  int Status;
  std::string Output;
  std::vector<uint8_t> Package;
};

// Gives each run its own scratch folder, so a binary left by an earlier case cannot be mistaken
// for the result of this one.
RESULT Compile(const std::string &Forms) {
  SCRATCH_FOLDER Scratch("ifrgen");
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before the tool opens it. A named stream would still be open, perhaps with unwritten text,
  // when the tool starts.
  std::ofstream(Scratch.Path("t.forms")) << Forms;
  std::ofstream(Scratch.Path("t.uni")) << kStrings;
  RESULT Result;
  Result.Status = RunTool(std::string(IFR_GEN) + " " + Scratch.Path("t.forms") + " " + Scratch.Path("t.uni") +
                              " Test " + Scratch.Folder + " --binary " + Scratch.Path("t.bin"),
                          &Result.Output);
  // Binary mode keeps bytes such as 0D 0A from being translated on hosts that do so. If the file
  // does not exist, the iterators meet at once and Package stays empty instead of the helper
  // failing.
  std::ifstream Binary(Scratch.Path("t.bin"), std::ios::binary);
  Result.Package.assign(std::istreambuf_iterator<char>(Binary), std::istreambuf_iterator<char>());
  return Result;
}

// Hexadecimal bytes separated by blanks.
std::vector<uint8_t> Hex(const std::string &Text) {
  // Extraction skips runs of blanks, so the trailing blank of one piece and the start of the next
  // join harmlessly. A forgotten blank does not: "00" and "01" would merge into "0001", giving the
  // single byte 01 and a body one byte short.
  std::istringstream In(Text);
  std::vector<uint8_t> Out;
  std::string Byte;
  while (In >> Byte) {
    // A word that does not start with a hexadecimal digit makes stoul throw, which fails the test;
    // a value above FF would be cut to its low byte by the cast.
    Out.push_back(static_cast<uint8_t>(std::stoul(Byte, nullptr, 16)));
  }
  return Out;
}

// The first three GUID fields are stored low byte first and the last eight bytes in written order,
// so 01020304-0506-0708 becomes 04 03 02 01 06 05 08 07. The closing blank lets the constant be
// glued to the bytes that follow.
const char kGuid1[] = "04 03 02 01 06 05 08 07 09 0A 0B 0C 0D 0E 0F 10 ";                  // 01020304-0506-0708-090A-0B0C0D0E0F10
const char kSetupClass[] = "71 99 03 93 45 85 04 4B B4 5E 32 EB 83 26 04 0E ";             // 93039971-8545-4B04-B45E-32EB8326040E
const char kGuid2[] = "EF BE AD DE 34 12 78 56 9A BC DE F0 11 22 33 44 ";                  // DEADBEEF-1234-5678-9ABC-DEF011223344
const char kTiano[] = "35 17 0B 0F A0 87 93 41 B2 66 53 8C 38 AF 48 CE ";                  // the extension GUID

// Compiles one large form set and compares the package as a whole, so a wrong length, a missing
// END or a changed order shows up as well as a wrong value.
TEST(IfrGenTest, EveryOpcodeKindMatchesTheOpcodeTables) {
  // Some lines pair up on purpose: stores are referred to by name and by number (store=1), goto
  // names form 2 before it is declared, and the numeric 0x1D omits min, max and step to show their
  // defaults. String and password share offset 8, so overlapping fields must be accepted.
  const std::string Source = R"(# every kind of line once
formset guid=01020304-0506-0708-090A-0B0C0D0E0F10 title=STR_TITLE help=STR_HELP class=93039971-8545-4B04-B45E-32EB8326040E {
  varstore id=1 name=Data guid=DEADBEEF-1234-5678-9ABC-DEF011223344 size=16
  efivarstore id=2 name=V guid=DEADBEEF-1234-5678-9ABC-DEF011223344 attributes=7 size=4
  namevaluestore id=3 guid=DEADBEEF-1234-5678-9ABC-DEF011223344
  defaultstore id=0 name=STR_A
  form id=1 title=STR_FORM {
    subtitle prompt=STR_A
    text prompt=STR_A help=STR_B text2=STR_C
    checkbox id=0x10 store=Data offset=0 prompt=STR_A help=STR_B callback default
    numeric id=0x11 store=Data offset=2 size=2 min=1 max=300 step=1 prompt=STR_A help=STR_B {
      default value=5
      default id=1 value=6
    }
    oneof id=0x12 store=1 offset=4 size=1 prompt=STR_A help=STR_B {
      option text=STR_A value=0 default
      option text=STR_B value=1 mfgdefault
    }
    orderedlist id=0x13 store=Data offset=5 max=3 prompt=STR_A help=STR_B unique {
      option text=STR_A value=1
    }
    string id=0x14 store=Data offset=8 min=0 max=4 prompt=STR_A help=STR_B
    password id=0x15 store=Data offset=8 min=1 max=4 prompt=STR_A help=STR_B
    date id=0x16 prompt=STR_A help=STR_B
    time id=0x17 store=V offset=0 prompt=STR_A help=STR_B
    action id=0x18 prompt=STR_A help=STR_B config=STR_C
    resetbutton prompt=STR_A help=STR_B default=0
    goto form=2 prompt=STR_A help=STR_B id=0x19
    goto form=2 question=0x10 prompt=STR_A help=STR_B id=0x1A readonly
    goto formset=DEADBEEF-1234-5678-9ABC-DEF011223344 prompt=STR_A help=STR_B id=0x1B
    goto formset=DEADBEEF-1234-5678-9ABC-DEF011223344 devicepath=STR_C prompt=STR_A help=STR_B id=0x1C
    suppressif {
      ideqval 0x10 value=1
      text prompt=STR_A help=STR_B
    }
    grayoutif {
      ideqid 0x10 0x11
      ideqvallist 0x12 values=0,1
      or
      subtitle prompt=STR_B
    }
    disableif {
      true
      checkbox id=0x20 store=3 name=STR_C prompt=STR_A help=STR_B
    }
    numeric id=0x1D store=Data offset=12 size=4 prompt=STR_A help=STR_B hex {
      inconsistentif error=STR_C {
        questionref 0x1D
        uint32 100
        greater
      }
      nosubmitif error=STR_C {
        uint8 0
        uint16 0x102
        equal
        not
      }
      warningif text=STR_C timeout=3 {
        uint64 1
        false
        and
      }
      refresh interval=5
    }
    label 0x1000
    label 0x1001
    banner title=STR_A line=1 align=center
    class 1
  }
  form id=2 title=STR_FORM {
  }
}
)";
  // Each record starts with its opcode and a length byte: the low seven bits count the whole
  // record, and 0x80 marks an opened scope, closed later by 29 02. The form set has A7, which is
  // 0x80 plus 39: 2 header bytes, two GUIDs of 16, two string ids of 2 and a count of 1. The goto
  // forms share opcode 0F and differ in length: 0F, 11, 21 and 23. Changing a field's size
  // therefore means changing its length byte too. The leading std::string is needed because two
  // character arrays cannot be added.
  std::string Expected =
      std::string("0E A7 ") + kGuid1 + "02 00 03 00 01 " + kSetupClass +           // form set, one class
      "24 1B " + kGuid2 + "01 00 10 00 44 61 74 61 00 " +                           // varstore "Data", 16 bytes
      "26 1C 02 00 " + kGuid2 + "07 00 00 00 04 00 56 00 " +                        // EFI variable store "V"
      "25 14 03 00 " + kGuid2 +                                                     // name/value store
      "5C 06 05 00 00 00 "                                                          // default store 0
      "01 86 01 00 04 00 "                                                          // form 1
      "02 07 05 00 00 00 00 "                                                       // subtitle
      "03 08 05 00 10 00 11 00 "                                                    // text
      "06 0E 05 00 10 00 10 00 01 00 00 00 04 01 "                                  // checkbox, callback, default
      "07 94 05 00 10 00 11 00 01 00 02 00 00 01 01 00 2C 01 01 00 "                // numeric, 2 bytes, 1..300 step 1
      "5B 07 00 00 01 05 00 5B 07 01 00 01 06 00 29 02 "                            // two defaults, END
      "05 91 05 00 10 00 12 00 01 00 04 00 00 00 00 00 00 "                         // one-of, 1 byte
      "09 07 05 00 10 00 00 09 07 10 00 20 00 01 29 02 "                            // its options, END
      "23 8F 05 00 10 00 13 00 01 00 05 00 00 03 01 09 07 05 00 00 00 01 29 02 "    // ordered list, unique
      "1C 10 05 00 10 00 14 00 01 00 08 00 00 00 04 00 "                            // string 0..4
      "08 11 05 00 10 00 15 00 01 00 08 00 00 01 00 04 00 "                         // password 1..4
      "1A 0E 05 00 10 00 16 00 00 00 00 00 00 10 "                                  // date in the clock
      "1B 0E 05 00 10 00 17 00 02 00 00 00 00 00 "                                  // time in a store
      "0C 0F 05 00 10 00 18 00 00 00 00 00 00 11 00 "                               // action
      "0D 08 05 00 10 00 00 00 "                                                    // reset button
      "0F 0F 05 00 10 00 19 00 00 00 00 00 00 02 00 "                               // goto a form
      "0F 11 05 00 10 00 1A 00 00 00 00 00 01 02 00 10 00 "                         // goto a question
      "0F 21 05 00 10 00 1B 00 00 00 00 00 00 00 00 00 00 " + kGuid2 +              // goto a form set
      "0F 23 05 00 10 00 1C 00 00 00 00 00 00 00 00 00 00 " + kGuid2 + "11 00 " +   // ... on a device path
      "0A 82 12 06 10 00 01 00 03 08 05 00 10 00 00 00 29 02 "                      // suppress-if
      "19 82 13 06 10 00 11 00 14 0A 12 00 02 00 00 00 01 00 16 02 02 07 10 00 00 00 00 29 02 "  // gray-out-if
      "1E 82 46 02 06 0E 05 00 10 00 20 00 03 00 11 00 00 00 29 02 "                // disable-if, name/value question
      "07 9A 05 00 10 00 1D 00 01 00 0C 00 00 22 00 00 00 00 FF FF FF FF 00 00 00 00 "  // numeric, 4 bytes, hex
      "11 84 11 00 40 04 1D 00 44 06 64 00 00 00 31 02 29 02 "                      // inconsistent-if
      "10 84 11 00 42 03 00 43 04 02 01 2F 02 17 02 29 02 "                         // no-submit-if
      "63 85 11 00 03 45 0A 01 00 00 00 00 00 00 00 47 02 15 02 29 02 "             // warning-if, 3 s
      "1D 03 05 29 02 "                                                             // refresh, END of the numeric
      "5F 15 " + kTiano + "00 00 10 " + "5F 15 " + kTiano + "00 01 10 " +            // labels
      "5F 18 " + kTiano + "01 05 00 01 00 01 " +                                    // banner
      "5F 15 " + kTiano + "03 01 00 " +                                             // class
      "29 02 01 86 02 00 04 00 29 02 29 02";                                        // END, form 2, END, END
  const RESULT Result = Compile(Source);
  // Stops here on failure and shows the tool's own output, which says more than a mismatch against
  // an empty package.
  ASSERT_EQ(Result.Status, 0) << Result.Output;
  std::vector<uint8_t> Body = Hex(Expected);
  // The length counts the four header bytes as well as the body.
  const uint32_t Length = static_cast<uint32_t>(Body.size() + 4);
  // The header is the length in three bytes, low byte first, then the package type 0x02. A body of
  // 0x300 bytes would give 04 03 00 02. The length is computed, so new records in Expected need no
  // change here.
  std::vector<uint8_t> Package = {static_cast<uint8_t>(Length), static_cast<uint8_t>(Length >> 8),
                                  static_cast<uint8_t>(Length >> 16), 0x02};
  Package.insert(Package.end(), Body.begin(), Body.end());
  EXPECT_EQ(Result.Package, Package);
}

// Runs sources with one mistake apiece and wants both a failing status and the matching message.
TEST(IfrGenTest, RefusalsNameTheirLine) {
  const std::string Head =
      "formset guid=01020304-0506-0708-090A-0B0C0D0E0F10 title=STR_TITLE help=STR_HELP {\n"
      "  varstore id=1 name=Data guid=DEADBEEF-1234-5678-9ABC-DEF011223344 size=16\n";
  const struct {
    std::string Source;
    std::string Message;
  } Cases[] = {
    {Head + "  varstore id=2 guid=DEADBEEF-1234-5678-9ABC-DEF011223344 size=1 name=" + std::string(110, 'x') + "\n}\n",
     "line 3: the opcode is 133 bytes, more than 0x7F"},
    {Head + "  form id=1 title=STR_FORM {\n    text prompt=STR_A help=STR_B\n",
     "line 3: the scope of 'form' is not closed"},
    {Head + "}\n}\n", "line 4: '}' closes no scope"},
    {Head + "  form id=1 title=STR_FORM {\n    checkbox id=1 store=Data offset=16 prompt=STR_A help=STR_B\n  }\n}\n",
     "line 4: the field at offset 16 (1 bytes) lies outside store 1 of 16 bytes"},
    {Head + "  form id=1 title=STR_FORM {\n    numeric id=1 store=Data offset=14 size=4 prompt=STR_A help=STR_B\n"
            "  }\n}\n",
     "line 4: the field at offset 14 (4 bytes) lies outside store 1 of 16 bytes"},
    {Head + "  form id=1 title=STR_FORM {\n    orderedlist id=1 store=Data offset=10 max=4 prompt=STR_A help=STR_B {\n"
            "      option text=STR_A value=1 type=u16\n    }\n  }\n}\n",
     "line 4: the field at offset 10 (8 bytes) lies outside store 1 of 16 bytes"},
    {Head + "  form id=1 title=STR_FORM {\n    checkbox id=7 store=Data offset=0 prompt=STR_A help=STR_B\n"
            "    checkbox id=7 store=Data offset=1 prompt=STR_A help=STR_B\n  }\n}\n",
     "line 5: question id 7 is used twice"},
    {Head + "  form id=1 title=STR_FORM {\n  }\n  form id=1 title=STR_FORM {\n  }\n}\n", "line 5: form id 1 is used twice"},
    {Head + "  varstore id=1 name=X guid=DEADBEEF-1234-5678-9ABC-DEF011223344 size=2\n}\n", "line 3: store id 1 is used twice"},
    {Head + "  form id=1 title=STR_NOPE {\n  }\n}\n", "line 3: unknown string STR_NOPE"},
    {Head + "  form id=1 title=STR_FORM {\n    goto form=9 prompt=STR_A help=STR_B\n  }\n}\n",
     "line 4: goto to form 9, which the form set does not have"},
    {Head + "  form id=1 title=STR_FORM {\n    checkbox id=1 store=Nope offset=0 prompt=STR_A help=STR_B\n  }\n}\n",
     "line 4: unknown store Nope"},
    {Head + "  form id=1 title=STR_FORM {\n    text prompt=STR_A help=STR_B colour=red\n  }\n}\n",
     "line 4: unknown word 'colour'"},
    {Head + "  form id=1 title=STR_FORM {\n    frobnicate\n  }\n}\n", "line 4: unknown opcode 'frobnicate'"},
  };
  for (const auto &Case : Cases) {
    // The checks below are shared by the whole table, so the source is attached to a failure to
    // show which case it belongs to.
    SCOPED_TRACE(Case.Source);
    const RESULT Result = Compile(Case.Source);
    // Status and message are checked separately, since a tool that prints the complaint but still
    // returns 0 would let a build go on. Neither check ends the loop, so the remaining cases still
    // run.
    EXPECT_NE(Result.Status, 0);
    EXPECT_NE(Result.Output.find(Case.Message), std::string::npos) << Result.Output;
  }
}

}  // namespace
