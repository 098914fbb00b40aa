// The service binding protocol (UEFI 2.10, 11.6): a network service makes and destroys the
// child handles that carry its per-user protocol.
#pragma once

#include <Uefi.h>

struct EFI_SERVICE_BINDING_PROTOCOL;

// Installs the service's protocol on a new handle (*ChildHandle NULL) or on *ChildHandle.
typedef EFI_STATUS(EFIAPI *EFI_SERVICE_BINDING_CREATE_CHILD)(EFI_SERVICE_BINDING_PROTOCOL *This,
                                                             EFI_HANDLE *ChildHandle);
typedef EFI_STATUS(EFIAPI *EFI_SERVICE_BINDING_DESTROY_CHILD)(EFI_SERVICE_BINDING_PROTOCOL *This,
                                                              EFI_HANDLE ChildHandle);

struct EFI_SERVICE_BINDING_PROTOCOL {
  EFI_SERVICE_BINDING_CREATE_CHILD CreateChild;
  EFI_SERVICE_BINDING_DESTROY_CHILD DestroyChild;
};
