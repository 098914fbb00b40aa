// The shell's entry: start-up (console logger, core strings, the shell's protocols, the
// environment, the start-up options, the banner, the version variables, the break and pause
// keys), the start file or startup.nsh, the prompt loop, and a shut-down that undoes the
// start-up in reverse.
#include <Guid/ShellVariableGuid.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/FileHandleLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PoolBuffer.h>
#include <Library/PrintLib.h>
#include <Library/ScopeGuard.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiRuntimeServicesTableLib.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/SimpleTextInEx.h>
#include <Protocol/UnicodeCollation.h>

#include "ConsoleLogger.h"
#include "FileHandleWrappers.h"
#include "LineEditor.h"
#include "ShellEnvVar.h"
#include "ShellGlobalState.h"
#include "ShellLibraryConstructors.h"
#include "ShellCommandLine.h"
#include "ShellParametersProtocol.h"
#include "ShellProtocol.h"
#include "ShellScript.h"
#include "ShellStrings.h"

namespace {

constexpr UINTN kDefaultDelay = 5;
constexpr UINT32 kLeftControl = EFI_SHIFT_STATE_VALID | EFI_LEFT_CONTROL_PRESSED;
constexpr UINT32 kRightControl = EFI_SHIFT_STATE_VALID | EFI_RIGHT_CONTROL_PRESSED;
constexpr CHAR16 kCtrlC = 0x03;
constexpr CHAR16 kCtrlS = 0x13;
constexpr UINT16 kScanEscape = 0x17;

// What -noconsolein replaced, put back after the loop.
struct SAVED_CONSOLE_IN {
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *ConIn;
  EFI_HANDLE ConsoleInHandle;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *NulConIn;  // the adapter over the nul file
};
SAVED_CONSOLE_IN mSavedConsoleIn;

SHELL_BITS &Bits() { return ShellInfoObject.ShellInitSettings.Bits; }

// ---- The shell's command line -----------------------------------------------------------------

// A new NUL-terminated copy of Size bytes of Text (an odd last byte is dropped).
CHAR16 *CopyTextOfSize(const VOID *Text, UINTN Size) {
  const UINTN Characters = Size / sizeof(CHAR16);
  CHAR16 *Copy = static_cast<CHAR16 *>(AllocateZeroedBuffer((Characters + 1) * sizeof(CHAR16)));
  if (Copy != nullptr) {
    CopyMem(Copy, Text, Characters * sizeof(CHAR16));
  }
  return Copy;
}

// The variable ShellOpt as a new text in *Text; NULL when it is missing or unreadable.  Stored
// values carry no terminator, so one is added.  EFI_OUT_OF_RESOURCES when it could not be held.
EFI_STATUS ReadShellOpt(CHAR16 **Text) {
  *Text = nullptr;
  UINTN Size = 0;
  if (gRT->GetVariable(const_cast<CHAR16 *>(u"ShellOpt"), &SHELL_VARIABLE_VENDOR_GUID, nullptr, &Size, nullptr) !=
      EFI_BUFFER_TOO_SMALL) {
    return EFI_SUCCESS;
  }
  POOL_BUFFER<UINT8> Value(AllocateZeroedBuffer(Size));
  if (Value.Get() == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (EFI_ERROR(gRT->GetVariable(const_cast<CHAR16 *>(u"ShellOpt"), &SHELL_VARIABLE_VENDOR_GUID, nullptr, &Size,
                                 Value.Get()))) {
    return EFI_SUCCESS;  // gone or changed since the probe: as if missing
  }
  *Text = CopyTextOfSize(Value.Get(), Size);
  return *Text != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

// The command-line texts that could not be split, shown once the shell can print.
CHAR16 *mUnsplitTexts[2];

// Splits *Text into a new vector; a text that cannot be split (an unbalanced quote) gives no
// arguments and is kept for ReportUnsplitTexts, so that a bad stored option never stops the
// shell.
// EFI_OUT_OF_RESOURCES when the pool could not hold the arguments.
EFI_STATUS SplitOrKeep(POOL_BUFFER<CHAR16> &Text, CHAR16 ***Argv, UINTN *Argc, CHAR16 **Unsplit) {
  *Argv = nullptr;
  *Argc = 0;
  const EFI_STATUS Status = Text.Get() != nullptr ? SplitCommandLine(Text.Get(), TRUE, Argv, Argc) : EFI_SUCCESS;
  if (Status == EFI_OUT_OF_RESOURCES) {
    return Status;
  }
  if (EFI_ERROR(Status)) {
    *Unsplit = Text.Release();
  }
  return EFI_SUCCESS;
}

// Shows them (Print) or only frees them, when the start-up ended before they could be shown.
VOID ReportUnsplitTexts(BOOLEAN Print) {
  for (CHAR16 *&Text : mUnsplitTexts) {
    if (Text == nullptr) {
      continue;
    }
    if (Print) {
      (void)PrintHiiStringAt(-1, -1, nullptr, STR_SHELL_INVALID_PARAM, ShellInfoObject.CoreHiiHandle, Text);  // a message only
    }
    FreeBuffer(Text);
    Text = nullptr;
  }
}

VOID FreeArgv(CHAR16 **Argv, UINTN Argc) {
  for (UINTN Index = 0; Index < Argc; Index++) {
    FreeBuffer(Argv[Index]);
  }
  if (Argv != nullptr) {
    FreeBuffer(Argv);
  }
}

// How many of the leading words are start-up options ("-delay" with its number counting as
// one option): the first word behind them would be the start file.
UINTN CountOptionWords(CHAR16 *const *Argv, UINTN Argc) {
  UINTN Index = 0;
  while (Index < Argc && Argv[Index][0] == u'-') {
    const CHAR16 *Word = Argv[Index];
    const CHAR16 *Delay = u"-delay";
    UINTN Same = 0;
    while (Delay[Same] != 0 && (Word[Same] | 0x20) == Delay[Same]) {
      Same++;
    }
    const bool IsDelay = Delay[Same] == 0 && Word[Same] == 0;
    Index++;
    UINT64 Seconds = 0;
    if (IsDelay && Index < Argc &&
        !EFI_ERROR(ParseTextNumber64(Argv[Index] + (Argv[Index][0] == u':'), &Seconds, FALSE, FALSE))) {
      Index++;
    }
  }
  return Index;
}

// The shell's arguments: those of its load options with ShellOpt's options behind the first
// (the shell's own name), or ShellOpt's alone when there are no load options.  The options of
// both count, so a stored -nostartup also holds when the shell is started with arguments; but
// the load options win: a start file that ShellOpt names (and what follows it) is left out, so
// it can never take over a command line that has its own.
EFI_STATUS BuildShellArguments(const EFI_LOADED_IMAGE_PROTOCOL *Image, CHAR16 ***Argv, UINTN *Argc) {
  POOL_BUFFER<CHAR16> LoadText(Image->LoadOptionsSize >= sizeof(CHAR16)
                                 ? CopyTextOfSize(Image->LoadOptions, Image->LoadOptionsSize)
                                 : nullptr);
  if (Image->LoadOptionsSize >= sizeof(CHAR16) && LoadText.Get() == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  CHAR16 *Stored = nullptr;
  RETURN_IF_ERROR(ReadShellOpt(&Stored));
  POOL_BUFFER<CHAR16> OptText(Stored);
  CHAR16 **LoadArgv = nullptr;
  UINTN LoadArgc = 0;
  CHAR16 **OptArgv = nullptr;
  UINTN OptArgc = 0;
  RETURN_IF_ERROR(SplitOrKeep(LoadText, &LoadArgv, &LoadArgc, &mUnsplitTexts[0]));
  const EFI_STATUS Split = SplitOrKeep(OptText, &OptArgv, &OptArgc, &mUnsplitTexts[1]);
  if (EFI_ERROR(Split)) {
    FreeArgv(LoadArgv, LoadArgc);
    return Split;
  }
  if (LoadArgc != 0 && OptArgc != 0) {
    const UINTN Options = CountOptionWords(OptArgv, OptArgc);
    for (UINTN Index = Options; Index < OptArgc; Index++) {
      FreeBuffer(OptArgv[Index]);
    }
    OptArgc = Options;
  }
  if (OptArgc == 0 || LoadArgc == 0) {
    FreeArgv(OptArgc == 0 ? OptArgv : LoadArgv, OptArgc == 0 ? OptArgc : LoadArgc);
    *Argv = OptArgc == 0 ? LoadArgv : OptArgv;
    *Argc = OptArgc == 0 ? LoadArgc : OptArgc;
    return EFI_SUCCESS;
  }
  CHAR16 **Joined = static_cast<CHAR16 **>(AllocateZeroedBuffer((LoadArgc + OptArgc) * sizeof(CHAR16 *)));
  if (Joined == nullptr) {
    FreeArgv(LoadArgv, LoadArgc);
    FreeArgv(OptArgv, OptArgc);
    return EFI_OUT_OF_RESOURCES;
  }
  Joined[0] = LoadArgv[0];
  CopyMem(&Joined[1], OptArgv, OptArgc * sizeof(CHAR16 *));
  CopyMem(&Joined[1 + OptArgc], &LoadArgv[1], (LoadArgc - 1) * sizeof(CHAR16 *));
  FreeBuffer(LoadArgv);
  FreeBuffer(OptArgv);
  *Argv = Joined;
  *Argc = LoadArgc + OptArgc;
  return EFI_SUCCESS;
}

// The shell's own parameters record on its image handle, over a parent shell's when there is
// one (whose streams it then uses).
EFI_STATUS InstallShellParameters(EFI_HANDLE ImageHandle) {
  EFI_SHELL_PARAMETERS_PROTOCOL *Parent = nullptr;
  if (EFI_ERROR(gBS->OpenProtocol(ImageHandle, &gEfiShellParametersProtocolGuid, reinterpret_cast<VOID **>(&Parent),
                                  ImageHandle, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    Parent = nullptr;
  }
  ShellInfoObject.ParentShellParameters = Parent;
  ShellInfoObject.RootShell = Parent == nullptr;
  EFI_LOADED_IMAGE_PROTOCOL *Image = nullptr;
  RETURN_IF_ERROR(gBS->OpenProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID **>(&Image),
                                    ImageHandle, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL));
  POOL_BUFFER<EFI_SHELL_PARAMETERS_PROTOCOL> Record(AllocateZeroedBuffer(sizeof(EFI_SHELL_PARAMETERS_PROTOCOL)));
  if (Record.Get() == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  RETURN_IF_ERROR(BuildShellArguments(Image, &Record.Get()->Argv, &Record.Get()->Argc));
  EFI_SHELL_PARAMETERS_PROTOCOL *Params = Record.Get();
  ShellInfoObject.NewShellParametersProtocol = Record.Release();
  if (Parent != nullptr) {
    Params->StdIn = Parent->StdIn;
    Params->StdOut = Parent->StdOut;
    Params->StdErr = Parent->StdErr;
    return gBS->ReinstallProtocolInterface(ImageHandle, &gEfiShellParametersProtocolGuid, Parent, Params);
  }
  Params->StdIn = &StdInFile;
  Params->StdOut = &StdOutFile;
  Params->StdErr = &StdErrFile;
  return gBS->InstallProtocolInterface(&ImageHandle, &gEfiShellParametersProtocolGuid, EFI_NATIVE_INTERFACE, Params);
}

VOID UninstallShellParameters(EFI_HANDLE ImageHandle) {
  EFI_SHELL_PARAMETERS_PROTOCOL *Params = ShellInfoObject.NewShellParametersProtocol;
  if (Params == nullptr) {
    return;
  }
  // At shut-down a refusal leaves nothing better to do.
  if (ShellInfoObject.ParentShellParameters == nullptr) {
    (void)gBS->UninstallProtocolInterface(ImageHandle, &gEfiShellParametersProtocolGuid, Params);
  } else {
    (void)gBS->ReinstallProtocolInterface(ImageHandle, &gEfiShellParametersProtocolGuid, Params,
                                          ShellInfoObject.ParentShellParameters);
  }
  FreeArgv(Params->Argv, Params->Argc);
  FreeBuffer(Params);
  ShellInfoObject.NewShellParametersProtocol = nullptr;
}

// ---- Start-up options -------------------------------------------------------------------------

struct OPTION_WORD {
  const CHAR16 *Word;
  VOID (*Set)();
};

const OPTION_WORD mOptionWords[] = {
  {u"-startup", [] { Bits().Startup = 1; }},
  {u"-nostartup", [] { Bits().NoStartup = 1; }},
  {u"-noconsoleout", [] { Bits().NoConsoleOut = 1; }},
  {u"-noconsolein", [] { Bits().NoConsoleIn = 1; }},
  {u"-nointerrupt", [] { Bits().NoInterrupt = 1; }},
  {u"-nomap", [] { Bits().NoMap = 1; }},
  {u"-noversion", [] { Bits().NoVersion = 1; }},
  {u"-nonest", [] { Bits().NoNest = 1; }},
  {u"-delay", nullptr},  // takes a value, below
  {u"-exit", [] { Bits().Exit = 1; }},
};

const OPTION_WORD *FindOptionWord(EFI_UNICODE_COLLATION_PROTOCOL *Collation, const CHAR16 *Argument) {
  for (const OPTION_WORD &Option : mOptionWords) {
    if (Collation->StriColl(Collation, const_cast<CHAR16 *>(Argument), const_cast<CHAR16 *>(Option.Word)) == 0) {
      return &Option;
    }
  }
  return nullptr;
}

// Appends Argument to *Text (a pool string or NULL), behind one blank unless it is the first,
// enclosed in double quotes when it holds a blank.
EFI_STATUS AppendArgument(CHAR16 **Text, UINTN *Size, const CHAR16 *Argument) {
  BOOLEAN HasBlank = FALSE;
  for (const CHAR16 *Walk = Argument; *Walk != 0; Walk++) {
    HasBlank = HasBlank || *Walk == u' ';
  }
  const CHAR16 *const Parts[] = {*Text != nullptr ? u" " : u"", HasBlank ? u"\"" : u"", Argument,
                                 HasBlank ? u"\"" : u""};
  for (const CHAR16 *Part : Parts) {
    if (*Part != 0 && AppendToGrowingString(Text, Size, Part, 0) == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
  }
  return EFI_SUCCESS;
}

// The start file and, behind it, its arguments; option words among them are theirs.
EFI_STATUS TakeStartFile(CHAR16 *const *Argv, UINTN Argc) {
  SHELL_INIT_SETTINGS &Settings = ShellInfoObject.ShellInitSettings;
  Settings.Bits.NoStartup = 1;
  UINTN Size = 0;
  RETURN_IF_ERROR(AppendArgument(&Settings.StartFileName, &Size, Argv[0]));
  Size = 0;
  for (UINTN Index = 1; Index < Argc; Index++) {
    RETURN_IF_ERROR(AppendArgument(&Settings.FileOptions, &Size, Argv[Index]));
  }
  return EFI_SUCCESS;
}

EFI_STATUS ParseStartupOptions() {
  EFI_UNICODE_COLLATION_PROTOCOL *Collation = nullptr;
  EFI_STATUS Status = gBS->LocateProtocol(&gEfiUnicodeCollation2ProtocolGuid, nullptr,
                                          reinterpret_cast<VOID **>(&Collation));
  if (EFI_ERROR(Status)) {
    RETURN_IF_ERROR(
      gBS->LocateProtocol(&gEfiUnicodeCollationProtocolGuid, nullptr, reinterpret_cast<VOID **>(&Collation)));
  }
  SHELL_INIT_SETTINGS &Settings = ShellInfoObject.ShellInitSettings;
  Settings.Bits = {};
  Settings.Delay = kDefaultDelay;
  CHAR16 *const *Argv = ShellInfoObject.NewShellParametersProtocol->Argv;
  const UINTN Argc = ShellInfoObject.NewShellParametersProtocol->Argc;
  for (UINTN Index = 0; Index < Argc; Index++) {
    const CHAR16 *Argument = Argv[Index];
    const OPTION_WORD *Option = FindOptionWord(Collation, Argument);
    if (Option != nullptr && Option->Set != nullptr) {
      Option->Set();
      continue;
    }
    if (Option != nullptr) {  // -delay [[:]n]: a value that is no number is the next argument
      const CHAR16 *Value = Index + 1 < Argc ? Argv[Index + 1] : nullptr;
      UINT64 Delay = 0;
      if (Value != nullptr && !EFI_ERROR(ParseTextNumber64(Value + (Value[0] == u':'), &Delay, FALSE, FALSE))) {
        Settings.Delay = static_cast<UINTN>(Delay);
        Index++;
      }
      continue;
    }
    if (Argument[0] == u'-') {
      (void)PrintHiiStringAt(-1, -1, nullptr, STR_SHELL_INVALID_PARAM, ShellInfoObject.CoreHiiHandle, Argument);  // a message only
      return EFI_INVALID_PARAMETER;
    }
    if (Index > 0) {
      return TakeStartFile(&Argv[Index], Argc - Index);
    }
    // The argument at index 0 that is no option is the shell's own name.
  }
  return EFI_SUCCESS;
}

// ---- Variables, aliases and the banner --------------------------------------------------------

VOID PrintBanner() {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = gST->ConOut;
  const EFI_HII_HANDLE Strings = ShellInfoObject.CoreHiiHandle;
  const EFI_SHELL_PROTOCOL *Shell = ShellInfoObject.NewEfiShellProtocol;
  // Messages only: a console that refuses them leaves nothing to do.
  (void)PrintHiiStringAt(0, ConOut->Mode->CursorRow, nullptr, STR_VER_OUTPUT_MAIN_SHELL, Strings, u"Interactive",
                         Shell->MajorVersion, Shell->MinorVersion);
  (void)PrintHiiStringAt(-1, -1, nullptr, STR_VER_OUTPUT_MAIN_SUPPLIER, Strings, u"Vorna");
  (void)PrintHiiStringAt(-1, -1, nullptr, STR_VER_OUTPUT_MAIN_UEFI, Strings, gST->Hdr.Revision >> 16,
                         gST->Hdr.Revision & 0xFFFF, gST->FirmwareVendor, gST->FirmwareRevision);
}

// The built-in aliases as volatile aliases in the alias store, named in lower case.  The
// shell protocol's SetAlias refuses built-in names, so the store is written directly.
VOID StoreBuiltInAliases() {
  EFI_UNICODE_COLLATION_PROTOCOL *Collation = GetCommandCollation();
  const LIST_LINK *Head = GetBuiltInAliases();
  for (const LIST_LINK *Link = Head->ForwardLink; Link != Head; Link = Link->ForwardLink) {
    const ALIAS_RECORD *Record = BASE_CR(Link, ALIAS_RECORD, Link);
    POOL_BUFFER<CHAR16> Name(AllocateBufferCopy(StrSize(Record->Alias), Record->Alias));
    if (Name.Get() == nullptr) {
      DEBUG((DEBUG_ERROR, "Shell: no pool for the alias %s\n", Record->Alias));
      continue;
    }
    if (Collation != nullptr) {
      Collation->StrLwr(Collation, Name.Get());
    }
    const EFI_STATUS Status = gRT->SetVariable(Name.Get(), &SHELL_ALIAS_STORE_GUID, SHELL_VOLATILE_ATTRIBUTES,
                                               StrSize(Record->CommandString), Record->CommandString);
    if (EFI_ERROR(Status)) {
      DEBUG((DEBUG_ERROR, "Shell: the alias %s cannot be stored: %r\n", Record->Alias, Status));
    }
  }
}

// "profiles", "uefishellsupport" and "uefishellversion" are reported when they cannot be set;
// "uefiversion" ends the shell.
EFI_STATUS SetVersionVariables() {
  const CHAR16 *Profiles = GetProfileList();
  if (Profiles != nullptr && EFI_ERROR(SetEnvInternal(u"profiles", Profiles, TRUE))) {
    DEBUG((DEBUG_ERROR, "Shell: profiles cannot be set\n"));
  }
  CHAR16 Text[50];
  FormatWideStr(Text, sizeof(Text), u"%d", 3);
  if (EFI_ERROR(SetEnvInternal(u"uefishellsupport", Text, TRUE))) {
    DEBUG((DEBUG_ERROR, "Shell: uefishellsupport cannot be set\n"));
  }
  FormatWideStr(Text, sizeof(Text), u"%d.%d", ShellInfoObject.NewEfiShellProtocol->MajorVersion,
                ShellInfoObject.NewEfiShellProtocol->MinorVersion);
  if (EFI_ERROR(SetEnvInternal(u"uefishellversion", Text, TRUE))) {
    DEBUG((DEBUG_ERROR, "Shell: uefishellversion cannot be set\n"));
  }
  FormatWideStr(Text, sizeof(Text), u"%d.%d", gST->Hdr.Revision >> 16, gST->Hdr.Revision & 0xFFFF);
  return SetEnvInternal(u"uefiversion", Text, TRUE);
}

// Copies of the device path of the device the image came from and of its file path.  An image
// loaded from memory has neither; nothing depends on them but the search for startup.nsh.
VOID KeepImagePaths(EFI_HANDLE ImageHandle) {
  EFI_LOADED_IMAGE_PROTOCOL *Image = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID **>(&Image)))) {
    return;
  }
  EFI_DEVICE_PATH_PROTOCOL *Device = nullptr;
  if (Image->DeviceHandle != nullptr &&
      !EFI_ERROR(gBS->HandleProtocol(Image->DeviceHandle, &gEfiDevicePathProtocolGuid,
                                     reinterpret_cast<VOID **>(&Device)))) {
    ShellInfoObject.ImageDevicePath = CloneDevicePath(Device);
  }
  if (Image->FilePath != nullptr) {
    ShellInfoObject.ImageFilePath = CloneDevicePath(Image->FilePath);
  }
}

// ---- Break and pause keys ---------------------------------------------------------------------

EFI_STATUS EFIAPI BreakOrPauseKeyNotify(EFI_KEY_DATA *KeyData);

EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *OpenTextInEx() {
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *TextInEx = nullptr;
  if (EFI_ERROR(gBS->OpenProtocol(gST->ConsoleInHandle, &gEfiSimpleTextInputExProtocolGuid,
                                  reinterpret_cast<VOID **>(&TextInEx), gImageHandle, nullptr,
                                  EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return nullptr;
  }
  return TextInEx;
}

// The letter with either control key, then the control character with either, each only when
// the one before was registered.
EFI_STATUS RegisterKeys(CHAR16 Letter, CHAR16 Control, VOID *(&Handles)[4]) {
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *TextInEx = OpenTextInEx();
  if (TextInEx == nullptr) {
    (void)PrintHiiStringAt(-1, -1, nullptr, STR_SHELL_NO_IN_EX, ShellInfoObject.CoreHiiHandle);  // a message only
    return EFI_SUCCESS;
  }
  const EFI_KEY_DATA Keys[] = {
    {{0, Letter}, {kLeftControl, 0}},
    {{0, Letter}, {kRightControl, 0}},
    {{0, Control}, {kLeftControl, 0}},
    {{0, Control}, {kRightControl, 0}},
  };
  for (UINTN Index = 0; Index < 4; Index++) {
    EFI_KEY_DATA Key = Keys[Index];
    RETURN_IF_ERROR(TextInEx->RegisterKeyNotify(TextInEx, &Key, BreakOrPauseKeyNotify, &Handles[Index]));
  }
  return EFI_SUCCESS;
}

VOID UnregisterKeys() {
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *TextInEx = OpenTextInEx();
  for (VOID *&Handle : ShellInfoObject.BreakKeyHandles) {
    if (TextInEx != nullptr && Handle != nullptr) {
      (void)TextInEx->UnregisterKeyNotify(TextInEx, Handle);  // at shut-down; nothing to do on failure
    }
    Handle = nullptr;
  }
  for (VOID *&Handle : ShellInfoObject.PauseKeyHandles) {
    if (TextInEx != nullptr && Handle != nullptr) {
      (void)TextInEx->UnregisterKeyNotify(TextInEx, Handle);  // as above
    }
    Handle = nullptr;
  }
}

EFI_STATUS EFIAPI BreakOrPauseKeyNotify(EFI_KEY_DATA *KeyData) {
  const CHAR16 Char = KeyData->Key.UnicodeChar;
  const UINT32 Shift = KeyData->KeyState.KeyShiftState;
  const BOOLEAN WithControl = Shift == kLeftControl || Shift == kRightControl;
  if ((Char == u'c' && WithControl) || Char == kCtrlC) {
    EFI_EVENT Break = ShellInfoObject.NewEfiShellProtocol != nullptr
                        ? ShellInfoObject.NewEfiShellProtocol->ExecutionBreak
                        : nullptr;
    return Break == nullptr ? EFI_UNSUPPORTED : gBS->SignalEvent(Break);
  }
  if ((Char == u's' && WithControl) || Char == kCtrlS) {
    ShellInfoObject.OutputHalted = TRUE;
  }
  return EFI_SUCCESS;
}

// ---- Console input for -noconsolein -----------------------------------------------------------

EFI_STATUS ReplaceConsoleIn() {
  EFI_HANDLE Handle = nullptr;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *NulConIn = NewFileTextIn(&NulFile, &Handle);
  if (NulConIn == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  mSavedConsoleIn = {gST->ConIn, gST->ConsoleInHandle, NulConIn};
  gST->ConIn = NulConIn;
  gST->ConsoleInHandle = Handle;
  UpdateTableCrc(&gST->Hdr);
  return EFI_SUCCESS;
}

VOID RestoreConsoleIn() {
  if (mSavedConsoleIn.NulConIn == nullptr) {
    return;
  }
  gST->ConIn = mSavedConsoleIn.ConIn;
  gST->ConsoleInHandle = mSavedConsoleIn.ConsoleInHandle;
  UpdateTableCrc(&gST->Hdr);
  (void)FreeFileTextIn(mSavedConsoleIn.NulConIn);  // its own record; nothing else holds it
  mSavedConsoleIn = {};
}

// ---- Start file, startup.nsh and the prompt loop ----------------------------------------------

// The countdown: EFI_SUCCESS when startup.nsh is to run, EFI_ABORTED when Esc skipped it.
EFI_STATUS CountDown() {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = gST->ConOut;
  EFI_INPUT_KEY Key = {};
  EFI_STATUS KeyStatus = EFI_UNSUPPORTED;
  (void)ConOut->EnableCursor(ConOut, FALSE);  // cosmetic
  for (UINTN &Delay = ShellInfoObject.ShellInitSettings.Delay; Delay != 0 && EFI_ERROR(KeyStatus); Delay--) {
    (void)PrintHiiStringAt(0, ConOut->Mode->CursorRow, nullptr, STR_SHELL_STARTUP_QUESTION,
                           ShellInfoObject.CoreHiiHandle, Delay);  // a message only
    (void)gBS->Stall(1000000);
    if (!Bits().NoConsoleIn) {
      KeyStatus = gST->ConIn->ReadKeyStroke(gST->ConIn, &Key);
    }
  }
  (void)PrintHiiStringAt(-1, -1, nullptr, STR_SHELL_CRLF, ShellInfoObject.CoreHiiHandle);  // as above
  (void)ConOut->EnableCursor(ConOut, TRUE);                                                 // as above
  return !EFI_ERROR(KeyStatus) && Key.UnicodeChar == 0 && Key.ScanCode == kScanEscape ? EFI_ABORTED : EFI_SUCCESS;
}

// startup.nsh in the image's own folder on the first mapping of its device, else along the
// path; a new text, NULL when there is none.
CHAR16 *FindStartupScript() {
  CHAR16 *Beside = nullptr;
  EFI_DEVICE_PATH_PROTOCOL *Device = ShellInfoObject.ImageDevicePath;
  const CHAR16 *Maps = Device != nullptr ? ShellInfoObject.NewEfiShellProtocol->GetMapFromDevicePath(&Device) : nullptr;
  if (Maps != nullptr && ShellInfoObject.ImageFilePath != nullptr) {
    UINTN Length = 0;
    while (Maps[Length] != 0 && Maps[Length] != u';') {
      Length++;
    }
    // The text of the file path's first node, behind its 4-byte header.
    const auto *Folder = reinterpret_cast<const CHAR16 *>(reinterpret_cast<const UINT8 *>(ShellInfoObject.ImageFilePath) + 4);
    UINTN Size = 0;
    // A failing append frees the text and leaves NULL, which is checked below.
    if (AppendToGrowingString(&Beside, &Size, Maps, Length) != nullptr &&
        AppendToGrowingString(&Beside, &Size, Folder, 0) != nullptr) {
      (void)TrimLastPathElement(Beside);  // a path without a folder stays as it is
      (void)AppendToGrowingString(&Beside, &Size, u"startup.nsh", 0);
    }
  }
  if (Beside != nullptr && !EFI_ERROR(IsRegularFile(Beside))) {
    return Beside;
  }
  if (Beside != nullptr) {
    FreeBuffer(Beside);
  }
  return LocateFileOnPath(u"startup.nsh");
}

EFI_STATUS RunStartFileOrScriptUnreported() {
  const SHELL_INIT_SETTINGS &Settings = ShellInfoObject.ShellInitSettings;
  if (!Settings.Bits.Startup && Settings.StartFileName != nullptr) {
    const CHAR16 *Options = Settings.FileOptions != nullptr ? Settings.FileOptions : u"";
    const UINTN Characters = StrLen(Settings.StartFileName) + 1 + StrLen(Options) + 1;
    POOL_BUFFER<CHAR16> Line(AllocateZeroedBuffer(Characters * sizeof(CHAR16)));
    if (Line.Get() == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    // Sized for all three parts, so the copies cannot fail.
    (void)StrCopySafe(Line.Get(), Characters, Settings.StartFileName);
    if (Options[0] != 0) {
      (void)StrAppendSafe(Line.Get(), Characters, u" ");
      (void)StrAppendSafe(Line.Get(), Characters, Options);
    }
    // A script reports no exit code, so one that ends without exit ends the shell with 0.
    UINT64 ExitCode = 0;
    const EFI_STATUS Status = RunCommandLine(Line.Get(), &ExitCode);
    if (EFI_ERROR(Status) && ExitCode == 0) {
      ExitCode = Status;  // reported already; -exit hands the failure on
    }
    if (Settings.Bits.Exit) {
      RequestShellExit(ShellInfoObject.NewEfiShellProtocol->BatchIsActive(), ExitCode);
    }
    return Status;
  }
  if (Settings.Bits.NoStartup && !Settings.Bits.Startup) {
    return EFI_SUCCESS;
  }
  if (CountDown() == EFI_ABORTED) {
    return EFI_SUCCESS;
  }
  POOL_BUFFER<CHAR16> Script(FindStartupScript());
  if (Script.Get() == nullptr) {
    return EFI_SUCCESS;
  }
  const EFI_STATUS Kind = IsRegularFile(Script.Get());
  if (EFI_ERROR(Kind)) {
    return EFI_INVALID_PARAMETER;
  }
  return RunScriptFromFile(Script.Get(), u"", ShellInfoObject.NewShellParametersProtocol);
}

// A failure that nothing explained on its way (the start file's line cannot be built,
// startup.nsh cannot be opened) is reported here.
EFI_STATUS RunStartFileOrScript() {
  const UINTN Messages = CommandLineMessages();
  const EFI_STATUS Status = RunStartFileOrScriptUnreported();
  if (EFI_ERROR(Status) && CommandLineMessages() == Messages) {
    ReportCommandLineFailure(Status);
  }
  return Status;
}

EFI_STATUS RunPromptRound() {
  if (!IsListEmpty(&ShellInfoObject.ReturnedBuffers)) {
    FreeRecordedBuffers(&ShellInfoObject.ReturnedBuffers);
  }
  ShellInfoObject.PageBreakEnabled = FALSE;
  if (ShellInfoObject.ConsoleInfo != nullptr) {
    ShellInfoObject.ConsoleInfo->Enabled = TRUE;
    ShellInfoObject.ConsoleInfo->RowCounter = 0;
  }
  UINTN Columns = 0;
  UINTN Rows = 0;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = gST->ConOut;
  RETURN_IF_ERROR(ConOut->QueryMode(ConOut, static_cast<UINTN>(ConOut->Mode->Mode), &Columns, &Rows));
  const UINTN Size = Columns * Rows * sizeof(CHAR16);
  POOL_BUFFER<CHAR16> Line(AllocateZeroedBuffer(Size));
  if (Line.Get() == nullptr || Size < 2 * sizeof(CHAR16)) {
    return EFI_OUT_OF_RESOURCES;
  }
  LIST_LINK Saved = ShellInfoObject.ReturnedBuffers;
  InitListHead(&ShellInfoObject.ReturnedBuffers);
  SCOPE_GUARD Restore([&] { RestoreRecordedBuffers(&Saved); });
  EFI_SHELL_PROTOCOL *Shell = ShellInfoObject.NewEfiShellProtocol;
  const CHAR16 *Cwd = Shell->GetEnv(u"cwd");
  if (Cwd != nullptr && StrLen(Cwd) >= 2) {
    (void)PrintHiiStringAt(0, ConOut->Mode->CursorRow, nullptr, STR_SHELL_CURDIR, ShellInfoObject.CoreHiiHandle, Cwd);  // a message only
  } else {
    (void)PrintHiiStringAt(0, ConOut->Mode->CursorRow, nullptr, STR_SHELL_SHELL, ShellInfoObject.CoreHiiHandle);  // as above
  }
  // One character short of the buffer, so that the terminator always fits behind what a
  // file (a child shell's redirected input) returns.
  UINTN ReadSize = Size - sizeof(CHAR16);
  RETURN_IF_ERROR(ReadCommandLine(ShellInfoObject.NewShellParametersProtocol->StdIn, &ReadSize, Line.Get()));
  (void)gBS->CheckEvent(Shell->ExecutionBreak);  // clears a break pressed at the prompt
  Line.Get()[ReadSize / sizeof(CHAR16)] = 0;
  return RunCommandLine(Line.Get(), nullptr);
}

VOID RunPromptLoop(EFI_STATUS *Status) {
  do {
    *Status = RunPromptRound();
  } while (!IsShellExitPending());
}

// ---- Start-up and shut-down -------------------------------------------------------------------

VOID InitShellState() {
  ShellInfoObject.InsertMode = TRUE;
  ShellInfoObject.PageBreakEnabled = FALSE;
  ShellInfoObject.LoggerScreenCount = 3;
  LIST_LINK *const Lists[] = {&ShellInfoObject.ReturnedBuffers, &ShellInfoObject.LineHistory,
                              &ShellInfoObject.OldShellList, &ShellInfoObject.SplitList, &gShellEnvList};
  for (LIST_LINK *Head : Lists) {
    InitListHead(Head);
  }
  (void)gBS->SetWatchdogTimer(0, 0, 0, nullptr);  // a person at the prompt is no hung boot
}

// Steps whose failure a shell can live without are reported and passed.
VOID ReportStep(const CHAR8 *Step, EFI_STATUS Status) {
  if (EFI_ERROR(Status)) {
    DEBUG((DEBUG_ERROR, "Shell: %a: %r\n", Step, Status));
  }
}

// TRUE when the step that ended the start-up said why itself.
BOOLEAN mStartFailureShown = FALSE;

EFI_STATUS StartShell(EFI_HANDLE ImageHandle) {
  InitShellState();
  RETURN_IF_ERROR(ConsoleLoggerInstall(ShellInfoObject.LoggerScreenCount, &ShellInfoObject.ConsoleInfo));
  (void)gST->ConOut->EnableCursor(gST->ConOut, TRUE);  // cosmetic
  ShellInfoObject.CoreHiiHandle = HiiRegisterPackageList(&gShellCoreStringPackageGuid, ImageHandle, ShellStrings, nullptr);
  if (ShellInfoObject.CoreHiiHandle == nullptr) {
    return EFI_NOT_STARTED;
  }
  // Without its parameters record or its protocol the shell has nothing to run commands in:
  // it ends through the shut-down with that status (never halting the firmware, never going
  // on half-built).
  RETURN_IF_ERROR(InstallShellParameters(ImageHandle));
  RETURN_IF_ERROR(InstallShellProtocol(ImageHandle));
  ReportStep("the shell library cannot bind", ReinitShellLibrary());
  ReportUnsplitTexts(TRUE);
  ReportStep("no collation for PlatformLang", SelectCollationForPlatformLang());
  ReportStep("the environment cannot be loaded", LoadAllEnv(&gShellEnvList));
  const EFI_STATUS Parsed = ParseStartupOptions();
  mStartFailureShown = Parsed == EFI_INVALID_PARAMETER;  // the option was shown as incorrect
  RETURN_IF_ERROR(Parsed);
  if (Bits().NoInterrupt) {
    ShellInfoObject.ShellInitSettings.Delay = 0;
  }
  // Also sets "path"; a platform without file systems has none (EFI_NOT_FOUND).
  ReportStep("no initial mappings", BuildInitialMappings());
  ReportStep("nonesting cannot be set", SetEnvInternal(u"nonesting", Bits().NoNest ? u"True" : u"False", TRUE));
  KeepImagePaths(ImageHandle);
  if (!Bits().NoVersion) {
    PrintBanner();
  }
  // The mapping table, when the map command is built in: a shell without it must not greet
  // its user with an unknown command.
  if (!Bits().NoMap && IsCommandKnown(u"map")) {
    ReportStep("map", RunCommandLine(u"map", nullptr));
  }
  StoreBuiltInAliases();
  RETURN_IF_ERROR(SetVersionVariables());
  if (!Bits().NoInterrupt) {
    if (ShellInfoObject.NewEfiShellProtocol->ExecutionBreak == nullptr) {
      return EFI_UNSUPPORTED;
    }
    RETURN_IF_ERROR(RegisterKeys(u'c', kCtrlC, ShellInfoObject.BreakKeyHandles));
  }
  if (!Bits().NoConsoleIn) {
    RETURN_IF_ERROR(RegisterKeys(u's', kCtrlS, ShellInfoObject.PauseKeyHandles));
  } else {
    RETURN_IF_ERROR(ReplaceConsoleIn());
  }
  return EFI_SUCCESS;
}

// A shell that cannot start says so on the console as it stands: its strings may be what
// could not be had.
VOID ReportStartFailure(EFI_STATUS Status) {
  CHAR16 Text[80];
  (void)FormatWideStr(Text, sizeof(Text), u"The shell could not start: %r\r\n", Status);
  (void)gST->ConOut->OutputString(gST->ConOut, Text);  // nothing more to do when even this fails
}

VOID FreeIfSet(VOID *Buffer) {
  if (Buffer != nullptr) {
    FreeBuffer(Buffer);
  }
}

VOID ShutDownShell(EFI_HANDLE ImageHandle) {
  FreeIfSet(ShellInfoObject.ImageDevicePath);
  FreeIfSet(ShellInfoObject.ImageFilePath);
  ShellInfoObject.ImageDevicePath = nullptr;
  ShellInfoObject.ImageFilePath = nullptr;
  UninstallShellParameters(ImageHandle);
  ReportUnsplitTexts(FALSE);
  if (ShellInfoObject.RootShell) {
    (void)SetEnvInternal(u"cwd", nullptr, TRUE);  // gone with the shell; a missing one is fine
  }
  (void)UninstallShellProtocol(ImageHandle);  // always EFI_SUCCESS; also after a partial installation
  UnregisterKeys();
  FreeRecordedBuffers(&ShellInfoObject.ReturnedBuffers);
  ASSERT(IsListEmpty(&ShellInfoObject.SplitList));
  while (!IsListEmpty(&ShellInfoObject.SplitList)) {
    SPLIT_LIST *Split = BASE_CR(GetFirstNode(&ShellInfoObject.SplitList), SPLIT_LIST, Link);
    UnlinkListEntry(&Split->Link);
    FreeBuffer(Split);
  }
  SHELL_INIT_SETTINGS &Settings = ShellInfoObject.ShellInitSettings;
  FreeIfSet(Settings.StartFileName);
  FreeIfSet(Settings.FileOptions);
  Settings.StartFileName = nullptr;
  Settings.FileOptions = nullptr;
  if (ShellInfoObject.CoreHiiHandle != nullptr) {
    HiiUnregisterPackageList(ShellInfoObject.CoreHiiHandle);
    ShellInfoObject.CoreHiiHandle = nullptr;
  }
  FreeRecordedBuffers(&ShellInfoObject.LineHistory);
  if (ShellInfoObject.ConsoleInfo != nullptr) {
    (void)ConsoleLoggerUninstall(ShellInfoObject.ConsoleInfo);  // gives the console back whatever it says
    ShellInfoObject.ConsoleInfo = nullptr;
  }
  FreeEnvList(&gShellEnvList);
}

EFI_STATUS RunShell(EFI_HANDLE ImageHandle, EFI_STATUS Libraries) {
  EFI_STATUS Status = EFI_ERROR(Libraries) ? Libraries : StartShell(ImageHandle);
  if (EFI_ERROR(Status) && !mStartFailureShown) {
    ReportStartFailure(Status);
  }
  if (!EFI_ERROR(Status)) {
    Status = RunStartFileOrScript();
  }
  if (!EFI_ERROR(Status) && !Bits().Exit && !IsShellExitPending() && !Bits().NoConsoleIn) {
    RunPromptLoop(&Status);
  }
  RestoreConsoleIn();
  ShutDownShell(ImageHandle);
  return IsShellExitPending() ? static_cast<EFI_STATUS>(GetShellExitCode()) : Status;
}

}  // namespace

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  const EFI_STATUS Libraries = LibraryConstructorList(ImageHandle, SystemTable);
  EFI_STATUS Status = SystemTable->ConOut->ClearScreen(SystemTable->ConOut);
  if (!EFI_ERROR(Status)) {
    Status = RunShell(ImageHandle, Libraries);
  }
  LibraryDestructorList(ImageHandle, SystemTable);
  return Status;
}
