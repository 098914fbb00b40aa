// The shell's own file objects: the standard streams and the nul file, memory files (the
// pipe buffers), variable files (a shell variable seen as a file) and wrapped files (8-bit
// text seen as UCS-2), and the adapters that make a file look like a console to images that
// print through the system table.  A handle of any of them is the EFI_FILE_PROTOCOL pointer.
#pragma once

#include <Uefi.h>
#include <Protocol/Shell.h>
#include <Protocol/SimpleFileSystem.h>
#include <Protocol/SimpleTextIn.h>
#include <Protocol/SimpleTextOut.h>

// Static objects, never freed.  StdInFile reads through the line editor; StdOutFile writes to
// the system table's ConOut (nothing with -noconsoleout), StdErrFile to its StdErr; NulFile
// reads nothing and takes everything.
extern EFI_FILE_PROTOCOL StdInFile;
extern EFI_FILE_PROTOCOL StdOutFile;
extern EFI_FILE_PROTOCOL StdErrFile;
extern EFI_FILE_PROTOCOL NulFile;

// TRUE while the running command line's standard input is redirected with "<a": a text-in
// adapter then takes one byte of the file for each key.
extern BOOLEAN StdInIsAscii;

// The line editor: StdInFile's Read.
EFI_STATUS EFIAPI FileInterfaceStdInRead(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, VOID *Buffer);

// A new empty memory file: UCS-2 text that begins with the mark 0xFEFF, or (Unicode FALSE)
// 8-bit text, one byte for each character written.  Close frees it.  NULL on exhaustion.
EFI_FILE_PROTOCOL *NewMemoryFile(BOOLEAN Unicode);

// The shell variable Name as a file: reads give its value, writes append to it, Close cuts
// one trailing CR LF.  NULL for NULL, when the variable's kind cannot be read, or on
// exhaustion.  Writes to a read-only shell variable (cwd, lasterror, ...) are refused.
EFI_FILE_PROTOCOL *NewVariableFile(const CHAR16 *Name);

// RealFile holding 8-bit text, seen as UCS-2: a read widens each byte, a write narrows each
// character.  Close and Delete close RealFile too.  NULL on exhaustion.
EFI_FILE_PROTOCOL *NewWrappedFile(EFI_FILE_PROTOCOL *RealFile);

// A simple text output installed on a new handle (*TextOutHandle) that writes its text to
// FileHandle through the shell protocol; QueryMode asks ReplacedConOut.  NULL for NULL
// arguments, on exhaustion or when the installation fails (nothing left behind).
EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *NewFileTextOut(SHELL_FILE_HANDLE FileHandle, EFI_HANDLE *TextOutHandle,
                                                EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ReplacedConOut);
// Uninstalls and frees the adapter (not its file).  EFI_INVALID_PARAMETER for NULL.
EFI_STATUS FreeFileTextOut(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *TextOut);

// A simple text input installed on a new handle (*TextInHandle) whose keys are the characters
// of FileHandle from its current position on.  NULL for NULL arguments, on exhaustion, or when
// the event or the installation fails.
EFI_SIMPLE_TEXT_INPUT_PROTOCOL *NewFileTextIn(SHELL_FILE_HANDLE FileHandle, EFI_HANDLE *TextInHandle);
// Closes the key event, uninstalls and frees the adapter (not its file).  EFI_INVALID_PARAMETER
// for NULL.
EFI_STATUS FreeFileTextIn(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *TextIn);
