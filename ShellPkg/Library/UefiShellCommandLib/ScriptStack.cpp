// The stack of running scripts and the pending exit request.
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>

#include "ShellCommandLibInternal.h"

namespace {

// One entry of the script stack.
struct SCRIPT_STACK_NODE {
  LIST_LINK Link;
  SCRIPT_FILE_RECORD *Script;
};

}  // namespace

SCRIPT_FILE_RECORD *GetRunningScript() {
  if (IsListEmpty(&mRunningScripts)) {
    return nullptr;
  }
  return BASE_CR(GetFirstNode(&mRunningScripts), SCRIPT_STACK_NODE, Link)->Script;
}

SCRIPT_FILE_RECORD *PushOrPopScript(SCRIPT_FILE_RECORD *Script) {
  if (Script != nullptr) {
    auto *Node = static_cast<SCRIPT_STACK_NODE *>(AllocateZeroedBuffer(sizeof(SCRIPT_STACK_NODE)));
    if (Node == nullptr) {
      return nullptr;
    }
    Node->Script = Script;
    PrependListEntry(&mRunningScripts, &Node->Link);
    return Script;
  }
  if (IsListEmpty(&mRunningScripts)) {
    return nullptr;
  }
  LIST_LINK *Top = GetFirstNode(&mRunningScripts);
  UnlinkListEntry(Top);
  SCRIPT_STACK_NODE *Node = BASE_CR(Top, SCRIPT_STACK_NODE, Link);
  FreeScriptRecord(Node->Script);
  FreeBuffer(Node);
  return GetRunningScript();
}

// The loop variables are freed too: a script can end inside a for loop (exit, goto out of
// it, a failing line), and nothing else would free them then.
VOID FreeScriptRecord(SCRIPT_FILE_RECORD *Script) {
  if (Script == nullptr) {
    return;
  }
  for (UINTN Index = 0; Script->Argv != nullptr && Index < Script->Argc; Index++) {
    if (Script->Argv[Index] != nullptr) {
      FreeBuffer(Script->Argv[Index]);
    }
  }
  if (Script->Argv != nullptr) {
    FreeBuffer(Script->Argv);
  }
  InternalEmptyList(&Script->CommandList, [](LIST_LINK *Node) {
    SCRIPT_LINE_RECORD *Line = BASE_CR(Node, SCRIPT_LINE_RECORD, Link);
    if (Line->CommandLine != nullptr) {
      FreeBuffer(Line->CommandLine);
    }
    if (Line->Data != nullptr) {
      FreeBuffer(Line->Data);
    }
    FreeBuffer(Line);
  });
  InternalEmptyList(&Script->LoopVariables, [](LIST_LINK *Node) { InternalFreeAliasRecord(BASE_CR(Node, ALIAS_RECORD, Link)); });
  if (Script->ScriptName != nullptr) {
    FreeBuffer(Script->ScriptName);
  }
  FreeBuffer(Script);
}

VOID InternalFreeScriptStack() {
  while (PushOrPopScript(nullptr) != nullptr) {
  }
}

// A request never cancels one that is pending: a script's exit code must survive a later
// request (Shell -exit x.nsh, where x.nsh runs exit 7, asks twice).  Only a full exit may
// replace a script-only one.
VOID RequestShellExit(BOOLEAN ScriptOnly, UINT64 ExitCode) {
  if (mExitPending && (!mExitOnlyScript || ScriptOnly)) {
    return;
  }
  mExitPending = TRUE;
  mExitOnlyScript = ScriptOnly;
  mExitStatusCode = ExitCode;
}

BOOLEAN ShellCommandGetScriptExit() { return mExitPending && mExitOnlyScript; }

BOOLEAN IsShellExitPending() { return mExitPending; }

UINT64 GetShellExitCode() { return mExitStatusCode; }

VOID ClearShellExitRequest() {
  mExitPending = FALSE;
  mExitOnlyScript = FALSE;
  mExitStatusCode = 0;
}
