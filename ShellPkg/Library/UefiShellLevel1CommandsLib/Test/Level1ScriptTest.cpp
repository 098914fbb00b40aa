// The script-control commands as a script meets them: each fixture is run by the real Shell
// as its start file, and the console transcript and the runner's exit status are compared.
// With echo on, every line that runs is shown after the prompt, so the transcript is the path
// the script took.  A failing for, endfor, goto, if, else or endif ends the script, which the
// shell reports with the line number.  "exit %lasterror%" hands lasterror out as the exit
// status (the runner shows a warning code n as 64 + n and an error code as n).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <Uefi.h>

#include "Platform/TestSupport/ShellRun.h"

extern "C" const CHAR8 gEfiCallerBaseName[] = "UefiShellLevel1CommandsLibTest";

namespace {

struct SCRIPT_CASE {
  const char *Name;
  std::string Script;      // lines end with "\n"; the file gets "\r\n"
  std::string Arguments;   // after the script's name
  int ExitCode;            // the runner's exit status
  std::string Transcript;  // the console output, "\r\n" read as "\n"
  std::string Inner = "";  // fs0:\inner.nsh, for the script to call
  std::string Typed = "";  // when set, typed at the prompt instead of running Script
  std::map<std::string, std::string> Files = {};  // further files on fs0:, name to content
};

std::ostream &operator<<(std::ostream &Out, const SCRIPT_CASE &Case) { return Out << Case.Name; }

std::string WithCarriageReturns(const std::string &Text) {
  std::string Result;
  for (char Character : Text) {
    Result += Character == '\n' ? std::string("\r\n") : std::string(1, Character);
  }
  return Result;
}

std::string WithoutCarriageReturns(const std::string &Text) {
  std::string Result;
  for (char Character : Text) {
    if (Character != '\r') {
      Result += Character;
    }
  }
  return Result;
}

// A script that does not show its lines.
std::string Quiet(const std::string &Lines) { return "@echo -off\n" + Lines; }

const std::string kAbortedAtPrompt = "Command Error Status: Aborted\n";

std::string Aborted(int Line) { return "Script Error Status: Aborted (line number " + std::to_string(Line) + ")\n"; }

SHELL_RESULT RunCase(const SCRATCH_FOLDER &Scratch, const SCRIPT_CASE &Case) {
  std::filesystem::create_directories(Scratch.Path("volume"));
  std::ofstream(Scratch.Path("volume/inner.nsh"), std::ios::binary) << WithCarriageReturns(Case.Inner);
  for (const auto &[Name, Content] : Case.Files) {
    std::ofstream(Scratch.Path("volume/" + Name), std::ios::binary) << Content;
  }
  if (!Case.Typed.empty()) {
    SHELL_RUN Typed;
    Typed.Keys = Case.Typed;
    return RunShell(Scratch, Typed);
  }
  return RunShellScript(Scratch, WithCarriageReturns(Case.Script), Case.Arguments);
}

class Level1ScriptTest : public testing::TestWithParam<SCRIPT_CASE> {
 protected:
  SCRATCH_FOLDER Scratch{"Level1Script"};
};

TEST_P(Level1ScriptTest, Runs) {
  const SCRIPT_CASE &Case = GetParam();
  const SHELL_RESULT Result = RunCase(Scratch, Case);
  EXPECT_EQ(Result.ExitCode, Case.ExitCode) << Result.Errors << Result.Serial;
  EXPECT_EQ(WithoutCarriageReturns(Result.Transcript), Case.Transcript) << Result.Serial;
}

const SCRIPT_CASE mCases[] = {
  // exit ends the shell with its code, from a script or typed; /b at the prompt ends it too.
  {"ExitCode", "exit 5\nnever\n", "", 69, "Shell> exit 5\n"},
  {"ExitHexCode", "exit 0x10\n", "", 80, "Shell> exit 0x10\n"},
  {"ExitWithoutCode", "exit\nnever\n", "", 0, "Shell> exit\n"},
  {"ExitTyped", "", "", 68, "Shell> exit 4\n", "", "exit 4{ENTER}"},
  {"ExitSlashBTyped", "", "", 66, "Shell> exit /b 2\n", "", "exit /b 2{ENTER}"},
  {"ExitBadCodeAsksNothing", "exit xyz\nexit %lasterror%\n", "", 66,
   "Shell> exit xyz\nexit: Invalid argument - 'xyz'\nShell> exit %lasterror%\n"},
  {"ExitUnknownFlag", "exit -x 3\nexit %lasterror%\n", "", 66,
   "Shell> exit -x 3\nexit: Unknown flag - '-x'\nShell> exit %lasterror%\n"},
  // exit /b ends only the script it runs in, with lasterror set; a full exit ends them all.
  {"ExitSlashBFromNestedScript", "fs0:\\inner.nsh\nexit %lasterror%\n", "", 71,
   "Shell> fs0:\\inner.nsh\nShell> exit /b 7\nShell> exit %lasterror%\n", "exit /b 7\nnever\n"},
  {"ExitFromNestedScriptEndsAll", "fs0:\\inner.nsh\nnever\n", "", 70,
   "Shell> fs0:\\inner.nsh\nShell> exit 6\n", "exit 6\nnever\n"},

  // Range loops count up, down and in steps; a step against the direction makes no pass, and
  // the variable is gone after the loop that made it.
  {"ForRunSteps",
   Quiet("for %a run (1 3)\n echo up %a\nendfor\nfor %a run (3 1)\n echo down %a\nendfor\n"
         "for %a run (1 5 2)\n echo step %a\nendfor\nfor %a run (1 5 -1)\n echo never %a\nendfor\n"
         "for %a run ( -3  -2 )\n echo minus %a\nendfor\necho after [%a]\n"),
   "", 0, "up 1\nup 2\nup 3\ndown 3\ndown 2\ndown 1\nstep 1\nstep 3\nstep 5\nminus -3\nminus -2\nafter [%a]\n"},
  // Nested loops of both kinds: the inner endfor belongs to the inner for; a quoted item with a
  // blank is one item.
  {"NestedForInAndRun",
   Quiet("for %a in x \"y z\"\n for %b run (1 2)\n  echo %a-%b\n endfor\n echo end %a\nendfor\n"), "", 0,
   "x-1\nx-2\nend x\ny z-1\ny z-2\nend y z\n"},
  // A pattern that matches nothing is its own item.
  {"ForPatternWithoutFiles", Quiet("for %a in fs0:\\*.zzz\n echo [%a]\nendfor\n"), "", 0, "[fs0:\\*.zzz]\n"},
  // The loop value is put in as one argument, exactly as it stands: x%y%z.log is not read as
  // a variable reference (which would name xz.log), a b.log is not two arguments.
  {"ForValuesAreLiteral", Quiet("for %f in fs0:\\*.log\n echo [%f]\n type %f\nendfor\n"), "", 0,
   "[FS0:\\a b.log]\nblank\n[FS0:\\x%y%z.log]\npercent\n[FS0:\\xz.log]\nxz\n", "", "",
   {{"x%y%z.log", "percent"}, {"xz.log", "xz"}, {"a b.log", "blank"}}},
  // "a"^" is the argument a" (a quote of its own at the end): its item text ends in a lone
  // quote, after which the walk stops at the terminator instead of stepping past it.
  {"ForItemEndingInQuote", Quiet("for %x in \"a\"^\"\n echo [%x]\nendfor\necho done\n"), "", 0, "[a]\ndone\n"},
  // Rejected range texts: string 4 with the range, and the script ends.
  {"ForRangeNotANumber", Quiet("for %a run (1x 5)\n echo %a\nendfor\n"), "", 0,
   "The argument '(1x 5)' is incorrect. Line: 2\n" + Aborted(2)},
  {"ForRangeBlankAfterStep", Quiet("for %a run (1 5 2 )\nendfor\n"), "", 0,
   "The argument '(1 5 2 )' is incorrect. Line: 2\n" + Aborted(2)},
  {"ForRangeWithoutParenthesis", Quiet("for %a run 1 5\nendfor\n"), "", 0,
   "The argument '1 5' is incorrect. Line: 2\n" + Aborted(2)},
  {"ForRangeTooLong", Quiet("for %a run (1234567 8)\nendfor\n"), "", 0,
   "The argument '(1234567 8)' is incorrect. Line: 2\n" + Aborted(2)},
  {"ForRangeZeroStep", Quiet("for %a run (1 5 0)\nendfor\n"), "", 0,
   "The argument '(1 5 0)' is incorrect. Line: 2\n" + Aborted(2)},
  {"ForRangeWordsAfter", Quiet("for %a run (1 5) x\nendfor\n"), "", 0, Aborted(2)},
  {"ForNeitherInNorRun", Quiet("for %a to (1 5)\nendfor\n"), "", 0,
   "The argument 'to' is incorrect. Line: 2\n" + Aborted(2)},
  {"ForBadVariable", Quiet("for %ab in x\nendfor\n"), "", 0,
   "The script's Indexvar '%ab' is incorrect\n" + Aborted(2)},
  {"ForWithoutEndFor", Quiet("for %a in x\n echo %a\n"), "", 0,
   "No matching 'EndFor' for 'For' statement found. Line: 2\n" + Aborted(2)},
  {"EndForWithoutFor", Quiet("echo one\nendfor\necho never\n"), "", 0,
   "one\nNo matching 'For' for 'EndFor' statement found. Line: 3\n" + Aborted(3)},
  // Typed at the prompt, the script-only commands refuse.
  {"OutsideAScript", "", "", 0,
   "Shell> else\nThe command 'Else' is incorrect outside of a script\n" + kAbortedAtPrompt +
   "Shell> endif\nThe command 'Endif' is incorrect outside of a script\n" + kAbortedAtPrompt +
   "Shell> endfor\nThe command 'endfor' is incorrect outside of a script\n" + kAbortedAtPrompt +
   "Shell> for %a in x\nThe command 'for' is incorrect outside of a script\n" + kAbortedAtPrompt +
   "Shell> goto x\nThe command 'Goto' is incorrect outside of a script\n" + kAbortedAtPrompt +
   "Shell> shift\nThe command 'shift' is incorrect outside of a script\n"
   "Shell> if a eq a then\nThe command 'if' is incorrect outside of a script\n" + kAbortedAtPrompt +
   "Shell> exit\n",
   "", "else{ENTER}endif{ENTER}endfor{ENTER}for %a in x{ENTER}goto x{ENTER}shift{ENTER}if a eq a then{ENTER}exit{ENTER}"},

  // goto forward, then backward by the search from the top; labels ignore case and the label
  // line itself runs nothing.
  {"GotoForwardAndBack",
   Quiet("echo start\ngoto SECOND\n:first\necho first\ngoto end\n:second\necho second\ngoto first\n  :End\necho end\n"),
   "", 0, "start\nsecond\nfirst\nend\n"},
  {"GotoMissingLabel", Quiet("goto nowhere\necho never\n"), "", 0,
   "No matching ':nowhere' for 'Goto' statement found. Line: 2\n" + Aborted(2)},
  // A label inside a for block the goto is not in is not found.
  {"GotoIntoLoopNotFound", Quiet("goto inside\nfor %a in x\n :inside\n echo never\nendfor\n"), "", 0,
   "No matching ':inside' for 'Goto' statement found. Line: 2\n" + Aborted(2)},
  // A goto out of an inner loop leaves it; reached again by the runner moving on, the item
  // loop starts over from its first item.
  {"LoopReenteredAfterGoto",
   Quiet("for %n run (1 2)\n for %a in p q\n  echo %n%a\n  goto next\n endfor\n :next\nendfor\necho done\n"), "", 0,
   "1p\n2p\ndone\n"},

  // A false if skips to its else, passing over a nested block with its own else and endif;
  // a true branch's else skips to the endif.
  {"ElseEndIfNesting",
   Quiet("if 1 eq 2 then\n echo wrong\n if 1 eq 1 then\n  echo wrong inner\n else\n  echo wrong inner else\n endif\n"
         "else\n echo outer else\n if a eq a then\n  echo inner then\n else\n  echo wrong else\n endif\nendif\n"
         "if b eq c then\n echo wrong\nendif\necho after\n"),
   "", 0, "outer else\ninner then\nafter\n"},
  {"IfWithoutEndIf", Quiet("if a eq a then\necho never\n"), "", 0,
   "No matching 'EndIf' for 'If' statement found. Line: 2\n" + Aborted(2)},
  {"ElseWithoutIf", Quiet("else\nendif\n"), "", 0,
   "No matching 'If' for 'Else' statement found. Line: 2\n" + Aborted(2)},
  {"EndIfWithoutIf", Quiet("endif\n"), "", 0, "No matching 'If' for 'EndIf' statement found. Line: 2\n" + Aborted(2)},
  // Conditions the evaluator refuses; each ends the script.
  {"IfTooFewWords", Quiet("if a\nendif\n"), "", 0, "if: Too few arguments\n" + Aborted(2)},
  {"IfWithoutThen", Quiet("if a eq a\necho never\nendif\n"), "", 0,
   "No matching 'Then' for 'If' statement found. Line: 2\n" + Aborted(2)},
  // A condition that ends with or, or with a word after the or, has no then: refused before
  // the first statement (TRUE) could let the block run.
  {"IfEndingWithOr", Quiet("if a eq a or\necho never\nendif\n"), "", 0,
   "No matching 'Then' for 'If' statement found. Line: 2\n" + Aborted(2)},
  {"IfOrGarbage", Quiet("if a eq a or garbage\necho never\nendif\n"), "", 0,
   "No matching 'Then' for 'If' statement found. Line: 2\n" + Aborted(2)},
  {"IfThenNotLast", Quiet("if a eq a then x\nendif\n"), "", 0,
   "if: Then cannot be followed by anything\n" + Aborted(2)},
  {"IfComparisonTooLong", Quiet("if a eq b c then\nendif\n"), "", 0, "Syntax after b\n" + Aborted(2)},
  {"IfNoOperator", Quiet("if a is b then\nendif\n"), "", 0, "Binary operator not found first in 'is'\n" + Aborted(2)},
  // An operator is a whole word: lte is no lt.
  {"IfOperatorPrefix", Quiet("if 5 lte 6 then\nendif\n"), "", 0,
   "Binary operator not found first in 'lte'\n" + Aborted(2)},
  {"IfBadFunction", Quiet("if isint(5 then\nendif\n"), "", 0, "Syntax after analyzing isint\n" + Aborted(2)},
  {"IfBadErrorMapping", Quiet("if efierror(x) eq 1 then\nendif\n"), "", 0,
   "Syntax after analyzing efierror\n" + Aborted(2)},
  {"IfNotAlone", Quiet("if not then\nendif\n"), "", 0, "Syntax after analyzing not\n" + Aborted(2)},

  // shift moves every argument down, past %9 too: with twelve arguments the later ones come in.
  // (%0 is the script's name as the runner's command line gave it.)
  {"ShiftPastNine", Quiet("echo %0 %1 %9\nshift\necho %0 %1 %9\nshift\nshift\necho %0 %7 %8 %9\n"),
   "a b c d e f g h i j k l", 0, "fs0:\\test.nsh a i\na b j\nc j k l\n"},
  {"ShiftUntilNoneLeft", Quiet("shift\necho %0\nshift\necho still running\n"), "a", 0,
   "a\nshift: Too few arguments\nstill running\n"},

  // stall waits and refuses what is no number of microseconds; it does not end the script.
  {"Stall",
   Quiet("stall 0x10\nstall xyz\nstall -1\nstall\nstall 1 2\necho done\n"), "", 0,
   "stall: Invalid argument - 'xyz'\nstall: Unknown flag - '-1'\nstall: Too few arguments\n"
   "stall: Too many arguments\ndone\n"},
};

INSTANTIATE_TEST_SUITE_P(Level1, Level1ScriptTest, testing::ValuesIn(mCases),
                         [](const testing::TestParamInfo<SCRIPT_CASE> &Info) { return Info.param.Name; });

// Every operator, both kinds of numbers at their limits, the switches, the functions and the
// joins, in one script: each condition echoes its number and whether it held.
struct CONDITION_CASE {
  const char *Condition;
  bool Holds;
};

const CONDITION_CASE mConditions[] = {
  {"10 gt 9", true}, {"/s 10 gt 9", false}, {"9 lt 10", true}, {"-1 lt 2", true}, {"-1 ult 2", false},
  {"0x10 eq 16", true}, {"a ne b", true}, {"a ne a", false}, {"5 ge 5", true}, {"4 ge 5", false},
  {"5 le 5", true}, {"6 le 5", false}, {"a == a", true}, {"3 ugt 2", true}, {"2 ule 2", true},
  {"2 uge 3", false},
  // int64_t and uint64_t limits: the same bits compare differently signed and unsigned.
  {"0xFFFFFFFFFFFFFFFF gt 0", false}, {"0xFFFFFFFFFFFFFFFF ugt 0", true},
  {"18446744073709551615 eq 0xFFFFFFFFFFFFFFFF", true}, {"-1 eq 0xFFFFFFFFFFFFFFFF", true},
  {"-9223372036854775808 lt 9223372036854775807", true}, {"0x8000000000000000 lt 0x7FFFFFFFFFFFFFFF", true},
  {"0x8000000000000000 ugt 0x7FFFFFFFFFFFFFFF", true}, {"9223372036854775807 gt -9223372036854775808", true},
  // Text that reads as a hexadecimal number compares as that number, without /i too.
  {"abc eq ABC", true}, {"xyz eq XYZ", false}, {"/i xyz eq XYZ", true}, {"/i xyz ne XYZ", false},
  {"/s abc eq ABC", false}, {"/i /s abc eq ABC", true}, {"b gt a", true},
  {"efierror(14) eq 0x800000000000000E", true}, {"pierror(1) eq 0xA000000000000001", true},
  {"oemerror(2) eq 0xC000000000000002", true}, {"0x8000000000000007 eq efierror(7)", true},
  // Strictly from left to right: the first or that is TRUE and the first and that is FALSE decide.
  {"a eq a or b eq c and x eq y", true}, {"a eq b and x eq x or c eq c", false}, {"a eq b or c eq c", true},
  {"a eq a and b eq b", true}, {"not a eq b", true}, {"not a eq a", false}, {"/i", false},
  // A value that only begins with a keyword is a value.
  {"nothing eq NOTHING", false}, {"/i nothing eq NOTHING", true}, {"existing eq existing", true},
  {"exist fs0:\\test.nsh", true}, {"not exist fs0:\\none.txt", true}, {"exists(fs0:\\test.nsh)", true},
  {"exist(fs0:\\none.txt)", false}, {"isint(0x1F)", true}, {"isint(1F)", true}, {"isint(-12)", true},
  {"isint(xyz)", false}, {"isint()", false}, {"available(fs0:\\test.nsh)", true}, {"available(none.efi)", false},
  // The driver-model commands are built in: the profiles variable lists Driver1.
  {"profile(Driver1)", true}, {"profile(Driver)", false}, {"profile(driver1)", false},
};

TEST(Level1IfTest, EveryOperator) {
  std::string Script = "@echo -off\n";
  std::string Expected;
  for (size_t Index = 0; Index < std::size(mConditions); ++Index) {
    const std::string Number = std::to_string(Index);
    Script += "if " + std::string(mConditions[Index].Condition) + " then\n echo " + Number + " T\nelse\n echo " +
              Number + " F\nendif\n";
    Expected += Number + (mConditions[Index].Holds ? " T\n" : " F\n");
  }
  SCRATCH_FOLDER Scratch("Level1If");
  const SHELL_RESULT Result = RunShellScript(Scratch, WithCarriageReturns(Script));
  EXPECT_EQ(Result.ExitCode, 0) << Result.Errors;
  EXPECT_EQ(WithoutCarriageReturns(Result.Transcript), Expected) << Result.Serial;
}

// Ctrl-C breaks off a stall that would never end, and stall reports the abort, which ends the
// script.  On the virtual clock the key comes 200 ms into the stall whatever the load of the
// machine; a stall that ignored it would run to its end, with no abort reported.
TEST(Level1StallTest, BreakEndsALongStall) {
  SCRATCH_FOLDER Scratch("Level1Stall");
  std::filesystem::create_directories(Scratch.Path("volume"));
  std::ofstream(Scratch.Path("volume/test.nsh"), std::ios::binary) << "@echo -off\r\nstall 0xFFFFFFFFFFFFFFFF\r\necho never\r\n";
  SHELL_RUN Run;
  Run.Arguments = "Shell.efi -nostartup -noversion -nomap -exit fs0:\\test.nsh";
  Run.Disks = {Scratch.Path("volume")};
  Run.Keys = "{WAIT 200ms}{CTRL-C}";
  const SHELL_RESULT Result = RunShell(Scratch, Run);
  EXPECT_EQ(Result.ExitCode, 0) << Result.Errors;
  EXPECT_EQ(WithoutCarriageReturns(Result.Transcript), Aborted(2)) << Result.Serial;
}

}  // namespace
