/*
 * Boots the platform for each test, turns database sources into bytes and starts Norvik over them.
 * SetUp sets the store path before the first boot and later boots reuse it. Serial text and
 * assertion counts are summed over boots, so that TearDown judges the whole test. Start fills the
 * protocol pointers the tests call through.
 */
#include "NorvikFixture.h"

#include <fstream>

#include "NorvikRun.h"

void NorvikTest::SetUp() {
  VariableStore = Scratch.Path("Variables.bin");
  Reboot();
}

void NorvikTest::TearDown() {
  EXPECT_EQ(EarlierStops + Capture->Count(), 0u) << Serial();
  PlatformTest::TearDown();
}

void NorvikTest::Reboot() {
  if (Capture.has_value()) {
    // The old capture is read and closed before the shutdown; Serial and TearDown add these sums
    // to the new capture's, so nothing counts twice.
    EarlierSerial += Capture->Text();
    EarlierStops += Capture->Count();
    Capture.reset();
  }
  PLATFORM_CONFIG Config;
  Config.VariableStorePath = VariableStore;
  PlatformShutdown();
  Boot(Config);
  Capture.emplace();
}

PCD_DATA NorvikTest::GenerateFile(const std::string &Path) {
  PCD_DATA Data;
  std::string Output;
  EXPECT_TRUE(GeneratePcdDatabases(Scratch, Path, &Data.Pei, &Data.Dxe, &Output)) << Output;
  return Data;
}

PCD_DATA NorvikTest::Generate(const std::string &Source) {
  std::ofstream(Scratch.Path("db.pcd")) << Source;
  return GenerateFile(Scratch.Path("db.pcd"));
}

EFI_STATUS NorvikTest::Start(const PCD_DATA &Data, bool WithDatabase) {
  std::string Problem;
  const EFI_STATUS Status = StartNorvik(Scratch, Data.Pei, Data.Dxe, WithDatabase, &Problem);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EXPECT_EQ(Bs->LocateProtocol(&gPcdProtocolGuid, nullptr, reinterpret_cast<VOID **>(&Pcd)), EFI_SUCCESS);
  EXPECT_EQ(Bs->LocateProtocol(&gEfiPcdProtocolGuid, nullptr, reinterpret_cast<VOID **>(&PiPcd)), EFI_SUCCESS);
  EXPECT_EQ(Bs->LocateProtocol(&gGetPcdInfoProtocolGuid, nullptr, reinterpret_cast<VOID **>(&Info)), EFI_SUCCESS);
  EXPECT_EQ(Bs->LocateProtocol(&gEfiGetPcdInfoProtocolGuid, nullptr, reinterpret_cast<VOID **>(&PiInfo)), EFI_SUCCESS);
  return Status;
}
