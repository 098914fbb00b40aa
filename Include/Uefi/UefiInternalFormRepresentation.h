// The internal form representation (UEFI 2.10, 33.3.8): the opcodes of a forms package, the
// records they share (opcode, statement and question headers), the value types and the
// flags.  Every record is a wire format: packed, little-endian, read in place.
#pragma once

#include <Uefi.h>
#include <Uefi/UefiHii.h>

// Describes the byte stream of a forms package, which a reader walks from one opcode header to the
// next by adding Length. Scope bits and END opcodes nest the stream into form sets, forms,
// questions and their options. Questions refer to their storage by VarStoreId, and to their text
// by string id. The records are packed, so fields may be unaligned and a change of field order or
// width breaks the format.
typedef UINT16 EFI_QUESTION_ID;
typedef UINT16 EFI_FORM_ID;
typedef UINT16 EFI_VARSTORE_ID;
typedef UINT16 EFI_DEFAULT_ID;

// Opcodes.
#define EFI_IFR_FORM_OP                0x01
#define EFI_IFR_SUBTITLE_OP            0x02
#define EFI_IFR_TEXT_OP                0x03
#define EFI_IFR_IMAGE_OP               0x04
#define EFI_IFR_ONE_OF_OP              0x05
#define EFI_IFR_CHECKBOX_OP            0x06
#define EFI_IFR_NUMERIC_OP             0x07
#define EFI_IFR_PASSWORD_OP            0x08
#define EFI_IFR_ONE_OF_OPTION_OP       0x09
#define EFI_IFR_SUPPRESS_IF_OP         0x0A
#define EFI_IFR_LOCKED_OP              0x0B
#define EFI_IFR_ACTION_OP              0x0C
#define EFI_IFR_RESET_BUTTON_OP        0x0D
#define EFI_IFR_FORM_SET_OP            0x0E
#define EFI_IFR_REF_OP                 0x0F
#define EFI_IFR_NO_SUBMIT_IF_OP        0x10
#define EFI_IFR_INCONSISTENT_IF_OP     0x11
#define EFI_IFR_EQ_ID_VAL_OP           0x12
#define EFI_IFR_EQ_ID_ID_OP            0x13
#define EFI_IFR_EQ_ID_VAL_LIST_OP      0x14
#define EFI_IFR_AND_OP                 0x15
#define EFI_IFR_OR_OP                  0x16
#define EFI_IFR_NOT_OP                 0x17
#define EFI_IFR_RULE_OP                0x18
#define EFI_IFR_GRAY_OUT_IF_OP         0x19
#define EFI_IFR_DATE_OP                0x1A
#define EFI_IFR_TIME_OP                0x1B
#define EFI_IFR_STRING_OP              0x1C
#define EFI_IFR_REFRESH_OP             0x1D
#define EFI_IFR_DISABLE_IF_OP          0x1E
// The numbering has gaps (0x1F, 0x22 and 0x2B to 0x2E), so a table indexed by opcode needs empty
// entries there.
#define EFI_IFR_TO_LOWER_OP            0x20
#define EFI_IFR_TO_UPPER_OP            0x21
#define EFI_IFR_ORDERED_LIST_OP        0x23
#define EFI_IFR_VARSTORE_OP            0x24
#define EFI_IFR_VARSTORE_NAME_VALUE_OP 0x25
#define EFI_IFR_VARSTORE_EFI_OP        0x26
#define EFI_IFR_VARSTORE_DEVICE_OP     0x27
#define EFI_IFR_VERSION_OP             0x28
// Closes the innermost open scope, so a reader has to count scopes to know which opcode an END
// belongs to.
#define EFI_IFR_END_OP                 0x29
#define EFI_IFR_MATCH_OP               0x2A
#define EFI_IFR_EQUAL_OP               0x2F
#define EFI_IFR_NOT_EQUAL_OP           0x30
#define EFI_IFR_GREATER_THAN_OP        0x31
#define EFI_IFR_GREATER_EQUAL_OP       0x32
#define EFI_IFR_LESS_THAN_OP           0x33
#define EFI_IFR_LESS_EQUAL_OP          0x34
#define EFI_IFR_BITWISE_AND_OP         0x35
#define EFI_IFR_BITWISE_OR_OP          0x36
#define EFI_IFR_BITWISE_NOT_OP         0x37
#define EFI_IFR_SHIFT_LEFT_OP          0x38
#define EFI_IFR_SHIFT_RIGHT_OP         0x39
#define EFI_IFR_ADD_OP                 0x3A
#define EFI_IFR_SUBTRACT_OP            0x3B
#define EFI_IFR_MULTIPLY_OP            0x3C
#define EFI_IFR_DIVIDE_OP              0x3D
#define EFI_IFR_MODULO_OP              0x3E
#define EFI_IFR_RULE_REF_OP            0x3F
#define EFI_IFR_QUESTION_REF1_OP       0x40
#define EFI_IFR_QUESTION_REF2_OP       0x41
#define EFI_IFR_UINT8_OP               0x42
#define EFI_IFR_UINT16_OP              0x43
#define EFI_IFR_UINT32_OP              0x44
#define EFI_IFR_UINT64_OP              0x45
#define EFI_IFR_TRUE_OP                0x46
#define EFI_IFR_FALSE_OP               0x47
#define EFI_IFR_TO_UINT_OP             0x48
#define EFI_IFR_TO_STRING_OP           0x49
#define EFI_IFR_TO_BOOLEAN_OP          0x4A
#define EFI_IFR_MID_OP                 0x4B
#define EFI_IFR_FIND_OP                0x4C
#define EFI_IFR_TOKEN_OP               0x4D
#define EFI_IFR_STRING_REF1_OP         0x4E
#define EFI_IFR_STRING_REF2_OP         0x4F
#define EFI_IFR_CONDITIONAL_OP         0x50
#define EFI_IFR_QUESTION_REF3_OP       0x51
#define EFI_IFR_ZERO_OP                0x52
#define EFI_IFR_ONE_OP                 0x53
#define EFI_IFR_ONES_OP                0x54
#define EFI_IFR_UNDEFINED_OP           0x55
#define EFI_IFR_LENGTH_OP              0x56
#define EFI_IFR_DUP_OP                 0x57
#define EFI_IFR_THIS_OP                0x58
#define EFI_IFR_SPAN_OP                0x59
#define EFI_IFR_VALUE_OP               0x5A
#define EFI_IFR_DEFAULT_OP             0x5B
#define EFI_IFR_DEFAULTSTORE_OP        0x5C
#define EFI_IFR_FORM_MAP_OP            0x5D
#define EFI_IFR_CATENATE_OP            0x5E
#define EFI_IFR_GUID_OP                0x5F
#define EFI_IFR_SECURITY_OP            0x60
#define EFI_IFR_MODAL_TAG_OP           0x61
#define EFI_IFR_REFRESH_ID_OP          0x62
#define EFI_IFR_WARNING_IF_OP          0x63
#define EFI_IFR_MATCH2_OP              0x64

// Value types (ONE_OF_OPTION, DEFAULT and the browser's values).
#define EFI_IFR_TYPE_NUM_SIZE_8  0x00
#define EFI_IFR_TYPE_NUM_SIZE_16 0x01
#define EFI_IFR_TYPE_NUM_SIZE_32 0x02
#define EFI_IFR_TYPE_NUM_SIZE_64 0x03
#define EFI_IFR_TYPE_BOOLEAN     0x04
#define EFI_IFR_TYPE_TIME        0x05
#define EFI_IFR_TYPE_DATE        0x06
#define EFI_IFR_TYPE_STRING      0x07
#define EFI_IFR_TYPE_OTHER       0x08
#define EFI_IFR_TYPE_UNDEFINED   0x09
#define EFI_IFR_TYPE_ACTION      0x0A
// EFI_IFR_TYPE_VALUE has no member for a buffer, so code that switches on the type must handle it
// apart.
#define EFI_IFR_TYPE_BUFFER      0x0B
#define EFI_IFR_TYPE_REF         0x0C

// Question flags.
#define EFI_IFR_FLAG_READ_ONLY          0x01
#define EFI_IFR_FLAG_CALLBACK           0x04
#define EFI_IFR_FLAG_RESET_REQUIRED     0x10
#define EFI_IFR_FLAG_REST_STYLE         0x20
#define EFI_IFR_FLAG_RECONNECT_REQUIRED 0x40
#define EFI_IFR_FLAG_OPTIONS_ONLY       0x80

// Numeric and one-of flags: the value size in bits 0-1, the display form in bits 4-5.
#define EFI_IFR_NUMERIC_SIZE    0x03
// A size code n stands for 1 << n bytes and equals the matching EFI_IFR_TYPE_NUM_SIZE code. Flags
// of 0x12, for example, give size code 2, so 4 bytes, and display form 0x10, unsigned decimal.
#define EFI_IFR_NUMERIC_SIZE_1  0x00
#define EFI_IFR_NUMERIC_SIZE_2  0x01
#define EFI_IFR_NUMERIC_SIZE_4  0x02
#define EFI_IFR_NUMERIC_SIZE_8  0x03
#define EFI_IFR_DISPLAY         0x30
#define EFI_IFR_DISPLAY_INT_DEC 0x00
#define EFI_IFR_DISPLAY_UINT_DEC 0x10
#define EFI_IFR_DISPLAY_UINT_HEX 0x20

// These bits belong to the flags byte of their own opcode, not to the question header. Values
// repeat between opcodes: 0x01 is a checkbox default, a multi-line string or a unique set,
// depending on the opcode that carries it.
#define EFI_IFR_CHECKBOX_DEFAULT     0x01
#define EFI_IFR_CHECKBOX_DEFAULT_MFG 0x02
#define EFI_IFR_OPTION_DEFAULT       0x10
#define EFI_IFR_OPTION_DEFAULT_MFG   0x20
#define EFI_IFR_STRING_MULTI_LINE    0x01
#define EFI_IFR_UNIQUE_SET           0x01
#define EFI_IFR_NO_EMPTY_SET         0x02
// Mask for the three storage values below; compare the masked result, since NORMAL is 0 and cannot
// be tested as a bit.
#define EFI_IFR_QF_DATE_STORAGE      0x30
#define QF_DATE_STORAGE_NORMAL       0x00
#define QF_DATE_STORAGE_TIME         0x10
#define QF_DATE_STORAGE_WAKEUP       0x20

// Default ids, as found in the DefaultId field of the DEFAULTSTORE and DEFAULT opcodes.
#define EFI_HII_DEFAULT_CLASS_STANDARD      0x0000
#define EFI_HII_DEFAULT_CLASS_MANUFACTURING 0x0001

// GUID opcodes with this GUID carry the extensions below (labels, banners, classes).
inline constexpr EFI_GUID gEfiIfrTianoGuid = {
  0x0F0B1735, 0x87A0, 0x4193, {0xB2, 0x66, 0x53, 0x8C, 0x38, 0xAF, 0x48, 0xCE}};
// Values of ExtendOpCode. They mean this only after the GUID has matched, because another GUID may
// number its extensions differently.
#define EFI_IFR_EXTEND_OP_LABEL   0x0
#define EFI_IFR_EXTEND_OP_BANNER  0x1
#define EFI_IFR_EXTEND_OP_TIMEOUT 0x2
#define EFI_IFR_EXTEND_OP_CLASS   0x3
#define EFI_IFR_EXTEND_OP_SUBCLASS 0x4

// A class GUID that a form set can list after its fixed part to mark itself as platform setup.
inline constexpr EFI_GUID gEfiHiiPlatformSetupFormsetGuid = {
  0x93039971, 0x8545, 0x4B04, {0xB4, 0x5E, 0x32, 0xEB, 0x83, 0x26, 0x04, 0x0E}};

#pragma pack(push, 1)

// Three packed bytes, with a layout unlike EFI_TIME, so convert between the two field by field.
struct EFI_HII_TIME {
  UINT8 Hour;
  UINT8 Minute;
  UINT8 Second;
};
struct EFI_HII_DATE {
  UINT16 Year;
  UINT8 Month;
  UINT8 Day;
};
// The target of a cross reference: 2 + 2 + 16 + 2 = 22 bytes, which makes it the largest member of
// the value union.
struct EFI_HII_REF {
  EFI_QUESTION_ID QuestionId;
  EFI_FORM_ID FormId;
  EFI_GUID FormSetGuid;
  EFI_STRING_ID DevicePath;
};
static_assert(sizeof(EFI_HII_REF) == 22);

// The type code stored beside a value selects the member. In an opcode just the bytes of that type
// are present, so copying the full 22 bytes from a shorter value reads into the next opcode.
union EFI_IFR_TYPE_VALUE {
  UINT8 u8;
  UINT16 u16;
  UINT32 u32;
  UINT64 u64;
  BOOLEAN b;
  EFI_HII_TIME time;
  EFI_HII_DATE date;
  EFI_STRING_ID string;
  EFI_HII_REF ref;
};
static_assert(sizeof(EFI_IFR_TYPE_VALUE) == 22);

// Length has 7 bits, so an opcode is at most 127 bytes long, and at least 2 for this header. A
// reader must reject less than 2, since a Length of 0 would never advance it. A second byte of
// 0x8E means 14 bytes with a scope opened.
struct EFI_IFR_OP_HEADER {
  UINT8 OpCode;
  UINT8 Length : 7;  // the whole opcode, this header included
  UINT8 Scope : 1;   // the opcode opens a scope that an END closes
};
static_assert(sizeof(EFI_IFR_OP_HEADER) == 2);

// String ids start at 1, so 0 in either field stands for no text.
struct EFI_IFR_STATEMENT_HEADER {
  EFI_STRING_ID Prompt;
  EFI_STRING_ID Help;
};

struct EFI_IFR_QUESTION_HEADER {
  EFI_IFR_STATEMENT_HEADER Header;
  EFI_QUESTION_ID QuestionId;
  // Matches the VarStoreId of a store declared in the form set; 0 means the question has no
  // storage.
  EFI_VARSTORE_ID VarStoreId;
  UINT16 VarStoreInfo;  // the offset in a buffer store, the name's string id in a name/value store
  UINT8 Flags;
};
static_assert(sizeof(EFI_IFR_QUESTION_HEADER) == 11);

// The class GUIDs start at offset 23. With two of them the opcode is 23 + 2 * 16 = 55 bytes long.
struct EFI_IFR_FORM_SET {
  EFI_IFR_OP_HEADER Header;
  EFI_GUID Guid;
  EFI_STRING_ID FormSetTitle;
  EFI_STRING_ID Help;
  UINT8 Flags;  // bits 0-1: the number of class GUIDs that follow
  // EFI_GUID ClassGuid[];
};
static_assert(sizeof(EFI_IFR_FORM_SET) == 23);

struct EFI_IFR_FORM {
  EFI_IFR_OP_HEADER Header;
  EFI_FORM_ID FormId;
  EFI_STRING_ID FormTitle;
};

// A question opcode: its header, then what the opcode adds.
struct EFI_IFR_QUESTION_OP {
  // Valid as a view only of opcodes that are questions. Whatever the opcode adds begins at offset
  // 13, such as the flags byte of a numeric.
  EFI_IFR_OP_HEADER Header;
  EFI_IFR_QUESTION_HEADER Question;
};
static_assert(sizeof(EFI_IFR_QUESTION_OP) == 13);

// The GUID comes before the id here, so VarStoreId sits at offset 18; in the other two store
// records it sits at offset 2. Check the opcode before reading the id.
struct EFI_IFR_VARSTORE {
  EFI_IFR_OP_HEADER Header;
  EFI_GUID Guid;
  EFI_VARSTORE_ID VarStoreId;
  // Bytes in the buffer. A question's VarStoreInfo plus the width of its value must stay within
  // it.
  UINT16 Size;
  // UINT8 Name[]; ASCII, terminated
};
static_assert(sizeof(EFI_IFR_VARSTORE) == 22);

struct EFI_IFR_VARSTORE_EFI {
  EFI_IFR_OP_HEADER Header;
  EFI_VARSTORE_ID VarStoreId;
  EFI_GUID Guid;
  // The attributes of the UEFI variable that backs the store.
  UINT32 Attributes;
  UINT16 Size;
  // UINT8 Name[]; ASCII, terminated
};
static_assert(sizeof(EFI_IFR_VARSTORE_EFI) == 26);

// Has no Size, because values are found by name and not by offset.
struct EFI_IFR_VARSTORE_NAME_VALUE {
  EFI_IFR_OP_HEADER Header;
  EFI_VARSTORE_ID VarStoreId;
  EFI_GUID Guid;
};

struct EFI_IFR_DEFAULTSTORE {
  EFI_IFR_OP_HEADER Header;
  EFI_STRING_ID DefaultName;
  EFI_DEFAULT_ID DefaultId;
};

// The value starts at offset 6 and Length covers it, so an option with a one-byte value is 7 bytes
// long.
struct EFI_IFR_ONE_OF_OPTION {
  EFI_IFR_OP_HEADER Header;
  EFI_STRING_ID Option;
  UINT8 Flags;
  UINT8 Type;
  // EFI_IFR_TYPE_VALUE Value, as many bytes as the type holds
};
static_assert(sizeof(EFI_IFR_ONE_OF_OPTION) == 6);

// A Length of exactly 5 leaves no room for an inline value.
struct EFI_IFR_DEFAULT {
  EFI_IFR_OP_HEADER Header;
  EFI_DEFAULT_ID DefaultId;
  UINT8 Type;
  // EFI_IFR_TYPE_VALUE Value; absent when a VALUE opcode in its scope gives it
};
static_assert(sizeof(EFI_IFR_DEFAULT) == 5);

// Compare Guid and then ExtendOpCode before reading Number, since other GUID opcodes lay out these
// bytes differently. Number sits at the odd offset 19.
struct EFI_IFR_GUID_LABEL {
  EFI_IFR_OP_HEADER Header;
  EFI_GUID Guid;
  UINT8 ExtendOpCode;
  UINT16 Number;
};
static_assert(sizeof(EFI_IFR_GUID_LABEL) == 21);

#pragma pack(pop)
