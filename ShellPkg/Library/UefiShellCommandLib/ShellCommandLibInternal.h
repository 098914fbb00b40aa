// The command library's state, shared by its files, and what they offer one another.
#pragma once

#include <Library/ShellCommandLib.h>

extern LIST_LINK mRegisteredCommands;  // SHELL_COMMAND_RECORD, in collation order
extern LIST_LINK mAliasRecords;        // ALIAS_RECORD, in collation order of Alias
extern LIST_LINK mRunningScripts;      // SCRIPT_STACK_NODE, the running script first
extern LIST_LINK mOpenFileRecords;     // OPEN_FILE_NODE, newest first
extern CHAR16 *mProfileList;           // ";name;name;...", NULL while empty
extern UINTN mProfileListSize;         // bytes allocated for mProfileList
extern EFI_UNICODE_COLLATION_PROTOCOL *mCommandCollation;
extern BOOLEAN mExitPending;
extern BOOLEAN mExitOnlyScript;
extern UINT64 mExitStatusCode;

// Negative, 0 or positive as First sorts before, equal to or after Second by the chosen
// collation's StriColl.  Callers check first that a collation is chosen.
INTN InternalCompareNames(const CHAR16 *First, const CHAR16 *Second);

// Unlinks every node of List, from the first, and hands it to FreeNode.
template <typename FREE> VOID InternalEmptyList(LIST_LINK *List, FREE FreeNode) {
  while (!IsListEmpty(List)) {
    LIST_LINK *Node = GetFirstNode(List);
    UnlinkListEntry(Node);
    FreeNode(Node);
  }
}

// Frees the record with both of its texts (either may be NULL).
VOID InternalFreeAliasRecord(ALIAS_RECORD *Record);

// Each frees the records of its lists and leaves the lists empty.
VOID InternalFreeCommandRegistry();
VOID InternalFreeScriptStack();
VOID InternalFreeOpenFileRecords();
