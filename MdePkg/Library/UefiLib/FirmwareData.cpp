// Whole-variable reads, configuration-table lookup and firmware-volume file nodes.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PoolBuffer.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

namespace {

// The media node of a file in a firmware volume (PI 1.8, volume 2): header, then the GUID.
constexpr UINT8 kMediaPiwgFwFileSubType = 0x06;

// Two zero bytes behind the data, so a text variable can be read as a terminated string.
constexpr UINTN kVariableTerminatorSize = sizeof(CHAR16);

}  // namespace

EFI_STATUS ReadVariableAllocated(const CHAR16 *Name, const EFI_GUID *Guid, VOID **Value, UINTN *Size) {
  ASSERT_EXPANDED(Name != NULL_POINTER && Guid != NULL_POINTER && Value != NULL_POINTER);
  if (Size != nullptr) {
    *Size = 0;
  }
  if (Name == nullptr || Guid == nullptr || Value == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Value = nullptr;

  UINTN DataSize = 0;
  EFI_STATUS Status = gRT->GetVariable(Name, Guid, nullptr, &DataSize, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return Status;
  }
  // The size comes from the variable store: too large to hold is a plain failure.
  if (DataSize > MAX_UINTN - kVariableTerminatorSize) {
    return EFI_OUT_OF_RESOURCES;
  }
  POOL_BUFFER<VOID> Buffer(AllocateZeroedBuffer(DataSize + kVariableTerminatorSize));
  if (Buffer.Get() == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Offered only DataSize bytes, the firmware cannot overwrite the terminator.
  Status = gRT->GetVariable(Name, Guid, nullptr, &DataSize, Buffer.Get());
  // Also on failure: a variable that grew between the two calls says here how large it is now.
  if (Size != nullptr) {
    *Size = DataSize;
  }
  RETURN_IF_ERROR(Status);
  *Value = Buffer.Release();
  return Status;
}

EFI_STATUS FindSystemConfigurationTable(const EFI_GUID *TableGuid, VOID **Table) {
  ASSERT_EXPANDED(TableGuid != NULL_POINTER);
  ASSERT_EXPANDED(Table != NULL_POINTER);
  if (Table == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Table = nullptr;
  if (TableGuid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  for (UINTN Index = 0; Index < gST->NumberOfTableEntries; Index++) {
    const EFI_CONFIGURATION_TABLE &Entry = gST->ConfigurationTable[Index];
    if (IsSameGuid(TableGuid, &Entry.VendorGuid)) {
      *Table = Entry.VendorTable;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

const EFI_GUID *GetFvFileNodeGuid(const EFI_DEVICE_PATH_PROTOCOL *FvDevicePathNode) {
  ASSERT_EXPANDED(FvDevicePathNode != NULL_POINTER);
  if (FvDevicePathNode == nullptr || FvDevicePathNode->Type != MEDIA_DEVICE_PATH ||
      FvDevicePathNode->SubType != kMediaPiwgFwFileSubType) {
    return nullptr;
  }
  return reinterpret_cast<const EFI_GUID *>(FvDevicePathNode + 1);
}
