// The opcode stream and its builders: each builder zeroes a template of its opcode, fills the
// fields it knows and appends it; the stream grows by what is needed plus 512 bytes.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>

namespace {

// Builds form opcodes one after another in a growable byte buffer. A stream from
// HiiNewOpCodeBuffer goes to the builders, which lay out a local template at fixed byte offsets
// and pass it to HiiAppendOpCodeExtended, directly or through HiiAppendOpCode. That function
// writes the two header bytes, takes room from HiiOpCodeStreamReserve and copies the template in.
// A reservation may move the buffer, so a pointer returned by one append holds only until the next
// append to the same stream. HiiReleaseOpCodeBuffer ends the stream's life.
constexpr UINTN kStreamGrowth = 512;
// Indexed by the option's Type byte: type 1 (EFI_IFR_TYPE_NUM_SIZE_16) carries 2 value bytes, type
// 3 carries 8. A longer entry than 8 would overrun the option template.
constexpr UINT8 kTypeSizes[] = {1, 2, 4, 8, 1, 3, 4, 2};  // by one-of option type

// Stores the low byte first whatever the alignment of At, which matters because some fields start
// at odd offsets, such as 13 and 33.
void Put16(UINT8 *At, UINT16 Value) {
  At[0] = static_cast<UINT8>(Value);
  At[1] = static_cast<UINT8>(Value >> 8);
}

}  // namespace

HII_OPCODE_STREAM *HiiNewOpCodeBuffer() {
  auto *Stream = static_cast<HII_OPCODE_STREAM *>(AllocateZeroedBuffer(sizeof(HII_OPCODE_STREAM)));
  if (Stream == nullptr) {
    return nullptr;
  }
  Stream->Data = static_cast<UINT8 *>(AllocateBuffer(kStreamGrowth));
  if (Stream->Data == nullptr) {
    // The caller gets either a complete stream or NULL, so the half-built one must go here.
    FreeBuffer(Stream);
    return nullptr;
  }
  Stream->Allocated = kStreamGrowth;
  Stream->Used = 0;
  return Stream;
}

VOID HiiReleaseOpCodeBuffer(HII_OPCODE_STREAM *OpCodeHandle) {
  ASSERT_EXPANDED(OpCodeHandle != NULL_POINTER);
  if (OpCodeHandle == nullptr) {
    return;
  }
  // The data goes first, since its address is held in the structure freed after it.
  if (OpCodeHandle->Data != nullptr) {
    FreeBuffer(OpCodeHandle->Data);
  }
  FreeBuffer(OpCodeHandle);
}

UINT8 *HiiOpCodeStreamReserve(HII_OPCODE_STREAM *OpCodeHandle, UINTN Size) {
  ASSERT_EXPANDED(OpCodeHandle != NULL_POINTER);
  if (OpCodeHandle == nullptr) {
    return nullptr;
  }
  HII_OPCODE_STREAM *Stream = OpCodeHandle;
  // Used never exceeds Allocated, so this subtraction cannot wrap, while Used + Size could. With
  // 512 of 512 bytes used, a request for 2 grows the buffer to 512 + 2 + 512 = 1026.
  if (Size > Stream->Allocated - Stream->Used) {
    const UINTN NewSize = Stream->Allocated + Size + kStreamGrowth;
    UINT8 *Buffer = static_cast<UINT8 *>(ResizeBuffer(Stream->Allocated, NewSize, Stream->Data));
    ASSERT_EXPANDED(Buffer != NULL_POINTER);
    // Data, Allocated and Used are still untouched here, so a failed growth leaves the stream's
    // fields as they were.
    if (Buffer == nullptr) {
      return nullptr;
    }
    Stream->Data = Buffer;
    Stream->Allocated = NewSize;
  }
  UINT8 *At = Stream->Data + Stream->Used;
  Stream->Used += Size;
  return At;
}

// Returns the opcode's place in the stream, or NULL. Just OpCodeSize bytes are copied; the
// ExtensionSize bytes behind them are reserved and counted in the length, and the caller fills
// them through the returned pointer.
UINT8 *HiiAppendOpCodeExtended(HII_OPCODE_STREAM *Stream, VOID *Template, UINT8 OpCode, UINTN OpCodeSize,
                               UINTN ExtensionSize, UINT8 Scope) {
  ASSERT_EXPANDED(Template != NULL_POINTER);
  ASSERT((OpCodeSize + ExtensionSize) <= 0x7F);
  // The length field has seven bits, so 127 is the longest opcode; the two header bytes are the
  // shortest. The check repeats the assertion for builds where assertions do nothing.
  if (Template == nullptr || OpCodeSize < sizeof(EFI_IFR_OP_HEADER) || OpCodeSize + ExtensionSize > 0x7F) {
    return nullptr;
  }
  UINT8 *Header = static_cast<UINT8 *>(Template);
  Header[0] = OpCode;
  // The low seven bits hold the length and bit 7 the scope: 20 bytes with Scope 1 give 0x94. An
  // opcode that opens a scope needs a later END opcode to close it.
  Header[1] = static_cast<UINT8>(((OpCodeSize + ExtensionSize) & 0x7F) | ((Scope & 1) << 7));
  UINT8 *At = HiiOpCodeStreamReserve(Stream, OpCodeSize + ExtensionSize);
  if (At == nullptr) {
    return nullptr;
  }
  CopyMem(At, Template, OpCodeSize);
  return At;
}

UINT8 *HiiAppendOpCode(HII_OPCODE_STREAM *Stream, VOID *Template, UINT8 OpCode, UINTN OpCodeSize) {
  return HiiAppendOpCodeExtended(Stream, Template, OpCode, OpCodeSize, 0, 0);
}

UINT8 *HiiAppendOpCodeStream(HII_OPCODE_STREAM *Stream, const HII_OPCODE_STREAM *RawOpCodeHandle) {
  ASSERT_EXPANDED(RawOpCodeHandle != NULL_POINTER);
  if (RawOpCodeHandle == nullptr) {
    return nullptr;
  }
  const UINT8 *RawBuffer = RawOpCodeHandle->Data;
  ASSERT_EXPANDED(RawBuffer != NULL_POINTER);
  if (RawBuffer == nullptr) {
    return nullptr;
  }
  const UINTN Size = RawOpCodeHandle->Used;
  const UINT8 *From = RawBuffer;  // read before a growth of Stream, which may be Raw itself
  // An empty source still asks for one byte, so that NULL from the allocation means failure alone.
  // The result is then the non-null end of the stream, and appending an empty stream counts as
  // success.
  UINT8 *Copy = static_cast<UINT8 *>(AllocateBufferCopy(Size == 0 ? 1 : Size, From));
  if (Copy == nullptr) {
    return nullptr;
  }
  UINT8 *At = HiiOpCodeStreamReserve(Stream, Size);
  if (At != nullptr) {
    CopyMem(At, Copy, Size);
  }
  FreeBuffer(Copy);
  return At;
}

UINT8 *HiiAppendLabelOpCode(HII_OPCODE_STREAM *Stream) {
  UINT8 Template[sizeof(EFI_IFR_GUID_LABEL)] = {};
  CopyMem(Template + 2, &gEfiIfrTianoGuid, sizeof(EFI_GUID));
  // 18 bytes are the header and the GUID; the other 3 are left for the caller to write at offsets
  // 18 to 20.
  return HiiAppendOpCodeExtended(Stream, Template, EFI_IFR_GUID_OP, 18, 3, 0);
}

UINT8 *HiiAppendEndOpCode(HII_OPCODE_STREAM *Stream) {
  UINT8 Template[2] = {};
  return HiiAppendOpCode(Stream, Template, EFI_IFR_END_OP, sizeof(Template));
}

VOID HiiAppendSubtitleOpCode(HII_OPCODE_STREAM *Stream, EFI_STRING_ID Prompt, UINT8 Scope) {
  ASSERT(Scope <= 1);
  UINT8 Template[7] = {};
  Put16(Template + 2, Prompt);
  // A subtitle with Scope 1 stays open: what is appended next lies inside it until
  // HiiAppendEndOpCode.
  HiiAppendOpCodeExtended(Stream, Template, EFI_IFR_SUBTITLE_OP, sizeof(Template), 0, Scope);
}

UINT8 *HiiAppendGotoOpCode(HII_OPCODE_STREAM *Stream, EFI_FORM_ID FormId, EFI_STRING_ID Prompt, EFI_STRING_ID Help,
                           UINT8 QuestionFlags, EFI_QUESTION_ID QuestionId) {
  ASSERT((QuestionFlags & (~(0x01 | 0x04 | 0x10))) == 0);
  UINT8 Template[15] = {};
  Put16(Template + 2, Prompt);
  Put16(Template + 4, Help);
  Put16(Template + 6, QuestionId);
  // Bytes 8 to 11, where a checkbox puts its variable store and offset, stay zero.
  Template[12] = QuestionFlags;
  Put16(Template + 13, FormId);
  return HiiAppendOpCode(Stream, Template, EFI_IFR_REF_OP, sizeof(Template));
}

VOID HiiAppendGotoExOpCode(HII_OPCODE_STREAM *Stream, EFI_STRING_ID Prompt, EFI_STRING_ID Help,
                           EFI_QUESTION_ID QuestionId, const EFI_GUID *FormSetGuid, EFI_STRING_ID DevicePath) {
  UINT8 Template[35] = {};
  Put16(Template + 2, Prompt);
  Put16(Template + 4, Help);
  Put16(Template + 6, QuestionId);
  if (FormSetGuid != nullptr) {
    CopyMem(Template + 17, FormSetGuid, sizeof(EFI_GUID));
  }
  Put16(Template + 33, DevicePath);
  // One template serves three lengths, cut behind the last field needed. A device path takes 35
  // bytes even without a form set, whose GUID is then zero; a form set alone takes 33, and neither
  // takes 15.
  const UINTN Size = DevicePath != 0 ? 35 : FormSetGuid != nullptr ? 33 : 15;
  HiiAppendOpCode(Stream, Template, EFI_IFR_REF_OP, Size);
}

VOID HiiAppendActionOpCode(HII_OPCODE_STREAM *Stream, EFI_QUESTION_ID QuestionId, EFI_STRING_ID Prompt,
                           EFI_STRING_ID Help) {
  UINT8 Template[15] = {};
  Put16(Template + 2, Prompt);
  Put16(Template + 4, Help);
  Put16(Template + 6, QuestionId);
  Template[12] = EFI_IFR_FLAG_CALLBACK;
  HiiAppendOpCode(Stream, Template, EFI_IFR_ACTION_OP, sizeof(Template));
}

VOID HiiAppendCheckBoxOpCode(HII_OPCODE_STREAM *Stream, EFI_QUESTION_ID QuestionId, UINT16 VarOffset,
                             EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 QuestionFlags, UINT8 CheckBoxFlags) {
  ASSERT((QuestionFlags & (~(0x01 | 0x04 | 0x10))) == 0);
  UINT8 Template[14] = {};
  Put16(Template + 2, Prompt);
  Put16(Template + 4, Help);
  Put16(Template + 6, QuestionId);
  Put16(Template + 8, 0x1000);
  Put16(Template + 10, VarOffset);
  Template[12] = QuestionFlags;
  Template[13] = CheckBoxFlags;
  HiiAppendOpCode(Stream, Template, EFI_IFR_CHECKBOX_OP, sizeof(Template));
}

VOID HiiAppendOneOfOptionOpCode(HII_OPCODE_STREAM *Stream, EFI_STRING_ID Option, UINT8 Flags, UINT8 Type,
                                UINT64 Value) {
  ASSERT(Type < 0x08);
  // Keeps the table lookups below in range when the assertion is compiled out.
  if (Type >= sizeof(kTypeSizes)) {
    return;
  }
  UINT8 Template[6 + 8] = {};
  Put16(Template + 2, Option);
  Template[4] = Flags & 0x30;
  Template[5] = Type;
  // Low byte first: 0xABCD with a 2-byte type becomes CD AB, and higher bytes of Value are
  // dropped.
  for (UINTN Index = 0; Index < kTypeSizes[Type]; Index++) {
    Template[6 + Index] = static_cast<UINT8>(Value >> (8 * Index));
  }
  HiiAppendOpCode(Stream, Template, EFI_IFR_ONE_OF_OPTION_OP, 6 + kTypeSizes[Type]);
}

UINT8 *HiiAppendOneOfOpCode(HII_OPCODE_STREAM *Stream, EFI_QUESTION_ID QuestionId, EFI_VARSTORE_ID VarStoreId,
                            UINT16 VarOffset, EFI_STRING_ID Prompt, EFI_STRING_ID Help, UINT8 QuestionFlags,
                            UINT8 OneOfFlags, const HII_OPCODE_STREAM *OptionsOpCodeHandle) {
  ASSERT((QuestionFlags & (~(0x01 | 0x04 | 0x10 | 0x80))) == 0);
  ASSERT_EXPANDED(OptionsOpCodeHandle != NULL_POINTER);
  const HII_OPCODE_STREAM *Options = OptionsOpCodeHandle;
  if (Stream == nullptr || Options == nullptr) {
    return nullptr;
  }
  UINT8 Template[14 + 3 * 8] = {};
  Put16(Template + 2, Prompt);
  Put16(Template + 4, Help);
  Put16(Template + 6, QuestionId);
  Put16(Template + 8, VarStoreId);
  Put16(Template + 10, VarOffset);
  Template[12] = QuestionFlags;
  Template[13] = OneOfFlags;
  // An offset, not a pointer, because the appends below may move Data.
  const UINTN Start = Stream->Used;
  // The low two bits of OneOfFlags choose a value width of 1, 2, 4 or 8 bytes, and three such
  // values follow the 14 fixed bytes: 17, 20, 26 or 38 in total. Scope 1 makes the options that
  // follow children of this opcode, up to the END appended last.
  if (HiiAppendOpCodeExtended(Stream, Template, EFI_IFR_ONE_OF_OP, 14 + 3 * (1u << (OneOfFlags & 3)), 0, 1) ==
          nullptr ||
      HiiAppendOpCodeStream(Stream, Options) == nullptr || HiiAppendEndOpCode(Stream) == nullptr) {
    return nullptr;
  }
  return Stream->Data + Start;
}
