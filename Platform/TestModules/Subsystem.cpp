// Tells the platform's loader whether the module is an application or a driver: the PE
// subsystem number in the section it reads.
#include <Base.h>

extern "C" __attribute__((used, section(".uefi_subsystem"))) const UINT16 mTestModuleSubsystem =
  TEST_MODULE_SUBSYSTEM;
