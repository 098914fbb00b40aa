// Conversions between UTF-16 (the firmware's text) and UTF-8 (the host's).
#pragma once

#include <Base.h>

#include <string>

// Surrogate pairs become one UTF-8 sequence; an unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(const CHAR16 *Text, size_t Length);
inline std::string Utf16ToUtf8(const std::u16string &Text) { return Utf16ToUtf8(Text.data(), Text.size()); }

// Characters above U+FFFF become surrogate pairs.  *Valid (when given) is cleared for
// malformed input, whose bad bytes become U+FFFD.
std::u16string Utf8ToUtf16(const std::string &Text, bool *Valid = nullptr);
