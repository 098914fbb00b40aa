// The shell's file objects and the file-to-console adapters.  Every object is a record that
// begins with its EFI_FILE_PROTOCOL, so the handle is the record.
#include "FileHandleWrappers.h"

#include <Guid/FileInfo.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/FileHandleLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PoolBuffer.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#include "ShellEnvVar.h"
#include "ShellGlobalState.h"
#include "ShellProtocol.h"

// Makes things that are not plain files answer the UEFI file protocol: console streams, a nul
// file, a growing memory buffer, an environment variable, and an 8-bit file seen as UCS-2. Two
// adapters go the other way and present a file as text output or key input. Makers allocate a
// zeroed record and return the protocol inside it; each method gets the record back from that
// pointer, and Close, Delete or the matching Free function releases it. The four static streams
// have no record to free. StdInIsAscii is shared state: TextInReadKey uses it to count how many
// file bytes one key takes.
BOOLEAN StdInIsAscii = FALSE;

namespace {

// NewMemoryFile puts this mark at the start of Unicode content, and StdOutWrite drops it so that
// it is not printed.
constexpr CHAR16 kByteOrderMark = 0xFEFF;
constexpr UINTN kInfoSize = sizeof(EFI_FILE_INFO);  // with an empty name, padded: 88 bytes
// The fixed fields take 80 bytes and the one-character name 2 more; alignment to 8 rounds 82 up to
// 88.
static_assert(kInfoSize == 88);

// ---- Members shared by several objects -------------------------------------------------

EFI_STATUS EFIAPI OpenNotFound(EFI_FILE_PROTOCOL *, EFI_FILE_PROTOCOL **, const CHAR16 *, UINT64, UINT64) {
  // None of the objects that use this is a directory, so there is nothing to open below them.
  return EFI_NOT_FOUND;
}
// Serves as Close, Delete and Flush of the static objects, which must not be freed, and as Flush
// where nothing is held back.
EFI_STATUS EFIAPI Succeed(EFI_FILE_PROTOCOL *) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI ReadUnsupported(EFI_FILE_PROTOCOL *, UINTN *, VOID *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI WriteUnsupported(EFI_FILE_PROTOCOL *, UINTN *, const VOID *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI GetPositionUnsupported(EFI_FILE_PROTOCOL *, UINT64 *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI SetPositionUnsupported(EFI_FILE_PROTOCOL *, UINT64) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI GetInfoUnsupported(EFI_FILE_PROTOCOL *, const EFI_GUID *, UINTN *, VOID *) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI SetInfoUnsupported(EFI_FILE_PROTOCOL *, const EFI_GUID *, UINTN, const VOID *) {
  return EFI_UNSUPPORTED;
}

// The file information of a shell object: no name, no times, FileSize bytes.
EFI_STATUS FillFileInfo(const EFI_GUID *InformationType, UINTN *BufferSize, VOID *Buffer, UINT64 FileSize) {
  // The pointers are tested before IsSameGuid, which would read through them; the inner choice
  // then tells a bad call from an unknown kind of information.
  if (InformationType == nullptr || BufferSize == nullptr || !IsSameGuid(InformationType, &gEfiFileInfoGuid)) {
    return InformationType == nullptr || BufferSize == nullptr ? EFI_INVALID_PARAMETER : EFI_UNSUPPORTED;
  }
  // Tested before Buffer, so a caller may pass size 0 and a null Buffer to learn the size needed.
  if (*BufferSize < kInfoSize) {
    *BufferSize = kInfoSize;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Zeroing the whole record is what makes the name empty and the times and attributes 0.
  ZeroMem(Buffer, kInfoSize);
  auto *Info = static_cast<EFI_FILE_INFO *>(Buffer);
  Info->Size = kInfoSize;
  Info->FileSize = FileSize;
  Info->PhysicalSize = FileSize;
  *BufferSize = kInfoSize;
  return EFI_SUCCESS;
}

// One byte for each character: the low byte, as the 8-bit print of "%S" gives it.  Exactly
// Count characters, whatever they hold: a buffer is a byte count, not a terminated string.
VOID NarrowText(CHAR8 *Destination, const CHAR16 *Source, UINTN Count) {
  // The high byte is lost: 0x0141 becomes 0x41. Callers provide Count bytes at Destination and add
  // a terminator themselves if they need one.
  for (UINTN Index = 0; Index < Count; Index++) {
    Destination[Index] = static_cast<CHAR8>(Source[Index] & 0xFF);
  }
}

// Writes the BufferSize bytes of text to a console, whole characters only, NUL characters
// skipped (OutputString would stop at them); the console sees terminated pieces.
EFI_STATUS WriteToConsole(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Console, UINTN BufferSize, const CHAR16 *Text) {
  if (Console == nullptr) {
    return EFI_UNSUPPORTED;
  }
  // Text goes out through a stack buffer of 256 characters plus terminator, so no allocation is
  // needed and the caller's text is not changed.
  constexpr UINTN kPiece = 256;
  CHAR16 Piece[kPiece + 1];
  // An odd last byte is dropped: 7 bytes are 3 characters.
  const UINTN Count = BufferSize / sizeof(CHAR16);
  UINTN Used = 0;
  for (UINTN Index = 0; Index < Count; Index++) {
    if (Text[Index] != 0) {
      Piece[Used++] = Text[Index];
    }
    // Outside the test for NUL, so that a buffer ending in NUL still sends what was gathered. A
    // text of 600 characters without NULs goes out as 256, 256 and 88.
    if (Used == kPiece || (Index + 1 == Count && Used != 0)) {
      Piece[Used] = 0;
      Used = 0;
      RETURN_IF_ERROR(Console->OutputString(Console, Piece));
    }
  }
  return EFI_SUCCESS;
}

// ---- Standard streams and the nul file -------------------------------------------------

EFI_STATUS EFIAPI StdOutWrite(EFI_FILE_PROTOCOL *, UINTN *BufferSize, const VOID *Buffer) {
  // Succeeds or fails as a whole and leaves *BufferSize alone. Text goes to whatever gST->ConOut
  // is at the time of the call, so a console put there later is used too.
  if (ShellInfoObject.ShellInitSettings.Bits.NoConsoleOut) {
    return EFI_UNSUPPORTED;
  }
  // A null Buffer is accepted for a write of 0 bytes, which then prints nothing.
  if (BufferSize == nullptr || (Buffer == nullptr && *BufferSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  const auto *Text = static_cast<const CHAR16 *>(Buffer);
  UINTN Size = *BufferSize;
  // The size test keeps a buffer of 0 or 1 bytes from being read as a character. Only a mark at
  // the very start of this buffer is dropped.
  if (Size >= sizeof(CHAR16) && Text[0] == kByteOrderMark) {
    Text++;
    Size -= sizeof(CHAR16);
  }
  return WriteToConsole(gST->ConOut, Size, Text);
}

// Unlike StdOutWrite, this does not look at NoConsoleOut and passes a leading byte order mark on.
EFI_STATUS EFIAPI StdErrWrite(EFI_FILE_PROTOCOL *, UINTN *BufferSize, const VOID *Buffer) {
  if (BufferSize == nullptr || (Buffer == nullptr && *BufferSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  return WriteToConsole(gST->StdErr, *BufferSize, static_cast<const CHAR16 *>(Buffer));
}

EFI_STATUS EFIAPI NulRead(EFI_FILE_PROTOCOL *, UINTN *BufferSize, VOID *) {
  if (BufferSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *BufferSize = 0;
  return EFI_SUCCESS;
}
// *BufferSize stays as it was, which tells the caller that all the bytes were taken.
EFI_STATUS EFIAPI NulWrite(EFI_FILE_PROTOCOL *, UINTN *, const VOID *) { return EFI_SUCCESS; }

// Being constexpr, this lets the static objects be initialized at compile time. The four trailing
// nulls are the members that only a revision 2 file has.
constexpr EFI_FILE_PROTOCOL StaticFile(EFI_FILE_READ Read, EFI_FILE_WRITE Write) {
  return {EFI_FILE_PROTOCOL_REVISION, OpenNotFound, Succeed, Succeed, Read, Write,
          GetPositionUnsupported, SetPositionUnsupported, GetInfoUnsupported, SetInfoUnsupported,
          Succeed, nullptr, nullptr, nullptr, nullptr};
}

// ---- Memory files ----------------------------------------------------------------------

struct MEMORY_FILE {
  EFI_FILE_PROTOCOL File;
  UINT8 *Buffer;        // the bytes; NULL until something is stored
  UINT64 Position;      // of the next read or write
  UINT64 BufferSize;    // bytes allocated at Buffer
  BOOLEAN Unicode;      // UCS-2 text, else 8-bit
  // Set by MemoryWrite to the position it ends at; it can be smaller than BufferSize, which is the
  // room allocated.
  UINT64 FileSize;      // bytes of content
};

MEMORY_FILE *MemoryFileOf(EFI_FILE_PROTOCOL *This) { return BASE_CR(This, MEMORY_FILE, File); }

// Also used as Delete, since a memory file leaves nothing behind once its record is freed.
EFI_STATUS EFIAPI MemoryClose(EFI_FILE_PROTOCOL *This) {
  MEMORY_FILE *Memory = MemoryFileOf(This);
  if (Memory->Buffer != nullptr) {
    FreeBuffer(Memory->Buffer);
  }
  FreeBuffer(Memory);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MemoryRead(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
  if (BufferSize == nullptr || (Buffer == nullptr && *BufferSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  MEMORY_FILE *Memory = MemoryFileOf(This);
  // The comparison comes first because the subtraction is unsigned. With 10 bytes of content,
  // position 8 and a request for 4, Count is 2; at or past the end it is 0.
  UINT64 Count = Memory->Position < Memory->FileSize ? Memory->FileSize - Memory->Position : 0;
  if (Count > *BufferSize) {
    Count = *BufferSize;
  }
  // With nothing to copy, both Buffer and Memory->Buffer may be null.
  if (Count != 0) {
    CopyMem(Buffer, Memory->Buffer + Memory->Position, Count);
  }
  Memory->Position += Count;
  *BufferSize = Count;
  return EFI_SUCCESS;
}

// Room for Needed bytes.  The buffer at least doubles, so a pipe fed by small writes copies
// each byte a bounded number of times.  On failure the file is as it was.
EFI_STATUS ReserveMemory(MEMORY_FILE *Memory, UINT64 Needed) {
  if (Needed <= Memory->BufferSize) {
    return EFI_SUCCESS;
  }
  // Example: 2 bytes allocated and 12 needed give 4, which is too small, so 12 + 1024 = 1036 are
  // taken. When 1037 are needed later, doubling gives 2072, which exceeds 2061 and is kept.
  UINT64 Size = Memory->BufferSize * 2;
  if (Size < Needed + 1024) {
    Size = Needed + 1024;
  }
  // The result goes to a local first, so that a failed resize does not lose the old buffer.
  auto *Grown = static_cast<UINT8 *>(ResizeBuffer(Memory->BufferSize, Size, Memory->Buffer));
  if (Grown == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Memory->Buffer = Grown;
  Memory->BufferSize = Size;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MemoryWrite(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, const VOID *Buffer) {
  MEMORY_FILE *Memory = MemoryFileOf(This);
  // Unicode files take the bytes as they come; the others narrow each UCS-2 character to one byte,
  // so a write of 10 bytes moves their position by 5.
  if (Memory->Unicode) {
    const UINTN Count = *BufferSize;
    RETURN_IF_ERROR(ReserveMemory(Memory, Memory->Position + Count));
    CopyMem(Memory->Buffer + Memory->Position, Buffer, Count);
    Memory->Position += Count;
  } else {
    // One byte for each whole character; a zero byte always follows the content.
    const UINTN Count = *BufferSize / sizeof(CHAR16);
    // The extra byte is room for the zero after the content. It is not counted in Position or
    // FileSize, and the next write overwrites it.
    RETURN_IF_ERROR(ReserveMemory(Memory, Memory->Position + Count + 1));
    NarrowText(reinterpret_cast<CHAR8 *>(Memory->Buffer + Memory->Position), static_cast<const CHAR16 *>(Buffer),
               Count);
    Memory->Position += Count;
    Memory->Buffer[Memory->Position] = 0;
  }
  // The file ends where the last write ended. With 10 bytes of content, a write of 2 bytes at
  // position 4 in a Unicode file leaves 6.
  Memory->FileSize = Memory->Position;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MemoryGetPosition(EFI_FILE_PROTOCOL *This, UINT64 *Position) {
  if (Position == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Position = MemoryFileOf(This)->Position;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MemorySetPosition(EFI_FILE_PROTOCOL *This, UINT64 Position) {
  MEMORY_FILE *Memory = MemoryFileOf(This);
  if (Position == MAX_UINT64) {  // the end of the file, as for every file
    Position = Memory->FileSize;
  }
  // The end itself is allowed, anything past it is refused, so a seek cannot open a gap of unset
  // bytes before the next write.
  if (Position > Memory->FileSize) {
    return EFI_INVALID_PARAMETER;
  }
  Memory->Position = Position;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI MemoryGetInfo(EFI_FILE_PROTOCOL *This, const EFI_GUID *InformationType, UINTN *BufferSize,
                                VOID *Buffer) {
  return FillFileInfo(InformationType, BufferSize, Buffer, MemoryFileOf(This)->FileSize);
}

// ---- Variable files --------------------------------------------------------------------

struct VARIABLE_FILE {
  EFI_FILE_PROTOCOL File;
  UINT64 Position;   // of the next read, in bytes of the value
  BOOLEAN Volatile;  // the kind the variable had (or gets) when the file was made
  // Set after a successful write only, so closing a file that was just read does not store the
  // variable again.
  BOOLEAN Written;   // a write went through: Close tidies the value
  // Must stay the last member: NewVariableFile allocates from its offset onward for the full name.
  CHAR16 Name[1];    // the variable's name, terminated; the record is allocated to hold it
};

VARIABLE_FILE *VariableFileOf(EFI_FILE_PROTOCOL *This) { return BASE_CR(This, VARIABLE_FILE, File); }

// Uses the Volatile flag in the record, which TidyValue brings up to date before it stores.
UINT32 AttributesOf(const VARIABLE_FILE *Variable) {
  return Variable->Volatile ? SHELL_VOLATILE_ATTRIBUTES : SHELL_NONVOLATILE_ATTRIBUTES;
}

// The variable's value in a new zeroed buffer with room for a terminator behind it, and its
// size.  EFI_NOT_FOUND when it does not exist (then *Value is NULL and *Size 0).
[[nodiscard]] EFI_STATUS ReadValue(const CHAR16 *Name, UINTN Extra, CHAR8 **Value, UINTN *Size) {
  *Value = nullptr;
  *Size = 0;
  // Asking with size 0 makes GetVariable answer EFI_BUFFER_TOO_SMALL and the real size when there
  // is a value. A plain success would mean an empty one and is reported as EFI_NOT_FOUND.
  UINTN Probe = 0;
  EFI_STATUS Status = gRT->GetVariable(Name, &SHELL_VARIABLE_VENDOR_GUID, nullptr, &Probe, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  // Extra is room for bytes the caller will append. A value of 10 bytes with Extra 4 gets 16
  // bytes, and the zeroing leaves a terminator behind the value whether or not Extra is used.
  POOL_BUFFER<CHAR8> Buffer(AllocateZeroedBuffer(Probe + Extra + sizeof(CHAR16)));
  if (Buffer.Get() == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // If the second call fails, the buffer is freed here; on success it passes to the caller, who
  // must free it.
  RETURN_IF_ERROR(gRT->GetVariable(Name, &SHELL_VARIABLE_VENDOR_GUID, nullptr, &Probe, Buffer.Get()));
  *Value = Buffer.Release();
  *Size = Probe;
  return EFI_SUCCESS;
}

// Stores Size bytes of Value (terminated text behind them) in the store and the list; a store
// that refuses leaves no list entry that would hide the store's own value.
[[nodiscard]] EFI_STATUS StoreValue(const VARIABLE_FILE *Variable, const CHAR8 *Value, UINTN Size) {
  // The list gets the terminator and the store does not: for "ab" the store holds 4 bytes and the
  // list entry 6. Value therefore needs two zero bytes behind its Size bytes.
  const UINT32 Attributes = AttributesOf(Variable);
  RETURN_IF_ERROR(PutEnvInList(Variable->Name, reinterpret_cast<const CHAR16 *>(Value), Size + sizeof(CHAR16),
                               Attributes));
  const EFI_STATUS Status = gRT->SetVariable(Variable->Name, &SHELL_VARIABLE_VENDOR_GUID, Attributes, Size, Value);
  if (EFI_ERROR(Status)) {
    (void)DropEnvFromList(Variable->Name);  // the name may not have been listed before
  }
  return Status;
}

// Reads move through the value like through a file.  A read of 0 bytes with bytes left asks for
// the size (EFI_BUFFER_TOO_SMALL with it), as GetVariable answers.
EFI_STATUS EFIAPI VariableRead(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
  VARIABLE_FILE *Variable = VariableFileOf(This);
  CHAR8 *Value = nullptr;
  UINTN Size = 0;
  // The value is fetched again for each read, so a change made between two reads is seen.
  const EFI_STATUS Status = ReadValue(Variable->Name, 0, &Value, &Size);
  // Takes over the buffer at once. After an error Value is null and there is nothing to free.
  POOL_BUFFER<CHAR8> Owned(Value);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The value may have become shorter than Position since the last read; that counts as the end,
  // not as a wrapped difference.
  const UINTN Left = Variable->Position < Size ? Size - static_cast<UINTN>(Variable->Position) : 0;
  // At the end of the value a request for 0 bytes falls through and succeeds with 0.
  if (*BufferSize == 0 && Left != 0) {
    *BufferSize = Left;
    return EFI_BUFFER_TOO_SMALL;
  }
  // With a value of 10 bytes, position 6 and a request for 8, the read returns 4 bytes and moves
  // the position to 10.
  const UINTN Count = *BufferSize < Left ? *BufferSize : Left;
  if (Count != 0) {
    CopyMem(Buffer, Value + Variable->Position, Count);
  }
  Variable->Position += Count;
  *BufferSize = Count;
  return EFI_SUCCESS;
}

// Appends the bytes to the value.
EFI_STATUS EFIAPI VariableWrite(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, const VOID *Buffer) {
  VARIABLE_FILE *Variable = VariableFileOf(This);
  // Refused before anything is read or stored, so neither the store nor the list changes.
  if (IsReadOnlyEnvName(Variable->Name)) {
    return EFI_WRITE_PROTECTED;
  }
  CHAR8 *Value = nullptr;
  UINTN Size = 0;
  // Asks for *BufferSize bytes of extra room, so the new bytes can go straight behind the old
  // value in the same buffer.
  const EFI_STATUS Status = ReadValue(Variable->Name, *BufferSize, &Value, &Size);
  // A variable that does not exist yet is no error here: Size is 0 and the write creates it.
  if (EFI_ERROR(Status) && Status != EFI_NOT_FOUND) {
    return Status;
  }
  // Either the old value with its spare room or, for a new variable, a zeroed buffer of the same
  // layout.
  POOL_BUFFER<CHAR8> Joined(Value != nullptr ? Value : AllocateZeroedBuffer(*BufferSize + sizeof(CHAR16)));
  if (Joined.Get() == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Lands at the end of the value whatever Position is, since Position belongs to reads. With 4
  // bytes stored and 6 written, 10 of the buffer's 12 bytes are used and the last 2 remain the
  // terminator.
  CopyMem(Joined.Get() + Size, Buffer, *BufferSize);
  RETURN_IF_ERROR(StoreValue(Variable, Joined.Get(), Size + *BufferSize));
  Variable->Written = TRUE;
  return EFI_SUCCESS;
}

// After writes, one trailing CR LF is cut (what echo leaves behind).
[[nodiscard]] EFI_STATUS TidyValue(VARIABLE_FILE *Variable) {
  BOOLEAN Volatile = FALSE;
  // Asked again because the variable's kind may have changed since the file was made, and
  // StoreValue stores with the kind in the record.
  RETURN_IF_ERROR(EnvIsVolatile(Variable->Name, &Volatile));
  Variable->Volatile = Volatile;
  CHAR8 *Value = nullptr;
  UINTN Size = 0;
  RETURN_IF_ERROR(ReadValue(Variable->Name, 0, &Value, &Size));
  POOL_BUFFER<CHAR8> Owned(Value);
  // Lets through sizes from 4 bytes up, so Count is at least 2 and Count - 2 below cannot wrap.
  if (Size + sizeof(CHAR16) < 6) {
    return EFI_SUCCESS;  // one character at most: nothing to tidy
  }
  const auto *Text = reinterpret_cast<CHAR16 *>(Value);
  const UINTN Count = Size / sizeof(CHAR16);
  if (Text[Count - 2] != u'\r' || Text[Count - 1] != u'\n') {
    return EFI_SUCCESS;
  }
  // The value "ab" with CR LF is 8 bytes, and 4 of them are kept.
  const UINTN Kept = Size - 2 * sizeof(CHAR16);
  // StoreValue passes two bytes beyond Kept to the list as the terminator, so the cut characters
  // have to become zeros first.
  ZeroMem(Value + Kept, 2 * sizeof(CHAR16));
  return StoreValue(Variable, Value, Kept);
}

// The record is freed even when tidying fails; the status tells of the failure, but the handle is
// gone either way.
EFI_STATUS EFIAPI VariableClose(EFI_FILE_PROTOCOL *This) {
  VARIABLE_FILE *Variable = VariableFileOf(This);
  const EFI_STATUS Status = Variable->Written ? TidyValue(Variable) : EFI_SUCCESS;
  FreeBuffer(Variable);
  return Status;
}

// Every path frees the record, so the handle must not be used after this call, even when it
// returns the warning.
EFI_STATUS EFIAPI VariableDelete(EFI_FILE_PROTOCOL *This) {
  VARIABLE_FILE *Variable = VariableFileOf(This);
  if (IsReadOnlyEnvName(Variable->Name)) {
    FreeBuffer(Variable);
    return EFI_WARN_DELETE_FAILURE;
  }
  // Storing 0 bytes with no attributes is how a UEFI variable is deleted.
  EFI_STATUS Status = gRT->SetVariable(Variable->Name, &SHELL_VARIABLE_VENDOR_GUID, 0, 0, nullptr);
  if (Status == EFI_NOT_FOUND) {
    Status = EFI_SUCCESS;  // nothing to delete is as good as deleted
  }
  // The list entry goes only after the store has agreed, so a refused deletion leaves both as they
  // were.
  if (!EFI_ERROR(Status)) {
    (void)DropEnvFromList(Variable->Name);  // EFI_NOT_FOUND when it was not listed
  }
  FreeBuffer(Variable);
  return EFI_ERROR(Status) ? EFI_WARN_DELETE_FAILURE : EFI_SUCCESS;
}

EFI_STATUS EFIAPI VariableGetPosition(EFI_FILE_PROTOCOL *This, UINT64 *Position) {
  if (Position == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Position = VariableFileOf(This)->Position;
  return EFI_SUCCESS;
}

// The size of the value, 0 when the variable does not exist.
[[nodiscard]] EFI_STATUS ValueSize(const CHAR16 *Name, UINT64 *Size) {
  // The same probe with size 0 as in ReadValue, but without fetching the value. A success that
  // needs no buffer is turned into EFI_DEVICE_ERROR, as no size was reported.
  UINTN Probe = 0;
  const EFI_STATUS Status = gRT->GetVariable(Name, &SHELL_VARIABLE_VENDOR_GUID, nullptr, &Probe, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL && Status != EFI_NOT_FOUND) {
    return EFI_ERROR(Status) ? Status : EFI_DEVICE_ERROR;
  }
  *Size = Status == EFI_NOT_FOUND ? 0 : Probe;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI VariableSetPosition(EFI_FILE_PROTOCOL *This, UINT64 Position) {
  VARIABLE_FILE *Variable = VariableFileOf(This);
  UINT64 Size = 0;
  // The limit is the size now, not when the file was made, as writes through this or another
  // handle may have changed it.
  RETURN_IF_ERROR(ValueSize(Variable->Name, &Size));
  if (Position == MAX_UINT64) {
    Position = Size;
  }
  if (Position > Size) {
    return EFI_INVALID_PARAMETER;
  }
  // Moves later reads only; VariableWrite appends regardless.
  Variable->Position = Position;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI VariableGetInfo(EFI_FILE_PROTOCOL *This, const EFI_GUID *InformationType, UINTN *BufferSize,
                                  VOID *Buffer) {
  UINT64 Size = 0;
  // The size reported is that of the stored value, without a terminator.
  RETURN_IF_ERROR(ValueSize(VariableFileOf(This)->Name, &Size));
  return FillFileInfo(InformationType, BufferSize, Buffer, Size);
}

// ---- Wrapped files ---------------------------------------------------------------------

struct WRAPPED_FILE {
  EFI_FILE_PROTOCOL File;
  // Closed or deleted together with the wrapper, so whoever made the wrapper must not close it as
  // well.
  EFI_FILE_PROTOCOL *RealFile;  // the 8-bit file behind it, owned
};

EFI_FILE_PROTOCOL *RealFileOf(EFI_FILE_PROTOCOL *This) { return BASE_CR(This, WRAPPED_FILE, File)->RealFile; }

EFI_STATUS EFIAPI WrappedOpen(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle, const CHAR16 *FileName,
                              UINT64 OpenMode, UINT64 Attributes) {
  EFI_FILE_PROTOCOL *Real = RealFileOf(This);
  // The new handle comes straight from the real file and is not wrapped: reads through it give the
  // raw bytes.
  return Real->Open(Real, NewHandle, FileName, OpenMode, Attributes);
}
EFI_STATUS EFIAPI WrappedClose(EFI_FILE_PROTOCOL *This) {
  EFI_FILE_PROTOCOL *Real = RealFileOf(This);
  const EFI_STATUS Status = Real->Close(Real);
  // Freed after the real file has answered and whatever it answered, because a closed handle is
  // not used again.
  FreeBuffer(BASE_CR(This, WRAPPED_FILE, File));
  return Status;
}
EFI_STATUS EFIAPI WrappedDelete(EFI_FILE_PROTOCOL *This) {
  EFI_FILE_PROTOCOL *Real = RealFileOf(This);
  const EFI_STATUS Status = Real->Delete(Real);
  FreeBuffer(BASE_CR(This, WRAPPED_FILE, File));
  return Status;
}

// Reads *BufferSize / 2 bytes and hands out one character for each.  A zero byte is no text:
// EFI_UNSUPPORTED.
EFI_STATUS EFIAPI WrappedRead(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer) {
  EFI_FILE_PROTOCOL *Real = RealFileOf(This);
  // The caller counts bytes of UCS-2, the real file bytes of text: a request for 10 bytes reads 5
  // and, if all are there, reports 10.
  UINTN Count = *BufferSize / sizeof(CHAR16);
  // One byte more than needed, so that a request for fewer than 2 bytes does not ask for an empty
  // buffer.
  POOL_BUFFER<UINT8> Bytes(AllocateZeroedBuffer(Count + 1));
  if (Bytes.Get() == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Count comes back as the number of bytes really read, so the loop and the reported size follow
  // a short read or the end of the file.
  RETURN_IF_ERROR(Real->Read(Real, &Count, Bytes.Get()));
  auto *Text = static_cast<CHAR16 *>(Buffer);
  for (UINTN Index = 0; Index < Count; Index++) {
    // By now the real file's position has moved past the whole piece, and characters before the
    // zero byte are already in Buffer; *BufferSize is unchanged.
    if (Bytes.Get()[Index] == 0) {
      return EFI_UNSUPPORTED;
    }
    Text[Index] = Bytes.Get()[Index];
  }
  *BufferSize = Count * sizeof(CHAR16);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI WrappedWrite(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, const VOID *Buffer) {
  EFI_FILE_PROTOCOL *Real = RealFileOf(This);
  // An odd last byte is not written. The narrowed copy is needed because the caller's buffer is
  // const.
  UINTN Count = *BufferSize / sizeof(CHAR16);
  POOL_BUFFER<CHAR8> Bytes(AllocateBuffer(Count + 1));
  if (Bytes.Get() == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  NarrowText(Bytes.Get(), static_cast<const CHAR16 *>(Buffer), Count);
  return Real->Write(Real, &Count, Bytes.Get());
}

EFI_STATUS EFIAPI WrappedGetPosition(EFI_FILE_PROTOCOL *This, UINT64 *Position) {
  EFI_FILE_PROTOCOL *Real = RealFileOf(This);
  // Positions are those of the 8-bit file: after reading 5 characters, handed out as 10 bytes, the
  // position has moved by 5. WrappedSetPosition and the size from WrappedGetInfo count the same
  // way.
  return Real->GetPosition(Real, Position);
}
EFI_STATUS EFIAPI WrappedSetPosition(EFI_FILE_PROTOCOL *This, UINT64 Position) {
  EFI_FILE_PROTOCOL *Real = RealFileOf(This);
  return Real->SetPosition(Real, Position);
}
EFI_STATUS EFIAPI WrappedGetInfo(EFI_FILE_PROTOCOL *This, const EFI_GUID *InformationType, UINTN *BufferSize,
                                 VOID *Buffer) {
  EFI_FILE_PROTOCOL *Real = RealFileOf(This);
  return Real->GetInfo(Real, InformationType, BufferSize, Buffer);
}
EFI_STATUS EFIAPI WrappedSetInfo(EFI_FILE_PROTOCOL *This, const EFI_GUID *InformationType, UINTN BufferSize,
                                 const VOID *Buffer) {
  EFI_FILE_PROTOCOL *Real = RealFileOf(This);
  return Real->SetInfo(Real, InformationType, BufferSize, Buffer);
}
EFI_STATUS EFIAPI WrappedFlush(EFI_FILE_PROTOCOL *This) {
  EFI_FILE_PROTOCOL *Real = RealFileOf(This);
  return Real->Flush(Real);
}

// ---- The text-out adapter --------------------------------------------------------------

struct FILE_TEXT_OUT {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL TextOut;
  // Must stay open as long as the adapter is installed; FreeFileTextOut does not close it.
  SHELL_FILE_HANDLE FileHandle;                     // receives the text; not owned
  EFI_HANDLE TextOutHandle;                         // where TextOut is installed
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ReplacedConOut;  // answers QueryMode
};

FILE_TEXT_OUT *TextOutOf(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) { return BASE_CR(This, FILE_TEXT_OUT, TextOut); }

// A file has no screen, so reset, colours, clearing and cursor moves succeed without doing
// anything, and a program that uses them still runs when its output is redirected. Changing the
// mode is refused.
EFI_STATUS EFIAPI TextOutReset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, BOOLEAN) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI TextOutTestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, const CHAR16 *) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI TextOutSetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI TextOutSetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI TextOutClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI TextOutSetCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN, UINTN) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI TextOutEnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, BOOLEAN) { return EFI_SUCCESS; }

EFI_STATUS EFIAPI TextOutOutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, const CHAR16 *String) {
  if (String == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // The terminator is left out: "abc" writes 6 bytes, so successive strings join up in the file.
  UINTN Size = StrLen(String) * sizeof(CHAR16);
  return WriteFileHandle(static_cast<EFI_FILE_PROTOCOL *>(TextOutOf(This)->FileHandle), &Size, String);
}

EFI_STATUS EFIAPI TextOutQueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN ModeNumber, UINTN *Columns,
                                   UINTN *Rows) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Replaced = TextOutOf(This)->ReplacedConOut;
  // The size of the console that was replaced is reported, so that output laid out by columns
  // looks the same in the file. Without such a console there is no size to give.
  if (Replaced == nullptr) {
    return EFI_UNSUPPORTED;
  }
  return Replaced->QueryMode(Replaced, ModeNumber, Columns, Rows);
}

// ---- The text-in adapter ---------------------------------------------------------------

struct FILE_TEXT_IN {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL TextIn;
  SHELL_FILE_HANDLE FileHandle;  // supplies the keys; not owned
  EFI_HANDLE TextInHandle;       // where TextIn is installed
  // Counted down by TextInReadKey in bytes of the file, not in keys.
  UINT64 RemainingBytes;         // of the file, from where reading began
};

FILE_TEXT_IN *TextInOf(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This) { return BASE_CR(This, FILE_TEXT_IN, TextIn); }

EFI_STATUS EFIAPI TextInReset(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *, BOOLEAN) { return EFI_SUCCESS; }

EFI_STATUS EFIAPI TextInReadKey(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, EFI_INPUT_KEY *Key) {
  if (This == nullptr || Key == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  FILE_TEXT_IN *TextIn = TextInOf(This);
  // The end of the file looks like a keyboard with no key pressed, as the protocol has no end of
  // input.
  if (TextIn->RemainingBytes == 0) {
    return EFI_NOT_READY;
  }
  // The read below asks for 2 bytes in both cases. An 8-bit file behind a wrapper gives up one
  // byte for that, so the count must drop by 1 there and by 2 for UCS-2.
  const UINT64 Step = StdInIsAscii ? 1 : 2;
  // With a single byte left and a step of 2, the count becomes 0 instead of wrapping. It drops
  // before the read, so a failing read also brings the end nearer.
  TextIn->RemainingBytes = TextIn->RemainingBytes > Step ? TextIn->RemainingBytes - Step : 0;
  // Keys from a file carry no scan code. The character is cleared as well, since a short read may
  // fill only part of it.
  Key->ScanCode = 0;
  Key->UnicodeChar = 0;
  UINTN Size = sizeof(CHAR16);
  const EFI_STATUS Status =
      ReadFileHandle(static_cast<EFI_FILE_PROTOCOL *>(TextIn->FileHandle), &Size, &Key->UnicodeChar);
  if (!EFI_ERROR(Status) && Size == 0) {
    TextIn->RemainingBytes = 0;  // the file was shorter than it said
    return EFI_NOT_READY;
  }
  return Status;
}

// A wait on the key event never blocks: a key (or the end) is always there.
VOID EFIAPI SignalSelf(EFI_EVENT Event, VOID *) { gBS->SignalEvent(Event); }

}  // namespace

// ---- The objects and their makers --------------------------------------------------------

constinit EFI_FILE_PROTOCOL NulFile = StaticFile(NulRead, NulWrite);
// The static streams use Succeed for Close and Delete, so a caller may close them like other files
// and they can still be used afterwards.
constinit EFI_FILE_PROTOCOL StdInFile = StaticFile(FileInterfaceStdInRead, WriteUnsupported);
constinit EFI_FILE_PROTOCOL StdOutFile = StaticFile(ReadUnsupported, StdOutWrite);
constinit EFI_FILE_PROTOCOL StdErrFile = StaticFile(ReadUnsupported, StdErrWrite);

EFI_FILE_PROTOCOL *NewMemoryFile(BOOLEAN Unicode) {
  POOL_BUFFER<MEMORY_FILE> Memory(AllocateZeroedBuffer(sizeof(MEMORY_FILE)));
  if (Memory.Get() == nullptr) {
    return nullptr;
  }
  // MemoryClose appears twice, as Close and as Delete. The remaining fields rely on the zeroed
  // record: no buffer, position 0, size 0.
  Memory.Get()->File = {EFI_FILE_PROTOCOL_REVISION, OpenNotFound, MemoryClose, MemoryClose, MemoryRead, MemoryWrite,
                        MemoryGetPosition, MemorySetPosition, MemoryGetInfo, SetInfoUnsupported, Succeed,
                        nullptr, nullptr, nullptr, nullptr};
  Memory.Get()->Unicode = Unicode;
  if (Unicode) {
    auto *Mark = static_cast<CHAR16 *>(AllocateBuffer(sizeof(CHAR16)));
    // Returning here frees the record too, as Memory still owns it.
    if (Mark == nullptr) {
      return nullptr;
    }
    *Mark = kByteOrderMark;
    Memory.Get()->Buffer = reinterpret_cast<UINT8 *>(Mark);
    // Writing starts behind the mark. FileSize stays 0, so a file that nobody wrote to reads as
    // empty; after a first write of 10 bytes it is 12, mark included.
    Memory.Get()->Position = sizeof(CHAR16);
    Memory.Get()->BufferSize = sizeof(CHAR16);
  }
  return &Memory.Release()->File;
}

EFI_FILE_PROTOCOL *NewVariableFile(const CHAR16 *Name) {
  if (Name == nullptr) {
    return nullptr;
  }
  BOOLEAN Volatile = FALSE;
  // A variable whose kind cannot be found out gets no file, since later writes would not know
  // which attributes to store.
  if (EFI_ERROR(EnvIsVolatile(Name, &Volatile))) {
    return nullptr;
  }
  const UINTN NameSize = StrSize(Name);
  // Room for the members before Name plus the whole name: "path" needs 5 characters, so 10 bytes.
  // Position 0 and Written FALSE come from the zeroing.
  auto *Variable = static_cast<VARIABLE_FILE *>(AllocateZeroedBuffer(offsetof(VARIABLE_FILE, Name) + NameSize));
  if (Variable == nullptr) {
    return nullptr;
  }
  Variable->File = {EFI_FILE_PROTOCOL_REVISION, OpenNotFound, VariableClose, VariableDelete, VariableRead,
                    VariableWrite, VariableGetPosition, VariableSetPosition, VariableGetInfo, SetInfoUnsupported,
                    Succeed, nullptr, nullptr, nullptr, nullptr};
  Variable->Volatile = Volatile;
  CopyMem(Variable->Name, Name, NameSize);
  return &Variable->File;
}

// Takes over RealFile only on success. When this returns null, the caller still owns RealFile and
// has to close it.
EFI_FILE_PROTOCOL *NewWrappedFile(EFI_FILE_PROTOCOL *RealFile) {
  if (RealFile == nullptr) {
    return nullptr;
  }
  auto *Wrapped = static_cast<WRAPPED_FILE *>(AllocateZeroedBuffer(sizeof(WRAPPED_FILE)));
  if (Wrapped == nullptr) {
    return nullptr;
  }
  // A revision-2 file keeps revision 2 members unset here: the wrapper offers only revision 1.
  Wrapped->File = {EFI_FILE_PROTOCOL_REVISION, WrappedOpen, WrappedClose, WrappedDelete, WrappedRead, WrappedWrite,
                   WrappedGetPosition, WrappedSetPosition, WrappedGetInfo, WrappedSetInfo, WrappedFlush,
                   nullptr, nullptr, nullptr, nullptr};
  Wrapped->RealFile = RealFile;
  return &Wrapped->File;
}

EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *NewFileTextOut(SHELL_FILE_HANDLE FileHandle, EFI_HANDLE *TextOutHandle,
                                                EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ReplacedConOut) {
  if (FileHandle == nullptr || TextOutHandle == nullptr) {
    return nullptr;
  }
  POOL_BUFFER<FILE_TEXT_OUT> TextOut(AllocateZeroedBuffer(sizeof(FILE_TEXT_OUT)));
  POOL_BUFFER<EFI_SIMPLE_TEXT_OUTPUT_MODE> Mode(AllocateZeroedBuffer(sizeof(EFI_SIMPLE_TEXT_OUTPUT_MODE)));
  if (TextOut.Get() == nullptr || Mode.Get() == nullptr) {
    return nullptr;
  }
  // The adapter gets a copy of the mode record, so it does not share the replaced console's.
  // Without a console to copy from, the fields stay 0.
  if (ReplacedConOut != nullptr && ReplacedConOut->Mode != nullptr) {
    *Mode.Get() = *ReplacedConOut->Mode;
  }
  TextOut.Get()->TextOut = {TextOutReset, TextOutOutputString, TextOutTestString, TextOutQueryMode,
                            TextOutSetMode, TextOutSetAttribute, TextOutClearScreen, TextOutSetCursor,
                            TextOutEnableCursor, Mode.Get()};
  TextOut.Get()->FileHandle = FileHandle;
  TextOut.Get()->ReplacedConOut = ReplacedConOut;
  // The handle is still null from the zeroing, so the boot services make a new one and store it in
  // the record, where FreeFileTextOut finds it.
  if (EFI_ERROR(gBS->InstallProtocolInterface(&TextOut.Get()->TextOutHandle, &gEfiSimpleTextOutProtocolGuid,
                                              EFI_NATIVE_INTERFACE, &TextOut.Get()->TextOut))) {
    return nullptr;
  }
  *TextOutHandle = TextOut.Get()->TextOutHandle;
  // Given up only after the protocol is installed; until then a failure frees both buffers. The
  // record's Mode pointer now holds the only reference.
  Mode.Release();
  return &TextOut.Release()->TextOut;
}

EFI_STATUS FreeFileTextOut(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *TextOut) {
  if (TextOut == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  FILE_TEXT_OUT *Record = TextOutOf(TextOut);
  const EFI_STATUS Status =
      gBS->UninstallProtocolInterface(Record->TextOutHandle, &gEfiSimpleTextOutProtocolGuid, &Record->TextOut);
  // Freed before the record, which holds the pointer to it.
  FreeBuffer(Record->TextOut.Mode);
  FreeBuffer(Record);
  return Status;
}

EFI_SIMPLE_TEXT_INPUT_PROTOCOL *NewFileTextIn(SHELL_FILE_HANDLE FileHandle, EFI_HANDLE *TextInHandle) {
  if (FileHandle == nullptr || TextInHandle == nullptr) {
    return nullptr;
  }
  POOL_BUFFER<FILE_TEXT_IN> TextIn(AllocateZeroedBuffer(sizeof(FILE_TEXT_IN)));
  if (TextIn.Get() == nullptr) {
    return nullptr;
  }
  auto *File = static_cast<EFI_FILE_PROTOCOL *>(FileHandle);
  UINT64 Size = 0;
  UINT64 Position = 0;
  // An unknown size counts as 0, so the adapter then supplies no keys at all.
  if (EFI_ERROR(GetFileHandleSize(File, &Size))) {
    Size = 0;
  }
  // A position that is unknown or past the end becomes the end, which keeps the subtraction below
  // from wrapping and leaves no input.
  if (EFI_ERROR(GetFileHandlePosition(File, &Position)) || Position > Size) {
    Position = Size;
  }
  TextIn.Get()->TextIn.Reset = TextInReset;
  TextIn.Get()->TextIn.ReadKeyStroke = TextInReadKey;
  TextIn.Get()->FileHandle = FileHandle;
  // A file of 100 bytes read from position 2 leaves 98: 49 keys of UCS-2 or 98 of 8-bit text.
  TextIn.Get()->RemainingBytes = Size - Position;
  // Made before the protocol is installed, so that whoever finds the protocol finds a valid event
  // in it.
  if (EFI_ERROR(gBS->CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, SignalSelf, nullptr, &TextIn.Get()->TextIn.WaitForKey))) {
    return nullptr;
  }
  // TextIn frees just the record on failure, so the event has to be closed by hand in this branch.
  if (EFI_ERROR(gBS->InstallProtocolInterface(&TextIn.Get()->TextInHandle, &gEfiSimpleTextInProtocolGuid,
                                              EFI_NATIVE_INTERFACE, &TextIn.Get()->TextIn))) {
    (void)gBS->CloseEvent(TextIn.Get()->TextIn.WaitForKey);  // made just now; nothing else holds it
    return nullptr;
  }
  *TextInHandle = TextIn.Get()->TextInHandle;
  return &TextIn.Release()->TextIn;
}

EFI_STATUS FreeFileTextIn(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *TextIn) {
  if (TextIn == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  FILE_TEXT_IN *Record = TextInOf(TextIn);
  // Both steps run even when the first fails, and the record is freed in any case. The event's
  // error is reported in preference to that of the uninstall.
  const EFI_STATUS EventStatus = gBS->CloseEvent(Record->TextIn.WaitForKey);
  const EFI_STATUS Status =
      gBS->UninstallProtocolInterface(Record->TextInHandle, &gEfiSimpleTextInProtocolGuid, &Record->TextIn);
  FreeBuffer(Record);
  return EFI_ERROR(EventStatus) ? EventStatus : Status;
}
