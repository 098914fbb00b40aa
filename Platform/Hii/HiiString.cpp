// The HII string protocol over the decoded string packages of the database.  String ids are
// shared by all languages of a package list; a language is matched exactly (without regard
// to case), never by prefix: choosing the best language is the caller's business.
#include <cstring>

#include "Hii.h"
#include "HiiInternal.h"
#include "Platform/Core/SystemTable.h"

namespace {

// Serves lookups, additions and changes of strings on the decoded packages of one list, where id N
// sits at index N - 1 of a package's Strings. After its argument checks, each protocol call turns
// the handle into its list, and those that name a language take the first package that matches it,
// or null when there is none. NewString and SetString edit the decoded strings through PutString,
// have HiiReencode bring the bytes up to date, and put a saved copy back when either fails. The
// readers share one size rule: a buffer that is too small gets the needed size back and no data.
HII_PACKAGE *FindLanguage(HII_PACKAGE_LIST &List, const CHAR8 *Language) {
  for (HII_PACKAGE &Package : List.Packages) {
    if (Package.Strings && HiiIsPrimaryLanguage(Package.Strings->Language, Language)) {
      return &Package;
    }
  }
  return nullptr;
}

// The highest id any language of the list defines or skips.
UINTN LastStringId(const HII_PACKAGE_LIST &List) {
  // Ids start at 1, so the size of Strings is also the highest id; 0 means that no language has an
  // id yet.
  UINTN Last = 0;
  for (const HII_PACKAGE &Package : List.Packages) {
    if (Package.Strings && Package.Strings->Strings.size() > Last) {
      Last = Package.Strings->Strings.size();
    }
  }
  return Last;
}

// Puts the ';'-separated Text with its terminator into a caller's buffer of *Size bytes.
EFI_STATUS CopyOut(const std::string &Text, CHAR8 *Buffer, UINTN *Size) {
  // Never 0, because the terminator counts. A null Buffer, which the callers let in only with a
  // *Size of 0, therefore ends at the size check and never reaches the copy.
  const UINTN Needed = Text.size() + 1;
  if (*Size < Needed) {
    *Size = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Buffer, Text.c_str(), Needed);
  *Size = Needed;
  return EFI_SUCCESS;
}

// A pool copy of a font, which the caller of GetString frees.
EFI_STATUS NewFontInfo(const HII_FONT &Font, EFI_FONT_INFO **Info) {
  // The size starts from the offset of FontName, so the array element declared there is not
  // counted twice: a name of four characters takes 6 + 5 * 2 = 16 bytes.
  const UINTN Size = offsetof(EFI_FONT_INFO, FontName) + (Font.Name.size() + 1) * sizeof(CHAR16);
  VOID *Buffer = nullptr;
  if (EFI_ERROR(PlatformBootServices()->AllocatePool(EfiBootServicesData, Size, &Buffer))) {
    return EFI_OUT_OF_RESOURCES;
  }
  auto *Out = static_cast<EFI_FONT_INFO *>(Buffer);
  Out->FontStyle = Font.Style;
  Out->FontSize = Font.Size;
  std::memcpy(Out->FontName, Font.Name.c_str(), (Font.Name.size() + 1) * sizeof(CHAR16));
  *Info = Out;
  return EFI_SUCCESS;
}

// Gives id Id of Package the text, and the font when one is named.
bool PutString(HII_STRING_PACKAGE *Package, UINTN Id, const CHAR16 *Text, const EFI_FONT_INFO *Font) {
  // Id must be at least 1. A package that ends before Id grows, and the ids in between get default
  // entries.
  if (Package->Strings.size() < Id) {
    Package->Strings.resize(Id);
  }
  HII_STRING &String = Package->Strings[Id - 1];
  // Without a Font the entry keeps the one it had. On failure the growth above stays in place, so
  // the caller has to restore its own copy.
  if (Font != nullptr) {
    UINT8 FontId = 0;
    if (!Package->FontIdFor(*Font, &FontId)) {
      return false;
    }
    String.HasFont = true;
    String.FontId = FontId;
  }
  String.Present = true;
  String.Text = Text;
  return true;
}

EFI_STATUS EFIAPI NewString(const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList, EFI_STRING_ID *StringId,
                            const CHAR8 *Language, const CHAR16 *LanguageName, const CHAR16 *String,
                            const EFI_FONT_INFO *StringFontInfo) {
  if (StringId == nullptr || Language == nullptr || String == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  HII_PACKAGE_LIST *List = HiiFindPackageList(PackageList);
  if (List == nullptr) {
    return EFI_NOT_FOUND;
  }
  // Copied before the first change: the loop below touches every string package, and a failure in
  // a later one must also undo the earlier ones.
  const std::vector<HII_PACKAGE> Saved = List->Packages;
  // With 5 as the highest id, a new language with a name gets 6 for the name and 7 for the text; a
  // known language gets 6 for the text.
  UINTN NewId = LastStringId(*List) + 1;
  HII_PACKAGE *Target = FindLanguage(*List, Language);
  // A new language gets its own string package; its name, when given, takes an id of its own.
  const bool NameString = Target == nullptr && LanguageName != nullptr;
  if (NewId + (NameString ? 1 : 0) > MAX_UINT16) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (Target == nullptr) {
    HII_STRING_PACKAGE Strings;
    Strings.Language = Language;
    Strings.LanguageWindow = kScsuDefaultWindows;
    Strings.LanguageName = NameString ? static_cast<EFI_STRING_ID>(NewId) : 0;
    // Bytes start empty and are left to HiiReencode in the loop. The push may move the elements,
    // so Target is taken only afterwards.
    List->Packages.push_back(HII_PACKAGE{EFI_HII_PACKAGE_STRINGS, {}, std::move(Strings)});
    Target = &List->Packages.back();
  }
  const UINTN LastId = NewId + (NameString ? 1 : 0);
  // The new ids exist in every language: an empty text where no other was given.
  bool Fits = true;
  for (HII_PACKAGE &Package : List->Packages) {
    if (!Package.Strings) {
      continue;
    }
    for (UINTN Id = NewId; Id <= LastId; Id++) {
      PutString(&*Package.Strings, Id, u"", nullptr);
    }
    if (&Package == Target) {
      if (NameString) {
        PutString(&*Package.Strings, NewId, LanguageName, nullptr);
      }
      // Overwrites the empty text just put at LastId. This is the one PutString call here that can
      // fail, as it alone may carry a font.
      Fits = Fits && PutString(&*Package.Strings, LastId, String, StringFontInfo);
    }
    Fits = Fits && HiiReencode(&Package);
  }
  if (!Fits) {
    List->Packages = Saved;
    return EFI_OUT_OF_RESOURCES;
  }
  *StringId = static_cast<EFI_STRING_ID>(LastId);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetString(const EFI_HII_STRING_PROTOCOL *This, const CHAR8 *Language, EFI_HII_HANDLE PackageList,
                            EFI_STRING_ID StringId, EFI_STRING String, UINTN *StringSize,
                            EFI_FONT_INFO **StringFontInfo) {
  if (Language == nullptr || StringSize == nullptr || (String == nullptr && *StringSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  HII_PACKAGE_LIST *List = HiiFindPackageList(PackageList);
  if (List == nullptr) {
    return EFI_NOT_FOUND;
  }
  const HII_PACKAGE *Package = FindLanguage(*List, Language);
  if (Package == nullptr) {
    return EFI_INVALID_LANGUAGE;
  }
  const HII_STRING_PACKAGE &Strings = *Package->Strings;
  if (StringId == 0 || StringId > Strings.Strings.size() || !Strings.Strings[StringId - 1].Present) {
    return EFI_NOT_FOUND;
  }
  const HII_STRING &Found = Strings.Strings[StringId - 1];
  const UINTN Size = (Found.Text.size() + 1) * sizeof(CHAR16);
  // Checked before the font is allocated, so a size query leaves no pool memory behind. Size is at
  // least 2, which also stops a null String here.
  if (*StringSize < Size) {
    *StringSize = Size;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (StringFontInfo != nullptr) {
    *StringFontInfo = nullptr;
    // A font id that the package does not define gives a null font info, not an error.
    const HII_FONT *Font = Found.HasFont ? Strings.FindFont(Found.FontId) : nullptr;
    if (Font != nullptr && EFI_ERROR(NewFontInfo(*Font, StringFontInfo))) {
      return EFI_OUT_OF_RESOURCES;
    }
  }
  std::memcpy(String, Found.Text.c_str(), Size);
  *StringSize = Size;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetString(const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList, EFI_STRING_ID StringId,
                            const CHAR8 *Language, const CHAR16 *String, const EFI_FONT_INFO *StringFontInfo) {
  if (Language == nullptr || String == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  HII_PACKAGE_LIST *List = HiiFindPackageList(PackageList);
  if (List == nullptr) {
    return EFI_NOT_FOUND;
  }
  HII_PACKAGE *Package = FindLanguage(*List, Language);
  // The id may so far exist in another language only; PutString then grows this package to hold
  // it.
  if (Package == nullptr || StringId == 0 || StringId > LastStringId(*List)) {
    return EFI_NOT_FOUND;
  }
  const HII_PACKAGE Saved = *Package;
  if (!PutString(&*Package->Strings, StringId, String, StringFontInfo) || !HiiReencode(Package)) {
    *Package = Saved;
    return EFI_OUT_OF_RESOURCES;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetLanguages(const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList, CHAR8 *Languages,
                               UINTN *LanguagesSize) {
  if (LanguagesSize == nullptr || (Languages == nullptr && *LanguagesSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  const HII_PACKAGE_LIST *List = HiiFindPackageList(PackageList);
  if (List == nullptr) {
    return EFI_NOT_FOUND;
  }
  // Two packages give for instance "en-US;fr-FR", 12 bytes with the terminator; a list without
  // string packages gives an empty text of 1 byte.
  std::string Text;
  for (const HII_PACKAGE &Package : List->Packages) {
    if (Package.Strings) {
      Text += Text.empty() ? "" : ";";
      Text += Package.Strings->Primary();
    }
  }
  return CopyOut(Text, Languages, LanguagesSize);
}

EFI_STATUS EFIAPI GetSecondaryLanguages(const EFI_HII_STRING_PROTOCOL *This, EFI_HII_HANDLE PackageList,
                                        const CHAR8 *PrimaryLanguage, CHAR8 *SecondaryLanguages,
                                        UINTN *SecondaryLanguagesSize) {
  if (PrimaryLanguage == nullptr || SecondaryLanguagesSize == nullptr ||
      (SecondaryLanguages == nullptr && *SecondaryLanguagesSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  HII_PACKAGE_LIST *List = HiiFindPackageList(PackageList);
  if (List == nullptr) {
    return EFI_NOT_FOUND;
  }
  const HII_PACKAGE *Package = FindLanguage(*List, PrimaryLanguage);
  if (Package == nullptr) {
    return EFI_INVALID_LANGUAGE;
  }
  const std::string &Language = Package->Strings->Language;
  // "en;de;fr" gives "de;fr". Without a separator the answer is an empty text, not an error.
  const size_t Separator = Language.find(';');
  return CopyOut(Separator == std::string::npos ? std::string() : Language.substr(Separator + 1), SecondaryLanguages,
                 SecondaryLanguagesSize);
}

// The initializers go by position, so their order must follow the members of the protocol
// structure.
EFI_HII_STRING_PROTOCOL mString = {NewString, GetString, SetString, GetLanguages, GetSecondaryLanguages};

}  // namespace

EFI_HII_STRING_PROTOCOL *PlatformHiiString() { return &mString; }
