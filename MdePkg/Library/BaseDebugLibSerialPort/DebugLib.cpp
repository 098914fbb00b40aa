// Debug messages filtered by level, assertion reports, and the switches the macros consult.
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/PcdLib.h>
#include <Library/PrintLib.h>

#include "DebugLibInternal.h"

namespace {

// One message at most; the print engine cuts longer ones at 255 characters.
constexpr UINTN mMessageBufferSize = 256;

}  // namespace

void WriteDebugText(DEBUG_ERROR_LEVEL ErrorLevel, const CHAR8 *Format, ...) {
  ASSERT (Format != ((void *) 0));
  if (Format == nullptr) {
    return;
  }
  if ((ErrorLevel & PcdGet32 (PcdDebugPrintErrorLevel)) == 0) {
    return;
  }
  CHAR8 Buffer[mMessageBufferSize];
  VA_LIST Marker;
  VA_START (Marker, Format);
  FormatAsciiStrVa (Buffer, sizeof (Buffer), Format, Marker);
  VA_END (Marker);
  InternalDebugUartWrite (Buffer, AsciiStrLength (Buffer));
}

void ReportAssertion(const CHAR8 *FileName, UINTN LineNumber, const CHAR8 *Description) {
  CHAR8 Buffer[mMessageBufferSize];
  FormatAsciiStr (Buffer, sizeof (Buffer), "ASSERT [%a] %a(%d): %a\n", gEfiCallerBaseName, FileName,
                  LineNumber, Description);
  InternalDebugUartWrite (Buffer, AsciiStrLength (Buffer));
  InternalAssertionStop ();
}

BOOLEAN DebugLevelOn(DEBUG_ERROR_LEVEL ErrorLevel) {
  return (BOOLEAN)(ErrorLevel != 0);
}

BOOLEAN DebugMessagesOn() {
  return TRUE;
}

BOOLEAN DebugAssertsOn() {
  return TRUE;
}

BOOLEAN DebugCodeOn() {
  return TRUE;
}
