// The drivers command: every UEFI driver with its version, type, what it can do, how many
// controllers and children it manages, its name and its image.
#include "UefiShellDriver1CommandsLib.h"

#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/PoolBuffer.h>
#include <Library/PrintLib.h>
#include <Library/ScopeGuard.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/DriverConfiguration.h>
#include <Protocol/DriverDiagnostics.h>
#include <Protocol/FirmwareVolume2.h>
#include <Protocol/LoadedImage.h>

#include "Driver1CommandsStrings.h"

namespace {

// Prints one line for a handle that carries the driver binding protocol, either as a table row or,
// with -sfo, in the standard output format. The handler keeps the handle relationships held while
// RunDrivers checks the arguments, fetches the line format once and walks the handle list.
// PrintDriver then joins three sources for a handle: the counts and abilities from DescribeDriver,
// the driver's name in the chosen language, and the image reached through the binding. The table
// names an image by its file, the -sfo output by its path. A break request ends the walk between
// two lines.
constexpr const CHAR16 *mDrivers = u"drivers";

const PARAM_TABLE_ENTRY mDriversFlags[] = {{u"-sfo", ParamFlag}, {u"-l", ParamValue}, {nullptr, ParamFlag}};

// The table's name column.
constexpr UINTN kNameColumn = 35;

// What one line says of a driver.
struct DRIVER_LINE {
  // MAX_UINT32 when the binding could not be opened, so that such a handle still gets a line.
  UINT32 Version;
  UINTN Devices;
  // The sum over the driver's controllers: 2 children under one and 3 under another give 5.
  UINTN Children;
  BOOLEAN Configurable;
  BOOLEAN Diagnosable;
};

DRIVER_LINE DescribeDriver(EFI_HANDLE Handle, EFI_DRIVER_BINDING_PROTOCOL *Binding) {
  DRIVER_LINE Line = {Binding != nullptr ? Binding->Version : MAX_UINT32, 0, 0, FALSE, FALSE};
  EFI_HANDLE *Controllers = nullptr;
  Line.Devices = CountRelatedHandles(Handle, nullptr, CONTROLLERS_OF_DRIVER, &Controllers);
  // The list that came with the count is this function's to free, and the buffer object does so on
  // return.
  POOL_BUFFER<EFI_HANDLE> FreeControllers(Controllers);
  // A controller without children answers the query with a failure; it adds nothing and the
  // sum goes on.
  for (UINTN Index = 0; Index < Line.Devices; Index++) {
    Line.Children += CountRelatedHandles(Handle, Controllers[Index], CHILDREN_OF_DRIVER);
  }
  Line.Configurable = HandleHasProtocol(Handle, &gEfiDriverConfigurationProtocolGuid);
  // Either revision of the diagnostics protocol is enough.
  Line.Diagnosable = HandleHasProtocol(Handle, &gEfiDriverDiagnostics2ProtocolGuid) ||
                     HandleHasProtocol(Handle, &gEfiDriverDiagnosticsProtocolGuid);
  return Line;
}

// The user-interface section of the first firmware-volume file node of the image's path that
// has one; NULL when none does.
CHAR16 *FirmwareVolumeFileName(const EFI_LOADED_IMAGE_PROTOCOL *Image) {
  EFI_FIRMWARE_VOLUME2_PROTOCOL *Volume = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(Image->DeviceHandle, &gEfiFirmwareVolume2ProtocolGuid,
                                    reinterpret_cast<VOID **>(&Volume)))) {
    return nullptr;
  }
  for (const EFI_DEVICE_PATH_PROTOCOL *Node = Image->FilePath; !IsDevicePathEnd(Node);
       Node = AdvanceDevicePathNode(Node)) {
    const EFI_GUID *File = GetFvFileNodeGuid(Node);
    // A null pointer asks ReadSection to allocate the buffer itself, so it has to start as null
    // again for the next node.
    VOID *Section = nullptr;
    UINTN Size = 0;
    UINT32 Authentication = 0;
    // The null test comes first because a node that is no firmware file has no GUID to read by.
    // Such a node, or a file without the section, moves the walk on.
    if (File == nullptr ||
        EFI_ERROR(Volume->ReadSection(Volume, File, EFI_SECTION_USER_INTERFACE, 0, &Section, &Size, &Authentication))) {
      continue;
    }
    // The section is the volume's data: only a text that ends inside it is a name.
    POOL_BUFFER<CHAR16> Text(Section);
    // Size counts bytes: 10 bytes are 5 units, and the terminator must be one of them, which
    // leaves at most 4 characters.
    const UINTN Units = Size / sizeof(CHAR16);
    if (Units != 0 && StrnLenS(Text.Get(), Units) < Units) {
      return Text.Release();
    }
  }
  return nullptr;
}

// An image without a file path is reported as no image, because ImageName, ImagePath and the node
// walk read FilePath without testing it.
EFI_LOADED_IMAGE_PROTOCOL *DriverImage(EFI_DRIVER_BINDING_PROTOCOL *Binding) {
  EFI_LOADED_IMAGE_PROTOCOL *Image = nullptr;
  if (Binding == nullptr || EFI_ERROR(gBS->OpenProtocol(Binding->ImageHandle, &gEfiLoadedImageProtocolGuid,
                                                        reinterpret_cast<VOID **>(&Image), gImageHandle, nullptr,
                                                        EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return nullptr;
  }
  return Image->FilePath != nullptr ? Image : nullptr;
}

// An image that was not loaded from a firmware volume falls back to the text of its file path.
// From either source the buffer is the caller's to free.
CHAR16 *ImageName(EFI_LOADED_IMAGE_PROTOCOL *Image) {
  CHAR16 *Name = FirmwareVolumeFileName(Image);
  return Name != nullptr ? Name : DevicePathToText(Image->FilePath, TRUE, TRUE);
}

// Puts the device's path before the file path, so that the shell can map the whole to a file name.
// If the join yields nothing, the file path is used alone; if the shell gives no name, the path
// becomes text. Path may point into Full, so the text must be made before Full goes out of scope.
CHAR16 *ImagePath(EFI_LOADED_IMAGE_PROTOCOL *Image) {
  POOL_BUFFER<EFI_DEVICE_PATH_PROTOCOL> Full(JoinDevicePaths(GetHandleDevicePath(Image->DeviceHandle), Image->FilePath));
  const EFI_DEVICE_PATH_PROTOCOL *Path = Full.Get() != nullptr ? Full.Get() : Image->FilePath;
  CHAR16 *File = gShellProtocol != nullptr ? gShellProtocol->GetFilePathFromDevicePath(Path) : nullptr;
  return File != nullptr ? File : DevicePathToText(Path, TRUE, TRUE);
}

// A count as the table shows it: "-" for none.
VOID CountText(UINTN Count, CHAR16 (&Text)[21]) {
  // The array's 21 units fit the longest value: 18446744073709551615 has 20 digits, and the
  // terminator takes the last unit.
  if (Count == 0) {
    Text[0] = u'-';
    Text[1] = 0;
    return;
  }
  (void)FormatWideStr(Text, sizeof(Text), u"%Lu", static_cast<UINT64>(Count));
}

CHAR16 YesNo(BOOLEAN Value, BOOLEAN Sfo) {
  if (Sfo) {
    return Value ? u'Y' : u'N';
  }
  return Value ? u'X' : u'-';
}

// Sfo and Format must belong together: the -sfo call passes the counts as 32-bit numbers, the
// table call passes them as texts, and the other form's format would misread the arguments.
VOID PrintDriver(EFI_HANDLE Handle, const CHAR8 *Language, BOOLEAN Sfo, const CHAR16 *Format) {
  EFI_DRIVER_BINDING_PROTOCOL *Binding = nullptr;
  if (EFI_ERROR(gBS->OpenProtocol(Handle, &gEfiDriverBindingProtocolGuid, reinterpret_cast<VOID **>(&Binding),
                                  gImageHandle, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    Binding = nullptr;
  }
  const DRIVER_LINE Line = DescribeDriver(Handle, Binding);
  const CHAR16 *Name = GetDriverNameOfHandle(Handle, Language);
  EFI_LOADED_IMAGE_PROTOCOL *Image = DriverImage(Binding);
  POOL_BUFFER<CHAR16> ImageText(Image == nullptr ? nullptr : (Sfo ? ImagePath(Image) : ImageName(Image)));
  const CHAR16 *ImageShown = ImageText.Get() != nullptr ? ImageText.Get() : u"";
  // Children are looked at before devices: 2 controllers with 3 children give B, 2 controllers
  // without children give D, no controller gives a question mark.
  const UINTN Type = Line.Children > 0 ? u'B' : (Line.Devices > 0 ? u'D' : u'?');
  if (Sfo) {
    (void)PrintFormatAt(-1, -1, Format, HandleNumber(Handle), Line.Version, Type,
                        static_cast<UINTN>(YesNo(Line.Configurable, TRUE)),
                        static_cast<UINTN>(YesNo(Line.Diagnosable, TRUE)), static_cast<UINT32>(Line.Devices),
                        static_cast<UINT32>(Line.Children), Name, ImageShown);
    return;
  }
  CHAR16 Devices[21];
  CHAR16 Children[21];
  CountText(Line.Devices, Devices);
  CountText(Line.Children, Children);
  // The table cuts a name of 50 characters to its first 35, with one more unit for the terminator;
  // the -sfo line above keeps the full name.
  CHAR16 ShortName[kNameColumn + 1] = {};
  if (Name != nullptr) {
    (void)StrnCopySafe(ShortName, ARRAY_SIZE(ShortName), Name, kNameColumn);
  }
  (void)PrintFormatAt(-1, -1, Format, HandleNumber(Handle), Line.Version, Type,
                      static_cast<UINTN>(YesNo(Line.Configurable, FALSE)),
                      static_cast<UINTN>(YesNo(Line.Diagnosable, FALSE)), Devices, Children,
                      Name != nullptr ? ShortName : nullptr, ImageShown);
}

SHELL_STATUS RunDrivers(LIST_LINK *Package) {
  // The command's own name counts as one, so any further word is too many.
  if (CountPositionalParams(Package) > 1) {
    Driver1Print(STR_GEN_TOO_MANY, mDrivers);
    return SHELL_INVALID_PARAMETER;
  }
  CHAR8 *LanguageText = nullptr;
  const SHELL_STATUS LanguageStatus = ReadLanguageFlag(Package, mDrivers, &LanguageText);
  POOL_BUFFER<CHAR8> Language(LanguageText);
  if (LanguageStatus != SHELL_SUCCESS) {
    return LanguageStatus;
  }
  const BOOLEAN Sfo = IsParamFlagPresent(Package, u"-sfo");
  POOL_BUFFER<CHAR16> Format(HiiFetchString(gDriver1CommandsHiiHandle,
                                            Sfo ? STR_DRIVERS_ITEM_LINE_SFO : STR_DRIVERS_ITEM_LINE, Language.Get()));
  if (Format.Get() == nullptr) {
    return SHELL_OUT_OF_RESOURCES;
  }
  if (Sfo) {
    Driver1PrintIn(Language.Get(), STR_GEN_SFO_HEADER, mDrivers);
  } else {
    Driver1PrintIn(Language.Get(), STR_DRIVERS_HEADER_LINES);
  }
  POOL_BUFFER<EFI_HANDLE> Handles(ListHandlesWithProtocol(&gEfiDriverBindingProtocolGuid));
  // The list ends with a null handle. A null list prints no lines and still counts as success.
  for (EFI_HANDLE *Walk = Handles.Get(); Walk != nullptr && *Walk != nullptr; Walk++) {
    PrintDriver(*Walk, Language.Get(), Sfo, Format.Get());
    if (IsBreakRequested()) {
      return SHELL_ABORTED;
    }
  }
  return SHELL_SUCCESS;
}

}  // namespace

SHELL_STATUS EFIAPI DriversCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  HoldHandleRelationships(TRUE);  // it asks about every handle
  // The guard undoes the hold when the handler returns, whatever RunShellCommand's result, so the
  // two calls stay paired.
  SCOPE_GUARD Release([] { HoldHandleRelationships(FALSE); });
  return RunShellCommand(gDriver1Prologue, mDrivers, mDriversFlags, kStartChoosesCollation, RunDrivers);
}
