// The line editor: StdInFile's Read.  The screen position of every index of the line follows
// from where the line starts (StartColumn, StartRow) and the mode's width, so moving the
// cursor is a change of CurrentPos alone, and a print that scrolls the screen moves StartRow
// up (below 0 once the prompt has scrolled away).
#include "LineEditor.h"

#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PoolBuffer.h>
#include <Library/ScopeGuard.h>
#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/SimpleTextIn.h>

#include "ConsoleLogger.h"
#include "FileHandleWrappers.h"
#include "ShellGlobalState.h"
#include "ShellProtocol.h"
#include "ShellStrings.h"

namespace {

// Set only while the prompt loop reads (ReadCommandLine).
BOOLEAN mKeepInHistory = FALSE;

constexpr CHAR16 kBlanks[] = u"                                        ";
constexpr UINTN kBlankCount = sizeof(kBlanks) / sizeof(CHAR16) - 1;

struct LINE_EDITOR {
  CHAR16 *Buffer;
  UINTN BufferSize;   // bytes of Buffer
  UINTN MaxStr;       // characters the line may take, its terminator included
  UINTN StringLen;    // Buffer[StringLen] is always 0
  UINTN CurrentPos;
  UINTN StartColumn;  // screen position of index 0
  INTN StartRow;
  UINTN TotalColumn;
  UINTN TotalRow;
  LIST_LINK *HistoryPos;  // the entry shown, or the history's head
  BOOLEAN Scrolling;      // the console logger shows older rows
  EFI_SHELL_FILE_INFO *TabList;  // candidates of the completion in progress, or NULL
  LIST_LINK *TabCurrent;         // the candidate shown
  UINTN TabUpdatePos;            // where candidates go into the line
};

INTN RowOf(const LINE_EDITOR &Ed, UINTN Index) {
  return Ed.StartRow + INTN((Ed.StartColumn + Index) / Ed.TotalColumn);
}
UINTN ColumnOf(const LINE_EDITOR &Ed, UINTN Index) { return (Ed.StartColumn + Index) % Ed.TotalColumn; }

VOID SetCursorAt(const LINE_EDITOR &Ed, UINTN Index) {
  // A part of the line that scrolled off the top cannot hold the cursor; it waits at the top.
  const INTN Row = RowOf(Ed, Index);
  (void)gST->ConOut->SetCursorPosition(gST->ConOut, Row < 0 ? 0 : ColumnOf(Ed, Index),
                                       Row < 0 ? 0 : UINTN(Row));  // the line goes on regardless
}

// Shows the line from From on, then Blanks blanks over what the line held there before.  The
// text goes out as typed: a "%E" in a line is text, not a colour.  A print that ends beyond
// the last row has scrolled the screen, and the line's start moves up with it.
VOID Redraw(LINE_EDITOR &Ed, UINTN From, UINTN Blanks) {
  const INTN FirstVisible = -Ed.StartRow * INTN(Ed.TotalColumn) - INTN(Ed.StartColumn);
  const UINTN Start = FirstVisible > INTN(From) ? UINTN(FirstVisible) : From;
  const UINTN End = Ed.StringLen + Blanks;
  if (Start >= End) {
    return;
  }
  SetCursorAt(Ed, Start);
  if (Start < Ed.StringLen) {
    (void)WriteToStdOut(&Ed.Buffer[Start]);  // an echo that cannot be shown stops nothing
  }
  for (UINTN Left = End - (Start > Ed.StringLen ? Start : Ed.StringLen); Left != 0;) {
    const UINTN Chunk = Left < kBlankCount ? Left : kBlankCount;
    (void)WriteToStdOut(&kBlanks[kBlankCount - Chunk]);
    Left -= Chunk;
  }
  const INTN EndRow = RowOf(Ed, End);
  if (EndRow > INTN(Ed.TotalRow) - 1) {
    Ed.StartRow -= EndRow - (INTN(Ed.TotalRow) - 1);
  }
}

// Puts Text (in double quotes when Quoted) into the line at At, the line ending behind it,
// the cursor there.
VOID ReplaceTail(LINE_EDITOR &Ed, UINTN At, const CHAR16 *Text, BOOLEAN Quoted) {
  const UINTN Old = Ed.StringLen;
  const UINTN Room = Ed.MaxStr - 1 - At;
  UINTN Length = 0;
  const auto Put = [&](CHAR16 Char) {
    if (Length < Room) {
      Ed.Buffer[At + Length++] = Char;
    }
  };
  if (Quoted) {
    Put(u'"');
  }
  for (const CHAR16 *Char = Text; *Char != 0; Char++) {
    Put(*Char);
  }
  if (Quoted) {
    Put(u'"');
  }
  Ed.StringLen = At + Length;
  ZeroMem(&Ed.Buffer[Ed.StringLen], (Old > Ed.StringLen ? Old - Ed.StringLen : 0) * sizeof(CHAR16) + sizeof(CHAR16));
  Ed.CurrentPos = Ed.StringLen;
  Redraw(Ed, At, Old > Ed.StringLen ? Old - Ed.StringLen : 0);
}

// ---- Completion ----------------------------------------------------------------------------

VOID EndCompletion(LINE_EDITOR &Ed) {
  if (Ed.TabList != nullptr) {
    (void)gShellProtocol->FreeFileList(&Ed.TabList);  // only fails for a NULL list
    Ed.TabList = nullptr;
  }
}

BOOLEAN StartsWithCd(const CHAR16 *Line) {
  while (*Line == u' ') {
    Line++;
  }
  return (Line[0] | 0x20) == u'c' && (Line[1] | 0x20) == u'd';
}

BOOLEAN IsDirectoryEntry(const EFI_SHELL_FILE_INFO *Entry) {
  return Entry->Info != nullptr ? (Entry->Info->Attribute & EFI_FILE_DIRECTORY) != 0
                                : IsDirectoryPath(Entry->FullName) == EFI_SUCCESS;
}

// The search pattern for the word at TabPos: the current directory in front unless the word
// names a mapping, the word without its quotes, then "*".  NULL when it does not fit.
CHAR16 *CompletionPattern(const LINE_EDITOR &Ed, UINTN TabPos) {
  const UINTN Max = Ed.BufferSize / sizeof(CHAR16);
  POOL_BUFFER<CHAR16> Pattern(AllocateZeroedBuffer(Max * sizeof(CHAR16)));
  if (Pattern.Get() == nullptr) {
    return nullptr;
  }
  const CHAR16 *Word = &Ed.Buffer[TabPos];
  const CHAR16 *Cwd = StrStr(Word, u":") == nullptr ? gShellProtocol->GetCurDir(nullptr) : nullptr;
  if (Cwd != nullptr) {
    const CHAR16 *Colon = StrStr(Cwd, u":");
    const UINTN Length = Word[0] == u'\\' && Colon != nullptr ? UINTN(Colon - Cwd) + 1 : StrLen(Cwd);
    if (StrnAppendSafe(Pattern.Get(), Max, Cwd, Length) != RETURN_SUCCESS) {
      return nullptr;
    }
    const UINTN Now = StrLen(Pattern.Get());
    if (Word[0] != u'\\' && Now != 0 && Pattern.Get()[Now - 1] != u'\\' &&
        StrAppendSafe(Pattern.Get(), Max, u"\\") != RETURN_SUCCESS) {
      return nullptr;
    }
  }
  for (const CHAR16 *Char = Word; *Char != 0; Char++) {
    if (*Char != u'"' && StrnAppendSafe(Pattern.Get(), Max, Char, 1) != RETURN_SUCCESS) {
      return nullptr;
    }
  }
  return StrAppendSafe(Pattern.Get(), Max, u"*") == RETURN_SUCCESS ? Pattern.Release() : nullptr;
}

// Finds the candidates for the word being completed; FALSE when there are none.
BOOLEAN StartCompletion(LINE_EDITOR &Ed) {
  UINTN TabPos = 0;
  Ed.TabUpdatePos = 0;
  BOOLEAN InQuotes = FALSE;
  for (UINTN Index = 0; Index < Ed.StringLen; Index++) {
    const CHAR16 Char = Ed.Buffer[Index];
    InQuotes = Char == u'"' ? !InQuotes : InQuotes;
    if (Char == u' ' && !InQuotes) {
      TabPos = Ed.TabUpdatePos = Index + 1;
    } else if (Char == u':' || Char == u'\\') {
      Ed.TabUpdatePos = Index + 1;
    }
  }
  POOL_BUFFER<CHAR16> Pattern(CompletionPattern(Ed, TabPos));
  if (Pattern.Get() == nullptr || EFI_ERROR(gShellProtocol->FindFiles(Pattern.Get(), &Ed.TabList)) ||
      Ed.TabList == nullptr) {
    Ed.TabList = nullptr;
    return FALSE;
  }
  // The names that cannot complete the word go to a list of their own, freed as any list is.
  POOL_BUFFER<EFI_SHELL_FILE_INFO> Rejected(AllocateZeroedBuffer(sizeof(EFI_SHELL_FILE_INFO)));
  if (Rejected.Get() == nullptr) {
    EndCompletion(Ed);
    return FALSE;
  }
  InitListHead(&Rejected.Get()->Link);
  const BOOLEAN DirectoriesOnly = StartsWithCd(Ed.Buffer);
  for (LIST_LINK *Link = GetFirstNode(&Ed.TabList->Link); !IsListHead(&Ed.TabList->Link, Link);) {
    EFI_SHELL_FILE_INFO *Entry = BASE_CR(Link, EFI_SHELL_FILE_INFO, Link);
    Link = GetNodeAfter(&Ed.TabList->Link, Link);
    if (IsDotName(Entry->FileName) || (DirectoriesOnly && !IsDirectoryEntry(Entry))) {
      UnlinkListEntry(&Entry->Link);
      AppendListEntry(&Rejected.Get()->Link, &Entry->Link);
    }
  }
  EFI_SHELL_FILE_INFO *RejectedList = Rejected.Release();
  (void)gShellProtocol->FreeFileList(&RejectedList);  // only fails for a NULL list
  if (IsListEmpty(&Ed.TabList->Link)) {
    EndCompletion(Ed);
    return FALSE;
  }
  Ed.TabCurrent = &Ed.TabList->Link;
  return TRUE;
}

VOID CompleteName(LINE_EDITOR &Ed) {
  if (Ed.TabList == nullptr && !StartCompletion(Ed)) {
    return;
  }
  Ed.TabCurrent = GetNodeAfter(&Ed.TabList->Link, Ed.TabCurrent);
  if (IsListHead(&Ed.TabList->Link, Ed.TabCurrent)) {
    Ed.TabCurrent = GetFirstNode(&Ed.TabList->Link);
  }
  const CHAR16 *Name = BASE_CR(Ed.TabCurrent, EFI_SHELL_FILE_INFO, Link)->FileName;
  ReplaceTail(Ed, Ed.TabUpdatePos, Name, StrStr(Name, u" ") != nullptr);
}

// ---- History -------------------------------------------------------------------------------

VOID Recall(LINE_EDITOR &Ed, BOOLEAN Older) {
  LIST_LINK *Head = &ShellInfoObject.LineHistory;
  if (IsListEmpty(Head)) {
    return;
  }
  Ed.HistoryPos = Older ? Ed.HistoryPos->BackLink : Ed.HistoryPos->ForwardLink;
  if (Ed.HistoryPos == Head) {
    Ed.HistoryPos = Older ? Head->BackLink : Head->ForwardLink;
  }
  ReplaceTail(Ed, 0, BASE_CR(Ed.HistoryPos, HISTORY_ENTRY, Link)->Text, FALSE);
}

VOID ListHistory(LINE_EDITOR &Ed) {
  SetCursorAt(Ed, Ed.StringLen);
  (void)PrintFormatAt(-1, -1, u"\n");  // the listing goes on below the line either way
  UINTN Rows = 0;
  UINTN Number = 1;
  LIST_LINK *Head = &ShellInfoObject.LineHistory;
  for (LIST_LINK *Link = GetFirstNode(Head); !IsListHead(Head, Link); Link = GetNodeAfter(Head, Link), Number++) {
    const CHAR16 *Text = BASE_CR(Link, HISTORY_ENTRY, Link)->Text;
    const UINTN EntryRows = (StrLen(Text) + 5) / Ed.TotalColumn + 1;
    if (Rows + EntryRows >= Ed.TotalRow) {
      if (EFI_ERROR(AskUserResponseHii(PromptEnterContinue, STR_SHELL_ENTER_TO_CONT, ShellInfoObject.CoreHiiHandle,
                                       nullptr))) {
        return;  // a break or a lost console ends the listing
      }
      Rows = 0;
    }
    (void)PrintFormatAt(-1, -1, u"%2d. ", INT32(Number));
    (void)WriteToStdOut(Text);  // as typed: no colour escapes act in it
    (void)WriteToStdOut(u"\r\n");
    Rows += EntryRows;
  }
}

// Keeps the finished line as the newest entry; without pool it is simply not kept.
VOID RememberLine(const LINE_EDITOR &Ed) {
  HISTORY_ENTRY *Entry = static_cast<HISTORY_ENTRY *>(AllocateZeroedBuffer(sizeof(HISTORY_ENTRY)));
  if (Entry == nullptr) {
    return;
  }
  Entry->Text = static_cast<CHAR16 *>(AllocateBufferCopy((Ed.StringLen + 1) * sizeof(CHAR16), Ed.Buffer));
  if (Entry->Text == nullptr) {
    FreeBuffer(Entry);
    return;
  }
  LIST_LINK *Head = &ShellInfoObject.LineHistory;
  UINTN Count = 0;
  for (LIST_LINK *Link = GetFirstNode(Head); !IsListHead(Head, Link); Link = GetNodeAfter(Head, Link)) {
    Count++;
  }
  if (Count >= kLineHistoryMax) {
    HISTORY_ENTRY *Oldest = BASE_CR(GetFirstNode(Head), HISTORY_ENTRY, Link);
    UnlinkListEntry(&Oldest->Link);
    FreeBuffer(Oldest->Text);
    FreeBuffer(Oldest);
  }
  AppendListEntry(Head, &Entry->Link);
}

// ---- Keys ----------------------------------------------------------------------------------

// Each key's work; TRUE when the line is finished.
typedef BOOLEAN (*KEY_ACTION)(LINE_EDITOR &Ed);

BOOLEAN Backspace(LINE_EDITOR &Ed) {
  if (Ed.CurrentPos == 0) {
    return FALSE;
  }
  CopyMem(&Ed.Buffer[Ed.CurrentPos - 1], &Ed.Buffer[Ed.CurrentPos], (Ed.StringLen - Ed.CurrentPos + 1) * sizeof(CHAR16));
  Ed.StringLen--;
  Ed.CurrentPos--;
  Redraw(Ed, Ed.CurrentPos, 1);
  return FALSE;
}

// Only inside the text: at its end there is nothing to take away (and on a full line the
// character behind the cursor would lie beyond the buffer).
BOOLEAN DeleteAtCursor(LINE_EDITOR &Ed) {
  if (Ed.CurrentPos >= Ed.StringLen) {
    return FALSE;
  }
  CopyMem(&Ed.Buffer[Ed.CurrentPos], &Ed.Buffer[Ed.CurrentPos + 1], (Ed.StringLen - Ed.CurrentPos) * sizeof(CHAR16));
  Ed.StringLen--;
  Redraw(Ed, Ed.CurrentPos, 1);
  return FALSE;
}

BOOLEAN Tab(LINE_EDITOR &Ed) {
  CompleteName(Ed);
  return FALSE;
}

BOOLEAN Enter(LINE_EDITOR &Ed) {
  const INTN Row = RowOf(Ed, Ed.StringLen);
  (void)PrintFormatAt(INT32(ColumnOf(Ed, Ed.StringLen)), Row < 0 ? 0 : INT32(Row), u"%N\n");  // the line is done
  return TRUE;
}

BOOLEAN Older(LINE_EDITOR &Ed) {
  Recall(Ed, TRUE);
  return FALSE;
}
BOOLEAN Newer(LINE_EDITOR &Ed) {
  Recall(Ed, FALSE);
  return FALSE;
}
BOOLEAN Right(LINE_EDITOR &Ed) {
  Ed.CurrentPos += Ed.CurrentPos < Ed.StringLen ? 1 : 0;
  return FALSE;
}
BOOLEAN Left(LINE_EDITOR &Ed) {
  Ed.CurrentPos -= Ed.CurrentPos > 0 ? 1 : 0;
  return FALSE;
}
BOOLEAN Home(LINE_EDITOR &Ed) {
  Ed.CurrentPos = 0;
  return FALSE;
}
BOOLEAN End(LINE_EDITOR &Ed) {
  Ed.CurrentPos = Ed.StringLen;
  return FALSE;
}
BOOLEAN ToggleInsert(LINE_EDITOR &) {
  ShellInfoObject.InsertMode = !ShellInfoObject.InsertMode;
  return FALSE;
}
BOOLEAN History(LINE_EDITOR &Ed) {
  ListHistory(Ed);
  Ed.StringLen = 0;
  Ed.Buffer[0] = 0;
  return TRUE;
}
BOOLEAN Escape(LINE_EDITOR &Ed) {
  const UINTN Old = Ed.StringLen;
  Ed.StringLen = 0;
  Ed.CurrentPos = 0;
  ZeroMem(Ed.Buffer, (Old + 1) * sizeof(CHAR16));
  Redraw(Ed, 0, Old);
  return FALSE;
}

BOOLEAN Printable(LINE_EDITOR &Ed, CHAR16 Char) {
  const BOOLEAN Overwrite = !ShellInfoObject.InsertMode && Ed.CurrentPos < Ed.StringLen;
  if (!Overwrite && Ed.StringLen >= Ed.MaxStr - 1) {
    return FALSE;
  }
  if (!Overwrite) {
    CopyMem(&Ed.Buffer[Ed.CurrentPos + 1], &Ed.Buffer[Ed.CurrentPos],
            (Ed.StringLen - Ed.CurrentPos + 1) * sizeof(CHAR16));
    Ed.StringLen++;
  }
  Ed.Buffer[Ed.CurrentPos] = Char;
  Ed.CurrentPos++;
  Redraw(Ed, Ed.CurrentPos - 1, 0);
  return FALSE;
}

struct KEY_ENTRY {
  CHAR16 Key;  // a character, or a scan code for keys without one
  KEY_ACTION Action;
};

constexpr KEY_ENTRY kCharacterKeys[] = {
  {CHAR_BACKSPACE, Backspace}, {CHAR_TAB, Tab}, {CHAR_CARRIAGE_RETURN, Enter},
};

constexpr KEY_ENTRY kScanKeys[] = {
  {SCAN_UP, Older},       {SCAN_DOWN, Newer},         {SCAN_RIGHT, Right},   {SCAN_LEFT, Left},
  {SCAN_HOME, Home},      {SCAN_END, End},            {SCAN_INSERT, ToggleInsert},
  {SCAN_DELETE, DeleteAtCursor}, {SCAN_F7, History},  {SCAN_ESC, Escape},
};

KEY_ACTION FindAction(const KEY_ENTRY *Table, UINTN Count, CHAR16 Key) {
  for (UINTN Index = 0; Index < Count; Index++) {
    if (Table[Index].Key == Key) {
      return Table[Index].Action;
    }
  }
  return nullptr;
}

// TRUE when the key finished the line.
BOOLEAN HandleKey(LINE_EDITOR &Ed, const EFI_INPUT_KEY &Key) {
  if (Key.UnicodeChar != 0) {
    const KEY_ACTION Action = FindAction(kCharacterKeys, ARRAY_SIZE(kCharacterKeys), Key.UnicodeChar);
    if (Action != nullptr) {
      return Action(Ed);
    }
    return Key.UnicodeChar >= 0x20 ? Printable(Ed, Key.UnicodeChar) : FALSE;
  }
  const KEY_ACTION Action = FindAction(kScanKeys, ARRAY_SIZE(kScanKeys), Key.ScanCode);
  return Action != nullptr ? Action(Ed) : FALSE;
}

[[nodiscard]] EFI_STATUS ReadKey(EFI_INPUT_KEY *Key) {
  for (;;) {
    UINTN Index = 0;
    RETURN_IF_ERROR(gBS->WaitForEvent(1, &gST->ConIn->WaitForKey, &Index));
    const EFI_STATUS Status = gST->ConIn->ReadKeyStroke(gST->ConIn, Key);
    if (Status != EFI_NOT_READY) {
      return Status;
    }
  }
}

// Page Up and Page Down move the logger's view; TRUE when the key was one of them.
BOOLEAN ScrollView(LINE_EDITOR &Ed, const EFI_INPUT_KEY &Key) {
  CONSOLE_LOGGER_STATE *Logger = ShellInfoObject.ConsoleInfo;
  if (Key.UnicodeChar == 0 && (Key.ScanCode == SCAN_PAGE_UP || Key.ScanCode == SCAN_PAGE_DOWN)) {
    if (Logger != nullptr) {
      (void)LoggerScroll(Key.ScanCode == SCAN_PAGE_DOWN, Logger);  // a view that cannot move stays
      Ed.Scrolling = TRUE;
    }
    return TRUE;
  }
  if (Ed.Scrolling) {
    LoggerRestoreView(Logger);
    Ed.Scrolling = FALSE;
  }
  return FALSE;
}

}  // namespace

EFI_STATUS EFIAPI FileInterfaceStdInRead(EFI_FILE_PROTOCOL *, UINTN *BufferSize, VOID *Buffer) {
  if (BufferSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (*BufferSize < 4) {
    *BufferSize = 4;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  LINE_EDITOR Ed = {};
  Ed.Buffer = static_cast<CHAR16 *>(Buffer);
  Ed.BufferSize = *BufferSize;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = gST->ConOut;
  RETURN_IF_ERROR(Out->QueryMode(Out, UINTN(Out->Mode->Mode), &Ed.TotalColumn, &Ed.TotalRow));
  if (Ed.TotalColumn == 0 || Ed.TotalRow == 0) {
    return EFI_DEVICE_ERROR;
  }
  Ed.StartColumn = UINTN(Out->Mode->CursorColumn);
  Ed.StartRow = Out->Mode->CursorRow;
  const UINTN ScreenRoom = (Ed.TotalRow - 1) * Ed.TotalColumn;
  const UINTN BufferRoom = *BufferSize / sizeof(CHAR16);
  // At least the terminator, however far right the prompt ends.
  Ed.MaxStr = ScreenRoom > Ed.StartColumn + 1 ? ScreenRoom - Ed.StartColumn : 1;
  Ed.MaxStr = Ed.MaxStr < BufferRoom ? Ed.MaxStr : BufferRoom;
  ZeroMem(Ed.Buffer, Ed.MaxStr * sizeof(CHAR16));
  Ed.HistoryPos = &ShellInfoObject.LineHistory;
  SCOPE_GUARD FreeCandidates([&] { EndCompletion(Ed); });

  for (;;) {
    EFI_INPUT_KEY Key = {};
    const EFI_STATUS Status = ReadKey(&Key);
    if (EFI_ERROR(Status)) {
      ZeroMem(Ed.Buffer, Ed.MaxStr * sizeof(CHAR16));
      *BufferSize = 0;
      return Status;
    }
    if (ScrollView(Ed, Key)) {
      continue;
    }
    if (Key.UnicodeChar != CHAR_TAB) {
      EndCompletion(Ed);
    }
    if (HandleKey(Ed, Key)) {
      break;
    }
    SetCursorAt(Ed, Ed.CurrentPos);
  }
  if (mKeepInHistory && Ed.StringLen != 0) {
    RememberLine(Ed);
  }
  *BufferSize = Ed.StringLen * sizeof(CHAR16);
  return EFI_SUCCESS;
}

EFI_STATUS ReadCommandLine(SHELL_FILE_HANDLE StdIn, UINTN *BufferSize, CHAR16 *Buffer) {
  mKeepInHistory = TRUE;
  SCOPE_GUARD Forget([] { mKeepInHistory = FALSE; });
  return EfiShellReadFile(StdIn, BufferSize, Buffer);
}
