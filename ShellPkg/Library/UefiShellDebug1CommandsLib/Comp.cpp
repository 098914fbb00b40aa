// comp: compares two files byte by byte and shows each region where they differ (a run of
// differing bytes, where a byte past the end of the shorter file differs from any byte) as a
// short dump of both files from the run's first byte, up to a number of regions.
#include "UefiShellDebug1CommandsLib.h"

#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/ScopeGuard.h>

#include "Debug1CommandsStrings.h"

namespace {

constexpr const CHAR16 *mComp = u"comp";
constexpr UINT64 mDefaultDifferences = 10;
constexpr UINT64 mDefaultShownBytes = 4;
// Each file is read in pieces of this size (and the shown bytes besides).
constexpr UINTN mReadPiece = 64 * 1024;

const PARAM_TABLE_ENTRY mCompFlags[] = {{u"-n", ParamValue}, {u"-s", ParamValue}, {nullptr, ParamFlag}};

// One file as the comparison reads it: a window of its bytes from Start on, refilled as the
// comparison moves forward.
struct COMP_FILE {
  const CHAR16 *Name;        // as typed, for messages
  CHAR16 *FullName;          // as found on the path; shown with each difference
  SHELL_FILE_HANDLE Handle;
  UINT64 Size;
  UINT8 *Buffer;             // Capacity bytes
  UINTN Capacity;
  UINT64 Start;              // the file offset of Buffer[0]
  UINTN Length;              // bytes held from Start
  BOOLEAN AtEnd;             // the file has no bytes after Start + Length
  EFI_STATUS Status;         // the first read's failure
};

// Makes File hold the bytes from Keep up to Until (or to its end); bytes before Keep may go.
// FALSE when a read failed.
BOOLEAN Fill(COMP_FILE *File, UINT64 Keep, UINT64 Until) {
  while (!File->AtEnd && File->Start + File->Length < Until) {
    const UINTN Drop = static_cast<UINTN>(Keep - File->Start);
    if (Drop > 0) {
      CopyMem(File->Buffer, File->Buffer + Drop, File->Length - Drop);
      File->Start = Keep;
      File->Length -= Drop;
    }
    UINTN Size = File->Capacity - File->Length;
    File->Status = ReadFileViaTable(File->Handle, &Size, File->Buffer + File->Length);
    if (EFI_ERROR(File->Status)) {
      return FALSE;
    }
    File->AtEnd = Size == 0;
    File->Length += Size;
  }
  return TRUE;
}

BOOLEAN Has(const COMP_FILE &File, UINT64 Offset) { return Offset < File.Start + File.Length; }
UINT8 ByteAt(const COMP_FILE &File, UINT64 Offset) { return File.Buffer[Offset - File.Start]; }

// The two lines of one file for a difference at Offset (0-based; shown 1-based).
VOID PrintDifference(const COMP_FILE &File, const CHAR16 *Tag, UINT64 Offset, UINT64 ShownBytes) {
  (void)PrintFormatAt(-1, -1, u"%s: %s\r\n  %08lx:", Tag, File.FullName, Offset + 1);  // output errors are not the command's
  UINT64 Count = 0;
  while (Count < ShownBytes && Has(File, Offset + Count)) {
    (void)PrintFormatAt(-1, -1, u" %02x", ByteAt(File, Offset + Count));  // as above
    Count++;
  }
  if (Count < ShownBytes) {
    Debug1Print(STR_COMP_END_OF_FILE);
  }
  (void)PrintFormatAt(-1, -1, u"    *");  // as above
  for (UINT64 Index = 0; Index < Count; Index++) {
    const UINT8 Byte = ByteAt(File, Offset + Index);
    (void)PrintFormatAt(-1, -1, u"%c", UINTN(Byte >= 0x20 && Byte <= 0x7E ? Byte : '.'));  // as above
  }
  (void)PrintFormatAt(-1, -1, u"*\r\n");  // as above
}

// The value of -n or -s into *Value (left alone without the flag); SHELL_INVALID_PARAMETER
// with its message for a missing, bad or zero value.  "all" (for -n) is MAX_UINT64.
SHELL_STATUS ReadCountFlag(LIST_LINK *Package, const CHAR16 *Flag, BOOLEAN AllowAll, UINT64 *Value) {
  if (!IsParamFlagPresent(Package, Flag)) {
    return SHELL_SUCCESS;
  }
  const CHAR16 *Text = GetParamValue(Package, Flag);
  if (Text == nullptr) {
    Debug1Print(STR_GEN_NO_VALUE, mComp, Flag);
    return SHELL_INVALID_PARAMETER;
  }
  EFI_UNICODE_COLLATION_PROTOCOL *Collation = GetCommandCollation();
  if (AllowAll && Collation != nullptr && Collation->StriColl(Collation, const_cast<CHAR16 *>(Text),
                                                              const_cast<CHAR16 *>(u"all")) == 0) {
    *Value = MAX_UINT64;
    return SHELL_SUCCESS;
  }
  if (EFI_ERROR(ParseTextNumber64(Text, Value, FALSE, TRUE)) || *Value == 0) {
    Debug1Print(STR_GEN_PARAM_INV, mComp, Text, Flag);
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}

// Finds and opens the file of positional argument Position; reports why not.
SHELL_STATUS OpenCompFile(LIST_LINK *Package, UINTN Position, COMP_FILE *File) {
  File->Name = GetPositionalParam(Package, Position);
  File->FullName = LocateFileOnPath(File->Name);
  if (File->FullName == nullptr) {
    Debug1Print(STR_GEN_FILE_NF, mComp, File->Name);
    return SHELL_NOT_FOUND;
  }
  if (EFI_ERROR(OpenFileWithAttributes(File->FullName, &File->Handle, EFI_FILE_MODE_READ, 0))) {
    File->Handle = nullptr;
    Debug1Print(STR_GEN_FILE_OPEN_FAIL, mComp, File->Name);
    return SHELL_NOT_FOUND;
  }
  return SHELL_SUCCESS;
}

// Reports the first file whose read failed; SHELL_SUCCESS when none did.
SHELL_STATUS ReadFailure(const COMP_FILE *Files) {
  for (UINTN Index = 0; Index < 2; Index++) {
    if (EFI_ERROR(Files[Index].Status)) {
      Debug1Print(STR_GEN_READ_FAIL, mComp, Files[Index].Name);
      return SHELL_DEVICE_ERROR;
    }
  }
  return SHELL_SUCCESS;
}

// Walks both files; prints each difference up to Limit of them and counts them in *Printed.
SHELL_STATUS Compare(COMP_FILE *Files, UINT64 Limit, UINT64 ShownBytes, UINT64 *Printed) {
  COMP_FILE &One = Files[0];
  COMP_FILE &Two = Files[1];
  BOOLEAN InDifference = FALSE;
  for (UINT64 Offset = 0;; Offset++) {
    if (!Fill(&One, Offset, Offset + 1) || !Fill(&Two, Offset, Offset + 1)) {
      return ReadFailure(Files);
    }
    const BOOLEAN HasOne = Has(One, Offset);
    const BOOLEAN HasTwo = Has(Two, Offset);
    if (!HasOne && !HasTwo) {
      return SHELL_SUCCESS;
    }
    // Outside a difference, equal bytes are skipped a held piece at a time.
    if (!InDifference && HasOne && HasTwo) {
      const UINT64 End = MIN(One.Start + One.Length, Two.Start + Two.Length);
      while (Offset < End && ByteAt(One, Offset) == ByteAt(Two, Offset)) {
        Offset++;
      }
      if (Offset == End) {
        Offset--;
        continue;
      }
    }
    const BOOLEAN Differs = HasOne != HasTwo || ByteAt(One, Offset) != ByteAt(Two, Offset);
    if (Differs && !InDifference) {
      if (!Fill(&One, Offset, Offset + ShownBytes) || !Fill(&Two, Offset, Offset + ShownBytes)) {
        return ReadFailure(Files);
      }
      ++*Printed;
      Debug1Print(STR_COMP_DIFFERENCE_POINT, static_cast<UINT32>(*Printed));
      PrintDifference(One, u"File1", Offset, ShownBytes);
      PrintDifference(Two, u"File2", Offset, ShownBytes);
      if (*Printed == Limit) {
        return SHELL_SUCCESS;
      }
    }
    InDifference = Differs;
  }
}

SHELL_STATUS RunComp(LIST_LINK *Package) {
  const UINTN Count = CountPositionalParams(Package);
  if (Count != 3) {
    Debug1Print(Count > 3 ? STR_GEN_TOO_MANY : STR_GEN_TOO_FEW, mComp);
    return SHELL_INVALID_PARAMETER;
  }
  COMP_FILE Files[2] = {};
  SCOPE_GUARD CloseFiles([&] {
    for (COMP_FILE &File : Files) {
      if (File.Handle != nullptr) {
        (void)CloseFileViaTable(&File.Handle);  // read-only: nothing to lose
      }
      if (File.FullName != nullptr) {
        FreeBuffer(File.FullName);
      }
      if (File.Buffer != nullptr) {
        FreeBuffer(File.Buffer);
      }
    }
  });
  // Both names are reported before the command ends.
  const SHELL_STATUS First = OpenCompFile(Package, 1, &Files[0]);
  const SHELL_STATUS Second = OpenCompFile(Package, 2, &Files[1]);
  if (First != SHELL_SUCCESS || Second != SHELL_SUCCESS) {
    return First != SHELL_SUCCESS ? First : Second;
  }
  for (COMP_FILE &File : Files) {
    File.Status = GetFileSizeViaTable(File.Handle, &File.Size);
    if (EFI_ERROR(File.Status)) {
      return ReadFailure(Files);
    }
  }
  UINT64 Limit = mDefaultDifferences;
  UINT64 ShownBytes = mDefaultShownBytes;
  const SHELL_STATUS Differences = ReadCountFlag(Package, u"-n", TRUE, &Limit);
  const SHELL_STATUS Shown = ReadCountFlag(Package, u"-s", FALSE, &ShownBytes);
  if (Differences != SHELL_SUCCESS || Shown != SHELL_SUCCESS) {
    return SHELL_INVALID_PARAMETER;
  }
  const UINT64 Larger = MAX(Files[0].Size, Files[1].Size);
  ShownBytes = MAX(MIN(ShownBytes, Larger), 1);
  for (COMP_FILE &File : Files) {
    File.Capacity = mReadPiece + static_cast<UINTN>(MIN(ShownBytes, MAX_UINTN - mReadPiece));
    File.Buffer = static_cast<UINT8 *>(AllocateBuffer(File.Capacity));
    if (File.Buffer == nullptr) {
      Debug1Print(STR_GEN_OUT_MEM, mComp);
      return SHELL_OUT_OF_RESOURCES;
    }
  }
  UINT64 Printed = 0;
  const SHELL_STATUS Result = Compare(Files, Limit, ShownBytes, &Printed);
  if (Result != SHELL_SUCCESS) {
    return Result;
  }
  Debug1Print(Printed == 0 ? STR_COMP_NO_DIFFERENCE : STR_COMP_DIFFERENCE);
  return Printed == 0 ? SHELL_SUCCESS : SHELL_NOT_EQUAL;
}

}  // namespace

SHELL_STATUS EFIAPI CompCommandHandler(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  return RunDebug1Command(mComp, mCompFlags, TRUE, RunComp);
}
