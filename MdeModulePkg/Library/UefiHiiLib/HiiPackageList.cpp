// Registering built-in packages with the HII database as one package list, and removing it.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiHiiServicesLib.h>

namespace {

// A built-in package: its 32-bit length counts these 4 bytes, the package bytes follow.
constexpr UINTN kBuiltInPrefixSize = sizeof(UINT32);

// The length is read unaligned because a built-in package is a plain byte array with no promised
// alignment.
UINT32 BuiltInLength(const VOID *Package) { return LoadUnaligned32(static_cast<const UINT32 *>(Package)); }

}  // namespace

// Walks the arguments twice, first to add up sizes and then to copy, so that one allocation holds
// the whole list. The arguments must end with a null pointer, as nothing else stops either walk.
EFI_HII_HANDLE HiiRegisterPackageList(const EFI_GUID *PackageListGuid, EFI_HANDLE DeviceHandle, ...) {
  ASSERT_EXPANDED(PackageListGuid != NULL_POINTER);
  if (PackageListGuid == nullptr) {
    return nullptr;
  }

  UINTN PackagesSize = 0;
  VA_LIST Args;
  VA_START(Args, DeviceHandle);
  for (const VOID *Package = VA_ARG(Args, const VOID *); Package != nullptr; Package = VA_ARG(Args, const VOID *)) {
    PackagesSize += BuiltInLength(Package) - kBuiltInPrefixSize;
  }
  VA_END(Args);
  // Covers both no packages and packages without content.
  if (PackagesSize == 0) {
    return nullptr;
  }

  // List header, packages, end package: with a 20-byte list header, 4-byte package headers and
  // packages of 100 and 50 bytes this is 20 + 150 + 4 = 174.
  const UINTN ListSize = sizeof(EFI_HII_PACKAGE_LIST_HEADER) + PackagesSize + sizeof(EFI_HII_PACKAGE_HEADER);
  UINT8 *List = static_cast<UINT8 *>(AllocateZeroedBuffer(ListSize));
  if (List == nullptr) {
    return nullptr;
  }
  auto *Header = reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(List);
  AssignGuid(&Header->PackageListGuid, PackageListGuid);
  Header->PackageLength = static_cast<UINT32>(ListSize);
  UINT8 *Next = List + sizeof(EFI_HII_PACKAGE_LIST_HEADER);
  // The argument list was used up by the first walk and has to be started anew.
  VA_START(Args, DeviceHandle);
  for (const VOID *Package = VA_ARG(Args, const VOID *); Package != nullptr; Package = VA_ARG(Args, const VOID *)) {
    const UINTN Size = BuiltInLength(Package) - kBuiltInPrefixSize;
    CopyMem(Next, static_cast<const UINT8 *>(Package) + kBuiltInPrefixSize, Size);
    Next += Size;
  }
  VA_END(Args);
  // Both walks read the same lengths, so Next now stands exactly one package header before the end
  // of the buffer.
  auto *End = reinterpret_cast<EFI_HII_PACKAGE_HEADER *>(Next);
  End->Length = sizeof(EFI_HII_PACKAGE_HEADER);
  End->Type = EFI_HII_PACKAGE_END;

  // The database keeps its own copy.
  EFI_HII_HANDLE HiiHandle = nullptr;
  EFI_STATUS Status = gHiiDatabaseService->NewPackageList(gHiiDatabaseService, Header, DeviceHandle, &HiiHandle);
  FreeBuffer(List);
  return EFI_ERROR(Status) ? nullptr : HiiHandle;
}

// Takes a handle that HiiRegisterPackageList returned; the caller must not use it afterwards.
VOID HiiUnregisterPackageList(EFI_HII_HANDLE HiiHandle) {
  ASSERT_EXPANDED(HiiHandle != NULL_POINTER);
  if (HiiHandle == nullptr) {
    return;
  }
  EFI_STATUS Status = gHiiDatabaseService->RemovePackageList(gHiiDatabaseService, HiiHandle);
  ASSERT_EFI_ERROR(Status);
}
