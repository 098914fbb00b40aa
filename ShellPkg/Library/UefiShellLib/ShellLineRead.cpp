// Reading text files line by line: UCS-2 after a byte-order mark at the start of the file,
// 8-bit otherwise; lines end at a line feed, carriage returns before it are dropped.
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ShellLib.h>
#include <Protocol/SimpleTextIn.h>

namespace {

constexpr CHAR16 kByteOrderMark = 0xFEFF;

}  // namespace

EFI_STATUS ShellFileHandleReadLine(SHELL_FILE_HANDLE Handle, CHAR16 *Buffer, UINTN *Size, BOOLEAN Truncate,
                                   BOOLEAN *Ascii) {
  CHECK_OR_RETURN(Handle != NULL_POINTER && Size != NULL_POINTER && Ascii != NULL_POINTER, EFI_INVALID_PARAMETER);
  CHECK_OR_RETURN(Buffer != NULL_POINTER || *Size == 0, EFI_INVALID_PARAMETER);
  // Whole characters only: an odd last byte never takes a terminator.
  const UINTN Capacity = *Size & ~static_cast<UINTN>(1);
  if (Capacity != 0) {
    Buffer[0] = 0;
  }
  UINT64 Start = 0;
  RETURN_IF_ERROR(mFileFunctionTable.GetFilePosition(Handle, &Start));
  if (Start == 0) {
    CHAR16 Mark = 0;
    UINTN MarkSize = sizeof(Mark);
    const EFI_STATUS Status = ReadFileViaTable(Handle, &MarkSize, &Mark);
    *Ascii = !(Status == EFI_SUCCESS && MarkSize == sizeof(Mark) && Mark == kByteOrderMark);
    if (*Ascii) {
      RETURN_IF_ERROR(RewindFileViaTable(Handle));
    }
  }
  // Read a chunk at a time (a read per character made a long line cost seconds), and put the
  // position back behind the line feed when the chunk went past it.
  UINT64 Position = 0;
  RETURN_IF_ERROR(mFileFunctionTable.GetFilePosition(Handle, &Position));
  const UINTN Unit = *Ascii ? 1 : sizeof(CHAR16);
  EFI_STATUS Status = EFI_SUCCESS;
  UINTN Chars = 0;  // of the line, the line feed not counted
  for (bool Ended = false; !Ended;) {
    UINT8 Chunk[512];
    UINTN Bytes = sizeof(Chunk);
    Status = ReadFileViaTable(Handle, &Bytes, Chunk);
    if (EFI_ERROR(Status)) {
      break;
    }
    if (Bytes < Unit) {
      Status = EFI_END_OF_FILE;  // an odd last byte of a UCS-2 file is no character
      break;
    }
    UINTN Used = 0;
    for (; Used + Unit <= Bytes; Used += Unit) {
      const CHAR16 Char = *Ascii ? Chunk[Used] : static_cast<CHAR16>(Chunk[Used] | Chunk[Used + 1] << 8);
      if (Char == CHAR_LINEFEED) {
        Used += Unit;
        Ended = true;
        break;
      }
      if ((Chars + 1) * sizeof(CHAR16) < Capacity) {
        Buffer[Chars] = Char;
        Buffer[Chars + 1] = 0;
      }
      Chars++;
    }
    Position += Used;
    if (Used != Bytes) {
      RETURN_IF_ERROR(mFileFunctionTable.SetFilePosition(Handle, Position));
    }
  }
  const UINTN Count = Chars + 1;  // with the terminator
  if (Count * sizeof(CHAR16) <= Capacity) {
    for (UINTN Length = Chars; Length > 0 && Buffer[Length - 1] == CHAR_CARRIAGE_RETURN; Length--) {
      Buffer[Length - 1] = 0;
    }
    return Status;
  }
  *Size = Count * sizeof(CHAR16);
  if (!Truncate) {
    RETURN_IF_ERROR(mFileFunctionTable.SetFilePosition(Handle, Start));
  } else {
    DEBUG((DEBUG_WARN, "The line was truncated in ShellFileHandleReadLine"));
  }
  return EFI_BUFFER_TOO_SMALL;
}

CHAR16 *ReadLineAllocated(SHELL_FILE_HANDLE Handle, BOOLEAN *Ascii) {
  UINTN Size = 0;
  if (ShellFileHandleReadLine(Handle, nullptr, &Size, FALSE, Ascii) != EFI_BUFFER_TOO_SMALL) {
    return nullptr;
  }
  auto *Line = static_cast<CHAR16 *>(AllocateZeroedBuffer(Size));
  if (Line == nullptr) {
    return nullptr;
  }
  const EFI_STATUS Status = ShellFileHandleReadLine(Handle, Line, &Size, FALSE, Ascii);
  if (Status == EFI_SUCCESS || (Status == EFI_END_OF_FILE && Line[0] != 0)) {
    return Line;
  }
  FreeBuffer(Line);
  return nullptr;
}
