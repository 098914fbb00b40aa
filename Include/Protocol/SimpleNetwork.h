// The simple network protocol (UEFI 2.10, 24.1): a packet-level interface to a network
// adapter, with the stopped, started and initialized states, receive filters, station
// address, statistics and the media-present flag in its mode record.
#pragma once

#include <Uefi.h>

inline constexpr EFI_GUID gEfiSimpleNetworkProtocolGuid = {
  0xA19832B9, 0xAC25, 0x11D3, {0x9A, 0x2D, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};

#define EFI_SIMPLE_NETWORK_PROTOCOL_REVISION 0x00010000
#define EFI_SIMPLE_NETWORK_INTERFACE_REVISION EFI_SIMPLE_NETWORK_PROTOCOL_REVISION

// Mode.State.  Start moves Stopped to Started, Initialize Started to Initialized; Shutdown and
// Stop go back one step each.
enum EFI_SIMPLE_NETWORK_STATE : UINT32 {
  EfiSimpleNetworkStopped,
  EfiSimpleNetworkStarted,
  EfiSimpleNetworkInitialized,
  EfiSimpleNetworkMaxState
};

// Receive filter bits (Mode.ReceiveFilterMask, Mode.ReceiveFilterSetting, ReceiveFilters).
#define EFI_SIMPLE_NETWORK_RECEIVE_UNICAST               0x01
#define EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST             0x02
#define EFI_SIMPLE_NETWORK_RECEIVE_BROADCAST             0x04
#define EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS           0x08
#define EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS_MULTICAST 0x10

// Interrupt status bits returned by GetStatus.
#define EFI_SIMPLE_NETWORK_RECEIVE_INTERRUPT  0x01
#define EFI_SIMPLE_NETWORK_TRANSMIT_INTERRUPT 0x02
#define EFI_SIMPLE_NETWORK_COMMAND_INTERRUPT  0x04
#define EFI_SIMPLE_NETWORK_SOFTWARE_INTERRUPT 0x08

#define MAX_MCAST_FILTER_CNT 16

struct EFI_SIMPLE_NETWORK_MODE {
  UINT32 State;                  // an EFI_SIMPLE_NETWORK_STATE
  UINT32 HwAddressSize;          // bytes of a hardware address (6 for Ethernet)
  UINT32 MediaHeaderSize;        // bytes of the media header (14 for Ethernet)
  UINT32 MaxPacketSize;          // largest payload, media header not counted
  UINT32 NvRamSize;              // bytes of non-volatile storage; 0 when there is none
  UINT32 NvRamAccessSize;        // NvData offsets and sizes are multiples of this
  UINT32 ReceiveFilterMask;      // the filter bits the adapter supports
  UINT32 ReceiveFilterSetting;   // the filter bits enabled now
  UINT32 MaxMCastFilterCount;    // room in MCastFilter
  UINT32 MCastFilterCount;       // addresses in MCastFilter now
  EFI_MAC_ADDRESS MCastFilter[MAX_MCAST_FILTER_CNT];
  EFI_MAC_ADDRESS CurrentAddress;
  EFI_MAC_ADDRESS BroadcastAddress;
  EFI_MAC_ADDRESS PermanentAddress;
  UINT8 IfType;                  // RFC 1700 hardware type (1 for Ethernet)
  BOOLEAN MacAddressChangeable;  // StationAddress may set CurrentAddress
  BOOLEAN MultipleTxSupported;   // more than one transmit may be queued
  BOOLEAN MediaPresentSupported; // MediaPresent means something
  BOOLEAN MediaPresent;          // a cable is plugged in, as of the last refresh
};
static_assert(offsetof(EFI_SIMPLE_NETWORK_MODE, ReceiveFilterMask) == 24);
static_assert(offsetof(EFI_SIMPLE_NETWORK_MODE, MCastFilterCount) == 36);
static_assert(offsetof(EFI_SIMPLE_NETWORK_MODE, MCastFilter) == 40);
static_assert(offsetof(EFI_SIMPLE_NETWORK_MODE, CurrentAddress) == 552);
static_assert(offsetof(EFI_SIMPLE_NETWORK_MODE, BroadcastAddress) == 584);
static_assert(offsetof(EFI_SIMPLE_NETWORK_MODE, PermanentAddress) == 616);
static_assert(offsetof(EFI_SIMPLE_NETWORK_MODE, IfType) == 648);
static_assert(offsetof(EFI_SIMPLE_NETWORK_MODE, MediaPresentSupported) == 651);
static_assert(offsetof(EFI_SIMPLE_NETWORK_MODE, MediaPresent) == 652);
static_assert(sizeof(EFI_SIMPLE_NETWORK_MODE) == 656);

// Counters of Statistics; a counter of all ones is one the adapter does not keep.
struct EFI_NETWORK_STATISTICS {
  UINT64 RxTotalFrames;
  UINT64 RxGoodFrames;
  UINT64 RxUndersizeFrames;
  UINT64 RxOversizeFrames;
  UINT64 RxDroppedFrames;
  UINT64 RxUnicastFrames;
  UINT64 RxBroadcastFrames;
  UINT64 RxMulticastFrames;
  UINT64 RxCrcErrorFrames;
  UINT64 RxTotalBytes;
  UINT64 TxTotalFrames;
  UINT64 TxGoodFrames;
  UINT64 TxUndersizeFrames;
  UINT64 TxOversizeFrames;
  UINT64 TxDroppedFrames;
  UINT64 TxUnicastFrames;
  UINT64 TxBroadcastFrames;
  UINT64 TxMulticastFrames;
  UINT64 TxCrcErrorFrames;
  UINT64 TxTotalBytes;
  UINT64 Collisions;
  UINT64 UnsupportedProtocol;
  UINT64 RxDuplicatedFrames;
  UINT64 RxDecryptErrorFrames;
  UINT64 TxErrorFrames;
  UINT64 TxRetryFrames;
};
static_assert(offsetof(EFI_NETWORK_STATISTICS, TxTotalFrames) == 80);
static_assert(offsetof(EFI_NETWORK_STATISTICS, Collisions) == 160);
static_assert(sizeof(EFI_NETWORK_STATISTICS) == 208);

struct EFI_SIMPLE_NETWORK_PROTOCOL;

typedef EFI_STATUS(EFIAPI *EFI_SIMPLE_NETWORK_START)(EFI_SIMPLE_NETWORK_PROTOCOL *This);
typedef EFI_STATUS(EFIAPI *EFI_SIMPLE_NETWORK_STOP)(EFI_SIMPLE_NETWORK_PROTOCOL *This);
typedef EFI_STATUS(EFIAPI *EFI_SIMPLE_NETWORK_INITIALIZE)(EFI_SIMPLE_NETWORK_PROTOCOL *This,
                                                          UINTN ExtraRxBufferSize, UINTN ExtraTxBufferSize);
typedef EFI_STATUS(EFIAPI *EFI_SIMPLE_NETWORK_RESET)(EFI_SIMPLE_NETWORK_PROTOCOL *This,
                                                     BOOLEAN ExtendedVerification);
typedef EFI_STATUS(EFIAPI *EFI_SIMPLE_NETWORK_SHUTDOWN)(EFI_SIMPLE_NETWORK_PROTOCOL *This);
typedef EFI_STATUS(EFIAPI *EFI_SIMPLE_NETWORK_RECEIVE_FILTERS)(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINT32 Enable,
                                                               UINT32 Disable, BOOLEAN ResetMCastFilter,
                                                               UINTN MCastFilterCnt, EFI_MAC_ADDRESS *MCastFilter);
typedef EFI_STATUS(EFIAPI *EFI_SIMPLE_NETWORK_STATION_ADDRESS)(EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN Reset,
                                                               EFI_MAC_ADDRESS *New);
typedef EFI_STATUS(EFIAPI *EFI_SIMPLE_NETWORK_STATISTICS)(EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN Reset,
                                                          UINTN *StatisticsSize,
                                                          EFI_NETWORK_STATISTICS *StatisticsTable);
typedef EFI_STATUS(EFIAPI *EFI_SIMPLE_NETWORK_MCAST_IP_TO_MAC)(EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN IPv6,
                                                               EFI_IP_ADDRESS *IP, EFI_MAC_ADDRESS *MAC);
typedef EFI_STATUS(EFIAPI *EFI_SIMPLE_NETWORK_NVDATA)(EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN ReadWrite,
                                                      UINTN Offset, UINTN BufferSize, VOID *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_SIMPLE_NETWORK_GET_STATUS)(EFI_SIMPLE_NETWORK_PROTOCOL *This,
                                                          UINT32 *InterruptStatus, VOID **TxBuf);
typedef EFI_STATUS(EFIAPI *EFI_SIMPLE_NETWORK_TRANSMIT)(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINTN HeaderSize,
                                                        UINTN BufferSize, VOID *Buffer, EFI_MAC_ADDRESS *SrcAddr,
                                                        EFI_MAC_ADDRESS *DestAddr, UINT16 *Protocol);
typedef EFI_STATUS(EFIAPI *EFI_SIMPLE_NETWORK_RECEIVE)(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINTN *HeaderSize,
                                                       UINTN *BufferSize, VOID *Buffer, EFI_MAC_ADDRESS *SrcAddr,
                                                       EFI_MAC_ADDRESS *DestAddr, UINT16 *Protocol);

struct EFI_SIMPLE_NETWORK_PROTOCOL {
  UINT64 Revision;  // EFI_SIMPLE_NETWORK_PROTOCOL_REVISION
  EFI_SIMPLE_NETWORK_START Start;
  EFI_SIMPLE_NETWORK_STOP Stop;
  EFI_SIMPLE_NETWORK_INITIALIZE Initialize;
  EFI_SIMPLE_NETWORK_RESET Reset;
  EFI_SIMPLE_NETWORK_SHUTDOWN Shutdown;
  EFI_SIMPLE_NETWORK_RECEIVE_FILTERS ReceiveFilters;
  EFI_SIMPLE_NETWORK_STATION_ADDRESS StationAddress;
  EFI_SIMPLE_NETWORK_STATISTICS Statistics;
  EFI_SIMPLE_NETWORK_MCAST_IP_TO_MAC MCastIpToMac;
  EFI_SIMPLE_NETWORK_NVDATA NvData;
  EFI_SIMPLE_NETWORK_GET_STATUS GetStatus;
  EFI_SIMPLE_NETWORK_TRANSMIT Transmit;
  EFI_SIMPLE_NETWORK_RECEIVE Receive;
  EFI_EVENT WaitForPacket;  // signalled while a received packet waits
  EFI_SIMPLE_NETWORK_MODE *Mode;
};
static_assert(offsetof(EFI_SIMPLE_NETWORK_PROTOCOL, Start) == 8);
static_assert(offsetof(EFI_SIMPLE_NETWORK_PROTOCOL, ReceiveFilters) == 48);
static_assert(offsetof(EFI_SIMPLE_NETWORK_PROTOCOL, GetStatus) == 88);
static_assert(offsetof(EFI_SIMPLE_NETWORK_PROTOCOL, Receive) == 104);
static_assert(offsetof(EFI_SIMPLE_NETWORK_PROTOCOL, WaitForPacket) == 112);
static_assert(offsetof(EFI_SIMPLE_NETWORK_PROTOCOL, Mode) == 120);
static_assert(sizeof(EFI_SIMPLE_NETWORK_PROTOCOL) == 128);
