// Norvik started in the test's own platform, as firmware starts it: its image and DXE
// database in a firmware volume made by FvGen, the earlier phase's data in the HOB list.
// Databases come from PcdDbGen sources or are built byte by byte by the test.
#pragma once

#include <gtest/gtest.h>

#include <Guid/PcdDatabase.h>
#include <Protocol/Pcd.h>
#include <Protocol/PcdInfo.h>

#include <optional>
#include <string>
#include <vector>

#include "Platform/Host/HostAssert.h"
#include "Platform/TestSupport/PlatformFixture.h"
#include "Platform/TestSupport/ScratchFolder.h"

struct PCD_DATA {
  std::vector<UINT8> Pei;  // empty: no PEI database
  std::vector<UINT8> Dxe;
};

class NorvikTest : public PlatformTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // PcdDbGen over Source; on a refusal the test fails with its message.
  PCD_DATA Generate(const std::string &Source);
  PCD_DATA GenerateFile(const std::string &Path);
  // Makes the volume (without the database section when WithDatabase is false), hands over
  // the PEI data, loads and starts Norvik; the protocols are located when it succeeds.
  EFI_STATUS Start(const PCD_DATA &Data, bool WithDatabase = true);
  // Boots the platform again, with the same variable store; volumes and HOBs are gone.
  void Reboot();
  // The serial output since the test began, over reboots; no assertion may stop an image.
  std::string Serial() const { return EarlierSerial + Capture->Text(); }

  SCRATCH_FOLDER Scratch{"Norvik"};
  std::optional<ScopedAssertCapture> Capture;  // of this boot
  std::string EarlierSerial;                    // of the boots before
  UINT64 EarlierStops = 0;
  std::string VariableStore;  // the store file of this boot
  DYNAMIC_PCD_PROTOCOL *Pcd = nullptr;
  EFI_PCD_PROTOCOL *PiPcd = nullptr;
  DYNAMIC_PCD_INFO_PROTOCOL *Info = nullptr;
  EFI_GET_PCD_INFO_PROTOCOL *PiInfo = nullptr;
};

// The tokens and spaces of Platform/Pcd/Test/Everything.pcd.
inline constexpr EFI_GUID kSpaceA = {0x5A000000, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x0A}};
inline constexpr EFI_GUID kSpaceB = {0x5B000000, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x0B}};
inline constexpr EFI_GUID kSetupGuid = {0x5E000000, 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x5E}};
