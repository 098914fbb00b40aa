#include "NorvikFixture.h"

#include <fstream>
#include <iterator>

#include "Platform/Core/ConfigTables.h"
#include "Platform/Core/FirmwareVolume.h"
#include "Platform/Core/Handle.h"
#include "Platform/Core/Image.h"
#include "Platform/TestSupport/HostTool.h"

namespace {

std::vector<UINT8> Slurp(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::vector<UINT8>(std::istreambuf_iterator<char>(In), {});
}

void Spill(const std::string &Path, const std::vector<UINT8> &Bytes) {
  std::ofstream(Path, std::ios::binary).write(reinterpret_cast<const char *>(Bytes.data()), Bytes.size());
}

}  // namespace

void NorvikTest::SetUp() {
  VariableStore = Scratch.Path("Variables.bin");
  PLATFORM_CONFIG Config;
  Config.VariableStorePath = VariableStore;
  Boot(Config);
}

void NorvikTest::TearDown() {
  EXPECT_EQ(Capture.Count(), 0u) << Capture.Text();
  PlatformTest::TearDown();
}

PCD_DATA NorvikTest::GenerateFile(const std::string &Path) {
  std::string Output;
  const int Status = RunTool(std::string(PCD_DB_GEN) + " " + Path + " " + Scratch.Path("db.pei") + " " +
                               Scratch.Path("db.dxe"),
                             &Output);
  EXPECT_EQ(Status, 0) << Output;
  return {Slurp(Scratch.Path("db.pei")), Slurp(Scratch.Path("db.dxe"))};
}

PCD_DATA NorvikTest::Generate(const std::string &Source) {
  std::ofstream(Scratch.Path("db.pcd")) << Source;
  return GenerateFile(Scratch.Path("db.pcd"));
}

EFI_STATUS NorvikTest::Start(const PCD_DATA &Data) {
  Spill(Scratch.Path("section.dxe"), Data.Dxe);
  std::string Output;
  EXPECT_EQ(RunTool(std::string(FV_GEN) + " " + Scratch.Path("pcd.fv") + " 4E3B8A61-5C2F-4D19-8E7A-0B6D9F1C2A35" +
                      " --file 80CF7257-87AB-47F9-A3FE-D50B76D89541 driver --ui Norvik --pe32 " NORVIK_IMAGE " --raw " +
                      Scratch.Path("section.dxe"),
                    &Output),
            0)
    << Output;
  std::string Why;
  EXPECT_EQ(PlatformInstallFirmwareVolume(Slurp(Scratch.Path("pcd.fv")), &Why, nullptr), EFI_SUCCESS) << Why;
  if (!Data.Pei.empty()) {
    EXPECT_TRUE(PlatformAddPcdDatabaseHobs(Data.Pei, &Why)) << Why;
  }
  EFI_HANDLE Image = nullptr;
  EFI_STATUS Status = PlatformLoadVolumeImage(gPcdDriverFileGuid, &Image);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Status = CoreStartImage(Image, nullptr, nullptr);
  if (!EFI_ERROR(Status)) {
    EXPECT_EQ(Bs->LocateProtocol(&gPcdProtocolGuid, nullptr, reinterpret_cast<VOID **>(&Pcd)), EFI_SUCCESS);
    EXPECT_EQ(Bs->LocateProtocol(&gEfiPcdProtocolGuid, nullptr, reinterpret_cast<VOID **>(&PiPcd)), EFI_SUCCESS);
    EXPECT_EQ(Bs->LocateProtocol(&gGetPcdInfoProtocolGuid, nullptr, reinterpret_cast<VOID **>(&Info)), EFI_SUCCESS);
    EXPECT_EQ(Bs->LocateProtocol(&gEfiGetPcdInfoProtocolGuid, nullptr, reinterpret_cast<VOID **>(&PiInfo)),
              EFI_SUCCESS);
  }
  return Status;
}
