// The platform console: the devices and a back end put together, installed and made the
// system table's console.
#include "Console.h"

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <vector>

#include <Protocol/SimpleTextIn.h>
#include <Protocol/SimpleTextInEx.h>
#include <Protocol/SimpleTextOut.h>

#include "Headless.h"
#include "KeyScript.h"
#include "Terminal.h"
#include "TextInput.h"
#include "Platform/Core/Event.h"
#include "Platform/Core/PlatformLib.h"
#include "Platform/Core/SystemTable.h"
#include "Platform/Core/Utf8.h"

namespace {

// The device path built from this GUID is what the non-volatile console variables store. Those are
// left alone once they exist, so a new value here would no longer match a path kept from an
// earlier run.
constexpr EFI_GUID kConsoleVendorGuid = {0x2D7E4C19, 0x6A53, 0x4F8B, {0xB1, 0x0E, 0x73, 0xC4, 0x5A, 0x92, 0x1D, 0x66}};

// Everything one console owns. Its address is handed out as callback context, poller context and
// protocol pointers, so the object lives on the heap, must not be copied or moved while installed,
// and is freed only by TearDown.
struct CONSOLE {
  // A mode past the fixed table, such as kConsoleModeAuto, would be no valid index, so the output
  // starts in mode 0 until OfferTerminalModes sets the real one.
  explicit CONSOLE(const PLATFORM_CONSOLE_CONFIG &Config)
      : Config(Config), Output(Config.Mode < kTextModeCount ? Config.Mode : 0) {}
  PLATFORM_CONSOLE_CONFIG Config;
  TEXT_OUTPUT Output;
  TEXT_INPUT Input;
  HEADLESS Headless;
  // Null means the headless back end; the callbacks and Poll choose their path by this pointer
  // alone.
  TERMINAL *Terminal = nullptr;
  // Null until the protocols are installed; TearDown takes a non-null handle as the sign that
  // there is something to uninstall.
  EFI_HANDLE Handle = nullptr;
  PLATFORM_VENDOR_DEVICE_PATH DevicePath;
  bool PollerRegistered = false;
  std::string Transcript;
  FILE *TranscriptFile = nullptr;
};

// Set only once Init has succeeded in full, so the public functions never see a half-built
// console.
CONSOLE *mConsole = nullptr;

// Redraws from the whole output state. Without a terminal there is nothing to draw on, and the
// grid itself serves as the screen.
void Changed(TEXT_OUTPUT &Output, void *Context) {
  CONSOLE *Console = static_cast<CONSOLE *>(Context);
  if (Console->Terminal != nullptr) {
    TerminalDraw(Console->Terminal, Output);
  }
}

// Keeps the text in memory and, if a file is open, there too. Only carriage returns are dropped,
// so "Hi\r\n" is kept as "Hi\n".
void Written(const CHAR16 *Text, UINTN Length, void *Context) {
  CONSOLE *Console = static_cast<CONSOLE *>(Context);
  std::u16string Kept;
  for (UINTN Index = 0; Index < Length; Index++) {
    if (Text[Index] != CHAR_CARRIAGE_RETURN) {
      Kept += Text[Index];
    }
  }
  std::string Utf8 = Utf16ToUtf8(Kept);
  Console->Transcript += Utf8;
  if (Console->TranscriptFile != nullptr) {
    fwrite(Utf8.data(), 1, Utf8.size(), Console->TranscriptFile);
    // Flushed at each write, so that text already written is not left in the stdio buffer if the
    // process ends abruptly.
    fflush(Console->TranscriptFile);
  }
}

// At every safe point: the terminal's bytes, or the next step of the key script.
void Poll(void *Context) {
  CONSOLE *Console = static_cast<CONSOLE *>(Context);
  if (Console->Terminal != nullptr) {
    TerminalPoll(Console->Terminal, Console->Input);
    return;
  }
  HeadlessPoll(Console->Headless, Console->Input);
}

// The input device's own poll hook. It needs no null check because Init sets it only after
// TerminalOpen has succeeded.
void PollTerminal(void *Context) {
  CONSOLE *Console = static_cast<CONSOLE *>(Context);
  TerminalPoll(Console->Terminal, Console->Input);
}

// Joins the inline keys and the file's keys into one text, inline first. Line numbers in a later
// parse error therefore count from the start of the joined text.
bool ReadScript(const PLATFORM_CONSOLE_CONFIG &Config, std::string *Text, std::string *Error) {
  *Text = Config.KeyScript;
  if (Config.KeyScriptPath.empty()) {
    return true;
  }
  // A folder opens as an empty stream: it is refused as a missing file is.
  struct stat Info {};
  std::ifstream In(Config.KeyScriptPath, std::ios::binary);
  if (In && stat(Config.KeyScriptPath.c_str(), &Info) == 0 && !S_ISDIR(Info.st_mode)) {
    Text->append(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
    if (!In.bad()) {
      return true;
    }
  }
  *Error = "cannot read the key script " + Config.KeyScriptPath;
  return false;
}

// Points the table at Console, or clears the fields when it is null. StdErr shares the output
// protocol with ConOut, so both write to the same grid and transcript.
void SetSystemTableConsole(CONSOLE *Console) {
  EFI_SYSTEM_TABLE *SystemTable = PlatformSystemTable();
  if (SystemTable == nullptr) {
    return;
  }
  SystemTable->ConsoleInHandle = Console == nullptr ? nullptr : Console->Handle;
  SystemTable->ConIn = Console == nullptr ? nullptr : &Console->Input.In;
  SystemTable->ConsoleOutHandle = Console == nullptr ? nullptr : Console->Handle;
  SystemTable->ConOut = Console == nullptr ? nullptr : &Console->Output.Protocol;
  SystemTable->StandardErrorHandle = Console == nullptr ? nullptr : Console->Handle;
  SystemTable->StdErr = Console == nullptr ? nullptr : &Console->Output.Protocol;
  // The header's CRC covers the fields just changed, so it has to be recomputed after the last of
  // them.
  PlatformUpdateTableCrc(&SystemTable->Hdr);
}

// Takes down whatever Init managed to set up.
void TearDown(CONSOLE *Console) {
  // Runs on a console at any stage of Init, so each step first checks whether its part was set up.
  // The poller goes first, since it would otherwise be called with a freed Console.
  EFI_BOOT_SERVICES *BootServices = PlatformBootServices();
  if (Console->PollerRegistered) {
    PlatformUnregisterPoller(Poll, Console);
  }
  if (Console->Handle != nullptr && BootServices != nullptr) {
    // The interfaces are members of Console, so they must leave the handle database before the
    // delete below. The GUID and pointer pairs have to match those given at installation.
    BootServices->UninstallMultipleProtocolInterfaces(
      Console->Handle, &gEfiSimpleTextInProtocolGuid, &Console->Input.In, &gEfiSimpleTextInputExProtocolGuid,
      &Console->Input.InEx, &gEfiSimpleTextOutProtocolGuid, &Console->Output.Protocol, &gEfiDevicePathProtocolGuid,
      &Console->DevicePath, static_cast<VOID *>(nullptr));
  }
  HeadlessStop(Console->Headless);
  TextInputStop(Console->Input);
  if (Console->Terminal != nullptr) {
    TerminalClose(Console->Terminal);
  }
  if (Console->TranscriptFile != nullptr) {
    fclose(Console->TranscriptFile);
  }
  delete Console;
}

// The modes on a terminal of Columns x Rows: those of every console that fit it (mode 0, which
// UEFI requires, whatever the size), then the terminal's own size unless it is one of them.
// *Own is the mode of the terminal's size.
std::vector<TEXT_MODE_GEOMETRY> TerminalModes(UINTN Columns, UINTN Rows, UINTN *Own) {
  std::vector<TEXT_MODE_GEOMETRY> Modes;
  *Own = kTextModeCount;
  for (const TEXT_MODE_GEOMETRY &Mode : kTextModes) {
    const bool Fits = Mode.Columns <= Columns && Mode.Rows <= Rows;
    if (Mode.Columns == Columns && Mode.Rows == Rows) {
      *Own = Modes.size();
    }
    // A mode that does not fit keeps its place as 0 x 0, so mode numbers stay the same on every
    // terminal. At 100 x 40 the list is 80 x 25, 0 x 0, 100 x 31 and then 100 x 40 as mode 3.
    Modes.push_back(Fits || Modes.empty() ? Mode : TEXT_MODE_GEOMETRY{0, 0});
  }
  // Still the initial value when no table entry had exactly this size. The index is then right for
  // the entry appended here, because the loop added one entry for each table mode.
  if (*Own == kTextModeCount) {
    Modes.push_back({Columns, Rows});
  }
  return Modes;
}

// The terminal's modes offered, and the one to start in chosen; FALSE with a message for a
// mode it cannot show.
bool OfferTerminalModes(CONSOLE *Console, std::string *Error) {
  UINTN Columns = kTextModes[0].Columns;
  UINTN Rows = kTextModes[0].Rows;
  (void)TerminalSize(&Columns, &Rows);  // a terminal that does not tell is taken as 80 x 25
  UINTN Own = 0;
  const std::vector<TEXT_MODE_GEOMETRY> Modes = TerminalModes(Columns, Rows, &Own);
  // Own always indexes an entry of Modes, so the automatic choice passes the first two checks
  // below.
  const UINTN Start = Console->Config.Mode == kConsoleModeAuto ? Own : Console->Config.Mode;
  // Mode 3 is past the end when the terminal's size is already in the table, and 0 x 0 marks a
  // mode that does not fit. Mode 0 stays in the list on a small terminal but cannot be the start:
  // at 60 x 20, asking for mode 0 fails while automatic starts in mode 3.
  if (Start >= Modes.size() || Modes[Start].Columns == 0 ||
      (Start == 0 && (Columns < kTextModes[0].Columns || Rows < kTextModes[0].Rows))) {
    *Error = "text mode " + std::to_string(Start) + " does not fit this terminal of " + std::to_string(Columns) +
             "x" + std::to_string(Rows);
    return false;
  }
  if (Columns < kTextModes[0].Columns || Rows < kTextModes[0].Rows) {
    fprintf(stderr,
            "Console: this %zux%zu terminal is smaller than the 80x25 of a UEFI console: the console\n"
            "         runs at %zux%zu (text mode %zu), where some screens may not fit.\n",
            size_t(Columns), size_t(Rows), size_t(Columns), size_t(Rows), size_t(Start));
  }
  TextOutputSetModes(Console->Output, Modes, Start);
  return true;
}

// The common way out of a failed Init: reports the message if the caller wants it, then frees
// Console, which must not be used afterwards.
EFI_STATUS Fail(CONSOLE *Console, EFI_STATUS Status, std::string *Error, const std::string &Message) {
  if (Error != nullptr) {
    *Error = Message;
  }
  TearDown(Console);
  return Status;
}

}  // namespace

EFI_STATUS PlatformConsoleInit(const PLATFORM_CONSOLE_CONFIG &Config, std::string *Error) {
  EFI_BOOT_SERVICES *BootServices = PlatformBootServices();
  if (BootServices == nullptr) {
    return EFI_NOT_READY;
  }
  if (mConsole != nullptr) {
    return EFI_ALREADY_STARTED;
  }
  const bool Terminal = Config.BackEnd == CONSOLE_BACK_END::Terminal;
  if (Config.Mode >= kTextModeCount && !(Terminal && (Config.Mode == kConsoleModeAuto || Config.Mode == kTextModeCount))) {
    if (Error != nullptr) {
      *Error = "no text mode " + std::to_string(Config.Mode);
    }
    return EFI_INVALID_PARAMETER;
  }
  CONSOLE *Console = new CONSOLE(Config);
  std::string Message;
  std::string Script;
  // The whole script is checked up front, so a typing error fails Init with its position instead
  // of ending the keys midway through a run.
  if (!ReadScript(Config, &Script, &Message) || !ParseKeyScript(Script, nullptr, &Message)) {
    return Fail(Console, EFI_INVALID_PARAMETER, Error, Message);
  }
  Console->Headless.Script = std::move(Script);
  Console->Config.KeyScript = std::string();  // kept once, as the headless script
  if (!Config.TranscriptPath.empty()) {
    Console->TranscriptFile = fopen(Config.TranscriptPath.c_str(), Config.AppendTranscript ? "ab" : "wb");
    if (Console->TranscriptFile == nullptr) {
      return Fail(Console, EFI_INVALID_PARAMETER, Error, "cannot write the transcript " + Config.TranscriptPath);
    }
  }
  if (Terminal) {
    // Before the screen is taken, so that what it says of a small terminal is seen.
    if (!OfferTerminalModes(Console, &Message)) {
      return Fail(Console, EFI_INVALID_PARAMETER, Error, Message);
    }
    // The terminal is opened only after the script, transcript and mode were accepted, so those
    // failures never touch the screen.
    Console->Terminal = TerminalOpen(&Message);
    if (Console->Terminal == nullptr) {
      return Fail(Console, EFI_UNSUPPORTED, Error, Message);
    }
    Console->Input.Poll = PollTerminal;
    Console->Input.PollContext = Console;
  }
  // The output reports back through these two hooks: Changed for drawing, Written for the
  // transcript. Both get Console as context.
  Console->Output.Changed = Changed;
  Console->Output.Written = Written;
  Console->Output.Context = Console;
  Console->DevicePath = PlatformVendorDevicePath(kConsoleVendorGuid);
  EFI_STATUS Status = TextInputStart(Console->Input);
  if (EFI_ERROR(Status)) {
    return Fail(Console, Status, Error, "cannot create the console's events");
  }
  Status = BootServices->InstallMultipleProtocolInterfaces(
    &Console->Handle, &gEfiSimpleTextInProtocolGuid, &Console->Input.In, &gEfiSimpleTextInputExProtocolGuid,
    &Console->Input.InEx, &gEfiSimpleTextOutProtocolGuid, &Console->Output.Protocol, &gEfiDevicePathProtocolGuid,
    &Console->DevicePath, static_cast<VOID *>(nullptr));
  if (EFI_ERROR(Status)) {
    // Nothing was installed, so a null handle keeps TearDown from uninstalling it.
    Console->Handle = nullptr;
    return Fail(Console, Status, Error, "cannot install the console's protocols");
  }
  PlatformRegisterPoller(Poll, Console, Console->Terminal != nullptr);
  Console->PollerRegistered = true;
  mConsole = Console;
  SetSystemTableConsole(Console);
  // Draws the first picture, as no output has triggered the hook yet; headless this does nothing.
  Changed(Console->Output, Console);
  return EFI_SUCCESS;
}

void PlatformConsoleShutdown() {
  if (mConsole == nullptr) {
    return;
  }
  CONSOLE *Console = mConsole;
  // Must come before mConsole is cleared, because saving reads the screen through it. A failed
  // save does not stop the shutdown.
  if (!Console->Config.ScreenPath.empty()) {
    PlatformConsoleSaveScreen(Console->Config.ScreenPath);
  }
  // The table lets go of the protocols before TearDown frees the memory they live in.
  SetSystemTableConsole(nullptr);
  mConsole = nullptr;
  TearDown(Console);
}

bool PlatformConsoleIsUp() { return mConsole != nullptr; }

EFI_HANDLE PlatformConsoleHandle() { return mConsole == nullptr ? nullptr : mConsole->Handle; }

const TEXT_OUTPUT *PlatformConsoleOutput() { return mConsole == nullptr ? nullptr : &mConsole->Output; }

std::string PlatformConsoleScreenText() {
  return mConsole == nullptr ? std::string() : TextOutputScreenText(mConsole->Output);
}

// Replaces what the file held. The text comes from the grid, so it works alike for both back ends.
EFI_STATUS PlatformConsoleSaveScreen(const std::string &Path) {
  if (mConsole == nullptr) {
    return EFI_NOT_READY;
  }
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out << TextOutputScreenText(mConsole->Output);
  return Out ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

// Returns a reference, hence the static empty string when no console is up. A reference to the
// real transcript ends with PlatformConsoleShutdown, so copy the text if it is needed later.
const std::string &PlatformConsoleTranscript() {
  static const std::string Empty;
  return mConsole == nullptr ? Empty : mConsole->Transcript;
}

// Checks the new keys on their own before joining them, so a bad script leaves the pending one
// unchanged and error positions count from the start of Script.
EFI_STATUS PlatformConsoleAddKeys(const std::string &Script, std::string *Error) {
  if (mConsole == nullptr) {
    return EFI_NOT_READY;
  }
  std::string Message;
  if (!ParseKeyScript(Script, nullptr, &Message)) {
    if (Error != nullptr) {
      *Error = Message;
    }
    return EFI_INVALID_PARAMETER;
  }
  mConsole->Headless.Script += Script;
  // HeadlessPoll stops reading once AtEnd is set; clearing it makes the poll go on at Next, where
  // the added text begins if all before it was taken.
  mConsole->Headless.AtEnd = false;
  return EFI_SUCCESS;
}

bool PlatformConsoleInputExhausted() {
  return mConsole != nullptr && mConsole->Terminal == nullptr && HeadlessExhausted(mConsole->Headless, mConsole->Input);
}

// Does not go through mConsole, so it can be called whether or not a console is up.
void PlatformConsoleRestoreTerminal() { TerminalRestore(); }
