// The help lookup over man pages: the registered command's HII string, a dynamic command's
// help, a ".man" file along the path or on the shell's own device, and the strings of an
// ".efi" image's own HII package list.
#include "ShellManParser.h"

#include <Library/BaseMemoryLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PoolBuffer.h>
#include <Library/ScopeGuard.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiHiiServicesLib.h>
#include <Library/UefiLib.h>
#include <Protocol/HiiDatabase.h>
#include <Protocol/HiiPackageList.h>
#include <Protocol/SimpleFileSystem.h>

#include "FileHandleWrappers.h"
#include "ShellGlobalState.h"
#include "ShellProtocol.h"

namespace {

// Lines are read into 1024 bytes; longer ones are cut.
constexpr UINTN kManLineSize = 1024;

// The device path of the handle that carries an image's package list while its strings are
// read: a vendor node of the shell's own, then the end.
struct MAN_VENDOR_PATH {
  VENDOR_DEVICE_PATH Vendor;
  EFI_DEVICE_PATH_PROTOCOL End;
};
constexpr MAN_VENDOR_PATH kManVendorPath = {
  {{HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}},
   {0x5E0A7C21, 0x93B4, 0x4C6D, {0xA1, 0x28, 0x6F, 0x3D, 0x90, 0xE2, 0x4B, 0x17}}},
  {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof(EFI_DEVICE_PATH_PROTOCOL), 0}},
};

BOOLEAN IsBlank(CHAR16 Char) { return Char == u' ' || Char == u'\t'; }

const CHAR16 *SkipBlanks(const CHAR16 *Text) {
  while (IsBlank(*Text)) {
    Text++;
  }
  return Text;
}

BOOLEAN StartsWith(const CHAR16 *Text, const CHAR16 *Prefix) { return StrnCompare(Text, Prefix, StrLen(Prefix)) == 0; }

BOOLEAN EndsWith(const CHAR16 *Text, const CHAR16 *Suffix) {
  const UINTN Length = StrLen(Text);
  const UINTN SuffixLength = StrLen(Suffix);
  return Length >= SuffixLength && StrCompare(Text + Length - SuffixLength, Suffix) == 0;
}

CHAR16 FoldCase(CHAR16 Char) { return Char >= u'A' && Char <= u'Z' ? CHAR16(Char - u'A' + u'a') : Char; }

// One line into Line (kManLineSize bytes, cut when longer).  *AtEnd when it was the last;
// a read error as it is.
[[nodiscard]] EFI_STATUS ReadManLine(SHELL_FILE_HANDLE Handle, CHAR16 *Line, BOOLEAN *Ascii, BOOLEAN *AtEnd) {
  UINTN Size = kManLineSize;
  const EFI_STATUS Status = ShellFileHandleReadLine(Handle, Line, &Size, TRUE, Ascii);
  *AtEnd = Status == EFI_END_OF_FILE;
  return Status == EFI_BUFFER_TOO_SMALL || *AtEnd ? EFI_SUCCESS : Status;
}

// The section name of a ".SH" line is selected when Sections holds it followed by "," or by
// its end.
BOOLEAN SectionSelected(const CHAR16 *Name, const CHAR16 *Sections) {
  if (Sections == nullptr) {
    return TRUE;
  }
  UINTN Length = StrLen(Name);
  while (Length != 0 && IsBlank(Name[Length - 1])) {
    Length--;
  }
  if (Length == 0) {
    return FALSE;
  }
  for (const CHAR16 *At = Sections; *At != 0; At++) {
    if (StrnCompare(At, Name, Length) == 0 && (At[Length] == u',' || At[Length] == 0)) {
      return TRUE;
    }
  }
  return FALSE;
}

// Runs the title search and the collection over an open page.
[[nodiscard]] EFI_STATUS SearchManFile(SHELL_FILE_HANDLE Handle, const CHAR16 *Command, const CHAR16 *Sections,
                                       CHAR16 **HelpText) {
  BOOLEAN Ascii = FALSE;
  RETURN_IF_ERROR(FindManTitle(Handle, Command, &Ascii));
  UINTN Size = 0;
  return CollectManSections(Handle, Sections, HelpText, &Size, Ascii);
}

// A man text held in memory, searched through a memory file.
[[nodiscard]] EFI_STATUS SearchManText(const CHAR16 *Text, const CHAR16 *Command, const CHAR16 *Sections,
                                       CHAR16 **HelpText) {
  EFI_FILE_PROTOCOL *File = NewMemoryFile(TRUE);
  if (File == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  SCOPE_GUARD Close([&] { (void)File->Close(File); });  // a memory file closes by freeing itself
  UINTN Size = StrLen(Text) * sizeof(CHAR16);
  RETURN_IF_ERROR(File->Write(File, &Size, const_cast<CHAR16 *>(Text)));
  RETURN_IF_ERROR(File->SetPosition(File, 0));
  return SearchManFile(File, Command, Sections, HelpText);
}

// The man file on the device the shell came from, by its bare name; NULL when none opens.
SHELL_FILE_HANDLE OpenOnShellDevice(const CHAR16 *FileName) {
  if (ShellInfoObject.ImageDevicePath == nullptr) {
    return nullptr;
  }
  EFI_HANDLE Device = LocateFileSystem(ShellInfoObject.ImageDevicePath, nullptr);
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem = nullptr;
  EFI_FILE_PROTOCOL *Root = nullptr;
  if (Device == nullptr ||
      EFI_ERROR(gBS->HandleProtocol(Device, &gEfiSimpleFileSystemProtocolGuid, reinterpret_cast<VOID **>(&FileSystem))) ||
      EFI_ERROR(FileSystem->OpenVolume(FileSystem, &Root))) {
    return nullptr;
  }
  EFI_FILE_PROTOCOL *File = nullptr;
  const EFI_STATUS Status = Root->Open(Root, &File, const_cast<CHAR16 *>(FileName), EFI_FILE_MODE_READ, 0);
  (void)Root->Close(Root);  // the file stays open on its own
  return EFI_ERROR(Status) ? nullptr : File;
}

// The ".man" file, along the path or on the shell's own device.
[[nodiscard]] EFI_STATUS SearchManFileByName(const CHAR16 *ManFileName, const CHAR16 *Command, const CHAR16 *Sections,
                                             CHAR16 **HelpText) {
  POOL_BUFFER<CHAR16> FileName(
      EndsWith(ManFileName, u".man") ? CloneWideString(ManFileName) : CatPrintToNewString(nullptr, u"%s.man", ManFileName));
  if (FileName.Get() == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (FileName.Get()[0] == 0 || StrCompare(FileName.Get(), u".man") == 0) {
    return EFI_NOT_FOUND;
  }
  SHELL_FILE_HANDLE File = nullptr;
  POOL_BUFFER<CHAR16> FullName(LocateFileOnPath(FileName.Get()));
  if (FullName.Get() == nullptr || EFI_ERROR(gShellProtocol->OpenFileByName(FullName.Get(), &File, EFI_FILE_MODE_READ))) {
    File = OpenOnShellDevice(FileName.Get());
  }
  if (File == nullptr) {
    return EFI_NOT_FOUND;
  }
  SCOPE_GUARD Close([&] { (void)gShellProtocol->CloseFile(File); });  // read only: nothing to lose
  return SearchManFile(File, Command, Sections, HelpText);
}

// The image a man file name stands for: ".efi" in place of ".man" or added.
CHAR16 *ImageNameOf(const CHAR16 *ManFileName) {
  if (EndsWith(ManFileName, u".efi")) {
    return CloneWideString(ManFileName);
  }
  const UINTN Length = StrLen(ManFileName) - (EndsWith(ManFileName, u".man") ? 4 : 0);
  return CatPrintToNewString(nullptr, u"%.*s.efi", INT32(Length), ManFileName);
}

// Searches each string of a registered package list until one holds the page.
[[nodiscard]] EFI_STATUS SearchPackageStrings(EFI_HII_HANDLE HiiHandle, const CHAR16 *Command, const CHAR16 *Sections,
                                              CHAR16 **HelpText) {
  for (EFI_STRING_ID Id = 1; Id < 0xFFFF; Id++) {
    POOL_BUFFER<CHAR16> Text(HiiFetchString(HiiHandle, Id, nullptr));
    if (Text.Get() == nullptr) {
      return EFI_NOT_FOUND;
    }
    const EFI_STATUS Status = SearchManText(Text.Get(), Command, Sections, HelpText);
    if (Status != EFI_NOT_FOUND) {
      return Status;
    }
  }
  return EFI_NOT_FOUND;
}

// The strings an image carries.  The image is loaded, never started; its package list
// is registered only while it is read, and everything goes again on every way out.
[[nodiscard]] EFI_STATUS SearchImageResources(const CHAR16 *ManFileName, const CHAR16 *Command, const CHAR16 *Sections,
                                              CHAR16 **HelpText) {
  POOL_BUFFER<CHAR16> ImageName(ImageNameOf(ManFileName));
  if (ImageName.Get() == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  POOL_BUFFER<CHAR16> FullName(LocateFileOnPath(ImageName.Get()));
  if (FullName.Get() == nullptr) {
    return EFI_NOT_FOUND;
  }
  POOL_BUFFER<EFI_DEVICE_PATH_PROTOCOL> Path(gShellProtocol->GetDevicePathFromFilePath(FullName.Get()));
  if (Path.Get() == nullptr) {
    return EFI_NOT_FOUND;
  }
  EFI_HANDLE Image = nullptr;
  const EFI_STATUS LoadStatus = gBS->LoadImage(FALSE, gImageHandle, Path.Get(), nullptr, 0, &Image);
  SCOPE_GUARD Unload([&] {
    if (Image != nullptr) {
      (void)gBS->UnloadImage(Image);  // never started: nothing of it runs or stays
    }
  });
  if (LoadStatus == EFI_SECURITY_VIOLATION) {
    return EFI_NOT_FOUND;  // a refused image is not read, not even for its help
  }
  RETURN_IF_ERROR(LoadStatus);
  EFI_HII_PACKAGE_LIST_HEADER *PackageList = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(Image, &gEfiHiiPackageListProtocolGuid, reinterpret_cast<VOID **>(&PackageList)))) {
    return EFI_NOT_FOUND;
  }
  EFI_HANDLE Carrier = nullptr;
  RETURN_IF_ERROR(gBS->InstallProtocolInterface(&Carrier, &gEfiDevicePathProtocolGuid, EFI_NATIVE_INTERFACE,
                                                const_cast<MAN_VENDOR_PATH *>(&kManVendorPath)));
  SCOPE_GUARD Uninstall([&] {
    (void)gBS->UninstallProtocolInterface(Carrier, &gEfiDevicePathProtocolGuid,
                                          const_cast<MAN_VENDOR_PATH *>(&kManVendorPath));  // installed just now
  });
  EFI_HII_HANDLE HiiHandle = nullptr;
  RETURN_IF_ERROR(gHiiDatabaseService->NewPackageList(gHiiDatabaseService, PackageList, Carrier, &HiiHandle));
  SCOPE_GUARD Remove([&] { (void)gHiiDatabaseService->RemovePackageList(gHiiDatabaseService, HiiHandle); });
  return SearchPackageStrings(HiiHandle, Command, Sections, HelpText);
}

// The registered command's string, a dynamic command's help.  EFI_NOT_FOUND
// lets the lookup go on.
[[nodiscard]] EFI_STATUS SearchCommandHelp(const CHAR16 *Command, const CHAR16 *Sections, CHAR16 **HelpText) {
  const SHELL_COMMAND_RECORD *Record = FindRegisteredCommand(Command);
  if (Record != nullptr && Record->HiiHandle != nullptr && Record->HelpStringId != 0) {
    POOL_BUFFER<CHAR16> Text(HiiFetchString(Record->HiiHandle, Record->HelpStringId, nullptr));
    if (Text.Get() != nullptr) {
      return SearchManText(Text.Get(), Command, Sections, HelpText);
    }
  }
  EFI_SHELL_DYNAMIC_COMMAND_PROTOCOL *Dynamic = FindDynamicCommand(Command);
  if (Dynamic != nullptr && Dynamic->GetHelp != nullptr) {
    POOL_BUFFER<CHAR16> Text(Dynamic->GetHelp(Dynamic, nullptr));
    if (Text.Get() != nullptr) {
      return SearchManText(Text.Get(), Command, Sections, HelpText);
    }
  }
  return EFI_NOT_FOUND;
}

}  // namespace

EFI_STATUS LookupHelpText(const CHAR16 *ManFileName, const CHAR16 *Command, const CHAR16 *Sections,
                          CHAR16 **HelpText) {
  if (ManFileName == nullptr || Command == nullptr || HelpText == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *HelpText = nullptr;
  EFI_STATUS Status = SearchCommandHelp(Command, Sections, HelpText);
  if (Status == EFI_NOT_FOUND) {
    Status = SearchManFileByName(ManFileName, Command, Sections, HelpText);
  }
  if (Status == EFI_NOT_FOUND) {
    Status = SearchImageResources(ManFileName, Command, Sections, HelpText);
  }
  if (EFI_ERROR(Status) && *HelpText != nullptr) {
    FreeBuffer(*HelpText);  // a read error halfway: no part of a page goes out
    *HelpText = nullptr;
  }
  return Status;
}

EFI_STATUS FindManTitle(SHELL_FILE_HANDLE Handle, const CHAR16 *Command, BOOLEAN *Ascii) {
  if (Handle == nullptr || Command == nullptr || Ascii == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const CHAR16 *Name = Command;
  for (const CHAR16 *Char = Command; *Char != 0; Char++) {
    if (*Char == u'/' || *Char == u':' || *Char == u'\\') {
      Name = Char + 1;
    }
  }
  POOL_BUFFER<CHAR16> Line(AllocateBuffer(kManLineSize));
  if (Line.Get() == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  for (BOOLEAN AtEnd = FALSE; !AtEnd;) {
    RETURN_IF_ERROR(ReadManLine(Handle, Line.Get(), Ascii, &AtEnd));
    const CHAR16 *Text = SkipBlanks(Line.Get());
    if (!StartsWith(Text, u".TH") || !IsBlank(Text[3])) {
      continue;
    }
    // The whole title word must be the whole name: "ls" names neither "lsx" nor "l".
    const CHAR16 *Title = SkipBlanks(Text + 3);
    UINTN Index = 0;
    while (Title[Index] != 0 && !IsBlank(Title[Index]) && FoldCase(Title[Index]) == FoldCase(Name[Index])) {
      Index++;
    }
    return IsBlank(Title[Index]) && Name[Index] == 0 ? EFI_SUCCESS : EFI_NOT_FOUND;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS CollectManSections(SHELL_FILE_HANDLE Handle, const CHAR16 *Sections, CHAR16 **HelpText, UINTN *HelpSize,
                              BOOLEAN Ascii) {
  if (Handle == nullptr || HelpText == nullptr || HelpSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  POOL_BUFFER<CHAR16> Line(AllocateBuffer(kManLineSize));
  if (Line.Get() == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  BOOLEAN Selected = FALSE;
  BOOLEAN Found = FALSE;
  for (BOOLEAN AtEnd = FALSE; !AtEnd;) {
    RETURN_IF_ERROR(ReadManLine(Handle, Line.Get(), &Ascii, &AtEnd));
    const CHAR16 *Text = Line.Get();
    if (AtEnd && Text[0] == 0) {
      break;  // the line feed that ended the last line
    }
    if (Text[0] == u'#') {
      continue;
    }
    if (StartsWith(Text, u".TH")) {
      break;
    }
    if (StartsWith(Text, u".SH")) {
      Selected = SectionSelected(SkipBlanks(Text + 3), Sections);
      continue;
    }
    if (!Selected) {
      continue;
    }
    if (AppendToGrowingString(HelpText, HelpSize, Text, 0) == nullptr ||
        AppendToGrowingString(HelpText, HelpSize, u"\r\n", 0) == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    Found = TRUE;
  }
  return Found ? EFI_SUCCESS : EFI_NOT_FOUND;
}
