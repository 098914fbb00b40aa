// Memory copy, fill, zero and compare, and GUID copy and compare.
#pragma once

#include <Base.h>

VOID *CopyMem(VOID *DestinationBuffer, const VOID *SourceBuffer, UINTN Length);
VOID *SetMem(VOID *Buffer, UINTN Length, UINT8 Value);
VOID *SetMem16(VOID *Buffer, UINTN Length, UINT16 Value);
VOID *SetMem32(VOID *Buffer, UINTN Length, UINT32 Value);
VOID *SetMem64(VOID *Buffer, UINTN Length, UINT64 Value);
VOID *ZeroMem(VOID *Buffer, UINTN Length);
INTN CompareMem(const VOID *DestinationBuffer, const VOID *SourceBuffer, UINTN Length);
GUID *AssignGuid(GUID *DestinationGuid, const GUID *SourceGuid);
BOOLEAN IsSameGuid(const GUID *Guid1, const GUID *Guid2);
// Compares the two 64-bit halves; a NULL OtherGuid stands for the all-zero GUID.
BOOLEAN GuidWordsEqual(const GUID *Guid, const GUID *OtherGuid);

// Convenience forms used throughout the images.
#define CopyGuid(Destination, Source) AssignGuid((Destination), (Source))
#define CompareGuid(Guid1, Guid2) IsSameGuid((Guid1), (Guid2))
