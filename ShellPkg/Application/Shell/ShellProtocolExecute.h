// The image runner behind the shell protocol's Execute member and the command-line
// processor's running of image files.
#pragma once

#include <Uefi.h>
#include <Protocol/DevicePath.h>

// Loads the image at DevicePath as the child of ParentImageHandle and, when it is an
// application, starts it with CommandLine ("^#" read as "#") as its load options and a shell
// parameters record on its handle: the arguments split from the line (Argv[0] the mapped path
// of the image when it has one) and the running shell's standard streams.  Environment, a
// NULL-terminated array of NAME=VALUE texts or NULL, is the environment while it runs.  The
// image's own status goes to *StartImageStatus; the result is the runner's: EFI_UNSUPPORTED
// (with the message "The image is not an application.") for a driver, which is unloaded, or
// the failure of LoadImage, after which nothing stays loaded.
EFI_STATUS RunImage(EFI_HANDLE ParentImageHandle, const EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                    const CHAR16 *CommandLine, CHAR16 *const *Environment, EFI_STATUS *StartImageStatus);
