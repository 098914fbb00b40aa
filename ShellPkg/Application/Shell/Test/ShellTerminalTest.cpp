// The road of `make run`, once, on a real terminal: Tools/Run.sh makes the disk on its first
// run and starts the Shell in a tmux pane; the user lets startup.nsh run, lists FS0: and
// leaves with a status that the runner hands back.
#include <gtest/gtest.h>

#include <string>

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

}  // namespace
