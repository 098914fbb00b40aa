// What the script-control commands share: the search for the line that closes or opens a
// block, the loop variables of the running script, and the line number of messages.
#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PoolBuffer.h>

#include "Level1CommandsStrings.h"
#include "UefiShellLevel1CommandsLib.h"

namespace {

SCRIPT_LINE_RECORD *LineOf(LIST_LINK *Link) { return BASE_CR(Link, SCRIPT_LINE_RECORD, Link); }

// The first word of a script line (after blanks and tabs, up to the next blank; a tab does not
// end it) equals Keyword by the command collation.
bool FirstWordIs(const SCRIPT_LINE_RECORD *Line, const CHAR16 *Keyword) {
  const CHAR16 *Start = Line->CommandLine;
  while (*Start == u' ' || *Start == u'\t') {
    ++Start;
  }
  const CHAR16 *End = Start;
  while (*End != 0 && *End != u' ') {
    ++End;
  }
  const UINTN Length = static_cast<UINTN>(End - Start);
  if (Length != StrLen(Keyword)) {
    return false;  // folding case keeps the length: no copy for the lines that cannot match
  }
  POOL_BUFFER<CHAR16> Word(AllocateZeroedBuffer((Length + 1) * sizeof(CHAR16)));
  if (Word.Get() == nullptr) {
    return false;  // a line that cannot be copied matches nothing
  }
  CopyMem(Word.Get(), Start, Length * sizeof(CHAR16));
  EFI_UNICODE_COLLATION_PROTOCOL *Collation = GetCommandCollation();
  return Collation != nullptr &&
         Collation->StriColl(Collation, Word.Get(), const_cast<CHAR16 *>(Keyword)) == 0;
}

// The links are followed directly: with the full list check (UEFI_LIST_FULL_CHECK) the list
// routines walk the whole list at every step, which would make a search through a long
// script quadratic.
LIST_LINK *Step(const TAG_SEARCH &Search, LIST_LINK *Link) {
  return Search.Forward ? Link->ForwardLink : Link->BackLink;
}

// The line the search's step gives after Link, or NULL at the list head (no more lines).
SCRIPT_LINE_RECORD *Neighbour(const TAG_SEARCH &Search, SCRIPT_FILE_RECORD *Script, LIST_LINK *Link) {
  LIST_LINK *Next = Step(Search, Link);
  return Next == &Script->CommandList ? nullptr : LineOf(Next);
}

}  // namespace

bool TestLineForTag(const TAG_SEARCH &Search, SCRIPT_FILE_RECORD *Script, SCRIPT_LINE_RECORD *Line, UINTN *Depth) {
  if (FirstWordIs(Line, Search.Opening)) {
    ++*Depth;
  } else if (FirstWordIs(Line, Search.Closing) && *Depth > 0) {
    --*Depth;
  }
  if (*Depth != 0 || (Search.Label != nullptr && !FirstWordIs(Line, Search.Label))) {
    return false;
  }
  if (!Search.FindOnly) {
    Script->CurrentCommand = Search.MovePast ? Neighbour(Search, Script, &Line->Link) : Line;
  }
  return true;
}

bool MoveToMatchingTag(const TAG_SEARCH &Search, SCRIPT_FILE_RECORD *Script) {
  if (Script == nullptr || Script->CurrentCommand == nullptr) {
    return false;
  }
  LIST_LINK *Head = &Script->CommandList;
  LIST_LINK *From = &Script->CurrentCommand->Link;
  UINTN Depth = Search.Label == nullptr ? 1 : 0;
  for (LIST_LINK *Link = Step(Search, From); Link != Head; Link = Step(Search, Link)) {
    if (TestLineForTag(Search, Script, LineOf(Link), &Depth)) {
      return true;
    }
  }
  if (!Search.WrapAround) {
    return false;
  }
  // Once more from the start of the script, the depth kept, up to the line the search began at.
  for (LIST_LINK *Link = Step(Search, Head); Link != From; Link = Step(Search, Link)) {
    if (TestLineForTag(Search, Script, LineOf(Link), &Depth)) {
      return true;
    }
  }
  return false;
}

bool SkipToElseOrEndIf(SCRIPT_FILE_RECORD *Script) {
  LIST_LINK *Head = &Script->CommandList;
  UINTN Depth = 1;
  for (LIST_LINK *Link = Script->CurrentCommand->Link.ForwardLink; Link != Head; Link = Link->ForwardLink) {
    const SCRIPT_LINE_RECORD *Line = LineOf(Link);
    if (FirstWordIs(Line, u"if")) {
      ++Depth;
      continue;
    }
    const bool EndIf = FirstWordIs(Line, u"endif");
    if (Depth == 1 && (EndIf || FirstWordIs(Line, u"else"))) {
      Script->CurrentCommand = Link->ForwardLink == Head ? nullptr : LineOf(Link->ForwardLink);
      return true;
    }
    if (EndIf) {
      --Depth;
    }
  }
  return false;
}

UINTN CurrentLineNumber() {
  const SCRIPT_FILE_RECORD *Script = GetRunningScript();
  return Script != nullptr && Script->CurrentCommand != nullptr ? Script->CurrentCommand->LineNumber : 0;
}

VOID PrintNoMatch(const CHAR16 *Wanted, const CHAR16 *Statement) {
  Level1Print(STR_GEN_NO_MATCHING, Wanted, Statement, CurrentLineNumber());
}

// ---- Loop variables ------------------------------------------------------------------------

ALIAS_RECORD *FindLoopVariable(const CHAR16 *Name, LIST_LINK *List) {
  for (LIST_LINK *Link = List->ForwardLink; Link != List; Link = Link->ForwardLink) {
    ALIAS_RECORD *Variable = BASE_CR(Link, ALIAS_RECORD, Link);
    if (StrCompare(Variable->Alias, Name) == 0) {
      return Variable;
    }
  }
  return nullptr;
}

EFI_STATUS SetLoopVariable(const CHAR16 *Name, const CHAR16 *Value, LIST_LINK *List) {
  POOL_BUFFER<CHAR16> Copy(AllocateBufferCopy(StrSize(Value), Value));
  if (Copy.Get() == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  ALIAS_RECORD *Variable = FindLoopVariable(Name, List);
  if (Variable != nullptr) {
    FreeBuffer(Variable->CommandString);
    Variable->CommandString = Copy.Release();
    return EFI_SUCCESS;
  }
  POOL_BUFFER<ALIAS_RECORD> Record(AllocateZeroedBuffer(sizeof(ALIAS_RECORD)));
  POOL_BUFFER<CHAR16> NameCopy(AllocateBufferCopy(StrSize(Name), Name));
  if (Record.Get() == nullptr || NameCopy.Get() == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Record.Get()->Alias = NameCopy.Release();
  Record.Get()->CommandString = Copy.Release();
  AppendListEntry(List, &Record.Release()->Link);
  return EFI_SUCCESS;
}

BOOLEAN RemoveLoopVariable(const CHAR16 *Name, LIST_LINK *List) {
  ALIAS_RECORD *Variable = FindLoopVariable(Name, List);
  if (Variable == nullptr) {
    return FALSE;
  }
  UnlinkListEntry(&Variable->Link);
  FreeBuffer(Variable->Alias);
  FreeBuffer(Variable->CommandString);
  FreeBuffer(Variable);
  return TRUE;
}
