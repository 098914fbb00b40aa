// Configuration strings (UEFI 2.10, 35.2.1): the routing header <ConfigHdr>
// ("GUID=...&NAME=...&PATH=..."), the OFFSET/WIDTH/VALUE elements of a buffer store, and the
// split of a multi-header string into its sections.  Shared by the routing protocol and the
// form browser; every text is checked against the grammar before it is used.
#pragma once

#include <Uefi.h>

#include <string>
#include <string_view>
#include <vector>

using CONFIG_TEXT = std::u16string_view;

struct CONFIG_HEADER {
  EFI_GUID Guid;
  std::u16string Name;
  std::vector<UINT8> Path;  // the device path's bytes, as the header spells them
  size_t End;               // index just behind the PATH digits
};

// The header that begins at Text[At]; false when it breaks the grammar (then *ErrorAt is the
// index of the last '&' before the fault, or At).
bool ParseConfigHeader(CONFIG_TEXT Text, size_t At, CONFIG_HEADER *Header, size_t *ErrorAt);

// The header text for a store: lower-case digits, as drivers build it.
std::u16string BuildConfigHeader(const EFI_GUID &Guid, std::u16string_view Name, const UINT8 *Path, UINTN PathSize);

// [begin, end) of each section of a multi-header string: index 0 and every "&GUID=".
std::vector<std::pair<size_t, size_t>> SplitConfigSections(CONFIG_TEXT Text);

// One "&OFFSET=o&WIDTH=w[&VALUE=v]" element at Text[At]; false on a syntax fault.  Offset and
// width fit in 32 bits, the width is not 0, the value has at most 2 x width digits.
struct CONFIG_ELEMENT {
  UINTN Offset;
  UINTN Width;
  bool HasValue;
  // The value's low bytes in memory order (VALUE is written most significant first); the
  // bytes up to Width beyond them are zero.
  std::vector<UINT8> Value;
  size_t End;                // index behind the element
};
bool ParseConfigElement(CONFIG_TEXT Text, size_t At, bool WithValue, CONFIG_ELEMENT *Element);

// Whether Text has Prefix at At.
inline bool ConfigTextAt(CONFIG_TEXT Text, size_t At, CONFIG_TEXT Prefix) {
  return Text.size() >= At && Text.substr(At).starts_with(Prefix);
}

// Bytes as hexadecimal digits, two per byte, lower case; Reversed writes the last byte first.
void AppendConfigHex(std::u16string *Out, const UINT8 *Bytes, UINTN Size, bool Reversed);
