// Everything an image needs to talk to the firmware: base types and the UEFI tables.
#pragma once

#include <Uefi/UefiBaseType.h>
#include <Uefi/UefiTables.h>
