// The operations on the load options themselves: listing, adding, removing, moving and
// changing options and their order.
#include "Bcfg.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PoolBuffer.h>
#include <Library/PrintLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

namespace {

// Lists and edits the UEFI load options kept in global variables, together with the order variable
// that ranks them. Each operation starts from a request that carries the current order and
// positions within it. Adding and modifying obtain a device path, pack the option into one block
// of bytes and write it as a variable. Adding, removing and moving build a changed copy of the
// order and write that back, leaving the request's own array as it was. Positions are used as
// indexes without a check here, so they must already be in range.
constexpr UINT32 mLoadOptionActive = 0x00000001;
// Option numbers 0x0000 to 0xFFFE; 0xFFFF is left free as firmware does.
constexpr UINTN mOptionNumberCount = MAX_UINT16;

// The new option's bytes: Attributes, FilePathListLength, Description, the path, then the
// optional data.  NULL on exhaustion; *Size its size.
UINT8 *BuildLoadOption(UINT32 Attributes, const CHAR16 *Description, const EFI_DEVICE_PATH_PROTOCOL *FilePath,
                       UINTN FilePathSize, const UINT8 *OptionalData, UINTN OptionalDataSize, UINTN *Size) {
  // StrSize counts the terminator, which is part of the stored format: "Ab" takes 6 bytes, so the
  // path starts 6 bytes after the header.
  const UINTN DescriptionSize = StrSize(Description);
  *Size = mLoadOptionHeaderSize + DescriptionSize + FilePathSize + OptionalDataSize;
  UINT8 *Option = static_cast<UINT8 *>(AllocateBuffer(*Size));
  if (Option == nullptr) {
    return nullptr;
  }
  // Narrowing loses nothing only while FilePathSize is at most 65535. Callers pass a size from
  // StorablePathSize or from an option already parsed.
  const UINT16 FilePathListLength = static_cast<UINT16>(FilePathSize);
  CopyMem(Option, &Attributes, sizeof(Attributes));
  CopyMem(Option + sizeof(Attributes), &FilePathListLength, sizeof(FilePathListLength));
  UINT8 *At = Option + mLoadOptionHeaderSize;
  CopyMem(At, Description, DescriptionSize);
  CopyMem(At + DescriptionSize, FilePath, FilePathSize);
  if (OptionalDataSize != 0) {
    CopyMem(At + DescriptionSize + FilePathSize, OptionalData, OptionalDataSize);
  }
  return Option;
}

// The path's size when it can stand in FilePathListLength; 0 otherwise.
UINTN StorablePathSize(const EFI_DEVICE_PATH_PROTOCOL *FilePath) {
  // The length field is 16 bits wide, so a path of 65536 bytes would be recorded as length 0.
  // Callers take 0 as a failure and write nothing.
  const UINTN Size = DevicePathSizeChecked(FilePath);
  return Size <= MAX_UINT16 ? Size : 0;
}

// The order variable with Count entries; message 13 with its name on failure.
SHELL_STATUS WriteOrder(const BCFG_REQUEST *Request, const UINT16 *Order, UINTN Count) {
  const CHAR16 *Name = OrderVariableName(Request->Target);
  // The size is in bytes, two for each entry. A Count of 0 gives size 0, which makes SetVariable
  // delete the order variable, so removing the last option leaves no empty order behind.
  if (EFI_ERROR(WriteGlobalVariable(Name, Count * sizeof(UINT16), Order))) {
    PrintBcfgMessage(STR_BCFG_WRITE_FAIL, Name);
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}

// The lowest option number that is neither in the order nor taken by an option variable
// outside it (a platform or recovery option must not be overwritten).  FALSE when none.
BOOLEAN FindFreeOptionNumber(const BCFG_REQUEST *Request, UINT16 *Number) {
  // One flag byte for every 16-bit value. The extra byte beyond the candidates is for 0xFFFF,
  // which is never handed out but could stand in the order and would otherwise index past the end.
  POOL_BUFFER<UINT8> Listed(AllocateZeroedBuffer(mOptionNumberCount + 1));
  if (Listed.Get() == nullptr) {
    return FALSE;
  }
  for (UINTN Index = 0; Index < Request->OrderCount; Index++) {
    Listed.Get()[Request->Order[Index]] = 1;
  }
  CHAR16 Name[mOptionNameLength];
  for (UINTN Candidate = 0; Candidate < mOptionNumberCount; Candidate++) {
    if (Listed.Get()[Candidate] != 0) {
      continue;
    }
    MakeOptionName(Name, Request->Target, static_cast<UINT16>(Candidate));
    UINTN Size = 0;
    // With size 0 and no buffer this only asks whether the variable exists: one that does answers
    // EFI_BUFFER_TOO_SMALL. Only EFI_NOT_FOUND counts as free, so a number whose lookup fails in
    // another way is passed over.
    if (gRT->GetVariable(Name, &gEfiGlobalVariableGuid, nullptr, &Size, nullptr) == EFI_NOT_FOUND) {
      *Number = static_cast<UINT16>(Candidate);
      return TRUE;
    }
  }
  return FALSE;
}

// The device path the add or mod operation stores, from its file or handle.
SHELL_STATUS NewDevicePathOf(const BCFG_REQUEST *Request, BOOLEAN Modify, EFI_DEVICE_PATH_PROTOCOL **FilePath) {
  // The p variants ask for the path from its hard-drive node on, the plain file variants for the
  // whole path. The remaining operations name a handle. On success the caller owns the path and
  // must free it.
  switch (Request->Operation) {
    case BcfgTypeAdd:
    case BcfgTypeModf:
      return DevicePathOfFile(Request->FileName, FALSE, FilePath);
    case BcfgTypeAddp:
    case BcfgTypeModp:
      return DevicePathOfFile(Request->FileName, TRUE, FilePath);
    default:
      return DevicePathOfHandle(Request->Target, Request->HandleNumber, Modify, FilePath);
  }
}

// Prints one entry of the order. A failure concerns this entry alone and is reported with its
// variable name.
SHELL_STATUS DumpOption(const BCFG_REQUEST *Request, UINTN Position) {
  CHAR16 Name[mOptionNameLength];
  MakeOptionName(Name, Request->Target, Request->Order[Position]);
  UINT8 *Data = nullptr;
  UINTN Size = 0;
  if (EFI_ERROR(ReadGlobalVariable(Name, &Data, &Size))) {
    PrintBcfgMessage(STR_BCFG_READ_FAIL, Name);
    return SHELL_INVALID_PARAMETER;
  }
  // Takes ownership before parsing, so a corrupt option is freed as well. View is used only while
  // this buffer lives.
  POOL_BUFFER<UINT8> Owned(Data);
  LOAD_OPTION_VIEW View;
  if (!ParseLoadOption(Data, Size, &View)) {
    PrintBcfgMessage(STR_BCFG_VAR_CORRUPT, Name);
    return SHELL_INVALID_PARAMETER;
  }
  // The text may be NULL, for instance when the pool is exhausted; the option is then still
  // listed, with an empty path.
  POOL_BUFFER<CHAR16> PathText(DevicePathToText(View.FilePath, TRUE, FALSE));
  const BOOLEAN Optional = View.OptionalDataSize != 0;
  BcfgPrint(STR_BCFG_OPTION, static_cast<UINT32>(Position), Name, View.Description,
            PathText.Get() != nullptr ? PathText.Get() : u"", static_cast<UINTN>(Optional ? u'Y' : u'N'));
  if (Request->Verbose && Optional) {
    (void)PrintHexDump(2, 0, View.OptionalDataSize, View.OptionalData);
  }
  return SHELL_SUCCESS;
}

// The option at Position read and checked for a mod operation; message 25 otherwise.
SHELL_STATUS ReadOptionForModify(const BCFG_REQUEST *Request, CHAR16 *Name, UINT8 **Data, LOAD_OPTION_VIEW *View) {
  // Name is filled in for the caller too, which writes the changed option back under the same
  // variable.
  MakeOptionName(Name, Request->Target, Request->Order[Request->Position]);
  UINTN Size = 0;
  if (EFI_ERROR(ReadGlobalVariable(Name, Data, &Size))) {
    PrintBcfgMessage(STR_BCFG_NO_OPTIONS);
    return SHELL_NOT_FOUND;
  }
  if (!ParseLoadOption(*Data, Size, View)) {
    // On failure the buffer is released and the pointer cleared here, since the caller returns
    // before it takes ownership. On success the caller frees *Data, and must keep it as long as it
    // uses View.
    FreeBuffer(*Data);
    *Data = nullptr;
    PrintBcfgMessage(STR_BCFG_NO_OPTIONS);
    return SHELL_NOT_FOUND;
  }
  return SHELL_SUCCESS;
}

}  // namespace

// Name must have room for mOptionNameLength characters. Number 0x12 gives Boot0012 for the boot
// order and Driver0012 for any other target.
VOID MakeOptionName(CHAR16 *Name, BCFG_TARGET Target, UINT16 Number) {
  (void)FormatWideStr(Name, mOptionNameLength * sizeof(CHAR16), u"%s%04x",
                      Target == BcfgTargetBootOrder ? u"Boot" : u"Driver", static_cast<UINT32>(Number));
}

const CHAR16 *OrderVariableName(BCFG_TARGET Target) {
  return Target == BcfgTargetBootOrder ? u"BootOrder" : u"DriverOrder";
}

// On success *Data is a pool buffer that the caller must free.
EFI_STATUS ReadGlobalVariable(const CHAR16 *Name, UINT8 **Data, UINTN *Size) {
  return ReadVariableAllocated(Name, &gEfiGlobalVariableGuid, reinterpret_cast<VOID **>(Data), Size);
}

// Creates or replaces the variable with the attributes shared by options, orders and hot keys. By
// the rules of SetVariable, a Size of 0 deletes it instead.
EFI_STATUS WriteGlobalVariable(const CHAR16 *Name, UINTN Size, const VOID *Data) {
  return gRT->SetVariable(Name, &gEfiGlobalVariableGuid, mLoadOptionVariableAttributes, Size, Data);
}

SHELL_STATUS BcfgDump(const BCFG_REQUEST *Request) {
  // An empty order is reported but is no error.
  if (Request->OrderCount == 0) {
    PrintBcfgMessage(STR_BCFG_NO_OPTIONS);
    return SHELL_SUCCESS;
  }
  SHELL_STATUS Result = SHELL_SUCCESS;
  for (UINTN Position = 0; Position < Request->OrderCount; Position++) {
    // One unreadable or corrupt option does not end the listing; the rest are still printed and
    // the failure shows in the final status.
    if (DumpOption(Request, Position) != SHELL_SUCCESS) {
      Result = SHELL_INVALID_PARAMETER;
    }
  }
  return Result;
}

SHELL_STATUS BcfgAdd(const BCFG_REQUEST *Request) {
  EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
  RETURN_IF_SHELL_FAILED(NewDevicePathOf(Request, FALSE, &Path));
  // Owns the path from here on, so each later return frees it.
  POOL_BUFFER<EFI_DEVICE_PATH_PROTOCOL> FilePath(Path);
  UINT16 Number = 0;
  // The number must be settled before anything is written, as it names the variable and becomes
  // the order entry.
  if (!FindFreeOptionNumber(Request, &Number)) {
    PrintBcfgMessage(STR_BCFG_NO_FREE_NUMBER);
    return SHELL_INVALID_PARAMETER;
  }
  BcfgPrint(STR_BCFG_TARGET_NUMBER, static_cast<UINT32>(Number));
  CHAR16 Name[mOptionNameLength];
  MakeOptionName(Name, Request->Target, Number);
  UINTN Size = 0;
  const UINTN PathSize = StorablePathSize(FilePath.Get());
  POOL_BUFFER<UINT8> Option(PathSize == 0 ? nullptr
                                          : BuildLoadOption(mLoadOptionActive, Request->Description, FilePath.Get(),
                                                            PathSize, nullptr, 0, &Size));
  // The option is written before the order, so the order never names an option that was not
  // stored. Should the order write fail later, the variable remains and FindFreeOptionNumber will
  // skip its number next time.
  if (Option.Get() == nullptr || EFI_ERROR(WriteGlobalVariable(Name, Size, Option.Get()))) {
    PrintBcfgMessage(STR_BCFG_SET_FAIL, Name);
    return SHELL_INVALID_PARAMETER;
  }
  // The new order: the old one with the number inserted at Position (already at most the
  // count).  Without room for it the order stays as it was and the option stands outside it.
  POOL_BUFFER<UINT16> Order(AllocateBuffer((Request->OrderCount + 1) * sizeof(UINT16)));
  if (Order.Get() == nullptr) {
    return SHELL_OUT_OF_RESOURCES;
  }
  const UINTN Position = Request->Position;
  // With order 1, 2 and number 3 at position 1, the first copy places 1, the second places 2 one
  // slot further on, and the gap takes 3: 1, 3, 2. An empty order has nothing to copy.
  if (Request->OrderCount != 0) {
    CopyMem(Order.Get(), Request->Order, Position * sizeof(UINT16));
    CopyMem(Order.Get() + Position + 1, Request->Order + Position, (Request->OrderCount - Position) * sizeof(UINT16));
  }
  Order.Get()[Position] = Number;
  RETURN_IF_SHELL_FAILED(WriteOrder(Request, Order.Get(), Request->OrderCount + 1));
  (void)ConsolePrint(u"bcfg: Add %s as %x\n", Name, static_cast<UINT32>(Position));
  return SHELL_SUCCESS;
}

SHELL_STATUS BcfgRemove(const BCFG_REQUEST *Request) {
  CHAR16 Name[mOptionNameLength];
  MakeOptionName(Name, Request->Target, Request->Order[Request->Position]);
  // Attributes 0 delete whatever attributes the option was written with.  An order entry
  // whose option is already gone is still taken out of the order.
  SHELL_STATUS Result = SHELL_SUCCESS;
  // A delete that fails for another reason is reported and kept in Result, yet the entry still
  // leaves the order below.
  const EFI_STATUS Status = gRT->SetVariable(Name, &gEfiGlobalVariableGuid, 0, 0, nullptr);
  if (EFI_ERROR(Status) && Status != EFI_NOT_FOUND) {
    PrintBcfgMessage(STR_BCFG_WRITE_FAIL, Name);
    Result = SHELL_INVALID_PARAMETER;
  }
  // Needs at least one entry in the order, or the subtraction would wrap.
  const UINTN Count = Request->OrderCount - 1;
  // The spare entry keeps the allocation above zero bytes when the last option is removed, so NULL
  // can only mean failure.
  POOL_BUFFER<UINT16> Order(AllocateBuffer(Count * sizeof(UINT16) + sizeof(UINT16)));
  if (Order.Get() == nullptr) {
    PrintBcfgMessage(STR_BCFG_WRITE_FAIL, OrderVariableName(Request->Target));
    return SHELL_INVALID_PARAMETER;
  }
  const UINTN Position = Request->Position;
  CopyMem(Order.Get(), Request->Order, Position * sizeof(UINT16));
  // Closes the gap: from 1, 2, 3 with position 1 removed, 1 is copied first and then 3 lands in
  // slot 1.
  CopyMem(Order.Get() + Position, Request->Order + Position + 1, (Count - Position) * sizeof(UINT16));
  RETURN_IF_SHELL_FAILED(WriteOrder(Request, Order.Get(), Count));
  return Result;
}

SHELL_STATUS BcfgMove(const BCFG_REQUEST *Request) {
  // Works on a copy, so the request's order stays intact if the write fails.
  POOL_BUFFER<UINT16> Order(AllocateBufferCopy(Request->OrderCount * sizeof(UINT16), Request->Order));
  if (Order.Get() == nullptr) {
    return SHELL_OUT_OF_RESOURCES;
  }
  UINT16 *Entries = Order.Get();
  const UINTN From = Request->Position;
  const UINTN To = Request->NewPosition;
  // Saved first, because the loop below overwrites its slot.
  const UINT16 Moved = Entries[From];
  // Out of its place, the later entries down; then the entries from To up to make room.
  for (UINTN Index = From; Index + 1 < Request->OrderCount; Index++) {
    Entries[Index] = Entries[Index + 1];
  }
  // Runs from the end down so that no entry is overwritten before it is copied. Moving A in A, B,
  // C, D from 0 to 2 gives B, C, D, D after the first loop; this one copies D into slot 3 and A
  // then goes into slot 2: B, C, A, D. To is thus the final position, whichever way the entry
  // moves.
  for (UINTN Index = Request->OrderCount - 1; Index > To; Index--) {
    Entries[Index] = Entries[Index - 1];
  }
  Entries[To] = Moved;
  return WriteOrder(Request, Entries, Request->OrderCount);
}

SHELL_STATUS BcfgModify(const BCFG_REQUEST *Request) {
  EFI_DEVICE_PATH_PROTOCOL *NewPath = nullptr;
  // BcfgTypeMod changes only the description, so it needs no new path; the other operations change
  // only the path.
  if (Request->Operation != BcfgTypeMod) {
    RETURN_IF_SHELL_FAILED(NewDevicePathOf(Request, TRUE, &NewPath));
  }
  POOL_BUFFER<EFI_DEVICE_PATH_PROTOCOL> NewFilePath(NewPath);
  CHAR16 Name[mOptionNameLength];
  UINT8 *Data = nullptr;
  LOAD_OPTION_VIEW View;
  RETURN_IF_SHELL_FAILED(ReadOptionForModify(Request, Name, &Data, &View));
  // Must outlive the BuildLoadOption call, since parts of View are copied into the new option from
  // this buffer.
  POOL_BUFFER<UINT8> Old(Data);
  const EFI_DEVICE_PATH_PROTOCOL *FilePath = NewFilePath.Get() != nullptr ? NewFilePath.Get() : View.FilePath;
  // A new path has to pass the size check; the old one keeps its stored length. A size of 0 from
  // either leads to the failure message and leaves the stored option untouched.
  const UINTN PathSize = NewFilePath.Get() != nullptr ? StorablePathSize(FilePath) : View.FilePathListLength;
  const CHAR16 *Description = Request->Operation == BcfgTypeMod ? Request->Description : View.Description;
  UINTN Size = 0;
  // Attributes and optional data are carried over, so a modified option keeps its flags and its
  // arguments.
  POOL_BUFFER<UINT8> Option(PathSize == 0 ? nullptr
                                          : BuildLoadOption(View.Attributes, Description, FilePath, PathSize,
                                                            View.OptionalData, View.OptionalDataSize, &Size));
  if (Option.Get() == nullptr || EFI_ERROR(WriteGlobalVariable(Name, Size, Option.Get()))) {
    PrintBcfgMessage(STR_BCFG_SET_FAIL, Name);
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}
