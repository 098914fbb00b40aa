// What the form-browser tests share with their test modules: the recording display engine's
// protocol (a script of answers in, a text record of every form out) and the configuration
// driver's form set, store and question ids.
#pragma once

#include <Uefi.h>

// Installed by TestDisplayEngine beside FORM_DISPLAY_PROTOCOL.
inline constexpr EFI_GUID gTestFormRecorderProtocolGuid = {
  0x5E1C0F0A, 0x31D4, 0x4B7E, {0x9A, 0x61, 0x0C, 0x27, 0x44, 0xB8, 0x10, 0x20}};

// The script: one answer per line, taken in turn by each FormDisplay call:
//   exit | none                      the form is left (VIEW_ACTION_FORM_EXIT) or nothing done
//   select Q                         question (or goto, action) Q chosen, its value as it is
//   set Q N                          question Q given the number N (decimal or 0x hexadecimal)
//   text Q WORD                      string question Q given the text WORD
//   list Q B B ...                   ordered list Q given the bytes B
//   password Q OLD NEW               the password dialogue: OLD checked first when one is set
//   action N [D]                     the browser action bits N (and default id D)
//   key S                            the hot key of scan code S pressed
// and, for AskSaveChanges, "ask submit|discard|stay" lines, taken in turn by each call.  Once
// the script is used up every form is left.
struct TEST_FORM_RECORDER_PROTOCOL {
  const CHAR8 *Script;  // set by the test; NUL-terminated lines
  CHAR8 *Log;           // the record, NUL-terminated (the engine's own buffer)
  UINTN LogSize;        // its length
  UINTN Calls;          // FormDisplay calls since the test set it to 0, which starts the script over
};

// TestConfigDriver's form set and store.
inline constexpr EFI_GUID gTestConfigFormSetGuid = {
  0xC0F16A00, 0x5A3E, 0x4D1B, {0x8E, 0x27, 0x61, 0x94, 0x0B, 0xD2, 0x3C, 0x71}};
inline constexpr EFI_GUID gTestConfigOtherFormSetGuid = {
  0xC0F16A01, 0x5A3E, 0x4D1B, {0x8E, 0x27, 0x61, 0x94, 0x0B, 0xD2, 0x3C, 0x71}};
inline constexpr EFI_GUID gTestConfigStoreGuid = {
  0xC0F16A02, 0x5A3E, 0x4D1B, {0x8E, 0x27, 0x61, 0x94, 0x0B, 0xD2, 0x3C, 0x71}};
// Installed by TestConfigDriver on its first instance: what its callbacks saw, as text.
inline constexpr EFI_GUID gTestConfigLogProtocolGuid = {
  0x5E1C0F0A, 0x31D4, 0x4B7E, {0x9A, 0x61, 0x0C, 0x27, 0x44, 0xB8, 0x10, 0x21}};

struct TEST_CONFIG_LOG_PROTOCOL {
  CHAR8 *Log;      // "open 0x1001\n", "changing 0x1002 5\n", ...
  UINTN LogSize;
  UINT8 *Store;    // the driver's copy of its store (kTestConfigStoreSize bytes)
  UINTN Opens;     // form-open callbacks of the rebuilt form
  // Set by a test: the request the next changed callback of Question hands back, and the
  // form set a changed callback of the nested question shows through SendForm.
  UINT16 RequestQuestion;
  UINTN Request;
};

inline constexpr UINTN kTestConfigStoreSize = 32;
