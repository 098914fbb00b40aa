// A boot-service driver that references every base routine.  It is never run: linking
// it for aarch64 proves that the libraries pull nothing from a C or C++ runtime
// (compiler-emitted memcpy, stack probes, guard variables, static constructors).
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/FileHandleLib.h>
#include <Library/IoLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

namespace {

// Every routine the libraries export; the table keeps each one in the image.
const void *const mRoutines[] = {
  reinterpret_cast<const void *>(&InitDebugUart),
  reinterpret_cast<const void *>(&CopyMem),
  reinterpret_cast<const void *>(&SetMem),
  reinterpret_cast<const void *>(&SetMem16),
  reinterpret_cast<const void *>(&SetMem32),
  reinterpret_cast<const void *>(&SetMem64),
  reinterpret_cast<const void *>(&ZeroMem),
  reinterpret_cast<const void *>(&CompareMem),
  reinterpret_cast<const void *>(&AssignGuid),
  reinterpret_cast<const void *>(&IsSameGuid),
  reinterpret_cast<const void *>(&GuidWordsEqual),
  reinterpret_cast<const void *>(&WriteDebugText),
  reinterpret_cast<const void *>(&ReportAssertion),
  reinterpret_cast<const void *>(&DebugLevelOn),
  reinterpret_cast<const void *>(&DebugMessagesOn),
  reinterpret_cast<const void *>(&DebugAssertsOn),
  reinterpret_cast<const void *>(&DebugCodeOn),
  reinterpret_cast<const void *>(&ReadMmio8),
  reinterpret_cast<const void *>(&ReadMmio16),
  reinterpret_cast<const void *>(&ReadMmio32),
  reinterpret_cast<const void *>(&ReadMmio64),
  reinterpret_cast<const void *>(&WriteMmio8),
  reinterpret_cast<const void *>(&WriteMmio16),
  reinterpret_cast<const void *>(&WriteMmio32),
  reinterpret_cast<const void *>(&WriteMmio64),
  reinterpret_cast<const void *>(&ReadPort8),
  reinterpret_cast<const void *>(&ReadPort16),
  reinterpret_cast<const void *>(&ReadPort32),
  reinterpret_cast<const void *>(&ReadPort64),
  reinterpret_cast<const void *>(&WritePort8),
  reinterpret_cast<const void *>(&WritePort16),
  reinterpret_cast<const void *>(&WritePort32),
  reinterpret_cast<const void *>(&WritePort64),
  reinterpret_cast<const void *>(&InitListHead),
  reinterpret_cast<const void *>(&AppendListEntry),
  reinterpret_cast<const void *>(&PrependListEntry),
  reinterpret_cast<const void *>(&GetFirstNode),
  reinterpret_cast<const void *>(&GetNodeAfter),
  reinterpret_cast<const void *>(&GetNodeBefore),
  reinterpret_cast<const void *>(&IsListEmpty),
  reinterpret_cast<const void *>(&IsListHead),
  reinterpret_cast<const void *>(&IsLastNode),
  reinterpret_cast<const void *>(&UnlinkListEntry),
  reinterpret_cast<const void *>(&ExchangeListNodes),
  reinterpret_cast<const void *>(&InternalBaseLibIsListValid),
  reinterpret_cast<const void *>(&MultiplyU64x32),
  reinterpret_cast<const void *>(&DivU64x32),
  reinterpret_cast<const void *>(&DivU64x32Remainder),
  reinterpret_cast<const void *>(&DivU64x64Remainder),
  reinterpret_cast<const void *>(&LShiftU64),
  reinterpret_cast<const void *>(&RShiftU64),
  reinterpret_cast<const void *>(&LShiftU64By12),
  reinterpret_cast<const void *>(&RemainderBy16),
  reinterpret_cast<const void *>(&ByteSwap16),
  reinterpret_cast<const void *>(&ByteSwap32),
  reinterpret_cast<const void *>(&ByteSwap64),
  reinterpret_cast<const void *>(&LoadUnaligned16),
  reinterpret_cast<const void *>(&StoreUnaligned16),
  reinterpret_cast<const void *>(&LoadUnaligned32),
  reinterpret_cast<const void *>(&StoreUnaligned32),
  reinterpret_cast<const void *>(&LoadUnaligned64),
  reinterpret_cast<const void *>(&StoreUnaligned64),
  reinterpret_cast<const void *>(&CpuDeadLoop),
  reinterpret_cast<const void *>(&StrLen),
  reinterpret_cast<const void *>(&StrSize),
  reinterpret_cast<const void *>(&StrnLenS),
  reinterpret_cast<const void *>(&AsciiStrLength),
  reinterpret_cast<const void *>(&AsciiStrSize),
  reinterpret_cast<const void *>(&AsciiStrnLenS),
  reinterpret_cast<const void *>(&StrCompare),
  reinterpret_cast<const void *>(&StrnCompare),
  reinterpret_cast<const void *>(&AsciiStrnCompare),
  reinterpret_cast<const void *>(&AsciiStrCompareNoCase),
  reinterpret_cast<const void *>(&StrStr),
  reinterpret_cast<const void *>(&StrCopySafe),
  reinterpret_cast<const void *>(&StrnCopySafe),
  reinterpret_cast<const void *>(&StrAppendSafe),
  reinterpret_cast<const void *>(&StrnAppendSafe),
  reinterpret_cast<const void *>(&StrToAsciiStrSafe),
  reinterpret_cast<const void *>(&HexStrToBytesSafe),
  reinterpret_cast<const void *>(&InternalSafeStringNoStrOverlap),
  reinterpret_cast<const void *>(&HexStrToUint64Safe),
  reinterpret_cast<const void *>(&DecStrToUint64Safe),
  reinterpret_cast<const void *>(&HexStrToUint64),
  reinterpret_cast<const void *>(&DecStrToUint64),
  reinterpret_cast<const void *>(&ParseGuidStrSafe),
  reinterpret_cast<const void *>(&Ipv6TextToAddressSafe),
  reinterpret_cast<const void *>(&Ipv4TextToAddressSafe),
  reinterpret_cast<const void *>(&InternalIsHexDigit),
  reinterpret_cast<const void *>(&InternalHexCharToValue),
  reinterpret_cast<const void *>(&UefiBootServicesTableLibConstructor),
  reinterpret_cast<const void *>(&UefiRuntimeServicesTableLibConstructor),
  reinterpret_cast<const void *>(&AllocateBootServicesBuffer),
  reinterpret_cast<const void *>(&AllocateBuffer),
  reinterpret_cast<const void *>(&AllocateZeroedBuffer),
  reinterpret_cast<const void *>(&AllocateBufferCopy),
  reinterpret_cast<const void *>(&ResizeBuffer),
  reinterpret_cast<const void *>(&FreeBuffer),
  reinterpret_cast<const void *>(&ConsolePrint),
  reinterpret_cast<const void *>(&CatPrintToNewString),
  reinterpret_cast<const void *>(&ReadVariableAllocated),
  reinterpret_cast<const void *>(&FindSystemConfigurationTable),
  reinterpret_cast<const void *>(&GetFvFileNodeGuid),
  reinterpret_cast<const void *>(&PeCoffFindCodeViewName),
  reinterpret_cast<const void *>(&CloseFileHandle),
  reinterpret_cast<const void *>(&DeleteFileHandle),
  reinterpret_cast<const void *>(&FlushFileHandle),
  reinterpret_cast<const void *>(&ReadFileHandle),
  reinterpret_cast<const void *>(&WriteFileHandle),
  reinterpret_cast<const void *>(&GetFileHandlePosition),
  reinterpret_cast<const void *>(&SetFileHandlePosition),
  reinterpret_cast<const void *>(&SetFileHandleInfo),
  reinterpret_cast<const void *>(&GetFileHandleInfo),
  reinterpret_cast<const void *>(&GetFileHandleSize),
  reinterpret_cast<const void *>(&IsFileHandleDirectory),
  reinterpret_cast<const void *>(&FindFirstDirectoryEntry),
  reinterpret_cast<const void *>(&FindNextDirectoryEntry),
  reinterpret_cast<const void *>(&PrependGrowString),
  reinterpret_cast<const void *>(&TrimLastPathElement),
  reinterpret_cast<const void *>(&NormalizePathText),
  reinterpret_cast<const void *>(&FormatIntoBuffer),
  reinterpret_cast<const void *>(&FormatAsciiStr),
  reinterpret_cast<const void *>(&FormatAsciiStrVa),
  reinterpret_cast<const void *>(&FormatWideStrVa),
  reinterpret_cast<const void *>(&FormatWideStr),
  reinterpret_cast<const void *>(&CountWideFormatChars),
  reinterpret_cast<const void *>(&FormatSmallField),
  reinterpret_cast<const void *>(&ValueToDigitsReversed),
  reinterpret_cast<const void *>(&FillOutputChars),
  reinterpret_cast<const void *>(&SignedToDecStrSafe),
};

}  // namespace

// Read through a pointer the optimiser must keep, so every entry stays referenced.
extern "C" const void *const *volatile gLinkCheckRoutines = mRoutines;

extern "C" UINTN _ModuleEntryPoint(VOID *ImageHandle, VOID *SystemTable) {
  UINTN Sum = 0;
  for (UINTN Index = 0; Index < ARRAY_SIZE(mRoutines); Index++) {
    Sum += reinterpret_cast<UINTN>(gLinkCheckRoutines[Index]);
  }
  return Sum == 0 ? EFI_LOAD_ERROR : EFI_UNSUPPORTED;
}
