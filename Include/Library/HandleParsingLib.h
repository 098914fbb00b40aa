// Handle parsing for the shell: the handle numbers users type and read, how handles relate
// to a driver or a controller, protocol names in both directions (with names registered at
// run time), and the text descriptions of protocol instances that dh prints.
#pragma once

#include <Uefi.h>
#include <Uefi/UefiHii.h>

// ---- Handle numbers -----------------------------------------------------------------------

// Numbers every handle of the database 1..n in the firmware's order, once; later handles are
// numbered when first looked up.  Numbers are never reused.
EFI_STATUS BuildHandleIndexList();
// The handle of a number; NULL when the number was never handed out or its handle is gone.
EFI_HANDLE LookupHandleByIndex(UINTN TheIndex);
// The number of a handle, handing out the next number to a valid handle not yet numbered;
// 0 for NULL, a handle that is not in the database, or exhausted pool.
UINTN LookupHandleIndex(EFI_HANDLE TheHandle);

// ---- Relationships ------------------------------------------------------------------------

// HANDLE_RELATIONSHIP bits, relative to the driver and/or controller of a classification.
#define REL_IMAGE_HANDLE                0x002
#define REL_DRIVER_BINDING_HANDLE       0x004
#define REL_DEVICE_DRIVER               0x008
#define REL_BUS_DRIVER                  0x010
#define REL_DRIVER_CONFIGURATION_HANDLE 0x020
#define REL_DRIVER_DIAGNOSTICS_HANDLE   0x040
#define REL_COMPONENT_NAME_HANDLE       0x080
#define REL_DEVICE_HANDLE               0x100
#define REL_PARENT_HANDLE               0x200
#define REL_CONTROLLER_HANDLE           0x400
#define REL_CHILD_HANDLE                0x800
#define REL_VALID_MASK                  0xFFE

// Until released, relationship queries answer from one reading of the handle database
// (read again when handles come or go), so a command that asks about every handle reads it
// once instead of once per question.  Holds nest; the last release frees the reading.
VOID HoldHandleRelationships(BOOLEAN Hold);
// Every handle of the database and, in parallel, its relationship mask.  One of the two
// handles must be given.  Both arrays are new; the caller frees them.
EFI_STATUS ClassifyHandleRelationships(EFI_HANDLE DriverBindingHandle, EFI_HANDLE ControllerHandle,
                                       UINTN *HandleCount, EFI_HANDLE **HandleBuffer, UINTN **HandleType);
// The handles whose mask holds every bit of Mask, in database order.  The buffer (when asked
// for) is new, NULL-terminated, and NULL exactly when the count is 0 (EFI_NOT_FOUND).
EFI_STATUS FindHandlesByRelationship(EFI_HANDLE DriverBindingHandle, EFI_HANDLE ControllerHandle, UINTN Mask,
                                     UINTN *MatchingHandleCount, EFI_HANDLE **MatchingHandleBuffer);
// The child controllers that every driver managing ControllerHandle produced on it, each once.
EFI_STATUS FindChildControllers(EFI_HANDLE ControllerHandle, UINTN *MatchingHandleCount,
                                EFI_HANDLE **MatchingHandleBuffer);
// A new NULL-terminated array of the handles carrying Protocol (every handle for NULL); NULL
// on any failure.
EFI_HANDLE *ListHandlesWithProtocol(const EFI_GUID *ProtocolGuid);
// A new NULL-terminated array of the handles carrying any of the protocols of the
// NULL-terminated list, each handle once; NULL when none carries any.
EFI_HANDLE *ListHandlesWithAnyProtocol(const EFI_GUID *const *ProtocolGuids);

// The name a driver gives itself through component name 2 (else component name), in the
// best of Language, PlatformLang and its own first language.  Owned by the driver; NULL when
// it has none.
const CHAR16 *GetDriverNameOfHandle(EFI_HANDLE TheHandle, const CHAR8 *Language);
// A new copy of the best entry of SupportedLanguages (RFC 4646) for Language, PlatformLang,
// then the list's first entry; NULL when none matches.
CHAR8 *PickDriverLanguage(const CHAR8 *SupportedLanguages, const CHAR8 *Language);

// ---- Protocol names -----------------------------------------------------------------------

// A new text describing the instance of a protocol on a handle, or NULL.
typedef CHAR16 *(*PROTOCOL_DUMP_ROUTINE)(EFI_HANDLE TheHandle, BOOLEAN Verbose);

struct GUID_NAME_RECORD {
  EFI_STRING_ID NameStringId;         // display name in the handle-parsing string package
  const EFI_GUID *Guid;               // built-in rows: a constant; registered rows: a pool copy
  PROTOCOL_DUMP_ROUTINE DumpRoutine;  // NULL when the protocol has no description
};

// {B8969637-81DE-43AF-BC9A-24D98913F2F6}: the package list of the handle-parsing strings.
inline constexpr EFI_GUID gHandleParsingStringsGuid = {
  0xB8969637, 0x81DE, 0x43AF, {0xBC, 0x9A, 0x24, 0xD9, 0x89, 0x13, 0xF2, 0xF6}};

// Registers the handle-parsing string package on first use; the handle, or NULL when the
// package could not be registered (names are then missing and callers print GUIDs).
EFI_HII_HANDLE EnsureHandleParsingStrings();
// The name record of a GUID (registered rows first), or NULL.
const GUID_NAME_RECORD *FindGuidNameRecord(const EFI_GUID *Guid);
// A new display name of the GUID in the best language; NULL when it has none.
CHAR16 *GetProtocolNameForGuid(const EFI_GUID *Guid, const CHAR8 *Language);
// The GUID of a display name, ignoring case; *Guid points into the tables (never freed).
EFI_STATUS FindGuidByProtocolName(const CHAR16 *Name, const CHAR8 *Language, EFI_GUID **Guid);
// The GUIDs of the built-in rows, then of the registered ones.  EFI_BUFFER_TOO_SMALL with the
// number needed in *Count when *Count is smaller.
EFI_STATUS CopyKnownProtocolGuids(EFI_GUID *Guids, UINTN *Count);
// Adds a name for a GUID not known yet, in every language of the package.
EFI_STATUS EFIAPI RegisterProtocolGuidName(const EFI_GUID *Guid, const CHAR16 *TheName);
// The new description of the protocol's instance on the handle; NULL when the protocol has no
// dump routine or the routine fails.
CHAR16 *DumpProtocolInfo(EFI_HANDLE TheHandle, const EFI_GUID *Guid, BOOLEAN Verbose);
// Frees the registered names and removes the string package (at shell exit).
VOID HandleParsingLibDestructor();
