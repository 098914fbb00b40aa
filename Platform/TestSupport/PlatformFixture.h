// A booted platform for each test: PlatformInit in SetUp, PlatformShutdown in TearDown.
#pragma once

#include <gtest/gtest.h>

#include "Platform/Core/SystemTable.h"

class PlatformTest : public ::testing::Test {
 protected:
  void SetUp() override { Boot(); }
  void TearDown() override { PlatformShutdown(); }

  // Boots (again) with Config; the tables are fetched afresh.
  void Boot(const PLATFORM_CONFIG &Config = PLATFORM_CONFIG()) {
    PlatformInit(Config);
    St = PlatformSystemTable();
    Bs = St->BootServices;
    Rt = St->RuntimeServices;
  }

  EFI_SYSTEM_TABLE *St = nullptr;
  EFI_BOOT_SERVICES *Bs = nullptr;
  EFI_RUNTIME_SERVICES *Rt = nullptr;
};
