// The dump routines that rows of the protocol name table point to.
#pragma once

#include <Library/HandleParsingLib.h>
