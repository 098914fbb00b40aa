// The devtree command: the controller tree from every root controller down (or from one
// handle), by name or by device path.
#include "UefiShellDriver1CommandsLib.h"

#include <Library/HiiLib.h>
#include <Library/PoolBuffer.h>
#include <Library/PrintLib.h>
#include <Library/ScopeGuard.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/LoadedImage.h>

#include "Driver1CommandsStrings.h"

namespace {

constexpr const CHAR16 *mDevTree = u"devtree";

const PARAM_TABLE_ENTRY mDevTreeFlags[] = {{u"-d", ParamFlag}, {u"-l", ParamValue}, {nullptr, ParamFlag}};

// Deeper than any real controller tree; it bounds the recursion when a driver's open records
// make a controller its own descendant.
constexpr UINTN kMaxTreeDepth = 64;

// One controller on the way from the tree's top to the one being printed.
struct TREE_PATH {
  EFI_HANDLE Handle;
  const TREE_PATH *Parent;
  UINTN Depth;
};

BOOLEAN IsOnPath(const TREE_PATH *Path, EFI_HANDLE Handle) {
  for (; Path != nullptr; Path = Path->Parent) {
    if (Path->Handle == Handle) {
      return TRUE;
    }
  }
  return FALSE;
}

struct TREE_OPTIONS {
  const CHAR8 *Language;
  BOOLEAN DevicePaths;
  const CHAR16 *Format;  // the line of one controller: "Ctrl[%H%02x%N] %s\r\n"
};

SHELL_STATUS PrintNode(EFI_HANDLE Handle, const TREE_OPTIONS &Options, UINTN Indent, const TREE_PATH *Above) {
  if (IsBreakRequested()) {
    return SHELL_ABORTED;
  }
  if (HandleHasProtocol(Handle, &gEfiDriverBindingProtocolGuid) ||
      HandleHasProtocol(Handle, &gEfiLoadedImageProtocolGuid)) {
    return SHELL_SUCCESS;
  }
  const UINTN LineSize = StrSize(Options.Format) + 20 * sizeof(CHAR16);
  POOL_BUFFER<CHAR16> Line(AllocateBuffer(LineSize));
  if (Line.Get() == nullptr) {
    return SHELL_OUT_OF_RESOURCES;
  }
  // Indent blanks (an empty text that wide), one more, then the line.
  (void)FormatWideStr(Line.Get(), LineSize, u"%%%ds %s", static_cast<UINT32>(Indent), Options.Format);
  POOL_BUFFER<CHAR16> Name(GetDeviceDisplayName(Handle, Options.DevicePaths, Options.Language));
  (void)PrintFormatAt(-1, -1, Line.Get(), u"", HandleNumber(Handle), Name.Get() != nullptr ? Name.Get() : u"Unknown");
  const TREE_PATH Here = {Handle, Above, Above != nullptr ? Above->Depth + 1 : 0};
  if (Here.Depth + 1 >= kMaxTreeDepth) {
    return SHELL_SUCCESS;
  }
  UINTN Count = 0;
  EFI_HANDLE *Children = nullptr;
  if (EFI_ERROR(FindChildControllers(Handle, &Count, &Children))) {
    return SHELL_SUCCESS;
  }
  POOL_BUFFER<EFI_HANDLE> FreeChildren(Children);
  SHELL_STATUS Status = SHELL_SUCCESS;
  for (UINTN Index = 0; Index < Count && Status == SHELL_SUCCESS; Index++) {
    // A child that is already above is a cycle in the open records: it is shown once.
    if (!IsOnPath(&Here, Children[Index])) {
      Status = PrintNode(Children[Index], Options, Indent + 2, &Here);
    }
  }
  return Status;
}

BOOLEAN IsRootController(EFI_HANDLE Handle) {
  return HandleHasProtocol(Handle, &gEfiDevicePathProtocolGuid) &&
         CountRelatedHandles(nullptr, Handle, PARENTS_OF_CONTROLLER) == 0;
}

SHELL_STATUS PrintWholeTree(const TREE_OPTIONS &Options) {
  // Every live handle: numbers are never reused, so a gap in them ends nothing.
  POOL_BUFFER<EFI_HANDLE> Handles(ListHandlesWithProtocol(nullptr));
  SHELL_STATUS Status = SHELL_SUCCESS;
  for (EFI_HANDLE *Walk = Handles.Get(); Walk != nullptr && *Walk != nullptr && Status != SHELL_ABORTED; Walk++) {
    if (IsRootController(*Walk)) {
      Status = PrintNode(*Walk, Options, 0, nullptr);
    }
  }
  return Status;
}

SHELL_STATUS RunDevTree(LIST_LINK *Package) {
  if (CountPositionalParams(Package) > 2) {
    Driver1Print(STR_GEN_TOO_MANY, mDevTree);
    return SHELL_INVALID_PARAMETER;
  }
  CHAR8 *LanguageText = nullptr;
  const SHELL_STATUS LanguageStatus = ReadLanguageFlag(Package, mDevTree, &LanguageText);
  POOL_BUFFER<CHAR8> Language(LanguageText);
  if (LanguageStatus != SHELL_SUCCESS) {
    return LanguageStatus;
  }
  POOL_BUFFER<CHAR16> Format(HiiFetchString(gDriver1CommandsHiiHandle, STR_DEVTREE_OUTPUT, Language.Get()));
  if (Format.Get() == nullptr) {
    return SHELL_OUT_OF_RESOURCES;
  }
  const TREE_OPTIONS Options = {Language.Get(), IsParamFlagPresent(Package, u"-d"), Format.Get()};
  const CHAR16 *Argument = GetPositionalParam(Package, 1);
  if (Argument == nullptr) {
    return PrintWholeTree(Options);
  }
  EFI_HANDLE Handle = HandleFromArgument(Argument);
  if (Handle == nullptr) {
    Driver1Print(STR_GEN_INV_HANDLE, mDevTree, Argument);
    return SHELL_INVALID_PARAMETER;
  }
  return PrintNode(Handle, Options, 0, nullptr);
}

}  // namespace

SHELL_STATUS EFIAPI DevTreeCommandHandler(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  HoldHandleRelationships(TRUE);  // it asks about every handle
  SCOPE_GUARD Release([] { HoldHandleRelationships(FALSE); });
  return RunShellCommand(gDriver1Prologue, mDevTree, mDevTreeFlags, kStartChoosesCollation, RunDevTree);
}
