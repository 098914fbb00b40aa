// Build-time configuration values of every image.
#pragma once

#include <Base.h>

// The names are what assertion reports print, so they stay as the build tools spell them.
constexpr UINT32 _gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength = 1000000;
constexpr UINT32 _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength = 1000000;
constexpr UINT32 _gPcd_FixedAtBuild_PcdMaximumLinkedListLength = 1000000;
// The aarch64 build may move the debug UART (UEFI_DEBUG_UART_BASE); the host's model sits here.
#ifndef UEFI_DEBUG_UART_BASE
#define UEFI_DEBUG_UART_BASE 0x1C090000
#endif
constexpr UINT64 _gPcd_FixedAtBuild_PcdDebugUartBase = UEFI_DEBUG_UART_BASE;
constexpr UINT32 _gPcd_FixedAtBuild_PcdDebugPrintErrorLevel = 0x8000000F;

#define FixedPcdGet32(TokenName) (_gPcd_FixedAtBuild_##TokenName)
#define FixedPcdGet64(TokenName) (_gPcd_FixedAtBuild_##TokenName)
#define PcdGet32(TokenName) (_gPcd_FixedAtBuild_##TokenName)
#define PcdGet64(TokenName) (_gPcd_FixedAtBuild_##TokenName)
