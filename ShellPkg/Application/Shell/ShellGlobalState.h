// The shell core's one global record, ShellInfoObject: start-up settings, the protocols the
// shell installs, the lists it keeps while it runs, and the texts that shell-protocol getters
// hand out until the command line that asked for them has finished.
#pragma once

#include <Uefi.h>
#include <Uefi/UefiHii.h>
#include <Library/BaseLib.h>
#include <Protocol/Shell.h>
#include <Protocol/ShellParameters.h>

// Package-list GUID of the shell core's string package (ShellStrings.uni).
inline constexpr EFI_GUID gShellCoreStringPackageGuid = {
  0x7C04A583, 0x9E3E, 0x4F1C, {0xAD, 0x65, 0xE0, 0x52, 0x68, 0xD0, 0xB4, 0xD1}};

struct CONSOLE_LOGGER_STATE;

// The start-up options: two bytes of flags, then the countdown and the start file.
struct SHELL_BITS {
  UINT8 Startup : 1;       // "-startup"
  UINT8 NoStartup : 1;     // "-nostartup", and naming a start file
  UINT8 NoConsoleOut : 1;  // "-noconsoleout"
  UINT8 NoConsoleIn : 1;   // "-noconsolein"
  UINT8 NoInterrupt : 1;   // "-nointerrupt"
  UINT8 NoMap : 1;         // "-nomap"
  UINT8 NoVersion : 1;     // "-noversion"
  UINT8 Reserved1 : 1;
  UINT8 Exit : 1;          // "-exit"
  UINT8 NoNest : 1;        // "-nonest"
  UINT8 Reserved2 : 6;
};
static_assert(sizeof(SHELL_BITS) == 2);

struct SHELL_INIT_SETTINGS {
  SHELL_BITS Bits;
  UINTN Delay;              // seconds of the startup.nsh countdown
  CHAR16 *StartFileName;    // owned; the first argument that is not an option, or NULL
  CHAR16 *FileOptions;      // owned; the arguments after the start file, or NULL
};

// A text handed out by a shell-protocol getter; freed after the command line.
struct RECORDED_BUFFER {
  LIST_LINK Link;
  VOID *Buffer;
  // Bytes of Buffer when it was recorded as data that may be shared (RecordReturnedData);
  // 0 for a buffer recorded as it is.
  UINTN Size;
};

// One line of the line editor's history, oldest first.  Laid out as a RECORDED_BUFFER so that
// FreeRecordedBuffers frees the history too.
struct HISTORY_ENTRY {
  LIST_LINK Link;
  CHAR16 *Text;  // pool copy of the line
};
static_assert(offsetof(HISTORY_ENTRY, Text) == offsetof(RECORDED_BUFFER, Buffer));

// An EFI_SHELL_PROTOCOL found installed before this shell started, replaced by its own.
struct OLD_SHELL_NODE {
  LIST_LINK Link;
  EFI_SHELL_PROTOCOL *Interface;
  EFI_HANDLE Handle;
};

struct SHELL_GLOBAL_STATE {
  EFI_SHELL_PARAMETERS_PROTOCOL *NewShellParametersProtocol;  // the shell's own, on its image handle
  EFI_SHELL_PROTOCOL *NewEfiShellProtocol;                     // the shell's protocol table
  BOOLEAN PageBreakEnabled;          // output paging; cleared before every prompt
  BOOLEAN RootShell;                 // no shell parameters on the image handle at start
  SHELL_INIT_SETTINGS ShellInitSettings;
  LIST_LINK ReturnedBuffers;         // RECORDED_BUFFER: getter results of the running line
  LIST_LINK LineHistory;             // HISTORY_ENTRY
  BOOLEAN InsertMode;                // the line editor's insert mode
  EFI_HII_HANDLE CoreHiiHandle;      // the core string package
  UINTN LoggerScreenCount;           // screens of scroll-back the console logger keeps
  EFI_DEVICE_PATH_PROTOCOL *ImageDevicePath;  // owned copy: the device the image came from
  EFI_DEVICE_PATH_PROTOCOL *ImageFilePath;    // owned copy: the image's file path
  CONSOLE_LOGGER_STATE *ConsoleInfo;          // NULL when the shell runs without a logger
  EFI_SHELL_PARAMETERS_PROTOCOL *ParentShellParameters;  // put back at the end; NULL for a root shell
  LIST_LINK OldShellList;            // OLD_SHELL_NODE
  LIST_LINK SplitList;               // the pipe stages in progress, innermost first
  VOID *BreakKeyHandles[4];          // key-notify registrations of Ctrl-C
  VOID *PauseKeyHandles[4];          // key-notify registrations of Ctrl-S
  // Set by the pause key's notify function, cleared by the console logger; one byte, so
  // the notify and the foreground never see it half-written.
  volatile BOOLEAN OutputHalted;
};

extern SHELL_GLOBAL_STATE ShellInfoObject;

// Records Buffer on ShellInfoObject.ReturnedBuffers and returns it; NULL for NULL or when the
// record cannot be allocated (Buffer is then the caller's to free).
VOID *RecordReturnedBuffer(VOID *Buffer);
// As RecordReturnedBuffer, for Size bytes of data that the caller will only read: when the
// running line was already handed the same bytes, Buffer is freed and the earlier copy
// returned, so that a program polling one value does not grow the pool.  NULL for NULL or
// when the record cannot be allocated (Buffer is then the caller's to free).
VOID *RecordReturnedData(VOID *Buffer, UINTN Size);
// Unlinks and frees every record of List (NULL: nothing) with its buffer.
VOID FreeRecordedBuffers(LIST_LINK *List);
// Frees the records of the line now ending and makes SavedHead, a copy of the head taken
// (and then emptied) when the line began, the list again.
VOID RestoreRecordedBuffers(const LIST_LINK *SavedHead);
