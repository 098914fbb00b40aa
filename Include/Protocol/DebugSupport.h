// The debug support protocol (UEFI 2.10, 18.2): the processor's debug hooks.  Only the
// instruction set is read here; the other members keep their places.
#pragma once

#include <Uefi.h>

inline constexpr EFI_GUID gEfiDebugSupportProtocolGuid = {
  0x2755590C, 0x6F3C, 0x42FA, {0x9E, 0xA4, 0xA3, 0xBA, 0x54, 0x3C, 0xDA, 0x25}};

// PE machine types, as UEFI names the instruction sets.
typedef UINT32 EFI_INSTRUCTION_SET_ARCHITECTURE;
#define IsaIa32    0x014C
#define IsaX64     0x8664
#define IsaIpf     0x0200
#define IsaEbc     0x0EBC
#define IsaArm     0x01C2
#define IsaAArch64 0xAA64

struct EFI_DEBUG_SUPPORT_PROTOCOL {
  EFI_INSTRUCTION_SET_ARCHITECTURE Isa;
  VOID *GetMaximumProcessorIndex;
  VOID *RegisterPeriodicCallback;
  VOID *RegisterExceptionCallback;
  VOID *InvalidateInstructionCache;
};
static_assert(offsetof(EFI_DEBUG_SUPPORT_PROTOCOL, GetMaximumProcessorIndex) == 8);
static_assert(sizeof(EFI_DEBUG_SUPPORT_PROTOCOL) == 40);
