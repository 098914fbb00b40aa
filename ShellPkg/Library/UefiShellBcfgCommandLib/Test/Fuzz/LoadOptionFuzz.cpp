// libFuzzer target: Boot#### and Driver#### bytes as an operating system may have left them.
// What ParseLoadOption accepts is used as bcfg uses it (the description, the path printed, the
// optional data read), from a buffer exactly as long as the input, so that any read past the
// variable is a finding; so is any assertion report.
#include <Library/BaseLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryAllocationLib.h>

#include "LoadOptionView.h"
#include "MdePkg/Library/UefiDevicePathLib/Test/Fuzz/FuzzHostLayer.h"

#include <cstdlib>
#include <cstring>

extern "C" const CHAR8 gEfiCallerBaseName[] = "LoadOptionFuzz";

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  FuzzUseHostPool();
  // Pool-aligned like a variable read into pool; a zero-size input still has an address.
  UINT8 *Variable = static_cast<UINT8 *>(std::malloc(Size == 0 ? 1 : Size));
  std::memcpy(Variable, Data, Size);
  LOAD_OPTION_VIEW View;
  if (ParseLoadOption(Variable, Size, &View)) {
    volatile UINTN Sum = StrSize(View.Description) + View.Attributes;
    CHAR16 *Text = DevicePathToText(View.FilePath, TRUE, FALSE);
    if (Text != nullptr) {
      FreeBuffer(Text);
    }
    for (UINTN Index = 0; Index < View.OptionalDataSize; Index++) {
      Sum = Sum + View.OptionalData[Index];
    }
    if (View.OptionalData + View.OptionalDataSize != Variable + Size) {
      std::abort();  // the optional data is the rest of the variable
    }
  }
  std::free(Variable);
  return 0;
}
