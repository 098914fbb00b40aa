// Pool memory of the image: every buffer comes from the firmware's boot-services data pool,
// belongs to the caller and goes back with FreeBuffer.
#pragma once

#include <Uefi.h>

// NULL when the pool cannot supply Size bytes (no message).
VOID *AllocateBootServicesBuffer(UINTN Size);
// Size bytes of undefined contents, or NULL.
VOID *AllocateBuffer(UINTN Size);
// Size bytes, all zero, or NULL.
VOID *AllocateZeroedBuffer(UINTN Size);
// A copy of AllocationSize bytes of Buffer, or NULL.
VOID *AllocateBufferCopy(UINTN AllocationSize, const VOID *Buffer);
// NewSize zeroed bytes holding the first MIN (OldSize, NewSize) bytes of OldBuffer, which is
// freed; a NULL OldBuffer only allocates.  On failure NULL, and OldBuffer stays the caller's.
VOID *ResizeBuffer(UINTN OldSize, UINTN NewSize, VOID *OldBuffer);
// Returns Buffer to the pool; a refused free is an internal error (status assertion).
VOID FreeBuffer(VOID *Buffer);
