// What the parts of bcfg share: the parsed request, the operations, and the variable and
// message helpers.
#pragma once

#include <Uefi.h>
#include <Library/ShellLib.h>
#include <Protocol/DevicePath.h>

#include "BcfgCommandStrings.h"
#include "LoadOptionView.h"
#include "UefiShellBcfgCommandLib.h"

enum BCFG_TARGET : UINT32 { BcfgTargetBootOrder = 0, BcfgTargetDriverOrder = 1, BcfgTargetMax = 2 };

enum BCFG_OPERATION : UINT32 {
  BcfgTypeDump = 0,
  BcfgTypeAdd = 1,
  BcfgTypeAddp = 2,
  BcfgTypeAddh = 3,
  BcfgTypeRm = 4,
  BcfgTypeMv = 5,
  BcfgTypeOpt = 6,
  BcfgTypeMod = 7,
  BcfgTypeModf = 8,
  BcfgTypeModp = 9,
  BcfgTypeModh = 10,
  BcfgTypeMax = 11,
};

// The parsed command line.  The order list is read before the operation words, so that
// positions are checked against it while parsing.
struct BCFG_REQUEST {
  BCFG_TARGET Target;
  BCFG_OPERATION Operation;
  UINT16 Position;      // in the order list; below OrderCount except for the add forms
  UINT16 NewPosition;  // mv
  UINTN HandleNumber;  // addh, modh
  CHAR16 *FileName;     // owned
  CHAR16 *Description;  // owned
  UINT16 *Order;        // owned; zero-filled, 8 bytes longer than the variable; NULL when empty
  UINTN OrderCount;     // entries of Order, never above MAX_UINT16
  const CHAR16 *OptData;  // the "-opt" text, inside the parameter list
  BOOLEAN Verbose;        // -v
};

inline constexpr const CHAR16 *mBcfg = u"bcfg";
inline constexpr UINT32 mLoadOptionVariableAttributes =
  EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
// "Driver" or "Key" and four digits, with room to spare.
inline constexpr UINTN mOptionNameLength = 24;

// "Boot%04x" or "Driver%04x" of the option number into Name (mOptionNameLength characters).
VOID MakeOptionName(CHAR16 *Name, BCFG_TARGET Target, UINT16 Number);
// The order variable's name: BootOrder or DriverOrder.
const CHAR16 *OrderVariableName(BCFG_TARGET Target);
// The whole variable of the global GUID in a new buffer (two zero bytes behind it).
EFI_STATUS ReadGlobalVariable(const CHAR16 *Name, UINT8 **Data, UINTN *Size);
// Writes (or with Size 0 deletes) a variable of the global GUID with attributes NV, BS, RT.
EFI_STATUS WriteGlobalVariable(const CHAR16 *Name, UINTN Size, const VOID *Data);

// One of the library's messages at the cursor.
template <typename... ARGUMENTS> VOID BcfgPrint(EFI_STRING_ID Id, ARGUMENTS... Arguments) {
  PrintCommandString(gBcfgCommandHiiHandle, Id, Arguments...);
}
// The same with "bcfg" as its first argument.
template <typename... ARGUMENTS> VOID PrintBcfgMessage(EFI_STRING_ID Id, ARGUMENTS... Arguments) {
  BcfgPrint(Id, mBcfg, Arguments...);
}

// The operations; each prints its own messages.
SHELL_STATUS BcfgDump(const BCFG_REQUEST *Request);
SHELL_STATUS BcfgAdd(const BCFG_REQUEST *Request);
SHELL_STATUS BcfgRemove(const BCFG_REQUEST *Request);
SHELL_STATUS BcfgMove(const BCFG_REQUEST *Request);
SHELL_STATUS BcfgModify(const BCFG_REQUEST *Request);
SHELL_STATUS BcfgAddOptionalData(const BCFG_REQUEST *Request);

// The device path an operation stores, in a new buffer (*DevicePath).  From a file name: the
// whole path (add, modf), or from its first hard-drive node on (addp, modp).  From a handle
// number: addh and modh rules for the target.  Each prints its message on failure.
SHELL_STATUS DevicePathOfFile(const CHAR16 *FileName, BOOLEAN FromHardDrive, EFI_DEVICE_PATH_PROTOCOL **DevicePath);
SHELL_STATUS DevicePathOfHandle(BCFG_TARGET Target, UINTN HandleNumber, BOOLEAN Modify,
                                EFI_DEVICE_PATH_PROTOCOL **DevicePath);
