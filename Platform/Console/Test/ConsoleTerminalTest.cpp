// The terminal back end for real: TerminalEcho runs in a tmux pane, keys are sent with
// tmux send-keys, and the pane must show the scan codes they make and the console's grid.
#include <gtest/gtest.h>

#include <stdio.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Core/PlatformLib.h"
#include "Platform/TestSupport/TmuxSession.h"

namespace {

std::vector<std::string> Lines(const std::string &Text) {
  std::vector<std::string> Result;
  std::istringstream In(Text);
  for (std::string Line; std::getline(In, Line);) {
    Line.erase(Line.find_last_not_of(' ') + 1);
    Result.push_back(Line);
  }
  return Result;
}

TEST(ConsoleTerminal, KeysAndScreenThroughTmux) {
  if (!TmuxSession::Available()) {
    GTEST_SKIP() << "tmux is not installed";
  }
  std::string Screen = ::testing::TempDir() + "/terminal-echo-screen.txt";
  remove(Screen.c_str());
  TmuxSession Session("console");
  std::string Modes = ::testing::TempDir() + "/terminal-echo-stty.txt";
  remove(Modes.c_str());
  // After the program the shell records the terminal's modes, to show they came back.
  std::string Command = "ASAN_OPTIONS=detect_leaks=0 " + std::string(TERMINAL_ECHO) + " " + Screen + "; stty -a > " +
                        Modes + "; echo finished; sleep 60";
  ASSERT_EQ(Session.Start(Command), 0);
  ASSERT_TRUE(Session.WaitFor("ready")) << Session.Capture();

  // Each key on its own, so that a lone ESC byte cannot join the next one.
  for (const char *Key : {"Up", "F1", "Home", "NPage", "C-c", "a"}) {
    ASSERT_EQ(Session.Run(std::string("send-keys -t echo ") + Key), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(Session.WaitFor("char=0061")) << Session.Capture();
  std::vector<std::string> Pane = Lines(Session.Capture());
  std::vector<std::string> Expected = {
    "ready",
    "key scan=0001 char=0000 shift=80000000",
    "key scan=000B char=0000 shift=80000000",
    "key scan=0005 char=0000 shift=80000000",
    "key scan=000A char=0000 shift=80000000",
    "notify ctrl-c",
    "key scan=0000 char=0063 shift=80000008",
    "key scan=0000 char=0061 shift=80000000",
  };
  ASSERT_GE(Pane.size(), Expected.size());
  for (size_t Index = 0; Index < Expected.size(); Index++) {
    EXPECT_EQ(Pane[Index], Expected[Index]) << "row " << Index;
  }
  // The attribute reached the terminal too: "ready" is bright yellow on blue.
  std::string Coloured = Session.Capture("-e");
  EXPECT_NE(Coloured.find("ready"), std::string::npos);
  EXPECT_TRUE(Coloured.find("93") != std::string::npos && Coloured.find("44") != std::string::npos) << Coloured;

  // A paste far longer than the key buffer arrives whole and in order.
  std::string Pasted;
  while (Pasted.size() < 200) {
    Pasted += "abcdefghijklmnoprstuvwxyz0123456789";  // no 'q': that ends the program
  }
  Pasted.resize(200);
  ASSERT_EQ(Session.Run("send-keys -t echo Enter"), 0);  // the line so far ends
  ASSERT_TRUE(Session.WaitFor("line length=2 ")) << Session.Capture();
  ASSERT_EQ(Session.Paste(Pasted), 0);
  ASSERT_EQ(Session.Run("send-keys -t echo Enter"), 0);
  const std::u16string Wide(Pasted.begin(), Pasted.end());
  char Summary[64];
  snprintf(Summary, sizeof(Summary), "line length=200 crc=%08X",
           PlatformCrc32(Wide.data(), Wide.size() * sizeof(char16_t)));
  EXPECT_TRUE(Session.WaitFor(Summary)) << Summary << "\n" << Session.Capture();

  // The pane shows what the grid holds, row for row.
  ASSERT_EQ(Session.Run("send-keys -t echo q"), 0);
  ASSERT_TRUE(Session.WaitFor("bye")) << Session.Capture();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  Pane = Lines(Session.Capture());
  std::ifstream In(Screen);
  std::stringstream Grid;
  Grid << In.rdbuf();
  std::vector<std::string> Rows = Lines(Grid.str());
  ASSERT_EQ(Rows.size(), 25u);
  for (size_t Row = 0; Row < Rows.size(); Row++) {
    EXPECT_EQ(Row < Pane.size() ? Pane[Row] : std::string(), Rows[Row]) << "row " << Row;
  }

  // The next key ends the program, and the terminal is given back as it was.
  ASSERT_EQ(Session.Run("send-keys -t echo Enter"), 0);
  ASSERT_TRUE(Session.WaitFor("finished")) << Session.Capture();
  std::ifstream SttyFile(Modes);
  std::stringstream Stty;
  Stty << SttyFile.rdbuf();
  EXPECT_NE(Stty.str().find(" icanon"), std::string::npos) << Stty.str();
  EXPECT_NE(Stty.str().find(" echo "), std::string::npos) << Stty.str();
  EXPECT_EQ(Session.Capture().find("ready"), std::string::npos);  // the alternate screen is gone
}

}  // namespace
