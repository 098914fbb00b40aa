// The list of mappings: map names and the devices they stand for, with each mapping's
// current directory.
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PoolBuffer.h>
#include <Library/ShellLib.h>
#include <Library/UefiLib.h>

#include "ShellCommandLibInternal.h"

// Keeps the mappings as heap records on one linked list, in the order they were added. Adding
// copies the name and device path, so each record owns its buffers until deletion frees them with
// it. Lookup compares names through the library's chosen collation, and adding can also extend the
// shell's "path" variable.
LIST_LINK gMapList = INITIALIZE_LIST_HEAD_VARIABLE(gMapList);
// Borrowed pointer to a record on gMapList, or NULL; the list owns the record.
MAP_LIST_RECORD *gCurrentMapping = nullptr;

namespace {

MAP_LIST_RECORD *RecordOf(LIST_LINK *Link) { return BASE_CR(Link, MAP_LIST_RECORD, Link); }

// "path" with the mapping's tool, boot and root directories appended.
[[nodiscard]] EFI_STATUS AppendToSearchPath(const CHAR16 *Name) {
  if (gShellProtocol == nullptr) {
    return EFI_NOT_READY;
  }
  const CHAR16 *Old = gShellProtocol->GetEnv(u"path");
  const BOOLEAN HadPath = Old != nullptr && Old[0] != 0;
  // With "path" at "old" and Name "FS0:", this gives "old;FS0:\efi\tools\;FS0:\efi\boot\;FS0:\";
  // an unset or empty "path" gets no leading semicolon.
  POOL_BUFFER<CHAR16> New(CatPrintToNewString(HadPath ? Old : nullptr, u"%s%s\\efi\\tools\\;%s\\efi\\boot\\;%s\\",
                                              HadPath ? u";" : u"", Name, Name, Name));
  if (New.Get() == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  return gShellProtocol->SetEnv(u"path", New.Get(), TRUE);
}

}  // namespace

EFI_STATUS AddMapping(const CHAR16 *Name, const EFI_DEVICE_PATH_PROTOCOL *DevicePath, BOOLEAN AddToPath) {
  CHECK_OR_RETURN(Name != NULL_POINTER && DevicePath != NULL_POINTER, EFI_INVALID_PARAMETER);
  POOL_BUFFER<MAP_LIST_RECORD> Record(AllocateZeroedBuffer(sizeof(MAP_LIST_RECORD)));
  POOL_BUFFER<CHAR16> MapName(CloneWideString(Name));
  POOL_BUFFER<EFI_DEVICE_PATH_PROTOCOL> Path(CloneDevicePath(DevicePath));
  if (Record.Get() == nullptr || MapName.Get() == nullptr || Path.Get() == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Record.Get()->MapName = MapName.Release();
  Record.Get()->DevicePath = Path.Release();
  AppendListEntry(&gMapList, &Record.Release()->Link);
  // The record is already linked here, so an error from the "path" update still leaves the mapping
  // in the list.
  return AddToPath ? AppendToSearchPath(Name) : EFI_SUCCESS;
}

MAP_LIST_RECORD *FindMapEntryByName(const CHAR16 *Name) {
  if (Name == nullptr || mCommandCollation == nullptr) {
    return nullptr;
  }
  // AddMapping accepts duplicate names; the one added first is found.
  for (LIST_LINK *Link = GetFirstNode(&gMapList); !IsListHead(&gMapList, Link); Link = GetNodeAfter(&gMapList, Link)) {
    if (InternalCompareNames(RecordOf(Link)->MapName, Name) == 0) {
      return RecordOf(Link);
    }
  }
  return nullptr;
}

VOID DeleteMapRecord(MAP_LIST_RECORD *Record) {
  if (Record == gCurrentMapping) {
    gCurrentMapping = nullptr;  // never left pointing at freed memory
  }
  // Link lies inside the record, so it must be unlinked before the record is freed.
  UnlinkListEntry(&Record->Link);
  VOID *const Owned[] = {Record->DevicePath, Record->MapName, Record->CurrentDirectoryPath, Record->DevicePathText};
  for (VOID *Buffer : Owned) {
    if (Buffer != nullptr) {
      FreeBuffer(Buffer);
    }
  }
  FreeBuffer(Record);
}

VOID FreeMapList() {
  while (!IsListEmpty(&gMapList)) {
    // Takes the head afresh each pass, since the deleted record held the link.
    DeleteMapRecord(RecordOf(GetFirstNode(&gMapList)));
  }
}
