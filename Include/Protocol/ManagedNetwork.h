// The managed network protocol (UEFI 2.10, 25.1): several users share one network adapter,
// each with its own receive filter, queues and multicast groups.
#pragma once

#include <Uefi.h>

#include <Protocol/ServiceBinding.h>
#include <Protocol/SimpleNetwork.h>

inline constexpr EFI_GUID gEfiManagedNetworkServiceBindingProtocolGuid = {
  0xF36FF770, 0xA7E1, 0x42CF, {0x9E, 0xD2, 0x56, 0xF0, 0xF2, 0x71, 0xF4, 0x4C}};
inline constexpr EFI_GUID gEfiManagedNetworkProtocolGuid = {
  0x7AB33A91, 0xACE5, 0x4326, {0xB5, 0x72, 0xE7, 0xEE, 0x33, 0xD3, 0x9F, 0x16}};

struct EFI_MANAGED_NETWORK_PROTOCOL;

struct EFI_MANAGED_NETWORK_CONFIG_DATA {
  UINT32 ReceivedQueueTimeoutValue;  // microseconds a received frame waits for a token; 0: forever
  UINT32 TransmitQueueTimeoutValue;  // microseconds a frame waits to go out; 0: forever
  UINT16 ProtocolTypeFilter;         // EtherType received; 0: every type
  BOOLEAN EnableUnicastReceive;
  BOOLEAN EnableMulticastReceive;    // frames to the groups this user joined
  BOOLEAN EnableBroadcastReceive;
  BOOLEAN EnablePromiscuousReceive;
  BOOLEAN FlushQueuesOnReset;
  BOOLEAN EnableReceiveTimestamps;
  BOOLEAN DisableBackgroundPolling;
};
static_assert(sizeof(EFI_MANAGED_NETWORK_CONFIG_DATA) == 20);

struct EFI_MANAGED_NETWORK_RECEIVE_DATA {
  EFI_TIME Timestamp;
  EFI_EVENT RecycleEvent;  // the user signals it when done with the frame
  UINT32 PacketLength;     // media header and data
  UINT32 HeaderLength;
  UINT32 AddressLength;
  UINT32 DataLength;
  BOOLEAN BroadcastFlag;
  BOOLEAN MulticastFlag;
  BOOLEAN PromiscuousFlag;
  UINT16 ProtocolType;
  VOID *DestinationAddress;
  VOID *SourceAddress;
  VOID *MediaHeader;
  VOID *PacketData;
};

struct EFI_MANAGED_NETWORK_FRAGMENT_DATA {
  UINT32 FragmentLength;
  VOID *FragmentBuffer;
};

struct EFI_MANAGED_NETWORK_TRANSMIT_DATA {
  EFI_MAC_ADDRESS *DestinationAddress;  // used when HeaderLength is 0
  EFI_MAC_ADDRESS *SourceAddress;       // NULL: the adapter's address
  UINT16 ProtocolType;
  UINT32 DataLength;                    // the bytes after the media header
  UINT16 HeaderLength;                  // 0: the service builds the media header
  UINT16 FragmentCount;
  EFI_MANAGED_NETWORK_FRAGMENT_DATA FragmentTable[1];
};

struct EFI_MANAGED_NETWORK_COMPLETION_TOKEN {
  EFI_EVENT Event;
  EFI_STATUS Status;
  union {
    EFI_MANAGED_NETWORK_RECEIVE_DATA *RxData;
    EFI_MANAGED_NETWORK_TRANSMIT_DATA *TxData;
  } Packet;
};

typedef EFI_STATUS(EFIAPI *EFI_MANAGED_NETWORK_GET_MODE_DATA)(EFI_MANAGED_NETWORK_PROTOCOL *This,
                                                              EFI_MANAGED_NETWORK_CONFIG_DATA *MnpConfigData,
                                                              EFI_SIMPLE_NETWORK_MODE *SnpModeData);
typedef EFI_STATUS(EFIAPI *EFI_MANAGED_NETWORK_CONFIGURE)(EFI_MANAGED_NETWORK_PROTOCOL *This,
                                                          EFI_MANAGED_NETWORK_CONFIG_DATA *MnpConfigData);
typedef EFI_STATUS(EFIAPI *EFI_MANAGED_NETWORK_MCAST_IP_TO_MAC)(EFI_MANAGED_NETWORK_PROTOCOL *This,
                                                                BOOLEAN Ipv6Flag, EFI_IP_ADDRESS *IpAddress,
                                                                EFI_MAC_ADDRESS *MacAddress);
typedef EFI_STATUS(EFIAPI *EFI_MANAGED_NETWORK_GROUPS)(EFI_MANAGED_NETWORK_PROTOCOL *This, BOOLEAN JoinFlag,
                                                       EFI_MAC_ADDRESS *MacAddress);
typedef EFI_STATUS(EFIAPI *EFI_MANAGED_NETWORK_TRANSMIT)(EFI_MANAGED_NETWORK_PROTOCOL *This,
                                                         EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token);
typedef EFI_STATUS(EFIAPI *EFI_MANAGED_NETWORK_RECEIVE)(EFI_MANAGED_NETWORK_PROTOCOL *This,
                                                        EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token);
typedef EFI_STATUS(EFIAPI *EFI_MANAGED_NETWORK_CANCEL)(EFI_MANAGED_NETWORK_PROTOCOL *This,
                                                       EFI_MANAGED_NETWORK_COMPLETION_TOKEN *Token);
typedef EFI_STATUS(EFIAPI *EFI_MANAGED_NETWORK_POLL)(EFI_MANAGED_NETWORK_PROTOCOL *This);

struct EFI_MANAGED_NETWORK_PROTOCOL {
  EFI_MANAGED_NETWORK_GET_MODE_DATA GetModeData;
  EFI_MANAGED_NETWORK_CONFIGURE Configure;
  EFI_MANAGED_NETWORK_MCAST_IP_TO_MAC McastIpToMac;
  EFI_MANAGED_NETWORK_GROUPS Groups;
  EFI_MANAGED_NETWORK_TRANSMIT Transmit;
  EFI_MANAGED_NETWORK_RECEIVE Receive;
  EFI_MANAGED_NETWORK_CANCEL Cancel;
  EFI_MANAGED_NETWORK_POLL Poll;
};
