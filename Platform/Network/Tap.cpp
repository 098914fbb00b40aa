// The TAP backend: a TAP device in a network namespace of its own, so that the Linux IP stack
// is the peer on the wire.  The device is opened inside the namespace (setns there and back),
// so that the platform itself stays in the namespace it was started in.  Arriving frames are
// read at the platform's safe points.
#include "NetworkInterface.h"

#include "Platform/Core/Event.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// Frames taken in one poll, so that a flood cannot starve the rest of the platform.
constexpr int kFramesPerPoll = 64;
constexpr size_t kLargestFrame = 1522 + 4;

void TapPoll(void *Context) {
  auto *Nic = static_cast<NETWORK_INTERFACE *>(Context);
  for (int Index = 0; Index < kFramesPerPoll && Nic->TapFd >= 0; Index++) {
    std::vector<UINT8> Frame(kLargestFrame);
    const ssize_t Size = read(Nic->TapFd, Frame.data(), Frame.size());
    if (Size <= 0) {
      return;
    }
    Frame.resize(static_cast<size_t>(Size));
    WireArrive(Nic, std::move(Frame));
  }
}

struct FD {
  int Value = -1;
  ~FD() {
    if (Value >= 0) {
      close(Value);
    }
  }
};

}  // namespace

int TapOpen(const std::string &Namespace, const std::string &Name, std::string *Error) {
  auto Fail = [&](const std::string &What) {
    *Error = What + ": " + std::strerror(errno);
    return -1;
  };
  if (Name.size() >= IFNAMSIZ) {
    errno = ENAMETOOLONG;
    return Fail("TAP name " + Name);
  }
  FD Home, There;
  Home.Value = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
  if (Home.Value < 0) {
    return Fail("/proc/self/ns/net");
  }
  const std::string Path = "/run/netns/" + Namespace;
  There.Value = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (There.Value < 0) {
    return Fail(Path);
  }
  if (setns(There.Value, CLONE_NEWNET) != 0) {
    return Fail("setns " + Path);
  }
  int Tap = open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
  const int OpenErrno = errno;
  ifreq Request;
  std::memset(&Request, 0, sizeof(Request));
  Request.ifr_flags = IFF_TAP | IFF_NO_PI;
  std::memcpy(Request.ifr_name, Name.c_str(), Name.size());
  std::string Failure;
  if (Tap < 0) {
    errno = OpenErrno;
    Failure = "/dev/net/tun";
  } else if (ioctl(Tap, TUNSETIFF, &Request) != 0) {
    Failure = "TUNSETIFF " + Name;
  }
  const int FailureErrno = errno;
  // Back home whatever happened: the platform never runs inside the test's namespace.
  if (setns(Home.Value, CLONE_NEWNET) != 0) {
    if (Tap >= 0) {
      close(Tap);
    }
    return Fail("setns back");
  }
  if (!Failure.empty()) {
    if (Tap >= 0) {
      close(Tap);
    }
    errno = FailureErrno;
    return Fail(Failure);
  }
  return Tap;
}

EFI_STATUS TapAttach(NETWORK_INTERFACE *Nic, const NETWORK_INTERFACE_OPTIONS &Options) {
  std::string Error;
  Nic->TapFd = TapOpen(Options.TapNamespace, Options.TapName, &Error);
  if (Nic->TapFd < 0) {
    std::fprintf(stderr, "Network: %s\n", Error.c_str());
    return EFI_DEVICE_ERROR;
  }
  PlatformRegisterPoller(TapPoll, Nic, true);
  return EFI_SUCCESS;
}

void TapClose(NETWORK_INTERFACE *Nic) {
  if (Nic->TapFd < 0) {
    return;
  }
  PlatformUnregisterPoller(TapPoll, Nic);
  close(Nic->TapFd);
  Nic->TapFd = -1;
}
