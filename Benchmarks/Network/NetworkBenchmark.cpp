// A ping flood answered by the firmware against the same flood between two Linux namespaces:
//   veth:      `ping -f -c 20000` from one namespace to another over a veth pair;
//   firmware:  the same from the bed's namespace to the echo module, over the link image and
//              the TAP backend, the platform turning as fast as it can (a user of the link
//              polls it in a loop, as a busy driver would).
// Each side reports replies per second; the ratio is the firmware's over the veth's.
// Usage: NetworkBenchmark (as root, with ping; it says so and ends otherwise)
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <string>

#include <Protocol/ManagedNetwork.h>

#include "Platform/Core/Image.h"
#include "Platform/Core/SystemTable.h"
#include "Platform/Network/Network.h"
#include "Platform/TestSupport/NetBed.h"

namespace {

constexpr int kPings = 20000;

double Since(std::chrono::steady_clock::time_point Start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
}

// Replies per second of `ping -f` from Bed to Address, or 0 when not all came back.
double Replies(const std::string &Output, double Seconds) {
  const std::string Wanted = std::to_string(kPings) + " received";
  if (Output.find(Wanted) == std::string::npos) {
    std::fprintf(stderr, "ping: %s\n", Output.c_str());
    return 0;
  }
  return kPings / Seconds;
}

double Veth() {
  NET_BED Near, Far;
  Near.Run({"ip", "link", "add", "veth0", "type", "veth", "peer", "name", "veth1"});
  Near.Run({"ip", "link", "set", "veth1", "netns", Far.Name()});
  Near.Run({"ip", "addr", "add", "10.88.0.1/24", "dev", "veth0"});
  Far.Run({"ip", "addr", "add", "10.88.0.2/24", "dev", "veth1"});
  Near.Run({"ip", "link", "set", "veth0", "up"});
  Far.Run({"ip", "link", "set", "veth1", "up"});
  Near.Run({"ping", "-c", "1", "-W", "2", "10.88.0.2"});
  std::string Output;
  const auto Start = std::chrono::steady_clock::now();
  Near.Run({"ping", "-f", "-q", "-c", std::to_string(kPings), "10.88.0.2"}, &Output);
  return Replies(Output, Since(Start));
}

double Firmware() {
  NET_BED Bed(300);
  Bed.AddTap("tap0", "10.77.0.1/24");
  PLATFORM_CONFIG Config;
  Config.VirtualClock = false;
  PlatformInit(Config);
  EFI_BOOT_SERVICES *Bs = PlatformBootServices();
  NETWORK_INTERFACE_OPTIONS Options;
  Options.MacAddress = {0x02, 0, 0, 0x77, 0, 0x02};
  Options.TapNamespace = Bed.Name();
  Options.TapName = "tap0";
  EFI_HANDLE Nic = NetworkAttachInterface(Options);
  for (const char *Name : {"NetDeferredCall", "NetLink", "NetEcho"}) {
    EFI_HANDLE Image = nullptr;
    PlatformLoadImageFile(std::string(NET_STACK_DIR) + "/" + Name + ".so", &Image);
    Bs->StartImage(Image, nullptr, nullptr);
  }
  Bs->ConnectController(Nic, nullptr, nullptr, TRUE);
  // The user that turns the crank: it receives nothing (an EtherType nobody sends) and polls.
  VOID *Interface = nullptr;
  Bs->HandleProtocol(Nic, const_cast<EFI_GUID *>(&gEfiManagedNetworkServiceBindingProtocolGuid), &Interface);
  auto *Service = static_cast<EFI_SERVICE_BINDING_PROTOCOL *>(Interface);
  EFI_HANDLE Child = nullptr;
  Service->CreateChild(Service, &Child);
  Bs->HandleProtocol(Child, const_cast<EFI_GUID *>(&gEfiManagedNetworkProtocolGuid), &Interface);
  auto *Mnp = static_cast<EFI_MANAGED_NETWORK_PROTOCOL *>(Interface);
  EFI_MANAGED_NETWORK_CONFIG_DATA Crank = {};
  Crank.ProtocolTypeFilter = 0x88B5;
  Crank.EnableUnicastReceive = TRUE;
  Mnp->Configure(Mnp, &Crank);

  double Rate = 0;
  for (const bool Measured : {false, true}) {
    // A first round of one ping learns the neighbour.
    const std::string Count = Measured ? std::to_string(kPings) : "1";
    const auto Start = std::chrono::steady_clock::now();
    const pid_t Ping = Bed.StartPeer({"ping", "-f", "-q", "-c", Count, "-W", "2", "10.77.0.9"}, "ping.out");
    int Status = 0;
    while (!Bed.Ended(Ping, &Status)) {
      Mnp->Poll(Mnp);
    }
    const double Seconds = Since(Start);
    if (Measured) {
      std::string Output;
      Bed.Run({"cat", Bed.Scratch.Path("ping.out")}, &Output);
      Rate = Replies(Output, Seconds);
    }
  }
  Mnp->Configure(Mnp, nullptr);
  NetworkShutdown();
  PlatformShutdown();
  return Rate;
}

}  // namespace

int main() {
  const std::string Missing = NetBedMissing({"ping"});
  if (!Missing.empty()) {
    std::printf("NetworkBenchmark: skipped, the bed needs %s\n", Missing.c_str());
    return 0;
  }
  const double Linux = Veth();
  const double Ours = Firmware();
  std::printf("ping -f -c %d: veth %.0f replies/s, firmware over the TAP %.0f replies/s, ratio %.2f (goal 0.25)\n",
              kPings, Linux, Ours, Linux > 0 ? Ours / Linux : 0.0);
  return Ours > 0 && Linux > 0 ? 0 : 1;
}
