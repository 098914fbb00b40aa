// The drvcfg command: in the HII mode it lists the handles with HII configuration access and
// exports or imports HII package lists to or from a file; in the driver-configuration mode it
// lists, validates, sets or forces the options of drivers through the driver configuration
// protocols and carries out the action a driver asks for.
#include "UefiShellDriver1CommandsLib.h"

#include <Guid/FileInfo.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PoolBuffer.h>
#include <Library/ScopeGuard.h>
#include <Library/SortLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/DevicePath.h>
#include <Protocol/DriverConfiguration.h>
#include <Protocol/HiiConfigAccess.h>
#include <Protocol/HiiDatabase.h>
#include <Protocol/SimpleTextOut.h>

#include "Driver1CommandsStrings.h"

namespace {

// Serves two modes through one body, RunDrvCfg. The handler parses the command line with the HII
// table just to choose the mode, drops that result and passes the chosen mode's table to
// RunShellCommand. RunDrvCfg checks flags, files, numbers and handles before any work, then turns
// to an export, an import, a listing or RunDriverConfiguration. The latter walks drivers,
// controllers and children, and ConfigureOne hands the action a driver asks for to
// PerformConfigurationAction. On the HII side, CheckedListLength, WalkPackages and PackagePath
// serve both database exports and files read from disk.
constexpr const CHAR16 *mDrvCfg = u"drvcfg";

// Has neither -c nor -v: a command line with one of them fails this table, and the handler takes
// that as the sign for the driver-configuration mode.
const PARAM_TABLE_ENTRY mDrvCfgHiiParams[] = {
    {u"-s", ParamFlag},  {u"-l", ParamValue}, {u"-f", ParamValue},
    {u"-o", ParamValue}, {u"-i", ParamValue}, {nullptr, ParamFlag},
};
const PARAM_TABLE_ENTRY mDrvCfgProtocolParams[] = {
    {u"-c", ParamFlag},  {u"-s", ParamFlag},  {u"-v", ParamFlag},
    {u"-l", ParamValue}, {u"-f", ParamValue}, {nullptr, ParamFlag},
};

// A GUID of 16 bytes and a 32-bit length make 20 bytes. With the 4 bytes of a package header, the
// smallest list, one with just an end package, takes 24.
constexpr UINTN kListHeaderSize = sizeof(EFI_HII_PACKAGE_LIST_HEADER);
constexpr UINTN kPackageHeaderSize = sizeof(EFI_HII_PACKAGE_HEADER);

// The choices of one command line. At most one of ForceDefaults, Validate and SetOptions is set,
// since RunDrvCfg rejects their pairs; with none set the run lists. A null Driver or Controller
// sets no limit, while a null Child means the controller itself unless AllChildren is set.
struct DRVCFG_RUN {
  const CHAR8 *Language;  // NULL: the driver's first
  BOOLEAN ForceDefaults;
  // Has a meaning only together with ForceDefaults: it is 0 both for "-f 0" and when -f is absent.
  UINT32 DefaultType;
  BOOLEAN AllChildren;
  BOOLEAN Validate;
  BOOLEAN SetOptions;
  EFI_HANDLE Driver;
  EFI_HANDLE Controller;
  EFI_HANDLE Child;
};

EFI_HII_DATABASE_PROTOCOL *LocateDatabase() {
  EFI_HII_DATABASE_PROTOCOL *Database = nullptr;
  if (EFI_ERROR(gBS->LocateProtocol(&gEfiHiiDatabaseProtocolGuid, nullptr, reinterpret_cast<VOID **>(&Database)))) {
    return nullptr;
  }
  return Database;
}

// The package lists of Handle (NULL: every list) in a new buffer; the export's failure else.
EFI_STATUS ExportLists(EFI_HII_DATABASE_PROTOCOL *Database, EFI_HII_HANDLE Handle, UINT8 **Buffer, UINTN *Size) {
  *Buffer = nullptr;
  *Size = 0;
  // The first call offers no buffer, so too small is the answer hoped for and brings the size
  // needed. A success here means there was nothing to copy and is turned into not found.
  EFI_STATUS Status = Database->ExportPackageLists(Database, Handle, Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  }
  *Buffer = static_cast<UINT8 *>(AllocateBuffer(*Size));
  if (*Buffer == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = Database->ExportPackageLists(Database, Handle, Size, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(*Buffer));
  if (EFI_ERROR(Status)) {
    // A failed second export leaves the caller with null, so there is a buffer to free only after
    // success.
    FreeBuffer(*Buffer);
    *Buffer = nullptr;
  }
  return Status;
}

// Lists lie end to end and packages have any length, so a header can start at any byte; a plain
// 32-bit load could be misaligned.
UINT32 Read32(const UINT8 *At) { return LoadUnaligned32(reinterpret_cast<const UINT32 *>(At)); }

// The length of the package list at List, checked against the Available bytes it may use: its
// header fits, its length covers its header and an end package, and lies inside; 0 otherwise.
UINTN CheckedListLength(const UINT8 *List, UINTN Available) {
  if (Available < kListHeaderSize + kPackageHeaderSize) {
    return 0;
  }
  // The length follows the GUID, at byte 16. With 100 bytes available, a stored value from 24 to
  // 100 is accepted, while 23 or 101 gives 0.
  const UINTN Length = Read32(List + sizeof(EFI_GUID));
  return Length >= kListHeaderSize + kPackageHeaderSize && Length <= Available ? Length : 0;
}

// Walks the packages of one checked list: each package's length must be at least its header
// and stay inside the list, and the list must end with its end package.  Visit sees each
// package before the end; FALSE when the list breaks these rules.
template <typename VISIT> BOOLEAN WalkPackages(const UINT8 *List, UINTN Length, VISIT Visit) {
  for (UINTN Offset = kListHeaderSize; Length - Offset >= kPackageHeaderSize;) {
    const UINT32 Header = Read32(List + Offset);
    // The low 24 bits hold the length and the high 8 the type: 0xDF000004 is an end package of 4
    // bytes.
    const UINTN Size = Header & 0xFFFFFF;
    const UINT8 Type = static_cast<UINT8>(Header >> 24);
    // A size of 0 would leave Offset where it is and the loop would not end. Comparing with what
    // remains, instead of adding to Offset, keeps the sum from overflowing.
    if (Size < kPackageHeaderSize || Size > Length - Offset) {
      return FALSE;
    }
    if (Type == EFI_HII_PACKAGE_END) {
      return TRUE;
    }
    // A visitor can stop the walk early with FALSE, but the result then looks the same as for a
    // broken list. A caller that needs to tell them apart keeps its own flag, as Found and Failed
    // do below.
    if (!Visit(List + Offset, Size, Type)) {
      return FALSE;
    }
    Offset += Size;
  }
  // The room ran out before an end package was met.
  return FALSE;
}

// The device path of a device-path package, when it lies well formed inside the package.
const EFI_DEVICE_PATH_PROTOCOL *PackagePath(const UINT8 *Package, UINTN Size) {
  // The result points into the package, so it lives no longer than the buffer that holds the list.
  const auto *Path = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Package + kPackageHeaderSize);
  return DevicePathSizeChecked(Path, Size - kPackageHeaderSize) != 0 ? Path : nullptr;
}

// Takes the HII handles that own a device-path package, exports the lists of one after the other
// and compares the paths inside with the given one by their texts. The first match wins and ends
// the search; a handle whose export fails is passed over.
EFI_STATUS FindHiiHandleForDevicePath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, EFI_HII_HANDLE *HiiHandle,
                                      EFI_HII_DATABASE_PROTOCOL *Database) {
  if (HiiHandle == nullptr || Database == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *HiiHandle = nullptr;
  UINTN Size = 0;
  EFI_HII_HANDLE Probe = nullptr;
  // Size is 0 here, so too small is the one useful answer: it says that such handles exist and how
  // many bytes they take. Anything else means there is nothing to search.
  if (Database->ListPackageLists(Database, EFI_HII_PACKAGE_DEVICE_PATH, nullptr, &Size, &Probe) !=
      EFI_BUFFER_TOO_SMALL) {
    return EFI_NOT_FOUND;
  }
  POOL_BUFFER<EFI_HII_HANDLE> Handles(static_cast<EFI_HII_HANDLE *>(AllocateZeroedBuffer(Size)));
  if (Handles.Get() == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  RETURN_IF_ERROR(Database->ListPackageLists(Database, EFI_HII_PACKAGE_DEVICE_PATH, nullptr, &Size, Handles.Get()));
  // Size counts bytes and was updated by the second call: 24 bytes of 8-byte handles are 3
  // handles.
  for (UINTN Index = 0; Index < Size / sizeof(EFI_HII_HANDLE); Index++) {
    UINT8 *List = nullptr;
    UINTN ListSize = 0;
    if (EFI_ERROR(ExportLists(Database, Handles.Get()[Index], &List, &ListSize))) {
      continue;
    }
    POOL_BUFFER<UINT8> FreeList(List);
    const UINTN Length = CheckedListLength(List, ListSize);
    BOOLEAN Found = FALSE;
    WalkPackages(List, Length, [&](const UINT8 *Package, UINTN PackageSize, UINT8 Type) {
      const EFI_DEVICE_PATH_PROTOCOL *Path = Type == EFI_HII_PACKAGE_DEVICE_PATH ? PackagePath(Package, PackageSize)
                                                                               : nullptr;
      const EFI_DEVICE_PATH_PROTOCOL *Given = DevicePath;
      Found = Found || (Path != nullptr && CompareDevicePathTexts(&Path, &Given) == 0);
      return !Found;
    });
    if (Found) {
      *HiiHandle = Handles.Get()[Index];
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

// A null Handle succeeds and leaves *HiiHandle null, which ExportLists takes as every list; an
// export without a handle argument depends on this. A handle without a device path cannot be
// matched and is not found.
EFI_STATUS FindHiiHandleOfHandle(EFI_HANDLE Handle, EFI_HII_HANDLE *HiiHandle, EFI_HII_DATABASE_PROTOCOL *Database) {
  if (HiiHandle == nullptr || Database == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *HiiHandle = nullptr;
  if (Handle == nullptr) {
    return EFI_SUCCESS;
  }
  EFI_DEVICE_PATH_PROTOCOL *Path = GetHandleDevicePath(Handle);
  if (Path == nullptr) {
    return EFI_NOT_FOUND;
  }
  return FindHiiHandleForDevicePath(Path, HiiHandle, Database);
}

// ---- The driver-configuration mode -------------------------------------------------------------

EFI_STATUS PerformConfigurationAction(EFI_HANDLE Driver, EFI_HANDLE Controller, EFI_HANDLE Child,
                                      EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED Action) {
  // Indexed by Action: 0 asks for nothing, 1 stops the controller, 2 restarts it, 3 restarts the
  // platform. The range check has to come before the lookup, because the number comes from the
  // driver and a 4 would read past the table.
  static const CHAR16 *const kPrompts[] = {nullptr, u"stop controller", u"restart controller", u"restart platform"};
  if (Action > 3) {
    return EFI_INVALID_PARAMETER;
  }
  if (Action == 0) {
    Driver1Print(STR_DRVCFG_NONE);
    return EFI_SUCCESS;
  }
  if (Action == 1) {
    Driver1Print(STR_DRVCFG_STOP);
  } else {
    Driver1Print(STR_DRVCFG_RESTART_S, Action == 2 ? u"controller" : u"platform");
  }
  Driver1Print(STR_DRVCFG_ENTER_S, kPrompts[Action]);
  (void)AskUserResponse(PromptEnterContinue, nullptr, nullptr);  // any answer goes on
  // The reset restarts the controllers with the platform, so this case leaves before the
  // disconnect.
  if (Action == 3) {
    gRT->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
    return EFI_SUCCESS;
  }
  // Stop and restart share this step: a restart is the disconnect followed by the connect below.
  // If it fails, no connect is tried.
  EFI_STATUS Status = gBS->DisconnectController(Controller, Driver, Child);
  if (EFI_ERROR(Status)) {
    Driver1Print(STR_GEN_UEFI_FUNC_WARN, mDrvCfg, u"DisconnectController", Status);
    return Status;
  }
  if (Action == 2) {
    // ConnectController expects a list that ends with null. The TRUE in the call connects what
    // lies below the controller as well.
    EFI_HANDLE Drivers[2] = {Driver, nullptr};
    Status = gBS->ConnectController(Controller, Drivers, nullptr, TRUE);
    if (EFI_ERROR(Status)) {
      Driver1Print(STR_GEN_UEFI_FUNC_WARN, mDrvCfg, u"ConnectController", Status);
      return Status;
    }
  }
  Driver1Print(STR_DRVCFG_CTRL_S, Action == 1 ? u"stopped" : u"restarted");
  return EFI_SUCCESS;
}

// Either revision of the protocol (they share one layout); *Iso639 says which.
EFI_DRIVER_CONFIGURATION2_PROTOCOL *OpenConfiguration(EFI_HANDLE Driver, BOOLEAN *Iso639) {
  // The newer revision is tried first. *Iso639 is set before each attempt, so it fits the protocol
  // that is returned: the older revision names languages as "eng", the newer as "en-US".
  // SelectBestLanguage needs this to read the driver's list. With a null result the flag has no
  // meaning.
  EFI_DRIVER_CONFIGURATION2_PROTOCOL *Protocol = nullptr;
  *Iso639 = FALSE;
  if (!EFI_ERROR(gBS->OpenProtocol(Driver, &gEfiDriverConfiguration2ProtocolGuid, reinterpret_cast<VOID **>(&Protocol),
                                   gImageHandle, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return Protocol;
  }
  *Iso639 = TRUE;
  if (!EFI_ERROR(gBS->OpenProtocol(Driver, &gEfiDriverConfigurationProtocolGuid, reinterpret_cast<VOID **>(&Protocol),
                                   gImageHandle, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return Protocol;
  }
  return nullptr;
}

// The chosen operation on one controller (and child); the heading line first.
SHELL_STATUS ConfigureOne(const DRVCFG_RUN &Run, EFI_DRIVER_CONFIGURATION2_PROTOCOL *Protocol, const CHAR8 *Language,
                          EFI_HANDLE Driver, EFI_HANDLE Controller, EFI_HANDLE Child) {
  // Kept as a lambda because setting options prints the heading twice: the screen is cleared
  // around the driver's own dialogue, which takes the first heading away.
  auto Heading = [&] {
    if (Child == nullptr) {
      Driver1Print(STR_DRVCFG_CTRL_LANG, HandleNumber(Driver), HandleNumber(Controller), Protocol->SupportedLanguages);
    } else {
      Driver1Print(STR_DRVCFG_CHILD_LANG, HandleNumber(Driver), HandleNumber(Controller), HandleNumber(Child),
                   Protocol->SupportedLanguages);
    }
  };
  Heading();
  EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED Action = 0;
  if (Run.ForceDefaults) {
    const EFI_STATUS Status = Protocol->ForceDefaults(Protocol, Controller, Child, Run.DefaultType, &Action);
    if (EFI_ERROR(Status)) {
      Driver1Print(STR_DRVCFG_FORCE_FAILED, Status);
      return SHELL_DEVICE_ERROR;
    }
    Driver1Print(STR_DRVCFG_DEF_FORCED);
  } else if (Run.Validate) {
    const EFI_STATUS Status = Protocol->OptionsValid(Protocol, Controller, Child);
    if (EFI_ERROR(Status)) {
      Driver1Print(STR_DRVCFG_OPTIONS_NOT_VALID, Status);
      return SHELL_DEVICE_ERROR;
    }
    Driver1Print(STR_DRVCFG_OPTIONS_VALID);
    // Validation and the plain listing return early: they fill in no action, so there is nothing
    // to carry out.
    return SHELL_SUCCESS;
  } else if (Run.SetOptions) {
    gST->ConOut->ClearScreen(gST->ConOut);
    const EFI_STATUS Status = Protocol->SetOptions(Protocol, Controller, Child, Language, &Action);
    gST->ConOut->ClearScreen(gST->ConOut);
    Heading();
    if (EFI_ERROR(Status)) {
      Driver1Print(STR_DRVCFG_NOT_SET, Status);
      return SHELL_DEVICE_ERROR;
    }
    Driver1Print(STR_DRVCFG_SET);
  } else {
    (void)PrintFormatAt(-1, -1, u"\r\n");  // output errors are not the command's
    return SHELL_SUCCESS;
  }
  // Reached after forcing or setting only. A driver that asks for nothing leaves Action at 0,
  // which prints its message and counts as success.
  return EFI_ERROR(PerformConfigurationAction(Driver, Controller, Child, Action)) ? SHELL_DEVICE_ERROR : SHELL_SUCCESS;
}

// The drivers configured and whether any controller line was printed (*Listed).
SHELL_STATUS RunDriverConfiguration(DRVCFG_RUN Run, BOOLEAN *Listed) {
  static const EFI_GUID *const kProtocols[] = {&gEfiDriverConfigurationProtocolGuid,
                                               &gEfiDriverConfiguration2ProtocolGuid, nullptr};
  *Listed = FALSE;
  // Run is a copy, so the change stays inside this call. With -c and no child named, -s sets
  // nothing and the children are listed instead.
  if (Run.AllChildren && Run.Child == nullptr) {
    Run.SetOptions = FALSE;
  }
  if (Run.ForceDefaults) {
    Driver1Print(STR_DRVCFG_FORCE_D, Run.DefaultType);
  } else if (Run.Validate) {
    Driver1Print(STR_DRVCFG_VALIDATE);
  } else if (Run.SetOptions) {
    Driver1Print(STR_DRVCFG_SET_OPTIONS);
  }
  // Wraps a named driver as a list ending with null, so that one driver and all drivers go through
  // the same loop.
  EFI_HANDLE Single[2] = {Run.Driver, nullptr};
  POOL_BUFFER<EFI_HANDLE> AllDrivers(Run.Driver == nullptr ? ListHandlesWithAnyProtocol(kProtocols) : nullptr);
  const EFI_HANDLE *Drivers = Run.Driver != nullptr ? Single : AllDrivers.Get();
  if (Drivers == nullptr) {
    return SHELL_NOT_FOUND;
  }
  // Keeps the latest failure: a driver or controller that fails does not stop the rest, and a
  // later success does not cover it. Unsupported followed by success returns unsupported.
  SHELL_STATUS Result = SHELL_SUCCESS;
  for (const EFI_HANDLE *Walk = Drivers; *Walk != nullptr; Walk++) {
    const EFI_HANDLE Driver = *Walk;
    BOOLEAN Iso639 = FALSE;
    EFI_DRIVER_CONFIGURATION2_PROTOCOL *Protocol = OpenConfiguration(Driver, &Iso639);
    if (Protocol == nullptr) {
      Result = SHELL_UNSUPPORTED;
      continue;
    }
    // The candidates go in order: the language asked for, then the driver's own list, which makes
    // its first language the fallback. The null that ends the arguments is cast so that it is
    // passed as a pointer.
    POOL_BUFFER<CHAR8> Language(SelectBestLanguage(Protocol->SupportedLanguages, Iso639,
                                                   Run.Language != nullptr ? Run.Language : "",
                                                   Protocol->SupportedLanguages, static_cast<const CHAR8 *>(nullptr)));
    if (Language.Get() == nullptr) {
      Driver1Print(STR_GEN_NO_VALUE, mDrvCfg, u"-l");
      Result = SHELL_INVALID_PARAMETER;
      continue;
    }
    EFI_HANDLE *ControllerList = nullptr;
    // Taken before any option is set: the actions below may disconnect controllers, and this list
    // still holds the ones managed at the start.
    const UINTN Controllers = CountRelatedHandles(Driver, nullptr, CONTROLLERS_OF_DRIVER, &ControllerList);
    POOL_BUFFER<EFI_HANDLE> FreeControllers(ControllerList);
    // With -s and no controller named, the driver sets its options once, for null as controller
    // and child. The one action it returns is then carried out on each controller in the list.
    // *Listed is not touched on this way.
    if (Run.SetOptions && Run.Controller == nullptr) {
      gST->ConOut->ClearScreen(gST->ConOut);
      EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED Action = 0;
      const EFI_STATUS Status = Protocol->SetOptions(Protocol, nullptr, nullptr, Language.Get(), &Action);
      gST->ConOut->ClearScreen(gST->ConOut);
      Driver1Print(STR_DRVCFG_ALL_LANG, HandleNumber(Driver), Protocol->SupportedLanguages);
      if (EFI_ERROR(Status)) {
        Driver1Print(STR_DRVCFG_NOT_SET, Status);
        Result = SHELL_DEVICE_ERROR;
        continue;
      }
      Driver1Print(STR_DRVCFG_SET);
      for (UINTN Index = 0; Index < Controllers; Index++) {
        if (EFI_ERROR(PerformConfigurationAction(Driver, ControllerList[Index], nullptr, Action))) {
          Result = SHELL_DEVICE_ERROR;
        }
      }
      continue;
    }
    for (UINTN Index = 0; Index < Controllers; Index++) {
      const EFI_HANDLE Controller = ControllerList[Index];
      if (Run.Controller != nullptr && Controller != Run.Controller) {
        continue;
      }
      *Listed = TRUE;
      // Without a child and without -c the controller itself is configured. Otherwise its children
      // are: the named one, or all of them with -c.
      if (Run.Child == nullptr && !Run.AllChildren) {
        const SHELL_STATUS Status = ConfigureOne(Run, Protocol, Language.Get(), Driver, Controller, nullptr);
        Result = Status != SHELL_SUCCESS ? Status : Result;
        continue;
      }
      EFI_HANDLE *ChildList = nullptr;
      const UINTN Children = CountRelatedHandles(Driver, Controller, CHILDREN_OF_DRIVER, &ChildList);
      POOL_BUFFER<EFI_HANDLE> FreeChildren(ChildList);
      for (UINTN Each = 0; Each < Children; Each++) {
        if (Run.Child != nullptr && ChildList[Each] != Run.Child) {
          continue;
        }
        const SHELL_STATUS Status = ConfigureOne(Run, Protocol, Language.Get(), Driver, Controller, ChildList[Each]);
        Result = Status != SHELL_SUCCESS ? Status : Result;
      }
    }
  }
  return Result;
}

// ---- The HII mode ------------------------------------------------------------------------------

SHELL_STATUS ExportToFile(const CHAR16 *FileName, EFI_HANDLE Handle) {
  SHELL_FILE_HANDLE File = nullptr;
  // RunDrvCfg has refused a name that already exists, so this call creates the file, and the
  // cleanup on failure removes nothing older.
  if (EFI_ERROR(OpenFileWithAttributes(FileName, &File, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE,
                                       0))) {
    Driver1Print(STR_GEN_FILE_OPEN_FAIL, mDrvCfg, FileName);
    return SHELL_DEVICE_ERROR;
  }
  // The file was made for this export: any failure takes it away again, so that a retry does
  // not meet it.
  BOOLEAN Keep = FALSE;
  SCOPE_GUARD Cleanup([&] {
    if (Keep) {
      CloseFileViaTable(&File);
    } else {
      DeleteFileViaTable(&File);
    }
  });
  EFI_HII_DATABASE_PROTOCOL *Database = LocateDatabase();
  if (Database == nullptr) {
    Driver1Print(STR_GEN_PROTOCOL_NF, mDrvCfg, u"EfiHiiDatabaseProtocol", &gEfiHiiDatabaseProtocolGuid);
    return SHELL_NOT_FOUND;
  }
  EFI_HII_HANDLE HiiHandle = nullptr;
  // Without a handle argument HiiHandle stays null and the export below takes every package list
  // of the database.
  if (EFI_ERROR(FindHiiHandleOfHandle(Handle, &HiiHandle, Database))) {
    Driver1Print(STR_GEN_HANDLE_NOT, mDrvCfg, HandleNumber(Handle), u"Device");
    return SHELL_DEVICE_ERROR;
  }
  UINT8 *Buffer = nullptr;
  UINTN Size = 0;
  const EFI_STATUS Status = ExportLists(Database, HiiHandle, &Buffer, &Size);
  POOL_BUFFER<UINT8> FreeBufferOnExit(Buffer);
  if (EFI_ERROR(Status)) {
    Driver1Print(STR_GEN_UEFI_FUNC_WARN, mDrvCfg, u"HiiDatabase->ExportPackageLists", Status);
    return SHELL_DEVICE_ERROR;
  }
  UINTN Written = Size;
  // Written goes in as the wanted count and comes back as the count stored. A short write is a
  // failure too, or a cut-off file would be kept as complete.
  if (EFI_ERROR(WriteFileViaTable(File, &Written, Buffer)) || Written != Size) {
    Driver1Print(STR_GEN_FILE_WRITE_FAIL, mDrvCfg, FileName);
    return SHELL_DEVICE_ERROR;
  }
  // Set after the last step that can fail; from here on the guard closes the file instead of
  // deleting it.
  Keep = TRUE;
  Driver1Print(STR_DRVCFG_COMP);
  return SHELL_SUCCESS;
}

// Reads the whole file into a new buffer.
SHELL_STATUS ReadWholeFile(const CHAR16 *FileName, UINT8 **Buffer, UINTN *Size) {
  SHELL_FILE_HANDLE File = nullptr;
  if (EFI_ERROR(OpenFileWithAttributes(FileName, &File, EFI_FILE_MODE_READ, 0))) {
    Driver1Print(STR_GEN_FILE_OPEN_FAIL, mDrvCfg, FileName);
    return SHELL_DEVICE_ERROR;
  }
  SCOPE_GUARD Close([&] { CloseFileViaTable(&File); });
  UINT64 FileSize = 0;
  // The limit keeps the size within 32 bits, so the cast to UINTN loses nothing on a 32-bit
  // platform either.
  if (EFI_ERROR(GetFileSizeViaTable(File, &FileSize)) || FileSize > 0xFFFFFFFF) {
    Driver1Print(STR_GEN_FILE_READ_FAIL, mDrvCfg, FileName);
    return SHELL_DEVICE_ERROR;
  }
  *Size = static_cast<UINTN>(FileSize);
  *Buffer = static_cast<UINT8 *>(AllocateBuffer(*Size == 0 ? 1 : *Size));
  // At least one byte is asked for, so null means that memory ran out, even when the file is
  // empty.
  if (*Buffer == nullptr) {
    return SHELL_OUT_OF_RESOURCES;
  }
  UINTN Read = *Size;
  // A read that returns fewer bytes than the file's size counts as failed. The buffer is freed
  // here because the caller takes ownership only after success.
  if (EFI_ERROR(ReadFileViaTable(File, &Read, *Buffer)) || Read != *Size) {
    Driver1Print(STR_GEN_FILE_READ_FAIL, mDrvCfg, FileName);
    FreeBuffer(*Buffer);
    *Buffer = nullptr;
    return SHELL_DEVICE_ERROR;
  }
  return SHELL_SUCCESS;
}

// Every list of the file checked against the file before anything is imported: each list's
// length inside the file, each package inside its list, each device path inside its package.
BOOLEAN FileIsWellFormed(const UINT8 *Buffer, UINTN Size) {
  // The loop below would run zero times for an empty file and accept it.
  if (Size == 0) {
    return FALSE;
  }
  // The lists must fill the file to its last byte: 124 bytes may hold lists of 100 and 24. With 3
  // stray bytes after them, CheckedListLength returns 0 and the whole file is refused.
  for (UINTN Offset = 0; Offset < Size;) {
    const UINTN Length = CheckedListLength(Buffer + Offset, Size - Offset);
    if (Length == 0 || !WalkPackages(Buffer + Offset, Length, [](const UINT8 *Package, UINTN PackageSize, UINT8 Type) {
          return Type != EFI_HII_PACKAGE_DEVICE_PATH || PackagePath(Package, PackageSize) != nullptr;
        })) {
      return FALSE;
    }
    Offset += Length;
  }
  return TRUE;
}

// With a handle, the file's first list updates the package list of that handle. Without one, each
// device path in the file is looked up in the database, and the list around it updates the HII
// handle found. A failed update ends the import, and lists updated before it stay updated.
SHELL_STATUS ImportFromFile(const CHAR16 *FileName, EFI_HANDLE Handle) {
  UINT8 *Buffer = nullptr;
  UINTN Size = 0;
  EFI_HII_DATABASE_PROTOCOL *Database = LocateDatabase();
  if (Database == nullptr) {
    Driver1Print(STR_GEN_PROTOCOL_NF, mDrvCfg, u"EfiHiiDatabaseProtocol", &gEfiHiiDatabaseProtocolGuid);
    return SHELL_NOT_FOUND;
  }
  const SHELL_STATUS Read = ReadWholeFile(FileName, &Buffer, &Size);
  if (Read != SHELL_SUCCESS) {
    return Read;
  }
  POOL_BUFFER<UINT8> FreeFile(Buffer);
  // Has to pass before the first update, so that a file broken near its end changes nothing.
  if (!FileIsWellFormed(Buffer, Size)) {
    Driver1Print(STR_GEN_FILE_READ_FAIL, mDrvCfg, FileName);
    return SHELL_DEVICE_ERROR;
  }
  if (Handle != nullptr) {
    EFI_HII_HANDLE HiiHandle = nullptr;
    if (EFI_ERROR(FindHiiHandleOfHandle(Handle, &HiiHandle, Database)) || HiiHandle == nullptr) {
      Driver1Print(STR_GEN_HANDLE_NOT, mDrvCfg, HandleNumber(Handle), u"Device");
      return SHELL_DEVICE_ERROR;
    }
    // The update takes one list: the file's first.
    const EFI_STATUS Status =
        Database->UpdatePackageList(Database, HiiHandle, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(Buffer));
    if (EFI_ERROR(Status)) {
      Driver1Print(STR_GEN_UEFI_FUNC_WARN, mDrvCfg, u"HiiDatabase->UpdatePackageList", Status);
      return SHELL_DEVICE_ERROR;
    }
    Driver1Print(STR_DRVCFG_COMP);
    return SHELL_SUCCESS;
  }
  for (UINTN Offset = 0; Offset < Size;) {
    const UINT8 *List = Buffer + Offset;
    // FileIsWellFormed has accepted these same bytes, so Length is not 0 and Offset moves on, and
    // PackagePath below does not return null.
    const UINTN Length = CheckedListLength(List, Size - Offset);
    // Carries the failure out of the visitor, since the walk's own result gives no reason.
    SHELL_STATUS Failed = SHELL_SUCCESS;
    WalkPackages(List, Length, [&](const UINT8 *Package, UINTN PackageSize, UINT8 Type) {
      if (Type != EFI_HII_PACKAGE_DEVICE_PATH) {
        return TRUE;
      }
      const EFI_DEVICE_PATH_PROTOCOL *Path = PackagePath(Package, PackageSize);
      EFI_HII_HANDLE HiiHandle = nullptr;
      // A path unknown to the database is reported and passed over; returning TRUE lets the walk
      // go on to the next package.
      if (EFI_ERROR(FindHiiHandleForDevicePath(Path, &HiiHandle, Database))) {
        POOL_BUFFER<CHAR16> Text(DevicePathToText(Path, FALSE, FALSE));
        Driver1Print(STR_DRVCFG_IN_FILE_NF, Text.Get() != nullptr ? Text.Get() : u"");
        return TRUE;
      }
      const EFI_STATUS Status =
          Database->UpdatePackageList(Database, HiiHandle, reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER *>(List));
      if (EFI_ERROR(Status)) {
        Driver1Print(STR_GEN_UEFI_FUNC_WARN, mDrvCfg, u"HiiDatabase->UpdatePackageList", Status);
        Failed = SHELL_DEVICE_ERROR;
        return FALSE;
      }
      // LocateDevicePath moves the pointer it is given to the unmatched rest of the path, so it
      // gets a copy and Path stays as it was. The call serves the message only: when no handle is
      // found, the update has still been made.
      EFI_DEVICE_PATH_PROTOCOL *Remaining = const_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path);
      EFI_HANDLE Device = nullptr;
      if (!EFI_ERROR(gBS->LocateDevicePath(&gEfiHiiConfigAccessProtocolGuid, &Remaining, &Device))) {
        Driver1Print(STR_DRVCFG_DONE_HII, HandleNumber(Device));
      }
      return TRUE;
    });
    if (Failed != SHELL_SUCCESS) {
      return Failed;
    }
    Offset += Length;
  }
  Driver1Print(STR_DRVCFG_COMP);
  return SHELL_SUCCESS;
}

// Message 30 for every handle with HII configuration access; whether there was one.
BOOLEAN ListConfigAccessHandles() {
  EFI_HANDLE *Handles = nullptr;
  UINTN Count = 0;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gEfiHiiConfigAccessProtocolGuid, nullptr, &Count, &Handles))) {
    return FALSE;
  }
  POOL_BUFFER<EFI_HANDLE> FreeHandles(Handles);
  // In handle order, as the handle numbers count.
  for (UINTN Index = 1, Printed = 0; Printed < Count; Index++) {
    EFI_HANDLE Handle = LookupHandleByIndex(Index);
    if (Handle == nullptr) {
      // Ends the search if a handle from the buffer no longer has a number; Printed would then
      // stay below Count and the loop would not stop by itself.
      break;
    }
    for (UINTN Each = 0; Each < Count; Each++) {
      if (Handles[Each] == Handle) {
        Driver1Print(STR_DRVCFG_LINE_HII, HandleNumber(Handle));
        Printed++;
      }
    }
  }
  return Count != 0;
}

// A positional handle argument: *Handle stays NULL for no argument; a number that names no
// handle is message 7; a text that is no number is message 4.
SHELL_STATUS ReadHandle(LIST_LINK *Package, UINTN Position, EFI_HANDLE *Handle) {
  *Handle = nullptr;
  // Position 0 is the command's own name, so handle arguments start at position 1.
  const CHAR16 *Text = GetPositionalParam(Package, Position);
  if (Text == nullptr) {
    return SHELL_SUCCESS;
  }
  UINT64 Number = 0;
  // Number is checked as text first and as a handle second, which keeps "xyz" and a number without
  // a handle apart in the messages.
  if (!ParseHandleNumber(Text, &Number)) {
    Driver1Print(STR_GEN_PARAM_INV, mDrvCfg, Text);
    return SHELL_INVALID_PARAMETER;
  }
  *Handle = LookupHandleByIndex(static_cast<UINTN>(Number));
  if (*Handle == nullptr) {
    Driver1Print(STR_GEN_INV_HANDLE, mDrvCfg, Text);
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}

// A flag's value, or message 9 when it came without one.
BOOLEAN FlagValue(LIST_LINK *Package, const CHAR16 *Flag, const CHAR16 **Value) {
  *Value = nullptr;
  // An absent flag is no error: the result is TRUE and *Value stays null, which callers read as
  // not given.
  if (!IsParamFlagPresent(Package, Flag)) {
    return TRUE;
  }
  *Value = GetParamValue(Package, Flag);
  if (*Value == nullptr) {
    Driver1Print(STR_GEN_NO_VALUE, mDrvCfg, Flag);
    return FALSE;
  }
  return TRUE;
}

SHELL_STATUS RunDrvCfg(LIST_LINK *Package, BOOLEAN HiiMode) {
  // Four are the command's name, a driver, a controller and a child.
  if (CountPositionalParams(Package) > 4) {
    Driver1Print(STR_GEN_TOO_MANY, mDrvCfg);
    return SHELL_INVALID_PARAMETER;
  }
  CHAR8 *LanguageText = nullptr;
  const SHELL_STATUS LanguageStatus = ReadLanguageFlag(Package, mDrvCfg, &LanguageText);
  // Takes the text before the status is tested, so that the early returns free it as well.
  POOL_BUFFER<CHAR8> Language(LanguageText);
  if (LanguageStatus != SHELL_SUCCESS) {
    return LanguageStatus;
  }
  const CHAR16 *Import = nullptr;
  const CHAR16 *Export = nullptr;
  // The driver-configuration table has neither flag, so they are read in the HII mode alone. In
  // the other mode both pointers stay null and the file checks below do nothing.
  if (HiiMode && (!FlagValue(Package, u"-i", &Import) || !FlagValue(Package, u"-o", &Export))) {
    return SHELL_INVALID_PARAMETER;
  }
  if (Import != nullptr && EFI_ERROR(CheckFileExists(Import))) {
    Driver1Print(STR_GEN_FILE_NF, mDrvCfg, Import);
    return SHELL_INVALID_PARAMETER;
  }
  // The reverse of the import check: an existing file is refused, because ExportToFile deletes its
  // file when the export fails.
  if (Export != nullptr && !EFI_ERROR(CheckFileExists(Export))) {
    Driver1Print(STR_GEN_FILE_EXIST, mDrvCfg, Export);
    return SHELL_INVALID_PARAMETER;
  }
  const CHAR16 *ForceText = nullptr;
  if (!FlagValue(Package, u"-f", &ForceText)) {
    return SHELL_INVALID_PARAMETER;
  }
  UINT64 DefaultType = 0;
  // The default type is 32 bits: a larger number is no default type, not another one.
  if (ForceText != nullptr && (EFI_ERROR(ParseTextNumber64(ForceText, &DefaultType, FALSE, FALSE)) ||
                               DefaultType > 0xFFFFFFFF)) {
    Driver1Print(STR_GEN_PARAM_INV_VAL, mDrvCfg, ForceText, u"-f");
    return SHELL_INVALID_PARAMETER;
  }
  // Arguments left out stay null: "drvcfg 12" gives a driver with a null controller and child.
  EFI_HANDLE Handles[3] = {};
  for (UINTN Index = 0; Index < 3; Index++) {
    const SHELL_STATUS Status = ReadHandle(Package, Index + 1, &Handles[Index]);
    if (Status != SHELL_SUCCESS) {
      return Status;
    }
  }
  const BOOLEAN Force = ForceText != nullptr;
  const BOOLEAN Validate = IsParamFlagPresent(Package, u"-v");
  const BOOLEAN Set = IsParamFlagPresent(Package, u"-s");
  // Compared after the values were read, so a flag without its value is reported before a
  // conflict. The first three rows cover all pairs of -v, -s and -f.
  static const struct {
    const CHAR16 *First;
    const CHAR16 *Second;
  } kConflicts[] = {{u"-v", u"-f"}, {u"-v", u"-s"}, {u"-s", u"-f"}, {u"-i", u"-o"}};
  for (const auto &Conflict : kConflicts) {
    if (IsParamFlagPresent(Package, Conflict.First) && IsParamFlagPresent(Package, Conflict.Second)) {
      Driver1Print(STR_GEN_PARAM_CON, mDrvCfg, Conflict.First, Conflict.Second);
      return SHELL_INVALID_PARAMETER;
    }
  }
  const DRVCFG_RUN Run = {Language.Get(), Force, static_cast<UINT32>(DefaultType), IsParamFlagPresent(Package, u"-c"),
                          Validate, Set, Handles[0], Handles[1], Handles[2]};
  auto Configure = [&](const DRVCFG_RUN &What) {
    BOOLEAN Listed = FALSE;
    const SHELL_STATUS Status = RunDriverConfiguration(What, &Listed);
    if (Status == SHELL_UNSUPPORTED) {
      Driver1Print(STR_DRVCFG_NOT_SUPPORT, HandleNumber(What.Driver));
    }
    return Status;
  };
  if (!HiiMode) {
    return Configure(Run);
  }
  const EFI_HANDLE Handle = Handles[0];
  // A handle without HII configuration access has nothing to export or import here, so a file
  // operation is refused; otherwise the handle is tried as a driver with the configuration
  // protocols.
  if (Handle != nullptr && !HandleHasProtocol(Handle, &gEfiHiiConfigAccessProtocolGuid)) {
    if (Import != nullptr || Export != nullptr) {
      Driver1Print(STR_DRVCFG_NOT_SUPPORT, HandleNumber(Handle));
      return SHELL_UNSUPPORTED;
    }
    return Configure(Run);
  }
  if (Set || Force) {
    return Import != nullptr || Export != nullptr ? SHELL_SUCCESS : Configure(Run);
  }
  if (Export != nullptr) {
    return ExportToFile(Export, Handle);
  }
  if (Import != nullptr) {
    return ImportFromFile(Import, Handle);
  }
  // With no file and no operation, a handle that got this far has HII configuration access, and
  // its line is the whole answer.
  if (Handle != nullptr) {
    Driver1Print(STR_DRVCFG_LINE_HII, HandleNumber(Handle));
    return SHELL_SUCCESS;
  }
  // Without a handle both kinds are listed. The second listing's status is dropped, since finding
  // no such drivers is not a failure here; the closing message appears only when neither listing
  // found anything.
  const BOOLEAN AnyHii = ListConfigAccessHandles();
  BOOLEAN Listed = FALSE;
  (void)RunDriverConfiguration(Run, &Listed);
  if (!Listed && !AnyHii) {
    Driver1Print(STR_DRVCFG_NONE_FOUND);
  }
  return SHELL_SUCCESS;
}

// RunShellCommand calls a function that takes the package list alone, so these two fix the mode
// for it.
SHELL_STATUS RunHiiMode(LIST_LINK *Package) { return RunDrvCfg(Package, TRUE); }
SHELL_STATUS RunProtocolMode(LIST_LINK *Package) { return RunDrvCfg(Package, FALSE); }

}  // namespace

SHELL_STATUS EFIAPI DrvCfgCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  // The trial parse below comes before RunShellCommand, so the start is done here first and
  // chooses the collation; the later call passes kStartKeepsBinding instead.
  const SHELL_STATUS Start = StartShellCommand(gDriver1Prologue, kStartChoosesCollation);
  if (Start != SHELL_SUCCESS) {
    return Start;
  }
  // The HII table first, quietly; a flag outside it, or more than one handle, selects the
  // driver-configuration mode, whose table then reports what it does not know.
  LIST_LINK *Package = nullptr;
  CHAR16 *Problem = nullptr;
  const EFI_STATUS Status = ParseCommandLineParams(mDrvCfgHiiParams, &Package, &Problem, FALSE);
  if (Problem != nullptr) {
    FreeBuffer(Problem);
  }
  // Two are the command's name and one handle: "drvcfg 12" stays in the HII mode, "drvcfg 12 34"
  // and "drvcfg -v 12" do not. The status is tested first, so the list is counted only after a
  // parse that succeeded.
  const BOOLEAN HiiMode = !EFI_ERROR(Status) && CountPositionalParams(Package) <= 2;
  FreeParamList(Package);
  // EFI_VOLUME_CORRUPTED stands for a flag the HII table does not know, which is an expected
  // answer and selects the other mode. Any other failure ends the command.
  if (EFI_ERROR(Status) && Status != EFI_VOLUME_CORRUPTED) {
    return SHELL_OUT_OF_RESOURCES;
  }
  return RunShellCommand(gDriver1Prologue, mDrvCfg, HiiMode ? mDrvCfgHiiParams : mDrvCfgProtocolParams,
                         kStartKeepsBinding, HiiMode ? RunHiiMode : RunProtocolMode);
}
