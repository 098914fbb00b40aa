/*
 * Runs an emulator as a child process with pipes on its standard streams and gathers what it
 * prints into one growing string. Start must come first: it sets the process id and the two pipe
 * ends that the rest uses. WaitFor searches the string and calls Read for more until the text or
 * the deadline comes, while Type writes to the other pipe. Stop ends the child but keeps the
 * gathered output.
 */
#include "QemuSession.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

bool QemuSession::Start(const std::vector<std::string> &Arguments) {
  signal(SIGPIPE, SIG_IGN);  // typing after the emulator has ended fails, it does not kill the test
  int ToQemu[2];
  int FromQemu[2];
  if (pipe(ToQemu) != 0) {
    return false;
  }
  if (pipe(FromQemu) != 0) {
    close(ToQemu[0]);
    close(ToQemu[1]);
    return false;
  }
  std::vector<char *> Argv;
  for (const std::string &Argument : Arguments) {
    Argv.push_back(const_cast<char *>(Argument.c_str()));
  }
  Argv.push_back(nullptr);
  mPid = fork();
  if (mPid == 0) {
    dup2(ToQemu[0], STDIN_FILENO);
    dup2(FromQemu[1], STDOUT_FILENO);
    dup2(FromQemu[1], STDERR_FILENO);
    close(ToQemu[0]);
    close(ToQemu[1]);
    close(FromQemu[0]);
    close(FromQemu[1]);
    execvp(Argv[0], Argv.data());
    // execvp returns only on failure. Start still returns true in the parent, and WaitFor then
    // sees the console close.
    _exit(127);
  }
  close(ToQemu[0]);
  // With this copy of the write end left open, Read would never see the end of the output.
  close(FromQemu[1]);
  mInput = ToQemu[1];
  mConsole = FromQemu[0];
  return mPid > 0;
}

bool QemuSession::Read(int Milliseconds) {
  pollfd Console = {mConsole, POLLIN, 0};
  if (poll(&Console, 1, Milliseconds) <= 0) {
    return true;
  }
  char Buffer[4096];
  const ssize_t Count = read(mConsole, Buffer, sizeof(Buffer));
  if (Count <= 0) {
    return false;
  }
  mOutput.append(Buffer, static_cast<size_t>(Count));
  return true;
}

size_t QemuSession::WaitFor(const std::string &Text, int Seconds, size_t From) {
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(Seconds);
  while (true) {
    if (const size_t Found = mOutput.find(Text, From); Found != std::string::npos) {
      // A text of 3 bytes found at 10 gives 13; passed as From, that keeps the next search off the
      // same match.
      return Found + Text.size();
    }
    const auto Left =
      std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now()).count();
    if (mConsole < 0 || Left <= 0 || !Read(static_cast<int>(Left))) {
      return std::string::npos;
    }
  }
}

void QemuSession::Type(const std::string &Text) {
  if (mInput >= 0) {
    (void)!write(mInput, Text.data(), Text.size());
  }
}

void QemuSession::Stop() {
  if (mPid > 0) {
    kill(mPid, SIGKILL);
    waitpid(mPid, nullptr, 0);
    mPid = -1;
  }
  for (int *Fd : {&mInput, &mConsole}) {
    if (*Fd >= 0) {
      close(*Fd);
      *Fd = -1;
    }
  }
}
