// Hand-built HII packages for the tests: a byte builder, string packages around hand-written
// blocks, package lists, and a registration from a buffer of exactly the list's size (so that
// AddressSanitizer catches any read past it).
#pragma once

#include <Uefi.h>
#include <Uefi/UefiHii.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Hii.h"

struct BYTES {
  std::vector<UINT8> Data;

  BYTES &U8(UINT8 Value) {
    Data.push_back(Value);
    return *this;
  }
  BYTES &U16(UINT16 Value) { return U8(static_cast<UINT8>(Value)).U8(static_cast<UINT8>(Value >> 8)); }
  BYTES &U32(UINT32 Value) { return U16(static_cast<UINT16>(Value)).U16(static_cast<UINT16>(Value >> 16)); }
  BYTES &Raw(std::initializer_list<UINT8> Values) {
    Data.insert(Data.end(), Values.begin(), Values.end());
    return *this;
  }
  BYTES &Append(const BYTES &Other) {
    Data.insert(Data.end(), Other.Data.begin(), Other.Data.end());
    return *this;
  }
  // UCS-2 text with its terminator.
  BYTES &Text(const std::u16string &Text) {
    for (CHAR16 Char : Text) {
      U16(Char);
    }
    return U16(0);
  }
  BYTES &Ascii(const std::string &Text) {
    Data.insert(Data.end(), Text.begin(), Text.end());
    return U8(0);
  }
  BYTES &Guid(const EFI_GUID &Guid) {
    const auto *P = reinterpret_cast<const UINT8 *>(&Guid);
    Data.insert(Data.end(), P, P + sizeof(EFI_GUID));
    return *this;
  }
  UINTN Size() const { return Data.size(); }
};

inline constexpr CHAR16 kTestScsuWindows[16] = {0x0000, 0x0080, 0x0100, 0x0300, 0x2000, 0x2080, 0x2100, 0x3000,
                                                0x0080, 0x00C0, 0x0400, 0x0600, 0x0900, 0x3040, 0x30A0, 0xFF00};

// A package of Type around Body.
inline BYTES Package(UINT8 Type, const BYTES &Body) {
  BYTES Out;
  Out.U32(static_cast<UINT32>(Body.Size() + 4) | (static_cast<UINT32>(Type) << 24));
  return Out.Append(Body);
}

// A string package in Language whose blocks are Blocks (END included by the caller).
inline BYTES StringPackage(const std::string &Language, const BYTES &Blocks,
                           const CHAR16 (&Windows)[16] = kTestScsuWindows, EFI_STRING_ID LanguageName = 1) {
  const UINT32 HdrSize = static_cast<UINT32>(offsetof(EFI_HII_STRING_PACKAGE_HDR, Language) + Language.size() + 1);
  BYTES Body;
  Body.U32(HdrSize).U32(HdrSize);
  for (CHAR16 Window : Windows) {
    Body.U16(Window);
  }
  Body.U16(LanguageName).Ascii(Language).Append(Blocks);
  return Package(EFI_HII_PACKAGE_STRINGS, Body);
}

// A string package of UCS-2 blocks, one per text, ids from 1.
inline BYTES SimpleStrings(const std::string &Language, const std::vector<std::u16string> &Texts) {
  BYTES Blocks;
  for (const std::u16string &Text : Texts) {
    Blocks.U8(EFI_HII_SIBT_STRING_UCS2).Text(Text);
  }
  return StringPackage(Language, Blocks.U8(EFI_HII_SIBT_END));
}

inline BYTES PackageList(const EFI_GUID &Guid, const std::vector<BYTES> &Packages) {
  BYTES Body;
  for (const BYTES &Each : Packages) {
    Body.Append(Each);
  }
  BYTES Out;
  Out.Guid(Guid).U32(static_cast<UINT32>(20 + Body.Size() + 4)).Append(Body);
  return Out.U32(4 | (static_cast<UINT32>(EFI_HII_PACKAGE_END) << 24));
}

// Registers List from a heap buffer of exactly its size.
inline EFI_STATUS Register(const BYTES &List, EFI_HII_HANDLE *Handle, EFI_HANDLE DriverHandle = nullptr) {
  std::unique_ptr<UINT8[]> Exact(new UINT8[List.Size()]);
  std::memcpy(Exact.get(), List.Data.data(), List.Size());
  return PlatformHiiDatabase()->NewPackageList(
      PlatformHiiDatabase(), reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(Exact.get()), DriverHandle, Handle);
}

// GetString into a std::u16string, through the size probe.
inline EFI_STATUS GetText(EFI_HII_HANDLE Handle, const char *Language, EFI_STRING_ID Id, std::u16string *Text,
                          EFI_FONT_INFO **Font = nullptr) {
  EFI_HII_STRING_PROTOCOL *Strings = PlatformHiiString();
  UINTN Size = 0;
  EFI_STATUS Status = Strings->GetString(Strings, Language, Handle, Id, nullptr, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return Status;
  }
  std::vector<CHAR16> Buffer(Size / sizeof(CHAR16));
  Status = Strings->GetString(Strings, Language, Handle, Id, Buffer.data(), &Size, Font);
  if (!EFI_ERROR(Status)) {
    *Text = Buffer.data();
  }
  return Status;
}
