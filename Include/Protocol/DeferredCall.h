// The deferred-call protocol: work that a notify function at a high task priority level hands
// on, to run later at a lower one.  A network driver's token events only queue a call; the
// operation that completed the tokens dispatches the calls before it returns.
//
// UEFI gives this protocol no GUID, so the GUID is this project's own.
#pragma once

#include <Uefi.h>

inline constexpr EFI_GUID gDeferredCallProtocolGuid = {
  0x5C7E2B9A, 0x41D3, 0x4F86, {0xA0, 0x6B, 0x93, 0x2E, 0xD4, 0x17, 0x8C, 0x55}};

struct DEFERRED_CALL_PROTOCOL;

typedef VOID(EFIAPI *DEFERRED_PROCEDURE)(VOID *Context);

// Queues Procedure to run once with Context at CallTpl (TPL_APPLICATION to TPL_HIGH_LEVEL).
// EFI_INVALID_PARAMETER for a NULL procedure or a level outside that range;
// EFI_OUT_OF_RESOURCES.
typedef EFI_STATUS(EFIAPI *DEFERRED_CALL_QUEUE)(DEFERRED_CALL_PROTOCOL *This, EFI_TPL CallTpl,
                                                DEFERRED_PROCEDURE Procedure, VOID *Context);
// Runs the queued calls whose level is at or above the caller's, highest level first and in
// queue order within a level, each at its own level; calls queued meanwhile run too.
// EFI_SUCCESS when it ran one or more, EFI_NOT_FOUND when there was none.
typedef EFI_STATUS(EFIAPI *DEFERRED_CALL_DISPATCH)(DEFERRED_CALL_PROTOCOL *This);

struct DEFERRED_CALL_PROTOCOL {
  DEFERRED_CALL_QUEUE QueueCall;
  DEFERRED_CALL_DISPATCH DispatchCalls;
};
