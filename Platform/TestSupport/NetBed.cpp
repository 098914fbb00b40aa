// The network namespace test bed.
#include "NetBed.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A process id must follow the prefix directly, as in "uefinet-4242-0": RemoveStale reads it from
// there.
constexpr const char *kPrefix = "uefinet-";

// Numbers the beds of one process, so that several can exist at once under different names.
std::atomic<unsigned> mBeds{0};

bool OnPath(const std::string &Tool) {
  const char *Path = std::getenv("PATH");
  std::string Dirs = Path != nullptr ? Path : "/usr/bin:/bin";
  Dirs += ":/usr/sbin:/sbin";
  size_t Start = 0;
  while (Start <= Dirs.size()) {
    const size_t End = Dirs.find(':', Start);
    const std::string Dir = Dirs.substr(Start, End == std::string::npos ? std::string::npos : End - Start);
    if (!Dir.empty() && access((Dir + "/" + Tool).c_str(), X_OK) == 0) {
      return true;
    }
    if (End == std::string::npos) {
      break;
    }
    Start = End + 1;
  }
  return false;
}

// Forks Argv with standard input from /dev/null, its output into OutputFd and its errors into
// ErrorFd (-1: /dev/null; -2: with the output).
pid_t Spawn(const std::vector<std::string> &Argv, int OutputFd, int ErrorFd = -2) {
  // The pointers borrow Argv's strings. The array is built before the fork, so the child need not
  // allocate for it.
  std::vector<char *> Args;
  for (const std::string &Arg : Argv) {
    Args.push_back(const_cast<char *>(Arg.c_str()));
  }
  Args.push_back(nullptr);
  const pid_t Child = fork();
  if (Child != 0) {
    return Child;
  }
  const int Null = open("/dev/null", O_RDWR);
  dup2(Null, 0);
  dup2(OutputFd >= 0 ? OutputFd : Null, 1);
  // With -2 the errors join the output, or go to /dev/null when there is no OutputFd, as in Quiet.
  dup2(ErrorFd >= 0 ? ErrorFd : ErrorFd == -2 && OutputFd >= 0 ? OutputFd : Null, 2);
  setpgid(0, 0);  // its own group, so that a stop reaches what `ip netns exec` starts
  execvp(Args[0], Args.data());
  // Reached only when execvp fails. _exit leaves the parent's exit handlers and copied stdio
  // buffers alone; 127 is the shell's status for a command not found.
  _exit(127);
}

int Wait(pid_t Child) {
  int Status = 0;
  while (waitpid(Child, &Status, 0) < 0 && errno == EINTR) {
  }
  return Status;
}

int Quiet(const std::vector<std::string> &Argv) {
  return Wait(Spawn(Argv, -1));
}

// Runs Argv to its end with its output in *Output (its errors too, unless OutputOnly); its
// wait status.
int Capture(const std::vector<std::string> &Argv, std::string *Output, bool OutputOnly = false) {
  int Pipe[2];
  // Close-on-exec keeps the pipe's own descriptors out of started programs; the copies dup2 makes
  // do not inherit the flag.
  if (pipe2(Pipe, O_CLOEXEC) != 0) {
    return -1;
  }
  const pid_t Child = Spawn(Argv, Pipe[1], OutputOnly ? -1 : -2);
  // While this write end is open, the read below would never meet the end of the output.
  close(Pipe[1]);
  std::string Text;
  char Buffer[4096];
  // The pipe is drained before the wait: a child blocked on a full pipe would never exit.
  for (;;) {
    const ssize_t Size = read(Pipe[0], Buffer, sizeof(Buffer));
    if (Size > 0) {
      Text.append(Buffer, static_cast<size_t>(Size));
    } else if (Size == 0 || errno != EINTR) {
      break;
    }
  }
  close(Pipe[0]);
  if (Output != nullptr) {
    *Output = Text;
  }
  return Wait(Child);
}

// Ends whatever still runs in the namespace, then deletes it.
void DeleteNamespace(const std::string &Name) {
  std::string Pids;
  Capture({"ip", "netns", "pids", Name}, &Pids);
  // strtol skips the line breaks between pids. Text with no number next, such as an error message
  // or the last line break, ends the loop.
  for (const char *At = Pids.c_str(); *At != 0;) {
    char *End = nullptr;
    const long Pid = std::strtol(At, &End, 10);
    if (End == At) {
      break;
    }
    // Zero or a negative number would make kill signal a whole process group.
    if (Pid > 0) {
      kill(static_cast<pid_t>(Pid), SIGKILL);
    }
    At = End;
  }
  Quiet({"ip", "netns", "del", Name});
}

// Namespaces of beds whose process is gone.
void RemoveStale() {
  DIR *Dir = opendir("/run/netns");
  if (Dir == nullptr) {
    return;
  }
  // Names are gathered first, so that the folder does not change while it is being read.
  std::vector<std::string> Stale;
  while (dirent *Entry = readdir(Dir)) {
    const std::string Name = Entry->d_name;
    if (Name.rfind(kPrefix, 0) != 0) {
      continue;
    }
    const long Pid = std::strtol(Name.c_str() + std::strlen(kPrefix), nullptr, 10);
    // Signal 0 only probes. ESRCH alone proves the owner gone; a refusal for lack of permission
    // means that it lives.
    if (Pid > 0 && kill(static_cast<pid_t>(Pid), 0) != 0 && errno == ESRCH) {
      Stale.push_back(Name);
    }
  }
  closedir(Dir);
  for (const std::string &Name : Stale) {
    DeleteNamespace(Name);
  }
}

}  // namespace

bool NetBedUnderCi() {
  const char *Ci = std::getenv("CI");
  return Ci != nullptr && std::strcmp(Ci, "true") == 0;
}

// The names are joined for a message, for example "root, dnsmasq".
std::string NetBedMissing(const std::vector<std::string> &Tools) {
  std::string Missing;
  auto Add = [&](const std::string &What) { Missing += (Missing.empty() ? "" : ", ") + What; };
  if (geteuid() != 0) {
    Add("root");
  }
  if (access("/dev/net/tun", R_OK | W_OK) != 0) {
    Add("/dev/net/tun");
  }
  std::vector<std::string> All = {"ip"};
  All.insert(All.end(), Tools.begin(), Tools.end());
  for (const std::string &Tool : All) {
    if (!OnPath(Tool)) {
      Add(Tool);
    }
  }
  return Missing;
}

NET_BED::NET_BED(unsigned TimeLimitSeconds) {
  RemoveStale();
  mName = kPrefix + std::to_string(getpid()) + "-" + std::to_string(mBeds++);
  // RemoveStale spares a namespace whose pid is alive, so one left by an earlier process with this
  // same pid has to go here.
  DeleteNamespace(mName);
  EXPECT_EQ(Quiet({"ip", "netns", "add", mName}), 0) << "ip netns add " << mName;
  EXPECT_EQ(Run({"ip", "link", "set", "lo", "up"}), 0);
  mWatchdog = std::thread([this, TimeLimitSeconds] {
    std::unique_lock<std::mutex> Guard(mLock);
    // The predicate covers false wake-ups, and a bed finished before the wait began.
    if (!mDone.wait_for(Guard, std::chrono::seconds(TimeLimitSeconds), [this] { return mFinished; })) {
      std::fprintf(stderr, "NET_BED: %s outlived its %u s; cleaning up\n", mName.c_str(), TimeLimitSeconds);
      // mLock is still held, so a destructor starting now blocks until _exit and cannot clean up
      // at the same time.
      CleanUp();
      _exit(124);
    }
  });
}

NET_BED::~NET_BED() {
  {
    std::lock_guard<std::mutex> Guard(mLock);
    mFinished = true;
  }
  mDone.notify_all();
  // Joined before CleanUp, so that the watchdog is no longer there to touch mPeers.
  mWatchdog.join();
  CleanUp();
}

void NET_BED::CleanUp() {
  // StopPeer takes the pid off the list, which is what ends this loop; the peer started last is
  // stopped first.
  while (!mPeers.empty()) {
    StopPeer(mPeers.back());
  }
  DeleteNamespace(mName);
}

bool NET_BED::AddTap(const std::string &Tap, const std::string &Address) {
  bool Made = Run({"ip", "tuntap", "add", "dev", Tap, "mode", "tap"}) == 0;
  if (Made && !Address.empty()) {
    Made = Run({"ip", "addr", "add", Address, "dev", Tap}) == 0;
  }
  return Made && Run({"ip", "link", "set", Tap, "up"}) == 0;
}

pid_t NET_BED::StartPeer(const std::vector<std::string> &Argv, const std::string &LogFile) {
  std::vector<std::string> Command = {"ip", "netns", "exec", mName};
  Command.insert(Command.end(), Argv.begin(), Argv.end());
  const int Log = open(Scratch.Path(LogFile).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (Log < 0) {
    return -1;
  }
  const pid_t Peer = Spawn(Command, Log);
  // The peer has its own copy of the descriptor.
  close(Log);
  if (Peer > 0) {
    mPeers.push_back(Peer);
  }
  return Peer;
}

int NET_BED::StopPeer(pid_t Peer) {
  for (size_t Index = 0; Index < mPeers.size(); Index++) {
    if (mPeers[Index] == Peer) {
      mPeers.erase(mPeers.begin() + static_cast<long>(Index));
      break;
    }
  }
  // The negative pid addresses the process group that Spawn made, so the peer's own children get
  // the signal too.
  kill(-Peer, SIGTERM);
  int Status = 0;
  // 200 ticks of 10 ms make the 2 s of grace. ECHILD means that the peer was already reaped, and
  // Status stays 0.
  for (int Tick = 0; Tick < 200; Tick++) {
    const pid_t Done = waitpid(Peer, &Status, WNOHANG);
    if (Done == Peer || (Done < 0 && errno == ECHILD)) {
      return Status;
    }
    usleep(10000);
  }
  kill(-Peer, SIGKILL);
  return Wait(Peer);
}

pid_t NET_BED::StartDhcpServer(const std::string &Tap) {
  const std::string Log = Scratch.Path("dnsmasq.log");
  const pid_t Server =
    StartPeer({"dnsmasq", "--no-daemon", "--conf-file=/dev/null", "--user=root", "--port=0", "--interface=" + Tap,
               "--bind-interfaces", "--dhcp-range=10.77.0.100,10.77.0.150,255.255.255.0,1h",
               "--dhcp-option=3,10.77.0.1", "--dhcp-option=6,10.77.0.53", "--dhcp-leasefile=" + Scratch.Path("leases"),
               "--log-dhcp", "--log-facility=" + Log},
              "dnsmasq.out");
  // Waits up to 5 s (500 ticks of 10 ms) for the log to show the DHCP range, rereading it whole
  // each time; a log not yet there reads as empty. After a timeout the server stays in mPeers for
  // CleanUp to stop.
  for (int Tick = 0; Server > 0 && Tick < 500; Tick++) {
    std::ifstream File(Log);
    const std::string Text((std::istreambuf_iterator<char>(File)), std::istreambuf_iterator<char>());
    if (Text.find("DHCP, IP range") != std::string::npos) {
      return Server;
    }
    usleep(10000);
  }
  return -1;
}

bool NET_BED::Ended(pid_t Peer, int *Status) {
  // WNOHANG gives 0 while the peer runs, so the answer is then false.
  if (waitpid(Peer, Status, WNOHANG) != Peer) {
    return false;
  }
  for (size_t Index = 0; Index < mPeers.size(); Index++) {
    if (mPeers[Index] == Peer) {
      // Once reaped, the pid may be reused, and a later StopPeer from CleanUp would signal a
      // stranger.
      mPeers.erase(mPeers.begin() + static_cast<long>(Index));
      break;
    }
  }
  return true;
}

int NET_BED::Run(const std::vector<std::string> &Argv, std::string *Output, bool OutputOnly) {
  std::vector<std::string> Command = {"ip", "netns", "exec", mName};
  Command.insert(Command.end(), Argv.begin(), Argv.end());
  return Capture(Command, Output, OutputOnly);
}
