// The simple text input and input-ex devices of the emulated console (UEFI 2.10, 12.2 and
// 12.3): one key buffer behind both, key notification, and the WaitForKey events.
#pragma once

#include <Uefi.h>
#include <Protocol/SimpleTextIn.h>
#include <Protocol/SimpleTextInEx.h>

#include <deque>
#include <list>

struct KEY_NOTIFY {
  EFI_KEY_DATA KeyData;              // as registered
  EFI_KEY_NOTIFY_FUNCTION Function;
};

struct TEXT_INPUT {
  TEXT_INPUT();
  ~TEXT_INPUT();
  TEXT_INPUT(const TEXT_INPUT &) = delete;
  TEXT_INPUT &operator=(const TEXT_INPUT &) = delete;

  EFI_SIMPLE_TEXT_INPUT_PROTOCOL In;
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL InEx;
  std::deque<EFI_KEY_DATA> Keys;      // pressed and not read yet, oldest first
  std::deque<EFI_KEY_DATA> ToNotify;  // pressed, their notify functions not run yet
  std::list<KEY_NOTIFY> Notifies;     // in registration order; a handle is a record's address
  EFI_KEY_TOGGLE_STATE ToggleState = 0;
  // Signalled when a key is pressed; its notify function (TPL_CALLBACK) runs the key notify
  // functions, so they run while an image is busy, at the platform's safe points.
  EFI_EVENT NotifyEvent = nullptr;
  // Reads the back end at once (ReadKeyStroke and the WaitForKey check call it), or NULL.
  void (*Poll)(void *Context) = nullptr;
  void *PollContext = nullptr;
};

// A keyboard buffer holds this many keys; more are dropped.
inline constexpr size_t kTextInputCapacity = 64;

// Creates the WaitForKey, WaitForKeyEx and notify events through the running platform's
// boot services; TextInputStop closes them.
EFI_STATUS TextInputStart(TEXT_INPUT &Input);
void TextInputStop(TEXT_INPUT &Input);

// A key arrives from the back end: it gets the toggle state, joins the buffer, and its
// notify functions are scheduled.
void TextInputPress(TEXT_INPUT &Input, EFI_KEY_DATA Key);
// Runs the notify functions of the keys pressed since the last run.
void TextInputRunNotifies(TEXT_INPUT &Input);
// No key waiting to be read or to be notified.
bool TextInputIdle(const TEXT_INPUT &Input);
// The buffer holds kTextInputCapacity keys: a back end keeps the next ones until it has room.
bool TextInputFull(const TEXT_INPUT &Input);

// The UEFI rule: the scan code and the character must be equal; the shift state (toggle
// state) only when the registration's has EFI_SHIFT_STATE_VALID (EFI_TOGGLE_STATE_VALID).
bool KeyNotifyMatches(const EFI_KEY_DATA &Registered, const EFI_KEY_DATA &Pressed);
// What ReadKeyStroke reports for a key: a control key with a letter or with @ [ \ ] ^ _ is
// its control character (Ctrl-C is 0x03, Ctrl-\ is 0x1C).
EFI_INPUT_KEY TextInputPlainKey(const EFI_KEY_DATA &Key);
