// The names SMBIOS gives the values and bits of structure fields (DMTF DSP0134), as the viewer
// prints them.
#pragma once

#include <Uefi.h>

// A value (or a range: a key whose low byte is below its high byte covers low to high).
struct SMBIOS_VALUE_NAME {
  UINT16 Key;
  const CHAR16 *Name;
};

// A bit of a flags field.
struct SMBIOS_BIT_NAME {
  UINT8 Bit;
  const CHAR16 *Name;
};

struct SMBIOS_VALUE_TABLE {
  const SMBIOS_VALUE_NAME *Rows;
  UINTN Count;
};

struct SMBIOS_BIT_TABLE {
  const SMBIOS_BIT_NAME *Rows;
  UINTN Count;
};

// The first row that matches Value; NULL when none does.
const CHAR16 *FindSmbiosValueName(const SMBIOS_VALUE_TABLE &Table, UINT32 Value);

// The name of a processor family (the 8-bit field, or the 16-bit Processor Family 2); NULL
// for a value without one.
const CHAR16 *FindProcessorFamilyName(UINT16 Family);

extern const SMBIOS_VALUE_TABLE mStructureTypes, mWakeupTypes, mBoardTypes, mChassisTypes, mChassisStates,
    mChassisSecurity, mProcessorTypes, mProcessorUpgrades, mErrorDetectingMethods, mInterleaveSupport,
    mCacheErrorCorrection, mSystemCacheTypes, mCacheAssociativity, mPortConnectorTypes, mPortTypes, mSlotTypes,
    mSlotDataBusWidths, mSlotUsage, mSlotLengths, mOnboardDeviceTypes, mEventLogTypes, mEventLogDataFormats,
    mSystemManagementTypes, mArrayLocations, mArrayUses, mArrayErrorCorrection, mMemoryFormFactors, mMemoryTypes,
    mMemoryErrorTypes, mMemoryErrorGranularities, mMemoryErrorOperations, mPointingDeviceTypes, mPointingInterfaces,
    mBatteryChemistries, mProbeStates, mProbeLocations, mCoolingDeviceTypes, mManagementDeviceTypes,
    mManagementAddressTypes, mMemoryChannelTypes, mBmcInterfaceTypes, mHostInterfaceTypes;

extern const SMBIOS_BIT_TABLE mBoardFeatures, mProcessorCharacteristics, mErrorCorrectingCapabilities, mMemorySpeeds,
    mMemoryModuleTypes, mModuleVoltages, mModuleErrorStatus, mSramTypes, mSlotCharacteristics1,
    mSlotCharacteristics2, mPostResultsLow, mPostResultsHigh, mMemoryTypeDetails;
