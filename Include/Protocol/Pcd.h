// The two token-number services of the PCD database: DYNAMIC_PCD_PROTOCOL, which names a
// token by its number alone or by token space and number, and its PI form EFI_PCD_PROTOCOL
// (PI 1.8, volume 3, 10.6), which always takes a token space.  Members in slot order.
#pragma once

#include <Uefi.h>

// Declares two function tables through which callers read, write, watch and enumerate PCD tokens.
// Both tables are built from one set of function pointer types: the plain ones take a token
// number, while the EX ones take a token space GUID in front of it. DYNAMIC_PCD_PROTOCOL holds
// both families side by side, and EFI_PCD_PROTOCOL holds just the GUID family under the short
// names. Callers reach a service by its slot in the table, so the order of members is a binary
// contract, which the static_asserts pin at the group boundaries.
inline constexpr EFI_GUID gPcdProtocolGuid = {
  0x11B34006, 0xD85B, 0x4D0A, {0xA2, 0x90, 0xD5, 0xA5, 0x71, 0x31, 0x0E, 0xF7}};
// Each GUID goes with its own table layout. The tables agree on slot 0 but differ from slot 1 on,
// so an interface found under one GUID must not be used through the other struct.
inline constexpr EFI_GUID gEfiPcdProtocolGuid = {
  0x13A3F0F6, 0x264A, 0x3EF0, {0xF2, 0xE0, 0xDE, 0xC5, 0x12, 0x34, 0x2F, 0x34}};

// Called before a token is set: its space (NULL for a token named by number alone), the token
// number as the setter named it, the new data and its size.
typedef VOID(EFIAPI *PCD_PROTOCOL_CALLBACK)(const EFI_GUID *CallBackGuid, UINTN CallBackToken, VOID *TokenData,
                                            UINTN TokenDataSize);

// Returns nothing, so the caller can't learn from this call whether SkuId was accepted.
typedef VOID(EFIAPI *PCD_PROTOCOL_SET_SKU)(UINTN SkuId);
// The getters return the value itself with no status beside it, so a failed lookup can't be told
// from a real value by the result.
typedef UINT8(EFIAPI *PCD_PROTOCOL_GET8)(UINTN TokenNumber);
typedef UINT16(EFIAPI *PCD_PROTOCOL_GET16)(UINTN TokenNumber);
typedef UINT32(EFIAPI *PCD_PROTOCOL_GET32)(UINTN TokenNumber);
typedef UINT64(EFIAPI *PCD_PROTOCOL_GET64)(UINTN TokenNumber);
// Hands back an address without a length; the matching size getter gives the byte count.
typedef VOID *(EFIAPI *PCD_PROTOCOL_GET_POINTER)(UINTN TokenNumber);
typedef BOOLEAN(EFIAPI *PCD_PROTOCOL_GET_BOOLEAN)(UINTN TokenNumber);
typedef UINTN(EFIAPI *PCD_PROTOCOL_GET_SIZE)(UINTN TokenNumber);
// From here the GUID comes first and TokenNumber counts within that token space, so the same
// number under two GUIDs can name two different tokens.
typedef UINT8(EFIAPI *PCD_PROTOCOL_GET_EX8)(const EFI_GUID *Guid, UINTN TokenNumber);
typedef UINT16(EFIAPI *PCD_PROTOCOL_GET_EX16)(const EFI_GUID *Guid, UINTN TokenNumber);
typedef UINT32(EFIAPI *PCD_PROTOCOL_GET_EX32)(const EFI_GUID *Guid, UINTN TokenNumber);
typedef UINT64(EFIAPI *PCD_PROTOCOL_GET_EX64)(const EFI_GUID *Guid, UINTN TokenNumber);
typedef VOID *(EFIAPI *PCD_PROTOCOL_GET_EX_POINTER)(const EFI_GUID *Guid, UINTN TokenNumber);
typedef BOOLEAN(EFIAPI *PCD_PROTOCOL_GET_EX_BOOLEAN)(const EFI_GUID *Guid, UINTN TokenNumber);
typedef UINTN(EFIAPI *PCD_PROTOCOL_GET_EX_SIZE)(const EFI_GUID *Guid, UINTN TokenNumber);
// Unlike the getters, the setters return a status, and the caller must check it to know that the
// value was stored.
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_SET8)(UINTN TokenNumber, UINT8 Value);
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_SET16)(UINTN TokenNumber, UINT16 Value);
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_SET32)(UINTN TokenNumber, UINT32 Value);
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_SET64)(UINTN TokenNumber, UINT64 Value);
// *SizeOfBuffer larger than the token's maximum: EFI_INVALID_PARAMETER with the maximum there.
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_SET_POINTER)(UINTN TokenNumber, UINTN *SizeOfBuffer, VOID *Buffer);
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_SET_BOOLEAN)(UINTN TokenNumber, BOOLEAN Value);
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_SET_EX8)(const EFI_GUID *Guid, UINTN TokenNumber, UINT8 Value);
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_SET_EX16)(const EFI_GUID *Guid, UINTN TokenNumber, UINT16 Value);
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_SET_EX32)(const EFI_GUID *Guid, UINTN TokenNumber, UINT32 Value);
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_SET_EX64)(const EFI_GUID *Guid, UINTN TokenNumber, UINT64 Value);
// As with the plain pointer setter, the size is passed by address because it is also an output, so
// it must be a writable variable.
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_SET_EX_POINTER)(const EFI_GUID *Guid, UINTN TokenNumber, UINTN *SizeOfBuffer,
                                                        VOID *Buffer);
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_SET_EX_BOOLEAN)(const EFI_GUID *Guid, UINTN TokenNumber, BOOLEAN Value);
// The token is named by space and number, with a NULL Guid for one named by number alone. Both
// tables share this type for registering.
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_CALLBACK_ONSET)(const EFI_GUID *Guid, UINTN TokenNumber,
                                                        PCD_PROTOCOL_CALLBACK CallBackFunction);
// Takes the callback again as well as the token, because the function pointer identifies which
// registration to remove.
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_CANCEL_CALLBACK)(const EFI_GUID *Guid, UINTN TokenNumber,
                                                         PCD_PROTOCOL_CALLBACK CallBackFunction);
// *TokenNumber 0 starts the walk; 0 again with EFI_NOT_FOUND ends it.
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_GET_NEXT_TOKEN)(const EFI_GUID *Guid, UINTN *TokenNumber);
// *Guid NULL starts the walk; NULL again with EFI_NOT_FOUND ends it.
typedef EFI_STATUS(EFIAPI *PCD_PROTOCOL_GET_NEXT_TOKENSPACE)(const EFI_GUID **Guid);

// Here the plain names take a number and the Ex names take a GUID and a number. Inserting,
// removing or reordering a member shifts each later slot and breaks binaries built against the old
// layout.
struct DYNAMIC_PCD_PROTOCOL {
  PCD_PROTOCOL_SET_SKU SetSku;
  PCD_PROTOCOL_GET8 Get8;
  PCD_PROTOCOL_GET16 Get16;
  PCD_PROTOCOL_GET32 Get32;
  PCD_PROTOCOL_GET64 Get64;
  PCD_PROTOCOL_GET_POINTER GetPtr;
  PCD_PROTOCOL_GET_BOOLEAN GetBool;
  PCD_PROTOCOL_GET_SIZE GetSize;
  PCD_PROTOCOL_GET_EX8 Get8Ex;
  PCD_PROTOCOL_GET_EX16 Get16Ex;
  PCD_PROTOCOL_GET_EX32 Get32Ex;
  PCD_PROTOCOL_GET_EX64 Get64Ex;
  PCD_PROTOCOL_GET_EX_POINTER GetPtrEx;
  PCD_PROTOCOL_GET_EX_BOOLEAN GetBoolEx;
  PCD_PROTOCOL_GET_EX_SIZE GetSizeEx;
  PCD_PROTOCOL_SET8 Set8;
  PCD_PROTOCOL_SET16 Set16;
  PCD_PROTOCOL_SET32 Set32;
  PCD_PROTOCOL_SET64 Set64;
  PCD_PROTOCOL_SET_POINTER SetPtr;
  PCD_PROTOCOL_SET_BOOLEAN SetBool;
  PCD_PROTOCOL_SET_EX8 Set8Ex;
  PCD_PROTOCOL_SET_EX16 Set16Ex;
  PCD_PROTOCOL_SET_EX32 Set32Ex;
  PCD_PROTOCOL_SET_EX64 Set64Ex;
  PCD_PROTOCOL_SET_EX_POINTER SetPtrEx;
  PCD_PROTOCOL_SET_EX_BOOLEAN SetBoolEx;
  PCD_PROTOCOL_CALLBACK_ONSET CallbackOnSet;
  PCD_PROTOCOL_CANCEL_CALLBACK CancelCallback;
  PCD_PROTOCOL_GET_NEXT_TOKEN GetNextToken;
  PCD_PROTOCOL_GET_NEXT_TOKENSPACE GetNextTokenSpace;
};
// 31 slots: SetSku, 7 + 7 getters, 6 + 6 setters, and 4 for callbacks and enumeration.
static_assert(sizeof(DYNAMIC_PCD_PROTOCOL) == 31 * sizeof(VOID *));
// SetSku and the seven plain getters fill slots 0 to 7, so the GUID getters start at 8.
static_assert(offsetof(DYNAMIC_PCD_PROTOCOL, Get8Ex) == 8 * sizeof(VOID *));
static_assert(offsetof(DYNAMIC_PCD_PROTOCOL, Set8) == 15 * sizeof(VOID *));
// There is no setter for the size, so each setter group has six members and not seven: 15 + 6 + 6
// = 27.
static_assert(offsetof(DYNAMIC_PCD_PROTOCOL, CallbackOnSet) == 27 * sizeof(VOID *));

// Has the same signature as PCD_PROTOCOL_CALLBACK, so the two names are one type and a function of
// either fits the CallbackOnSet slot of both tables.
typedef VOID(EFIAPI *EFI_PCD_PROTOCOL_CALLBACK)(const EFI_GUID *Guid, UINTN CallBackToken, VOID *TokenData,
                                                UINTN TokenDataSize);

// Get8 here has the type of Get8Ex in the other table. Code moved between the protocols must add
// or drop the GUID argument even though the member name stays the same.
struct EFI_PCD_PROTOCOL {
  PCD_PROTOCOL_SET_SKU SetSku;
  PCD_PROTOCOL_GET_EX8 Get8;
  PCD_PROTOCOL_GET_EX16 Get16;
  PCD_PROTOCOL_GET_EX32 Get32;
  PCD_PROTOCOL_GET_EX64 Get64;
  PCD_PROTOCOL_GET_EX_POINTER GetPtr;
  PCD_PROTOCOL_GET_EX_BOOLEAN GetBool;
  PCD_PROTOCOL_GET_EX_SIZE GetSize;
  PCD_PROTOCOL_SET_EX8 Set8;
  PCD_PROTOCOL_SET_EX16 Set16;
  PCD_PROTOCOL_SET_EX32 Set32;
  PCD_PROTOCOL_SET_EX64 Set64;
  PCD_PROTOCOL_SET_EX_POINTER SetPtr;
  PCD_PROTOCOL_SET_EX_BOOLEAN SetBool;
  PCD_PROTOCOL_CALLBACK_ONSET CallbackOnSet;
  PCD_PROTOCOL_CANCEL_CALLBACK CancelCallback;
  PCD_PROTOCOL_GET_NEXT_TOKEN GetNextToken;
  PCD_PROTOCOL_GET_NEXT_TOKENSPACE GetNextTokenSpace;
};
// 18 slots: SetSku, 7 getters, 6 setters and 4 for callbacks and enumeration.
static_assert(sizeof(EFI_PCD_PROTOCOL) == 18 * sizeof(VOID *));
static_assert(offsetof(EFI_PCD_PROTOCOL, Set8) == 8 * sizeof(VOID *));
