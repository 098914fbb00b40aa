// The console logger: the simple text output the shell puts in the system table while it
// runs.  It passes everything on to the real console and keeps a history of several screens
// (characters and attributes) for scrolling back and redrawing, pages long output, and holds
// output while the user pauses it with Ctrl-S.
#pragma once

#include <Uefi.h>
#include <Protocol/SimpleTextOut.h>

#define CONSOLE_LOGGER_SIGNATURE SIGNATURE_32('c', 'o', 'P', 'D')

struct CONSOLE_LOGGER_STATE {
  UINTN Signature;                                 // CONSOLE_LOGGER_SIGNATURE
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL LoggerConOut;    // the interface; Mode is the real console's
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *RealConOut;     // what the system table held before
  EFI_HANDLE RealConHandle;
  UINTN ScreenCount;                               // screens of history
  // The history: ScreenCount x RowsPerScreen rows of ColsPerScreen + 2 cells (the last two
  // stay 0, so a row prints as a string).  NULL after a mode change that found no memory.
  CHAR16 *Buffer;
  UINTN BufferSize;
  INTN OriginalStartRow;                           // history row at the top of the live view
  INTN CurrentStartRow;                            // history row at the top of the screen now
  UINTN RowsPerScreen;
  UINTN ColsPerScreen;
  UINT32 *Attributes;                              // one per history cell, ColsPerScreen a row
  UINTN AttribSize;
  EFI_SIMPLE_TEXT_OUTPUT_MODE HistoryMode;         // CursorRow is a history row
  BOOLEAN Enabled;                                 // FALSE after 'Q' at a page prompt
  UINTN RowCounter;                                // rows printed since the last page prompt
  // The history is a ring: history row r is stored at row (RingStart + r) % rows, so that
  // scrolling the whole history by a row moves no text.
  UINTN RingStart;
};

// Installs the logger over the system table's console output, on gImageHandle, with
// ScreenCount screens of history.  On failure nothing is left and *State is NULL.
[[nodiscard]] EFI_STATUS ConsoleLoggerInstall(UINTN ScreenCount, CONSOLE_LOGGER_STATE **State);
// Gives the system table its console back and frees the logger.
EFI_STATUS ConsoleLoggerUninstall(CONSOLE_LOGGER_STATE *State);
// How many texts were written to the console so far (a count that only grows).
UINTN ConsoleLoggerWrites();

// Sizes the history for the current mode, empty.  EFI_OUT_OF_RESOURCES leaves no history.
[[nodiscard]] EFI_STATUS ReallocateLoggerBuffers(CONSOLE_LOGGER_STATE *State);
// Redraws the screen from the history rows in view.
EFI_STATUS LoggerRefresh(CONSOLE_LOGGER_STATE *State);
// Moves the view half a screen back (Forward FALSE) or towards the live rows.
EFI_STATUS LoggerScroll(BOOLEAN Forward, CONSOLE_LOGGER_STATE *State);
// Back to the live rows when the view is scrolled.
VOID LoggerRestoreView(CONSOLE_LOGGER_STATE *State);
// Records String in the history only.
VOID LoggerAppendText(const CHAR16 *String, CONSOLE_LOGGER_STATE *State);
// Writes String to the real console and, when it took it, to the history.
EFI_STATUS LoggerWrite(const CHAR16 *String, CONSOLE_LOGGER_STATE *State);
