// What the platform's network stack images share: their start, pool records, byte order on
// the wire, the Internet checksum and the deferred-call protocol.  Header and one source of
// plain firmware code over the boot services; no platform header.
#pragma once

#include <Uefi.h>

#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/DeferredCall.h>
#include <Protocol/DriverBinding.h>

// The image's start: the debug port, the boot-service table and (unless the image is the
// deferred-call one) the deferred-call protocol, which the stack cannot work without.
EFI_STATUS NetStackStart(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable, BOOLEAN NeedsDeferredCalls);

// Fills Binding with the image's Supported, Start and Stop and installs it on the image handle.
EFI_STATUS NetStackInstallBinding(EFI_DRIVER_BINDING_PROTOCOL *Binding, EFI_DRIVER_BINDING_SUPPORTED Supported,
                                  EFI_DRIVER_BINDING_START Start, EFI_DRIVER_BINDING_STOP Stop);

// Zeroed pool of Size bytes; NULL when there is none.
VOID *NetAllocateZero(UINTN Size);
template <typename T> T *NetNew(UINTN Extra = 0) {
  return static_cast<T *>(NetAllocateZero(sizeof(T) + Extra));
}
VOID NetFree(VOID *Buffer);

// Deferred calls at TPL_CALLBACK.
EFI_STATUS NetQueueCall(DEFERRED_PROCEDURE Procedure, VOID *Context);
VOID NetDispatchCalls();

// Network byte order.
inline UINT16 NetGet16(const UINT8 *Bytes) {
  return static_cast<UINT16>(Bytes[0] << 8 | Bytes[1]);
}
inline UINT32 NetGet32(const UINT8 *Bytes) {
  return static_cast<UINT32>(Bytes[0]) << 24 | static_cast<UINT32>(Bytes[1]) << 16 |
         static_cast<UINT32>(Bytes[2]) << 8 | Bytes[3];
}
inline VOID NetPut16(UINT8 *Bytes, UINT16 Value) {
  Bytes[0] = static_cast<UINT8>(Value >> 8);
  Bytes[1] = static_cast<UINT8>(Value);
}
inline VOID NetPut32(UINT8 *Bytes, UINT32 Value) {
  NetPut16(Bytes, static_cast<UINT16>(Value >> 16));
  NetPut16(Bytes + 2, static_cast<UINT16>(Value));
}

// The ones'-complement sum of RFC 1071 over Size bytes, added to Sum (not yet folded).
UINT32 NetChecksumAdd(UINT32 Sum, const UINT8 *Bytes, UINTN Size);
// Folds a sum and complements it: the value for the checksum field.
UINT16 NetChecksumFinish(UINT32 Sum);

inline constexpr UINT16 kEtherTypeIp4 = 0x0800;
inline constexpr UINT16 kEtherTypeArp = 0x0806;
inline constexpr UINT16 kEtherTypeVlan = 0x8100;
inline constexpr UINT32 kEtherHeaderSize = 14;
inline constexpr UINT32 kVlanTagSize = 4;

// Walks a list of records linked by their field Link: for (T *R : NetList<T>(&Head)).
template <typename T> struct NetList {
  explicit NetList(LIST_LINK *List) : Head(List) {}
  LIST_LINK *Head;
  struct ITERATOR {
    LIST_LINK *Head;
    LIST_LINK *Node;
    LIST_LINK *Next;  // taken before the body runs, so the body may unlink Node
    T *operator*() const { return BASE_CR(Node, T, Link); }
    ITERATOR &operator++() {
      Node = Next;
      Next = Node->ForwardLink;
      return *this;
    }
    bool operator!=(const ITERATOR &Other) const { return Node != Other.Node; }
  };
  ITERATOR begin() const { return {Head, Head->ForwardLink, Head->ForwardLink->ForwardLink}; }
  ITERATOR end() const { return {Head, Head, Head}; }
};
