// bcfg -opt: the optional data of an option from a quoted text or a file, or a hot key
// (Key####) that starts a boot option.
#include "Bcfg.h"

#include <Library/BaseMemoryLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PoolBuffer.h>
#include <Library/PrintLib.h>
#include <Library/ScopeGuard.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/SimpleTextIn.h>

namespace {

// KeyData, BootOptionCrc, BootOption; the keys follow.
constexpr UINTN mKeyOptionHeaderSize = sizeof(UINT32) + sizeof(UINT32) + sizeof(UINT16);
// Serves both as the size of the key array and as the mask for the two-bit key count, so the count
// can never exceed the array.
constexpr UINTN mMaxHotKeys = 3;

BOOLEAN IsBlank(CHAR16 Char) { return Char == u' ' || Char == u'\t'; }

// The terminator is not a blank, so the walk stops at the end of the text and may return an empty
// string.
const CHAR16 *SkipBlanks(const CHAR16 *Text) {
  while (IsBlank(*Text)) {
    Text++;
  }
  return Text;
}

BOOLEAN HasBlank(const CHAR16 *Text) {
  for (; *Text != 0; Text++) {
    if (IsBlank(*Text)) {
      return TRUE;
    }
  }
  return FALSE;
}

// One number of the -opt text at *Text (decimal unless written with 0x) of at most Limit,
// followed by a blank when NeedBlank; *Text moves past it.  FALSE for anything else.
BOOLEAN ReadNumber(const CHAR16 **Text, UINT64 Limit, BOOLEAN NeedBlank, UINT64 *Value) {
  const CHAR16 *Start = SkipBlanks(*Text);
  // *Value may have been written even when the result is FALSE, so callers use it only on success.
  // *Text stays put on failure, which lets them print the part that was refused.
  if (EFI_ERROR(ParseTextNumber64(Start, Value, FALSE, TRUE)) || *Value > Limit) {
    return FALSE;
  }
  const CHAR16 *End = Start;
  while (*End != 0 && !IsBlank(*End)) {
    End++;
  }
  // Demands that something separates this number from the next argument; a number that ends the
  // text is refused here.
  if (NeedBlank && !IsBlank(*End)) {
    return FALSE;
  }
  *Text = End;
  return TRUE;
}

// Replaces the optional data of the option at OptionIndex with Data.
SHELL_STATUS WriteOptionalData(const BCFG_REQUEST *Request, UINTN OptionIndex, const VOID *Data, UINTN DataSize) {
  CHAR16 Name[mOptionNameLength];
  MakeOptionName(Name, Request->Target, Request->Order[OptionIndex]);
  UINT8 *Old = nullptr;
  UINTN OldSize = 0;
  if (EFI_ERROR(ReadGlobalVariable(Name, &Old, &OldSize))) {
    PrintBcfgMessage(STR_BCFG_SET_FAIL, Name);
    return SHELL_INVALID_PARAMETER;
  }
  POOL_BUFFER<UINT8> Owned(Old);
  LOAD_OPTION_VIEW View;
  if (!ParseLoadOption(Old, OldSize, &View)) {
    PrintBcfgMessage(STR_BCFG_VAR_CORRUPT, Name);
    return SHELL_INVALID_PARAMETER;
  }
  // Everything ahead of the optional data: header, description and path. These bytes are copied
  // unchanged, so only the tail differs, and the new data may be longer or shorter than the old.
  const UINTN Kept = static_cast<UINTN>(View.OptionalData - Old);
  POOL_BUFFER<UINT8> Option(AllocateBuffer(Kept + DataSize));
  if (Option.Get() == nullptr) {
    PrintBcfgMessage(STR_BCFG_SET_FAIL, Name);
    return SHELL_INVALID_PARAMETER;
  }
  CopyMem(Option.Get(), Old, Kept);
  CopyMem(Option.Get() + Kept, Data, DataSize);
  if (EFI_ERROR(WriteGlobalVariable(Name, Kept + DataSize, Option.Get()))) {
    PrintBcfgMessage(STR_BCFG_SET_FAIL, Name);
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}

// "data": the text between the quotes, stored as UCS-2 with its terminator.
SHELL_STATUS SetQuotedData(const BCFG_REQUEST *Request, UINTN OptionIndex, const CHAR16 *Text) {
  const UINTN Length = StrLen(Text);
  // Text begins with the opening quote, which the caller has checked, so the search starts one
  // character later.
  const CHAR16 *Closing = Text + 1;
  while (*Closing != 0 && *Closing != u'"') {
    Closing++;
  }
  // The first quote found must also be the last character. "ab" has Length 4 and its closing quote
  // at index 3, so it passes; a missing closing quote or text after it fails. The length test
  // refuses a lone quote.
  if (Length < 2 || Closing != Text + Length - 1) {
    PrintBcfgMessage(STR_GEN_PARAM_INV, Text);
    return SHELL_INVALID_PARAMETER;
  }
  // Two quotes go and one terminator comes, hence Length - 1 characters: "ab" is stored as 6
  // bytes, and an empty pair of quotes as a terminator alone.
  const UINTN DataSize = (Length - 1) * sizeof(CHAR16);
  POOL_BUFFER<CHAR16> Data(AllocateZeroedBuffer(DataSize));
  if (Data.Get() == nullptr) {
    PrintBcfgMessage(STR_GEN_ALLOC_FAIL);
    return SHELL_OUT_OF_RESOURCES;
  }
  // Copies the characters without the closing quote; the zeroed buffer already supplies the
  // terminator.
  CopyMem(Data.Get(), Text + 1, DataSize - sizeof(CHAR16));
  return WriteOptionalData(Request, OptionIndex, Data.Get(), DataSize);
}

// filename: the file's bytes.
SHELL_STATUS SetFileData(const BCFG_REQUEST *Request, UINTN OptionIndex, const CHAR16 *FileName) {
  if (EFI_ERROR(CheckFileExists(FileName))) {
    PrintBcfgMessage(STR_GEN_FIND_FAIL, FileName);
    return SHELL_INVALID_PARAMETER;
  }
  SHELL_FILE_HANDLE File = nullptr;
  if (EFI_ERROR(OpenFileWithAttributes(FileName, &File, EFI_FILE_MODE_READ, 0))) {
    PrintBcfgMessage(STR_GEN_FILE_OPEN_FAIL, FileName);
    return SHELL_INVALID_PARAMETER;
  }
  // Closes the file on every return from here on, including the failures below.
  SCOPE_GUARD Close([&] { (void)CloseFileViaTable(&File); });
  UINT64 FileSize = 0;
  // The upper bound keeps Size + 1 from wrapping to 0, and on a 32-bit platform also keeps the
  // cast from cutting the size short.
  if (EFI_ERROR(GetFileSizeViaTable(File, &FileSize)) || FileSize > MAX_UINTN - 1) {
    PrintBcfgMessage(STR_GEN_FILE_OPEN_FAIL, FileName);
    return SHELL_INVALID_PARAMETER;
  }
  UINTN Size = static_cast<UINTN>(FileSize);
  // The extra byte gives an empty file a real allocation, so NULL means exhaustion. It is not part
  // of the data stored.
  POOL_BUFFER<UINT8> Data(AllocateZeroedBuffer(Size + 1));
  if (Data.Get() == nullptr) {
    PrintBcfgMessage(STR_GEN_OUT_MEM);
    return SHELL_OUT_OF_RESOURCES;
  }
  // Size is passed by address, and its value after the read is what gets stored.
  if (EFI_ERROR(ReadFileViaTable(File, &Size, Data.Get()))) {
    PrintBcfgMessage(STR_GEN_FILE_OPEN_FAIL, FileName);
    return SHELL_INVALID_PARAMETER;
  }
  return WriteOptionalData(Request, OptionIndex, Data.Get(), Size);
}

// The first Key#### name without a variable; FALSE when all 0x10000 are taken.
BOOLEAN FindFreeKeyName(CHAR16 *Name) {
  // The counter is wider than 16 bits on purpose: a UINT16 would wrap from 0xFFFF to 0 and the
  // loop would not end.
  for (UINTN Number = 0; Number <= MAX_UINT16; Number++) {
    (void)FormatWideStr(Name, mOptionNameLength * sizeof(CHAR16), u"Key%04x", static_cast<UINT32>(Number));
    UINTN Size = 0;
    // An existence test with no buffer; any answer but EFI_NOT_FOUND leaves the name alone.
    if (gRT->GetVariable(Name, &gEfiGlobalVariableGuid, nullptr, &Size, nullptr) == EFI_NOT_FOUND) {
      return TRUE;
    }
  }
  return FALSE;
}

// KeyData ScanCode UnicodeChar ...: a Key#### record that starts the boot option.
SHELL_STATUS SetHotKey(const BCFG_REQUEST *Request, UINTN OptionIndex, const CHAR16 *Text) {
  // A Key#### record refers to a Boot#### number, so a driver option cannot have one.
  if (Request->Target != BcfgTargetBootOrder) {
    PrintBcfgMessage(STR_BCFG_DRIVER_HOT_KEY);
    return SHELL_INVALID_PARAMETER;
  }
  UINT64 KeyData = 0;
  if (!ReadNumber(&Text, MAX_UINT32, TRUE, &KeyData)) {
    PrintBcfgMessage(STR_GEN_PARAM_INV, SkipBlanks(Text));
    return SHELL_INVALID_PARAMETER;
  }
  // The top two bits of KeyData hold the number of keys: 0x40000000 gives 1 and 0x80000000 gives
  // 2. The text must then supply that many pairs.
  const UINTN KeyCount = static_cast<UINTN>(KeyData >> 30) & mMaxHotKeys;
  EFI_INPUT_KEY Keys[mMaxHotKeys] = {};
  for (UINTN Index = 0; Index < KeyCount; Index++) {
    UINT64 ScanCode = 0;
    UINT64 UnicodeChar = 0;
    // The scan code must be followed by a blank, as its character comes next; the character may
    // end the text. A missing second pair is therefore refused at its scan code.
    if (!ReadNumber(&Text, MAX_UINT16, TRUE, &ScanCode) || !ReadNumber(&Text, MAX_UINT16, FALSE, &UnicodeChar)) {
      PrintBcfgMessage(STR_GEN_PARAM_INV, SkipBlanks(Text));
      return SHELL_INVALID_PARAMETER;
    }
    Keys[Index] = {static_cast<UINT16>(ScanCode), static_cast<CHAR16>(UnicodeChar)};
  }
  // The record needs the option's number, not its position: with order 0003, 0001 and index 1, it
  // stores 1.
  const UINT16 BootOption = Request->Order[OptionIndex];
  UINT32 Crc = 0;
  CHAR16 Name[mOptionNameLength];
  MakeOptionName(Name, BcfgTargetBootOrder, BootOption);
  UINT8 *Option = nullptr;
  UINTN OptionSize = 0;
  // The checksum covers the whole option variable as stored, so a later change to the option no
  // longer matches this record.
  if (!EFI_ERROR(ReadGlobalVariable(Name, &Option, &OptionSize))) {
    (void)gBS->CalculateCrc32(Option, OptionSize, &Crc);
    FreeBuffer(Option);
  }
  const UINTN RecordSize = mKeyOptionHeaderSize + KeyCount * sizeof(EFI_INPUT_KEY);
  POOL_BUFFER<UINT8> Record(AllocateZeroedBuffer(RecordSize));
  if (Record.Get() == nullptr) {
    PrintBcfgMessage(STR_GEN_OUT_MEM);
    return SHELL_OUT_OF_RESOURCES;
  }
  const UINT32 KeyData32 = static_cast<UINT32>(KeyData);
  // The fields are copied one by one to fixed offsets: KeyData at 0, the checksum at 4, the option
  // number at 8 and the keys from 10 on, with no padding between them.
  CopyMem(Record.Get(), &KeyData32, sizeof(KeyData32));
  CopyMem(Record.Get() + sizeof(UINT32), &Crc, sizeof(Crc));
  CopyMem(Record.Get() + 2 * sizeof(UINT32), &BootOption, sizeof(BootOption));
  CopyMem(Record.Get() + mKeyOptionHeaderSize, Keys, KeyCount * sizeof(EFI_INPUT_KEY));
  CHAR16 KeyName[mOptionNameLength];
  // The name is looked up just before the write, so earlier failures leave no variable behind.
  if (!FindFreeKeyName(KeyName)) {
    PrintBcfgMessage(STR_BCFG_KEY_NAMES_USED);
    return SHELL_INVALID_PARAMETER;
  }
  if (EFI_ERROR(WriteGlobalVariable(KeyName, RecordSize, Record.Get()))) {
    PrintBcfgMessage(STR_BCFG_SET_FAIL, KeyName);
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}

}  // namespace

// Splits the text into an index and one of three forms. After the index, a leading quote means
// text, a single word means a file name, and several words mean a hot key: 1 data.bin reads a
// file, while 1 0x40000000 0 0x41 defines a key.
SHELL_STATUS BcfgAddOptionalData(const BCFG_REQUEST *Request) {
  const CHAR16 *Text = SkipBlanks(Request->OptData);
  UINT64 OptionIndex = 0;
  // The index is a position in the order, not an option number. It must be below OrderCount
  // because the handlers use it to index the order directly; an empty order refuses any index.
  if (!ReadNumber(&Text, MAX_UINT16, TRUE, &OptionIndex) || OptionIndex >= Request->OrderCount) {
    PrintBcfgMessage(STR_GEN_PARAM_INV, u"Option Index");
    return SHELL_INVALID_PARAMETER;
  }
  Text = SkipBlanks(Text);
  // Tested before the search for blanks, since quoted text may contain them and would otherwise be
  // read as a hot key.
  if (*Text == u'"') {
    return SetQuotedData(Request, static_cast<UINTN>(OptionIndex), Text);
  }
  if (!HasBlank(Text)) {
    return SetFileData(Request, static_cast<UINTN>(OptionIndex), Text);
  }
  return SetHotKey(Request, static_cast<UINTN>(OptionIndex), Text);
}
