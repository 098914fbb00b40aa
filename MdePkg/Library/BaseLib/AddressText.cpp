// IPv6 (RFC 4291, section 2.2) and IPv4 dotted-decimal address text, each with an optional
// "/prefix" that is checked but not returned.  The text comes from users and the network:
// every fault in it is answered with RETURN_UNSUPPORTED and the address left alone.
#include "StringInternals.h"

// A decimal number starting right at *Text and at most Max; moves *Text past it.
static BOOLEAN TakeDecimal(const CHAR16 **Text, UINT64 Max, UINT64 *Value) {
  if (**Text < u'0' || **Text > u'9') {
    return FALSE;
  }
  CHAR16 *End;
  if (RETURN_ERROR(DecStrToUint64Safe(*Text, &End, Value)) || *Value > Max) {
    return FALSE;
  }
  *Text = End;
  return TRUE;
}

// One group of one to four hexadecimal digits starting right at *Text; moves *Text past it.
// The number parser would also take a "0x" prefix, which is no part of an address.
static BOOLEAN TakeIpv6Group(const CHAR16 **Text, UINT16 *Group) {
  CHAR16 *End;
  UINT64 Value;
  if (RETURN_ERROR(HexStrToUint64Safe(*Text, &End, &Value)) || End - *Text > 4) {
    return FALSE;
  }
  for (const CHAR16 *Digit = *Text; Digit < End; Digit++) {
    if (!InternalIsHexDigit(*Digit)) {
      return FALSE;
    }
  }
  *Group = (UINT16)Value;
  *Text = End;
  return TRUE;
}

RETURN_STATUS Ipv6TextToAddressSafe(const CHAR16 *String, CHAR16 **EndPointer, IPv6_ADDRESS *Address) {
  ASSERT(((UINTN) String & 0x00000001) == 0);
  CHECK_OR_RETURN((String != NULL_POINTER), RETURN_INVALID_PARAMETER);
  CHECK_OR_RETURN((Address != NULL_POINTER), RETURN_INVALID_PARAMETER);

  const UINTN Full = ARRAY_SIZE(Address->Addr);
  UINT8 Bytes[ARRAY_SIZE(Address->Addr)];
  UINTN AddressIndex = 0;
  UINTN CompressStart = Full;  // where "::" stands; Full while there is none
  BOOLEAN ExpectPrefix = FALSE;
  const CHAR16 *Pointer = String;

  while (AddressIndex <= Full) {
    if (!InternalIsHexDigit(*Pointer)) {
      // Only a "::" may stand where a group is due, once, and not in a full address.
      if (*Pointer != u':' || ExpectPrefix || CompressStart != Full || AddressIndex == Full) {
        return RETURN_UNSUPPORTED;
      }
      CompressStart = AddressIndex;
      Pointer++;
      if (CompressStart == 0) {
        if (*Pointer != u':') {
          return RETURN_UNSUPPORTED;
        }
        Pointer++;
      }
    }

    if (!InternalIsHexDigit(*Pointer)) {
      if (*Pointer != u'/') {
        break;
      }
      // "::/prefix"
      if (CompressStart != AddressIndex) {
        return RETURN_UNSUPPORTED;
      }
    } else if (ExpectPrefix) {
      UINT64 PrefixLength;
      if (!TakeDecimal(&Pointer, 128, &PrefixLength)) {
        return RETURN_UNSUPPORTED;
      }
      break;
    } else {
      UINT16 Group;
      if (!TakeIpv6Group(&Pointer, &Group)) {
        return RETURN_UNSUPPORTED;
      }
      // Never false (the loop ends at the eighth group); a check, so that no byte lands past Bytes.
      CHECK_OR_RETURN(AddressIndex + 1 < (sizeof (Address->Addr) / sizeof ((Address->Addr)[0])), RETURN_UNSUPPORTED);
      Bytes[AddressIndex] = (UINT8)(Group >> 8);
      Bytes[AddressIndex + 1] = (UINT8)Group;
      AddressIndex += 2;
    }

    if (*Pointer == u'/') {
      ExpectPrefix = TRUE;
    } else if (*Pointer != u':' || AddressIndex == Full) {
      // A ':' after the eighth group is left to the caller.
      break;
    }
    Pointer++;
  }

  // Eight groups, or fewer with the "::" standing for the rest.
  if ((AddressIndex == Full) != (CompressStart == Full)) {
    return RETURN_UNSUPPORTED;
  }

  UINTN Tail = AddressIndex - CompressStart;
  for (UINTN Index = 0; Index < Full; Index++) {
    if (Index < CompressStart) {
      Address->Addr[Index] = Bytes[Index];
    } else if (Index < Full - Tail) {
      Address->Addr[Index] = 0;
    } else {
      Address->Addr[Index] = Bytes[Index - (Full - Tail) + CompressStart];
    }
  }
  if (EndPointer != NULL) {
    *EndPointer = (CHAR16 *)Pointer;
  }
  return RETURN_SUCCESS;
}

RETURN_STATUS Ipv4TextToAddressSafe(const CHAR16 *String, CHAR16 **EndPointer, IPv4_ADDRESS *Address) {
  ASSERT(((UINTN) String & 0x00000001) == 0);
  CHECK_OR_RETURN((String != NULL_POINTER), RETURN_INVALID_PARAMETER);
  CHECK_OR_RETURN((Address != NULL_POINTER), RETURN_INVALID_PARAMETER);

  UINT8 Bytes[ARRAY_SIZE(Address->Addr)];
  const CHAR16 *Pointer = String;
  for (UINTN Index = 0; Index < ARRAY_SIZE(Bytes); Index++) {
    if (Index != 0) {
      if (*Pointer != u'.') {
        return RETURN_UNSUPPORTED;
      }
      Pointer++;
    }
    UINT64 Value;
    if (!TakeDecimal(&Pointer, 255, &Value)) {
      return RETURN_UNSUPPORTED;
    }
    Bytes[Index] = (UINT8)Value;
  }

  // A '/' promises a prefix length: "1.2.3.4/" is no address.
  if (*Pointer == u'/') {
    Pointer++;
    UINT64 PrefixLength;
    if (!TakeDecimal(&Pointer, 32, &PrefixLength)) {
      return RETURN_UNSUPPORTED;
    }
  }

  for (UINTN Index = 0; Index < ARRAY_SIZE(Bytes); Index++) {
    Address->Addr[Index] = Bytes[Index];
  }
  if (EndPointer != NULL) {
    *EndPointer = (CHAR16 *)Pointer;
  }
  return RETURN_SUCCESS;
}
