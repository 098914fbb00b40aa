#include "Terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <vector>

#include <Library/ScopeGuard.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

#include "TerminalKeys.h"
#include "Platform/Core/Utf8.h"

struct TERMINAL {
  std::vector<TEXT_CELL> Shown;  // what the terminal shows now
  UINTN ShownColumns = 0;
  UINTN ShownRows = 0;
  const TEXT_OUTPUT *Drawn = nullptr;  // what the last draw showed, drawn again after a resize
  std::string Pending;           // bytes read that make no whole key yet
  UINT64 LastByteMs = 0;         // when the last byte came
  bool Decoding = false;         // TerminalPoll is under way
};

namespace {

// Kept apart from the record so that a signal handler can restore the terminal.
struct termios mSavedMode;
volatile sig_atomic_t mRaw = 0;
volatile sig_atomic_t mResized = 0;
bool mHandlersInstalled = false;

constexpr char kLeave[] = "\x1b[0m\x1b[?25h\x1b[?1049l";

// While the alternate screen is up, what goes to a standard error on the terminal (the
// runner's messages, the platform's reports) is held in a memory file: written there, it
// would vanish with the screen.  It is shown once the terminal is restored.
int mRealStderr = -1;
int mHeldMessages = -1;

void WriteAll(const char *Data, size_t Length, int Fd = STDOUT_FILENO) {
  while (Length > 0) {
    ssize_t Count = write(Fd, Data, Length);
    if (Count <= 0) {
      return;
    }
    Data += Count;
    Length -= static_cast<size_t>(Count);
  }
}

void HoldMessages() {
  if (!isatty(STDERR_FILENO)) {
    return;  // a file or pipe keeps them anyway
  }
  mHeldMessages = memfd_create("terminal-messages", MFD_CLOEXEC);
  mRealStderr = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
  if (mHeldMessages < 0 || mRealStderr < 0 || dup2(mHeldMessages, STDERR_FILENO) < 0) {
    for (int *Fd : {&mHeldMessages, &mRealStderr}) {
      if (*Fd >= 0) {
        close(*Fd);
      }
      *Fd = -1;
    }
  }
}

// Async-signal-safe, as TerminalRestore is.
void ShowHeldMessages() {
  if (mRealStderr < 0) {
    return;
  }
  dup2(mRealStderr, STDERR_FILENO);
  close(mRealStderr);
  mRealStderr = -1;
  char Buffer[4096];
  lseek(mHeldMessages, 0, SEEK_SET);
  for (ssize_t Count; (Count = read(mHeldMessages, Buffer, sizeof(Buffer))) > 0;) {
    WriteAll(Buffer, size_t(Count), STDERR_FILENO);
  }
  close(mHeldMessages);
  mHeldMessages = -1;
}

void RestoreOnSignal(int Signal) {
  TerminalRestore();
  raise(Signal);  // the handler was installed with SA_RESETHAND: now the default action
}

void NoteResize(int) { mResized = 1; }

void InstallHandlers() {
  if (mHandlersInstalled) {
    return;
  }
  mHandlersInstalled = true;
  atexit(TerminalRestore);
  struct sigaction Action;
  memset(&Action, 0, sizeof(Action));
  Action.sa_handler = NoteResize;
  Action.sa_flags = SA_RESTART;
  sigemptyset(&Action.sa_mask);
  sigaction(SIGWINCH, &Action, nullptr);
  Action.sa_handler = RestoreOnSignal;
  Action.sa_flags = SA_RESETHAND;
  sigemptyset(&Action.sa_mask);
  for (int Signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT}) {
    sigaction(Signal, &Action, nullptr);
  }
#if defined(__SANITIZE_ADDRESS__)
  // A sanitizer report ends the process without atexit: its report must be shown too.
  __sanitizer_set_death_callback(TerminalRestore);
#endif
}

UINT64 NowMs() {
  struct timespec Now;
  clock_gettime(CLOCK_MONOTONIC, &Now);
  return static_cast<UINT64>(Now.tv_sec) * 1000 + static_cast<UINT64>(Now.tv_nsec) / 1000000;
}

// UEFI colours in ANSI order: black, blue, green, cyan, red, magenta, brown, light grey.
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void AppendAttribute(std::string &Out, UINT8 Attribute) {
  int Foreground = Attribute & 0x0F;
  int Background = (Attribute >> 4) & 0x07;
  int ForegroundCode = Foreground < 8 ? 30 + kAnsiColour[Foreground] : 90 + kAnsiColour[Foreground - 8];
  Out += "\x1b[0;" + std::to_string(ForegroundCode) + ";" + std::to_string(40 + kAnsiColour[Background]) + "m";
}

void AppendMove(std::string &Out, UINTN Column, UINTN Row) {
  Out += "\x1b[" + std::to_string(Row + 1) + ";" + std::to_string(Column + 1) + "H";
}

// The rows the terminal shows, their trailing blanks cut, without the blank rows at the end.
std::string ScreenRecord(const TERMINAL &Terminal) {
  std::string Record;
  std::string Blank;  // line ends of blank rows, kept until a row with text follows
  for (UINTN Row = 0; Row < Terminal.ShownRows; Row++) {
    std::u16string Text;
    for (UINTN Column = 0; Column < Terminal.ShownColumns; Column++) {
      const CHAR16 Char = Terminal.Shown[Row * Terminal.ShownColumns + Column].Char;
      Text += Char == 0 ? u' ' : Char;
    }
    Text.erase(Text.find_last_not_of(u' ') + 1);
    if (Text.empty()) {
      Blank += '\n';
      continue;
    }
    Record += Blank + Utf16ToUtf8(Text) + '\n';
    Blank.clear();
  }
  return Record;
}

}  // namespace

bool TerminalSize(UINTN *Columns, UINTN *Rows) {
  struct winsize Size {};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &Size) != 0 || Size.ws_col == 0 || Size.ws_row == 0) {
    return false;
  }
  *Columns = Size.ws_col;
  *Rows = Size.ws_row;
  return true;
}

TERMINAL *TerminalOpen(std::string *Error) {
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    *Error = "the terminal console needs a terminal on standard input and output";
    return nullptr;
  }
  if (tcgetattr(STDIN_FILENO, &mSavedMode) != 0) {
    *Error = "cannot read the terminal's mode";
    return nullptr;
  }
  InstallHandlers();
  struct termios Raw = mSavedMode;
  cfmakeraw(&Raw);
  Raw.c_cc[VMIN] = 0;
  Raw.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &Raw) != 0) {
    *Error = "cannot put the terminal in raw mode";
    return nullptr;
  }
  mRaw = 1;
  static constexpr char kEnter[] = "\x1b[?1049h\x1b[0m\x1b[2J";
  WriteAll(kEnter, sizeof(kEnter) - 1);
  HoldMessages();
  return new TERMINAL;
}

void TerminalClose(TERMINAL *Terminal) {
  if (mRaw != 0) {
    mRaw = 0;
    WriteAll(kLeave, sizeof(kLeave) - 1);
    tcsetattr(STDIN_FILENO, TCSANOW, &mSavedMode);
    const std::string Record = ScreenRecord(*Terminal);
    WriteAll(Record.data(), Record.size());
    ShowHeldMessages();
  }
  delete Terminal;
}

void TerminalRestore() {
  if (mRaw == 0) {
    return;
  }
  mRaw = 0;
  WriteAll(kLeave, sizeof(kLeave) - 1);
  tcsetattr(STDIN_FILENO, TCSANOW, &mSavedMode);
  ShowHeldMessages();
}

void TerminalDraw(TERMINAL *Terminal, const TEXT_OUTPUT &Output) {
  Terminal->Drawn = &Output;
  std::string Out;
  if (Terminal->ShownColumns != Output.Columns || Terminal->ShownRows != Output.Rows) {
    Out += "\x1b[0m\x1b[2J";
    Terminal->ShownColumns = Output.Columns;
    Terminal->ShownRows = Output.Rows;
    Terminal->Shown.assign(Output.Cells.size(), TEXT_CELL{0, 0xFF});  // nothing matches: all drawn
  }
  // The cursor is left hidden while drawing, so it does not flicker along.
  Out += "\x1b[?25l";
  int Attribute = -1;
  UINTN AtColumn = MAX_UINTN;
  UINTN AtRow = MAX_UINTN;
  for (UINTN Row = 0; Row < Output.Rows; Row++) {
    for (UINTN Column = 0; Column < Output.Columns; Column++) {
      const TEXT_CELL &Cell = Output.At(Column, Row);
      TEXT_CELL &Shown = Terminal->Shown[Row * Output.Columns + Column];
      if (Cell == Shown) {
        continue;
      }
      if (Row != AtRow || Column != AtColumn) {
        AppendMove(Out, Column, Row);
      }
      if (Cell.Attribute != Attribute) {
        AppendAttribute(Out, Cell.Attribute);
        Attribute = Cell.Attribute;
      }
      Out += Utf16ToUtf8(&Cell.Char, 1);
      Shown = Cell;
      AtRow = Row;
      AtColumn = Column + 1;
    }
  }
  const EFI_SIMPLE_TEXT_OUTPUT_MODE &Mode = Output.Mode;
  AppendMove(Out, static_cast<UINTN>(Mode.CursorColumn), static_cast<UINTN>(Mode.CursorRow));
  if (Mode.CursorVisible) {
    Out += "\x1b[?25h";
  }
  WriteAll(Out.data(), Out.size());
}

void TerminalPoll(TERMINAL *Terminal, TEXT_INPUT &Input) {
  // A key notify function run by a press may read keys, which polls again: that waits.
  if (Terminal->Decoding) {
    return;
  }
  Terminal->Decoding = true;
  SCOPE_GUARD Done([Terminal] { Terminal->Decoding = false; });
  if (mResized != 0 && Terminal->Drawn != nullptr) {
    mResized = 0;
    Terminal->ShownColumns = 0;  // all of it again: the terminal may have moved or cut what it showed
    TerminalDraw(Terminal, *Terminal->Drawn);
  }
  struct pollfd Wait = {STDIN_FILENO, POLLIN, 0};
  while (poll(&Wait, 1, 0) > 0 && (Wait.revents & POLLIN) != 0) {
    char Buffer[256];
    ssize_t Count = read(STDIN_FILENO, Buffer, sizeof(Buffer));
    if (Count <= 0) {
      break;
    }
    Terminal->Pending.append(Buffer, static_cast<size_t>(Count));
    Terminal->LastByteMs = NowMs();
  }
  bool Final = NowMs() - Terminal->LastByteMs >= kEscapeTimeoutMs;
  const auto *Bytes = reinterpret_cast<const UINT8 *>(Terminal->Pending.data());
  size_t Taken = 0;
  // Bytes wait here while the key buffer is full, so a long paste arrives whole.
  while (Taken < Terminal->Pending.size() && !TextInputFull(Input)) {
    EFI_KEY_DATA Key;
    size_t Used = TerminalDecodeKey(Bytes + Taken, Terminal->Pending.size() - Taken, Final, &Key);
    if (Used == 0) {
      break;  // the rest of a sequence may still come
    }
    Taken += Used;
    if (Key.Key.ScanCode != SCAN_NULL || Key.Key.UnicodeChar != 0) {
      TextInputPress(Input, Key);
    }
  }
  Terminal->Pending.erase(0, Taken);
}
