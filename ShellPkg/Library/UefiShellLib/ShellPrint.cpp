// Printing to the running command's standard output: formatted text with colour escapes,
// HII strings by id, and hex dumps.  Colour and cursor changes go to the console itself.
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/PoolBuffer.h>
#include <Library/PrintLib.h>
#include <Library/ShellLib.h>
#include <Library/UefiBootServicesTableLib.h>
#include <Library/UefiLib.h>
#include <Protocol/SimpleTextOut.h>

namespace {

// Each work buffer holds 8000 characters with the terminator.
constexpr UINTN kPrintBufferSize = 16000;
// Bytes the formatted text may first take beyond its format.
constexpr UINTN kArgumentRoom = 1024;

struct COLOUR_ESCAPE {
  CHAR16 Letter;
  UINT8 Foreground;  // 0 keeps the attribute of the start
};

constexpr COLOUR_ESCAPE kColourEscapes[] = {
  {u'N', 0}, {u'E', EFI_YELLOW}, {u'H', EFI_WHITE}, {u'B', EFI_LIGHTBLUE}, {u'V', EFI_LIGHTGREEN},
};

const COLOUR_ESCAPE *FindColourEscape(CHAR16 Letter) {
  for (const COLOUR_ESCAPE &Escape : kColourEscapes) {
    if (Escape.Letter == Letter) {
      return &Escape;
    }
  }
  return nullptr;
}

// Doubles the '%' of every colour escape so that the print engine hands it through as it
// is.  One pass does what a replace per escape would: no doubled text is looked at again.
// EFI_BUFFER_TOO_SMALL when the protected format does not fit (the caller's text, never an
// assertion).
EFI_STATUS ProtectColourEscapes(const CHAR16 *Format, CHAR16 *Destination, UINTN Size) {
  const UINTN Capacity = Size / sizeof(CHAR16);
  UINTN Used = 0;
  for (const CHAR16 *Char = Format; *Char != 0; Char++) {
    const bool Escape = *Char == u'%' && FindColourEscape(Char[1]) != nullptr;
    if (Used + (Escape ? 2 : 1) + 1 > Capacity) {
      Destination[Used] = 0;
      return EFI_BUFFER_TOO_SMALL;
    }
    if (Escape) {
      Destination[Used++] = u'%';
    }
    Destination[Used++] = *Char;
  }
  Destination[Used] = 0;
  return EFI_SUCCESS;
}

// Bytes of Format with its colour escapes protected, terminator included.
UINTN ProtectedFormatSize(const CHAR16 *Format) {
  UINTN Characters = 1;
  for (const CHAR16 *Char = Format; *Char != 0; Char++) {
    Characters += *Char == u'%' && FindColourEscape(Char[1]) != nullptr ? 2 : 1;
  }
  return Characters * sizeof(CHAR16);
}

// Writes the Length characters at Text (which the walk owns, so the terminator can be put
// there for the write and taken back).
EFI_STATUS WriteRun(CHAR16 *Text, UINTN Length) {
  if (Length == 0) {
    return EFI_SUCCESS;
  }
  const CHAR16 Saved = Text[Length];
  Text[Length] = 0;
  const EFI_STATUS Status = WriteToStdOut(Text);
  Text[Length] = Saved;
  return Status;
}

// Writes the formatted text, acting on the colour escapes and "^%" as it goes.
EFI_STATUS WriteWithEscapes(CHAR16 *Text, UINTN StartAttribute) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = gST->ConOut;
  EFI_STATUS Status = EFI_SUCCESS;
  CHAR16 *Run = Text;
  for (;;) {
    CHAR16 *Percent = Run;
    while (*Percent != 0 && *Percent != u'%') {
      Percent++;
    }
    if (Percent != Run) {
      RETURN_IF_ERROR(Status = WriteRun(Run, static_cast<UINTN>(Percent - Run)));
    }
    if (*Percent == 0) {
      return Status;
    }
    const COLOUR_ESCAPE *Escape = FindColourEscape(Percent[1]);
    if (Percent != Text && Percent[-1] == u'^') {
      // The caret is on the screen already: the percent sign takes its place.
      ConOut->SetCursorPosition(ConOut, static_cast<UINTN>(ConOut->Mode->CursorColumn - 1),
                                static_cast<UINTN>(ConOut->Mode->CursorRow));
      RETURN_IF_ERROR(Status = WriteToStdOut(u"%"));
      Run = Percent + 1;
    } else if (Escape != nullptr) {
      const UINTN Attribute =
        Escape->Foreground == 0 ? StartAttribute : (StartAttribute & 0x70) | Escape->Foreground;
      ConOut->SetAttribute(ConOut, Attribute);
      Run = Percent + 2;
    } else {
      RETURN_IF_ERROR(Status = WriteToStdOut(u"%"));
      Run = Percent + 1;
    }
  }
}

// The 48 characters of hex text and up to 16 of character text of one line of at most 16
// bytes; bytes from 0x20 to LastShown show as themselves.
void FormatHexDumpLine(const UINT8 *Data, UINTN Count, UINT8 LastShown, CHAR8 *Hex, CHAR8 *Chars) {
  static constexpr CHAR8 kDigits[] = "0123456789ABCDEF";
  for (UINTN Index = 0; Index < Count; Index++) {
    Hex[Index * 3] = kDigits[Data[Index] >> 4];
    Hex[Index * 3 + 1] = kDigits[Data[Index] & 0xF];
    Hex[Index * 3 + 2] = Index == 7 ? '-' : ' ';
    Chars[Index] = (Data[Index] >= 0x20 && Data[Index] <= LastShown) ? static_cast<CHAR8>(Data[Index]) : '.';
  }
  Hex[Count * 3] = 0;
  Chars[Count] = 0;
}

constexpr const CHAR16 *kHexDumpFormat = u"%*a%08X: %-48a *%a*\r\n";

}  // namespace

EFI_STATUS WriteToStdOut(const CHAR16 *String) {
  UINTN Size = StrLen(String) * sizeof(CHAR16);
  if (Size == 0) {
    return EFI_SUCCESS;
  }
  VOID *Buffer = const_cast<CHAR16 *>(String);
  if (gShellProtocol != nullptr && gShellParameters != nullptr) {
    return gShellProtocol->WriteFile(gShellParameters->StdOut, &Size, Buffer);
  }
  if (mEfiShellInterface != nullptr) {
    // The older shell's console output counts characters; a redirected one counts bytes.
    if (mEfiShellInterface->RedirArgc == 0) {
      Size /= sizeof(CHAR16);
    }
    return mEfiShellInterface->StdOut->Write(mEfiShellInterface->StdOut, &Size, Buffer);
  }
  ASSERT_EXPANDED(gShellProtocol != NULL_POINTER || mEfiShellInterface != NULL_POINTER);
  return EFI_UNSUPPORTED;
}

EFI_STATUS PrintWithColourCodes(INT32 Column, INT32 Row, const CHAR16 *Format, VA_LIST Marker) {
  // Each work buffer is as large as its text needs, at most kPrintBufferSize: a longer format
  // is refused and a longer text cut as with buffers of that size.  The text gets room for
  // its arguments beyond the format, and the full size when that was not enough.  Not zeroed:
  // each is written, terminator included, before it is read.
  const UINTN ProtectedSize = MIN(ProtectedFormatSize(Format), kPrintBufferSize);
  POOL_BUFFER<CHAR16> Protected(AllocateBuffer(ProtectedSize));
  if (Protected.Get() == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  const EFI_STATUS Protection = ProtectColourEscapes(Format, Protected.Get(), ProtectedSize);
  UINTN FormattedSize = MIN(ProtectedSize + kArgumentRoom, kPrintBufferSize);
  POOL_BUFFER<CHAR16> Formatted(AllocateBuffer(FormattedSize));
  if (Formatted.Get() == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  RETURN_IF_ERROR(Protection);
  const UINTN Length = FormatWideStrVa(Formatted.Get(), FormattedSize, Protected.Get(), Marker);
  if ((Length + 1) * sizeof(CHAR16) >= FormattedSize && FormattedSize < kPrintBufferSize) {
    FormattedSize = kPrintBufferSize;  // it may have been cut
    Formatted.Reset(AllocateBuffer(FormattedSize));
    if (Formatted.Get() == nullptr) {
      return EFI_OUT_OF_RESOURCES;
    }
    FormatWideStrVa(Formatted.Get(), FormattedSize, Protected.Get(), Marker);
  }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = gST->ConOut;
  const UINTN StartAttribute = static_cast<UINTN>(ConOut->Mode->Attribute);
  if (Column != -1 && Row != -1) {
    ConOut->SetCursorPosition(ConOut, static_cast<UINTN>(Column), static_cast<UINTN>(Row));
  }
  const EFI_STATUS Status = WriteWithEscapes(Formatted.Get(), StartAttribute);
  ConOut->SetAttribute(ConOut, StartAttribute);
  return Status;
}

EFI_STATUS PrintFormatAt(INT32 Column, INT32 Row, const CHAR16 *Format, ...) {
  CHECK_OR_RETURN(Format != NULL_POINTER, EFI_INVALID_PARAMETER);
  VA_LIST Marker;
  VA_START(Marker, Format);
  const EFI_STATUS Status = PrintWithColourCodes(Column, Row, Format, Marker);
  VA_END(Marker);
  return Status;
}

EFI_STATUS PrintHiiStringAt(INT32 Column, INT32 Row, const CHAR8 *Language, EFI_STRING_ID StringId,
                            EFI_HII_HANDLE HiiHandle, ...) {
  POOL_BUFFER<CHAR16> Format(HiiFetchString(HiiHandle, StringId, Language));
  if (Format.Get() == nullptr) {
    return EFI_DEVICE_ERROR;
  }
  VA_LIST Marker;
  VA_START(Marker, HiiHandle);
  const EFI_STATUS Status = PrintWithColourCodes(Column, Row, Format.Get(), Marker);
  VA_END(Marker);
  return Status;
}

EFI_STATUS PrintHexDump(UINTN Indent, UINTN Offset, UINTN DataSize, const VOID *UserData) {
  const auto *Data = static_cast<const UINT8 *>(UserData);
  // A line is written as it is: bytes that look like colour escapes are data here.
  CHAR16 Line[256];  // an indent beyond about 170 blanks is cut by the print engine
  CHAR8 Hex[49];
  CHAR8 Chars[17];
  EFI_STATUS Status = EFI_SUCCESS;
  for (UINTN Done = 0; Done < DataSize; Done += 16, Offset += 16) {
    const UINTN Count = DataSize - Done < 16 ? DataSize - Done : 16;
    FormatHexDumpLine(Data + Done, Count, 0x7E, Hex, Chars);
    FormatWideStr(Line, sizeof(Line), kHexDumpFormat, Indent, "", static_cast<UINT32>(Offset), Hex, Chars);
    Status = WriteToStdOut(Line);
  }
  return Status;
}

CHAR16 *AppendHexDump(CHAR16 *Buffer, UINTN DataSize, const VOID *UserData) {
  const auto *Data = static_cast<const UINT8 *>(UserData);
  CHAR8 Hex[49];
  CHAR8 Chars[17];
  for (UINTN Done = 0; Done < DataSize; Done += 16) {
    const UINTN Count = DataSize - Done < 16 ? DataSize - Done : 16;
    FormatHexDumpLine(Data + Done, Count, 0x7A, Hex, Chars);
    CHAR16 *Longer = CatPrintToNewString(Buffer, kHexDumpFormat, static_cast<UINTN>(4), "",
                                         static_cast<UINT32>(Done), Hex, Chars);
    if (Buffer != nullptr) {
      FreeBuffer(Buffer);
    }
    if (Longer == nullptr) {
      return nullptr;
    }
    Buffer = Longer;
  }
  return Buffer;
}
