// The ARP protocol (UEFI 2.10, 29.1): the address resolution cache of one adapter, shared by
// its users, each with the station address it answers for.
#pragma once

#include <Uefi.h>

#include <Protocol/ServiceBinding.h>

inline constexpr EFI_GUID gEfiArpServiceBindingProtocolGuid = {
  0xF44C00EE, 0x1F2C, 0x4A00, {0xAA, 0x09, 0x1C, 0x9F, 0x3E, 0x08, 0x00, 0xA3}};
inline constexpr EFI_GUID gEfiArpProtocolGuid = {
  0xF4B427BB, 0xBA21, 0x4F16, {0xBC, 0x4E, 0x43, 0xE4, 0x16, 0xAB, 0x61, 0x9C}};

struct EFI_ARP_PROTOCOL;

struct EFI_ARP_CONFIG_DATA {
  UINT16 SwAddressType;   // 0x0800 for IPv4
  UINT8 SwAddressLength;  // 4 for IPv4
  VOID *StationAddress;   // in network byte order
  UINT32 EntryTimeOut;    // 100 ns units a dynamic entry lives; 0: the default
  UINT32 RetryCount;      // requests sent after the first; 0: the default
  UINT32 RetryTimeOut;    // 100 ns units between requests; 0: the default
};

#pragma pack(1)
// Followed by the software address, then the hardware address.
struct EFI_ARP_FIND_DATA {
  UINT32 Size;  // of this header and both addresses
  BOOLEAN DenyFlag;
  BOOLEAN StaticFlag;
  UINT16 HwAddressType;
  UINT16 SwAddressType;
  UINT8 HwAddressLength;
  UINT8 SwAddressLength;
};
#pragma pack()
static_assert(sizeof(EFI_ARP_FIND_DATA) == 12);

typedef EFI_STATUS(EFIAPI *EFI_ARP_CONFIGURE)(EFI_ARP_PROTOCOL *This, EFI_ARP_CONFIG_DATA *ConfigData);
typedef EFI_STATUS(EFIAPI *EFI_ARP_ADD)(EFI_ARP_PROTOCOL *This, BOOLEAN DenyFlag, VOID *TargetSwAddress,
                                        VOID *TargetHwAddress, UINT32 TimeoutValue, BOOLEAN Overwrite);
typedef EFI_STATUS(EFIAPI *EFI_ARP_FIND)(EFI_ARP_PROTOCOL *This, BOOLEAN BySwAddress, VOID *AddressBuffer,
                                         UINT32 *EntryLength, UINT32 *EntryCount, EFI_ARP_FIND_DATA **Entries,
                                         BOOLEAN Refresh);
typedef EFI_STATUS(EFIAPI *EFI_ARP_DELETE)(EFI_ARP_PROTOCOL *This, BOOLEAN BySwAddress, VOID *AddressBuffer);
typedef EFI_STATUS(EFIAPI *EFI_ARP_FLUSH)(EFI_ARP_PROTOCOL *This);
typedef EFI_STATUS(EFIAPI *EFI_ARP_REQUEST)(EFI_ARP_PROTOCOL *This, VOID *TargetSwAddress, EFI_EVENT ResolvedEvent,
                                            VOID *TargetHwAddress);
typedef EFI_STATUS(EFIAPI *EFI_ARP_CANCEL)(EFI_ARP_PROTOCOL *This, VOID *TargetSwAddress, EFI_EVENT ResolvedEvent);

struct EFI_ARP_PROTOCOL {
  EFI_ARP_CONFIGURE Configure;
  EFI_ARP_ADD Add;
  EFI_ARP_FIND Find;
  EFI_ARP_DELETE Delete;
  EFI_ARP_FLUSH Flush;
  EFI_ARP_REQUEST Request;
  EFI_ARP_CANCEL Cancel;
};
