// The driver diagnostics protocols (UEFI 2.10, 11.4; revision 1 with ISO 639-2 language
// codes, revision 2 with RFC 4646 tags): run a controller's diagnostics.  Both revisions
// share one layout.
#pragma once

#include <Uefi.h>

inline constexpr EFI_GUID gEfiDriverDiagnosticsProtocolGuid = {
  0x0784924F, 0xE296, 0x11D4, {0x9A, 0x49, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};
inline constexpr EFI_GUID gEfiDriverDiagnostics2ProtocolGuid = {
  0x4D330321, 0x025F, 0x4AAC, {0x90, 0xD8, 0x5E, 0xD9, 0x00, 0x17, 0x3B, 0x63}};

typedef UINT32 EFI_DRIVER_DIAGNOSTIC_TYPE;  // 0 standard, 1 extended, 2 manufacturing

struct EFI_DRIVER_DIAGNOSTICS2_PROTOCOL {
  // On failure *ErrorType names the error and *Buffer (pool, freed by the caller) explains it.
  EFI_STATUS(EFIAPI *RunDiagnostics)(EFI_DRIVER_DIAGNOSTICS2_PROTOCOL *This, EFI_HANDLE ControllerHandle,
                                     EFI_HANDLE ChildHandle, EFI_DRIVER_DIAGNOSTIC_TYPE DiagnosticType,
                                     const CHAR8 *Language, EFI_GUID **ErrorType, UINTN *BufferSize,
                                     CHAR16 **Buffer);
  const CHAR8 *SupportedLanguages;
};
static_assert(sizeof(EFI_DRIVER_DIAGNOSTICS2_PROTOCOL) == 16);
typedef EFI_DRIVER_DIAGNOSTICS2_PROTOCOL EFI_DRIVER_DIAGNOSTICS_PROTOCOL;
