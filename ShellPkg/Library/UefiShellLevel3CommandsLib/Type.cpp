// type: files as 8-bit or UCS-2 text on standard output, the kind chosen by a flag or by the
// file's first bytes.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/FileHandleLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PoolBuffer.h>
#include <Library/ScopeGuard.h>

#include "Level3CommandsStrings.h"
#include "UefiShellLevel3CommandsLib.h"

namespace {

constexpr const CHAR16 *kType = u"type";
constexpr UINTN kChunkSize = 4096;  // bytes asked for by each read

const PARAM_TABLE_ENTRY mTypeFlags[] = {{u"-a", ParamFlag}, {u"-u", ParamFlag}, {nullptr, ParamFlag}};

enum TEXT_MODE { TextUndecided, TextAscii, TextUcs2 };

// What the printer of one file carries from one read to the next, so that the text printed
// does not depend on where the reads end (pipes and memory files end them anywhere).
struct TYPE_STATE {
  TEXT_MODE Mode;
  BOOLEAN AtStart;             // nothing of the file printed yet: a UCS-2 mark here is skipped
  BOOLEAN AfterCarriageReturn;  // the last character was a carriage return
};

BOOLEAN IsPrintable(UINT16 Unit, TEXT_MODE Mode) {
  // DEL and the C1 controls (0x9B is CSI on a serial console) are shown as in 8-bit text.
  return Mode == TextUcs2 ? Unit >= 0x20 && (Unit < 0x7F || Unit > 0x9F) : Unit >= 0x20 && Unit <= 0x7E;
}

// A line feed that no carriage return precedes becomes "\r\n"; other controls show as '.'.
CHAR16 *PutUnit(CHAR16 *Out, UINT16 Unit, TYPE_STATE *State) {
  if (Unit == u'\n' && !State->AfterCarriageReturn) {
    *Out++ = u'\r';
  }
  *Out++ = Unit == u'\n' || Unit == u'\r' || IsPrintable(Unit, State->Mode) ? Unit : u'.';
  State->AfterCarriageReturn = Unit == u'\r';
  return Out;
}

// Turns the Count bytes of In into text at Out (terminated); the number of bytes used.  The
// rest (half a UCS-2 unit, or a first byte too few to tell the kind of text) waits for the
// next read; at the end of the file (AtEnd) an odd last byte of UCS-2 text is dropped.
UINTN ConvertChunk(const UINT8 *In, UINTN Count, BOOLEAN AtEnd, TYPE_STATE *State, CHAR16 *Out) {
  if (State->Mode == TextUndecided) {
    if (Count < 2 && !AtEnd) {
      *Out = 0;
      return 0;
    }
    State->Mode = Count >= 2 && In[0] == 0xFF && In[1] == 0xFE ? TextUcs2 : TextAscii;
  }
  UINTN Used = 0;
  if (State->Mode == TextAscii) {
    for (; Used < Count; Used++) {
      Out = PutUnit(Out, In[Used], State);
    }
  } else {
    if (State->AtStart && Count >= 2 && In[0] == 0xFF && In[1] == 0xFE) {
      Used = 2;
    }
    for (; Used + 1 < Count; Used += 2) {
      Out = PutUnit(Out, static_cast<UINT16>(In[Used] | In[Used + 1] << 8), State);
    }
    Used = AtEnd ? Count : Used;
  }
  State->AtStart = State->AtStart && Used == 0;
  *Out = 0;
  return Used;
}

// Prints one file from its start, reading until a read gives nothing; a break ends it after
// the chunk in hand.  The read's failure, after what was read before it.
EFI_STATUS PrintFile(SHELL_FILE_HANDLE Handle, TEXT_MODE Mode) {
  // One held byte goes before each chunk; each byte gives at most two characters.
  POOL_BUFFER<UINT8> In(AllocateZeroedBuffer(kChunkSize + 1));
  POOL_BUFFER<CHAR16> Out(AllocateBuffer((2 * (kChunkSize + 1) + 1) * sizeof(CHAR16)));
  if (In.Get() == nullptr || Out.Get() == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  CHECK_OR_RETURN(!EFI_ERROR(RewindFileViaTable(Handle)), EFI_DEVICE_ERROR);
  TYPE_STATE State = {Mode, TRUE, FALSE};
  UINTN Held = 0;
  EFI_STATUS Status = EFI_SUCCESS;
  for (BOOLEAN AtEnd = FALSE; !AtEnd && !IsBreakRequested();) {
    UINTN Size = kChunkSize;
    Status = ReadFileViaTable(Handle, &Size, In.Get() + Held);
    if (EFI_ERROR(Status)) {
      break;
    }
    AtEnd = Size == 0;
    const UINTN Count = Held + Size;
    const UINTN Used = ConvertChunk(In.Get(), Count, AtEnd, &State, Out.Get());
    // The text as it stands: no colour escapes, and no control is left in it to act.
    (void)WriteToStdOut(Out.Get());
    Held = Count - Used;
    CopyMem(In.Get(), In.Get() + Used, Held);
  }
  (void)PrintFormatAt(-1, -1, u"\r\n");
  return Status;
}

SHELL_STATUS TypeOneFile(EFI_SHELL_FILE_INFO *File, VOID *Context) {
  if (!EFI_ERROR(IsFileHandleDirectory(static_cast<EFI_FILE_PROTOCOL *>(File->Handle)))) {
    Level3Print(STR_GEN_FILE_DIR, kType, File->FileName);
    return SHELL_NOT_FOUND;
  }
  if (EFI_ERROR(PrintFile(File->Handle, *static_cast<const TEXT_MODE *>(Context)))) {
    Level3Print(STR_GEN_ERR_FILE, kType, File->FileName);
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}

}  // namespace

SHELL_STATUS EFIAPI TypeCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  LIST_LINK *Params = nullptr;
  SCOPE_GUARD FreeParams([&] { FreeParamList(Params); });
  RETURN_IF_SHELL_FAILED(
    StartShellCommandWithParams(gLevel3Prologue, kType, mTypeFlags, kStartChoosesCollation, &Params));

  const BOOLEAN Ascii = IsParamFlagPresent(Params, u"-a");
  const BOOLEAN Ucs2 = IsParamFlagPresent(Params, u"-u");
  if (Ascii && Ucs2) {
    Level3Print(STR_GEN_PARAM_INV, kType, u"-a & -u");
    return SHELL_INVALID_PARAMETER;
  }
  if (CountPositionalParams(Params) < 2) {
    Level3Print(STR_GEN_TOO_FEW, kType);
    return SHELL_INVALID_PARAMETER;
  }
  TEXT_MODE Mode = Ascii ? TextAscii : Ucs2 ? TextUcs2 : TextUndecided;
  return ForEachNamedFile(kType, Params, EFI_FILE_MODE_READ, STR_GEN_FILE_OPEN_FAIL, TypeOneFile, &Mode);
}
