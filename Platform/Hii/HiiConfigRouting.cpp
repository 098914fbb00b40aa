// The HII configuration routing protocol of the emulated platform: present, so that images
// which look it up at start find it, but without routing yet.  Every member answers
// EFI_UNSUPPORTED and hands back no result; Progress, where asked for, points at the start of
// the text, since nothing of it was taken.
#include <Protocol/HiiConfigRouting.h>

#include "Hii.h"

namespace {

template <typename TEXT> void NothingTaken(EFI_STRING *Progress, TEXT *Text) {
  if (Progress != nullptr) {
    *Progress = const_cast<EFI_STRING>(Text);
  }
}

void NoResult(EFI_STRING *Results) {
  if (Results != nullptr) {
    *Results = nullptr;
  }
}

EFI_STATUS EFIAPI ExtractConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, const CHAR16 *Request,
                                EFI_STRING *Progress, EFI_STRING *Results) {
  NothingTaken(Progress, Request);
  NoResult(Results);
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI ExportConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, EFI_STRING *Results) {
  NoResult(Results);
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI RouteConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, const CHAR16 *Configuration,
                              EFI_STRING *Progress) {
  NothingTaken(Progress, Configuration);
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI BlockToConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, const CHAR16 *ConfigRequest,
                                const UINT8 *Block, UINTN BlockSize, EFI_STRING *Config, EFI_STRING *Progress) {
  NothingTaken(Progress, ConfigRequest);
  NoResult(Config);
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI ConfigToBlock(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, const CHAR16 *ConfigResp, UINT8 *Block,
                                UINTN *BlockSize, EFI_STRING *Progress) {
  NothingTaken(Progress, ConfigResp);
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI GetAltConfig(const EFI_HII_CONFIG_ROUTING_PROTOCOL *This, const CHAR16 *ConfigResp,
                               const EFI_GUID *Guid, const CHAR16 *Name, const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                               const UINT16 *AltCfgId, EFI_STRING *AltCfgResp) {
  NoResult(AltCfgResp);
  return EFI_UNSUPPORTED;
}

EFI_HII_CONFIG_ROUTING_PROTOCOL mConfigRouting = {ExtractConfig, ExportConfig,  RouteConfig,
                                                  BlockToConfig, ConfigToBlock, GetAltConfig};

}  // namespace

EFI_HII_CONFIG_ROUTING_PROTOCOL *PlatformHiiConfigRouting() { return &mConfigRouting; }
