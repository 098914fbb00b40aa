// The console logger: every member forwards to the real console, then mirrors what the real
// console did into the history, so that the history is always what the screen showed.
#include "ConsoleLogger.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PoolBuffer.h>
#include <Library/ScopeGuard.h>
#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/SimpleTextInEx.h>

#include "ShellGlobalState.h"
#include "ShellStrings.h"

namespace {

// Stands in for the system table's console output: text goes to the real console first and, once
// that succeeds, into a ring of character and attribute rows. LoggerOutputString waits out a
// pause, then writes through LoggerWrite, directly or a row at a time by way of WritePaged.
// LoggerAppendText replays the same characters into the ring, where row numbers count from the
// oldest row and StoredRow finds the place. Screen row r of the live view is history row
// OriginalStartRow + r; scrolling moves CurrentStartRow alone. The protocol members find their
// state from the interface pointer, so ConsoleLoggerInstall has to come first.
CONSOLE_LOGGER_STATE *StateOf(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) {
  return CR(This, CONSOLE_LOGGER_STATE, LoggerConOut, CONSOLE_LOGGER_SIGNATURE);
}

bool NoConsoleOut() { return ShellInfoObject.ShellInitSettings.Bits.NoConsoleOut != 0; }

UINTN HistoryRows(const CONSOLE_LOGGER_STATE *State) { return State->RowsPerScreen * State->ScreenCount; }

// Turns a history row, counted from the oldest, into its row in the buffers. RingStart and Row are
// both below the row count, so one subtraction is enough: with 75 rows and RingStart 70, row 10
// gives 80 and is stored at row 5.
UINTN StoredRow(const CONSOLE_LOGGER_STATE *State, UINTN Row) {
  const UINTN Stored = State->RingStart + Row;
  return Stored < HistoryRows(State) ? Stored : Stored - HistoryRows(State);
}

// Text rows are ColsPerScreen + 2 cells apart, unlike attribute rows, so an offset into one array
// does not fit the other.
CHAR16 *TextRow(const CONSOLE_LOGGER_STATE *State, UINTN Row) {
  return State->Buffer + StoredRow(State, Row) * (State->ColsPerScreen + 2);
}

UINT32 *AttributeRow(const CONSOLE_LOGGER_STATE *State, UINTN Row) {
  return State->Attributes + StoredRow(State, Row) * State->ColsPerScreen;
}

// Fills with spaces, not zeros, because DrawRow skips zero cells and the background colour would
// then not be painted. SetMem16 and SetMem32 take a length in bytes, and the two spare cells are
// left out so that they stay 0.
void BlankRow(CONSOLE_LOGGER_STATE *State, UINTN Row, UINT32 Attribute) {
  SetMem16(TextRow(State, Row), State->ColsPerScreen * sizeof(CHAR16), u' ');
  SetMem32(AttributeRow(State, Row), State->ColsPerScreen * sizeof(UINT32), Attribute);
}

// Moves the history cursor down one row and keeps its column, since a line feed alone does not
// return to column 0. The ring turns only when the cursor is already on the last history row.
void HistoryLineFeed(CONSOLE_LOGGER_STATE *State) {
  EFI_SIMPLE_TEXT_OUTPUT_MODE &Mode = State->HistoryMode;
  const INTN LastRow = static_cast<INTN>(HistoryRows(State)) - 1;
  if (Mode.CursorRow < LastRow) {
    // True when the cursor is on the bottom row of the live view, where the real console scrolls.
    // With 25 rows and start row 0, cursor row 24 gives 25 == 25, so the live view starts at row 1
    // and the cursor goes to 25. Both start rows move together, which keeps an unscrolled view
    // unscrolled.
    if (State->OriginalStartRow + static_cast<INTN>(State->RowsPerScreen) == Mode.CursorRow + 1) {
      State->OriginalStartRow++;
      State->CurrentStartRow++;
    }
    Mode.CursorRow++;
    return;
  }
  // The oldest row leaves the ring and comes back as the new last row, blank.
  State->RingStart = StoredRow(State, 1);
  // LastRow now maps to the storage the oldest row had, so its old text must be wiped before
  // anything is stored there.
  BlankRow(State, static_cast<UINTN>(LastRow), static_cast<UINT32>(Mode.Attribute));
}

// Stores one run of printable characters.  The console moves the cursor to the next row as
// soon as a character fills the last column, and so does the history.
void HistoryStoreRun(CONSOLE_LOGGER_STATE *State, const CHAR16 *Run, UINTN Length) {
  EFI_SIMPLE_TEXT_OUTPUT_MODE &Mode = State->HistoryMode;
  for (UINTN Index = 0; Index < Length; Index++) {
    // Only a console that placed its cursor past the edge leaves it there; wrap before storing.
    if (static_cast<UINTN>(Mode.CursorColumn) >= State->ColsPerScreen) {
      Mode.CursorColumn = 0;
      HistoryLineFeed(State);
    }
    // Read again for each character, because a line feed in this loop may have changed the cursor
    // row or turned the ring.
    const UINTN Row = static_cast<UINTN>(Mode.CursorRow);
    TextRow(State, Row)[Mode.CursorColumn] = Run[Index];
    AttributeRow(State, Row)[Mode.CursorColumn] = static_cast<UINT32>(Mode.Attribute);
    Mode.CursorColumn++;
    // With 80 columns, a character stored in column 79 makes the cursor 80, which becomes column 0
    // of the next row.
    if (static_cast<UINTN>(Mode.CursorColumn) == State->ColsPerScreen) {
      Mode.CursorColumn = 0;
      HistoryLineFeed(State);
    }
  }
}

// The shift bits count only when the valid flag is set with them; either Ctrl key will do.
bool IsPauseKey(const EFI_KEY_DATA &Key) {
  const UINT32 Shift = Key.KeyState.KeyShiftState;
  return Key.Key.UnicodeChar == u's' && (Shift & EFI_SHIFT_STATE_VALID) != 0 &&
         (Shift & (EFI_LEFT_CONTROL_PRESSED | EFI_RIGHT_CONTROL_PRESSED)) != 0;
}

// Ctrl-S: the output waits for the next key that is not Ctrl-S again, and that key is
// consumed.  A failing read lets the output go on.
void WaitWhileHalted() {
  if (!ShellInfoObject.OutputHalted) {
    return;
  }
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *InputEx = nullptr;
  // Without the extended input protocol there is no key to wait for, so the output goes on and
  // OutputHalted stays set.
  if (EFI_ERROR(gBS->HandleProtocol(gST->ConsoleInHandle, &gEfiSimpleTextInputExProtocolGuid,
                                    reinterpret_cast<VOID **>(&InputEx)))) {
    return;
  }
  while (ShellInfoObject.OutputHalted) {
    // Cleared before the wait, so that another key or a failing read ends the pause without
    // further work; only another Ctrl-S sets it again and keeps the loop going.
    ShellInfoObject.OutputHalted = FALSE;
    UINTN Index = 0;
    EFI_KEY_DATA Key = {};
    if (EFI_ERROR(gBS->WaitForEvent(1, &InputEx->WaitForKeyEx, &Index)) ||
        EFI_ERROR(InputEx->ReadKeyStrokeEx(InputEx, &Key))) {
      return;
    }
    if (IsPauseKey(Key)) {
      ShellInfoObject.OutputHalted = TRUE;
    }
  }
}

// The page prompt: EFI_SUCCESS to go on, EFI_DEVICE_ERROR for a quit (the command's output
// then stops and a break is signalled) and for a prompt that got no answer.
[[nodiscard]] EFI_STATUS AskToContinue(CONSOLE_LOGGER_STATE *State) {
  // Off while the prompt runs, so that text the prompt sends through LoggerOutputString is not
  // paged in turn and does not ask again.
  ShellInfoObject.PageBreakEnabled = FALSE;
  VOID *Response = nullptr;
  const EFI_STATUS Status = AskUserResponseHii(PromptQuitContinue, STR_SHELL_QUIT_CONT,
                                               ShellInfoObject.CoreHiiHandle, &Response);
  ShellInfoObject.PageBreakEnabled = TRUE;
  // Takes ownership of the answer before the status is looked at, so each return below frees it.
  POOL_BUFFER<PROMPT_ANSWER> Answer(Response);
  if (EFI_ERROR(Status) || Answer.Get() == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  if (*Answer.Get() != AnswerQuit) {
    // A fresh screenful starts here. The failing paths leave the counter at its limit.
    State->RowCounter = 0;
    return EFI_SUCCESS;
  }
  // From here on LoggerOutputString answers EFI_DEVICE_ERROR, so a command that keeps printing
  // after the quit gets nothing onto the screen.
  State->Enabled = FALSE;
  if (ShellInfoObject.NewEfiShellProtocol != nullptr && ShellInfoObject.NewEfiShellProtocol->ExecutionBreak != nullptr) {
    (void)gBS->SignalEvent(ShellInfoObject.NewEfiShellProtocol->ExecutionBreak);  // a valid event cannot refuse
  }
  return EFI_DEVICE_ERROR;
}

// Writes Text[Start .. End) (End is cut to a terminator for the call and put back).
[[nodiscard]] EFI_STATUS WriteSegment(CHAR16 *Text, UINTN Start, UINTN End, CONSOLE_LOGGER_STATE *State) {
  // An empty piece is not sent at all. This happens at the end of WritePaged when the text ended
  // exactly with a finished row.
  if (End == Start) {
    return EFI_SUCCESS;
  }
  // End may be the string's own terminator; then a 0 is saved and put back. Text has to be
  // writable, which is why WritePaged works on a copy.
  const CHAR16 Kept = Text[End];
  Text[End] = 0;
  const EFI_STATUS Status = LoggerWrite(Text + Start, State);
  Text[End] = Kept;
  return Status;
}

// Output with page break: written a row at a time, with the page prompt after every
// screenful but one row.
[[nodiscard]] EFI_STATUS WritePaged(const CHAR16 *String, CONSOLE_LOGGER_STATE *State) {
  POOL_BUFFER<CHAR16> Copy(AllocateBufferCopy(StrSize(String), String));
  if (Copy.Get() == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  CHAR16 *Text = Copy.Get();
  // Starts from the real cursor, since earlier output may have left it in the middle of a row.
  UINTN Column = static_cast<UINTN>(State->LoggerConOut.Mode->CursorColumn);
  UINTN Start = 0;
  for (UINTN Index = 0; Text[Index] != 0; Index++) {
    bool RowDone = false;
    if (Text[Index] == CHAR_LINEFEED) {
      RowDone = true;
    } else if (Text[Index] == CHAR_CARRIAGE_RETURN) {
      Column = 0;
    } else if (Text[Index] == CHAR_BACKSPACE) {
      // A backspace at column 0 stays there; the unsigned column would wrap without the test.
      Column = Column > 0 ? Column - 1 : 0;
    } else if (++Column == State->ColsPerScreen - 1) {
      RowDone = true;
      Column = 0;
    }
    if (RowDone) {
      // The piece includes the character that finished the row, so a line feed reaches the console
      // before the prompt can appear.
      RETURN_IF_ERROR(WriteSegment(Text, Start, Index + 1, State));
      Start = Index + 1;
      State->RowCounter++;
    }
    // With 25 rows the prompt comes after 24, which leaves one row for the prompt itself. A quit
    // returns here, and the rest of the text is neither printed nor recorded.
    if (State->RowCounter == State->RowsPerScreen - 1) {
      RETURN_IF_ERROR(AskToContinue(State));
      // The prompt and its answer moved the cursor, so the column counted before it no longer
      // holds.
      Column = static_cast<UINTN>(State->LoggerConOut.Mode->CursorColumn);
    }
  }
  return WriteSegment(Text, Start, StrLen(Text), State);
}

// The real console is reset first: if it refuses, the history and the start rows stay as they
// were.
EFI_STATUS EFIAPI LoggerReset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN ExtendedVerification) {
  CONSOLE_LOGGER_STATE *State = StateOf(This);
  RETURN_IF_ERROR(State->RealConOut->Reset(State->RealConOut, ExtendedVerification));
  // A reset clears the screen and homes the cursor, so the history starts again at row 0
  // either way; old start rows would point the live view into the emptied history.
  State->OriginalStartRow = 0;
  State->CurrentStartRow = 0;
  return ReallocateLoggerBuffers(State);
}

// Raised once for each call of LoggerOutputString, before its checks; callers can compare two
// readings to see whether anything was sent in between.
UINTN mLoggerWrites = 0;

EFI_STATUS EFIAPI LoggerOutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, const CHAR16 *String) {
  CONSOLE_LOGGER_STATE *State = StateOf(This);
  mLoggerWrites++;
  if (NoConsoleOut()) {
    return EFI_UNSUPPORTED;
  }
  // The pause comes before the Enabled test, so the state tested is the one that holds after the
  // wait.
  WaitWhileHalted();
  if (!State->Enabled) {
    return EFI_DEVICE_ERROR;
  }
  if (!ShellInfoObject.PageBreakEnabled) {
    return LoggerWrite(String, State);
  }
  return WritePaged(String, State);
}

EFI_STATUS EFIAPI LoggerTestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, const CHAR16 *String) {
  CONSOLE_LOGGER_STATE *State = StateOf(This);
  return State->RealConOut->TestString(State->RealConOut, String);
}

EFI_STATUS EFIAPI LoggerQueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN ModeNumber, UINTN *Columns,
                                  UINTN *Rows) {
  CONSOLE_LOGGER_STATE *State = StateOf(This);
  return State->RealConOut->QueryMode(State->RealConOut, ModeNumber, Columns, Rows);
}

EFI_STATUS EFIAPI LoggerClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This);

EFI_STATUS EFIAPI LoggerSetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN ModeNumber) {
  CONSOLE_LOGGER_STATE *State = StateOf(This);
  RETURN_IF_ERROR(State->RealConOut->SetMode(State->RealConOut, ModeNumber));
  // Fetched again so that callers of this interface see whatever mode record the real console uses
  // after the change.
  State->LoggerConOut.Mode = State->RealConOut->Mode;
  State->OriginalStartRow = 0;
  State->CurrentStartRow = 0;
  // The new sizes must be in place before the clear below, which blanks rows by them. The fresh
  // buffers hold zeros; the clear turns them into spaces with the current attribute.
  RETURN_IF_ERROR(ReallocateLoggerBuffers(State));
  return LoggerClearScreen(This);
}

EFI_STATUS EFIAPI LoggerSetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Attribute) {
  CONSOLE_LOGGER_STATE *State = StateOf(This);
  RETURN_IF_ERROR(State->RealConOut->SetAttribute(State->RealConOut, Attribute));
  // HistoryStoreRun stamps this attribute on each character it stores from now on.
  State->HistoryMode.Attribute = static_cast<INT32>(Attribute);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI LoggerClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This) {
  CONSOLE_LOGGER_STATE *State = StateOf(This);
  if (NoConsoleOut()) {
    return EFI_UNSUPPORTED;
  }
  RETURN_IF_ERROR(State->RealConOut->ClearScreen(State->RealConOut));
  if (State->Buffer != nullptr) {
    const UINT32 Attribute = static_cast<UINT32>(State->RealConOut->Mode->Attribute);
    // Blanks from the live view down and leaves older rows alone, so they can still be scrolled
    // to. With 75 rows and start row 50, rows 50 to 74 are blanked.
    for (UINTN Row = static_cast<UINTN>(State->OriginalStartRow); Row < HistoryRows(State); Row++) {
      BlankRow(State, Row, Attribute);
    }
  }
  State->HistoryMode.CursorColumn = 0;
  State->HistoryMode.CursorRow = static_cast<INT32>(State->OriginalStartRow);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI LoggerSetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, UINTN Column, UINTN Row) {
  CONSOLE_LOGGER_STATE *State = StateOf(This);
  if (NoConsoleOut()) {
    return EFI_UNSUPPORTED;
  }
  RETURN_IF_ERROR(State->RealConOut->SetCursorPosition(State->RealConOut, Column, Row));
  State->HistoryMode.CursorColumn = static_cast<INT32>(Column);
  // The caller counts from the top of the screen, the history from its oldest row: with start row
  // 50, screen row 3 is history row 53.
  State->HistoryMode.CursorRow = static_cast<INT32>(State->OriginalStartRow + static_cast<INTN>(Row));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI LoggerEnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, BOOLEAN Visible) {
  CONSOLE_LOGGER_STATE *State = StateOf(This);
  RETURN_IF_ERROR(State->RealConOut->EnableCursor(State->RealConOut, Visible));
  // Kept apart from the real console's flag, because LoggerRefresh hides the real cursor and needs
  // this to bring it back.
  State->HistoryMode.CursorVisible = Visible;
  return EFI_SUCCESS;
}

// Draws screen row ScreenRow from history row Row: each run of written cells with one
// attribute in one print.  The last cell of the screen's last row stays out (writing it
// would scroll the screen).
[[nodiscard]] EFI_STATUS DrawRow(CONSOLE_LOGGER_STATE *State, UINTN Row, UINTN ScreenRow) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Real = State->RealConOut;
  CHAR16 *Text = TextRow(State, Row);
  const UINT32 *Attribute = AttributeRow(State, Row);
  const UINTN Limit = ScreenRow + 1 == State->RowsPerScreen ? State->ColsPerScreen - 1 : State->ColsPerScreen;
  EFI_STATUS Failure = EFI_SUCCESS;
  UINTN Column = 0;
  while (Column < Limit) {
    // A zero cell was never written. It is skipped, and whatever the screen shows there stays,
    // which is why scrolling clears the screen before it redraws.
    if (Text[Column] == 0) {
      Column++;
      continue;
    }
    UINTN End = Column + 1;
    while (End < Limit && Text[End] != 0 && Attribute[End] == Attribute[Column]) {
      End++;
    }
    // End can be ColsPerScreen, which is the first spare cell. On the last screen row, or where
    // the attribute changes, it is a cell of real text and must be put back.
    const CHAR16 Kept = Text[End];
    Text[End] = 0;
    (void)Real->SetAttribute(Real, Attribute[Column]);
    (void)Real->SetCursorPosition(Real, Column, ScreenRow);
    const EFI_STATUS Status = Real->OutputString(Real, Text + Column);
    Text[End] = Kept;
    if (EFI_ERROR(Status)) {
      DEBUG((DEBUG_ERROR, "Console logger: redrawing row %u failed: %r\n", static_cast<UINT32>(ScreenRow), Status));
      // A failed run does not stop the row; the last failure is what the caller gets.
      Failure = Status;
    }
    Column = End;
  }
  return Failure;
}

// Also clears pointers, sizes and RingStart, so that a second call finds nothing to free and a new
// buffer begins with an unturned ring.
void FreeHistory(CONSOLE_LOGGER_STATE *State) {
  if (State->Buffer != nullptr) {
    FreeBuffer(State->Buffer);
  }
  if (State->Attributes != nullptr) {
    FreeBuffer(State->Attributes);
  }
  State->Buffer = nullptr;
  State->Attributes = nullptr;
  State->BufferSize = 0;
  State->AttribSize = 0;
  State->RingStart = 0;
}

// The system table's console output, with its CRC made good again.
void SetSystemConsole(EFI_HANDLE Handle, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut) {
  gST->ConsoleOutHandle = Handle;
  gST->ConOut = ConOut;
  // The checksum field lies inside the header it covers and must be 0 while the sum is taken.
  gST->Hdr.CRC32 = 0;
  (void)gBS->CalculateCrc32(&gST->Hdr, gST->Hdr.HeaderSize, &gST->Hdr.CRC32);  // cannot fail on a valid table
}

// The order is that of the protocol's members. Mode is nullptr here and is filled in for each
// installed copy.
constexpr EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL kLoggerMembers = {
  LoggerReset,       LoggerOutputString,      LoggerTestString,   LoggerQueryMode, LoggerSetMode,
  LoggerSetAttribute, LoggerClearScreen,      LoggerSetCursorPosition, LoggerEnableCursor, nullptr,
};

}  // namespace

UINTN ConsoleLoggerWrites() { return mLoggerWrites; }

EFI_STATUS ReallocateLoggerBuffers(CONSOLE_LOGGER_STATE *State) {
  // The old history goes before the new one is allocated, so both are not held at once; any
  // failure below therefore leaves no history.
  FreeHistory(State);
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Real = State->RealConOut;
  UINTN Columns = 0;
  UINTN Rows = 0;
  RETURN_IF_ERROR(Real->QueryMode(Real, static_cast<UINTN>(Real->Mode->Mode), &Columns, &Rows));
  State->ColsPerScreen = Columns;
  State->RowsPerScreen = Rows;
  // For 80 x 25 and 3 screens this is 82 * 2 * 25 * 3 = 12300 bytes, and the attributes take 80 *
  // 25 * 3 * 4 = 24000.
  const UINTN BufferSize = (Columns + 2) * sizeof(CHAR16) * Rows * State->ScreenCount;
  const UINTN AttribSize = Columns * Rows * State->ScreenCount * sizeof(UINT32);
  POOL_BUFFER<CHAR16> Buffer(AllocateZeroedBuffer(BufferSize));
  POOL_BUFFER<UINT32> Attributes(AllocateZeroedBuffer(AttribSize));
  if (Buffer.Get() == nullptr || Attributes.Get() == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  State->Buffer = Buffer.Release();
  State->Attributes = Attributes.Release();
  State->BufferSize = BufferSize;
  State->AttribSize = AttribSize;
  // The copied cursor row is a screen row. It is right as a history row only while
  // OriginalStartRow is 0, so callers set the start rows to 0 first.
  CopyMem(&State->HistoryMode, Real->Mode, sizeof(State->HistoryMode));
  return EFI_SUCCESS;
}

VOID LoggerAppendText(const CHAR16 *String, CONSOLE_LOGGER_STATE *State) {
  if (State->Buffer == nullptr) {
    return;  // a mode change found no memory: output goes on without history
  }
  UINTN Index = 0;
  while (String[Index] != 0) {
    const CHAR16 Char = String[Index];
    if (Char == CHAR_LINEFEED) {
      HistoryLineFeed(State);
    } else if (Char == CHAR_CARRIAGE_RETURN) {
      State->HistoryMode.CursorColumn = 0;
    } else if (Char == CHAR_BACKSPACE) {
      // A backspace moves the cursor and erases nothing; at column 0 it does nothing.
      if (State->HistoryMode.CursorColumn > 0) {
        State->HistoryMode.CursorColumn--;
      }
    } else {
      // Gathers characters up to the next control character or the end. For "ab", CR, LF, "cd" the
      // steps are a run of 2, the two controls, then a run of 2.
      UINTN End = Index + 1;
      while (String[End] != 0 && String[End] != CHAR_LINEFEED && String[End] != CHAR_CARRIAGE_RETURN &&
             String[End] != CHAR_BACKSPACE) {
        End++;
      }
      HistoryStoreRun(State, String + Index, End - Index);
      Index = End;
      continue;
    }
    Index++;
  }
}

EFI_STATUS LoggerWrite(const CHAR16 *String, CONSOLE_LOGGER_STATE *State) {
  RETURN_IF_ERROR(State->RealConOut->OutputString(State->RealConOut, String));
  LoggerAppendText(String, State);
  return EFI_SUCCESS;
}

EFI_STATUS LoggerRefresh(CONSOLE_LOGGER_STATE *State) {
  if (State->Buffer == nullptr) {
    return EFI_SUCCESS;
  }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Real = State->RealConOut;
  // Saved before DrawRow changes the real attribute, to restore it when the view is scrolled.
  const UINTN Attribute = static_cast<UINTN>(Real->Mode->Attribute);
  (void)Real->EnableCursor(Real, FALSE);
  (void)Real->SetCursorPosition(Real, 0, 0);
  EFI_STATUS Failure = EFI_SUCCESS;
  for (UINTN ScreenRow = 0; ScreenRow < State->RowsPerScreen; ScreenRow++) {
    const EFI_STATUS Status = DrawRow(State, static_cast<UINTN>(State->CurrentStartRow) + ScreenRow, ScreenRow);
    if (EFI_ERROR(Status)) {
      Failure = Status;
    }
  }
  // A scrolled view has no live cursor, so the cursor stays hidden here.
  if (State->CurrentStartRow != State->OriginalStartRow) {
    (void)Real->SetAttribute(Real, Attribute);
    return Failure;
  }
  // In the live view the cursor goes back to where the history has it: history row 53 with start
  // row 50 is screen row 3.
  const EFI_SIMPLE_TEXT_OUTPUT_MODE &Mode = State->HistoryMode;
  (void)Real->SetAttribute(Real, static_cast<UINTN>(Mode.Attribute));
  (void)Real->SetCursorPosition(Real, static_cast<UINTN>(Mode.CursorColumn),
                                static_cast<UINTN>(Mode.CursorRow - State->OriginalStartRow));
  (void)Real->EnableCursor(Real, Mode.CursorVisible);
  return Failure;
}

EFI_STATUS LoggerScroll(BOOLEAN Forward, CONSOLE_LOGGER_STATE *State) {
  const INTN Half = static_cast<INTN>(State->RowsPerScreen / 2);
  // How far the view can go: down to the live rows, or up to history row 0. With 25 rows a step is
  // 12, but from row 45 with live row 50 a forward step is cut to 5.
  const INTN Room = Forward ? State->OriginalStartRow - State->CurrentStartRow : State->CurrentStartRow;
  const INTN Step = Half < Room ? Half : Room;
  if (Step <= 0 || State->Buffer == nullptr) {
    return EFI_SUCCESS;
  }
  // If the clear fails, the view has not moved yet, so CurrentStartRow still describes the screen.
  RETURN_IF_ERROR(State->RealConOut->ClearScreen(State->RealConOut));
  State->CurrentStartRow += Forward ? Step : -Step;
  return LoggerRefresh(State);
}

VOID LoggerRestoreView(CONSOLE_LOGGER_STATE *State) {
  if (State->CurrentStartRow == State->OriginalStartRow) {
    return;
  }
  (void)State->RealConOut->ClearScreen(State->RealConOut);  // the redraw below shows what failed
  State->CurrentStartRow = State->OriginalStartRow;
  (void)LoggerRefresh(State);
}

EFI_STATUS ConsoleLoggerInstall(UINTN ScreenCount, CONSOLE_LOGGER_STATE **Result) {
  *Result = nullptr;
  POOL_BUFFER<CONSOLE_LOGGER_STATE> Record(AllocateZeroedBuffer(sizeof(CONSOLE_LOGGER_STATE)));
  CONSOLE_LOGGER_STATE *State = Record.Get();
  if (State == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  State->Signature = CONSOLE_LOGGER_SIGNATURE;
  State->RealConOut = gST->ConOut;
  State->RealConHandle = gST->ConsoleOutHandle;
  State->ScreenCount = ScreenCount;
  State->LoggerConOut = kLoggerMembers;
  State->LoggerConOut.Mode = gST->ConOut->Mode;
  State->Enabled = TRUE;
  // Declared after Record, so on a failure it runs first, while State still exists.
  SCOPE_GUARD Undo([State] { FreeHistory(State); });
  RETURN_IF_ERROR(ReallocateLoggerBuffers(State));
  // A local copy, because the call takes the address of a handle and may write to it.
  EFI_HANDLE Handle = gImageHandle;
  RETURN_IF_ERROR(
    gBS->InstallProtocolInterface(&Handle, &gEfiSimpleTextOutProtocolGuid, EFI_NATIVE_INTERFACE, &State->LoggerConOut));
  Undo.Cancel();
  // Comes last, so the system table points to the logger only when nothing can fail any more.
  SetSystemConsole(gImageHandle, &State->LoggerConOut);
  *Result = Record.Release();
  return EFI_SUCCESS;
}

EFI_STATUS ConsoleLoggerUninstall(CONSOLE_LOGGER_STATE *State) {
  CHECK_OR_RETURN(State != NULL_POINTER, EFI_INVALID_PARAMETER);
  FreeHistory(State);
  // The table must stop pointing into State before State is freed. The history can go earlier,
  // since a NULL Buffer makes the logger write without recording.
  SetSystemConsole(State->RealConHandle, State->RealConOut);
  const EFI_STATUS Status =
    gBS->UninstallProtocolInterface(gImageHandle, &gEfiSimpleTextOutProtocolGuid, &State->LoggerConOut);
  FreeBuffer(State);
  return Status;
}
