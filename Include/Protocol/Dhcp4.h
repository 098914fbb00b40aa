// The DHCP4 protocol (UEFI 2.10, 29.2): a DHCP client (RFC 2131) on one adapter.
#pragma once

#include <Uefi.h>

#include <Protocol/ServiceBinding.h>

inline constexpr EFI_GUID gEfiDhcp4ServiceBindingProtocolGuid = {
  0x9D9A39D8, 0xBD42, 0x4A73, {0xA4, 0xD5, 0x8E, 0xE9, 0x4B, 0xE1, 0x13, 0x80}};
inline constexpr EFI_GUID gEfiDhcp4ProtocolGuid = {
  0x8A219718, 0x4EF5, 0x4761, {0x91, 0xC8, 0xC0, 0xF0, 0x4B, 0xDA, 0x9E, 0x56}};

struct EFI_DHCP4_PROTOCOL;

#pragma pack(1)
struct EFI_DHCP4_PACKET_OPTION {
  UINT8 OpCode;
  UINT8 Length;
  UINT8 Data[1];
};

// The BOOTP header, in network byte order.
struct EFI_DHCP4_HEADER {
  UINT8 OpCode;
  UINT8 HwType;
  UINT8 HwAddrLen;
  UINT8 Hops;
  UINT32 Xid;
  UINT16 Seconds;
  UINT16 Reserved;
  EFI_IPv4_ADDRESS ClientAddr;
  EFI_IPv4_ADDRESS YourAddr;
  EFI_IPv4_ADDRESS ServerAddr;
  EFI_IPv4_ADDRESS GatewayAddr;
  UINT8 ClientHwAddr[16];
  CHAR8 ServerName[64];
  CHAR8 BootFileName[128];
};
static_assert(sizeof(EFI_DHCP4_HEADER) == 236);

struct EFI_DHCP4_PACKET {
  UINT32 Size;    // of the buffer from Dhcp4 on
  UINT32 Length;  // of the message in it
  struct {
    EFI_DHCP4_HEADER Header;
    UINT32 Magik;  // 99.130.83.99
    UINT8 Option[1];
  } Dhcp4;
};
#pragma pack()

enum EFI_DHCP4_STATE {
  Dhcp4Stopped = 0x0,
  Dhcp4Init = 0x1,
  Dhcp4Selecting = 0x2,
  Dhcp4Requesting = 0x3,
  Dhcp4Bound = 0x4,
  Dhcp4Renewing = 0x5,
  Dhcp4Rebinding = 0x6,
  Dhcp4InitReboot = 0x7,
  Dhcp4Rebooting = 0x8
};

enum EFI_DHCP4_EVENT {
  Dhcp4SendDiscover = 0x01,
  Dhcp4RcvdOffer = 0x02,
  Dhcp4SelectOffer = 0x03,
  Dhcp4SendRequest = 0x04,
  Dhcp4RcvdAck = 0x05,
  Dhcp4RcvdNak = 0x06,
  Dhcp4SendDecline = 0x07,
  Dhcp4BoundCompleted = 0x08,
  Dhcp4EnterRenewing = 0x09,
  Dhcp4EnterRebinding = 0x0A,
  Dhcp4AddressLost = 0x0B,
  Dhcp4Fail = 0x0C
};

// Called at each step; an error refuses what the step offers (EFI_NOT_READY at
// Dhcp4RcvdOffer: not this offer).
typedef EFI_STATUS(EFIAPI *EFI_DHCP4_CALLBACK)(EFI_DHCP4_PROTOCOL *This, VOID *Context,
                                               EFI_DHCP4_STATE CurrentState, EFI_DHCP4_EVENT Dhcp4Event,
                                               EFI_DHCP4_PACKET *Packet, EFI_DHCP4_PACKET **NewPacket);

struct EFI_DHCP4_CONFIG_DATA {
  UINT32 DiscoverTryCount;  // 0: the default
  UINT32 *DiscoverTimeout;  // seconds per try; NULL: the default back-off
  UINT32 RequestTryCount;
  UINT32 *RequestTimeout;
  EFI_IPv4_ADDRESS ClientAddress;  // a previous address to ask for, or zero
  EFI_DHCP4_CALLBACK Dhcp4Callback;
  VOID *CallbackContext;
  UINT32 OptionCount;
  EFI_DHCP4_PACKET_OPTION **OptionList;  // sent in every message
};

struct EFI_DHCP4_MODE_DATA {
  EFI_DHCP4_STATE State;
  EFI_DHCP4_CONFIG_DATA ConfigData;
  EFI_IPv4_ADDRESS ClientAddress;
  EFI_MAC_ADDRESS ClientMacAddress;
  EFI_IPv4_ADDRESS ServerAddress;
  EFI_IPv4_ADDRESS RouterAddress;
  EFI_IPv4_ADDRESS SubnetMask;
  UINT32 LeaseTime;
  EFI_DHCP4_PACKET *ReplyPacket;  // the ACK; owned by the driver
};

struct EFI_DHCP4_LISTEN_POINT {
  EFI_IPv4_ADDRESS ListenAddress;
  EFI_IPv4_ADDRESS SubnetMask;
  UINT16 ListenPort;
};

struct EFI_DHCP4_TRANSMIT_RECEIVE_TOKEN {
  EFI_STATUS Status;
  EFI_EVENT CompletionEvent;
  EFI_IPv4_ADDRESS RemoteAddress;
  UINT16 RemotePort;
  EFI_IPv4_ADDRESS GatewayAddress;
  UINT32 ListenPointCount;
  EFI_DHCP4_LISTEN_POINT *ListenPoints;
  UINT32 TimeoutValue;
  EFI_DHCP4_PACKET *Packet;
  UINT32 ResponseCount;
  EFI_DHCP4_PACKET *ResponseList;
};

typedef EFI_STATUS(EFIAPI *EFI_DHCP4_GET_MODE_DATA)(EFI_DHCP4_PROTOCOL *This, EFI_DHCP4_MODE_DATA *Dhcp4ModeData);
typedef EFI_STATUS(EFIAPI *EFI_DHCP4_CONFIGURE)(EFI_DHCP4_PROTOCOL *This, EFI_DHCP4_CONFIG_DATA *Dhcp4CfgData);
// With no event, Start returns when the client is bound or has given up.
typedef EFI_STATUS(EFIAPI *EFI_DHCP4_START)(EFI_DHCP4_PROTOCOL *This, EFI_EVENT CompletionEvent);
typedef EFI_STATUS(EFIAPI *EFI_DHCP4_RENEW_REBIND)(EFI_DHCP4_PROTOCOL *This, BOOLEAN RebindRequest,
                                                   EFI_EVENT CompletionEvent);
typedef EFI_STATUS(EFIAPI *EFI_DHCP4_RELEASE)(EFI_DHCP4_PROTOCOL *This);
typedef EFI_STATUS(EFIAPI *EFI_DHCP4_STOP)(EFI_DHCP4_PROTOCOL *This);
typedef EFI_STATUS(EFIAPI *EFI_DHCP4_BUILD)(EFI_DHCP4_PROTOCOL *This, EFI_DHCP4_PACKET *SeedPacket,
                                            UINT32 DeleteCount, UINT8 *DeleteList, UINT32 AppendCount,
                                            EFI_DHCP4_PACKET_OPTION *AppendList[], EFI_DHCP4_PACKET **NewPacket);
typedef EFI_STATUS(EFIAPI *EFI_DHCP4_TRANSMIT_RECEIVE)(EFI_DHCP4_PROTOCOL *This,
                                                       EFI_DHCP4_TRANSMIT_RECEIVE_TOKEN *Token);
// Points PacketOptionList at the options in Packet; with too small a list, EFI_BUFFER_TOO_SMALL
// and the count needed in *OptionCount.
typedef EFI_STATUS(EFIAPI *EFI_DHCP4_PARSE)(EFI_DHCP4_PROTOCOL *This, EFI_DHCP4_PACKET *Packet,
                                            UINT32 *OptionCount, EFI_DHCP4_PACKET_OPTION *PacketOptionList[]);

struct EFI_DHCP4_PROTOCOL {
  EFI_DHCP4_GET_MODE_DATA GetModeData;
  EFI_DHCP4_CONFIGURE Configure;
  EFI_DHCP4_START Start;
  EFI_DHCP4_RENEW_REBIND RenewRebind;
  EFI_DHCP4_RELEASE Release;
  EFI_DHCP4_STOP Stop;
  EFI_DHCP4_BUILD Build;
  EFI_DHCP4_TRANSMIT_RECEIVE TransmitReceive;
  EFI_DHCP4_PARSE Parse;
};
