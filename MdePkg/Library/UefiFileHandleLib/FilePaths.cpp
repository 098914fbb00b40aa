// Path text: cutting the last element and normalising "." and ".." elements.  Paths come
// from users and scripts, so nothing here asserts on their contents.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/FileHandleLib.h>

namespace {

// Removes Count characters at Position, moving the rest (terminator included) down.
void RemoveChars(CHAR16 *Position, UINTN Count) {
  CopyMem(Position, Position + Count, StrSize(Position + Count));
}

// Replaces every Pattern by its first character, again and again until none is left.
void CollapseAll(CHAR16 *Path, const CHAR16 *Pattern, UINTN Drop) {
  for (CHAR16 *Found = StrStr(Path, Pattern); Found != nullptr; Found = StrStr(Path, Pattern)) {
    RemoveChars(Found + 1, Drop);
  }
}

}  // namespace

BOOLEAN TrimLastPathElement(CHAR16 *Path) {
  if (Path == nullptr) {
    return FALSE;
  }
  CHAR16 *Cut = nullptr;
  for (CHAR16 *Walk = Path; *Walk != 0; Walk++) {
    const CHAR16 Next = Walk[1];
    if ((*Walk == u'\\' && Next != 0) || (*Walk == u':' && Next != 0 && Next != u'\\')) {
      Cut = Walk + 1;
    }
  }
  if (Cut == nullptr) {
    return FALSE;
  }
  *Cut = 0;
  return TRUE;
}

CHAR16 *NormalizePathText(CHAR16 *Path) {
  if (Path == nullptr) {
    return nullptr;
  }
  for (CHAR16 *Walk = Path; *Walk != 0; Walk++) {
    if (*Walk == u'/') {
      *Walk = u'\\';
    }
  }

  // "\.\" -> "\"
  CollapseAll(Path, u"\\.\\", 2);

  // A trailing "\." names the directory itself.
  const UINTN Length = StrLen(Path);
  if (Length >= 2 && Path[Length - 2] == u'\\' && Path[Length - 1] == u'.') {
    Path[Length - 1] = 0;
  }

  // "x\..\rest" -> "rest" in x's parent; stops at the first ".." that is not a whole
  // element (such as "\...").  The separator kept before ".." also serves the rest, which
  // joins without its own: a doubled one would make the next round trim too little
  // ("fs0:\a\b\..\.." must give "fs0:\").  Every round removes at least the "..", so it ends.
  for (CHAR16 *Dots = StrStr(Path, u"\\.."); Dots != nullptr && (Dots[3] == u'\\' || Dots[3] == 0);
       Dots = StrStr(Path, u"\\..")) {
    const CHAR16 *Rest = (Dots[3] == 0) ? Dots + 3 : Dots + 4;
    Dots[1] = 0;
    TrimLastPathElement(Path);
    CopyMem(Path + StrLen(Path), Rest, StrSize(Rest));
  }

  // "\\" -> "\"
  CollapseAll(Path, u"\\\\", 1);
  return Path;
}
