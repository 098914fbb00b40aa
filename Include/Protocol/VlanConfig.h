// The VLAN configuration protocol (UEFI 2.10, 27.1): the managed network driver's VLANs on
// one adapter, each a child handle with a VLAN device-path node.
#pragma once

#include <Uefi.h>

inline constexpr EFI_GUID gEfiVlanConfigProtocolGuid = {
  0x9E23D768, 0xD2F3, 0x4366, {0x9F, 0xC3, 0x3A, 0x7A, 0xBA, 0x86, 0x43, 0x74}};

struct EFI_VLAN_CONFIG_PROTOCOL;

struct EFI_VLAN_FIND_DATA {
  UINT16 VlanId;
  UINT8 Priority;
};

// Adds VLAN VlanId (1-4094) with a priority (0-7), or changes the priority of an existing one.
typedef EFI_STATUS(EFIAPI *EFI_VLAN_CONFIG_SET)(EFI_VLAN_CONFIG_PROTOCOL *This, UINT16 VlanId, UINT8 Priority);
// Lists the VLAN VlanId, or every VLAN (VlanId NULL or 0); *Entries is pool the caller frees.
typedef EFI_STATUS(EFIAPI *EFI_VLAN_CONFIG_FIND)(EFI_VLAN_CONFIG_PROTOCOL *This, UINT16 *VlanId,
                                                 UINT16 *NumberOfVlan, EFI_VLAN_FIND_DATA **Entries);
typedef EFI_STATUS(EFIAPI *EFI_VLAN_CONFIG_REMOVE)(EFI_VLAN_CONFIG_PROTOCOL *This, UINT16 VlanId);

struct EFI_VLAN_CONFIG_PROTOCOL {
  EFI_VLAN_CONFIG_SET Set;
  EFI_VLAN_CONFIG_FIND Find;
  EFI_VLAN_CONFIG_REMOVE Remove;
};
