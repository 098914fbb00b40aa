// One run of qemu-system-aarch64 with its serial console on a pipe: the test reads what the
// board prints, waits for a text, and types.  The run is killed when the session ends.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class QemuSession {
 public:
  QemuSession() = default;
  ~QemuSession() { Stop(); }
  QemuSession(const QemuSession &) = delete;
  QemuSession &operator=(const QemuSession &) = delete;

  // Starts the emulator with Arguments (the program's name first); false when it cannot start.
  bool Start(const std::vector<std::string> &Arguments);
  // Reads the console until Text appears after From (a position in Output()) or Seconds pass or
  // the emulator ends; the position just after Text, or npos.
  size_t WaitFor(const std::string &Text, int Seconds, size_t From = 0);
  void Type(const std::string &Text);
  // Kills the emulator (when still running) and waits for it.
  void Stop();
  const std::string &Output() const { return mOutput; }

 private:
  // Appends what arrives within Milliseconds; false once the console is closed.
  bool Read(int Milliseconds);

  pid_t mPid = -1;
  int mInput = -1;
  int mConsole = -1;
  std::string mOutput;
};
