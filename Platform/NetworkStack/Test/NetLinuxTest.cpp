// The network stack against the Linux IP stack: an adapter on a TAP device in a namespace of
// the test's own, with arping, ip, tcpdump and tshark as the peers.  The platform runs on the
// host's clock here, and the test turns its crank while a peer works.
#include "NetStackFixture.h"

#include <Protocol/Arp.h>
#include <Protocol/Dhcp4.h>
#include <Protocol/VlanConfig.h>

#include "Platform/TestSupport/HostTool.h"
#include "Platform/TestSupport/NetBed.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>

namespace {

// Runs the stack against a real Linux kernel and judges it both through the firmware's protocols
// and by what Linux tools print or capture. Peers run as separate processes, and Stall is what
// lets the platform's timers and TAP poller work meanwhile, so the fixture's tests start a peer,
// crank until it ends and then read its output from the scratch directory. A capture has to begin
// before the traffic and be stopped before its file is read. The runner test and the test of the
// bed stand apart from the fixture and manage their own processes.
constexpr MAC kNicMac = {0x02, 0x00, 0x00, 0x77, 0x00, 0x02};
// Must spell the same address as kNicMac, in the lower-case form that the tools print.
constexpr const char *kNicMacText = "02:00:00:77:00:02";
constexpr UINT8 kStation[4] = {10, 77, 0, 2};

// A file that does not exist gives an empty string, so the polling loops can start before a peer
// has written anything.
std::string ReadFile(const std::string &Path) {
  std::ifstream File(Path);
  std::stringstream Text;
  Text << File.rdbuf();
  return Text.str();
}

class NetLinuxTest : public NetStackTest {
 protected:
  void SetUp() override {
    NetStackTest::SetUp();
    NET_BED_REQUIRE("arping", "tcpdump", "tshark", "dnsmasq", "ping");
    // The base set-up has already booted a platform. It is shut down and booted again with the
    // host's clock, because the peers measure real time.
    PlatformShutdown();
    PLATFORM_CONFIG Config;
    Config.VirtualClock = false;
    Boot(Config);
    Bed = std::make_unique<NET_BED>();
    // The TAP has to exist in the namespace before Attach opens it by name.
    ASSERT_TRUE(Bed->AddTap("tap0", "10.77.0.1/24"));
    LoadStack({"NetDeferredCall", "NetLink", "NetArp", "NetDhcp4"});
    NETWORK_INTERFACE_OPTIONS Options;
    Options.MacAddress = kNicMac;
    Options.TapNamespace = Bed->Name();
    Options.TapName = "tap0";
    Nic = Attach(Options);
    ASSERT_NE(Nic, nullptr);
    Connect(Nic);
  }

  void TearDown() override {
    // The platform goes first, so the adapter has let go of the TAP before the bed removes it.
    NetStackTest::TearDown();
    Bed.reset();
  }

  // Lets the platform run (timers, the TAP poller) until the peer ends; its wait status.
  int Crank(pid_t Peer, int Seconds = 20) {
    int Status = -1;
    // A tick stalls 10 ms, so the default 20 seconds are 2000 ticks. On a timeout the peer is
    // stopped and the test marked as failed.
    for (int Tick = 0; Tick < Seconds * 100; Tick++) {
      if (Bed->Ended(Peer, &Status)) {
        return Status;
      }
      Bs->Stall(10000);
    }
    Bed->StopPeer(Peer);
    ADD_FAILURE() << "the peer did not end";
    return Status;
  }

  void CrankFor(int Milliseconds) {
    // Time goes in steps of 10 ms and a remainder is dropped: 95 would run 9 steps, 90 ms.
    for (int Tick = 0; Tick < Milliseconds / 10; Tick++) {
      Bs->Stall(10000);
    }
  }

  // tcpdump on the TAP, writing Scratch/tap.pcap frame by frame (immediate mode: a frame does
  // not wait in the kernel's capture buffer, where a stop would lose it); returns once the
  // capture has begun.
  pid_t StartCapture() {
    const pid_t Capture = Bed->StartPeer(
      {"tcpdump", "-i", "tap0", "--immediate-mode", "-U", "-w", Bed->Scratch.Path("tap.pcap")}, "tcpdump.out");
    // Waits up to 500 × 10 ms = 5 s for tcpdump's own message. It sleeps with usleep rather than
    // Stall, so the platform is not being cranked before the capture is ready.
    for (int Tick = 0; Tick < 500 && ReadFile(Bed->Scratch.Path("tcpdump.out")).find("listening") == std::string::npos;
         Tick++) {
      usleep(10000);
    }
    return Capture;
  }

  // tshark's fields of the captured frames that match Filter, one line per frame.
  std::vector<std::string> Captured(const std::string &Filter, const std::vector<std::string> &Fields) {
    std::vector<std::string> Command = {"tshark", "-r", Bed->Scratch.Path("tap.pcap"), "-Y", Filter, "-T", "fields"};
    for (const std::string &Field : Fields) {
      // The order of Fields is the order of the columns, which tshark separates with tabs.
      Command.insert(Command.end(), {"-e", Field});
    }
    std::string Text;
    EXPECT_EQ(Bed->Run(Command, &Text, true), 0) << Text;
    std::vector<std::string> Lines;
    std::istringstream Stream(Text);
    for (std::string Line; std::getline(Stream, Line);) {
      Lines.push_back(Line);
    }
    return Lines;
  }

  EFI_ARP_PROTOCOL *ConfiguredArp(UINT32 RetryCount, UINT32 RetryTimeOut) {
    auto *Arp = CreateChild<EFI_ARP_PROTOCOL>(Nic, gEfiArpServiceBindingProtocolGuid, gEfiArpProtocolGuid);
    // The type is IPv4 with 4-byte addresses. RetryTimeOut counts units of 100 ns, so 3000000 is
    // 300 ms.
    EFI_ARP_CONFIG_DATA Config = {0x0800, 4, const_cast<UINT8 *>(kStation), 0, RetryCount, RetryTimeOut};
    EXPECT_EQ(Arp->Configure(Arp, &Config), EFI_SUCCESS);
    return Arp;
  }

  // Held by pointer so that it can be made after the tool check and destroyed after the platform.
  std::unique_ptr<NET_BED> Bed;
  EFI_HANDLE Nic = nullptr;
};

TEST_F(NetLinuxTest, ArpWorksBothWaysWithLinux) {
  // Two retries after the first request make the three requests that the last part of the test
  // expects.
  EFI_ARP_PROTOCOL *Arp = ConfiguredArp(2, 3000000);
  const pid_t Capture = StartCapture();

  // Linux asks for the firmware's address.
  const pid_t Arping = Bed->StartPeer({"arping", "-c", "3", "-I", "tap0", "10.77.0.2"}, "arping.out");
  const int Status = Crank(Arping);
  const std::string Replies = ReadFile(Bed->Scratch.Path("arping.out"));
  EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << Replies;
  EXPECT_NE(Replies.find("3 packets received"), std::string::npos) << Replies;

  // The firmware asks for Linux's (what arping taught it forgotten first), and Linux, asked,
  // learns the firmware's.
  ASSERT_EQ(Arp->Flush(Arp), EFI_SUCCESS);
  std::string TapMac;
  Bed->Run({"cat", "/sys/class/net/tap0/address"}, &TapMac);
  UINT8 Mac[6] = {};
  UINT8 Linux[4] = {10, 77, 0, 1};
  EFI_EVENT Resolved = NewEvent();
  // Not ready means the request is under way: the address is written to Mac later, when Resolved
  // is signalled, so both must stay alive until then.
  ASSERT_EQ(Arp->Request(Arp, Linux, Resolved, Mac), EFI_NOT_READY);
  // Waits up to 3 s. The CheckEvent that succeeds also clears the signal, which lets the second
  // request use the same event.
  for (int Tick = 0; Tick < 300 && Bs->CheckEvent(Resolved) != EFI_SUCCESS; Tick++) {
    Bs->Stall(10000);
  }
  char Text[18];
  std::snprintf(Text, sizeof(Text), "%02x:%02x:%02x:%02x:%02x:%02x", Mac[0], Mac[1], Mac[2], Mac[3], Mac[4], Mac[5]);
  // The address takes 17 characters; cutting there drops the newline that cat passes on.
  EXPECT_EQ(std::string(Text), TapMac.substr(0, 17));
  std::string Neighbours;
  Bed->Run({"ip", "neigh", "show", "10.77.0.2", "dev", "tap0"}, &Neighbours);
  EXPECT_NE(Neighbours.find(kNicMacText), std::string::npos) << Neighbours;

  // Nobody has 10.77.0.99: three requests 300 ms apart, then the event with the address zero.
  UINT8 Absent[4] = {10, 77, 0, 99};
  UINT8 None[6] = {};
  ASSERT_EQ(Arp->Request(Arp, Absent, Resolved, None), EFI_NOT_READY);
  // Three tries of 300 ms end after about 0.9 s, well inside the 5 s allowed here.
  for (int Tick = 0; Tick < 500 && Bs->CheckEvent(Resolved) != EFI_SUCCESS; Tick++) {
    Bs->Stall(10000);
  }
  EXPECT_EQ(std::vector<UINT8>(None, None + 6), std::vector<UINT8>(6, 0));
  // Gives the last frames time to reach the capture before tcpdump is stopped.
  CrankFor(100);
  Bed->StopPeer(Capture);
  const std::vector<std::string> Times =
    Captured("arp.opcode == 1 && arp.dst.proto_ipv4 == 10.77.0.99", {"frame.time_relative"});
  ASSERT_EQ(Times.size(), 3u) << ::testing::PrintToString(Times);
  for (size_t Index = 1; Index < Times.size(); Index++) {
    const double Gap = std::stod(Times[Index]) - std::stod(Times[Index - 1]);
    // The lower bound leaves 10 ms below the 300 ms timeout for jitter, and the upper one is wide
    // because a busy host may delay a retry.
    EXPECT_GE(Gap, 0.29) << "a retry came early";
    EXPECT_LT(Gap, 3.0);
  }
  // Three replies match arping's three requests, and they must be the only ARP replies sent from
  // the adapter's address.
  EXPECT_EQ(Captured("arp.opcode == 2 && arp.src.hw_mac == " + std::string(kNicMacText), {"arp.src.proto_ipv4"}),
            std::vector<std::string>(3, "10.77.0.2"));
}

std::string Dotted(const EFI_IPv4_ADDRESS &Address) {
  return std::to_string(Address.Addr[0]) + "." + std::to_string(Address.Addr[1]) + "." +
         std::to_string(Address.Addr[2]) + "." + std::to_string(Address.Addr[3]);
}

TEST_F(NetLinuxTest, Dhcp4TakesALeaseFromDnsmasq) {
  ASSERT_GT(Bed->StartDhcpServer("tap0"), 0);
  auto *Dhcp = CreateChild<EFI_DHCP4_PROTOCOL>(Nic, gEfiDhcp4ServiceBindingProtocolGuid, gEfiDhcp4ProtocolGuid);
  ASSERT_NE(Dhcp, nullptr);
  // A raw DHCP option: code 55, length 3, then the requested codes 1, 3 and 6 for subnet mask,
  // router and DNS server. The bytes have the layout of the option structure, hence the cast
  // below.
  UINT8 Request[] = {55, 3, 1, 3, 6};
  EFI_DHCP4_PACKET_OPTION *Options[] = {reinterpret_cast<EFI_DHCP4_PACKET_OPTION *>(Request)};
  EFI_DHCP4_CONFIG_DATA Config = {};
  Config.OptionCount = 1;
  Config.OptionList = Options;
  std::string First;
  // Both rounds use the same child, so the second shows that it can be configured and started
  // again after Stop.
  for (int Round = 0; Round < 2; Round++) {
    SCOPED_TRACE(Round == 0 ? "first start" : "after Stop");
    ASSERT_EQ(Dhcp->Configure(Dhcp, &Config), EFI_SUCCESS);
    EFI_EVENT Done = NewEvent();
    ASSERT_EQ(Dhcp->Start(Dhcp, Done), EFI_SUCCESS);
    // Waits up to 20 s. Running out of time is not reported here but by the state check below,
    // which prints the server's log.
    for (int Tick = 0; Tick < 2000 && Bs->CheckEvent(Done) != EFI_SUCCESS; Tick++) {
      Bs->Stall(10000);
    }
    EFI_DHCP4_MODE_DATA Mode = {};
    ASSERT_EQ(Dhcp->GetModeData(Dhcp, &Mode), EFI_SUCCESS);
    ASSERT_EQ(Mode.State, Dhcp4Bound) << ReadFile(Bed->Scratch.Path("dnsmasq.log"));
    const std::string Address = Dotted(Mode.ClientAddress);
    EXPECT_EQ(Address.rfind("10.77.0.1", 0), 0u) << Address;
    EXPECT_GE(Mode.ClientAddress.Addr[3], 100);
    EXPECT_LE(Mode.ClientAddress.Addr[3], 150);
    EXPECT_EQ(Dotted(Mode.SubnetMask), "255.255.255.0");
    EXPECT_EQ(Dotted(Mode.RouterAddress), "10.77.0.1");
    EXPECT_EQ(Dotted(Mode.ServerAddress), "10.77.0.1");
    EXPECT_EQ(Mode.LeaseTime, 3600u);
    UINT32 Count = 0;
    // The first call has no list and learns the number of options; the second fills a list of that
    // size.
    ASSERT_EQ(Dhcp->Parse(Dhcp, Mode.ReplyPacket, &Count, nullptr), EFI_BUFFER_TOO_SMALL);
    std::vector<EFI_DHCP4_PACKET_OPTION *> List(Count);
    ASSERT_EQ(Dhcp->Parse(Dhcp, Mode.ReplyPacket, &Count, List.data()), EFI_SUCCESS);
    std::string Dns;
    for (EFI_DHCP4_PACKET_OPTION *Option : List) {
      // A length of 4 means exactly one server address.
      if (Option->OpCode == 6 && Option->Length == 4) {
        Dns = Dotted(*reinterpret_cast<EFI_IPv4_ADDRESS *>(Option->Data));
      }
    }
    EXPECT_EQ(Dns, "10.77.0.53");
    if (Round == 0) {
      First = Address;
    } else {
      EXPECT_EQ(Address, First) << "dnsmasq knows the client again";
    }
    ASSERT_EQ(Dhcp->Stop(Dhcp), EFI_SUCCESS);
    Bs->CloseEvent(Done);
  }
  EXPECT_NE(ReadFile(Bed->Scratch.Path("leases")).find(kNicMacText), std::string::npos);
}

TEST_F(NetLinuxTest, LinuxPingIsAnsweredByTheEchoModule) {
  LoadStack({"NetEcho"});
  // The adapter was connected during set-up, before the echo module was loaded, so it has to be
  // connected again for the new driver to bind.
  ASSERT_EQ(Bs->ConnectController(Nic, nullptr, nullptr, TRUE), EFI_SUCCESS);
  // Ping runs as a peer instead of being waited for, because its requests are answered while Crank
  // stalls.
  const pid_t Ping = Bed->StartPeer({"ping", "-c", "3", "-i", "0.2", "-W", "2", "10.77.0.9"}, "ping.out");
  const int Status = Crank(Ping);
  const std::string Output = ReadFile(Bed->Scratch.Path("ping.out"));
  EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << Output;
  EXPECT_NE(Output.find("3 received"), std::string::npos) << Output;
  EXPECT_EQ(Outstanding(Nic), 0u) << "every receive buffer recycled";
}

// Linux's ping over the tag bridge reaches the echo module on VLAN 100, and every frame the
// firmware sends there carries VLAN 100 with priority 5.
TEST_F(NetLinuxTest, PingOverTheTagBridgeReachesTheVlan) {
  ASSERT_TRUE(Bed->AddTap("tap1", "10.77.100.1/24"));
  auto *Vlans = Protocol<EFI_VLAN_CONFIG_PROTOCOL>(Nic, gEfiVlanConfigProtocolGuid);
  // The VLAN is made before the connect below, so the recursive connect also reaches the VLAN's
  // handle with the echo module.
  ASSERT_EQ(Vlans->Set(Vlans, 100, 5), EFI_SUCCESS);
  LoadStack({"NetEcho"});
  ASSERT_EQ(Bs->ConnectController(Nic, nullptr, nullptr, TRUE), EFI_SUCCESS);
  const pid_t Bridge =
    Bed->StartPeer({"/usr/bin/python3", TAG_BRIDGE, "tap0", "tap1", "100", "5"}, "bridge.out");
  // Traffic may start only once the bridge says it is running; this waits up to 5 s for that.
  for (int Tick = 0; Tick < 500 && ReadFile(Bed->Scratch.Path("bridge.out")).find("bridging") == std::string::npos;
       Tick++) {
    usleep(10000);
  }
  const pid_t Capture = StartCapture();
  const pid_t Ping = Bed->StartPeer({"ping", "-c", "3", "-i", "0.2", "-W", "2", "10.77.100.9"}, "ping.out");
  const int Status = Crank(Ping);
  const std::string Output = ReadFile(Bed->Scratch.Path("ping.out"));
  EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << Output << ReadFile(Bed->Scratch.Path("bridge.out"));
  EXPECT_NE(Output.find("3 received"), std::string::npos) << Output;
  CrankFor(100);
  Bed->StopPeer(Capture);
  Bed->StopPeer(Bridge);
  const std::vector<std::string> Tags =
    Captured("eth.src == " + std::string(kNicMacText), {"vlan.id", "vlan.priority", "eth.type"});
  // Without any frame the loop below would pass with nothing checked.
  ASSERT_FALSE(Tags.empty());
  for (const std::string &Tag : Tags) {
    // The first six characters are the first two columns with their tabs: 3 for the ID, 1 for the
    // priority and 2 tabs. The type after them may vary.
    EXPECT_EQ(Tag.substr(0, 6), "100\t5\t") << Tag;
  }
}

}  // namespace

// The runner opens the TAP itself (--nic), loads the stack and then the drivers.
TEST(NetRunnerTest, TheRunnersAdapterIsOnTheTap) {
  NET_BED_REQUIRE("ping");
  NET_BED Bed;
  ASSERT_TRUE(Bed.AddTap("tap0", "10.77.0.1/24"));
  const std::string Nic = "tap:" + Bed.Name() + "/tap0,mac=02:00:00:77:00:09,pad=off";
  const std::string Echo = std::string(NET_STACK_DIR) + "/NetEcho.so";
  // The key script holds q back for 8 s, which keeps the runner alive while the pings go through.
  // The array points into Nic and Echo, so both must live until the spawn.
  const char *Argv[] = {RUNNER, "--headless", "--clock", "real", "--nic", Nic.c_str(), "--driver", Echo.c_str(),
                        "--keys", "{WAIT 8000ms}q", "--app", RUNNER_TEST_APP, "key", nullptr};
  pid_t Runner = -1;
  ASSERT_EQ(posix_spawn(&Runner, RUNNER, nullptr, nullptr, const_cast<char **>(Argv), environ), 0);
  std::string Link;
  // The link reports LOWER_UP once a process has opened the TAP, so this waits for the runner to
  // attach.
  for (int Tick = 0; Tick < 300 && Link.find("LOWER_UP") == std::string::npos; Tick++) {
    usleep(10000);
    Bed.Run({"ip", "link", "show", "tap0"}, &Link);
  }
  std::string Output;
  // A blocking run is fine here: the runner is a process of its own and needs no cranking from the
  // test.
  const int Status = Bed.Run({"ping", "-c", "2", "-i", "0.2", "-W", "2", "10.77.0.9"}, &Output);
  EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << Output;
  std::string Neighbours;
  Bed.Run({"ip", "neigh", "show", "10.77.0.9"}, &Neighbours);
  EXPECT_NE(Neighbours.find("02:00:00:77:00:09"), std::string::npos) << Neighbours;
  int RunnerStatus = 0;
  // Waits for the runner to end by itself and collects its status; the exit must be normal with
  // code 0.
  ASSERT_EQ(waitpid(Runner, &RunnerStatus, 0), Runner);
  EXPECT_TRUE(WIFEXITED(RunnerStatus) && WEXITSTATUS(RunnerStatus) == 0) << RunnerStatus;
}

// The bed itself: peers go by their pid, a stubborn one by SIGKILL, and nothing is left.
TEST(NetBedTest, StopsItsPeersAndLeavesNothing) {
  NET_BED_REQUIRE();
  std::string Name;
  // The pids and the name are kept outside the inner scope so that they can be checked after the
  // bed is destroyed.
  pid_t Polite = -1, Stubborn = -1;
  {
    NET_BED Bed;
    Name = Bed.Name();
    ASSERT_TRUE(Bed.AddTap("tap9", "10.78.0.1/24"));
    struct stat Info;
    EXPECT_EQ(stat(("/run/netns/" + Name).c_str(), &Info), 0);
    Polite = Bed.StartPeer({"sleep", "60"}, "sleep.out");
    // The empty trap makes the shell ignore SIGTERM, and the sleep it starts inherits that.
    Stubborn = Bed.StartPeer({"sh", "-c", "trap '' TERM; sleep 60"}, "stubborn.out");
    // Gives the shell time to set its trap; a SIGTERM before that would simply end it.
    usleep(100000);
    const int Status = Bed.StopPeer(Polite);
    // Sleep has no handler, so the wait status must show death by SIGTERM rather than an exit
    // code.
    EXPECT_TRUE(WIFSIGNALED(Status) && WTERMSIG(Status) == SIGTERM);
  }
  struct stat Info;
  EXPECT_NE(stat(("/run/netns/" + Name).c_str(), &Info), 0) << "namespace left behind";
  // Signal 0 delivers nothing and just asks whether the pid exists. A killed process that nobody
  // has waited for would still exist, so this also checks that the bed reaped it.
  EXPECT_NE(kill(Stubborn, 0), 0) << "peer left behind";
  std::string Links;
  RunTool("ip -o link show tap9", &Links);
  EXPECT_NE(Links.find("does not exist"), std::string::npos) << Links;
}
