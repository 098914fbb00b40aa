// The HOB list of the earlier boot phase, found once among the configuration tables.
#include <Guid/HobList.h>
#include <Library/DebugLib.h>
#include <Library/HobLib.h>
#include <Library/UefiLib.h>

namespace {
VOID *mHobList = nullptr;
}  // namespace

VOID *FetchHobList() {
  if (mHobList == nullptr && EFI_ERROR(FindSystemConfigurationTable(&gEfiHobListGuid, &mHobList))) {
    DEBUG((DEBUG_ERROR, "%a: the firmware publishes no HOB list\n", gEfiCallerBaseName));
    mHobList = nullptr;
  }
  return mHobList;
}
