// The terminal back end: the grid drawn on the host terminal with ANSI sequences, keys
// read from it in raw mode.  The terminal's own state comes back on every way out (normal
// exit, signals, a sanitizer report, and PlatformConsoleRestoreTerminal from a fault
// handler).  What is written to a standard error on the terminal meanwhile is held and shown
// once the terminal is back, so that it does not vanish with the alternate screen.
#pragma once

#include <string>

#include "TextInput.h"
#include "TextOutput.h"

struct TERMINAL;

// The size of the terminal on standard output; FALSE when it is no terminal.
bool TerminalSize(UINTN *Columns, UINTN *Rows);
// Takes over standard input and output (both must be terminals); NULL with a message if not.
TERMINAL *TerminalOpen(std::string *Error);
// Gives the terminal back and leaves the last screen drawn on its normal screen, as a serial
// console's record would stay.
void TerminalClose(TERMINAL *Terminal);
// Draws what changed since the last draw, then the cursor.
void TerminalDraw(TERMINAL *Terminal, const TEXT_OUTPUT &Output);
// Reads what the terminal sent and presses the keys it makes; after a resize of the terminal
// draws the whole screen again (the mode keeps its size).
void TerminalPoll(TERMINAL *Terminal, TEXT_INPUT &Input);
// Puts the terminal back as it was; safe in a signal handler.
void TerminalRestore();
