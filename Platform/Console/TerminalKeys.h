// Keys from the bytes a terminal sends in raw mode: UTF-8 characters, control characters
// and the escape sequences of the function, cursor and editing keys (xterm, VT220 and the
// Linux console), as UEFI key data.
#pragma once

#include <Uefi.h>
#include <Protocol/SimpleTextInEx.h>

#include <stddef.h>

// How long an ESC byte waits for the rest of a sequence before it counts as the ESC key.
inline constexpr UINT64 kEscapeTimeoutMs = 50;

// Decodes the key at the start of Bytes and returns the bytes it took.  0 means that the
// bytes may be the start of a longer sequence: call again when more came, or with Final
// once kEscapeTimeoutMs passed without more (then at least one byte is taken).  A sequence
// that is no key is taken with *Key left as SCAN_NULL and character 0.
size_t TerminalDecodeKey(const UINT8 *Bytes, size_t Length, bool Final, EFI_KEY_DATA *Key);
