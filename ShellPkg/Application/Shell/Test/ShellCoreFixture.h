// A booted platform for each shell-core test: the service tables bound, ShellInfoObject
// emptied, and at teardown the environment list freed and no pool left behind.
#pragma once

#include <gtest/gtest.h>

#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "Platform/Core/Memory.h"
#include "Platform/Core/SystemTable.h"
#include "ShellEnvVar.h"
#include "ShellGlobalState.h"

class ShellCoreTest : public testing::Test {
 protected:
  void SetUp() override {
    char Template[] = "/tmp/shellcore-vars-XXXXXX";
    const int Fd = mkstemp(Template);
    ASSERT_GE(Fd, 0);
    close(Fd);
    std::remove(Template);
    Config.VariableStorePath = Template;
    Boot();
  }
  void TearDown() override {
    Down();
    std::remove(Config.VariableStorePath.c_str());
  }

  // Boots the platform with Config; its non-volatile variables survive from the last boot.
  void Boot() {
    PlatformInit(Config);
    St = PlatformSystemTable();
    UefiBootServicesTableLibConstructor(kImage, St);
    UefiRuntimeServicesTableLibConstructor(kImage, St);
    ShellInfoObject = SHELL_GLOBAL_STATE{};
    for (LIST_LINK *Head : {&ShellInfoObject.ReturnedBuffers, &ShellInfoObject.LineHistory,
                            &ShellInfoObject.OldShellList, &ShellInfoObject.SplitList, &gShellEnvList}) {
      InitListHead(Head);
    }
    PoolAtStart = PlatformOutstandingAllocations(nullptr).Allocations.size();
  }
  // Frees what the shell keeps for its life and checks that nothing else is left.
  void Down() {
    FreeEnvList(&gShellEnvList);
    FreeRecordedBuffers(&ShellInfoObject.ReturnedBuffers);
    EXPECT_EQ(PlatformOutstandingAllocations(nullptr).Allocations.size(), PoolAtStart) << "pool left behind";
    PlatformShutdown();
  }
  void Reboot() {
    Down();
    Boot();
  }

  static inline const EFI_HANDLE kImage = reinterpret_cast<EFI_HANDLE>(0x1);
  PLATFORM_CONFIG Config;
  EFI_SYSTEM_TABLE *St = nullptr;
  UINTN PoolAtStart = 0;
};
