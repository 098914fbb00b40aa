// HII packages (UEFI 2.10, section 33.3): the package list and package headers, the package
// types, the string package with its string blocks, and the types the HII protocols share.
// Every record here is a wire format: packed, little-endian, read byte-exact.
#pragma once

#include <Uefi.h>

typedef VOID *EFI_HII_HANDLE;
typedef CHAR16 *EFI_STRING;
typedef UINT16 EFI_STRING_ID;

// Font styles (UEFI 2.10, 34.1).
typedef UINT32 EFI_HII_FONT_STYLE;
#define EFI_HII_FONT_STYLE_NORMAL    0x00000000
#define EFI_HII_FONT_STYLE_BOLD      0x00000001
#define EFI_HII_FONT_STYLE_ITALIC    0x00000002
#define EFI_HII_FONT_STYLE_EMBOSS    0x00010000
#define EFI_HII_FONT_STYLE_OUTLINE   0x00020000
#define EFI_HII_FONT_STYLE_SHADOW    0x00040000
#define EFI_HII_FONT_STYLE_UNDERLINE 0x00080000
#define EFI_HII_FONT_STYLE_DBL_UNDER 0x00100000

// The font of a string as the string protocol hands it out (a pool buffer sized for the name).
struct EFI_FONT_INFO {
  EFI_HII_FONT_STYLE FontStyle;
  UINT16 FontSize;     // character cell height in pixels
  CHAR16 FontName[1];  // terminated
};
static_assert(offsetof(EFI_FONT_INFO, FontName) == 6);

#pragma pack(push, 1)

// A package list: this header, the packages one after another, then an end package.
struct EFI_HII_PACKAGE_LIST_HEADER {
  EFI_GUID PackageListGuid;
  UINT32 PackageLength;  // the whole list, this header included
};
static_assert(sizeof(EFI_HII_PACKAGE_LIST_HEADER) == 20);

struct EFI_HII_PACKAGE_HEADER {
  UINT32 Length : 24;  // the whole package, this header included
  UINT32 Type : 8;
};
static_assert(sizeof(EFI_HII_PACKAGE_HEADER) == 4);

#define EFI_HII_PACKAGE_TYPE_ALL          0x00
#define EFI_HII_PACKAGE_TYPE_GUID         0x01
#define EFI_HII_PACKAGE_FORMS             0x02
#define EFI_HII_PACKAGE_STRINGS           0x04
#define EFI_HII_PACKAGE_FONTS             0x05
#define EFI_HII_PACKAGE_IMAGES            0x06
#define EFI_HII_PACKAGE_SIMPLE_FONTS      0x07
#define EFI_HII_PACKAGE_DEVICE_PATH       0x08
#define EFI_HII_PACKAGE_KEYBOARD_LAYOUT   0x09
#define EFI_HII_PACKAGE_ANIMATIONS        0x0A
#define EFI_HII_PACKAGE_END               0xDF
#define EFI_HII_PACKAGE_TYPE_SYSTEM_BEGIN 0xE0
#define EFI_HII_PACKAGE_TYPE_SYSTEM_END   0xFF

// A package of vendor data, told apart by its GUID.
struct EFI_HII_GUID_PACKAGE_HDR {
  EFI_HII_PACKAGE_HEADER Header;
  EFI_GUID Guid;
};
static_assert(sizeof(EFI_HII_GUID_PACKAGE_HDR) == 20);

// The header is followed by a device path, end node included.
struct EFI_HII_DEVICE_PATH_PACKAGE_HDR {
  EFI_HII_PACKAGE_HEADER Header;
};

// A string package (33.3.6): the strings of one language as a run of string blocks that
// starts at StringInfoOffset and ends with an EFI_HII_SIBT_END block.
struct EFI_HII_STRING_PACKAGE_HDR {
  EFI_HII_PACKAGE_HEADER Header;
  UINT32 HdrSize;              // this header with its Language text
  UINT32 StringInfoOffset;     // from the start of the package to the first string block
  CHAR16 LanguageWindow[16];   // SCSU windows at the start of each string: 8 static, 8 dynamic
  EFI_STRING_ID LanguageName;  // the string holding the language's own name
  CHAR8 Language[1];           // terminated RFC 4646 code, then ';'-separated secondary codes
};
static_assert(offsetof(EFI_HII_STRING_PACKAGE_HDR, LanguageWindow) == 12);
static_assert(offsetof(EFI_HII_STRING_PACKAGE_HDR, LanguageName) == 44);
static_assert(offsetof(EFI_HII_STRING_PACKAGE_HDR, Language) == 46);

// String block types.  Each string block gives the next string id (from 1) its text; SKIP
// blocks pass over ids that have no text in this language; EXT blocks carry their length.
#define EFI_HII_SIBT_END                0x00
#define EFI_HII_SIBT_STRING_SCSU        0x10
#define EFI_HII_SIBT_STRING_SCSU_FONT   0x11
#define EFI_HII_SIBT_STRINGS_SCSU       0x12
#define EFI_HII_SIBT_STRINGS_SCSU_FONT  0x13
#define EFI_HII_SIBT_STRING_UCS2        0x14
#define EFI_HII_SIBT_STRING_UCS2_FONT   0x15
#define EFI_HII_SIBT_STRINGS_UCS2       0x16
#define EFI_HII_SIBT_STRINGS_UCS2_FONT  0x17
#define EFI_HII_SIBT_DUPLICATE          0x20
#define EFI_HII_SIBT_SKIP2              0x21
#define EFI_HII_SIBT_SKIP1              0x22
#define EFI_HII_SIBT_EXT1               0x30
#define EFI_HII_SIBT_EXT2               0x31
#define EFI_HII_SIBT_EXT4               0x32
#define EFI_HII_SIBT_FONT               0x40  // BlockType2 of an EXT2 block

struct EFI_HII_STRING_BLOCK {
  UINT8 BlockType;
};

// SCSU text (Unicode Technical Standard #6), terminated by an encoded NUL.
struct EFI_HII_SIBT_STRING_SCSU_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  UINT8 StringText[1];
};
struct EFI_HII_SIBT_STRING_SCSU_FONT_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  UINT8 FontIdentifier;
  UINT8 StringText[1];
};
// StringCount terminated SCSU texts for consecutive ids.
struct EFI_HII_SIBT_STRINGS_SCSU_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  UINT16 StringCount;
  UINT8 StringText[1];
};
struct EFI_HII_SIBT_STRINGS_SCSU_FONT_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  UINT8 FontIdentifier;
  UINT16 StringCount;
  UINT8 StringText[1];
};
// UCS-2 text, terminated.
struct EFI_HII_SIBT_STRING_UCS2_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  CHAR16 StringText[1];
};
struct EFI_HII_SIBT_STRING_UCS2_FONT_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  UINT8 FontIdentifier;
  CHAR16 StringText[1];
};
struct EFI_HII_SIBT_STRINGS_UCS2_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  UINT16 StringCount;
  CHAR16 StringText[1];
};
struct EFI_HII_SIBT_STRINGS_UCS2_FONT_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  UINT8 FontIdentifier;
  UINT16 StringCount;
  CHAR16 StringText[1];
};
// The next id has the same text as the earlier StringId.
struct EFI_HII_SIBT_DUPLICATE_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  EFI_STRING_ID StringId;
};
struct EFI_HII_SIBT_SKIP1_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  UINT8 SkipCount;
};
struct EFI_HII_SIBT_SKIP2_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  UINT16 SkipCount;
};
// Extended blocks: Length is the whole block, header included.
struct EFI_HII_SIBT_EXT1_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  UINT8 BlockType2;
  UINT8 Length;
};
struct EFI_HII_SIBT_EXT2_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  UINT8 BlockType2;
  UINT16 Length;
};
struct EFI_HII_SIBT_EXT4_BLOCK {
  EFI_HII_STRING_BLOCK Header;
  UINT8 BlockType2;
  UINT32 Length;
};
// Defines the font that the *_FONT blocks name by FontIdentifier.
struct EFI_HII_SIBT_FONT_BLOCK {
  EFI_HII_SIBT_EXT2_BLOCK Header;
  UINT8 FontId;
  UINT16 FontSize;
  EFI_HII_FONT_STYLE FontStyle;
  CHAR16 FontName[1];  // terminated
};
struct EFI_HII_SIBT_END_BLOCK {
  EFI_HII_STRING_BLOCK Header;
};

static_assert(offsetof(EFI_HII_SIBT_STRINGS_UCS2_FONT_BLOCK, StringText) == 4);
static_assert(offsetof(EFI_HII_SIBT_STRINGS_SCSU_BLOCK, StringText) == 3);
static_assert(sizeof(EFI_HII_SIBT_DUPLICATE_BLOCK) == 3);
static_assert(sizeof(EFI_HII_SIBT_SKIP2_BLOCK) == 3);
static_assert(sizeof(EFI_HII_SIBT_EXT2_BLOCK) == 4);
static_assert(sizeof(EFI_HII_SIBT_EXT4_BLOCK) == 6);
static_assert(offsetof(EFI_HII_SIBT_FONT_BLOCK, FontStyle) == 7);
static_assert(offsetof(EFI_HII_SIBT_FONT_BLOCK, FontName) == 11);

#pragma pack(pop)
