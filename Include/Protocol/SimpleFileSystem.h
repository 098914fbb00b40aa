// The simple file system protocol and the file protocol (UEFI 2.10, 13.4 and 13.5).
#pragma once

#include <Uefi.h>

// Declares how a caller gets from a volume to its files. The volume protocol has one service,
// OpenVolume, which yields the root directory as an EFI_FILE_PROTOCOL; Open on that handle yields
// further handles of the same type, for files and directories alike. Each handle carries its own
// function table and ends with Close or Delete. The Ex services do the same work through a token,
// and a caller must check Revision before using them.
inline constexpr EFI_GUID gEfiSimpleFileSystemProtocolGuid = {
  0x964E5B22, 0x6459, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

// Declared ahead because the function pointer types below take these structs as This, while the
// structs hold those pointers.
struct EFI_FILE_PROTOCOL;
struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL;
typedef EFI_FILE_PROTOCOL *EFI_FILE_HANDLE;

#define EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_REVISION 0x00010000

// On success *Root is a new open handle that the caller must close.
typedef EFI_STATUS(EFIAPI *EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_OPEN_VOLUME)(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This,
                                                                        EFI_FILE_PROTOCOL **Root);

struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL {
  UINT64 Revision;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_OPEN_VOLUME OpenVolume;
};
static_assert(sizeof(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL) == 16);

// Open modes: read, read and write, or read, write and create; no other combination.
#define EFI_FILE_MODE_READ   0x0000000000000001ULL
#define EFI_FILE_MODE_WRITE  0x0000000000000002ULL
// Bit 63, far from the other two modes. A creating open passes all three bits: 0x8000000000000003.
#define EFI_FILE_MODE_CREATE 0x8000000000000000ULL

// File attributes.
#define EFI_FILE_READ_ONLY  0x0000000000000001ULL
#define EFI_FILE_HIDDEN     0x0000000000000002ULL
#define EFI_FILE_SYSTEM     0x0000000000000004ULL
#define EFI_FILE_RESERVED   0x0000000000000008ULL
#define EFI_FILE_DIRECTORY  0x0000000000000010ULL
#define EFI_FILE_ARCHIVE    0x0000000000000020ULL
// The union of the attributes above without EFI_FILE_RESERVED: 0x01 + 0x02 + 0x04 + 0x10 + 0x20 =
// 0x37.
#define EFI_FILE_VALID_ATTR 0x0000000000000037ULL

#define EFI_FILE_PROTOCOL_REVISION        0x00010000
#define EFI_FILE_PROTOCOL_REVISION2       0x00020000
#define EFI_FILE_PROTOCOL_LATEST_REVISION EFI_FILE_PROTOCOL_REVISION2

// The request of an asynchronous (revision 2) operation; Event is signalled when it is done.
struct EFI_FILE_IO_TOKEN {
  // With a NULL Event the operation completes before the call returns.
  EFI_EVENT Event;
  EFI_STATUS Status;
  // In bytes: the request on entry, and the amount transferred once a read or write is done.
  UINTN BufferSize;
  VOID *Buffer;
};
static_assert(sizeof(EFI_FILE_IO_TOKEN) == 32);

// FileName is relative to This unless it starts with a backslash, which means the volume's root.
// Attributes matter when the open creates the file.
typedef EFI_STATUS(EFIAPI *EFI_FILE_OPEN)(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle,
                                          const CHAR16 *FileName, UINT64 OpenMode, UINT64 Attributes);
typedef EFI_STATUS(EFIAPI *EFI_FILE_CLOSE)(EFI_FILE_PROTOCOL *This);
// Closes the handle in every case; EFI_WARN_DELETE_FAILURE when the file was not deleted.
typedef EFI_STATUS(EFIAPI *EFI_FILE_DELETE)(EFI_FILE_PROTOCOL *This);
// *BufferSize is the capacity on entry and the bytes read on return; 0 with success means the end
// of the file. On a directory, each read returns one EFI_FILE_INFO entry, and 0 ends the listing.
typedef EFI_STATUS(EFIAPI *EFI_FILE_READ)(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_FILE_WRITE)(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, const VOID *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_FILE_GET_POSITION)(EFI_FILE_PROTOCOL *This, UINT64 *Position);
// 0xFFFFFFFFFFFFFFFF moves to the end of the file.
typedef EFI_STATUS(EFIAPI *EFI_FILE_SET_POSITION)(EFI_FILE_PROTOCOL *This, UINT64 Position);
// InformationType selects the structure written to Buffer. When the buffer is too small, the call
// fails with EFI_BUFFER_TOO_SMALL and puts the needed size in *BufferSize, so callers often call
// twice.
typedef EFI_STATUS(EFIAPI *EFI_FILE_GET_INFO)(EFI_FILE_PROTOCOL *This, const EFI_GUID *InformationType,
                                              UINTN *BufferSize, VOID *Buffer);
// The size is passed by value, since nothing is returned through it.
typedef EFI_STATUS(EFIAPI *EFI_FILE_SET_INFO)(EFI_FILE_PROTOCOL *This, const EFI_GUID *InformationType,
                                              UINTN BufferSize, const VOID *Buffer);
typedef EFI_STATUS(EFIAPI *EFI_FILE_FLUSH)(EFI_FILE_PROTOCOL *This);
typedef EFI_STATUS(EFIAPI *EFI_FILE_OPEN_EX)(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle,
                                             const CHAR16 *FileName, UINT64 OpenMode, UINT64 Attributes,
                                             EFI_FILE_IO_TOKEN *Token);
// Buffer and size travel in Token, so both the token and its buffer must stay valid until the
// operation is done.
typedef EFI_STATUS(EFIAPI *EFI_FILE_READ_EX)(EFI_FILE_PROTOCOL *This, EFI_FILE_IO_TOKEN *Token);
typedef EFI_STATUS(EFIAPI *EFI_FILE_WRITE_EX)(EFI_FILE_PROTOCOL *This, EFI_FILE_IO_TOKEN *Token);
typedef EFI_STATUS(EFIAPI *EFI_FILE_FLUSH_EX)(EFI_FILE_PROTOCOL *This, EFI_FILE_IO_TOKEN *Token);

struct EFI_FILE_PROTOCOL {
  UINT64 Revision;  // EFI_FILE_PROTOCOL_REVISION: the members up to Flush; REVISION2: all of them
  EFI_FILE_OPEN Open;
  EFI_FILE_CLOSE Close;
  EFI_FILE_DELETE Delete;
  EFI_FILE_READ Read;
  EFI_FILE_WRITE Write;
  EFI_FILE_GET_POSITION GetPosition;
  EFI_FILE_SET_POSITION SetPosition;
  EFI_FILE_GET_INFO GetInfo;
  EFI_FILE_SET_INFO SetInfo;
  EFI_FILE_FLUSH Flush;
  EFI_FILE_OPEN_EX OpenEx;
  EFI_FILE_READ_EX ReadEx;
  EFI_FILE_WRITE_EX WriteEx;
  EFI_FILE_FLUSH_EX FlushEx;
};
static_assert(offsetof(EFI_FILE_PROTOCOL, Open) == 8);
static_assert(offsetof(EFI_FILE_PROTOCOL, Read) == 32);
static_assert(offsetof(EFI_FILE_PROTOCOL, GetInfo) == 64);
static_assert(offsetof(EFI_FILE_PROTOCOL, Flush) == 80);
// The revision 1 table ends here: 8 bytes of Revision and ten pointers make 88. Reading OpenEx or
// later from such a table runs past its end.
static_assert(offsetof(EFI_FILE_PROTOCOL, OpenEx) == 88);
static_assert(offsetof(EFI_FILE_PROTOCOL, FlushEx) == 112);
static_assert(sizeof(EFI_FILE_PROTOCOL) == 120);
