// The handle and protocol database of the emulated platform (UEFI 2.10, 7.3): handles,
// protocol interfaces, protocol-notify registrations and the OpenProtocol records.
// Handles are opaque keys: a stale or foreign handle is found missing in the database and
// refused, never dereferenced.  Handle values are never reused during a run.
#pragma once

#include <Uefi.h>

#include <vector>

EFI_STATUS EFIAPI CoreInstallProtocolInterface(EFI_HANDLE *Handle, const EFI_GUID *Protocol,
                                               EFI_INTERFACE_TYPE InterfaceType, VOID *Interface);
EFI_STATUS EFIAPI CoreReinstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                                 VOID *OldInterface, VOID *NewInterface);
EFI_STATUS EFIAPI CoreUninstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID *Interface);
EFI_STATUS EFIAPI CoreHandleProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface);
EFI_STATUS EFIAPI CoreRegisterProtocolNotify(const EFI_GUID *Protocol, EFI_EVENT Event, VOID **Registration);
EFI_STATUS EFIAPI CoreLocateHandle(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol,
                                   VOID *SearchKey, UINTN *BufferSize, EFI_HANDLE *Buffer);
EFI_STATUS EFIAPI CoreLocateDevicePath(const EFI_GUID *Protocol, EFI_DEVICE_PATH_PROTOCOL **DevicePath,
                                       EFI_HANDLE *Device);
EFI_STATUS EFIAPI CoreOpenProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface,
                                   EFI_HANDLE AgentHandle, EFI_HANDLE ControllerHandle, UINT32 Attributes);
EFI_STATUS EFIAPI CoreCloseProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, EFI_HANDLE AgentHandle,
                                    EFI_HANDLE ControllerHandle);
EFI_STATUS EFIAPI CoreOpenProtocolInformation(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                              EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **EntryBuffer,
                                              UINTN *EntryCount);
EFI_STATUS EFIAPI CoreProtocolsPerHandle(EFI_HANDLE Handle, EFI_GUID ***ProtocolBuffer,
                                         UINTN *ProtocolBufferCount);
EFI_STATUS EFIAPI CoreLocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol,
                                         VOID *SearchKey, UINTN *NoHandles, EFI_HANDLE **Buffer);
EFI_STATUS EFIAPI CoreLocateProtocol(const EFI_GUID *Protocol, VOID *Registration, VOID **Interface);
EFI_STATUS EFIAPI CoreInstallMultipleProtocolInterfaces(EFI_HANDLE *Handle, ...);
EFI_STATUS EFIAPI CoreUninstallMultipleProtocolInterfaces(EFI_HANDLE Handle, ...);

// TRUE for a handle that is in the database now (it carries at least one protocol).
BOOLEAN PlatformIsValidHandle(EFI_HANDLE Handle);

// ---- For the platform's devices and tests ---------------------------------------------------
// These neither take a safe point nor leave open records behind.

// The interface of Protocol on Handle, or NULL (also for an interface installed as NULL:
// use PlatformHandleHasProtocol to tell the two apart).
VOID *PlatformGetProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol);
BOOLEAN PlatformHandleHasProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol);
// Handles carrying Protocol (every handle for NULL), in creation order.
std::vector<EFI_HANDLE> PlatformHandles(const EFI_GUID *Protocol = nullptr);

// Bytes of a device path including its end node; 0 when it is malformed (a node shorter than
// its header, or no end within a sane size).
UINTN PlatformDevicePathSize(const EFI_DEVICE_PATH_PROTOCOL *DevicePath);
