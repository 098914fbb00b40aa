// The road of `make run` on a real terminal: Tools/Run.sh makes the disk on its first run and
// starts the Shell in a tmux pane; the user lets startup.nsh run, lists FS0: and leaves with a
// status that the runner hands back.  In an 80x24 and a 120x40 pane the console takes the
// pane's size, so that a screen that scrolls keeps the prompt on the last row, and reset -s
// ends make run with status 0, the transcript holding the whole run.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/TestSupport/ScratchFolder.h"
#include "Platform/TestSupport/TmuxSession.h"

namespace {

TEST(ShellTerminalTest, MakeRunReachesTheShellOnFs0AndExitEndsTheRun) {
  if (!TmuxSession::Available() || system("command -v mkfs.fat mcopy >/dev/null") != 0) {
    GTEST_SKIP() << "tmux, mkfs.fat and mtools are needed";
  }
  SCRATCH_FOLDER Scratch("ShellTerminal");
  TmuxSession Session("shell");
  ASSERT_EQ(Session.Start("ASAN_OPTIONS=detect_leaks=0 " + std::string(RUN_SCRIPT) + " " + Scratch.Folder + " " +
                            HOST_TREE + "; echo status=$?; sleep 60",
                          100, 30),
            0);
  ASSERT_TRUE(Session.WaitFor("seconds to skip startup.nsh")) << Session.Capture();
  Session.Run("send-keys -t echo Space");  // any key but Esc runs startup.nsh at once
  ASSERT_TRUE(Session.WaitFor("FS0:\\>")) << Session.Capture();
  Session.Run("send-keys -t echo ls Enter");
  ASSERT_TRUE(Session.WaitFor("1 File(s)")) << Session.Capture();
  EXPECT_NE(Session.Capture().find("startup.nsh"), std::string::npos);
  // The Shell returns 3 as its status, a warning, which the runner hands on as 64 + 3.
  Session.Run("send-keys -t echo 'exit 3' Enter");
  ASSERT_TRUE(Session.WaitFor("status=67")) << Session.Capture();
}

struct PANE_SIZE {
  int Columns;
  int Rows;
};

class MakeRunTest : public testing::TestWithParam<PANE_SIZE> {};

std::vector<std::string> PaneRows(const std::string &Pane) {
  std::vector<std::string> Rows;
  std::istringstream Lines(Pane);
  for (std::string Line; std::getline(Lines, Line);) {
    Rows.push_back(Line);
  }
  return Rows;
}

TEST_P(MakeRunTest, TheConsoleTakesThePaneAndShutdownEndsTheRun) {
  if (!TmuxSession::Available() || system("command -v mkfs.fat mcopy make >/dev/null") != 0) {
    GTEST_SKIP() << "tmux, make, mkfs.fat and mtools are needed";
  }
  const PANE_SIZE Size = GetParam();
  SCRATCH_FOLDER Scratch("MakeRun");
  TmuxSession Session("makerun");
  ASSERT_EQ(Session.Start("ASAN_OPTIONS=detect_leaks=0 make -s -C " + std::string(UEFI_ROOT) +
                            " run RUN_FOLDER=" + Scratch.Folder + "; echo status=$?; sleep 60",
                          Size.Columns, Size.Rows),
            0);
  ASSERT_TRUE(Session.WaitFor("seconds to skip startup.nsh")) << Session.Capture();
  Session.Run("send-keys -t echo Space");
  ASSERT_TRUE(Session.WaitFor("FS0:\\>")) << Session.Capture();
  // help lists more commands than the pane has rows: the screen scrolls.
  Session.Run("send-keys -t echo help Enter");
  ASSERT_TRUE(Session.WaitFor("\nHelp usage:")) << Session.Capture();
  ASSERT_TRUE(Session.WaitFor("]\nFS0:\\>")) << Session.Capture();
  // tmux leaves out the blanks at the ends of rows.
  const std::vector<std::string> Rows = PaneRows(Session.Capture());
  ASSERT_EQ(Rows.size(), size_t(Size.Rows)) << Session.Capture();
  EXPECT_EQ(Rows.back(), "FS0:\\>") << Session.Capture();
  EXPECT_EQ(Rows[Rows.size() - 2].rfind("Help usage:help [cmd", 0), 0u) << Session.Capture();
  EXPECT_EQ(Rows[Rows.size() - 4].rfind("vol           - ", 0), 0u) << Session.Capture();
  Session.Run("send-keys -t echo 'reset -s' Enter");
  ASSERT_TRUE(Session.WaitFor("status=0")) << Session.Capture();
  // The last screen stays on the terminal, and the transcript holds the whole run.
  EXPECT_NE(Session.Capture().find("FS0:\\> reset -s"), std::string::npos) << Session.Capture();
  std::ifstream In(Scratch.Path("transcript.txt"), std::ios::binary);
  const std::string Transcript((std::istreambuf_iterator<char>(In)), {});
  for (const char *Shown : {"UEFI Interactive Shell v2.2", "FS0:\\> help\n", "alias         - ", "vol           - ",
                            "FS0:\\> reset -s\n"}) {
    EXPECT_NE(Transcript.find(Shown), std::string::npos) << Shown << "\n" << Transcript;
  }
}

INSTANTIATE_TEST_SUITE_P(Panes, MakeRunTest, testing::Values(PANE_SIZE{80, 24}, PANE_SIZE{120, 40}),
                         [](const testing::TestParamInfo<PANE_SIZE> &Info) {
                           return std::to_string(Info.param.Columns) + "x" + std::to_string(Info.param.Rows);
                         });

}  // namespace
