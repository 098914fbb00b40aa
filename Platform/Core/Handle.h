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

// Unloads every image and forgets every handle, interface, open record and notify
// registration.  PlatformShutdown calls it while pool is still up (it frees the pool it
// handed out).  Handle values stay unique across a reset: no value is reused in a process.
void PlatformResetHandleDatabase();

// ---- Internal to the platform (driver model, images, devices) ------------------------------
// These neither take a safe point nor leave open records behind.

// The interface of Protocol on Handle, or NULL (also for an interface installed as NULL:
// use PlatformHandleHasProtocol to tell the two apart).
VOID *PlatformGetProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol);
BOOLEAN PlatformHandleHasProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol);
// Handles carrying Protocol (every handle for NULL), in creation order.
std::vector<EFI_HANDLE> PlatformHandles(const EFI_GUID *Protocol = nullptr);

// One open record of an interface, with the protocol it belongs to.
struct PLATFORM_OPEN_RECORD {
  const EFI_GUID *Protocol;
  EFI_HANDLE AgentHandle;
  EFI_HANDLE ControllerHandle;
  UINT32 Attributes;
  UINT32 OpenCount;
};
// The open records of every interface on Handle, protocols in install order.
std::vector<PLATFORM_OPEN_RECORD> PlatformOpenRecords(EFI_HANDLE Handle);
// Drops every open record whose agent is Agent (an image being unloaded).
void PlatformCloseOpensOfAgent(EFI_HANDLE Agent);
// Uninstalls like UninstallProtocolInterface; if drivers refuse, takes the interface off
// anyway with its open records (the owner of the interface is going away).
void PlatformRemoveProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID *Interface);

// Bytes of a device path including its end node; 0 when it is malformed (a node shorter than
// its header, or no end within a sane size).
UINTN PlatformDevicePathSize(const EFI_DEVICE_PATH_PROTOCOL *DevicePath);
