#include "TerminalKeys.h"

namespace {

constexpr UINT8 kEsc = 0x1B;

EFI_KEY_DATA MakeKey(UINT16 ScanCode, CHAR16 Char, UINT32 Shift = 0) {
  return EFI_KEY_DATA{{ScanCode, Char}, {EFI_SHIFT_STATE_VALID | Shift, 0}};
}

// The modifier parameter of xterm sequences ("1;5A"): 1 + shift 1, alt 2, control 4.
UINT32 ShiftFromModifier(unsigned Modifier) {
  if (Modifier < 2) {
    return 0;
  }
  unsigned Bits = Modifier - 1;
  return ((Bits & 1) != 0 ? EFI_LEFT_SHIFT_PRESSED : 0) | ((Bits & 2) != 0 ? EFI_LEFT_ALT_PRESSED : 0) |
         ((Bits & 4) != 0 ? EFI_LEFT_CONTROL_PRESSED : 0);
}

// Final letters of CSI and SS3 sequences: ESC [ A, ESC O P, ...
UINT16 ScanFromLetter(UINT8 Letter, bool Ss3) {
  switch (Letter) {
    case 'A': return SCAN_UP;
    case 'B': return SCAN_DOWN;
    case 'C': return SCAN_RIGHT;
    case 'D': return SCAN_LEFT;
    case 'H': return SCAN_HOME;
    case 'F': return SCAN_END;
    case 'P': return SCAN_F1;
    case 'Q': return SCAN_F2;
    case 'R': return Ss3 ? SCAN_F3 : SCAN_NULL;  // CSI R is a cursor report
    case 'S': return SCAN_F4;
    default: return SCAN_NULL;
  }
}

// Numbers of "ESC [ n ~" sequences.
UINT16 ScanFromNumber(unsigned Number) {
  switch (Number) {
    case 1: case 7: return SCAN_HOME;
    case 2: return SCAN_INSERT;
    case 3: return SCAN_DELETE;
    case 4: case 8: return SCAN_END;
    case 5: return SCAN_PAGE_UP;
    case 6: return SCAN_PAGE_DOWN;
    case 11: return SCAN_F1;
    case 12: return SCAN_F2;
    case 13: return SCAN_F3;
    case 14: return SCAN_F4;
    case 15: return SCAN_F5;
    case 17: return SCAN_F6;
    case 18: return SCAN_F7;
    case 19: return SCAN_F8;
    case 20: return SCAN_F9;
    case 21: return SCAN_F10;
    case 23: return SCAN_F11;
    case 24: return SCAN_F12;
    default: return SCAN_NULL;
  }
}

// ESC [ parameters intermediates final.  Returns 0 while the final byte has not come.
size_t DecodeCsi(const UINT8 *Bytes, size_t Length, EFI_KEY_DATA *Key) {
  size_t Index = 2;
  // The Linux console sends F1-F5 as ESC [ [ A .. ESC [ [ E.
  if (Index < Length && Bytes[Index] == '[') {
    if (Index + 1 >= Length) {
      return 0;
    }
    UINT8 Letter = Bytes[Index + 1];
    if (Letter >= 'A' && Letter <= 'E') {
      *Key = MakeKey(static_cast<UINT16>(SCAN_F1 + (Letter - 'A')), 0);
    }
    return Index + 2;
  }
  unsigned Parameters[4] = {0, 0, 0, 0};
  size_t Count = 0;
  for (; Index < Length && Bytes[Index] >= 0x30 && Bytes[Index] <= 0x3F; Index++) {
    if (Bytes[Index] == ';') {
      Count = Count < 3 ? Count + 1 : Count;
    } else if (Bytes[Index] >= '0' && Bytes[Index] <= '9' && Parameters[Count] < 1000) {
      Parameters[Count] = Parameters[Count] * 10 + (Bytes[Index] - '0');
    }
  }
  while (Index < Length && Bytes[Index] >= 0x20 && Bytes[Index] <= 0x2F) {
    Index++;
  }
  if (Index >= Length) {
    return 0;
  }
  UINT8 Final = Bytes[Index];
  if (Final < 0x40 || Final > 0x7E) {
    return Index;  // broken: drop what came before the stray byte
  }
  UINT32 Shift = ShiftFromModifier(Parameters[1]);
  if (Final == '~') {
    UINT16 Scan = ScanFromNumber(Parameters[0]);
    if (Scan != SCAN_NULL) {
      *Key = MakeKey(Scan, 0, Shift);
    }
  } else if (Final == 'Z') {
    *Key = MakeKey(SCAN_NULL, CHAR_TAB, EFI_LEFT_SHIFT_PRESSED);  // shift-tab
  } else {
    UINT16 Scan = ScanFromLetter(Final, false);
    if (Scan != SCAN_NULL) {
      *Key = MakeKey(Scan, 0, Shift);
    }
  }
  return Index + 1;
}

size_t DecodeEscape(const UINT8 *Bytes, size_t Length, bool Final, EFI_KEY_DATA *Key) {
  if (Length == 1) {
    if (!Final) {
      return 0;
    }
    *Key = MakeKey(SCAN_ESC, 0);
    return 1;
  }
  size_t Used = 0;
  if (Bytes[1] == '[') {
    Used = DecodeCsi(Bytes, Length, Key);
  } else if (Bytes[1] == 'O') {
    if (Length < 3) {
      Used = 0;
    } else {
      UINT16 Scan = ScanFromLetter(Bytes[2], true);
      if (Scan != SCAN_NULL) {
        *Key = MakeKey(Scan, 0);
      }
      Used = 3;
    }
  } else {
    // ESC followed by anything else, a printable character too, is the ESC key and then that
    // key: a paste or a slow link sends them together just as Alt would, and a lost ESC
    // would leave the line uncleared.
    *Key = MakeKey(SCAN_ESC, 0);
    return 1;
  }
  if (Used == 0 && Final) {
    *Key = MakeKey(SCAN_ESC, 0);  // an unfinished sequence: the ESC key, then the bytes
    return 1;
  }
  return Used;
}

size_t DecodeUtf8(const UINT8 *Bytes, size_t Length, bool Final, EFI_KEY_DATA *Key) {
  UINT8 Lead = Bytes[0];
  size_t Extra = (Lead >> 5) == 0x6 ? 1 : (Lead >> 4) == 0xE ? 2 : (Lead >> 3) == 0x1E ? 3 : 0;
  if (Extra == 0) {
    return 1;  // a stray byte
  }
  if (Length <= Extra) {
    return Final ? 1 : 0;
  }
  UINT32 Code = Lead & (0x3F >> Extra);
  for (size_t Index = 1; Index <= Extra; Index++) {
    if ((Bytes[Index] & 0xC0) != 0x80) {
      return Index;
    }
    Code = (Code << 6) | (Bytes[Index] & 0x3F);
  }
  // Keys are UCS-2: characters beyond it, and surrogates, are no keys.
  if (Code >= 0x80 && Code < 0x10000 && (Code < 0xD800 || Code > 0xDFFF)) {
    *Key = MakeKey(SCAN_NULL, static_cast<CHAR16>(Code));
  }
  return Extra + 1;
}

}  // namespace

size_t TerminalDecodeKey(const UINT8 *Bytes, size_t Length, bool Final, EFI_KEY_DATA *Key) {
  *Key = EFI_KEY_DATA{{SCAN_NULL, 0}, {0, 0}};
  if (Length == 0) {
    return 0;
  }
  UINT8 Byte = Bytes[0];
  if (Byte == kEsc) {
    return DecodeEscape(Bytes, Length, Final, Key);
  }
  if (Byte >= 0x80) {
    return DecodeUtf8(Bytes, Length, Final, Key);
  }
  switch (Byte) {
    case 0x00:
      return 1;  // Ctrl-Space: nothing UEFI can report
    case 0x7F:
    case CHAR_BACKSPACE:
      *Key = MakeKey(SCAN_NULL, CHAR_BACKSPACE);
      return 1;
    case CHAR_TAB:
    case CHAR_LINEFEED:
    case CHAR_CARRIAGE_RETURN:
      *Key = MakeKey(SCAN_NULL, Byte);
      return 1;
    default:
      break;
  }
  if (Byte <= 0x1A) {
    *Key = MakeKey(SCAN_NULL, static_cast<CHAR16>(u'a' + Byte - 1), EFI_LEFT_CONTROL_PRESSED);
    return 1;
  }
  if (Byte < 0x20) {
    *Key = MakeKey(SCAN_NULL, static_cast<CHAR16>(Byte + 0x40), EFI_LEFT_CONTROL_PRESSED);  // Ctrl-\ ] ^ _
    return 1;
  }
  *Key = MakeKey(SCAN_NULL, Byte);
  return 1;
}
