// The key script of the headless console: the keys a test types, in a small readable text.
//
//   text         each character is a key; a line end is Enter, a tab is Tab
//   {NAME}       a named key: ESC ENTER TAB BS SPACE UP DOWN LEFT RIGHT HOME END INS DEL
//                PGUP PGDN F1 .. F12 (also BACKSPACE INSERT DELETE PAGEUP PAGEDOWN)
//   {CTRL-C}     a key with modifiers: CTRL-, ALT- and SHIFT- before a key name or one
//                character, in any order ({CTRL-ALT-DEL}, {SHIFT-TAB}, {SHIFT-a} is 'A')
//   {WAIT 100ms} once every key before it was read, wait this long (us, ms, s) of the
//                platform's clock before the next key
//   {{           a '{' key
//
// Names are not case-sensitive.  A NUL byte is no key and is refused.  Keys come one at a time: the next one is pressed at a
// safe point once the one before was read.
#pragma once

#include <Uefi.h>
#include <Protocol/SimpleTextInEx.h>

#include <string>
#include <vector>

struct KEY_SCRIPT_STEP {
  bool Wait;            // a pause instead of a key
  UINT64 WaitIn100ns;
  EFI_KEY_DATA Key;     // the toggle state is the console's, filled in when pressed
};

// Steps are converted one at a time as they are typed, so a script costs no more than its
// text.  ReadKeyScriptStep reads the step at Text[*At] and moves *At past it (carriage
// returns are skipped); at a fault *Error names its line and column and *At stays there.
enum class KEY_SCRIPT_READ { Step, End, Fault };
KEY_SCRIPT_READ ReadKeyScriptStep(const std::string &Text, size_t *At, KEY_SCRIPT_STEP *Step, std::string *Error);
// No step is left from At on.
bool KeyScriptAtEnd(const std::string &Text, size_t At);
// Every step of Text (Steps may be NULL to check the script only); false with a message that
// names the line and column of the first fault.
bool ParseKeyScript(const std::string &Text, std::vector<KEY_SCRIPT_STEP> *Steps, std::string *Error);
