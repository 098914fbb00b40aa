// Formatted output to the console and formatted strings of any length.
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Protocol/SimpleTextOut.h>

namespace {

// 320 characters and the terminator: one console line of the widest mode, with room to spare.
constexpr UINTN kConsoleLineBufferSize = 642;

}  // namespace

// Formats text either into a fixed-size buffer that goes to the console or into a new string of
// exactly the needed length. ConsolePrint cuts what does not fit, frees its buffer and returns the
// character count, or 0 when allocation or output fails. CatPrintToNewString walks its arguments
// twice, first to count and then to format, and the caller frees the string it returns.
UINTN ConsolePrint(const CHAR16 *Format, ...) {
  ASSERT_EXPANDED(Format != NULL_POINTER);
  ASSERT(((UINTN) Format & 0x00000001) == 0);
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Console = gST->ConOut;
  ASSERT_EXPANDED(Console != NULL_POINTER);
  if (Format == nullptr || (reinterpret_cast<UINTN>(Format) & 1) != 0) {
    return 0;
  }

  CHAR16 *Buffer = static_cast<CHAR16 *>(AllocateBuffer(kConsoleLineBufferSize));
  ASSERT_EXPANDED(Buffer != NULL_POINTER);
  if (Buffer == nullptr) {
    return 0;
  }

  VA_LIST Marker;
  VA_START(Marker, Format);
  UINTN Count = FormatWideStrVa(Buffer, kConsoleLineBufferSize, Format, Marker);
  VA_END(Marker);

  if (Console != nullptr && Count != 0 && EFI_ERROR(Console->OutputString(Console, Buffer))) {
    Count = 0;
  }
  FreeBuffer(Buffer);
  return Count;
}

CHAR16 *CatPrintToNewString(const CHAR16 *String, const CHAR16 *Format, ...) {
  VA_LIST Marker;
  VA_START(Marker, Format);
  VA_LIST CountMarker;
  // Counting consumes a VA_LIST, so it works on a copy and leaves Marker at the first argument for
  // the formatting below.
  VA_COPY(CountMarker, Marker);
  const UINTN Count = CountWideFormatChars(Format, CountMarker);
  VA_END(CountMarker);

  // StrSize already includes the terminator. Appending the 9 characters " and more" to "42" takes
  // 6 + 18 = 24 bytes.
  const UINTN SizeRequired = (String == nullptr) ? (Count + 1) * sizeof(CHAR16)
                                                 : StrSize(String) + Count * sizeof(CHAR16);
  CHAR16 *BufferToReturn = static_cast<CHAR16 *>(AllocateBuffer(SizeRequired));
  if (BufferToReturn == nullptr) {
    VA_END(Marker);
    return nullptr;
  }
  // With a null String this makes StrLen below return 0, so formatting starts at the front.
  BufferToReturn[0] = 0;
  if (String != nullptr) {
    StrCopySafe(BufferToReturn, SizeRequired / sizeof(CHAR16), String);
  }
  FormatWideStrVa(BufferToReturn + StrLen(BufferToReturn), (Count + 1) * sizeof(CHAR16), Format, Marker);
  VA_END(Marker);

  ASSERT(StrSize(BufferToReturn)==SizeRequired);
  return BufferToReturn;
}
