// What cp, mv, rm and mkdir share: the common opening of a file command, the opening of its
// arguments into one file list, the comparison of two paths by what they name, the copy of
// one entry (cp, and mv across volumes) and the deletion of one tree (rm, and mv after such a
// copy).
#pragma once

#include <Uefi.h>
#include <Library/ShellLib.h>

#include "UefiShellLevel2CommandsLib.h"

// Runs a file command: the shell library bound again, the collation chosen when
// SelectCollation, the arguments parsed against Flags (an unknown flag reported), then
// Run with them and the count of the user's arguments, of which there must be one at least.
// With BreakAborts a break pending at the end makes the result SHELL_ABORTED.
SHELL_STATUS RunFileCommand(const CHAR16 *CommandName, const PARAM_TABLE_ENTRY *Flags, BOOLEAN SelectCollation,
                            BOOLEAN BreakAborts, SHELL_STATUS (*Run)(const LIST_LINK *Package, UINTN Count));
// Opens the positional arguments First to Last into *List, in order.  The first that matches
// nothing is reported as not found and ends the opening with SHELL_NOT_FOUND; a break stops
// it with what was opened.  An entry that matched but could not be opened stays in the list
// with its Status.
SHELL_STATUS OpenArgumentList(const CHAR16 *CommandName, const LIST_LINK *Package, UINTN First, UINTN Last,
                              UINT64 OpenMode, EFI_SHELL_FILE_INFO **List);
BOOLEAN HasColon(const CHAR16 *Text);

// How a path stands to another by what they name: on the same volume (the device path of their
// mappings, so two names of one volume are one) and, without regard to case, as FAT compares
// names, the same entry or one below it.  Paths without a mapping are taken from the current
// directory.
enum PATH_RELATION { PathUnrelated, PathSame, PathBelow };
PATH_RELATION RelatePaths(const CHAR16 *Path, const CHAR16 *Base);
// Whether both paths lie on one volume; a path whose mapping is unknown is on none.
BOOLEAN IsSameVolume(const CHAR16 *First, const CHAR16 *Second);
// The root of the current directory's volume ("fs0:\"), a new string; NULL without one.
CHAR16 *CurrentVolumeRoot();

// Copies the file or the directory tree Source to Dest.  *Answer is the remembered answer to
// the overwrite question (AnswerNone: ask); Silent neither asks nor shows progress.  An
// existing Dest is replaced only once the source is open and the volume has room for it.
SHELL_STATUS CopyOneEntry(const CHAR16 *Source, const CHAR16 *Dest, PROMPT_ANSWER *Answer, BOOLEAN Silent,
                          const CHAR16 *CommandName);
// Deletes Node (opened for writing), a directory with everything below it, asking before a
// directory with contents unless Quiet.  The node's handle is closed by the deletion.
SHELL_STATUS DeleteEntryTree(EFI_SHELL_FILE_INFO *Node, BOOLEAN Quiet);
