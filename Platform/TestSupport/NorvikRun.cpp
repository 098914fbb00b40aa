/*
 * Makes PCD databases with one host tool and starts the PCD driver from a volume packed by
 * another. The databases travel as byte vectors, so a caller can change them between the two
 * calls. Both functions use fixed file names in the scratch folder, so a later run there
 * overwrites the earlier one's files.
 */
#include "NorvikRun.h"

#include <Guid/PcdDatabase.h>

#include <fstream>
#include <iterator>

#include "HostTool.h"
#include "Platform/Core/ConfigTables.h"
#include "Platform/Core/FirmwareVolume.h"
#include "Platform/Core/Image.h"

namespace {

// A file that cannot be opened gives an empty vector.
std::vector<UINT8> Slurp(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::vector<UINT8>(std::istreambuf_iterator<char>(In), {});
}

}  // namespace

bool GeneratePcdDatabases(const SCRATCH_FOLDER &Scratch, const std::string &Source, std::vector<UINT8> *Pei,
                          std::vector<UINT8> *Dxe, std::string *Output) {
  const int Status = RunTool(std::string(PCD_DB_GEN) + " " + Source + " " + Scratch.Path("db.pei") + " " +
                               Scratch.Path("db.dxe"),
                             Output);
  *Pei = Slurp(Scratch.Path("db.pei"));
  *Dxe = Slurp(Scratch.Path("db.dxe"));
  return Status == 0;
}

EFI_STATUS StartNorvik(const SCRATCH_FOLDER &Scratch, const std::vector<UINT8> &Pei, const std::vector<UINT8> &Dxe,
                       bool WithDatabase, std::string *Problem) {
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // tool reads it.
  std::ofstream(Scratch.Path("section.dxe"), std::ios::binary)
    .write(reinterpret_cast<const char *>(Dxe.data()), std::streamsize(Dxe.size()));
  const std::string Section = WithDatabase ? " --raw " + Scratch.Path("section.dxe") : "";
  if (RunTool(std::string(FV_GEN) + " " + Scratch.Path("pcd.fv") + " 4E3B8A61-5C2F-4D19-8E7A-0B6D9F1C2A35" +
                " --file 80CF7257-87AB-47F9-A3FE-D50B76D89541 driver --ui Norvik --pe32 " NORVIK_IMAGE + Section,
              Problem) != 0) {
    return EFI_LOAD_ERROR;
  }
  EFI_STATUS Status = PlatformInstallFirmwareVolume(Slurp(Scratch.Path("pcd.fv")), Problem, nullptr);
  if (EFI_ERROR(Status) || (!Pei.empty() && !PlatformAddPcdDatabaseHobs(Pei, Problem))) {
    // When only the HOB step failed, Status still holds success, so an error is supplied here.
    return EFI_ERROR(Status) ? Status : EFI_OUT_OF_RESOURCES;
  }
  EFI_HANDLE Image = nullptr;
  Status = PlatformLoadVolumeImage(gPcdDriverFileGuid, &Image);
  return EFI_ERROR(Status) ? Status : CoreStartImage(Image, nullptr, nullptr);
}
