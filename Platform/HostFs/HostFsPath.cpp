// Names and paths of the host-folder file system: case-insensitive lookup of each name,
// and the checks that keep every path inside the volume's folder.
#include "HostFsInternal.h"

#include <dirent.h>
#include <stdlib.h>

#include <algorithm>
#include <utility>

#include "Platform/Collation/Collation.h"
#include "Platform/Core/Utf8.h"

// Turns '\'-separated UTF-16 names into '/'-separated host paths relative to the volume's root,
// and decides which entries can be reached. HostFsLookup walks a name part by part:
// HostFsFindEntry supplies the host spelling of each ordinary part, then HostFsStatInside rejects
// links that lead out of the root. HostFsListDirectory applies the same name and stat checks to a
// whole directory. Nothing is cached, so each call sees the host folder as it is at that moment.
// An empty relative path means the root throughout.
std::string HostFsHostPath(const HOSTFS_VOLUME &Volume, const std::string &Path) {
  return Path.empty() ? Volume.Root : Volume.Root + "/" + Path;
}

// "a/b/c" gives "a/b" and "a" gives "", the root. The root is its own parent, so a caller that
// must notice a climb above it has to test for "" first, as HostFsLookup does.
std::string HostFsParentOf(const std::string &Path) {
  size_t Slash = Path.rfind('/');
  return Slash == std::string::npos ? std::string() : Path.substr(0, Slash);
}

std::string HostFsLastPart(const std::string &Path) {
  size_t Slash = Path.rfind('/');
  return Slash == std::string::npos ? Path : Path.substr(Slash + 1);
}

std::string HostFsJoin(const std::string &Directory, const std::string &Name) {
  return Directory.empty() ? Name : Directory + "/" + Name;
}

bool HostFsIsValidName(const std::u16string &Name) {
  if (Name.empty() || Name.size() > 255 || Name == u"." || Name == u"..") {
    return false;
  }
  for (size_t Index = 0; Index < Name.size(); Index++) {
    CHAR16 Char = Name[Index];
    // A '/' would become a separator once the name is part of a host path, so a single name could
    // span several levels.
    if (Char < 0x20 || std::u16string_view(u"\"*/:<>?|\\").find(Char) != std::u16string_view::npos) {
      return false;
    }
    // A surrogate must be the first half of a pair (the host name needs whole characters).
    bool High = Char >= 0xD800 && Char <= 0xDBFF;
    bool Low = Char >= 0xDC00 && Char <= 0xDFFF;
    if (Low || (High && (Index + 1 == Name.size() || Name[Index + 1] < 0xDC00 || Name[Index + 1] > 0xDFFF))) {
      return false;
    }
    // Skips the low half just checked; the next pass would otherwise reject it as a lone one.
    Index += High ? 1 : 0;
  }
  return true;
}

bool HostFsStatInside(const HOSTFS_VOLUME &Volume, const std::string &Path, struct stat *Info) {
  std::string HostPath = HostFsHostPath(Volume, Path);
  // Only the last part is kept from being followed here; the host follows links in earlier parts.
  // HostFsLookup therefore checks every directory before it looks below it.
  if (lstat(HostPath.c_str(), Info) != 0) {
    return false;
  }
  if (S_ISLNK(Info->st_mode)) {
    char *Real = realpath(HostPath.c_str(), nullptr);
    if (Real == nullptr) {
      return false;
    }
    std::string Target(Real);
    free(Real);
    // The '/' belongs to the comparison: with the root "/srv/vol", the target "/srv/vol2/x" must
    // not count as inside.
    bool Inside = Target == Volume.Root || Target.compare(0, Volume.Root.size() + 1, Volume.Root + "/") == 0;
    if (!Inside || stat(HostPath.c_str(), Info) != 0) {
      return false;
    }
  }
  // Only files and directories: a device or a pipe would block or surprise.
  return S_ISREG(Info->st_mode) || S_ISDIR(Info->st_mode);
}

namespace {

bool SameName(const std::u16string &A, const std::u16string &B) {
  if (A.size() != B.size()) {
    return false;
  }
  for (size_t Index = 0; Index < A.size(); Index++) {
    if (CollationToUpper(A[Index]) != CollationToUpper(B[Index])) {
      return false;
    }
  }
  return true;
}

bool LessNoCase(const std::u16string &A, const std::u16string &B) {
  size_t Length = std::min(A.size(), B.size());
  for (size_t Index = 0; Index < Length; Index++) {
    CHAR16 UpperA = CollationToUpper(A[Index]);
    CHAR16 UpperB = CollationToUpper(B[Index]);
    if (UpperA != UpperB) {
      return UpperA < UpperB;
    }
  }
  // Names that differ only in case still get a fixed order, and a prefix sorts first: "ab" before
  // "abc".
  return A.size() != B.size() ? A.size() < B.size() : A < B;
}

// A directory entry as the host spells it and as the volume shows it.
struct HOST_NAME {
  std::string Host;
  std::u16string Wide;
};

// The names in a host directory that the volume can show (valid UTF-8, valid file names),
// in host byte order.
std::vector<HOST_NAME> HostNames(const HOSTFS_VOLUME &Volume, const std::string &Directory) {
  std::vector<HOST_NAME> Names;
  DIR *Dir = opendir(HostFsHostPath(Volume, Directory).c_str());
  if (Dir == nullptr) {
    return Names;
  }
  while (struct dirent *Entry = readdir(Dir)) {
    std::string Name(Entry->d_name);
    bool Valid = true;
    std::u16string Wide = Utf8ToUtf16(Name, &Valid);
    if (Valid && HostFsIsValidName(Wide)) {
      Names.push_back(HOST_NAME{std::move(Name), std::move(Wide)});
    }
  }
  closedir(Dir);
  // readdir() promises no order. Sorting makes HostFsFindEntry's choice repeatable: "readme" finds
  // "README" before "ReadMe", because 'E' is a smaller byte than 'e'.
  std::sort(Names.begin(), Names.end(), [](const HOST_NAME &A, const HOST_NAME &B) { return A.Host < B.Host; });
  return Names;
}

}  // namespace

std::string HostFsFindEntry(const HOSTFS_VOLUME &Volume, const std::string &Directory, const std::u16string &Name) {
  if (!HostFsIsValidName(Name)) {
    return std::string();
  }
  std::string Exact = Utf16ToUtf8(Name);
  struct stat Info;
  // lstat() also finds a link that dangles or leads outside; whether it may be used is left to
  // HostFsStatInside.
  if (lstat(HostFsHostPath(Volume, HostFsJoin(Directory, Exact)).c_str(), &Info) == 0) {
    return Exact;
  }
  for (const HOST_NAME &Candidate : HostNames(Volume, Directory)) {
    if (SameName(Candidate.Wide, Name)) {
      return Candidate.Host;
    }
  }
  return std::string();
}

std::vector<std::string> HostFsListDirectory(const HOSTFS_VOLUME &Volume, const std::string &Directory) {
  std::vector<HOST_NAME> Shown;
  for (HOST_NAME &Name : HostNames(Volume, Directory)) {
    struct stat Info;
    if (HostFsStatInside(Volume, HostFsJoin(Directory, Name.Host), &Info)) {
      Shown.push_back(std::move(Name));
    }
  }
  std::stable_sort(Shown.begin(), Shown.end(),
                   [](const HOST_NAME &A, const HOST_NAME &B) { return LessNoCase(A.Wide, B.Wide); });
  std::vector<std::string> Names;
  for (HOST_NAME &Name : Shown) {
    Names.push_back(std::move(Name.Host));
  }
  return Names;
}

EFI_STATUS HostFsLookup(const HOSTFS_VOLUME &Volume, const std::string &BasePath, bool BaseIsDirectory,
                        const std::u16string &FileName, HOSTFS_LOOKUP *Result) {
  bool Rooted = !FileName.empty() && FileName[0] == u'\\';
  std::string Path = Rooted ? std::string() : BasePath;
  bool Directory = Rooted ? true : BaseIsDirectory;
  std::vector<std::u16string> Parts;
  size_t Start = 0;
  while (Start <= FileName.size()) {
    size_t End = FileName.find(u'\\', Start);
    if (End == std::u16string::npos) {
      End = FileName.size();
    }
    // Empty parts are dropped, so "\a\\b\" yields "a" and "b".
    if (End > Start) {
      Parts.push_back(FileName.substr(Start, End - Start));
    }
    Start = End + 1;
  }
  for (size_t Index = 0; Index < Parts.size(); Index++) {
    const std::u16string &Part = Parts[Index];
    if (Part == u".") {
      continue;
    }
    if (Part == u"..") {
      if (Path.empty()) {
        return EFI_NOT_FOUND;  // above the root: refused, never clamped into the host
      }
      // The step up works on the path text. From a file it gives the file's directory, and from a
      // followed link the directory holding the link, not the target's parent.
      Path = HostFsParentOf(Path);
      Directory = true;
      continue;
    }
    if (!Directory) {
      return EFI_NOT_FOUND;
    }
    std::string Name = HostFsFindEntry(Volume, Path, Part);
    struct stat Info;
    if (Name.empty() || !HostFsStatInside(Volume, HostFsJoin(Path, Name), &Info)) {
      // Path is still the directory searched, which is where a new entry would go. An entry that
      // HostFsStatInside refuses also ends up here, so a missing name is not necessarily free on
      // the host, nor necessarily valid.
      if (Index + 1 != Parts.size()) {
        return EFI_NOT_FOUND;
      }
      *Result = HOSTFS_LOOKUP{Path, false, false, Part};
      return EFI_SUCCESS;
    }
    Path = HostFsJoin(Path, Name);
    Directory = S_ISDIR(Info.st_mode);
  }
  *Result = HOSTFS_LOOKUP{Path, true, Directory, std::u16string()};
  return EFI_SUCCESS;
}
