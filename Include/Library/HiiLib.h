// HII string packages of the image: registering and removing them, fetching a string in the
// best language, listing a package list's languages, and the language-matching rule.
// Every routine here uses the HII services located by UefiHiiServicesLib.
#pragma once

#include <Uefi.h>
#include <Uefi/UefiHii.h>

// Builds a package list under PackageListGuid from the built-in packages that follow (each a
// 32-bit length that counts itself, then the package bytes), up to a NULL, and registers it
// for DeviceHandle (may be NULL).  The new handle, or NULL when there is nothing to register,
// the pool is exhausted or the database refuses the list.
EFI_HII_HANDLE HiiRegisterPackageList(const EFI_GUID *PackageListGuid, EFI_HANDLE DeviceHandle, ...);
// Removes the package list; a refusal is an internal error (status assertion).
VOID HiiUnregisterPackageList(EFI_HII_HANDLE HiiHandle);

// The list's languages, ';'-separated ASCII in package order, in a new buffer; NULL on failure.
CHAR8 *HiiFetchSupportedLanguages(EFI_HII_HANDLE HiiHandle);

// String StringId of the package list in a new buffer, in the first of these languages that
// the list supports: Language (NULL for none), the platform's PlatformLang, the list's first
// language.  NULL when the string or the languages are missing.  The caller frees it.
CHAR16 *HiiFetchString(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId, const CHAR8 *Language);

// A new copy of the entry of SupportedLanguages that best matches the first candidate (the
// arguments after Iso639Language, up to a NULL) that matches at all; NULL when none does.
// Iso639Language (a BOOLEAN, passed as UINTN so that va_start is defined): TRUE for a run of
// 3-letter ISO 639-2 codes, FALSE for a ';'-separated RFC 4646 list, where a candidate is
// shortened at its last '-' until it matches ("en-GB-oed", "en-GB", "en").
CHAR8 *SelectBestLanguage(const CHAR8 *SupportedLanguages, UINTN Iso639Language, ...);

// ---- Forms built opcode by opcode -------------------------------------------------------------

#include <Uefi/UefiInternalFormRepresentation.h>
#include <Protocol/SimpleTextIn.h>

// The growable buffer in which a form's opcodes are built before HiiUpdateFormOpCodes splices
// them into a registered form.  Pointers into Data stay valid only until the next append.
struct HII_OPCODE_STREAM {
  UINT8 *Data;     // the opcodes so far, back to back
  UINTN Allocated; // bytes allocated for Data (512 at creation)
  UINTN Used;      // bytes written
};

// A new empty stream, or NULL when the pool is exhausted.
HII_OPCODE_STREAM *HiiNewOpCodeBuffer();
VOID HiiReleaseOpCodeBuffer(HII_OPCODE_STREAM *Stream);
// Size fresh (not cleared) bytes at the stream's end; the buffer grows to Allocated + Size + 512
// bytes when they do not fit.  NULL when it cannot grow.
UINT8 *HiiOpCodeStreamReserve(HII_OPCODE_STREAM *Stream, UINTN Size);
// Appends the opcode in Template (its header rewritten: OpCode, the length OpCodeSize +
// ExtensionSize, the scope bit) and leaves ExtensionSize bytes behind it for the caller.
UINT8 *HiiAppendOpCodeExtended(HII_OPCODE_STREAM *Stream, VOID *Template, UINT8 OpCode, UINTN OpCodeSize,
                               UINTN ExtensionSize, UINT8 Scope);
UINT8 *HiiAppendOpCode(HII_OPCODE_STREAM *Stream, VOID *Template, UINT8 OpCode, UINTN OpCodeSize);
UINT8 *HiiAppendOpCodeStream(HII_OPCODE_STREAM *Stream, const HII_OPCODE_STREAM *Raw);
// A label (bytes 18..20, the extended opcode and the label number, left to the caller).
UINT8 *HiiAppendLabelOpCode(HII_OPCODE_STREAM *Stream);
UINT8 *HiiAppendEndOpCode(HII_OPCODE_STREAM *Stream);
VOID HiiAppendSubtitleOpCode(HII_OPCODE_STREAM *Stream, EFI_STRING_ID Prompt, UINT8 Scope);
UINT8 *HiiAppendGotoOpCode(HII_OPCODE_STREAM *Stream, EFI_FORM_ID FormId, EFI_STRING_ID Prompt, EFI_STRING_ID Help,
                           UINT8 QuestionFlags, EFI_QUESTION_ID QuestionId);
// A goto to a form set (FormSetGuid, NULL: none) on a device path (DevicePath, 0: none).
VOID HiiAppendGotoExOpCode(HII_OPCODE_STREAM *Stream, EFI_STRING_ID Prompt, EFI_STRING_ID Help,
                           EFI_QUESTION_ID QuestionId, const EFI_GUID *FormSetGuid, EFI_STRING_ID DevicePath);
VOID HiiAppendActionOpCode(HII_OPCODE_STREAM *Stream, EFI_QUESTION_ID QuestionId, EFI_STRING_ID Prompt,
                           EFI_STRING_ID Help);
VOID HiiAppendCheckBoxOpCode(HII_OPCODE_STREAM *Stream, EFI_QUESTION_ID QuestionId, UINT16 VarOffset,
                             EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 QuestionFlags, UINT8 CheckBoxFlags);
VOID HiiAppendOneOfOptionOpCode(HII_OPCODE_STREAM *Stream, EFI_STRING_ID Option, UINT8 Flags, UINT8 Type,
                                UINT64 Value);
// The ONE_OF opcode (scope set), the options, an END; the ONE_OF's address in the final buffer.
UINT8 *HiiAppendOneOfOpCode(HII_OPCODE_STREAM *Stream, EFI_QUESTION_ID QuestionId, EFI_VARSTORE_ID VarStoreId,
                            UINT16 VarOffset, EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 QuestionFlags,
                            UINT8 OneOfFlags, const HII_OPCODE_STREAM *Options);

// Replaces what lies between the start stream's label and the end stream's (NULL: inserts
// behind the start label) in form FormId of the form set (NULL: any) of the package list.
// EFI_NOT_FOUND, with the list untouched, when no form holds the labels.
EFI_STATUS HiiUpdateFormOpCodes(EFI_HII_HANDLE HiiHandle, const EFI_GUID *FormSetGuid, EFI_FORM_ID FormId,
                                const HII_OPCODE_STREAM *Start, const HII_OPCODE_STREAM *End);
// Copies of the first FORM_SET opcode of each forms package, back to back, in a new buffer.
EFI_STATUS HiiGetFormSetOpCodes(EFI_HII_HANDLE HiiHandle, UINT8 **Buffer, UINTN *BufferSize);
// Whether a form set of the package list carries ClassGuid; its title, help and GUID (the
// last such form set's).
BOOLEAN HiiFindFormSetOfClass(EFI_HII_HANDLE HiiHandle, const EFI_GUID *ClassGuid, EFI_STRING_ID *Title,
                              EFI_STRING_ID *Help, EFI_GUID *FormSetGuid);
// Writes String as StringId (0: a new string) in every language of the list but "x-UEFI..."
// ones; the id written, 0 on failure.
EFI_STRING_ID HiiWriteStringAllLanguages(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId, const CHAR16 *String);
// Every registered HII handle, NULL-terminated, in a new buffer; NULL on failure.
EFI_HII_HANDLE *HiiListAllHandles();

// ---- The image's own store ---------------------------------------------------------------------

// Defined by each image that uses the routines below: the GUID and name of its store.
extern const EFI_GUID gHiiLibStoreGuid;
extern const CHAR16 gHiiLibStoreName[];

// "GUID=...&NAME=...&PATH=..." of the store (PATH the bytes of DriverHandle's device path,
// empty for NULL), the digits lower case; NULL when the handle has no path or on no memory.
CHAR16 *HiiBuildConfigHeader(EFI_HANDLE DriverHandle);
// Whether ConfigHdr names the store (its GUID and NAME sections; PATH is not compared).
BOOLEAN HiiConfigHeaderMatches(const CHAR16 *ConfigHdr);
// Whether the sections from StartSearchString to StopSearchString of both strings are equal.
BOOLEAN HiiCompareConfigSection(const CHAR16 *FirstString, const CHAR16 *SecondString,
                                const CHAR16 *StartSearchString, const CHAR16 *StopSearchString);
// NULL: the browser's current results for the store, in a new buffer (NULL on failure).
// Otherwise hands Results to the browser and returns it, or NULL when the browser refuses.
CHAR16 *HiiExchangeBrowserResults(CHAR16 *Results);

// ---- Console pieces ----------------------------------------------------------------------------

// A centred box of the lines that follow Key (UTF-16, up to a NULL) in Attribute; with Key,
// waits for a key and returns it there.
EFI_STATUS ShowPopUpBox(UINTN Attribute, EFI_INPUT_KEY *Key, ...);
// Twice the number of display columns String takes (0xFFF0 narrow, 0xFFF1 wide switch the
// count); with LimitLen, the scan stops once MaxWidth is passed and *Offset is that index.
UINTN StringDisplayWidth(const CHAR16 *String, BOOLEAN LimitLen, UINTN MaxWidth, UINTN *Offset);
