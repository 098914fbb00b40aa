// The shell library that commands and the shell core call: binding to the shell protocol
// (or the older shell), printing with colour escapes, HII strings and hex dumps, questions
// to the user, the break test, number text and the text builders.  All text is UTF-16.
#pragma once

#include <Uefi.h>
#include <Guid/FileInfo.h>
#include <Library/BaseLib.h>
#include <Protocol/EfiShellEnvironment2.h>
#include <Protocol/EfiShellInterface.h>
#include <Protocol/Shell.h>
#include <Protocol/ShellParameters.h>
#include <Uefi/UefiHii.h>

// ---- Binding -------------------------------------------------------------------------------

// The ten file operations the library's file routines go through: the shell protocol's own
// members when it is there, else the file-handle routines over EFI_FILE_PROTOCOL.
struct FILE_FUNCTION_TABLE {
  EFI_FILE_INFO *(EFIAPI *GetFileInfo)(SHELL_FILE_HANDLE FileHandle);
  EFI_STATUS(EFIAPI *SetFileInfo)(SHELL_FILE_HANDLE FileHandle, const EFI_FILE_INFO *FileInfo);
  EFI_STATUS(EFIAPI *ReadFile)(SHELL_FILE_HANDLE FileHandle, UINTN *ReadSize, VOID *Buffer);
  EFI_STATUS(EFIAPI *WriteFile)(SHELL_FILE_HANDLE FileHandle, UINTN *BufferSize, VOID *Buffer);
  EFI_STATUS(EFIAPI *CloseFile)(SHELL_FILE_HANDLE FileHandle);
  EFI_STATUS(EFIAPI *DeleteFile)(SHELL_FILE_HANDLE FileHandle);
  EFI_STATUS(EFIAPI *GetFilePosition)(SHELL_FILE_HANDLE FileHandle, UINT64 *Position);
  EFI_STATUS(EFIAPI *SetFilePosition)(SHELL_FILE_HANDLE FileHandle, UINT64 Position);
  EFI_STATUS(EFIAPI *FlushFile)(SHELL_FILE_HANDLE FileHandle);
  EFI_STATUS(EFIAPI *GetFileSize)(SHELL_FILE_HANDLE FileHandle, UINT64 *Size);
};

extern EFI_SHELL_PROTOCOL *gShellProtocol;             // NULL when absent
extern EFI_SHELL_PARAMETERS_PROTOCOL *gShellParameters;  // of the command now running; NULL when absent
extern EFI_SHELL_ENVIRONMENT2 *mEfiShellEnvironment2;  // the older shell, only without gShellProtocol
extern EFI_HANDLE mLegacyEnvironmentHandle;            // where it was found, when not on the image
extern EFI_SHELL_INTERFACE *mEfiShellInterface;        // the older shell's per-image interface
extern FILE_FUNCTION_TABLE mFileFunctionTable;

// Finds the shell protocol (on the image handle, else anywhere), the parameters protocol of
// the image handle and, without a shell protocol, the older shell's interfaces; fills the
// file-function table.  EFI_NOT_FOUND when neither shell is present.
EFI_STATUS BindShellLibrary(EFI_HANDLE ImageHandle);
// Closes what BindShellLibrary opened on the image handle and forgets it; a protocol that
// was found by a search stays.  Always EFI_SUCCESS.
EFI_STATUS ReleaseShellLibrary(EFI_HANDLE ImageHandle);
// Release and bind again on gImageHandle: every command handler calls it first.
EFI_STATUS ReinitShellLibrary();

// The shell's texts (not freed by the caller); NULL without a shell.
const CHAR16 *GetEnvValue(const CHAR16 *Name);
const CHAR16 *GetCurrentDirOf(const CHAR16 *MapName);

EFI_FILE_INFO *GetFileInfoViaTable(SHELL_FILE_HANDLE FileHandle);
EFI_STATUS ReadFileViaTable(SHELL_FILE_HANDLE FileHandle, UINTN *ReadSize, VOID *Buffer);
EFI_STATUS WriteFileViaTable(SHELL_FILE_HANDLE FileHandle, UINTN *BufferSize, VOID *Buffer);
EFI_STATUS CloseFileViaTable(SHELL_FILE_HANDLE *FileHandle);
EFI_STATUS DeleteFileViaTable(SHELL_FILE_HANDLE *FileHandle);
EFI_STATUS GetFileSizeViaTable(SHELL_FILE_HANDLE FileHandle, UINT64 *Size);
EFI_STATUS RewindFileViaTable(SHELL_FILE_HANDLE FileHandle);

// ---- Files -------------------------------------------------------------------------------

// Opens (or with EFI_FILE_MODE_CREATE creates) a file by name.  A new file gets Attributes
// and its parent directory is made when missing; an existing file keeps its attributes.
EFI_STATUS OpenFileWithAttributes(const CHAR16 *FileName, SHELL_FILE_HANDLE *FileHandle, UINT64 OpenMode,
                                  UINT64 Attributes);
EFI_STATUS MakeDirectory(const CHAR16 *DirectoryName, SHELL_FILE_HANDLE *FileHandle);
// Deletes the file of exactly that name when there is one (no wildcards).
VOID DeleteFileIfPresent(const CHAR16 *FileName);
// The files a pattern (quotes removed) stands for, appended to *ListHead (a head record is
// allocated when it is NULL).  EFI_NOT_FOUND and a NULL list when nothing matches; EFI_NOT_FOUND
// and a list when nothing that matched could be opened (each entry's Status says why); on any
// other failure a list made here is freed again (*ListHead NULL).
// Directory walks (rm, cp -r, ls -r, touch -r) go no deeper than this below a volume's root: a
// damaged volume whose directory holds itself (a first cluster pointing back at an ancestor)
// would lead them round for ever.
inline constexpr UINTN kMaxTreeDepth = 64;
// TRUE when Path names an entry more than kMaxTreeDepth directories below its volume's root.
BOOLEAN IsBeyondTreeDepth(const CHAR16 *Path);
EFI_STATUS OpenFilesByWildcard(const CHAR16 *Arg, UINT64 OpenMode, EFI_SHELL_FILE_INFO **ListHead);
// Closes and frees every entry and the head; *ListHead becomes NULL.
EFI_STATUS FreeFileInfoList(EFI_SHELL_FILE_INFO **ListHead);
// TRUE for "." and "..", the entries a directory lists for itself and its parent.
BOOLEAN IsDotName(const CHAR16 *Name);
// A new copy of Original without its double quotes.
EFI_STATUS CopyWithoutQuotes(const CHAR16 *Original, CHAR16 **Copy);
EFI_STATUS CheckFileExists(const CHAR16 *Name);
// EFI_SUCCESS for a file, EFI_NOT_FOUND for a directory, else the open's error.
EFI_STATUS IsRegularFile(const CHAR16 *Name);
// EFI_SUCCESS for a directory or a mapped name ("fs0:", "fs0:\"), EFI_NOT_FOUND for a file,
// else the open's error.
EFI_STATUS IsDirectoryPath(const CHAR16 *DirName);
// The full name of a file found as given, under the current directory or along the path
// variable; a new string, NULL when none is found.
CHAR16 *LocateFileOnPath(const CHAR16 *FileName);
// The same, then with ".NSH" and ".EFI" appended.
CHAR16 *LocateFileOnPathWithExtensions(const CHAR16 *FileName);
// Reads one line (UCS-2 after a byte-order mark at the start of the file, else 8-bit) into
// Buffer of *Size bytes, without its line end.  EFI_END_OF_FILE at the end;
// EFI_BUFFER_TOO_SMALL with the size needed (the position back at the line's start unless
// Truncate, which keeps what fitted).
EFI_STATUS ShellFileHandleReadLine(SHELL_FILE_HANDLE Handle, CHAR16 *Buffer, UINTN *Size, BOOLEAN Truncate,
                                   BOOLEAN *Ascii);
// The next line in a new buffer; NULL at the end of the file and on errors.
CHAR16 *ReadLineAllocated(SHELL_FILE_HANDLE Handle, BOOLEAN *Ascii);

// ---- Command-line parameters ---------------------------------------------------------------

enum PARAM_KIND : UINT32 {
  ParamFlag = 0,        // a flag without value
  ParamValue = 1,       // a flag followed by one value argument
  ParamPositional = 2,  // an unnamed argument (parsed nodes only, never in tables)
  ParamPrefix = 3,      // the rest of the same argument is the value ("-arh" for "-a")
  ParamTwoValues = 4,   // a flag followed by two values, kept joined by one blank
  ParamValueList = 5,   // a flag followed by every argument up to the next flag, joined by blanks
  ParamTimeValue = 6,   // a flag followed by one value that may begin with '-' ("-08:00")
};

// One row of a command's flag table; the table ends with a row whose Name is NULL.
struct PARAM_TABLE_ENTRY {
  const CHAR16 *Name;  // as written on the command line, prefix character included
  PARAM_KIND Kind;
};

// One node of a parsed parameter list.  A walk from the head meets the arguments in reverse
// order of the command line.
struct PARSED_PARAM {
  LIST_LINK Link;
  CHAR16 *Name;     // the flag as typed (owned); NULL for a positional argument
  PARAM_KIND Kind;  // of the matching row; ParamFlag for "-?" and "-b"
  CHAR16 *Value;    // owned; NULL for plain flags, prefixes and a value that never came
  UINTN Position;   // positionals: index among them (the command name is 0); flags: all ones
};

// Parses the running command's arguments against CheckList into a new list (*CheckPackage,
// NULL for no arguments).  EFI_VOLUME_CORRUPTED for an unknown flag, with a new copy of it in
// *ProblemParam (freed by the caller); EFI_OUT_OF_RESOURCES.  "-b" switches paging on.
EFI_STATUS ParseCommandLineParams(const PARAM_TABLE_ENTRY *CheckList, LIST_LINK **CheckPackage,
                                  CHAR16 **ProblemParam, BOOLEAN AlwaysAllowNumbers);
EFI_STATUS ParseParamsFromArgv(const PARAM_TABLE_ENTRY *CheckList, LIST_LINK **CheckPackage, CHAR16 **ProblemParam,
                               CHAR16 *const *Argv, UINTN Argc, BOOLEAN AlwaysAllowNumbers);
// Whether an argument counts as a flag: it begins with '-', '+' or '/', unless it is a
// signed number and AlwaysAllowNumbers holds (with ':' inside for TimeNumbers).
BOOLEAN IsFlagArgument(const CHAR16 *Argument, BOOLEAN AlwaysAllowNumbers, BOOLEAN TimeNumbers);
// Queries; keys carry their prefix character and match without regard to case.  The texts
// point into the list.  A NULL list gives FALSE, NULL and 0.
BOOLEAN IsParamFlagPresent(const LIST_LINK *CheckPackage, const CHAR16 *Key);
const CHAR16 *GetParamValue(const LIST_LINK *CheckPackage, const CHAR16 *Key);
UINTN CountPositionalParams(const LIST_LINK *CheckPackage);  // the command name included
const CHAR16 *GetPositionalParam(const LIST_LINK *CheckPackage, UINTN Position);
VOID FreeParamList(LIST_LINK *CheckPackage);

// ---- Printing ------------------------------------------------------------------------------

// Colour escapes in the formatted text: %N back to the attribute at the start, %E yellow,
// %H white, %B light blue, %V light green (on the background at the start); ^% is a literal
// percent sign.  They act in the arguments' text too.  Column and Row -1 leave the cursor.
// Text goes to the command's standard output; the attribute is restored at the end.
EFI_STATUS PrintWithColourCodes(INT32 Column, INT32 Row, const CHAR16 *Format, VA_LIST Marker);
EFI_STATUS PrintFormatAt(INT32 Column, INT32 Row, const CHAR16 *Format, ...);
// The format is string StringId of the package list in Language (NULL: the current one);
// EFI_DEVICE_ERROR when it cannot be fetched.
EFI_STATUS PrintHiiStringAt(INT32 Column, INT32 Row, const CHAR8 *Language, EFI_STRING_ID StringId,
                            EFI_HII_HANDLE HiiHandle, ...);
// The string without its terminator to the command's standard output.
EFI_STATUS WriteToStdOut(const CHAR16 *String);

// Lines of 16 bytes: indent blanks, the offset, the bytes in hex and as characters.  The
// status of the last line printed.
EFI_STATUS PrintHexDump(UINTN Indent, UINTN Offset, UINTN DataSize, const VOID *UserData);
// The same lines (indent 4, offsets from 0) appended to Buffer, which is freed; the new
// string, NULL when the pool is exhausted.
CHAR16 *AppendHexDump(CHAR16 *Buffer, UINTN DataSize, const VOID *UserData);

// ---- Questions -----------------------------------------------------------------------------

enum PROMPT_KIND : UINT32 {
  PromptYesNo = 0,
  PromptYesNoCancel = 1,
  PromptFreeText = 2,
  PromptQuitContinue = 3,
  PromptYesNoAllCancel = 4,
  PromptEnterContinue = 5,
  PromptAnyKeyContinue = 6,
};

enum PROMPT_ANSWER : UINT32 {
  AnswerYes = 0,
  AnswerNo = 1,
  AnswerCancel = 2,
  AnswerQuit = 3,
  AnswerContinue = 4,
  AnswerAll = 5,
  AnswerNone = 6,  // no valid key read yet
};

// Asks and reads keys until an accepted one.  *Response (when given) receives a new
// PROMPT_ANSWER cell, or for PromptFreeText a new string (not when empty); the caller frees
// it.  EFI_ABORTED on a break, a key-read error as it is.
EFI_STATUS AskUserResponse(PROMPT_KIND Kind, const CHAR16 *Prompt, VOID **Response);
EFI_STATUS AskUserResponseHii(PROMPT_KIND Kind, EFI_STRING_ID StringId, EFI_HII_HANDLE HiiHandle,
                              VOID **Response);

// TRUE while a break (Ctrl-C) is pending.  Asking does not clear it: the break stays for the
// script runner and the prompt loop, which clear it.
BOOLEAN IsBreakRequested();

// ---- Number text ---------------------------------------------------------------------------

// Whether the text reads as a number: one leading '-' allowed, hexadecimal after "0x" (or
// with ForceHex), a blank ends it with StopAtSpace, ':' skipped with TimeNumbers.
BOOLEAN IsHexOrDecimalText(const CHAR16 *String, BOOLEAN ForceHex, BOOLEAN StopAtSpace, BOOLEAN TimeNumbers);
// The unsigned value of the text (decimal, or hexadecimal after "0x", with ForceHex, or
// when only hexadecimal reads).  EFI_INVALID_PARAMETER for no number and for a negative
// one, EFI_DEVICE_ERROR beyond 64 bits; without Value EFI_NOT_FOUND when it is a number.
EFI_STATUS ParseTextNumber64(const CHAR16 *String, UINT64 *Value, BOOLEAN ForceHex, BOOLEAN StopAtSpace);
// All ones when the text is no unsigned number.
UINTN TextToUnsigned(const CHAR16 *String);
BOOLEAN IsNumberText(const CHAR16 *String, BOOLEAN ForceHex);
BOOLEAN IsHexDigitChar(CHAR16 Char);

// ---- Text builders -------------------------------------------------------------------------

// Copies Source into Destination (Size bytes, terminator included) with every Pattern
// replaced; with SkipAfterCaret a match right after '^' is copied as it is.
// EFI_BUFFER_TOO_SMALL leaves what fitted.
EFI_STATUS CopyWithReplace(const CHAR16 *Source, CHAR16 *Destination, UINTN Size, const CHAR16 *Pattern,
                           const CHAR16 *Replacement, BOOLEAN SkipAfterCaret);
// Appends Count characters of Source (0: all) to the pool string *Destination, growing it;
// *Size (optional) is its buffer size in bytes, 0 to start a new string.  The string, NULL
// when the pool is exhausted.
CHAR16 *AppendToGrowingString(CHAR16 **Destination, UINTN *Size, const CHAR16 *Source, UINTN Count);
