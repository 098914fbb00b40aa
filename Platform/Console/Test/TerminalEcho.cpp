// Runs the platform with the terminal console and shows every key it reads, as the terminal
// test sees it through tmux:
//   "key scan=SSSS char=CCCC shift=HHHHHHHH" for each key (hexadecimal),
//   "notify ctrl-c" when the Ctrl-C key notification runs,
//   "line length=N crc=CCCCCCCC" on Enter, for the characters since the last Enter (the
//   CRC32 of their UTF-16 units),
// and on 'q' writes the screen grid to the file named by its argument, shows "bye" and
// ends with the next key.
#include <stdio.h>

#include <string>

#include <Protocol/SimpleTextInEx.h>
#include <Protocol/SimpleTextOut.h>

#include "Console.h"
#include "Platform/Core/PlatformLib.h"
#include "Platform/Core/SystemTable.h"

namespace {

EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *mOut;

void Print(const std::string &Text) {
  std::u16string Wide(Text.begin(), Text.end());
  mOut->OutputString(mOut, Wide.c_str());
}

EFI_STATUS EFIAPI OnCtrlC(EFI_KEY_DATA *Key) {
  Print("notify ctrl-c\r\n");
  return EFI_SUCCESS;
}

}  // namespace

int main(int argc, char **argv) {
  PLATFORM_CONFIG Platform;
  Platform.VirtualClock = false;
  PlatformInit(Platform);
  PLATFORM_CONSOLE_CONFIG Config;
  Config.BackEnd = CONSOLE_BACK_END::Terminal;
  std::string Error;
  if (PlatformConsoleInit(Config, &Error) != EFI_SUCCESS) {
    fprintf(stderr, "TerminalEcho: %s\n", Error.c_str());
    return 1;
  }
  EFI_SYSTEM_TABLE *SystemTable = PlatformSystemTable();
  EFI_BOOT_SERVICES *BootServices = SystemTable->BootServices;
  mOut = SystemTable->ConOut;
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *InEx = nullptr;
  BootServices->HandleProtocol(SystemTable->ConsoleInHandle, &gEfiSimpleTextInputExProtocolGuid,
                               reinterpret_cast<VOID **>(&InEx));
  EFI_KEY_DATA CtrlC = {{SCAN_NULL, u'c'}, {EFI_SHIFT_STATE_VALID | EFI_LEFT_CONTROL_PRESSED, 0}};
  VOID *Handle;
  InEx->RegisterKeyNotify(InEx, &CtrlC, OnCtrlC, &Handle);

  mOut->SetAttribute(mOut, EFI_TEXT_ATTR(EFI_YELLOW, EFI_BLUE));
  Print("ready");
  mOut->SetAttribute(mOut, EFI_LIGHTGRAY);
  Print("\r\n");
  bool Quitting = false;
  std::u16string Typed;
  for (;;) {
    UINTN Index;
    BootServices->WaitForEvent(1, &InEx->WaitForKeyEx, &Index);
    EFI_KEY_DATA Key;
    if (InEx->ReadKeyStrokeEx(InEx, &Key) != EFI_SUCCESS) {
      continue;
    }
    if (Quitting) {
      break;
    }
    char Line[64];
    snprintf(Line, sizeof(Line), "key scan=%04X char=%04X shift=%08X\r\n", Key.Key.ScanCode, Key.Key.UnicodeChar,
             Key.KeyState.KeyShiftState);
    Print(Line);
    if (Key.Key.UnicodeChar == CHAR_CARRIAGE_RETURN) {
      snprintf(Line, sizeof(Line), "line length=%zu crc=%08X\r\n", Typed.size(),
               PlatformCrc32(Typed.data(), Typed.size() * sizeof(char16_t)));
      Print(Line);
      Typed.clear();
    } else if (Key.Key.UnicodeChar >= u' ') {
      Typed += Key.Key.UnicodeChar;
    }
    if (Key.Key.UnicodeChar == u'q') {
      Print("bye");
      if (argc > 1) {
        PlatformConsoleSaveScreen(argv[1]);
      }
      Quitting = true;
    }
  }
  PlatformConsoleShutdown();
  PlatformShutdown();
  return 0;
}
