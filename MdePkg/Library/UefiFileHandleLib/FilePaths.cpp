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

  // "\\" -> "\", first, so that each ".." below has the element before it at hand.
  CollapseAll(Path, u"\\\\", 1);

  // "x\..\rest" -> "rest" in x's parent.  A ".." at the root stays there ("fs0:\.." is
  // "fs0:\"); one that a relative path cannot resolve (at its start or after another "..") is
  // kept, never dropped.  The walk stops at the first "\.." that is not a whole element (such
  // as "\..."), even before later ones.
  for (CHAR16 *Dots = StrStr(Path, u"\\.."); Dots != nullptr && (Dots[3] == u'\\' || Dots[3] == 0);) {
    CHAR16 *Element = Dots;
    while (Element > Path && Element[-1] != u'\\' && Element[-1] != u':') {
      Element--;
    }
    const UINTN Length = static_cast<UINTN>(Dots - Element);
    CHAR16 *After = Dots[3] == 0 ? Dots + 3 : Dots + 4;
    if (Length == 2 && Element[0] == u'.' && Element[1] == u'.') {
      Dots = StrStr(Dots + 3, u"\\..");  // unresolved, kept
      continue;
    }
    if (Length == 0) {
      RemoveChars(Dots + 1, static_cast<UINTN>(After - Dots - 1));  // at the root
    } else if (Length == 1 && Element[0] == u'.') {
      RemoveChars(Element, 2);  // ".\.." is ".."
    } else {
      RemoveChars(Element, static_cast<UINTN>(After - Element));
    }
    Dots = StrStr(Element > Path ? Element - 1 : Path, u"\\..");
  }
  return Path;
}
