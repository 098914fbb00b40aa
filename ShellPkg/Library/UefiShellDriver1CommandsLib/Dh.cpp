// The dh command: every handle with its protocols, the handles of one protocol, or one handle
// in detail, with its place in the driver model on request; "decode" translates between
// protocol names and GUIDs.
#include "UefiShellDriver1CommandsLib.h"

#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PoolBuffer.h>
#include <Library/PrintLib.h>
#include <Library/ScopeGuard.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Protocol/ComponentName.h>
#include <Protocol/ComponentName2.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/DriverConfiguration.h>
#include <Protocol/DriverDiagnostics.h>
#include <Protocol/LoadedImage.h>

#include "Driver1CommandsStrings.h"

namespace {

// Shows handles as text built from their protocols. RunDh sorts out the arguments and goes one of
// three ways: Decode for names and GUIDs, DumpHandlesByProtocol for a list, or DumpOneHandle for a
// single handle. The list also ends in DumpOneHandle, which gets its text from
// BuildProtocolInfoText and, on request, adds the device and driver sections. Lists and names come
// from pool and are handed to POOL_BUFFER owners, so early returns free them. The handler holds
// the handle relationships while all this runs.
constexpr const CHAR16 *mDh = u"dh";

const PARAM_TABLE_ENTRY mDhFlags[] = {
    {u"-p", ParamValue},       {u"-d", ParamFlag}, {u"-v", ParamFlag}, {u"-verbose", ParamFlag},
    {u"-sfo", ParamFlag},      {u"-l", ParamValue}, {nullptr, ParamFlag},
};

// What one dh run prints of each handle.
struct DH_OPTIONS {
  BOOLEAN Verbose;
  BOOLEAN Sfo;
  // Never NULL: RunDh puts "en-us" here when no language was given. The text belongs to RunDh and
  // must outlive the options.
  const CHAR8 *Language;
  BOOLEAN DriverInfo;
};

// A text grown piece by piece.  Once the pool is exhausted the text is gone (the grow frees
// it) and stays NULL: a handle's line is then printed without its protocols.
struct GROWING_TEXT {
  CHAR16 *Text = nullptr;
  UINTN Size = 0;
  // Needed beside Text because NULL also means "nothing appended yet". Without it, the next piece
  // after a failure would start a new text from the middle of the line.
  BOOLEAN Failed = FALSE;
  BOOLEAN IsEmpty() const { return Text == nullptr || Text[0] == 0; }
};

VOID Append(GROWING_TEXT *Text, const CHAR16 *Piece) {
  if (!Text->Failed && AppendToGrowingString(&Text->Text, &Text->Size, Piece, 0) == nullptr) {
    Text->Failed = TRUE;
  }
}

BOOLEAN HasAnyProtocol(EFI_HANDLE Handle, const EFI_GUID *First, const EFI_GUID *Second) {
  return HandleHasProtocol(Handle, First) || HandleHasProtocol(Handle, Second);
}

const CHAR16 *YesNo(BOOLEAN Value) { return Value ? u"YES" : u"NO"; }

// A device's name for the driver-model section; "<Unknown>" stands in when it has none.
struct DEVICE_NAME {
  // Owns the name for as long as the object lives, so the pointer from Text() must not be kept
  // beyond it.
  explicit DEVICE_NAME(EFI_HANDLE Handle, const CHAR8 *Language)
      : Name(GetDeviceDisplayName(Handle, FALSE, Language)) {}
  const CHAR16 *Text() const { return Name.Get() != nullptr ? Name.Get() : u"<Unknown>"; }
  POOL_BUFFER<CHAR16> Name;
};

// With no handles the title line itself carries "<None>" and the loop adds nothing. The list stays
// the caller's to free.
VOID PrintRelatedHandles(EFI_STRING_ID Title, EFI_STRING_ID Line, const EFI_HANDLE *Handles, UINTN Count,
                         const CHAR8 *Language) {
  Driver1Print(Title, Count != 0 ? u"" : u"<None>");
  for (UINTN Index = 0; Index < Count; Index++) {
    const DEVICE_NAME Name(Handles[Index], Language);
    Driver1Print(Line, HandleNumber(Handles[Index]), Name.Text());
  }
}

// Describes the handle as a controller: name, path, type, then its drivers, parents and children.
// A handle with none of these relations prints nothing, so the section can be asked for on any
// handle.
VOID PrintDeviceSection(EFI_HANDLE Handle, const CHAR8 *Language) {
  EFI_HANDLE *DriverList = nullptr;
  EFI_HANDLE *ParentList = nullptr;
  EFI_HANDLE *ChildList = nullptr;
  const UINTN Drivers = CountRelatedHandles(nullptr, Handle, DRIVERS_OF_CONTROLLER, &DriverList);
  const UINTN Parents = CountRelatedHandles(nullptr, Handle, PARENTS_OF_CONTROLLER, &ParentList);
  UINTN Children = 0;
  // The count is reset on failure so that the loops below never walk a list that was not
  // delivered.
  if (EFI_ERROR(FindChildControllers(Handle, &Children, &ChildList))) {
    Children = 0;
  }
  POOL_BUFFER<EFI_HANDLE> FreeDrivers(DriverList);
  POOL_BUFFER<EFI_HANDLE> FreeParents(ParentList);
  POOL_BUFFER<EFI_HANDLE> FreeChildren(ChildList);
  if (Drivers == 0 && Parents == 0 && Children == 0) {
    return;
  }
  const DEVICE_NAME Name(Handle, Language);
  Driver1Print(STR_DH_OUTPUT_DRIVER1, Name.Text());
  POOL_BUFFER<CHAR16> Path(DevicePathToText(GetHandleDevicePath(Handle), TRUE, FALSE));
  // A handle without parents is ROOT even if it has children; with parents, children make it a BUS
  // and their absence a DEVICE.
  const CHAR16 *Type = Parents == 0 ? u"ROOT" : (Children != 0 ? u"BUS" : u"DEVICE");
  Driver1Print(STR_DH_OUTPUT_DRIVER2, Path.Get() != nullptr ? Path.Get() : u"<None>", Type,
               YesNo(HasAnyProtocol(Handle, &gEfiDriverConfigurationProtocolGuid,
                                    &gEfiDriverConfiguration2ProtocolGuid)),
               YesNo(HasAnyProtocol(Handle, &gEfiDriverDiagnosticsProtocolGuid, &gEfiDriverDiagnostics2ProtocolGuid)));
  Driver1Print(STR_DH_OUTPUT_DRIVER3, Drivers != 0 ? u"" : u"<None>");
  for (UINTN Index = 0; Index < Drivers; Index++) {
    CHAR16 *DriverName = nullptr;
    // Without a name of its own, a driver is shown by the path of its image; "<Unknown>" is left
    // for when both fail. GetDriverDisplayName leaves DriverName NULL when it fails, so nothing
    // leaks here.
    if (EFI_ERROR(GetDriverDisplayName(DriverList[Index], Language, &DriverName))) {
      (void)GetDriverImagePathText(DriverList[Index], &DriverName);  // the name stays NULL on failure
    }
    POOL_BUFFER<CHAR16> Owned(DriverName);
    Driver1Print(STR_DH_OUTPUT_DRIVER4A, HandleNumber(DriverList[Index]),
                 DriverName != nullptr ? DriverName : u"<Unknown>");
  }
  PrintRelatedHandles(STR_DH_OUTPUT_DRIVER5, STR_DH_OUTPUT_DRIVER5B, ParentList, Parents, Language);
  PrintRelatedHandles(STR_DH_OUTPUT_DRIVER6, STR_DH_OUTPUT_DRIVER6B, ChildList, Children, Language);
}

// Describes the handle as a driver: name, image, version, type, then each controller it manages
// with the children it made there. A handle without driver binding ends it at once.
VOID PrintDriverSection(EFI_HANDLE Handle, const CHAR8 *Language) {
  EFI_DRIVER_BINDING_PROTOCOL *Binding = nullptr;
  // Opening with GET_PROTOCOL needs no matching close, so the early returns and the end have
  // nothing to undo.
  if (EFI_ERROR(gBS->OpenProtocol(Handle, &gEfiDriverBindingProtocolGuid, reinterpret_cast<VOID **>(&Binding),
                                  gImageHandle, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return;
  }
  EFI_HANDLE *ControllerList = nullptr;
  const UINTN Controllers = CountRelatedHandles(Handle, nullptr, CONTROLLERS_OF_DRIVER, &ControllerList);
  POOL_BUFFER<EFI_HANDLE> FreeControllers(ControllerList);
  UINTN ChildTotal = 0;
  for (UINTN Index = 0; Index < Controllers; Index++) {
    // This pass counts without fetching a list, because the type has to be printed before the
    // children. The loop at the end asks again and takes the lists.
    ChildTotal += CountRelatedHandles(Handle, ControllerList[Index], CHILDREN_OF_DRIVER);
  }
  CHAR16 *DriverName = nullptr;
  CHAR16 *ImageName = nullptr;
  (void)GetDriverDisplayName(Handle, Language, &DriverName);  // "<Unknown>" stands in
  (void)GetDriverImagePathText(Handle, &ImageName);           // as above
  POOL_BUFFER<CHAR16> OwnedName(DriverName);
  POOL_BUFFER<CHAR16> OwnedImage(ImageName);
  Driver1Print(STR_DH_OUTPUT_DRIVER7, HandleNumber(Handle), DriverName != nullptr ? DriverName : u"<Unknown>");
  Driver1Print(STR_DH_OUTPUT_DRIVER7B, ImageName != nullptr ? ImageName : u"<Unknown>");
  // One child under one controller makes the driver a bus driver: two controllers with 0 and 3
  // children give a total of 3, hence "Bus". With a total of 0 it is "Device", and without
  // controllers the type cannot be told.
  const CHAR16 *Type = ChildTotal > 0 ? u"Bus" : (Controllers > 0 ? u"Device" : u"<Unknown>");
  Driver1Print(STR_DH_OUTPUT_DRIVER8, Binding->Version, Type,
               YesNo(HasAnyProtocol(Handle, &gEfiDriverConfigurationProtocolGuid,
                                    &gEfiDriverConfiguration2ProtocolGuid)),
               YesNo(HasAnyProtocol(Handle, &gEfiDriverDiagnosticsProtocolGuid, &gEfiDriverDiagnostics2ProtocolGuid)));
  Driver1Print(STR_DH_OUTPUT_DRIVER9, Controllers != 0 ? u"" : u"None");
  for (UINTN Index = 0; Index < Controllers; Index++) {
    const DEVICE_NAME Name(ControllerList[Index], Language);
    Driver1Print(STR_DH_OUTPUT_DRIVER9B, HandleNumber(ControllerList[Index]), Name.Text());
    EFI_HANDLE *ChildList = nullptr;
    const UINTN Children = CountRelatedHandles(Handle, ControllerList[Index], CHILDREN_OF_DRIVER, &ChildList);
    POOL_BUFFER<EFI_HANDLE> FreeChildren(ChildList);
    for (UINTN Child = 0; Child < Children; Child++) {
      const DEVICE_NAME ChildName(ChildList[Child], Language);
      Driver1Print(STR_DH_OUTPUT_DRIVER6C, HandleNumber(ChildList[Child]), ChildName.Text());
    }
  }
}

// Multiple is TRUE when the handle is one line of a list. Standard-format output takes its own
// path and returns before the driver sections, so "-d" adds nothing to it.
VOID DumpOneHandle(EFI_HANDLE Handle, const DH_OPTIONS &Options, BOOLEAN Multiple) {
  if (Options.Sfo) {
    POOL_BUFFER<CHAR16> Text(BuildProtocolInfoText(Handle, Options.Language, u";", FALSE, FALSE));
    Driver1Print(STR_DH_OUTPUT_SFO, Multiple ? u"HandlesInfo" : u"HandleInfo", u"DriverName", u"ControllerName",
                 HandleNumber(Handle), u"DevPath", Text.Get() != nullptr ? Text.Get() : u"");
    return;
  }
  const BOOLEAN Extended = TRUE;  // the dumps are always asked for; a protocol without one adds nothing
  // Protocols go on lines of their own only for a single handle in verbose mode; in a list they
  // stay on one line, with blanks between them.
  const BOOLEAN Separated = !Multiple && Options.Verbose;
  POOL_BUFFER<CHAR16> Text(
      BuildProtocolInfoText(Handle, Options.Language, Separated ? u"\r\n" : u" ", Options.Verbose, Extended));
  const CHAR16 *Shown = Text.Get() != nullptr ? Text.Get() : u"";
  if (Multiple) {
    Driver1Print(STR_DH_OUTPUT, HandleNumber(Handle), Shown);
  } else if (!Options.Verbose) {
    Driver1Print(STR_DH_OUTPUT_SINGLE, HandleNumber(Handle), Shown);
  } else {
    Driver1Print(STR_DH_OUTPUT_SINGLE_D, HandleNumber(Handle), reinterpret_cast<UINT64>(Handle), Shown);
  }
  if (Options.DriverInfo) {
    // A handle can be both a controller and a driver; whether the device part found the name
    // of its last controller has no bearing on the driver part, which always follows.
    PrintDeviceSection(Handle, Options.Language);
    PrintDriverSection(Handle, Options.Language);
  }
}

// Guid NULL means every handle. The header says which case it is: general, by protocol name, or by
// the bare GUID when no name is known. Standard-format output has no header here.
SHELL_STATUS DumpHandlesByProtocol(const EFI_GUID *Guid, const DH_OPTIONS &Options) {
  if (!Options.Sfo) {
    POOL_BUFFER<CHAR16> Name(Guid != nullptr ? GetProtocolNameForGuid(Guid, nullptr) : nullptr);
    if (Guid == nullptr) {
      Driver1Print(STR_DH_HEADER);
    } else if (Name.Get() != nullptr) {
      Driver1Print(STR_DH_HEADER_NAME, Name.Get());
    } else {
      Driver1Print(STR_DH_HEADER_GUID, Guid);
    }
  }
  POOL_BUFFER<EFI_HANDLE> Handles(ListHandlesWithProtocol(Guid));
  for (EFI_HANDLE *Walk = Handles.Get(); Walk != nullptr && *Walk != nullptr; Walk++) {
    DumpOneHandle(*Walk, Options, TRUE);
    if (IsBreakRequested()) {
      return SHELL_ABORTED;
    }
  }
  return SHELL_SUCCESS;
}

// The GUID of a protocol given by GUID text or by name; FALSE when it is neither.
BOOLEAN ResolveProtocol(const CHAR16 *Text, const CHAR8 *Language, EFI_GUID *Guid) {
  // GUID text is tried first, so a text of that shape is never looked up as a name. *Guid is
  // written only on success.
  if (IsGuidText(Text)) {
    return !EFI_ERROR(GuidTextToGuid(Text, Guid));
  }
  EFI_GUID *Found = nullptr;
  if (EFI_ERROR(FindGuidByProtocolName(Text, Language, &Found))) {
    return FALSE;
  }
  *Guid = *Found;
  return TRUE;
}

VOID PrintDecodedGuid(const EFI_GUID *Guid, const CHAR8 *Language) {
  POOL_BUFFER<CHAR16> Name(GetProtocolNameForGuid(Guid, Language));
  if (Name.Get() != nullptr) {
    Driver1Print(STR_DH_OUTPUT_DECODE, Name.Get(), Guid);
    return;
  }
  Driver1Print(STR_DH_NO_GUID_FOUND, Guid);
}

// With a protocol, translates that one; without, lists all known GUIDs. A name or GUID that is not
// known gets a message, but the command still succeeds.
SHELL_STATUS Decode(const CHAR16 *Protocol, const CHAR8 *Language) {
  if (Protocol != nullptr) {
    EFI_GUID Guid;
    if (IsGuidText(Protocol)) {
      (void)GuidTextToGuid(Protocol, &Guid);  // GUID text always converts
      PrintDecodedGuid(&Guid, Language);
    } else if (ResolveProtocol(Protocol, Language, &Guid)) {
      Driver1Print(STR_DH_OUTPUT_DECODE, Protocol, &Guid);
    } else {
      Driver1Print(STR_DH_NO_NAME_FOUND, Protocol);
    }
    return SHELL_SUCCESS;
  }
  UINTN Count = 0;
  // The first call has no buffer and just learns the number of GUIDs. Any answer but
  // EFI_BUFFER_TOO_SMALL means that there is nothing to list.
  if (CopyKnownProtocolGuids(nullptr, &Count) != EFI_BUFFER_TOO_SMALL) {
    return SHELL_SUCCESS;
  }
  POOL_BUFFER<EFI_GUID> Guids(AllocateBuffer(Count * sizeof(EFI_GUID)));
  if (Guids.Get() == nullptr || EFI_ERROR(CopyKnownProtocolGuids(Guids.Get(), &Count))) {
    return SHELL_OUT_OF_RESOURCES;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    PrintDecodedGuid(&Guids.Get()[Index], Language);
  }
  return SHELL_SUCCESS;
}

// Compares without regard to case, so "DECODE" works too. It needs the collation that the
// command's start has chosen, so it must not be called before that.
BOOLEAN IsDecodeWord(const CHAR16 *Text) {
  EFI_UNICODE_COLLATION_PROTOCOL *Collation = GetCommandCollation();
  return Collation->StriColl(Collation, const_cast<CHAR16 *>(Text), const_cast<CHAR16 *>(u"decode")) == 0;
}

// The checks run from general to particular: argument count, language, a missing "-p" value, then
// the decode word, which has to be told apart before the argument is read as a handle number.
SHELL_STATUS RunDh(LIST_LINK *Package) {
  if (CountPositionalParams(Package) > 2) {
    Driver1Print(STR_GEN_TOO_MANY, mDh);
    return SHELL_INVALID_PARAMETER;
  }
  CHAR8 *Language = nullptr;
  const SHELL_STATUS LanguageStatus = ReadLanguageFlag(Package, mDh, &Language);
  // Takes ownership before the status is looked at, so the language text is freed on the error
  // return as well.
  POOL_BUFFER<CHAR8> OwnedLanguage(Language);
  if (LanguageStatus != SHELL_SUCCESS) {
    return LanguageStatus;
  }
  const CHAR8 *Shown = Language != nullptr ? Language : "en-us";
  const DH_OPTIONS Options = {IsParamFlagPresent(Package, u"-v") || IsParamFlagPresent(Package, u"-verbose"),
                              IsParamFlagPresent(Package, u"-sfo"), Shown, IsParamFlagPresent(Package, u"-d")};
  const CHAR16 *Argument = GetPositionalParam(Package, 1);
  // Presence and value are asked separately: "-p" at the end of the line is present with a NULL
  // value, which is an error, while an absent "-p" also gives NULL but is allowed.
  const BOOLEAN HasProtocol = IsParamFlagPresent(Package, u"-p");
  const CHAR16 *Protocol = GetParamValue(Package, u"-p");
  const BOOLEAN IsDecode = Argument != nullptr && IsDecodeWord(Argument);
  if ((Argument == nullptr || IsDecode) && HasProtocol && Protocol == nullptr) {
    Driver1Print(STR_GEN_NO_VALUE, mDh, u"-p");
    return SHELL_INVALID_PARAMETER;
  }
  if (IsDecode) {
    return Decode(Protocol, Shown);
  }
  if (Argument == nullptr) {
    EFI_GUID Guid;
    // Guid has no value until ResolveProtocol succeeds. It is passed on below only if a protocol
    // was given, and then this test has already made sure that it is filled.
    if (Protocol != nullptr && !ResolveProtocol(Protocol, Shown, &Guid)) {
      Driver1Print(STR_DH_NO_NAME_FOUND, Protocol);
      return SHELL_NOT_FOUND;
    }
    return DumpHandlesByProtocol(Protocol != nullptr ? &Guid : nullptr, Options);
  }
  // A handle and a protocol filter exclude each other, since a single handle leaves nothing to
  // filter.
  if (HasProtocol) {
    Driver1Print(STR_GEN_TOO_MANY, mDh);
    return SHELL_INVALID_PARAMETER;
  }
  EFI_HANDLE Handle = HandleFromArgument(Argument);
  if (Handle == nullptr) {
    Driver1Print(STR_GEN_INV_HANDLE, mDh, Argument);
    return SHELL_INVALID_PARAMETER;
  }
  DumpOneHandle(Handle, Options, FALSE);
  return SHELL_SUCCESS;
}

// Appends one formatted piece (a GUID or an address) of at most 40 characters.
template <typename VALUE> VOID AppendFormatted(GROWING_TEXT *Text, const CHAR16 *Format, VALUE Value) {
  // Room for 40 characters and the terminator: a GUID takes 36 and a 64-bit address in hex at most
  // 16. FormatWideStr gets the size in bytes, which is what sizeof yields.
  CHAR16 Piece[41];
  (void)FormatWideStr(Piece, sizeof(Piece), Format, Value);
  Append(Text, Piece);
}

}  // namespace

// Joins the handle's protocols into one new text, which the caller frees. %H and %N stay in it as
// the shell's highlight codes. With a blank as separator, not verbose, a protocol Name with a dump
// D gives "%HName%N(D) ". NULL when the protocols cannot be listed or pool runs out.
CHAR16 *BuildProtocolInfoText(EFI_HANDLE Handle, const CHAR8 *Language, const CHAR16 *Separator, BOOLEAN Verbose,
                              BOOLEAN Extended) {
  EFI_GUID **Guids = nullptr;
  UINTN Count = 0;
  if (EFI_ERROR(gBS->ProtocolsPerHandle(Handle, &Guids, &Count))) {
    return nullptr;
  }
  // The firmware allocates the array for the caller, but the GUIDs it points to are not the
  // caller's. Freeing the array alone is therefore right.
  POOL_BUFFER<EFI_GUID *> OwnedGuids(Guids);
  GROWING_TEXT Text;
  for (UINTN Index = 0; Index < Count; Index++) {
    // A separator goes in front of each protocol but the first, and one more follows the last
    // after the loop.
    if (!Text.IsEmpty()) {
      Append(&Text, Separator);
    }
    Append(&Text, u"%H");
    POOL_BUFFER<CHAR16> Name(GetProtocolNameForGuid(Guids[Index], Language));
    if (Name.Get() != nullptr) {
      Append(&Text, Name.Get());
    } else {
      // A protocol without a known name is still listed, by its GUID.
      AppendFormatted(&Text, u"%g", Guids[Index]);
    }
    Append(&Text, u"%N");
    VOID *Interface = nullptr;
    if (Verbose && !EFI_ERROR(gBS->HandleProtocol(Handle, Guids[Index], &Interface))) {
      // A machine word: %lx, since %x would cut an address above 4 GiB.
      Append(&Text, u"(%H");
      AppendFormatted(&Text, u"%lx", reinterpret_cast<UINT64>(Interface));
      Append(&Text, u"%N)");
    }
    POOL_BUFFER<CHAR16> Dump(Extended ? DumpProtocolInfo(Handle, Guids[Index], Verbose) : nullptr);
    if (Dump.Get() != nullptr) {
      // In verbose mode the dump follows as a piece of its own after a separator; otherwise it
      // sits in parentheses right behind the name.
      Append(&Text, Verbose ? Separator : u"(");
      Append(&Text, Dump.Get());
      if (!Verbose) {
        Append(&Text, u")");
      }
    }
  }
  if (!Text.IsEmpty()) {
    Append(&Text, Separator);
  }
  // Ownership passes to the caller: GROWING_TEXT has no destructor, so the text survives the
  // return. After a failed append this is NULL.
  return Text.Text;
}

// On success *Name is a new text for the caller to free. On most failures *Name is not touched, so
// callers must set it to NULL first.
EFI_STATUS GetDriverDisplayName(EFI_HANDLE Handle, const CHAR8 *Language, CHAR16 **Name) {
  // Both revisions share one layout; only the language codes differ.
  EFI_COMPONENT_NAME2_PROTOCOL *ComponentName = nullptr;
  // The newer protocol is tried first, and the older one serves drivers that have nothing else.
  const EFI_GUID *const Revisions[] = {&gEfiComponentName2ProtocolGuid, &gEfiComponentNameProtocolGuid};
  for (const EFI_GUID *Revision : Revisions) {
    if (!EFI_ERROR(gBS->OpenProtocol(Handle, Revision, reinterpret_cast<VOID **>(&ComponentName), gImageHandle,
                                     nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
      break;
    }
    // Clears whatever the failed open left behind, so that NULL after the loop reliably means that
    // neither protocol was found.
    ComponentName = nullptr;
  }
  if (ComponentName == nullptr) {
    return EFI_NOT_FOUND;
  }
  // The two protocols write language codes differently, so the request is matched against the
  // driver's own list instead of being passed on as it stands.
  POOL_BUFFER<CHAR8> Picked(PickDriverLanguage(ComponentName->SupportedLanguages, Language));
  CHAR16 *DriverName = nullptr;
  // The name returned here belongs to the driver, which is why the caller is given a copy and not
  // this pointer.
  RETURN_IF_ERROR(ComponentName->GetDriverName(ComponentName, Picked.Get(), &DriverName));
  if (DriverName == nullptr) {
    return EFI_NOT_FOUND;
  }
  *Name = CloneWideString(DriverName);
  return *Name != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

// Converts the file path recorded in the handle's loaded image. *Text is new pool for the caller,
// NULL if the conversion fails, and untouched if the image cannot be opened.
EFI_STATUS GetDriverImagePathText(EFI_HANDLE Handle, CHAR16 **Text) {
  if (Handle == nullptr || Text == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  EFI_LOADED_IMAGE_PROTOCOL *Image = nullptr;
  RETURN_IF_ERROR(gBS->OpenProtocol(Handle, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID **>(&Image),
                                    gImageHandle, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL));
  *Text = DevicePathToText(Image->FilePath, TRUE, TRUE);
  return *Text != nullptr ? EFI_SUCCESS : EFI_NOT_FOUND;
}

// Accepts exactly 36 characters: hex digits in groups of 8, 4, 4, 4 and 12 with a dash between
// groups. Braces and blanks are refused.
BOOLEAN IsGuidText(const CHAR16 *Text) {
  if (Text == nullptr) {
    return FALSE;
  }
  constexpr UINTN GroupLengths[] = {8, 4, 4, 4, 12};
  for (UINTN Group = 0; Group < ARRAY_SIZE(GroupLengths); Group++) {
    // The first group has no dash before it. A text that ends early fails this comparison or the
    // digit test below, so the walk never passes the terminator.
    if (Group != 0 && *Text++ != u'-') {
      return FALSE;
    }
    for (UINTN Digit = 0; Digit < GroupLengths[Group]; Digit++, Text++) {
      if (!IsHexDigitChar(*Text)) {
        return FALSE;
      }
    }
  }
  // Anything behind the last digit makes it no GUID text.
  return *Text == 0;
}

EFI_STATUS GuidTextToGuid(const CHAR16 *Text, EFI_GUID *Guid) {
  // This check is also what bounds the array below: a text that passes has exactly 32 digits
  // besides its dashes.
  if (!IsGuidText(Text) || Guid == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Digits in order with the '-' skipped: 8 for Data1, 4 each for Data2 and Data3, then 16
  // read two at a time into Data4.
  UINT8 Digits[32];
  UINTN Count = 0;
  for (; *Text != 0; Text++) {
    if (*Text != u'-') {
      Digits[Count++] = static_cast<UINT8>(InternalHexCharToValue(*Text));
    }
  }
  // Puts Length digits together with the first as the highest: 1, 2, A, B become 0x12AB. Eight
  // digits are the most that is asked for, well within 64 bits.
  auto Read = [&Digits](UINTN Start, UINTN Length) {
    UINT64 Value = 0;
    for (UINTN Index = Start; Index < Start + Length; Index++) {
      Value = (Value << 4) | Digits[Index];
    }
    return Value;
  };
  Guid->Data1 = static_cast<UINT32>(Read(0, 8));
  Guid->Data2 = static_cast<UINT16>(Read(8, 4));
  Guid->Data3 = static_cast<UINT16>(Read(12, 4));
  for (UINTN Index = 0; Index < 8; Index++) {
    // Two digits make one byte in text order: Index 0 reads digits 16 and 17, Index 2 reads 20 and
    // 21, the first ones behind the last dash.
    Guid->Data4[Index] = static_cast<UINT8>(Read(16 + 2 * Index, 2));
  }
  return EFI_SUCCESS;
}

SHELL_STATUS EFIAPI DhCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  HoldHandleRelationships(TRUE);  // it asks about every handle
  // The guard gives the relationships back however the command ends, including a break in the
  // middle of the list.
  SCOPE_GUARD Release([] { HoldHandleRelationships(FALSE); });
  return RunShellCommand(gDriver1Prologue, mDh, mDhFlags, kStartChoosesCollation, RunDh);
}
