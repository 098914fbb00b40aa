// Norvik started in the caller's platform as firmware starts it: its image and DXE database
// in a firmware volume made by FvGen, the earlier phase's data in the HOB list (tests and
// benchmarks of the PCD driver).
#pragma once

#include <Uefi.h>

#include <string>
#include <vector>

#include "ScratchFolder.h"

// PcdDbGen over the source file at Source; false, with the tool's output, when it refuses it.
bool GeneratePcdDatabases(const SCRATCH_FOLDER &Scratch, const std::string &Source, std::vector<UINT8> *Pei,
                          std::vector<UINT8> *Dxe, std::string *Output);

// Installs a volume holding Norvik's file (with Dxe as its raw section unless WithDatabase is
// false), hands over Pei (none when empty), then loads and starts Norvik: its status, or the
// platform's refusal with *Problem set.
EFI_STATUS StartNorvik(const SCRATCH_FOLDER &Scratch, const std::vector<UINT8> &Pei, const std::vector<UINT8> &Dxe,
                       bool WithDatabase, std::string *Problem);
