// The HII configuration routing protocol (UEFI 2.10, 35.4): configuration strings carried to
// and from the configuration access protocol that sits on the device path their PATH names,
// and converted between buffer stores and OFFSET/WIDTH/VALUE text.
//
// Progress always says where parsing stopped: the terminator on success; on a syntax fault the
// '&' that begins the element (or header) at fault; for a request that reaches no driver, or
// that its driver refuses, the start of that request's section (or the place the driver named
// inside it).
#include <Protocol/HiiConfigAccess.h>
#include <Protocol/HiiConfigRouting.h>

#include <cstring>

#include "ConfigString.h"
#include "Hii.h"
#include "Platform/Core/Handle.h"
#include "Platform/Core/PlatformLib.h"
#include "Platform/Core/SystemTable.h"

namespace {

CONFIG_TEXT TextOf(const CHAR16 *String) { return CONFIG_TEXT(String); }

EFI_STRING At(const CHAR16 *String, size_t Index) { return const_cast<EFI_STRING>(String + Index); }

// A pool copy that the caller frees with FreePool.
EFI_STATUS NewPoolString(std::u16string_view Text, EFI_STRING *Out) {
  VOID *Buffer = nullptr;
  const UINTN Size = (Text.size() + 1) * sizeof(CHAR16);
  if (EFI_ERROR(PlatformBootServices()->AllocatePool(EfiBootServicesData, Size, &Buffer))) {
    return EFI_OUT_OF_RESOURCES;
  }
  std::memcpy(Buffer, Text.data(), Text.size() * sizeof(CHAR16));
  static_cast<CHAR16 *>(Buffer)[Text.size()] = 0;
  *Out = static_cast<EFI_STRING>(Buffer);
  return EFI_SUCCESS;
}

// The configuration access on exactly the device path Path (a well-formed path that ends where
// the header's bytes end), or NULL.
EFI_HII_CONFIG_ACCESS_PROTOCOL *AccessOnPath(const std::vector<UINT8> &Path) {
  if (HiiDevicePathSizeWithin(Path.data(), Path.size()) != Path.size()) {
    return nullptr;
  }
  std::vector<UINT8> Copy = Path;  // LocateDevicePath moves the pointer it is given
  auto *Remaining = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Copy.data());
  EFI_HANDLE Handle = nullptr;
  EFI_BOOT_SERVICES *BootServices = PlatformBootServices();
  if (EFI_ERROR(BootServices->LocateDevicePath(&gEfiHiiConfigAccessProtocolGuid, &Remaining, &Handle)) ||
      Remaining->Type != END_DEVICE_PATH_TYPE) {
    return nullptr;
  }
  VOID *Access = nullptr;
  if (EFI_ERROR(BootServices->HandleProtocol(Handle, &gEfiHiiConfigAccessProtocolGuid, &Access))) {
    return nullptr;
  }
  return static_cast<EFI_HII_CONFIG_ACCESS_PROTOCOL *>(Access);
}

// Carries each section of a multi-header string to its driver.  Extract gathers the results,
// '&'-joined; Route only delivers.
EFI_STATUS RouteSections(const CHAR16 *Text, EFI_STRING *Progress, std::u16string *Results) {
  const CONFIG_TEXT All = TextOf(Text);
  if (!ConfigTextAt(All, 0, u"GUID=")) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_BOOT_SERVICES *BootServices = PlatformBootServices();
  for (const auto &[Begin, End] : SplitConfigSections(All)) {
    CONFIG_HEADER Header;
    size_t ErrorAt;
    const CONFIG_TEXT Section = All.substr(0, End);
    if (!ParseConfigHeader(Section, Begin, &Header, &ErrorAt)) {
      *Progress = At(Text, ErrorAt);
      return EFI_INVALID_PARAMETER;
    }
    *Progress = At(Text, Begin);
    EFI_HII_CONFIG_ACCESS_PROTOCOL *Access = AccessOnPath(Header.Path);
    if (Access == nullptr) {
      return EFI_NOT_FOUND;
    }
    const std::u16string Single(All.substr(Begin, End - Begin));
    EFI_STRING DriverProgress = nullptr;
    EFI_STRING DriverResults = nullptr;
    const EFI_STATUS Status = Results != nullptr
                                  ? Access->ExtractConfig(Access, Single.c_str(), &DriverProgress, &DriverResults)
                                  : Access->RouteConfig(Access, Single.c_str(), &DriverProgress);
    if (DriverResults != nullptr) {
      if (!EFI_ERROR(Status)) {
        if (!Results->empty()) {
          Results->push_back(u'&');
        }
        Results->append(DriverResults);
      }
      BootServices->FreePool(DriverResults);
    }
    if (EFI_ERROR(Status)) {
      // The driver's Progress points into our copy; it says where in the caller's text it stopped.
      const CHAR16 *Copy = Single.c_str();
      if (DriverProgress >= Copy && DriverProgress <= Copy + Single.size()) {
        *Progress = At(Text, Begin + static_cast<size_t>(DriverProgress - Copy));
      }
      return Status;
    }
  }
  *Progress = At(Text, All.size());
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ExtractConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, const CHAR16 *Request,
                                EFI_STRING *Progress, EFI_STRING *Results) {
  if (Progress == nullptr || Results == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Results = nullptr;
  *Progress = const_cast<EFI_STRING>(Request);
  if (Request == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::u16string Out;
  const EFI_STATUS Status = RouteSections(Request, Progress, &Out);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  return NewPoolString(Out, Results);
}

EFI_STATUS EFIAPI RouteConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, const CHAR16 *Configuration,
                              EFI_STRING *Progress) {
  if (Progress == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Progress = const_cast<EFI_STRING>(Configuration);
  if (Configuration == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  return RouteSections(Configuration, Progress, nullptr);
}

// Every setting of every driver that offers configuration access, one driver after another.
EFI_STATUS EFIAPI ExportConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, EFI_STRING *Results) {
  if (Results == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Results = nullptr;
  EFI_BOOT_SERVICES *BootServices = PlatformBootServices();
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  std::u16string Out;
  if (!EFI_ERROR(BootServices->LocateHandleBuffer(ByProtocol, &gEfiHiiConfigAccessProtocolGuid, nullptr, &Count,
                                                  &Handles))) {
    for (UINTN Index = 0; Index < Count; Index++) {
      VOID *Interface = nullptr;
      if (EFI_ERROR(BootServices->HandleProtocol(Handles[Index], &gEfiHiiConfigAccessProtocolGuid, &Interface))) {
        continue;
      }
      auto *Access = static_cast<EFI_HII_CONFIG_ACCESS_PROTOCOL *>(Interface);
      EFI_STRING DriverProgress = nullptr;
      EFI_STRING DriverResults = nullptr;
      const EFI_STATUS Status = Access->ExtractConfig(Access, nullptr, &DriverProgress, &DriverResults);
      if (DriverResults == nullptr) {
        continue;
      }
      if (!EFI_ERROR(Status) && DriverResults[0] != 0) {
        if (!Out.empty()) {
          Out.push_back(u'&');
        }
        Out += DriverResults;
      }
      BootServices->FreePool(DriverResults);
    }
    BootServices->FreePool(Handles);
  }
  return NewPoolString(Out, Results);
}

EFI_STATUS EFIAPI BlockToConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, const CHAR16 *ConfigRequest,
                                const UINT8 *Block, UINTN BlockSize, EFI_STRING *Config, EFI_STRING *Progress) {
  if (Progress == nullptr || Config == nullptr || ConfigRequest == nullptr) {
    if (Progress != nullptr) {
      *Progress = const_cast<EFI_STRING>(ConfigRequest);
    }
    return EFI_INVALID_PARAMETER;
  }
  *Config = nullptr;
  *Progress = const_cast<EFI_STRING>(ConfigRequest);
  if (Block == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const CONFIG_TEXT Text = TextOf(ConfigRequest);
  CONFIG_HEADER Header;
  size_t Index;
  if (!ParseConfigHeader(Text, 0, &Header, &Index)) {
    *Progress = At(ConfigRequest, Index);
    return EFI_INVALID_PARAMETER;
  }
  std::u16string Out(Text.substr(0, Header.End));
  Index = Header.End;
  while (Index < Text.size()) {
    CONFIG_ELEMENT Element;
    *Progress = At(ConfigRequest, Index);
    if (!ParseConfigElement(Text, Index, false, &Element)) {
      return EFI_INVALID_PARAMETER;
    }
    if (Element.Offset > BlockSize || Element.Width > BlockSize - Element.Offset) {
      return EFI_DEVICE_ERROR;
    }
    Out += Text.substr(Index, Element.End - Index);
    Out += u"&VALUE=";
    AppendConfigHex(&Out, Block + Element.Offset, Element.Width, true);
    Index = Element.End;
  }
  *Progress = At(ConfigRequest, Text.size());
  return NewPoolString(Out, Config);
}

// On success *BlockSize is the index of the highest byte written (0 when none was).  A
// response is taken up to its end or up to the next header ("&GUID=", where its alternative
// configurations begin); it is checked whole before a byte of Block changes.
EFI_STATUS EFIAPI ConfigToBlock(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, const CHAR16 *ConfigResp, UINT8 *Block,
                                UINTN *BlockSize, EFI_STRING *Progress) {
  if (Progress == nullptr || ConfigResp == nullptr || BlockSize == nullptr ||
      (Block == nullptr && *BlockSize != 0)) {
    if (Progress != nullptr) {
      *Progress = const_cast<EFI_STRING>(ConfigResp);
    }
    return EFI_INVALID_PARAMETER;
  }
  *Progress = const_cast<EFI_STRING>(ConfigResp);
  const CONFIG_TEXT Text = TextOf(ConfigResp);
  CONFIG_HEADER Header;
  size_t Index;
  if (!ParseConfigHeader(Text, 0, &Header, &Index)) {
    *Progress = At(ConfigResp, Index);
    return EFI_INVALID_PARAMETER;
  }
  std::vector<CONFIG_ELEMENT> Elements;
  UINTN Needed = 0;
  Index = Header.End;
  while (Index < Text.size() && !ConfigTextAt(Text, Index, u"&GUID=")) {
    CONFIG_ELEMENT Element;
    if (!ParseConfigElement(Text, Index, true, &Element)) {
      *Progress = At(ConfigResp, Index);
      return EFI_INVALID_PARAMETER;
    }
    Needed = std::max<UINTN>(Needed, Element.Offset + Element.Width);
    Index = Element.End;
    Elements.push_back(std::move(Element));
  }
  if (Needed > *BlockSize) {
    *BlockSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  for (const CONFIG_ELEMENT &Element : Elements) {
    std::memset(Block + Element.Offset, 0, Element.Width);
    std::memcpy(Block + Element.Offset, Element.Value.data(), std::min<UINTN>(Element.Value.size(), Element.Width));
  }
  *BlockSize = Needed == 0 ? 0 : Needed - 1;
  *Progress = At(ConfigResp, Index);
  return EFI_SUCCESS;
}

// The section of a response whose header matches every routing value given (NULL matches
// any) and that is the alternative AltCfgId (NULL: the current values, without ALTCFG);
// returned as a response of its own, header and elements.
EFI_STATUS EFIAPI GetAltConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, const CHAR16 *ConfigResp,
                               const EFI_GUID *Guid, const CHAR16 *Name, const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                               const UINT16 *AltCfgId, EFI_STRING *AltCfgResp) {
  if (AltCfgResp == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *AltCfgResp = nullptr;
  if (ConfigResp == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const CONFIG_TEXT Text = TextOf(ConfigResp);
  if (!ConfigTextAt(Text, 0, u"GUID=")) {
    return EFI_INVALID_PARAMETER;
  }
  // The caller's path is the firmware's to trust, as LocateDevicePath trusts it.
  const UINTN PathSize = DevicePath != nullptr ? PlatformDevicePathSize(DevicePath) : 0;
  for (const auto &[Begin, End] : SplitConfigSections(Text)) {
    CONFIG_HEADER Header;
    size_t ErrorAt;
    const CONFIG_TEXT Section = Text.substr(0, End);
    if (!ParseConfigHeader(Section, Begin, &Header, &ErrorAt)) {
      return EFI_INVALID_PARAMETER;
    }
    if ((Guid != nullptr && !PlatformSameGuid(Guid, &Header.Guid)) || (Name != nullptr && Header.Name != Name) ||
        (DevicePath != nullptr &&
         (Header.Path.size() != PathSize || std::memcmp(Header.Path.data(), DevicePath, PathSize) != 0))) {
      continue;
    }
    size_t Body = Header.End;
    const bool IsAlternative = ConfigTextAt(Section, Body, u"&ALTCFG=");
    if (IsAlternative) {
      const CONFIG_TEXT Id = Section.substr(Body + 8, 4);
      if (AltCfgId == nullptr || Id.size() != 4) {
        continue;
      }
      char16_t Wanted[5];
      for (int Digit = 0; Digit < 4; Digit++) {
        Wanted[Digit] = u"0123456789abcdef"[(*AltCfgId >> (12 - 4 * Digit)) & 0xF];
      }
      bool Same = true;
      for (int Digit = 0; Digit < 4; Digit++) {
        Same = Same && (Id[Digit] | 0x20) == Wanted[Digit];
      }
      if (!Same) {
        continue;
      }
      Body += 12;
    } else if (AltCfgId != nullptr) {
      continue;
    }
    std::u16string Out(Section.substr(Begin, Header.End - Begin));
    Out += Section.substr(Body);
    return NewPoolString(Out, AltCfgResp);
  }
  return EFI_NOT_FOUND;
}

EFI_HII_CONFIG_ROUTING_PROTOCOL mConfigRouting = {ExtractConfig, ExportConfig,  RouteConfig,
                                                  BlockToConfig, ConfigToBlock, GetAltConfig};

}  // namespace

EFI_HII_CONFIG_ROUTING_PROTOCOL *PlatformHiiConfigRouting() { return &mConfigRouting; }
