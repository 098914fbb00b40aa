// The dump routines that rows of the protocol name table point to, and what they share.
#pragma once

#include <Library/HandleParsingLib.h>

CHAR16 *DumpLoadedImage(EFI_HANDLE TheHandle, BOOLEAN Verbose);
CHAR16 *DumpDevicePathProtocol(EFI_HANDLE TheHandle, BOOLEAN Verbose);
CHAR16 *DumpLoadedImageDevicePath(EFI_HANDLE TheHandle, BOOLEAN Verbose);
CHAR16 *DumpSupportedEfiSpecVersion(EFI_HANDLE TheHandle, BOOLEAN Verbose);
CHAR16 *DumpSimpleTextOutput(EFI_HANDLE TheHandle, BOOLEAN Verbose);
CHAR16 *DumpBlockIo(EFI_HANDLE TheHandle, BOOLEAN Verbose);
CHAR16 *DumpDebugSupport(EFI_HANDLE TheHandle, BOOLEAN Verbose);
CHAR16 *DumpPartitionInfo(EFI_HANDLE TheHandle, BOOLEAN Verbose);
CHAR16 *DumpGraphicsOutput(EFI_HANDLE TheHandle, BOOLEAN Verbose);
CHAR16 *DumpEdidDiscovered(EFI_HANDLE TheHandle, BOOLEAN Verbose);
CHAR16 *DumpEdidActive(EFI_HANDLE TheHandle, BOOLEAN Verbose);
CHAR16 *DumpPciRootBridgeIo(EFI_HANDLE TheHandle, BOOLEAN Verbose);
CHAR16 *DumpPciIo(EFI_HANDLE TheHandle, BOOLEAN Verbose);
CHAR16 *DumpUsbIo(EFI_HANDLE TheHandle, BOOLEAN Verbose);
CHAR16 *DumpBusSpecificDriverOverride(EFI_HANDLE TheHandle, BOOLEAN Verbose);
CHAR16 *DumpFirmwareManagement(EFI_HANDLE TheHandle, BOOLEAN Verbose);
CHAR16 *DumpAdapterInformation(EFI_HANDLE TheHandle, BOOLEAN Verbose);

// The text of one device path protocol instance (GUID: the device path or the loaded-image
// device path protocol): indented when verbose, otherwise its last 30 characters at most.
CHAR16 *DumpDevicePathText(EFI_HANDLE TheHandle, BOOLEAN Verbose, const EFI_GUID *Protocol);
// A new copy of the name of a memory type; NULL for a type without a name.
CHAR16 *MemoryTypeName(UINT32 MemoryType);

// The interface of Protocol on the handle (GET_PROTOCOL, as the shell); NULL when absent.
VOID *GetDumpedInterface(EFI_HANDLE TheHandle, const EFI_GUID *Protocol);
// Text (NULL for none; freed in every case) followed by string StringId of the package,
// formatted with the arguments; NULL when the string is missing or pool runs out.  StringId is
// an EFI_STRING_ID, passed as UINTN so that va_start is defined.
CHAR16 *AppendDumpString(CHAR16 *Text, UINTN StringId, ...);
// The same with a format of the caller's.
CHAR16 *AppendDumpFormat(CHAR16 *Text, const CHAR16 *Format, ...);
