// The simple network protocol of an emulated adapter (UEFI 2.10, 24.1).  Every call checks the
// state first: a stopped interface answers EFI_NOT_STARTED, one in the wrong running state
// EFI_DEVICE_ERROR, and Start on a running one EFI_ALREADY_STARTED.  The receive filters, the
// multicast list, the station address and the statistics belong to the adapter and survive
// Shutdown, Reset and a new Initialize.
#include "NetworkInterface.h"

#include <cstring>

namespace {

constexpr UINT32 kAllFilters = EFI_SIMPLE_NETWORK_RECEIVE_UNICAST | EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST |
                               EFI_SIMPLE_NETWORK_RECEIVE_BROADCAST | EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS |
                               EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS_MULTICAST;

NETWORK_INTERFACE *InterfaceOf(EFI_SIMPLE_NETWORK_PROTOCOL *This) {
  return BASE_CR(This, NETWORK_INTERFACE, Snp);
}

// EFI_SUCCESS when the interface is in state Wanted, else the UEFI answer for being elsewhere.
EFI_STATUS CheckState(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINT32 Wanted) {
  if (This == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT32 State = This->Mode->State;
  if (State == Wanted) {
    return EFI_SUCCESS;
  }
  if (Wanted == EfiSimpleNetworkStopped) {
    return EFI_ALREADY_STARTED;
  }
  return State == EfiSimpleNetworkStopped ? EFI_NOT_STARTED : EFI_DEVICE_ERROR;
}

// The running adapter reads its link state.
void RefreshMedia(NETWORK_INTERFACE *Nic) {
  Nic->Mode.MediaPresent = Nic->CablePresent;
}

bool IsGroupAddress(const EFI_MAC_ADDRESS &Address) {
  return (Address.Addr[0] & 0x01) != 0;
}

EFI_STATUS EFIAPI SnpStart(EFI_SIMPLE_NETWORK_PROTOCOL *This) {
  EFI_STATUS Status = CheckState(This, EfiSimpleNetworkStopped);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  This->Mode->State = EfiSimpleNetworkStarted;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SnpStop(EFI_SIMPLE_NETWORK_PROTOCOL *This) {
  EFI_STATUS Status = CheckState(This, EfiSimpleNetworkStarted);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  This->Mode->State = EfiSimpleNetworkStopped;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SnpInitialize(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINTN ExtraRxBufferSize, UINTN ExtraTxBufferSize) {
  EFI_STATUS Status = CheckState(This, EfiSimpleNetworkStarted);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  NETWORK_INTERFACE *Nic = InterfaceOf(This);
  RefreshMedia(Nic);
  Nic->Mode.State = EfiSimpleNetworkInitialized;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SnpReset(EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN ExtendedVerification) {
  EFI_STATUS Status = CheckState(This, EfiSimpleNetworkInitialized);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  NETWORK_INTERFACE *Nic = InterfaceOf(This);
  RefreshMedia(Nic);
  Nic->ReceiveQueue.clear();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SnpShutdown(EFI_SIMPLE_NETWORK_PROTOCOL *This) {
  EFI_STATUS Status = CheckState(This, EfiSimpleNetworkInitialized);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  NETWORK_INTERFACE *Nic = InterfaceOf(This);
  Nic->ReceiveQueue.clear();
  Nic->Mode.State = EfiSimpleNetworkStarted;
  return EFI_SUCCESS;
}

// Enable is applied first, then Disable; ResetMCastFilter empties the multicast list and turns
// multicast reception off whatever the masks say; a list given replaces the current one.
EFI_STATUS EFIAPI SnpReceiveFilters(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINT32 Enable, UINT32 Disable,
                                    BOOLEAN ResetMCastFilter, UINTN MCastFilterCnt, EFI_MAC_ADDRESS *MCastFilter) {
  EFI_STATUS Status = CheckState(This, EfiSimpleNetworkInitialized);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_SIMPLE_NETWORK_MODE &Mode = *This->Mode;
  if (Mode.ReceiveFilterMask == 0) {
    return EFI_UNSUPPORTED;  // an adapter that takes every frame
  }
  if (((Enable | Disable) & ~Mode.ReceiveFilterMask) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  const bool EnablesMulticast = (Enable & EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST) != 0 &&
                                (Disable & EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST) == 0 && !ResetMCastFilter;
  const bool NewList = !ResetMCastFilter && MCastFilterCnt != 0;
  if (EnablesMulticast && MCastFilterCnt == 0) {
    return EFI_INVALID_PARAMETER;
  }
  if (NewList) {
    if (MCastFilterCnt > Mode.MaxMCastFilterCount || MCastFilter == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    for (UINTN Index = 0; Index < MCastFilterCnt; Index++) {
      if (!IsGroupAddress(MCastFilter[Index])) {
        return EFI_INVALID_PARAMETER;
      }
    }
  }

  Mode.ReceiveFilterSetting = (Mode.ReceiveFilterSetting | Enable) & ~Disable;
  if (ResetMCastFilter) {
    Mode.ReceiveFilterSetting &= ~EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST;
    Mode.MCastFilterCount = 0;
    std::memset(Mode.MCastFilter, 0, sizeof(Mode.MCastFilter));
  } else if (NewList) {
    std::memset(Mode.MCastFilter, 0, sizeof(Mode.MCastFilter));
    std::memcpy(Mode.MCastFilter, MCastFilter, MCastFilterCnt * sizeof(EFI_MAC_ADDRESS));
    Mode.MCastFilterCount = static_cast<UINT32>(MCastFilterCnt);
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SnpStationAddress(EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN Reset, EFI_MAC_ADDRESS *New) {
  EFI_STATUS Status = CheckState(This, EfiSimpleNetworkInitialized);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_SIMPLE_NETWORK_MODE &Mode = *This->Mode;
  if (Reset) {
    Mode.CurrentAddress = Mode.PermanentAddress;
    return EFI_SUCCESS;
  }
  if (New == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::memset(&Mode.CurrentAddress, 0, sizeof(Mode.CurrentAddress));
  std::memcpy(Mode.CurrentAddress.Addr, New->Addr, Mode.HwAddressSize);
  return EFI_SUCCESS;
}

// The table is copied before a reset, so a caller can read and clear in one call.  A table too
// small for all counters gets what fits, with the full size and EFI_BUFFER_TOO_SMALL.
EFI_STATUS EFIAPI SnpStatistics(EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN Reset, UINTN *StatisticsSize,
                                EFI_NETWORK_STATISTICS *StatisticsTable) {
  EFI_STATUS Status = CheckState(This, EfiSimpleNetworkInitialized);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if ((StatisticsSize == nullptr) != (StatisticsTable == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  NETWORK_INTERFACE *Nic = InterfaceOf(This);
  if (StatisticsSize != nullptr) {
    const UINTN Full = sizeof(Nic->Statistics);
    std::memcpy(StatisticsTable, &Nic->Statistics, *StatisticsSize < Full ? *StatisticsSize : Full);
    Status = *StatisticsSize < Full ? EFI_BUFFER_TOO_SMALL : EFI_SUCCESS;
    *StatisticsSize = Full;
  }
  if (Reset) {
    std::memset(&Nic->Statistics, 0, sizeof(Nic->Statistics));
  }
  return Status;
}

// RFC 1112, 6.4 (IPv4) and RFC 2464, 7 (IPv6).
EFI_STATUS EFIAPI SnpMCastIpToMac(EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN IPv6, EFI_IP_ADDRESS *IP,
                                  EFI_MAC_ADDRESS *MAC) {
  EFI_STATUS Status = CheckState(This, EfiSimpleNetworkInitialized);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (IP == nullptr || MAC == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::memset(MAC, 0, sizeof(*MAC));
  if (IPv6) {
    const UINT8 *Ip = IP->v6.Addr;
    if (Ip[0] != 0xFF) {
      return EFI_INVALID_PARAMETER;
    }
    const UINT8 Mac[] = {0x33, 0x33, Ip[12], Ip[13], Ip[14], Ip[15]};
    std::memcpy(MAC->Addr, Mac, sizeof(Mac));
    return EFI_SUCCESS;
  }
  const UINT8 *Ip = IP->v4.Addr;
  if ((Ip[0] & 0xF0) != 0xE0) {
    return EFI_INVALID_PARAMETER;
  }
  const UINT8 Mac[] = {0x01, 0x00, 0x5E, static_cast<UINT8>(Ip[1] & 0x7F), Ip[2], Ip[3]};
  std::memcpy(MAC->Addr, Mac, sizeof(Mac));
  return EFI_SUCCESS;
}

// The adapter has no non-volatile storage (Mode.NvRamSize is 0).
EFI_STATUS EFIAPI SnpNvData(EFI_SIMPLE_NETWORK_PROTOCOL *This, BOOLEAN ReadWrite, UINTN Offset, UINTN BufferSize,
                            VOID *Buffer) {
  EFI_STATUS Status = CheckState(This, EfiSimpleNetworkInitialized);
  return EFI_ERROR(Status) ? Status : EFI_UNSUPPORTED;
}

// Refreshes Mode.MediaPresent; reports a receive interrupt while frames wait and a transmit
// interrupt once after frames went out (reading clears it), and hands back the oldest sent
// buffer.
EFI_STATUS EFIAPI SnpGetStatus(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINT32 *InterruptStatus, VOID **TxBuf) {
  EFI_STATUS Status = CheckState(This, EfiSimpleNetworkInitialized);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  NETWORK_INTERFACE *Nic = InterfaceOf(This);
  RefreshMedia(Nic);
  if (InterruptStatus != nullptr) {
    *InterruptStatus = (Nic->ReceiveQueue.empty() ? 0 : EFI_SIMPLE_NETWORK_RECEIVE_INTERRUPT) |
                       (Nic->TransmitInterrupt ? EFI_SIMPLE_NETWORK_TRANSMIT_INTERRUPT : 0);
    Nic->TransmitInterrupt = false;
  }
  if (TxBuf != nullptr) {
    *TxBuf = nullptr;
    if (!Nic->SentBuffers.empty()) {
      *TxBuf = Nic->SentBuffers.front();
      Nic->SentBuffers.pop_front();
    }
  }
  return EFI_SUCCESS;
}

// Checks the frame as UEFI asks, fills in the media header when HeaderSize is given, and puts
// the frame on the wire; with no wire to take it, the adapter stays busy.
EFI_STATUS EFIAPI SnpTransmit(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINTN HeaderSize, UINTN BufferSize, VOID *Buffer,
                              EFI_MAC_ADDRESS *SrcAddr, EFI_MAC_ADDRESS *DestAddr, UINT16 *Protocol) {
  EFI_STATUS Status = CheckState(This, EfiSimpleNetworkInitialized);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const EFI_SIMPLE_NETWORK_MODE &Mode = *This->Mode;
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (HeaderSize != 0 && (HeaderSize != Mode.MediaHeaderSize || DestAddr == nullptr || Protocol == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  if (BufferSize < Mode.MediaHeaderSize) {
    return EFI_BUFFER_TOO_SMALL;
  }
  if (BufferSize > Mode.MediaHeaderSize + Mode.MaxPacketSize) {
    return EFI_INVALID_PARAMETER;
  }
  UINT8 *Frame = static_cast<UINT8 *>(Buffer);
  if (HeaderSize != 0) {
    std::memcpy(Frame, DestAddr->Addr, 6);
    std::memcpy(Frame + 6, (SrcAddr != nullptr ? SrcAddr : &Mode.CurrentAddress)->Addr, 6);
    Frame[12] = static_cast<UINT8>(*Protocol >> 8);
    Frame[13] = static_cast<UINT8>(*Protocol);
  }
  NETWORK_INTERFACE *Nic = InterfaceOf(This);
  Status = WireTransmit(Nic, Frame, BufferSize);
  if (EFI_ERROR(Status)) {
    Nic->Statistics.TxDroppedFrames += Status == EFI_NOT_READY ? 0 : 1;
    return Status;
  }
  Nic->Statistics.TxTotalFrames++;
  Nic->Statistics.TxGoodFrames++;
  Nic->Statistics.TxTotalBytes += BufferSize;
  WireNoteSent(Nic, Buffer);
  return EFI_SUCCESS;
}

// Takes the oldest queued frame.  A frame that does not fit stays queued; *BufferSize tells
// the size it needs.
EFI_STATUS EFIAPI SnpReceive(EFI_SIMPLE_NETWORK_PROTOCOL *This, UINTN *HeaderSize, UINTN *BufferSize, VOID *Buffer,
                             EFI_MAC_ADDRESS *SrcAddr, EFI_MAC_ADDRESS *DestAddr, UINT16 *Protocol) {
  EFI_STATUS Status = CheckState(This, EfiSimpleNetworkInitialized);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  if (BufferSize == nullptr || Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  NETWORK_INTERFACE *Nic = InterfaceOf(This);
  if (Nic->ReceiveQueue.empty()) {
    return EFI_NOT_READY;
  }
  const std::vector<UINT8> &Frame = Nic->ReceiveQueue.front();
  if (*BufferSize < Frame.size()) {
    *BufferSize = Frame.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Buffer, Frame.data(), Frame.size());
  *BufferSize = Frame.size();
  // The link queues only frames with a whole Ethernet header.
  if (HeaderSize != nullptr) {
    *HeaderSize = kEthernetHeaderSize;
  }
  if (DestAddr != nullptr) {
    std::memset(DestAddr, 0, sizeof(*DestAddr));
    std::memcpy(DestAddr->Addr, &Frame[0], 6);
  }
  if (SrcAddr != nullptr) {
    std::memset(SrcAddr, 0, sizeof(*SrcAddr));
    std::memcpy(SrcAddr->Addr, &Frame[6], 6);
  }
  if (Protocol != nullptr) {
    *Protocol = static_cast<UINT16>(Frame[12] << 8 | Frame[13]);
  }
  Nic->Statistics.RxTotalFrames++;
  Nic->Statistics.RxGoodFrames++;
  Nic->Statistics.RxTotalBytes += Frame.size();
  Nic->ReceiveQueue.pop_front();
  return EFI_SUCCESS;
}

}  // namespace

void SimpleNetworkInit(NETWORK_INTERFACE *Nic, const NETWORK_INTERFACE_OPTIONS &Options) {
  const std::array<UINT8, 6> &MacAddress = Options.MacAddress;
  EFI_SIMPLE_NETWORK_MODE &Mode = Nic->Mode;
  std::memset(&Mode, 0, sizeof(Mode));
  Mode.State = EfiSimpleNetworkStopped;
  Mode.HwAddressSize = static_cast<UINT32>(MacAddress.size());
  Mode.MediaHeaderSize = kEthernetHeaderSize;
  Mode.MaxPacketSize = Options.BareAdapter ? kBareAdapterMaxPacket : kEthernetMtu;
  Mode.ReceiveFilterMask = Options.BareAdapter ? 0 : kAllFilters;
  Mode.MaxMCastFilterCount = MAX_MCAST_FILTER_CNT;
  std::memcpy(Mode.PermanentAddress.Addr, MacAddress.data(), MacAddress.size());
  Mode.CurrentAddress = Mode.PermanentAddress;
  std::memset(Mode.BroadcastAddress.Addr, 0xFF, MacAddress.size());
  Mode.IfType = 1;  // Ethernet
  Mode.MacAddressChangeable = TRUE;
  Mode.MultipleTxSupported = TRUE;
  Mode.MediaPresentSupported = Options.BareAdapter ? FALSE : TRUE;
  RefreshMedia(Nic);

  EFI_SIMPLE_NETWORK_PROTOCOL &Snp = Nic->Snp;
  Snp.Revision = EFI_SIMPLE_NETWORK_PROTOCOL_REVISION;
  Snp.Start = SnpStart;
  Snp.Stop = SnpStop;
  Snp.Initialize = SnpInitialize;
  Snp.Reset = SnpReset;
  Snp.Shutdown = SnpShutdown;
  Snp.ReceiveFilters = SnpReceiveFilters;
  Snp.StationAddress = SnpStationAddress;
  Snp.Statistics = SnpStatistics;
  Snp.MCastIpToMac = SnpMCastIpToMac;
  Snp.NvData = SnpNvData;
  Snp.GetStatus = SnpGetStatus;
  Snp.Transmit = SnpTransmit;
  Snp.Receive = SnpReceive;
  Snp.WaitForPacket = nullptr;  // the attach creates it
  Snp.Mode = &Mode;
  std::memset(&Nic->Statistics, 0, sizeof(Nic->Statistics));
}
