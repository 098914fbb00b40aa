// An application for the runner tests.  Its first argument says what to do:
//   status CODE    return the error status CODE (0 returns EFI_SUCCESS)
//   reset TYPE     ResetSystem with cold, warm or shutdown
//   fault          read an unmapped address
//   count LIMIT    bump the non-volatile variable RunnerCount, print it, and cold-reset
//                  while it is below LIMIT
//   key            disable the watchdog (as a shell does), wait for a key and print it
//   hang           wait for a key with the boot watchdog left running
//   volumes        print the number of file-system volumes
#include <Protocol/LoadedImage.h>
#include <Protocol/SimpleFileSystem.h>
#include <Protocol/SimpleTextIn.h>
#include <Protocol/SimpleTextOut.h>

namespace {

constexpr EFI_GUID kRunnerTestGuid = {0x3E9C2F51, 0x7A04, 0x4B6D, {0x92, 0x1E, 0x5C, 0x0B, 0x8D, 0x47, 0x66, 0x13}};

EFI_SYSTEM_TABLE *mSt;

bool Starts(const CHAR16 *Text, const CHAR16 *Word) {
  for (; *Word != 0; Text++, Word++) {
    if (*Text != *Word) {
      return false;
    }
  }
  return *Text == 0 || *Text == u' ';
}

const CHAR16 *Next(const CHAR16 *Text) {
  while (*Text != 0 && *Text != u' ') {
    Text++;
  }
  while (*Text == u' ') {
    Text++;
  }
  return Text;
}

UINTN Number(const CHAR16 *Text) {
  UINTN Value = 0;
  for (; *Text >= u'0' && *Text <= u'9'; Text++) {
    Value = Value * 10 + (*Text - u'0');
  }
  return Value;
}

void Print(const CHAR16 *Text) { mSt->ConOut->OutputString(mSt->ConOut, Text); }

void PrintNumber(UINTN Value) {
  CHAR16 Text[24];
  UINTN At = sizeof(Text) / sizeof(Text[0]) - 1;
  Text[At] = 0;
  do {
    Text[--At] = CHAR16(u'0' + Value % 10);
    Value /= 10;
  } while (Value != 0);
  Print(&Text[At]);
}

EFI_STATUS Count(UINTN Limit) {
  UINT32 Value = 0;
  UINTN Size = sizeof(Value);
  mSt->RuntimeServices->GetVariable(u"RunnerCount", &kRunnerTestGuid, nullptr, &Size, &Value);
  Value++;
  EFI_STATUS Status = mSt->RuntimeServices->SetVariable(
    u"RunnerCount", &kRunnerTestGuid, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, sizeof(Value),
    &Value);
  Print(u"count=");
  PrintNumber(Value);
  Print(u"\r\n");
  if (Value < Limit) {
    mSt->RuntimeServices->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
  }
  return Status;
}

EFI_STATUS Key() {
  UINTN Index = 0;
  EFI_INPUT_KEY Key;
  for (;;) {
    EFI_STATUS Status = mSt->BootServices->WaitForEvent(1, &mSt->ConIn->WaitForKey, &Index);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    if (!EFI_ERROR(mSt->ConIn->ReadKeyStroke(mSt->ConIn, &Key))) {
      CHAR16 Text[] = {u'k', u'e', u'y', u'=', Key.UnicodeChar, u'\r', u'\n', 0};
      Print(Text);
      return EFI_SUCCESS;
    }
  }
}

EFI_STATUS Volumes() {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  EFI_STATUS Status = mSt->BootServices->LocateHandleBuffer(ByProtocol, &gEfiSimpleFileSystemProtocolGuid, nullptr,
                                                            &Count, &Handles);
  if (Status == EFI_NOT_FOUND) {
    Count = 0;
  } else if (EFI_ERROR(Status)) {
    return Status;
  } else {
    mSt->BootServices->FreePool(Handles);
  }
  Print(u"volumes=");
  PrintNumber(Count);
  Print(u"\r\n");
  return EFI_SUCCESS;
}

}  // namespace

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *St) {
  mSt = St;
  EFI_LOADED_IMAGE_PROTOCOL *Image = nullptr;
  if (EFI_ERROR(St->BootServices->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid,
                                                 reinterpret_cast<VOID **>(&Image))) ||
      Image->LoadOptionsSize == 0) {
    return EFI_INVALID_PARAMETER;
  }
  const CHAR16 *Line = static_cast<const CHAR16 *>(Image->LoadOptions);
  if (Starts(Line, u"status")) {
    const UINTN Code = Number(Next(Line));
    return Code == 0 ? EFI_SUCCESS : ENCODE_ERROR(Code);
  }
  if (Starts(Line, u"reset")) {
    const CHAR16 *Type = Next(Line);
    const EFI_RESET_TYPE Reset = Starts(Type, u"warm") ? EfiResetWarm
                                 : Starts(Type, u"shutdown") ? EfiResetShutdown : EfiResetCold;
    const CHAR16 Reason[] = u"requested";
    St->RuntimeServices->ResetSystem(Reset, EFI_SUCCESS, sizeof(Reason), Reason);
  }
  if (Starts(Line, u"fault")) {
    return *reinterpret_cast<volatile UINT64 *>(0x7EFFFFFFF000ULL) != 0 ? EFI_SUCCESS : EFI_ABORTED;
  }
  if (Starts(Line, u"count")) {
    return Count(Number(Next(Line)));
  }
  if (Starts(Line, u"key")) {
    St->BootServices->SetWatchdogTimer(0, 0, 0, nullptr);
    return Key();
  }
  if (Starts(Line, u"hang")) {
    return Key();
  }
  if (Starts(Line, u"volumes")) {
    return Volumes();
  }
  return EFI_INVALID_PARAMETER;
}
