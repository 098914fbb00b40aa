// The console of the emulated platform: simple text output, simple text input and input-ex
// on one handle (with a vendor hardware device path), made the system table's ConIn,
// ConOut and StdErr.  Two back ends: the host terminal, or headless for tests (a key script
// in; the screen grid and a transcript of everything written out).
#pragma once

#include <Uefi.h>

#include <string>

#include "TextOutput.h"

enum class CONSOLE_BACK_END { Terminal, Headless };

// The text mode at start that the console picks: mode 0 headless, the terminal's own size on
// the terminal.
inline constexpr UINTN kConsoleModeAuto = MAX_UINTN;

struct PLATFORM_CONSOLE_CONFIG {
  CONSOLE_BACK_END BackEnd = CONSOLE_BACK_END::Headless;
  // Text mode at start: 0 = 80 x 25, 1 = 80 x 50, 2 = 100 x 31; on the terminal the modes that
  // do not fit it are not offered (but mode 0), and its own size is mode 3 unless it is one of
  // them.
  UINTN Mode = 0;
  std::string KeyScript;         // headless: keys in the key-script notation (KeyScript.h)
  std::string KeyScriptPath;     // headless: a file of more keys, typed after KeyScript
  std::string ScreenPath;        // the screen as text, written at shutdown (PlatformConsoleSaveScreen)
  std::string TranscriptPath;    // every string written to the console, as UTF-8 without CRs
  bool AppendTranscript = false; // add to the transcript file instead of starting it anew (a reboot)
};

// Needs the platform up (PlatformInit).  EFI_INVALID_PARAMETER for a bad mode or key script,
// EFI_UNSUPPORTED when the terminal back end has no terminal; *Error says why.
EFI_STATUS PlatformConsoleInit(const PLATFORM_CONSOLE_CONFIG &Config, std::string *Error = nullptr);
// Writes the screen file, restores the terminal, uninstalls the protocols and clears the
// system table's console fields.  Call it before PlatformShutdown.
void PlatformConsoleShutdown();
bool PlatformConsoleIsUp();

// The handle carrying the three protocols and the device path.
EFI_HANDLE PlatformConsoleHandle();
// ConInDev, ConOutDev and ErrOutDev name the console; ConIn, ConOut and ErrOut too unless
// they are stored already (ConsoleVariables.cpp).
EFI_STATUS PlatformSetConsoleVariables();
// The output device (grid, attributes, cursor, mode record) for tests.
const TEXT_OUTPUT *PlatformConsoleOutput();
// The screen now, rows with their trailing blanks cut, each ended by a line feed.
std::string PlatformConsoleScreenText();
EFI_STATUS PlatformConsoleSaveScreen(const std::string &Path);
// Everything written so far (the transcript).
const std::string &PlatformConsoleTranscript();
// Headless: more keys to type (key-script notation).
EFI_STATUS PlatformConsoleAddKeys(const std::string &Script, std::string *Error = nullptr);
// Headless: the key script is used up and every key was read; a wait for a key can end
// only by a timer.  Always FALSE for the terminal.
bool PlatformConsoleInputExhausted();
// Puts the host terminal back as it was (safe in a signal or fault handler).
void PlatformConsoleRestoreTerminal();
