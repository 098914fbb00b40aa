/*
 * Makes a uniquely named folder on construction and deletes it on destruction, ignoring errors
 * while deleting.
 */
#include "ScratchFolder.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

SCRATCH_FOLDER::SCRATCH_FOLDER(const std::string &Prefix) {
  std::string Template = "/tmp/" + Prefix + "-XXXXXX";
  // mkdtemp replaces the X's in place, so Template then holds the real path.
  if (mkdtemp(Template.data()) == nullptr) {
    ADD_FAILURE() << "no scratch folder " << Template;
    return;
  }
  Folder = Template;
}

SCRATCH_FOLDER::~SCRATCH_FOLDER() {
  namespace fs = std::filesystem;
  // Empty when creation failed: there is nothing to remove.
  if (Folder.empty()) {
    return;
  }
  // A folder must be writable for its entries to go; the iterator visits it before them.
  std::error_code Error;
  fs::permissions(Folder, fs::perms::owner_all, fs::perm_options::add, Error);
  for (auto It = fs::recursive_directory_iterator(Folder, Error); !Error && It != fs::recursive_directory_iterator();
       It.increment(Error)) {
    // Links are passed over, since changing permissions through one would reach a folder outside.
    if (It->is_directory(Error) && !It->is_symlink(Error)) {
      fs::permissions(It->path(), fs::perms::owner_all, fs::perm_options::add, Error);
    }
  }
  fs::remove_all(Folder, Error);
}
