// A tmux server of its own for a terminal test: one session "echo" runs a command in a pane
// of a given size; keys go in with send-keys or paste-buffer and the pane is read back as text.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

class TmuxSession {
 public:
  explicit TmuxSession(const std::string &Name) : Socket(Name + "-" + std::to_string(getpid())) {}
  ~TmuxSession() { Run("kill-server"); }

  static bool Available() { return system("command -v tmux >/dev/null 2>&1") == 0; }

  int Run(const std::string &Arguments) {
    std::string Command = "tmux -L " + Socket + " " + Arguments + " >/dev/null 2>&1";
    return system(Command.c_str());
  }
  // Starts Command (a shell command line without single quotes) in a Columns x Rows pane.
  int Start(const std::string &Command, int Columns = 100, int Rows = 30) {
    return Run("new-session -d -s echo -x " + std::to_string(Columns) + " -y " + std::to_string(Rows) + " '" +
               Command + "'");
  }
  // Pastes Text as a terminal paste does: all of it at once.
  int Paste(const std::string &Text) {
    return Run("set-buffer -b paste '" + Text + "'") | Run("paste-buffer -b paste -t echo");
  }
  std::string Capture(const std::string &Options = "") {
    std::string Command = "tmux -L " + Socket + " capture-pane -p " + Options + " -t echo 2>/dev/null";
    FILE *Pipe = popen(Command.c_str(), "r");
    if (Pipe == nullptr) {
      return std::string();
    }
    std::string Text;
    char Buffer[4096];
    size_t Count;
    while ((Count = fread(Buffer, 1, sizeof(Buffer), Pipe)) > 0) {
      Text.append(Buffer, Count);
    }
    pclose(Pipe);
    return Text;
  }
  // Waits up to ten seconds for Text to appear in the pane.
  bool WaitFor(const std::string &Text) {
    for (int Turn = 0; Turn < 200; Turn++) {
      if (Capture().find(Text) != std::string::npos) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

 private:
  std::string Socket;
};
