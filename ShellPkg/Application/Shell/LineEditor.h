// The line editor behind the shell's standard-input file (FileInterfaceStdInRead, declared
// with the file objects): one line edited in place on the console, with insert and
// overwrite, cursor keys, history recall and listing, file-name completion with Tab and
// scrolling back through the console logger.
#pragma once

#include <Uefi.h>
#include <Protocol/Shell.h>

// Lines the history keeps; the oldest goes first.
inline constexpr UINTN kLineHistoryMax = 32;

// The prompt loop's read of one command line from StdIn (its ReadFile): when StdIn is the
// console, the line joins the history.  Every other read of the console's standard input (a
// command's or an application's question, a password among them) leaves the history alone.
EFI_STATUS ReadCommandLine(SHELL_FILE_HANDLE StdIn, UINTN *BufferSize, CHAR16 *Buffer);
