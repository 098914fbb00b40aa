// Is a cable plugged in?  The adapter information protocol answers directly when the adapter
// has it; otherwise the simple network protocol's mode does, but only while the interface is
// initialized, so an interface in another state is brought up briefly to ask.
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/NetLib.h>
#include <Library/PoolBuffer.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/AdapterInformation.h>

EFI_HANDLE NetFindSnpHandle(EFI_HANDLE Handle, EFI_SIMPLE_NETWORK_PROTOCOL **SimpleNetwork) {
  if (SimpleNetwork != nullptr) {
    *SimpleNetwork = nullptr;
  }
  EFI_HANDLE SnpHandle = Handle;
  VOID *Interface = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(SnpHandle, &gEfiSimpleNetworkProtocolGuid, &Interface))) {
    // A child (a managed network or IP service) sits below the adapter in the device tree.
    EFI_DEVICE_PATH_PROTOCOL *DevicePath = GetHandleDevicePath(Handle);
    if (DevicePath == nullptr ||
        EFI_ERROR(gBS->LocateDevicePath(&gEfiSimpleNetworkProtocolGuid, &DevicePath, &SnpHandle)) ||
        EFI_ERROR(gBS->HandleProtocol(SnpHandle, &gEfiSimpleNetworkProtocolGuid, &Interface))) {
      return nullptr;
    }
  }
  if (SimpleNetwork != nullptr) {
    *SimpleNetwork = static_cast<EFI_SIMPLE_NETWORK_PROTOCOL *>(Interface);
  }
  return SnpHandle;
}

// What an initialized interface is receiving, kept across its restart.
struct SAVED_RECEIVE_FILTERS {
  UINT32 Mask;
  UINT32 Setting;
  UINTN MCastCount;
  EFI_MAC_ADDRESS *MCastFilter;  // pool copy of the multicast list; NULL when it was empty
};

// Shutdown, Stop, Start, Initialize: the interface looks at the medium again.  Then it gets
// back the receive filters and multicast list it had.
static EFI_STATUS RestartInitialized(EFI_SIMPLE_NETWORK_PROTOCOL *Snp, const SAVED_RECEIVE_FILTERS &Saved,
                                     BOOLEAN *MediaPresent) {
  EFI_STATUS Status = Snp->Shutdown(Snp);
  if (!EFI_ERROR(Status)) {
    Status = Snp->Stop(Snp);
  }
  if (!EFI_ERROR(Status)) {
    Status = Snp->Start(Snp);
  }
  if (!EFI_ERROR(Status)) {
    Status = Snp->Initialize(Snp, 0, 0);
  }
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *MediaPresent = Snp->Mode->MediaPresent;
  return Snp->ReceiveFilters(Snp, Saved.Setting, Saved.Mask ^ Saved.Setting, Saved.MCastFilter == nullptr,
                             Saved.MCastCount, Saved.MCastFilter);
}

static EFI_STATUS ProbeInitialized(EFI_SIMPLE_NETWORK_PROTOCOL *Snp, BOOLEAN *MediaPresent) {
  const EFI_SIMPLE_NETWORK_MODE *Mode = Snp->Mode;
  SAVED_RECEIVE_FILTERS Saved = {Mode->ReceiveFilterMask, Mode->ReceiveFilterSetting, Mode->MCastFilterCount,
                                 nullptr};
  POOL_BUFFER<EFI_MAC_ADDRESS> SavedList;
  if (Saved.MCastCount != 0) {
    VOID *MCastFilter = AllocateBufferCopy(Saved.MCastCount * sizeof(EFI_MAC_ADDRESS), Mode->MCastFilter);
    if (MCastFilter == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    SavedList.Reset(MCastFilter);
    Saved.MCastFilter = SavedList.Get();
  }
  return RestartInitialized(Snp, Saved, MediaPresent);
}

// Initializes a started interface just long enough to read the medium.
static EFI_STATUS ProbeStarted(EFI_SIMPLE_NETWORK_PROTOCOL *Snp, BOOLEAN *MediaPresent) {
  if (EFI_ERROR(Snp->Initialize(Snp, 0, 0))) {
    return EFI_DEVICE_ERROR;
  }
  *MediaPresent = Snp->Mode->MediaPresent;
  Snp->Shutdown(Snp);
  return EFI_SUCCESS;
}

static EFI_STATUS ProbeStopped(EFI_SIMPLE_NETWORK_PROTOCOL *Snp, BOOLEAN *MediaPresent) {
  EFI_STATUS Status = Snp->Start(Snp);
  if (EFI_ERROR(Status)) {
    Snp->Stop(Snp);
    return Status;
  }
  Status = ProbeStarted(Snp, MediaPresent);
  Snp->Stop(Snp);
  return Status;
}

EFI_STATUS NetProbeMediaPresence(EFI_HANDLE Handle, BOOLEAN *MediaPresent) {
  ASSERT_EXPANDED(MediaPresent != NULL_POINTER);
  EFI_SIMPLE_NETWORK_PROTOCOL *Snp;
  if (MediaPresent == nullptr || NetFindSnpHandle(Handle, &Snp) == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!Snp->Mode->MediaPresentSupported) {
    return EFI_UNSUPPORTED;
  }

  switch (Snp->Mode->State) {
    case EfiSimpleNetworkInitialized: {
      // Only an initialized interface answers GetStatus; it refreshes the mode.
      UINT32 InterruptStatus;
      EFI_STATUS Status = Snp->GetStatus(Snp, &InterruptStatus, nullptr);
      if (EFI_ERROR(Status)) {
        return Status;
      }
      if (Snp->Mode->MediaPresent) {
        *MediaPresent = TRUE;
        return EFI_SUCCESS;
      }
      return ProbeInitialized(Snp, MediaPresent);
    }
    case EfiSimpleNetworkStarted:
      return ProbeStarted(Snp, MediaPresent);
    case EfiSimpleNetworkStopped:
      return ProbeStopped(Snp, MediaPresent);
    default:
      return EFI_DEVICE_ERROR;
  }
}

EFI_STATUS NetQueryMediaState(EFI_HANDLE Handle, EFI_STATUS *MediaState) {
  *MediaState = EFI_SUCCESS;
  EFI_HANDLE SnpHandle = NetFindSnpHandle(Handle, nullptr);
  if (SnpHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }

  EFI_ADAPTER_INFORMATION_PROTOCOL *Aip;
  if (!EFI_ERROR(gBS->HandleProtocol(SnpHandle, &gEfiAdapterInformationProtocolGuid,
                                     reinterpret_cast<VOID **>(&Aip)))) {
    VOID *Block = nullptr;
    UINTN BlockSize = 0;
    const EFI_STATUS Status = Aip->GetInformation(Aip, &gEfiAdapterInfoMediaStateGuid, &Block, &BlockSize);
    POOL_BUFFER<EFI_ADAPTER_INFO_MEDIA_STATE> Information(Block);
    if (!EFI_ERROR(Status)) {
      *MediaState = Information.Get()->MediaState;
    }
    // An adapter that does not know the media-state type leaves the question to the mode.
    if (Status != EFI_UNSUPPORTED) {
      return Status;
    }
  }

  BOOLEAN MediaPresent = TRUE;
  EFI_STATUS Status = NetProbeMediaPresence(SnpHandle, &MediaPresent);
  if (!EFI_ERROR(Status)) {
    *MediaState = MediaPresent ? EFI_SUCCESS : EFI_NO_MEDIA;
  }
  return Status;
}
