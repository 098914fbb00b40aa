// The adapter information protocol of an emulated adapter (UEFI 2.10, 11.12): one block, the
// media state, read from the cable as it is now whatever state the interface is in.
#include "NetworkInterface.h"

#include "Platform/Core/PlatformLib.h"
#include "Platform/Core/SystemTable.h"

#include <cstring>

namespace {

// BASE_CR steps back from the address of the Aip member to the record around it, so This must be
// the Aip inside a NETWORK_INTERFACE; a copy of the protocol structure would lead to the wrong
// memory.
NETWORK_INTERFACE *InterfaceOf(EFI_ADAPTER_INFORMATION_PROTOCOL *This) {
  return BASE_CR(This, NETWORK_INTERFACE, Aip);
}

bool IsMediaState(const EFI_GUID *Type) {
  return PlatformSameGuid(Type, &gEfiAdapterInfoMediaStateGuid);
}

// Past the parameter check the outputs are cleared first, so an unsupported type or a failed
// allocation leaves the caller with NULL and 0. On success the block belongs to the caller, who
// returns it with FreePool.
EFI_STATUS EFIAPI AipGetInformation(EFI_ADAPTER_INFORMATION_PROTOCOL *This, const EFI_GUID *InformationType,
                                    VOID **InformationBlock, UINTN *InformationBlockSize) {
  if (This == nullptr || InformationType == nullptr || InformationBlock == nullptr ||
      InformationBlockSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *InformationBlock = nullptr;
  *InformationBlockSize = 0;
  if (!IsMediaState(InformationType)) {
    return EFI_UNSUPPORTED;
  }
  VOID *Block = nullptr;
  if (EFI_ERROR(PlatformBootServices()->AllocatePool(EfiBootServicesData, sizeof(EFI_ADAPTER_INFO_MEDIA_STATE),
                                                     &Block))) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The cable state travels inside the block as a status of its own: with the cable out,
  // MediaState is EFI_NO_MEDIA while the call itself still returns EFI_SUCCESS.
  static_cast<EFI_ADAPTER_INFO_MEDIA_STATE *>(Block)->MediaState =
    InterfaceOf(This)->CablePresent ? EFI_SUCCESS : EFI_NO_MEDIA;
  *InformationBlock = Block;
  *InformationBlockSize = sizeof(EFI_ADAPTER_INFO_MEDIA_STATE);
  return EFI_SUCCESS;
}

// The media state is the hardware's to tell, not the caller's to set.
EFI_STATUS EFIAPI AipSetInformation(EFI_ADAPTER_INFORMATION_PROTOCOL *This, const EFI_GUID *InformationType,
                                    VOID *InformationBlock, UINTN InformationBlockSize) {
  if (This == nullptr || InformationType == nullptr || InformationBlock == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // No type can be set; the two answers only tell a caller whether the type is known here.
  return IsMediaState(InformationType) ? EFI_WRITE_PROTECTED : EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI AipGetSupportedTypes(EFI_ADAPTER_INFORMATION_PROTOCOL *This, EFI_GUID **InfoTypesBuffer,
                                       UINTN *InfoTypesBufferCount) {
  if (This == nullptr || InfoTypesBuffer == nullptr || InfoTypesBufferCount == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  VOID *Types = nullptr;
  if (EFI_ERROR(PlatformBootServices()->AllocatePool(EfiBootServicesData, sizeof(EFI_GUID), &Types))) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The caller frees this array, so it gets a pool copy and not the address of the global GUID.
  std::memcpy(Types, &gEfiAdapterInfoMediaStateGuid, sizeof(EFI_GUID));
  *InfoTypesBuffer = static_cast<EFI_GUID *>(Types);
  *InfoTypesBufferCount = 1;
  return EFI_SUCCESS;
}

}  // namespace

// Runs before the protocol is installed, and also for an interface without adapter information,
// where the filled Aip simply stays unpublished.
void AdapterInformationInit(NETWORK_INTERFACE *Nic) {
  Nic->Aip.GetInformation = AipGetInformation;
  Nic->Aip.SetInformation = AipSetInformation;
  Nic->Aip.GetSupportedTypes = AipGetSupportedTypes;
}
