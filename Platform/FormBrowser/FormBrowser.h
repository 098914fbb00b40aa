// The form browser of the emulated platform (UEFI 2.10, 35.6): EFI_FORM_BROWSER2_PROTOCOL and
// the browser's extras.  SendForm reads a form set from the HII database (the package checked
// opcode by opcode first), keeps an edit copy of each store (buffer stores through the
// configuration routing and the driver's configuration access, EFI variable stores directly),
// evaluates the conditions and checks of its questions, calls the driver's callbacks in the
// order a visit makes them, and shows each form through the display engine
// (FORM_DISPLAY_PROTOCOL), acting on what the engine reports.  SendForm may be called again
// from inside a callback.
#pragma once

#include <Uefi.h>
#include <Protocol/FormBrowser2.h>
#include <Protocol/FormBrowserExtras.h>

// Installs both protocols, forgetting hot keys and every other state of an earlier run: on
// *Handle when it names a handle (the runner puts them beside the HII protocols, so that the
// firmware's handles keep their numbers), else on a new handle stored there.
EFI_STATUS PlatformInstallFormBrowser(EFI_HANDLE *Handle = nullptr);

EFI_FORM_BROWSER2_PROTOCOL *PlatformFormBrowser2();
FORM_BROWSER_EXTRAS_PROTOCOL *PlatformFormBrowserExtras();
