// The extended simple text input protocol (UEFI 2.10, 12.2): keys with their shift and toggle
// state, toggle control and key notification.
#pragma once

#include <Protocol/SimpleTextIn.h>

// Declares the interface through which a caller reads a key together with the modifiers and lock
// keys that were in force. ReadKeyStrokeEx fills an EFI_KEY_DATA, which wraps the plain
// EFI_INPUT_KEY and adds an EFI_KEY_STATE. SetState takes the same toggle byte that comes back in
// that state. RegisterKeyNotify hands out a handle that UnregisterKeyNotify later takes back.
inline constexpr EFI_GUID gEfiSimpleTextInputExProtocolGuid = {
  0xDD9E7534, 0x7762, 0x4698, {0x8C, 0x14, 0xF5, 0x85, 0x17, 0xA6, 0x25, 0xAA}};

// Declared ahead because the function types below take a pointer to the structure, while the
// structure itself is built from those types.
struct EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL;

typedef UINT8 EFI_KEY_TOGGLE_STATE;

struct EFI_KEY_STATE {
  UINT32 KeyShiftState;                // EFI_*_PRESSED bits; meaningful only with EFI_SHIFT_STATE_VALID
  EFI_KEY_TOGGLE_STATE KeyToggleState; // EFI_*_ACTIVE bits; meaningful only with EFI_TOGGLE_STATE_VALID
};
// 4 bytes of shift state and 1 of toggle state, then 3 bytes of padding to keep the UINT32
// aligned.
static_assert(sizeof(EFI_KEY_STATE) == 8);
static_assert(offsetof(EFI_KEY_STATE, KeyToggleState) == 4);

struct EFI_KEY_DATA {
  EFI_INPUT_KEY Key;
  EFI_KEY_STATE KeyState;
};
static_assert(sizeof(EFI_KEY_DATA) == 12);
static_assert(offsetof(EFI_KEY_DATA, KeyState) == 4);

// KeyShiftState bits.
#define EFI_SHIFT_STATE_VALID     0x80000000
// Left and right keys have separate bits, so a test for either Control key needs both: 0x04 | 0x08
// = 0x0C. Left Control alone, with the valid bit, reads 0x80000008, so compare with a mask and not
// for equality.
#define EFI_RIGHT_SHIFT_PRESSED   0x00000001
#define EFI_LEFT_SHIFT_PRESSED    0x00000002
#define EFI_RIGHT_CONTROL_PRESSED 0x00000004
#define EFI_LEFT_CONTROL_PRESSED  0x00000008
#define EFI_RIGHT_ALT_PRESSED     0x00000010
#define EFI_LEFT_ALT_PRESSED      0x00000020
#define EFI_RIGHT_LOGO_PRESSED    0x00000040
#define EFI_LEFT_LOGO_PRESSED     0x00000080
#define EFI_MENU_KEY_PRESSED      0x00000100
#define EFI_SYS_REQ_PRESSED       0x00000200

// KeyToggleState bits.
#define EFI_TOGGLE_STATE_VALID 0x80
#define EFI_KEY_STATE_EXPOSED  0x40
#define EFI_SCROLL_LOCK_ACTIVE 0x01
#define EFI_NUM_LOCK_ACTIVE    0x02
#define EFI_CAPS_LOCK_ACTIVE   0x04

typedef EFI_STATUS(EFIAPI *EFI_INPUT_RESET_EX)(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This,
                                               BOOLEAN ExtendedVerification);
// EFI_NOT_READY when no key is waiting.
typedef EFI_STATUS(EFIAPI *EFI_INPUT_READ_KEY_EX)(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This, EFI_KEY_DATA *KeyData);
typedef EFI_STATUS(EFIAPI *EFI_SET_STATE)(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This,
                                          EFI_KEY_TOGGLE_STATE *KeyToggleState);
// Gets neither the protocol nor a context pointer, so a handler must find its own state some other
// way.
typedef EFI_STATUS(EFIAPI *EFI_KEY_NOTIFY_FUNCTION)(EFI_KEY_DATA *KeyData);
typedef EFI_STATUS(EFIAPI *EFI_REGISTER_KEYSTROKE_NOTIFY)(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This,
                                                          EFI_KEY_DATA *KeyData,
                                                          EFI_KEY_NOTIFY_FUNCTION KeyNotificationFunction,
                                                          VOID **NotifyHandle);
typedef EFI_STATUS(EFIAPI *EFI_UNREGISTER_KEYSTROKE_NOTIFY)(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL *This,
                                                            VOID *NotificationHandle);

struct EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL {
  EFI_INPUT_RESET_EX Reset;
  EFI_INPUT_READ_KEY_EX ReadKeyStrokeEx;
  EFI_EVENT WaitForKeyEx;  // signalled while a key is waiting
  EFI_SET_STATE SetState;
  EFI_REGISTER_KEYSTROKE_NOTIFY RegisterKeyNotify;
  EFI_UNREGISTER_KEYSTROKE_NOTIFY UnregisterKeyNotify;
};
static_assert(offsetof(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL, WaitForKeyEx) == 16);
static_assert(offsetof(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL, SetState) == 24);
static_assert(offsetof(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL, UnregisterKeyNotify) == 40);
static_assert(sizeof(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL) == 48);
