// A folder under /tmp for one test or benchmark, removed with everything in it (entries the
// test made read-only too):
//
//   SCRATCH_FOLDER Scratch("hostfs");
//   Config.VariableStorePath = Scratch.Path("Variables.bin");
#pragma once

#include <string>

class SCRATCH_FOLDER {
 public:
  explicit SCRATCH_FOLDER(const std::string &Prefix = "scratch");
  ~SCRATCH_FOLDER();
  SCRATCH_FOLDER(const SCRATCH_FOLDER &) = delete;
  SCRATCH_FOLDER &operator=(const SCRATCH_FOLDER &) = delete;

  // Folder/Name.
  std::string Path(const std::string &Name) const { return Folder + "/" + Name; }

  std::string Folder;  // "/tmp/<Prefix>-XXXXXX"
};
