// The adapter information protocol (UEFI 2.10, 11.12): typed information blocks about a
// network adapter, each named by a GUID.  Blocks handed out come from pool and belong to the
// caller, who frees them.
#pragma once

#include <Uefi.h>

inline constexpr EFI_GUID gEfiAdapterInformationProtocolGuid = {
  0xE5DD1403, 0xD622, 0xC24E, {0x84, 0x88, 0xC7, 0x1B, 0x17, 0xF5, 0xE8, 0x02}};

// The media-state block (11.12.1).
inline constexpr EFI_GUID gEfiAdapterInfoMediaStateGuid = {
  0xD7C74207, 0xA831, 0x4A26, {0xB1, 0xF5, 0xD1, 0x93, 0x06, 0x5C, 0xE8, 0xB6}};

struct EFI_ADAPTER_INFO_MEDIA_STATE {
  // EFI_SUCCESS: media present; EFI_NO_MEDIA: none; EFI_NOT_READY: changing.
  EFI_STATUS MediaState;
};
static_assert(sizeof(EFI_ADAPTER_INFO_MEDIA_STATE) == 8);

// The network boot block (11.12.2).
inline constexpr EFI_GUID gEfiAdapterInfoNetworkBootGuid = {
  0x1FBD2960, 0x4130, 0x41E5, {0x94, 0xAC, 0xD2, 0xCF, 0x03, 0x7F, 0xB3, 0x7C}};

struct EFI_ADAPTER_INFO_NETWORK_BOOT {
  BOOLEAN iScsiIpv4BootCapablity;
  BOOLEAN iScsiIpv6BootCapablity;
  BOOLEAN FCoeBootCapablity;
  BOOLEAN OffloadCapability;
  BOOLEAN iScsiMpioCapability;
  BOOLEAN iScsiIpv4Boot;
  BOOLEAN iScsiIpv6Boot;
  BOOLEAN FCoeBoot;
};
static_assert(sizeof(EFI_ADAPTER_INFO_NETWORK_BOOT) == 8);

// The SAN MAC address block (11.12.3).
inline constexpr EFI_GUID gEfiAdapterInfoSanMacAddressGuid = {
  0x114DA5EF, 0x2CF1, 0x4E12, {0x9B, 0xBB, 0xC4, 0x70, 0xB5, 0x52, 0x05, 0xD9}};

struct EFI_ADAPTER_INFO_SAN_MAC_ADDRESS {
  EFI_MAC_ADDRESS SanMacAddress;
};

// The UNDI IPv6 support block (11.12.4).
inline constexpr EFI_GUID gEfiAdapterInfoUndiIpv6SupportGuid = {
  0x4BD56BE3, 0x4975, 0x4D8A, {0xA0, 0xAD, 0xC4, 0x91, 0x20, 0x4B, 0x5D, 0x4D}};

struct EFI_ADAPTER_INFO_UNDI_IPV6_SUPPORT {
  BOOLEAN Ipv6Support;
};

struct EFI_ADAPTER_INFORMATION_PROTOCOL;

// EFI_UNSUPPORTED for a type the adapter does not know.
typedef EFI_STATUS(EFIAPI *EFI_ADAPTER_INFO_GET_INFO)(EFI_ADAPTER_INFORMATION_PROTOCOL *This,
                                                      const EFI_GUID *InformationType, VOID **InformationBlock,
                                                      UINTN *InformationBlockSize);
// EFI_WRITE_PROTECTED for a type that cannot be set.
typedef EFI_STATUS(EFIAPI *EFI_ADAPTER_INFO_SET_INFO)(EFI_ADAPTER_INFORMATION_PROTOCOL *This,
                                                      const EFI_GUID *InformationType, VOID *InformationBlock,
                                                      UINTN InformationBlockSize);
typedef EFI_STATUS(EFIAPI *EFI_ADAPTER_INFO_GET_SUPPORTED_TYPES)(EFI_ADAPTER_INFORMATION_PROTOCOL *This,
                                                                 EFI_GUID **InfoTypesBuffer,
                                                                 UINTN *InfoTypesBufferCount);

struct EFI_ADAPTER_INFORMATION_PROTOCOL {
  EFI_ADAPTER_INFO_GET_INFO GetInformation;
  EFI_ADAPTER_INFO_SET_INFO SetInformation;
  EFI_ADAPTER_INFO_GET_SUPPORTED_TYPES GetSupportedTypes;
};
static_assert(offsetof(EFI_ADAPTER_INFORMATION_PROTOCOL, SetInformation) == 8);
static_assert(offsetof(EFI_ADAPTER_INFORMATION_PROTOCOL, GetSupportedTypes) == 16);
static_assert(sizeof(EFI_ADAPTER_INFORMATION_PROTOCOL) == 24);
