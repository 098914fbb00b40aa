// The debug channel: level-filtered messages and assertion reports on the debug serial port.
#pragma once

#include <Uefi/UefiBaseType.h>

#define DEBUG_INIT     0x00000001
#define DEBUG_WARN     0x00000002
#define DEBUG_LOAD     0x00000004
#define DEBUG_FS       0x00000008
#define DEBUG_POOL     0x00000010
#define DEBUG_PAGE     0x00000020
#define DEBUG_INFO     0x00000040
#define DEBUG_DISPATCH 0x00000080
#define DEBUG_VARIABLE 0x00000100
#define DEBUG_BM       0x00000400
#define DEBUG_BLKIO    0x00001000
#define DEBUG_NET      0x00004000
#define DEBUG_UNDI     0x00010000
#define DEBUG_LOADFILE 0x00020000
#define DEBUG_EVENT    0x00080000
#define DEBUG_GCD      0x00100000
#define DEBUG_CACHE    0x00200000
#define DEBUG_VERBOSE  0x00400000
#define DEBUG_ERROR    0x80000000u

typedef UINT32 DEBUG_ERROR_LEVEL;

// The image's module name, printed in its assertion reports; each image defines it.
extern "C" const CHAR8 gEfiCallerBaseName[];

EFI_STATUS InitDebugUart();
void WriteDebugText(DEBUG_ERROR_LEVEL ErrorLevel, const CHAR8 *Format, ...);
void ReportAssertion(const CHAR8 *FileName, UINTN LineNumber, const CHAR8 *Description);
BOOLEAN DebugLevelOn(DEBUG_ERROR_LEVEL ErrorLevel);
BOOLEAN DebugMessagesOn();
BOOLEAN DebugAssertsOn();
BOOLEAN DebugCodeOn();

// DEBUG ((DEBUG_ERROR, "Format %r\n", Status));
#define DEBUG(Expression)                  \
  do {                                     \
    if (DebugMessagesOn()) {               \
      _DEBUG_PRINT Expression;             \
    }                                      \
  } while (FALSE)
#define _DEBUG_PRINT(ErrorLevel, ...)                \
  do {                                               \
    if (DebugLevelOn(ErrorLevel)) {                  \
      WriteDebugText((ErrorLevel), __VA_ARGS__);     \
    }                                                \
  } while (FALSE)

// The report names the expression as written in the source.
#define ASSERT(Expression)                                     \
  do {                                                         \
    if (!(Expression) && DebugAssertsOn()) {                   \
      ReportAssertion(__FILE__, __LINE__, #Expression);        \
    }                                                          \
  } while (FALSE)

// As ASSERT, but the report names the expression after macro expansion, so that
// constants read as the build spells them, for example
// "(DestMax <= (_gPcd_FixedAtBuild_PcdMaximumUnicodeStringLength))".
#define ASSERT_EXPANDED(Expression) _ASSERT_TEXT(Expression, _ASSERT_STRINGIZE(Expression))
#define _ASSERT_STRINGIZE(Expression) #Expression
#define _ASSERT_TEXT(Expression, Text)                         \
  do {                                                         \
    if (!(Expression) && DebugAssertsOn()) {                   \
      ReportAssertion(__FILE__, __LINE__, Text);               \
    }                                                          \
  } while (FALSE)

#define ASSERT_EFI_ERROR(StatusParameter)                                              \
  do {                                                                                 \
    if (EFI_ERROR(StatusParameter) && DebugAssertsOn()) {                              \
      DEBUG((DEBUG_ERROR, "\nASSERT_EFI_ERROR (Status = %r)\n", (StatusParameter)));   \
      ReportAssertion(__FILE__, __LINE__, "!EFI_ERROR (" #StatusParameter ")");        \
    }                                                                                  \
  } while (FALSE)

// Assertion texts print a null pointer as the build spells it, for example
// "(String != ((void *) 0))": checks on pointers compare with NULL_POINTER.
#define NULL_POINTER ((void *) 0)

// The entry check of a library routine: a broken precondition is reported with the text of its
// expression (after macro expansion); when the report returns (a debugger let it go) the routine
// gives back Result and leaves its outputs alone.  The expression is evaluated once, first, so a
// passing check costs no call into the debug channel and a check that walks a list or a string
// reports what it finds only once.  A check that only reports is ASSERT_EXPANDED.
#define CHECK_OR_RETURN(Expression, Result)                                 \
  do {                                                                      \
    if (!(Expression)) {                                                    \
      if (DebugAssertsOn()) {                                               \
        ReportAssertion(__FILE__, __LINE__, _ASSERT_STRINGIZE(Expression)); \
      }                                                                     \
      return (Result);                                                      \
    }                                                                       \
  } while (FALSE)

#define DEBUG_CODE_BEGIN() do { if (DebugCodeOn()) {
#define DEBUG_CODE_END()   } } while (FALSE)

// The record containing Field, after checking its signature.
#define CR(Record, TYPE, Field, TestSignature)                                  \
  (DebugAssertsOn() && (BASE_CR(Record, TYPE, Field)->Signature != (TestSignature)) \
       ? (ReportAssertion(__FILE__, __LINE__, "CR has Bad Signature"), BASE_CR(Record, TYPE, Field)) \
       : BASE_CR(Record, TYPE, Field))
