// Fetching a string of a registered package list in the best language, and the list's
// languages.
#include <Library/BaseLib.h>
#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PoolBuffer.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiLib.h>

namespace {

// PlatformLang is written by anyone who can set a variable, so its value is taken only as
// a short language tag: at most this many bytes with its terminator.
constexpr UINTN kMaxPlatformLangSize = 64;

BOOLEAN IsTagChar(CHAR8 Char) {
  return (Char >= 'a' && Char <= 'z') || (Char >= 'A' && Char <= 'Z') || (Char >= '0' && Char <= '9') ||
         Char == '-';
}

// The PlatformLang value when it is a terminated tag of letters, digits and '-' that starts
// with a letter; otherwise (or without the variable) NULL.
CHAR8 *ReadPlatformLang() {
  VOID *Value = nullptr;
  UINTN Size = 0;
  if (EFI_ERROR(ReadVariableAllocated(u"PlatformLang", &gEfiGlobalVariableGuid, &Value, &Size))) {
    return nullptr;
  }
  POOL_BUFFER<CHAR8> Tag(Value);
  const CHAR8 *Text = Tag.Get();
  const UINTN Length = AsciiStrnLenS(Text, MIN(Size, kMaxPlatformLangSize));
  BOOLEAN Sane = Length > 0 && Length < Size && Length < kMaxPlatformLangSize && Text[0] != '-';
  for (UINTN Index = 0; Sane && Index < Length; Index++) {
    Sane = IsTagChar(Text[Index]);
  }
  return Sane ? Tag.Release() : nullptr;
}

// The string in exactly Language, in a new buffer.
CHAR16 *FetchInLanguage(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId, const CHAR8 *Language) {
  CHAR16 Probe = 0;
  UINTN Size = 0;
  EFI_STATUS Status =
      gHiiStringService->GetString(gHiiStringService, Language, HiiHandle, StringId, &Probe, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return nullptr;
  }
  POOL_BUFFER<CHAR16> String(AllocateZeroedBuffer(Size));
  if (String.Get() == nullptr) {
    return nullptr;
  }
  Status = gHiiStringService->GetString(gHiiStringService, Language, HiiHandle, StringId, String.Get(), &Size, nullptr);
  return EFI_ERROR(Status) ? nullptr : String.Release();
}

}  // namespace

CHAR8 *HiiFetchSupportedLanguages(EFI_HII_HANDLE HiiHandle) {
  ASSERT_EXPANDED(HiiHandle != NULL_POINTER);
  if (HiiHandle == nullptr) {
    return nullptr;
  }
  CHAR8 Probe = 0;
  UINTN Size = 0;
  EFI_STATUS Status = gHiiStringService->GetLanguages(gHiiStringService, HiiHandle, &Probe, &Size);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return nullptr;
  }
  POOL_BUFFER<CHAR8> Languages(AllocateZeroedBuffer(Size));
  if (Languages.Get() == nullptr) {
    return nullptr;
  }
  Status = gHiiStringService->GetLanguages(gHiiStringService, HiiHandle, Languages.Get(), &Size);
  return EFI_ERROR(Status) ? nullptr : Languages.Release();
}

CHAR16 *HiiFetchString(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId, const CHAR8 *Language) {
  ASSERT_EXPANDED(HiiHandle != NULL_POINTER);
  ASSERT(StringId != 0);
  if (HiiHandle == nullptr || StringId == 0) {
    return nullptr;
  }
  POOL_BUFFER<CHAR8> Supported(HiiFetchSupportedLanguages(HiiHandle));
  if (Supported.Get() == nullptr) {
    return nullptr;
  }
  // The list itself is the last candidate: its first language is the final fallback.
  POOL_BUFFER<CHAR8> PlatformLang(ReadPlatformLang());
  POOL_BUFFER<CHAR8> Best(SelectBestLanguage(Supported.Get(), FALSE, Language != nullptr ? Language : "",
                                             PlatformLang.Get() != nullptr ? PlatformLang.Get() : "",
                                             Supported.Get(), NULL_POINTER));
  return Best.Get() != nullptr ? FetchInLanguage(HiiHandle, StringId, Best.Get()) : nullptr;
}
