// The information services of the PCD database: DYNAMIC_PCD_INFO_PROTOCOL (by number or by
// token space) and its PI form EFI_GET_PCD_INFO_PROTOCOL (PI 1.8, volume 3, 10.7).  A token's
// type, size and name ("TokenSpace.PcdName", newly allocated, or NULL without a name table).
#pragma once

#include <Uefi.h>

inline constexpr EFI_GUID gGetPcdInfoProtocolGuid = {
  0x5BE40F57, 0xFA68, 0x4610, {0xBB, 0xBF, 0xE9, 0xC5, 0xFC, 0xDA, 0xD3, 0x65}};
inline constexpr EFI_GUID gEfiGetPcdInfoProtocolGuid = {
  0xFD0F4478, 0x0EFD, 0x461D, {0xBA, 0x2D, 0xE5, 0x8C, 0x45, 0xFD, 0x5F, 0x5E}};

enum EFI_PCD_TYPE : UINT32 {
  EFI_PCD_TYPE_8 = 0,
  EFI_PCD_TYPE_16 = 1,
  EFI_PCD_TYPE_32 = 2,
  EFI_PCD_TYPE_64 = 3,
  EFI_PCD_TYPE_BOOL = 4,
  EFI_PCD_TYPE_PTR = 5,
};

struct EFI_PCD_INFO {
  EFI_PCD_TYPE PcdType;
  UINTN PcdSize;
  CHAR8 *PcdName;  // pool, freed by the caller; NULL when the database carries no names
};
static_assert(sizeof(EFI_PCD_INFO) == 24);

typedef EFI_STATUS(EFIAPI *GET_PCD_INFO_PROTOCOL_GET_INFO)(UINTN TokenNumber, EFI_PCD_INFO *PcdInfo);
typedef EFI_STATUS(EFIAPI *GET_PCD_INFO_PROTOCOL_GET_INFO_EX)(const EFI_GUID *Guid, UINTN TokenNumber,
                                                              EFI_PCD_INFO *PcdInfo);
typedef UINTN(EFIAPI *GET_PCD_INFO_PROTOCOL_GET_SKU)();

struct DYNAMIC_PCD_INFO_PROTOCOL {
  GET_PCD_INFO_PROTOCOL_GET_INFO GetInfo;
  GET_PCD_INFO_PROTOCOL_GET_INFO_EX GetInfoEx;
  GET_PCD_INFO_PROTOCOL_GET_SKU GetSku;
};

struct EFI_GET_PCD_INFO_PROTOCOL {
  GET_PCD_INFO_PROTOCOL_GET_INFO_EX GetInfo;
  GET_PCD_INFO_PROTOCOL_GET_SKU GetSku;
};
