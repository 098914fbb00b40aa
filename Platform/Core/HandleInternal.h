// What the driver model, the image loader and the system table take from the handle database
// beyond Handle.h: open records, and taking protocols off for an owner that is going away.
#pragma once

#ifndef PLATFORM_INSIDE_CORE
#error "HandleInternal.h is internal to Platform/Core (its sources, Test/ and Fuzz/)"
#endif

#include "Handle.h"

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

// Unloads every image and forgets every handle, interface, open record and notify
// registration.  PlatformShutdown calls it while pool is still up (it frees the pool it
// handed out).  Handle values stay unique across a reset: no value is reused in a process.
void PlatformResetHandleDatabase();
