// Registered forms: an opcode stream spliced between two labels of a form, the form-set
// opcodes of a package list and their classes, a string written in every language, and the
// list of every HII handle.
#include <Library/BaseLib.h>
#include <Library/BaseMemoryLib.h>
#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryAllocationLib.h>
#include <Library/UefiHiiServicesLib.h>

namespace {

// Edits and reads forms in exported copies of package lists, stepping through packages and then
// opcodes by the lengths they carry. HiiUpdateFormOpCodes exports a list, rebuilds it with Splice
// and hands it back to the database. HiiGetFormSetOpCodes gathers form-set opcodes, which
// HiiFindFormSetOfClass then searches. The string and handle functions call the HII services
// directly. The walks check a length before stepping by it, because a zero length would never
// advance.
constexpr UINTN kListHeaderSize = sizeof(EFI_HII_PACKAGE_LIST_HEADER);

// Length in the low 24 bits, type in the high 8: 0x02000123 is type 2 with 0x123 bytes. The load
// is unaligned because packages follow one another without padding.
UINT32 PackageHeader(const UINT8 *At) { return LoadUnaligned32(reinterpret_cast<const UINT32 *>(At)); }
UINTN PackageLength(const UINT8 *At) { return PackageHeader(At) & 0xFFFFFF; }
UINT8 PackageType(const UINT8 *At) { return static_cast<UINT8>(PackageHeader(At) >> 24); }
// The top bit of this byte is the scope flag, not length: 0x86 is an opcode of 6 bytes that opens
// a scope.
UINTN OpLength(const UINT8 *Op) { return Op[1] & 0x7F; }

// The package list of HiiHandle, exported into a new buffer.
EFI_STATUS ExportList(EFI_HII_HANDLE HiiHandle, UINT8 **List, UINTN *Size) {
  *Size = 0;
  *List = nullptr;
  // With a size of zero this only asks for the space needed, so EFI_BUFFER_TOO_SMALL is the answer
  // that lets the export go on.
  EFI_STATUS Status = gHiiDatabaseService->ExportPackageLists(gHiiDatabaseService, HiiHandle, Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    return Status;
  }
  *List = static_cast<UINT8 *>(AllocateBuffer(*Size));
  if (*List == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Status = gHiiDatabaseService->ExportPackageLists(gHiiDatabaseService, HiiHandle, Size,
                                                   reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(*List));
  // After a failure the caller receives a null List and has nothing to free; after a successful
  // export the buffer is the caller's.
  if (EFI_ERROR(Status)) {
    FreeBuffer(*List);
    *List = nullptr;
  }
  return Status;
}

// The list's length from its header, bounded by what was exported.
UINTN ListLength(const UINT8 *List, UINTN Exported) {
  // The 32-bit length follows the 16-byte GUID at the start of the list header.
  const UINTN Stored = LoadUnaligned32(reinterpret_cast<const UINT32 *>(List + sizeof(EFI_GUID)));
  return Stored < Exported ? Stored : Exported;
}

// Compares the complete opcode, so a label matches only if its number and its scope bit are the
// same too.
bool SameOpCode(const UINT8 *Op, const UINT8 *Label) {
  return OpLength(Op) == OpLength(Label) && CompareMem(Op, Label, OpLength(Label)) == 0;
}

// Splices into one forms package (Package, Length bytes) when a matching form holds the start
// label (and the end label behind it); the new package goes to Work.  0 when nothing matched.
UINTN Splice(const UINT8 *Package, UINTN Length, const EFI_GUID *FormSetGuid, EFI_FORM_ID FormId,
             const HII_OPCODE_STREAM *Start, const HII_OPCODE_STREAM *End, UINT8 *Work) {
  // Without a GUID every form set qualifies, and the form ID alone decides.
  bool FormSetFound = FormSetGuid == nullptr;
  bool FormFound = false;
  const UINT8 *StartLabel = Start->Data;
  for (UINTN Offset = sizeof(EFI_HII_PACKAGE_HEADER); Offset + 2 <= Length;) {
    const UINT8 *Op = Package + Offset;
    const UINTN OpSize = OpLength(Op);
    // Ends the walk on an opcode too short to hold its own header or running past the package.
    if (OpSize < 2 || OpSize > Length - Offset) {
      return 0;
    }
    // 18 bytes are the two-byte opcode header plus the GUID read from offset 2.
    if (FormSetGuid != nullptr && Op[0] == EFI_IFR_FORM_SET_OP && OpSize >= 18) {
      FormSetFound = CompareGuid(reinterpret_cast<const EFI_GUID *>(Op + 2), FormSetGuid);
    } else if ((Op[0] == EFI_IFR_FORM_OP || Op[0] == EFI_IFR_FORM_MAP_OP) && OpSize >= 4) {
      // Holds until the next form opcode, so a label is accepted only while the latest form has
      // the wanted ID.
      FormFound = LoadUnaligned16(reinterpret_cast<const UINT16 *>(Op + 2)) == FormId;
    }
    // Moved on before the label test, so on a match Offset already points behind the start label.
    Offset += OpSize;
    if (!FormSetFound || !FormFound || !SameOpCode(Op, StartLabel)) {
      continue;
    }
    UINTN Rest = Offset;  // what follows the start label, or the end label
    if (End != nullptr) {
      // Zero can mean "not found" because the search starts behind the package header.
      Rest = 0;
      for (UINTN Search = Offset; Search + 2 <= Length && OpLength(Package + Search) >= 2;
           Search += OpLength(Package + Search)) {
        if (SameOpCode(Package + Search, End->Data)) {
          Rest = Search;
          break;
        }
      }
      if (Rest == 0) {
        return 0;
      }
    }
    UINTN Out = 0;
    CopyMem(Work, Package, Offset);
    Out += Offset;
    // The stream begins with the start label itself, which the copy above has already placed, so
    // it is skipped here. With Offset 100, a 21-byte label, Used 51, Rest 140 and Length 200 the
    // result is 100 + 30 + 60 = 190 bytes. What lay between the labels is dropped; the end label
    // stays.
    const UINTN StartLabelSize = OpLength(StartLabel);
    CopyMem(Work + Out, Start->Data + StartLabelSize, Start->Used - StartLabelSize);
    Out += Start->Used - StartLabelSize;
    CopyMem(Work + Out, Package + Rest, Length - Rest);
    Out += Length - Rest;
    // The new length replaces the low 24 bits and the package type is carried over.
    StoreUnaligned32(reinterpret_cast<UINT32 *>(Work),
                     static_cast<UINT32>(Out) | (PackageHeader(Package) & 0xFF000000));
    return Out;
  }
  return 0;
}

}  // namespace

EFI_STATUS HiiUpdateFormOpCodes(EFI_HII_HANDLE HiiHandle, const EFI_GUID *FormSetGuid, EFI_FORM_ID FormId,
                                const HII_OPCODE_STREAM *StartOpCodeHandle, const HII_OPCODE_STREAM *EndOpCodeHandle) {
  ASSERT_EXPANDED(HiiHandle != NULL_POINTER);
  ASSERT_EXPANDED(StartOpCodeHandle != NULL_POINTER);
  // A stream must start with its label, and two bytes are the least that hold an opcode and its
  // length.
  if (HiiHandle == nullptr || StartOpCodeHandle == nullptr || StartOpCodeHandle->Used < 2 ||
      (EndOpCodeHandle != nullptr && EndOpCodeHandle->Used < 2)) {
    return EFI_INVALID_PARAMETER;
  }
  UINT8 *List = nullptr;
  UINTN Exported = 0;
  EFI_STATUS Status = ExportList(HiiHandle, &List, &Exported);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const UINTN Length = ListLength(List, Exported);
  UINT8 *NewList = static_cast<UINT8 *>(AllocateZeroedBuffer(Length + StartOpCodeHandle->Used));
  // Holds one spliced package at a time. A package is no longer than the list, and the splice adds
  // less than Used bytes.
  UINT8 *Work = static_cast<UINT8 *>(AllocateZeroedBuffer(Length + StartOpCodeHandle->Used));
  if (NewList == nullptr || Work == nullptr) {
    Status = EFI_OUT_OF_RESOURCES;
  } else {
    // The copied header still has the old length, which is corrected once the final size is known.
    CopyMem(NewList, List, kListHeaderSize);
    UINTN Out = kListHeaderSize;
    bool Updated = false;
    for (UINTN Offset = kListHeaderSize; Offset + sizeof(EFI_HII_PACKAGE_HEADER) <= Length;) {
      const UINT8 *Package = List + Offset;
      const UINTN Size = PackageLength(Package);
      if (Size < sizeof(EFI_HII_PACKAGE_HEADER) || Size > Length - Offset) {
        break;
      }
      // Zero stands for "no change" here, and the package is then copied as it is, whatever its
      // type.
      const UINTN Spliced =
          PackageType(Package) == EFI_HII_PACKAGE_FORMS
              ? Splice(Package, Size, FormSetGuid, FormId, StartOpCodeHandle, EndOpCodeHandle, Work)
              : 0;
      if (Spliced != 0) {
        CopyMem(NewList + Out, Work, Spliced);
        Out += Spliced;
        Updated = true;
      } else {
        CopyMem(NewList + Out, Package, Size);
        Out += Size;
      }
      Offset += Size;
    }
    // Without a match the rebuilt list is discarded and the database is not called.
    if (!Updated) {
      Status = EFI_NOT_FOUND;
    } else {
      StoreUnaligned32(reinterpret_cast<UINT32 *>(NewList + sizeof(EFI_GUID)), static_cast<UINT32>(Out));
      Status = gHiiDatabaseService->UpdatePackageList(gHiiDatabaseService, HiiHandle,
                                                      reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER *>(NewList));
    }
  }
  // All outcomes after the export meet here, including the case where just one of the two buffers
  // was allocated.
  FreeBuffer(List);
  if (NewList != nullptr) {
    FreeBuffer(NewList);
  }
  if (Work != nullptr) {
    FreeBuffer(Work);
  }
  return Status;
}

EFI_STATUS HiiGetFormSetOpCodes(EFI_HII_HANDLE HiiHandle, UINT8 **Buffer, UINTN *BufferSize) {
  ASSERT_EXPANDED(Buffer != NULL_POINTER);
  ASSERT_EXPANDED(BufferSize != NULL_POINTER);
  if (Buffer == nullptr || BufferSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Buffer = nullptr;
  *BufferSize = 0;
  UINT8 *List = nullptr;
  UINTN Exported = 0;
  EFI_STATUS Status = ExportList(HiiHandle, &List, &Exported);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  const UINTN Length = ListLength(List, Exported);
  // Stays EFI_NOT_FOUND unless at least one form-set opcode is collected.
  Status = EFI_NOT_FOUND;
  for (UINTN Offset = kListHeaderSize; Offset + sizeof(EFI_HII_PACKAGE_HEADER) <= Length;) {
    const UINT8 *Package = List + Offset;
    const UINTN Size = PackageLength(Package);
    if (Size < sizeof(EFI_HII_PACKAGE_HEADER) || Size > Length - Offset) {
      break;
    }
    // Advanced early, so the continue below moves on to the next package.
    Offset += Size;
    if (PackageType(Package) != EFI_HII_PACKAGE_FORMS) {
      continue;
    }
    for (UINTN At = sizeof(EFI_HII_PACKAGE_HEADER); At + 2 <= Size && OpLength(Package + At) >= 2;
         At += OpLength(Package + At)) {
      const UINT8 *Op = Package + At;
      if (Op[0] != EFI_IFR_FORM_SET_OP || OpLength(Op) > Size - At) {
        continue;
      }
      // The opcodes are stored back to back with no separator; a reader finds the next one through
      // OpLength.
      UINT8 *Grown = static_cast<UINT8 *>(ResizeBuffer(*BufferSize, *BufferSize + OpLength(Op), *Buffer));
      if (Grown == nullptr) {
        FreeBuffer(List);
        return EFI_OUT_OF_RESOURCES;
      }
      CopyMem(Grown + *BufferSize, Op, OpLength(Op));
      *Buffer = Grown;
      *BufferSize += OpLength(Op);
      Status = EFI_SUCCESS;
      break;  // the first form set of each package
    }
  }
  FreeBuffer(List);
  return Status;
}

BOOLEAN HiiFindFormSetOfClass(EFI_HII_HANDLE HiiHandle, const EFI_GUID *ClassGuid, EFI_STRING_ID *Title,
                              EFI_STRING_ID *Help, EFI_GUID *FormSetGuid) {
  UINT8 *Buffer = nullptr;
  UINTN Size = 0;
  if (EFI_ERROR(HiiGetFormSetOpCodes(HiiHandle, &Buffer, &Size))) {
    return FALSE;
  }
  BOOLEAN Found = FALSE;
  for (UINTN Offset = 0; Offset + 2 <= Size && OpLength(Buffer + Offset) >= 2; Offset += OpLength(Buffer + Offset)) {
    const UINT8 *Op = Buffer + Offset;
    const UINTN Length = OpLength(Op);
    // The fixed part is 23 bytes: header 2, GUID 16, title 2, help 2 and the flags byte at offset
    // 22.
    if (Length <= sizeof(EFI_IFR_FORM_SET) - 1) {
      continue;  // no class GUIDs
    }
    // The low two bits of the flags give the number of class GUIDs, 0 to 3.
    const UINTN Classes = Op[22] & 3;
    // Also bounded by the opcode's length: a second class GUID needs 23 + 32 = 55 bytes and is
    // ignored in a shorter opcode.
    for (UINTN Index = 0; Index < Classes && 23 + (Index + 1) * sizeof(EFI_GUID) <= Length; Index++) {
      if (!CompareGuid(reinterpret_cast<const EFI_GUID *>(Op + 23 + Index * sizeof(EFI_GUID)), ClassGuid)) {
        continue;
      }
      *Title = LoadUnaligned16(reinterpret_cast<const UINT16 *>(Op + 18));
      *Help = LoadUnaligned16(reinterpret_cast<const UINT16 *>(Op + 20));
      CopyMem(FormSetGuid, Op + 2, sizeof(EFI_GUID));
      // The search continues after a match, so with several matching form sets the outputs
      // describe the last one. With none they are left untouched.
      Found = TRUE;
    }
  }
  FreeBuffer(Buffer);
  return Found;
}

EFI_STRING_ID HiiWriteStringAllLanguages(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId, const CHAR16 *String) {
  ASSERT_EXPANDED(HiiHandle != NULL_POINTER);
  ASSERT_EXPANDED(String != NULL_POINTER);
  if (HiiHandle == nullptr || String == nullptr) {
    return 0;
  }
  CHAR8 *Languages = HiiFetchSupportedLanguages(HiiHandle);
  if (Languages == nullptr) {
    return 0;
  }
  // Zero asks for a new string: the first language creates it and sets Id, and the following
  // languages are written under that same Id.
  EFI_STRING_ID Id = StringId;
  for (CHAR8 *Language = Languages; *Language != 0;) {
    CHAR8 *End = Language;
    while (*End != 0 && *End != ';') {
      End++;
    }
    // Noted before the separator is overwritten, since afterwards a ';' and the end of the list
    // look alike.
    const bool Last = *End == 0;
    *End = 0;
    // Languages whose names begin with "x-UEFI" are passed over and do not receive the text.
    if (AsciiStrnCompare(Language, "x-UEFI", 6) != 0) {
      const EFI_STATUS Status =
          Id == 0 ? gHiiStringService->NewString(gHiiStringService, HiiHandle, &Id, Language, nullptr, String, nullptr)
                  : gHiiStringService->SetString(gHiiStringService, HiiHandle, Id, Language, String, nullptr);
      if (EFI_ERROR(Status)) {
        // The caller sees 0, but strings already written for earlier languages are not undone.
        Id = 0;
        break;
      }
    }
    if (Last) {
      break;
    }
    Language = End + 1;
  }
  FreeBuffer(Languages);
  return Id;
}

EFI_HII_HANDLE *HiiListAllHandles() {
  UINTN Size = 0;
  EFI_HII_HANDLE Probe = nullptr;
  // Any other answer ends in nullptr, so a caller cannot tell an empty database from a failed
  // call.
  if (gHiiDatabaseService->ListPackageLists(gHiiDatabaseService, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &Size, &Probe) !=
      EFI_BUFFER_TOO_SMALL) {
    return nullptr;
  }
  // One zeroed entry more than needed, so the list ends with a null handle: two 8-byte handles
  // take 24 bytes. The caller counts up to that entry and frees the buffer.
  auto *Handles = static_cast<EFI_HII_HANDLE *>(AllocateZeroedBuffer(Size + sizeof(EFI_HII_HANDLE)));
  if (Handles == nullptr) {
    return nullptr;
  }
  if (EFI_ERROR(gHiiDatabaseService->ListPackageLists(gHiiDatabaseService, EFI_HII_PACKAGE_TYPE_ALL, nullptr, &Size,
                                                      Handles))) {
    FreeBuffer(Handles);
    return nullptr;
  }
  return Handles;
}
