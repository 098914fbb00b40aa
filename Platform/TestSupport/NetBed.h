// A network namespace of the test's own, where the firmware's adapters meet real Linux peers:
//
//   NET_BED_REQUIRE("dnsmasq");             // skips (fails under CI=true) when the bed cannot be made
//   NET_BED Bed;                            // namespace "uefinet-<pid>-<n>", lo up
//   Bed.AddTap("tap0", "10.77.0.1/24");     // a TAP device with Linux's address, up
//   pid_t Server = Bed.StartPeer({"dnsmasq", "--no-daemon", ...}, "dnsmasq.out");
//   std::string Neighbours;
//   Bed.Run({"ip", "neigh"}, &Neighbours);
//
// The runner (or an in-process test) opens the TAP inside the namespace and stays outside it,
// so traffic never leaves the namespace.  Peers are started through `ip netns exec`, kept by
// pid and stopped by that pid: SIGTERM, then SIGKILL after 2 s.  The destructor stops every
// peer and deletes the namespace with its devices, also when the test failed; namespaces of
// test processes that died are removed by the next bed.  A bed that outlives its time limit
// cleans up the same way and ends the process.
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ScratchFolder.h"

// What the bed lacks on this machine ("" when nothing): root, /dev/net/tun, ip, and Tools.
std::string NetBedMissing(const std::vector<std::string> &Tools = {});

// Skips the test when the bed cannot be made, or fails it under CI=true, where every tool must
// be there.
#define NET_BED_REQUIRE(...)                                          \
  do {                                                                \
    const std::string NetBedWhy = NetBedMissing({__VA_ARGS__});       \
    if (!NetBedWhy.empty()) {                                         \
      if (NetBedUnderCi()) {                                          \
        FAIL() << "the network test bed needs " << NetBedWhy;         \
      }                                                               \
      GTEST_SKIP() << "the network test bed needs " << NetBedWhy;     \
    }                                                                 \
  } while (0)

bool NetBedUnderCi();

class NET_BED {
 public:
  // TimeLimitSeconds: after that the bed cleans up and ends the test process with status 124.
  explicit NET_BED(unsigned TimeLimitSeconds = 120);
  ~NET_BED();
  NET_BED(const NET_BED &) = delete;
  NET_BED &operator=(const NET_BED &) = delete;

  const std::string &Name() const { return mName; }
  // Scratch.Path(File) for peers' logs, captures and leases.
  SCRATCH_FOLDER Scratch{"netbed"};

  // A TAP device in the namespace, up, with Address ("10.77.0.1/24") unless it is empty.
  bool AddTap(const std::string &Tap, const std::string &Address);
  // Starts Argv in the namespace with its output in Scratch.Path(LogFile); -1 on failure.
  pid_t StartPeer(const std::vector<std::string> &Argv, const std::string &LogFile);
  // SIGTERM, then SIGKILL after 2 s; returns the peer's wait status.
  int StopPeer(pid_t Peer);
  // Whether the peer has ended (its wait status in *Status); it is then no longer the bed's.
  bool Ended(pid_t Peer, int *Status);
  // dnsmasq serving DHCP on Tap for the bed's network 10.77.0.0/24 (Tap holds 10.77.0.1):
  // addresses 10.77.0.100 to 150 for an hour, router 10.77.0.1, DNS server 10.77.0.53; the
  // leases in Scratch.Path("leases"), its log in Scratch.Path("dnsmasq.log").  Returns once
  // it serves (or -1).
  pid_t StartDhcpServer(const std::string &Tap);
  // Runs Argv in the namespace to its end; its wait status, with its output (and its errors,
  // unless OutputOnly) in *Output.
  int Run(const std::vector<std::string> &Argv, std::string *Output = nullptr, bool OutputOnly = false);

 private:
  void CleanUp();

  std::string mName;
  std::vector<pid_t> mPeers;
  std::mutex mLock;
  std::condition_variable mDone;
  bool mFinished = false;
  std::thread mWatchdog;
};
