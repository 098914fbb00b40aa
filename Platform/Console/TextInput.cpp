// The text input protocols over one key buffer, with key notification.
#include "TextInput.h"

#include <string.h>

#include <vector>

#include "Platform/Core/SystemTable.h"

namespace {

// Connects the keys that a back end presses with the protocol calls that read them. TextInputPress
// puts each accepted key in two queues: Keys, which the read functions empty, and ToNotify, which
// TextInputRunNotifies empties when the notify event's callback runs. A protocol call brings only
// an interface pointer, so a shared list of live devices, kept by the constructor and destructor,
// leads back to the owner. TextInputStart needs running boot services to create the events;
// pressing and reading keys works without them.
std::list<TEXT_INPUT *> &Inputs() {
  // Allocated once and never deleted, so the list still exists when a device with static storage
  // is destroyed at exit.
  static auto &List = *new std::list<TEXT_INPUT *>;
  return List;
}

// Only addresses are compared and This is never dereferenced, so a null pointer or a copy of the
// protocol gives nullptr, which the callers turn into EFI_INVALID_PARAMETER.
TEXT_INPUT *FromIn(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This) {
  for (TEXT_INPUT *Input : Inputs()) {
    if (&Input->In == This) {
      return Input;
    }
  }
  return nullptr;
}

TEXT_INPUT *FromInEx(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This) {
  for (TEXT_INPUT *Input : Inputs()) {
    if (&Input->InEx == This) {
      return Input;
    }
  }
  return nullptr;
}

// Callers poll before they look at Keys, so a key the back end delivers during the poll counts in
// the same call.
void PollNow(TEXT_INPUT &Input) {
  if (Input.Poll != nullptr) {
    Input.Poll(Input.PollContext);
  }
}

// A key without a scan code and without a character only reports a shift or toggle change.
bool IsPartial(const EFI_KEY_DATA &Key) { return Key.Key.ScanCode == SCAN_NULL && Key.Key.UnicodeChar == 0; }

EFI_STATUS Reset(TEXT_INPUT *Input) {
  if (Input == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Only unread keys go. ToNotify, the registrations and the toggle state stay, so notify
  // functions still run for keys pressed before the reset.
  Input->Keys.clear();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI InReset(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, BOOLEAN ExtendedVerification) {
  return Reset(FromIn(This));
}

EFI_STATUS EFIAPI InExReset(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, BOOLEAN ExtendedVerification) {
  return Reset(FromInEx(This));
}

EFI_STATUS EFIAPI ReadKeyStroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *This, EFI_INPUT_KEY *Key) {
  TEXT_INPUT *Input = FromIn(This);
  if (Input == nullptr || Key == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  PollNow(*Input);
  // Partial keys are taken out and dropped on the way, so a buffer that holds nothing else ends up
  // empty and gives EFI_NOT_READY.
  while (!Input->Keys.empty()) {
    EFI_KEY_DATA Data = Input->Keys.front();
    Input->Keys.pop_front();
    if (!IsPartial(Data)) {
      *Key = TextInputPlainKey(Data);
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_READY;
}

// Hands the key over as it was stored, partial keys included: Ctrl-C arrives here as the character
// c with its shift state, where ReadKeyStroke gives 0x03.
EFI_STATUS EFIAPI ReadKeyStrokeEx(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, EFI_KEY_DATA *KeyData) {
  TEXT_INPUT *Input = FromInEx(This);
  if (Input == nullptr || KeyData == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  PollNow(*Input);
  if (Input->Keys.empty()) {
    return EFI_NOT_READY;
  }
  *KeyData = Input->Keys.front();
  Input->Keys.pop_front();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetState(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, EFI_KEY_TOGGLE_STATE *KeyToggleState) {
  TEXT_INPUT *Input = FromInEx(This);
  if (Input == nullptr || KeyToggleState == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if ((*KeyToggleState & EFI_TOGGLE_STATE_VALID) == 0) {
    return EFI_UNSUPPORTED;
  }
  // The valid bit is not stored, because TextInputPress adds it to each key. The new state applies
  // to later keys; those already in the buffer keep theirs.
  Input->ToggleState = *KeyToggleState & (EFI_KEY_STATE_EXPOSED | EFI_SCROLL_LOCK_ACTIVE | EFI_NUM_LOCK_ACTIVE |
                                          EFI_CAPS_LOCK_ACTIVE);
  return EFI_SUCCESS;
}

// Stricter than KeyNotifyMatches: every field must be equal, so c with no shift state and c with
// left Ctrl are two separate registrations.
bool SameKeyData(const EFI_KEY_DATA &A, const EFI_KEY_DATA &B) {
  return A.Key.ScanCode == B.Key.ScanCode && A.Key.UnicodeChar == B.Key.UnicodeChar &&
         A.KeyState.KeyShiftState == B.KeyState.KeyShiftState && A.KeyState.KeyToggleState == B.KeyState.KeyToggleState;
}

// Registering the same key with the same function again gives the handle it already has.
EFI_STATUS EFIAPI RegisterKeyNotify(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, EFI_KEY_DATA *KeyData,
                                    EFI_KEY_NOTIFY_FUNCTION KeyNotificationFunction, VOID **NotifyHandle) {
  TEXT_INPUT *Input = FromInEx(This);
  if (Input == nullptr || KeyData == nullptr || KeyNotificationFunction == nullptr || NotifyHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  for (KEY_NOTIFY &Notify : Input->Notifies) {
    if (Notify.Function == KeyNotificationFunction && SameKeyData(Notify.KeyData, *KeyData)) {
      *NotifyHandle = &Notify;
      return EFI_SUCCESS;
    }
  }
  // A std::list never moves its elements, so the address given out as the handle holds until this
  // record is erased.
  Input->Notifies.push_back(KEY_NOTIFY{*KeyData, KeyNotificationFunction});
  *NotifyHandle = &Input->Notifies.back();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI UnregisterKeyNotify(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, VOID *NotificationHandle) {
  TEXT_INPUT *Input = FromInEx(This);
  if (Input == nullptr || NotificationHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  for (auto Notify = Input->Notifies.begin(); Notify != Input->Notifies.end(); ++Notify) {
    // The handle is only compared with the addresses of live records, so an unknown one is refused
    // without being read.
    if (&*Notify == NotificationHandle) {
      Input->Notifies.erase(Notify);
      return EFI_SUCCESS;
    }
  }
  return EFI_INVALID_PARAMETER;
}

// WaitForKey and WaitForKeyEx: signalled while a key waits in the buffer.
VOID EFIAPI WaitForKeyCheck(EFI_EVENT Event, VOID *Context) {
  TEXT_INPUT *Input = static_cast<TEXT_INPUT *>(Context);
  PollNow(*Input);
  EFI_BOOT_SERVICES *BootServices = PlatformBootServices();
  if (!Input->Keys.empty() && BootServices != nullptr) {
    // The key stays in Keys, so later checks signal again until it has been read.
    BootServices->SignalEvent(Event);
  }
}

VOID EFIAPI RunNotifies(EFI_EVENT Event, VOID *Context) { TextInputRunNotifies(*static_cast<TEXT_INPUT *>(Context)); }

}  // namespace

// The event fields start null, which TextInputStop and TextInputPress test for. The list keeps
// this object's address, so the object must stay in place.
TEXT_INPUT::TEXT_INPUT()
    : In{InReset, ReadKeyStroke, nullptr},
      InEx{InExReset, ReadKeyStrokeEx, nullptr, SetState, RegisterKeyNotify, UnregisterKeyNotify} {
  Inputs().push_back(this);
}

// The events are not closed here although their context is this object, so TextInputStop has to
// run first.
TEXT_INPUT::~TEXT_INPUT() { Inputs().remove(this); }

EFI_STATUS TextInputStart(TEXT_INPUT &Input) {
  EFI_BOOT_SERVICES *BootServices = PlatformBootServices();
  if (BootServices == nullptr) {
    return EFI_NOT_READY;
  }
  EFI_STATUS Status = BootServices->CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, WaitForKeyCheck, &Input, &Input.In.WaitForKey);
  if (!EFI_ERROR(Status)) {
    Status = BootServices->CreateEvent(EVT_NOTIFY_WAIT, TPL_NOTIFY, WaitForKeyCheck, &Input, &Input.InEx.WaitForKeyEx);
  }
  if (!EFI_ERROR(Status)) {
    Status = BootServices->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, RunNotifies, &Input, &Input.NotifyEvent);
  }
  // Each event is created only if the one before succeeded. TextInputStop closes those that exist
  // and skips null fields.
  if (EFI_ERROR(Status)) {
    TextInputStop(Input);
  }
  return Status;
}

void TextInputStop(TEXT_INPUT &Input) {
  EFI_BOOT_SERVICES *BootServices = PlatformBootServices();
  for (EFI_EVENT *Event : {&Input.In.WaitForKey, &Input.InEx.WaitForKeyEx, &Input.NotifyEvent}) {
    if (*Event != nullptr && BootServices != nullptr) {
      BootServices->CloseEvent(*Event);
    }
    *Event = nullptr;
  }
}

void TextInputPress(TEXT_INPUT &Input, EFI_KEY_DATA Key) {
  Key.KeyState.KeyToggleState = EFI_TOGGLE_STATE_VALID | Input.ToggleState;
  // With 64 keys waiting, the next one is dropped before it reaches either queue, so its notify
  // functions do not run either.
  if (TextInputFull(Input)) {
    return;
  }
  Input.Keys.push_back(Key);
  Input.ToNotify.push_back(Key);
  EFI_BOOT_SERVICES *BootServices = PlatformBootServices();
  // Without the event the key still waits in ToNotify until TextInputRunNotifies is called.
  if (Input.NotifyEvent != nullptr && BootServices != nullptr) {
    BootServices->SignalEvent(Input.NotifyEvent);
  }
}

// A notify function may register or unregister others: every registration is looked up
// again before it is called.
void TextInputRunNotifies(TEXT_INPUT &Input) {
  while (!Input.ToNotify.empty()) {
    EFI_KEY_DATA Pressed = Input.ToNotify.front();
    // The key leaves the queue before any function runs, so a nested run cannot notify it twice.
    Input.ToNotify.pop_front();
    // Matches are collected first, because a function that unregisters a record would break a loop
    // over Notifies. A registration added meanwhile counts from the next key on.
    std::vector<const KEY_NOTIFY *> Matching;
    for (const KEY_NOTIFY &Notify : Input.Notifies) {
      if (KeyNotifyMatches(Notify.KeyData, Pressed)) {
        Matching.push_back(&Notify);
      }
    }
    for (const KEY_NOTIFY *Notify : Matching) {
      bool StillRegistered = false;
      for (const KEY_NOTIFY &Registered : Input.Notifies) {
        // Compares addresses only, since the record behind Notify may already be gone.
        StillRegistered = StillRegistered || &Registered == Notify;
      }
      if (StillRegistered) {
        // Each function gets a fresh copy, so its changes do not reach the next one.
        EFI_KEY_DATA Copy = Pressed;
        Notify->Function(&Copy);
      }
    }
  }
}

bool TextInputIdle(const TEXT_INPUT &Input) { return Input.Keys.empty() && Input.ToNotify.empty(); }

bool TextInputFull(const TEXT_INPUT &Input) { return Input.Keys.size() >= kTextInputCapacity; }

bool KeyNotifyMatches(const EFI_KEY_DATA &Registered, const EFI_KEY_DATA &Pressed) {
  if (Registered.Key.ScanCode != Pressed.Key.ScanCode || Registered.Key.UnicodeChar != Pressed.Key.UnicodeChar) {
    return false;
  }
  // A registration for c with a shift state of 0 matches under any modifiers; one with the valid
  // bit and left Ctrl does not match right Ctrl.
  if ((Registered.KeyState.KeyShiftState & EFI_SHIFT_STATE_VALID) != 0 &&
      Registered.KeyState.KeyShiftState != Pressed.KeyState.KeyShiftState) {
    return false;
  }
  if ((Registered.KeyState.KeyToggleState & EFI_TOGGLE_STATE_VALID) != 0 &&
      Registered.KeyState.KeyToggleState != Pressed.KeyState.KeyToggleState) {
    return false;
  }
  return true;
}

EFI_INPUT_KEY TextInputPlainKey(const EFI_KEY_DATA &Key) {
  EFI_INPUT_KEY Plain = Key.Key;
  UINT32 Shift = Key.KeyState.KeyShiftState;
  bool Control = (Shift & EFI_SHIFT_STATE_VALID) != 0 &&
                 (Shift & (EFI_LEFT_CONTROL_PRESSED | EFI_RIGHT_CONTROL_PRESSED)) != 0;
  CHAR16 Char = Plain.UnicodeChar;
  // Ctrl with a letter or with one of @ [ \ ] ^ _ is the control character 0x00-0x1F.
  if (Control && ((Char >= u'a' && Char <= u'z') || (Char >= u'@' && Char <= u'_'))) {
    // Keeps the low five bits: c is 0x63 and becomes 0x03, [ is 0x5B and becomes 0x1B. The range
    // from @ to _ also covers the capital letters.
    Plain.UnicodeChar = static_cast<CHAR16>(Char & 0x1F);
  }
  return Plain;
}
