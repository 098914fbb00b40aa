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
  EFI_STATUS Status = EFI_SUCCESS;
  UINTN Count = 0;
  for (;;) {
    CHAR16 Char = 0;
    UINTN CharSize = *Ascii ? 1 : sizeof(CHAR16);
    Status = ReadFileViaTable(Handle, &CharSize, &Char);
    Count++;
    if (EFI_ERROR(Status)) {
      break;
    }
    if (CharSize == 0) {
      Status = EFI_END_OF_FILE;
      break;
    }
    if (Char == CHAR_LINEFEED) {
      break;
    }
    if (Count * sizeof(CHAR16) < Capacity) {
      Buffer[Count - 1] = Char;
      Buffer[Count] = 0;
    }
  }
  if (Count * sizeof(CHAR16) <= Capacity) {
    for (UINTN Length = StrLen(Buffer); Length > 0 && Buffer[Length - 1] == CHAR_CARRIAGE_RETURN; Length--) {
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
