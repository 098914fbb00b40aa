// GUID text in registry form ("80CF7257-87AB-47F9-A3FE-D50B76D89541") to the 16 bytes that
// firmware stores (the first three groups little-endian), for the build-time tools.
#pragma once

#include <cctype>
#include <cstdint>
#include <string>

inline bool ParseGuidText(const std::string &Text, uint8_t Guid[16]) {
  if (Text.size() != 36 || Text[8] != '-' || Text[13] != '-' || Text[18] != '-' || Text[23] != '-') {
    return false;
  }
  std::string Hex;
  for (char C : Text) {
    if (C != '-') {
      if (!std::isxdigit(static_cast<unsigned char>(C))) {
        return false;
      }
      Hex += C;
    }
  }
  const int Order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  for (int I = 0; I < 16; I++) {
    Guid[I] = uint8_t(std::stoul(Hex.substr(Order[I] * 2, 2), nullptr, 16));
  }
  return true;
}
